// Addresses the front end links to. They are settings of this build, gathered here so that a release
// can point them elsewhere in one place.

/** The product's web site; the About dialog shows its domain and the Help menu opens pages below it. */
export const PRODUCT_SITE_URL = "https://quorvane.app";

/** The code-hosting site whose release pages the update dialog may open. */
export const CODE_HOST_URL = "https://github.com/";

/** What the window says when no browser took a page it asked to open; the address stays to be copied. */
export const noBrowserText = (url: string) => `No web browser could be opened. Copy the address: ${url}`;

/** The domain part of an address, as a link text. */
export function domainOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/** The web-font service whose "/css2" stylesheets make a family available to the style preview. */
export const WEB_FONT_CSS_URL = "https://fonts.googleapis.com";

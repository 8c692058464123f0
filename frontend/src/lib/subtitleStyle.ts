// The two subtitle styles of a project (primary and second-language line), the font families the
// style card offers, and the two font loaders: a web font for the on-screen preview, and the font
// files a burn-in needs, fetched by the back end. A family installed on this machine needs neither:
// the preview and the burn-in both find it through the system's font configuration.
import type { Backend } from "./backend";
import { speakerColorValue } from "./editorPrefs";
import { webFontStylesheetBase } from "../bridge";
import { WEB_FONT_CSS_URL } from "./siteConfig";

export interface SubtitleStyle {
  /** Pixels of a 1080-pixel-high picture (the ASS play resolution). */
  fontSizePx: number;
  fontName: string;
  /** #rrggbb */
  color: string;
  outlineColor: string;
  /** Colour of the box (border style 3) or of the shadow (border style 1). */
  backColor: string;
  shadow: boolean;
  outline: number;
  /** 3 opaque box, 1 outline and shadow. */
  borderStyle: number;
  /** Numpad alignment: 2 bottom centre, 8 top centre. */
  alignment: number;
  marginV: number;
  bold: boolean;
  italic: boolean;
  /** Percent; the box or shadow colour's alpha. */
  boxOpacity: number;
  /** Percent; the preview's shadow only. */
  shadowOpacity: number;
  /** Widest line as a percentage of the picture width. */
  maxWidthPercent: number;
}

export const defaultPrimaryStyle: Readonly<SubtitleStyle> = Object.freeze({
  fontSizePx: 48,
  /** A family every Debian desktop has installed, so the first preview and burn-in agree without a download. */
  fontName: "DejaVu Sans",
  color: "#ffffff",
  outlineColor: "#000000",
  backColor: "#000000",
  shadow: true,
  outline: 2,
  borderStyle: 3,
  alignment: 2,
  marginV: 40,
  bold: false,
  italic: false,
  boxOpacity: 80,
  shadowOpacity: 90,
  maxWidthPercent: 90,
});

export const defaultSecondaryStyle: Readonly<SubtitleStyle> = Object.freeze({
  ...defaultPrimaryStyle,
  fontSizePx: 36,
  color: "#e5e5e5",
  marginV: 12,
});

const STYLE_KEYS = Object.keys(defaultPrimaryStyle) as (keyof SubtitleStyle)[];
const COLOR_KEYS = new Set<keyof SubtitleStyle>(["color", "outlineColor", "backColor"]);

/** #rrggbb, the only colour form the style's writers take. */
export function isStyleColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value);
}

/**
 * A style read from a file: every known field is taken from the stored object when it has the field's
 * type (a finite number, a text, a boolean; a colour as #rrggbb, with #rgb spelled out so that the
 * preview and the burn-in read it alike), else from `defaults`. Unknown keys are not carried, so a
 * hand-edited file cannot slip extra fields into the writers.
 */
export function readSubtitleStyle(stored: unknown, defaults: Readonly<SubtitleStyle>): SubtitleStyle {
  const source = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const style = { ...defaults };
  for (const key of STYLE_KEYS) {
    const value = COLOR_KEYS.has(key) ? (speakerColorValue(source[key]) ?? undefined) : source[key];
    const wanted = typeof defaults[key];
    if (typeof value !== wanted) continue;
    if (wanted === "number" && !Number.isFinite(value)) continue;
    (style as Record<string, unknown>)[key] = value;
  }
  return style;
}

/** A style with an editor's partial change merged over it. */
export function mergeStyle(style: Readonly<SubtitleStyle>, change: Partial<SubtitleStyle>): SubtitleStyle {
  return readSubtitleStyle({ ...style, ...change }, style);
}

export interface FontFamily {
  family: string;
  id: string;
}

/** Lower case, every run of other characters than a-z and 0-9 made "-", no "-" at either end. */
function familyId(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export const webFontFamilies: readonly FontFamily[] = [
  "Roboto", "Open Sans", "Montserrat", "Lato", "Oswald", "Source Sans 3", "Noto Sans", "PT Sans", "Raleway",
  "Poppins", "Inter", "Nunito", "Ubuntu", "Rubik", "Work Sans", "Mulish", "Barlow", "DM Sans", "Outfit",
  "Figtree", "Manrope", "Plus Jakarta Sans", "IBM Plex Sans", "Merriweather", "Playfair Display",
  "Bebas Neue", "Anton", "Archivo Black", "Comfortaa", "Quicksand",
].map((family) => ({ family, id: familyId(family) }));

// An entry of `list_system_fonts`'s answer: {family, drawsOwnName}, or a bare family name.
function familyOf(entry: unknown): string {
  const family = entry !== null && typeof entry === "object" ? (entry as { family?: unknown }).family : entry;
  return typeof family === "string" ? family.trim() : "";
}

/**
 * The installed families as `list_system_fonts` answers them: their names, trimmed, without empty ones;
 * anything but a list is no family.
 */
export function readSystemFonts(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(familyOf).filter((family) => family !== "");
}

/**
 * The installed families whose faces cannot draw their own names (a symbol font draws its dingbats in
 * their place): their names are shown in the interface font.
 */
export function readNamesInInterfaceFont(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((entry) => entry !== null && typeof entry === "object" && (entry as { drawsOwnName?: unknown }).drawsOwnName === false)
    .map(familyOf)
    .filter((family) => family !== "");
}

const sameFamily = (a: string, b: string) => a.trim().toLowerCase() === b.toLowerCase();

export function isWebFont(name: string): boolean {
  return webFontFamilies.some((font) => sameFamily(name, font.family));
}

export function webFontId(name: string): string | null {
  return webFontFamilies.find((font) => sameFamily(name, font.family))?.id ?? null;
}

/** The id the font files are named by; also for families typed by the user. */
export function fontIdOf(name: string): string {
  return webFontId(name) ?? familyId(name);
}

/**
 * Installed on this machine (`installed`, the back end's list): nothing to fetch. An installed family
 * that the web-font service also offers is used as installed, so the preview and the burn-in draw the
 * same file.
 */
export function isSystemOnly(name: string, installed: readonly string[]): boolean {
  return installed.some((family) => sameFamily(name, family));
}

/** The part of a page document the preview font loader uses. */
export interface PreviewFontDocument {
  getElementById(id: string): unknown;
  createElement(tag: "link"): { id: string; rel: string; href: string };
  head: { appendChild(node: never): unknown };
}

function pageDocument(): PreviewFontDocument | undefined {
  return (globalThis as { document?: PreviewFontDocument }).document;
}

/** The stylesheet address of a family in weights 400 and 700, at the web-font service `base`. */
export function previewFontUrl(name: string, base: string = WEB_FONT_CSS_URL): string {
  const family = encodeURIComponent(name.trim()).replace(/%20/g, "+");
  return `${base}/css2?family=${family}:wght@400;700&display=swap`;
}

/**
 * Adds the family's stylesheet to the page once; installed fonts need none. `installed` is null until
 * the back end has listed them, and nothing is loaded before then. `base` is the web-font service the
 * shell is configured with (none when its policy allows no web fonts).
 */
export function loadPreviewFont(
  name: string,
  installed: readonly string[] | null,
  doc: PreviewFontDocument | undefined = pageDocument(),
  base: string | null = webFontStylesheetBase(),
): void {
  if (!doc || base === null || installed === null) return;
  const family = name.trim();
  if (family === "" || isSystemOnly(family, installed)) return;
  const id = `gf-css-${fontIdOf(family)}`;
  if (doc.getElementById(id)) return;
  const link = doc.createElement("link");
  link.id = id;
  link.rel = "stylesheet";
  link.href = previewFontUrl(family, base);
  doc.head.appendChild(link as never);
}

/** Asks the back end for the regular and bold files of a family not installed; rejects with its error text. */
export async function ensureBurnFont(backend: Backend, name: string, installed: readonly string[]): Promise<void> {
  const family = name.trim();
  if (family === "" || isSystemOnly(family, installed)) return;
  const fontId = fontIdOf(family);
  if (fontId === "") return;
  await backend.invoke("ensure_subtitle_font", { fontId });
}

import type { MouseEvent, ReactNode } from "react";
import { inShell, openUrl } from "../bridge";
import { CREDITS } from "../lib/credits";
import { domainOf, PRODUCT_SITE_URL } from "../lib/siteConfig";

// Inside the desktop app links go to the user's browser through the shell's opener; in a plain browser
// the anchor opens them itself.
function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    if (!inShell()) return;
    event.preventDefault();
    openUrl(href).catch(() => {});
  };
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" onClick={open} className="text-blue-400 hover:underline">
      {children}
    </a>
  );
}

export function AboutDialog({ appVersion, onClose }: { appVersion: string; onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/70 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="about-title"
        className="flex max-h-full w-full max-w-lg flex-col rounded-lg border border-neutral-800 bg-neutral-900 shadow-2xl"
      >
        <header className="border-b border-neutral-800 p-5">
          <h2 id="about-title" className="text-lg font-semibold">
            About Quorvane
          </h2>
          <p className="mt-1 text-sm text-neutral-300">Local subtitle editor — transcribe, edit, dual language, burn-in export.</p>
          <p className="mt-2 text-sm text-neutral-400">
            <ExternalLink href={PRODUCT_SITE_URL}>{domainOf(PRODUCT_SITE_URL)}</ExternalLink>
            {" · "}
            <span data-testid="about-version">v{appVersion}</span>
          </p>
        </header>
        <section className="min-h-0 flex-1 overflow-y-auto p-5">
          <h3 className="text-sm font-semibold text-neutral-200">Credits</h3>
          <p className="mt-1 text-sm text-neutral-400">
            Quorvane is built on open-source work from many projects. Thank you to the authors and contributors below.
          </p>
          <ul className="mt-3 space-y-2 text-sm">
            {CREDITS.map((credit) => (
              <li key={credit.name}>
                <ExternalLink href={credit.url}>{credit.name}</ExternalLink>
                {credit.license ? <span className="text-neutral-400">{` · ${credit.license}`}</span> : null}
                {credit.role ? <div className="text-neutral-500">{credit.role}</div> : null}
              </li>
            ))}
          </ul>
        </section>
        <footer className="flex justify-end border-t border-neutral-800 p-4">
          <button
            type="button"
            className="rounded-md border border-neutral-700 px-3 py-1.5 text-sm hover:bg-neutral-800"
            onClick={onClose}
          >
            Close
          </button>
        </footer>
      </div>
    </div>
  );
}

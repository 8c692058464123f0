// Debian's Chromium driven by playwright-core, headless, with a fresh profile and its home, caches and
// temporary files inside the test's own folder.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext } from "playwright-core";

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchChromium(): Promise<Browser> {
  const sandbox = await mkdtemp(join(tmpdir(), "quorvane-chromium-"));
  const context = await chromium.launchPersistentContext(join(sandbox, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: sandbox,
      TMPDIR: sandbox,
      XDG_RUNTIME_DIR: sandbox,
      XDG_CONFIG_HOME: join(sandbox, "config"),
      XDG_CACHE_HOME: join(sandbox, "cache"),
      LOCALAPPDATA: sandbox,
    },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(sandbox, { recursive: true, force: true });
    },
  };
}

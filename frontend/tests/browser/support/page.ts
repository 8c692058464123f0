// One browser for a test file: pages with the fake shell, the problems they report, and small helpers.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import { launchChromium, type Browser } from "./chromium";
import { installFakeShell, type FakeShellConfig, type FakeShellRecord } from "./fakeShell";
import { serveFolder, type StaticServer } from "./staticServer";

export interface PageHarness {
  open(shell: FakeShellConfig | null, viewport?: { width: number; height: number }): Promise<Page>;
  /** A page not yet at the app and not watched for problems (for tests that provoke some); closed after the test. */
  bare(): Promise<Page>;
  /** The address the built page is served at. */
  readonly url: string;
}

/** Sets up the server and browser for the file's tests; every page must run without a script error. */
export function usePages(): PageHarness {
  let server: StaticServer;
  let browser: Browser;
  const pages: Page[] = [];
  const problems: string[] = [];
  beforeAll(async () => {
    server = await serveFolder(inject("pageDir"));
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.close();
    expect(problems.splice(0)).toEqual([]);
  });
  return {
    get url() {
      return server.url;
    },
    async bare() {
      const page = await browser.context.newPage();
      pages.push(page);
      return page;
    },
    async open(shell, viewport) {
      const page = await browser.context.newPage();
      pages.push(page);
      if (viewport) await page.setViewportSize(viewport);
      page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
      page.on("console", (message) => {
        if (message.type() === "error") problems.push(`console error: ${message.text()}`);
      });
      if (shell) await page.addInitScript(installFakeShell, shell);
      await page.goto(server.url);
      await page.getByRole("application").waitFor();
      return page;
    },
  };
}

export const shellRecord = (page: Page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeShell)) as FakeShellRecord);
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, data]) => window.__fakeShell.emit(name as string, data), [event, payload] as const);
export const callsOf = async (page: Page, name: string) => (await shellRecord(page)).calls.filter((call) => call.name === name);

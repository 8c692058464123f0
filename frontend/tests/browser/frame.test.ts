// The built page in Chromium, with the shell's bridge faked in the page.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { launchChromium, type Browser } from "./support/chromium";
import { installFakeShell, type FakeShellConfig, type FakeShellRecord } from "./support/fakeShell";
import { pixelAt } from "./support/png";
import { serveFolder, type StaticServer } from "./support/staticServer";

const HAPPY_SHELL: FakeShellConfig = {
  replies: {
    get_distribution_channel: { value: "direct" },
    list_whisper_models: { value: [{ id: "tiny" }, { id: "base" }] },
    default_videos_dir: { value: "/home/tester/Videos" },
    get_app_version: { value: "0.2.3" },
    get_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false, canInstallCuda: false, canInstallVulkan: false } },
    get_editor_preferences: { value: { primaryLang: "de", secondaryLang: "en", inputLangs: [], speedPreset: "quality" } },
    set_editor_preferences: { value: {} },
    get_setup_wizard_status: { value: { showWizard: false } },
    check_for_updates_auto: { value: { currentVersion: "0.2.3", updateAvailable: false, skippedSnooze: true } },
  },
  openDialogAnswer: "/home/tester/Videos/interview.mp4",
};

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
  // The page must run under the shell's policy without a single refusal and without script errors.
  expect(problems.splice(0)).toEqual([]);
});

async function openPage(shell: FakeShellConfig | null): Promise<Page> {
  const page = await browser.context.newPage();
  pages.push(page);
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  if (shell) await page.addInitScript(installFakeShell, shell);
  await page.goto(server.url);
  await page.getByRole("application").waitFor();
  return page;
}

const shellRecord = (page: Page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeShell)) as FakeShellRecord);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([name, data]) => window.__fakeShell.emit(name as string, data), [event, payload] as const);

describe("the page inside the shell", () => {
  it("renders dark with the frame and the back end's answers", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(() => page.getByTestId("frame-version").textContent()).toBe("0.2.3");
    expect(await page.getByTestId("frame-build").textContent()).toBe("direct");
    expect(await page.getByTestId("frame-models-in-catalogue").textContent()).toBe("2");
    expect(await page.getByTestId("frame-videos-folder").textContent()).toBe("/home/tester/Videos");
    expect(await page.getByTestId("accel-badge").textContent()).toBe("CPU");
    await expect.poll(() => page.getByText("Starting…").count()).toBe(0);
    expect(await page.title()).toBe("Quorvane");

    // QUORVANE_SCREENSHOT=<file.png> keeps the picture for a look by eye.
    const shot = await page.screenshot({ path: process.env.QUORVANE_SCREENSHOT || undefined });
    for (const [x, y] of [[2, 2], [1277, 797], [640, 790]]) {
      const [r, g, b] = pixelAt(shot, x, y);
      expect(Math.max(r, g, b), `pixel ${x},${y} is ${r},${g},${b}`).toBeLessThan(32);
    }
  });

  it("is dark from the first frame, before its style sheet arrives", async () => {
    // Not through openPage: the refused style sheet is this test's point, not a fault of the page.
    const page = await browser.context.newPage();
    pages.push(page);
    await page.route("**/*.css", (route) => route.abort());
    await page.goto(server.url);
    const looks = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById("root")!].map((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.margin, element.getBoundingClientRect().height === window.innerHeight];
      }),
    );
    expect(looks).toEqual(Array(3).fill(["rgb(10, 10, 10)", "0px", true]));
  });

  it("opens the About dialog with the version, credits and links through the opener", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(() => page.getByTestId("frame-version").textContent()).toBe("0.2.3");
    await page.getByRole("button", { name: "About Quorvane" }).click();
    const about = page.getByRole("dialog", { name: "About Quorvane" });
    await about.waitFor();
    expect(await about.getByTestId("about-version").textContent()).toBe("v0.2.3");
    expect(await about.getByRole("link").allTextContents()).toEqual([
      "quorvane.app",
      "whisper.cpp",
      "OpenAI Whisper",
      "FFmpeg",
      "Silero VAD",
      "Opus-MT",
      "CTranslate2",
      "WebKitGTK",
      "React",
      "Vite",
    ]);
    const windowsBefore = browser.context.pages().length;
    await about.getByRole("link", { name: "FFmpeg" }).click();
    expect((await shellRecord(page)).openedUrls).toEqual(["https://ffmpeg.org"]);
    expect(browser.context.pages()).toHaveLength(windowsBefore); // the page opened no window itself

    await about.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => about.count()).toBe(0);
  });

  it("asks through the confirm dialog and reports each answer", async () => {
    const page = await openPage(HAPPY_SHELL);
    for (const [button, outcome] of [
      ["Confirm", "Confirmed."],
      ["Cancel", "Cancelled."],
    ]) {
      await page.getByRole("button", { name: "Try the confirm dialog" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Try the confirm dialog" });
      await dialog.waitFor();
      const message = dialog.locator("p");
      const lines = await message.evaluate((element) => (element as HTMLElement).innerText.split("\n"));
      expect(lines).toHaveLength(2);
      await dialog.getByRole("button", { name: button }).click();
      await expect.poll(() => page.getByTestId("status-line").textContent()).toBe(outcome);
      expect(await dialog.count()).toBe(0);
    }
  });

  it("holds the keyboard while the confirm dialog is open and gives focus back when it closes", async () => {
    const page = await openPage(HAPPY_SHELL);
    const opener = page.getByRole("button", { name: "Try the confirm dialog" });
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: "Try the confirm dialog" });
    await dialog.waitFor();
    expect(await focused()).toBe("Confirm");
    const walk: string[] = [];
    for (const key of ["Tab", "Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      walk.push(await focused());
    }
    expect(walk).toEqual(["Cancel", "Confirm", "Cancel"]);
    await page.mouse.click(5, 5); // the backdrop
    await expect.poll(focused).toMatch(/^(Cancel|Confirm)$/);
    await page.keyboard.press("Shift+Tab");
    const answer = await focused();
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await page.getByTestId("status-line").textContent()).toBe(answer === "Cancel" ? "Cancelled." : "Confirmed.");
    expect(await focused()).toBe("Try the confirm dialog");
  });

  it("shows events from the shell: acceleration, progress and dropped files", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(async () => (await shellRecord(page)).listening["accel-changed"]).toBe(1);

    await emit(page, "accel-changed", { backend: "cuda", gpuAvailable: true, gpuLabel: "RTX 3060" });
    await expect.poll(() => page.getByTestId("accel-badge").textContent()).toBe("GPU · cuda");
    expect(await page.getByTestId("accel-badge").getAttribute("title")).toBe("GPU ready · cuda · RTX 3060");

    await emit(page, "transcribe-progress", { phase: "transcribing", progressPercent: 40 });
    await expect.poll(() => page.getByTestId("frame-last-event").textContent()).toBe("transcribe-progress: transcribing");

    await emit(page, "quorvane://drag-drop", { paths: ["/media/notes.txt"] });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/notes.txt", "/media/Holiday.MOV"] });
    await expect.poll(() => page.getByTestId("video-path").textContent()).toBe("/media/Holiday.MOV");
  });

  it("opens a video through the shell's open dialog, starting in the videos folder", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(() => page.getByTestId("frame-videos-folder").textContent()).toBe("/home/tester/Videos");
    await page.getByRole("button", { name: "Open video" }).click();
    await expect.poll(() => page.getByTestId("video-path").textContent()).toBe("/home/tester/Videos/interview.mp4");
    expect((await shellRecord(page)).dialogs).toEqual([
      {
        kind: "open",
        options: {
          title: "Open video",
          filters: [{ name: "Video", extensions: ["mp4", "mkv", "mov", "webm", "avi", "m4v"] }],
          defaultPath: "/home/tester/Videos",
          multiple: false,
        },
      },
    ]);
  });

  it("takes over the stored preferences, keeps the speed preset on this PC and stores them back once", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(() => page.getByTestId("frame-languages").textContent()).toBe("de → en (input auto)");
    expect(await page.evaluate(() => localStorage.getItem("quorvane.speedPreset"))).toBe("quality");
    await expect
      .poll(async () => (await shellRecord(page)).calls.filter((call) => call.name === "set_editor_preferences"))
      .toHaveLength(1);
    const stored = (await shellRecord(page)).calls.find((call) => call.name === "set_editor_preferences");
    expect(stored?.args).toMatchObject({ patch: { primaryLang: "de", secondaryLang: "en", inputLangs: ["auto"], speedPreset: "quality" } });
  });

  it("shows Starting… while the acceleration check has not answered", async () => {
    const page = await openPage({ replies: { ...HAPPY_SHELL.replies, get_transcribe_accel: "hold" } });
    await expect.poll(() => page.getByTestId("frame-version").textContent()).toBe("0.2.3");
    expect(await page.getByText("Starting…").count()).toBe(1);
  });

  it("comes up when every command fails", async () => {
    const page = await openPage({ replies: {} });
    await expect.poll(() => page.getByTestId("frame-version").textContent()).toBe("0.2.1");
    await expect.poll(() => page.getByText("Starting…").count()).toBe(0);
    expect(await page.getByTestId("accel-badge").textContent()).toBe("CPU");
    expect(await page.getByTestId("frame-videos-folder").textContent()).toBe("—");
  });
});

describe("the page in an ordinary browser", () => {
  it("shows the frame without a back end", async () => {
    const page = await openPage(null);
    expect(await page.getByTestId("frame-runs-in").textContent()).toBe("Browser preview");
    expect(await page.getByText("Starting…").count()).toBe(0);
    await page.getByRole("button", { name: "Open video" }).click();
    expect(await page.getByTestId("status-line").textContent()).toBe("Use the desktop app for file pickers and drag-drop.");

    await page.getByRole("button", { name: "About Quorvane" }).click();
    expect(await page.getByTestId("about-version").textContent()).toBe("v…");
  });
});

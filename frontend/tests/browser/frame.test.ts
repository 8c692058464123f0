// The built page in Chromium, with the shell's bridge faked in the page.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { type FakeShellConfig, installFakeShell } from "./support/fakeShell";
import { emit, shellRecord, usePages } from "./support/page";
import { pixelAt } from "./support/png";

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
    probe_media: { value: { format_name: "mov,mp4", duration_secs: 60, width: 640, height: 360, video_codec: "h264" } },
    generate_speech_activity: { value: { bucketMs: 100, levels: [0, 0.4], firstSpeechMs: 100 } },
  },
  openDialogAnswer: "/home/tester/Videos/interview.mp4",
};

const pages = usePages();
const openPage = (shell: FakeShellConfig | null) => pages.open(shell);

/** Help → About Quorvane. */
async function openAbout(page: Page): Promise<void> {
  await page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name: "Help", exact: true }).click();
  await page.getByRole("menuitem", { name: "About Quorvane" }).click();
}

// The version as the About dialog shows it; the dialog is closed again.
async function aboutVersion(page: Page): Promise<string | null> {
  await openAbout(page);
  const about = page.getByRole("dialog", { name: "About Quorvane" });
  const version = await about.getByTestId("about-version").textContent();
  await about.getByRole("button", { name: "Close" }).click();
  return version;
}


describe("the page inside the shell", () => {
  it("renders dark with the editor and the back end's answers", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(() => aboutVersion(page)).toBe("v0.2.3");
    await page.getByRole("tab", { name: "Models" }).click();
    expect(await page.locator('[data-panel="models"] [data-model-id]').count()).toBe(2);
    await page.getByRole("tab", { name: "Cues (0)" }).click();
    expect(await page.getByText("Desktop connection").count()).toBe(0);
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
    const page = await pages.bare();
    await page.route("**/*.css", (route) => route.abort());
    await page.goto(pages.url);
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
    await expect.poll(() => aboutVersion(page)).toBe("v0.2.3");
    await openAbout(page);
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
    const windowsBefore = page.context().pages().length;
    await about.getByRole("link", { name: "FFmpeg" }).click();
    expect((await shellRecord(page)).openedUrls).toEqual(["https://ffmpeg.org"]);
    expect(page.context().pages()).toHaveLength(windowsBefore); // the page opened no window itself

    await about.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => about.count()).toBe(0);
  });

  it("asks through the confirm dialog and acts on each answer", async () => {
    const page = await openPage(HAPPY_SHELL);
    await page.getByRole("button", { name: "+ Add" }).click(); // no media: no room for a cue
    await page.evaluate(() => window.__fakeShell.emit("quorvane://drag-drop", { paths: ["/media/a.mp4"] }));
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    await page.getByRole("button", { name: "+ Add" }).click();
    for (const [button, cards] of [
      ["Cancel", 1],
      ["Delete all", 0],
    ] as const) {
      await page.getByRole("button", { name: "Delete all" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Delete all cues?" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: button }).click();
      await expect.poll(() => page.locator("[data-cue-id]").count()).toBe(cards);
      expect(await dialog.count()).toBe(0);
    }
    expect(await page.getByTestId("status-line").textContent()).toBe("All cues removed");
  });

  it("holds the keyboard while the confirm dialog is open and gives focus back when it closes", async () => {
    const page = await openPage(HAPPY_SHELL);
    await emit(page, "quorvane://drag-drop", { paths: ["/media/a.mp4"] });
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    await page.getByRole("button", { name: "+ Add" }).click();
    const opener = page.getByRole("button", { name: "Delete all" });
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: "Delete all cues?" });
    await dialog.waitFor();
    expect(await focused()).toBe("Cancel"); // a dangerous question starts on Cancel
    expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    const walk: string[] = [];
    for (const key of ["Tab", "Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      walk.push(await focused());
    }
    expect(walk).toEqual(["Delete all", "Cancel", "Delete all"]);
    await page.mouse.click(5, 5); // the backdrop
    await expect.poll(focused).toMatch(/^(Cancel|Delete all)$/);
    if ((await focused()) !== "Cancel") await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await page.locator("[data-cue-id]").count()).toBe(1);
    expect(await opener.evaluate((element) => element === document.activeElement)).toBe(true);
  });

  it("shows events from the shell: acceleration, progress and dropped files", async () => {
    const page = await openPage(HAPPY_SHELL);
    // The header's badge and the Models tab each listen.
    await expect.poll(async () => (await shellRecord(page)).listening["accel-changed"]).toBe(2);

    await emit(page, "accel-changed", { backend: "cuda", gpuAvailable: true, gpuLabel: "RTX 3060" });
    await expect.poll(() => page.getByTestId("accel-badge").textContent()).toBe("GPU · cuda");
    expect(await page.getByTestId("accel-badge").getAttribute("title")).toBe("GPU ready · cuda · RTX 3060");

    // Progress without a running transcription is someone else's: no strip appears.
    await emit(page, "transcribe-progress", { phase: "transcribing", progressPercent: 40 });
    expect(await page.getByTestId("transcription-progress").count()).toBe(0);

    await emit(page, "quorvane://drag-drop", { paths: ["/media/notes.txt"] });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/notes.txt", "/media/Holiday.MOV"] });
    await expect.poll(() => page.getByTestId("video-path").textContent()).toBe("/media/Holiday.MOV");
  });

  it("opens a video through the shell's open dialog, starting in the videos folder", async () => {
    const page = await openPage(HAPPY_SHELL);
    await expect.poll(async () => (await shellRecord(page)).calls.some((call) => call.name === "default_videos_dir")).toBe(true);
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
    await page.getByRole("tab", { name: "Subtitles" }).click();
    const card = page.locator('[data-panel="language"]');
    await expect.poll(() => card.getByLabel("Primary").evaluate((select) => (select as HTMLSelectElement).selectedOptions[0].text)).toBe("German");
    expect(await card.getByLabel("Secondary").evaluate((select) => (select as HTMLSelectElement).selectedOptions[0].text)).toBe("English");
    expect(await page.evaluate(() => localStorage.getItem("quorvane.speedPreset"))).toBe("quality");
    await expect
      .poll(async () => (await shellRecord(page)).calls.filter((call) => call.name === "set_editor_preferences"))
      .toHaveLength(1);
    const stored = (await shellRecord(page)).calls.find((call) => call.name === "set_editor_preferences");
    expect(stored?.args).toMatchObject({ patch: { primaryLang: "de", secondaryLang: "en", inputLangs: ["auto"], speedPreset: "quality" } });
  });

  it("shows Starting… while the acceleration check has not answered", async () => {
    const page = await openPage({ replies: { ...HAPPY_SHELL.replies, get_transcribe_accel: "hold" } });
    await expect.poll(() => aboutVersion(page)).toBe("v0.2.3");
    expect(await page.getByText("Starting…").count()).toBe(1);
  });

  it("wraps a long status between words, at most three lines high, with the whole text as tooltip", async () => {
    const words = "Translation of the subtitles failed: NETWORK_TRANSLATE could not reach the server at 127.0.0.1";
    const text = Array(6).fill(words).join("; ");
    const page = await openPage({ replies: { ...HAPPY_SHELL.replies, get_transcribe_accel: { error: text } } });
    const line = page.getByTestId("status-line");
    await expect.poll(() => line.textContent()).toBe(text);
    expect(await line.getAttribute("title")).toBe(text);
    const layout = await line.evaluate((element) => {
      // Each visible line's first and last character, read from the text's own boxes.
      const node = element.firstChild!;
      const range = document.createRange();
      const lineHeight = parseFloat(getComputedStyle(element).lineHeight);
      const tops = new Map<number, number[]>();
      for (let i = 0; i < node.textContent!.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width === 0) continue;
        const top = Math.round(box.top);
        tops.set(top, [...(tops.get(top) ?? []), i]);
      }
      const breaks = [...tops.values()].slice(1).map((indices) => node.textContent![indices[0] - 1]);
      return { breaks, height: element.getBoundingClientRect().height, lineHeight };
    });
    expect(layout.breaks.length).toBeGreaterThan(0);
    expect(new Set(layout.breaks)).toEqual(new Set([" "]));
    expect(layout.height).toBeLessThanOrEqual(3 * layout.lineHeight + 1);
  });

  it("comes up when every command fails", async () => {
    const page = await openPage({ replies: {} });
    await expect.poll(() => aboutVersion(page)).toBe("v0.2.1");
    await expect.poll(() => page.getByText("Starting…").count()).toBe(0);
    expect(await page.getByTestId("accel-badge").textContent()).toBe("CPU");
    // The acceleration check's failure (a back end without it) is shown, and the window works on.
    expect(await page.getByTestId("status-line").textContent()).toBe("unknown command get_transcribe_accel");
    await page.getByRole("button", { name: "Open video" }).click();
    const options = (await shellRecord(page)).dialogs[0].options as { title: string; defaultPath?: string };
    expect([options.title, options.defaultPath ?? null]).toEqual(["Open video", null]);
  });
});

describe("the menu bar", () => {
  const menuTitle = (page: Page, name: string) => page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name, exact: true });

  it("closes on Escape, and the next click on a title opens that menu", async () => {
    const page = await openPage(HAPPY_SHELL);
    const menus = page.getByRole("menu");
    for (const [first, next] of [["File", "Edit"], ["Help", "Help"]]) {
      await menuTitle(page, first).click();
      expect(await menus.count()).toBe(1);
      await page.keyboard.press("Escape");
      await expect.poll(() => menus.count()).toBe(0);
      await menuTitle(page, next).click();
      expect(await page.getByRole("menu", { name: next }).count()).toBe(1);
      await page.keyboard.press("Escape");
    }
  });

  it("says so when no browser takes a Help page, and shows its address to copy", async () => {
    const page = await openPage({ ...HAPPY_SHELL, openUrlError: "Could not open https://quorvane.app/support: Operation not supported" });
    await menuTitle(page, "Help").click();
    await page.getByRole("menuitem", { name: "Support" }).click();
    await expect.poll(() => page.getByTestId("status-line").textContent()).toBe("No web browser could be opened. Copy the address: https://quorvane.app/support");
    expect((await shellRecord(page)).openedUrls).toEqual(["https://quorvane.app/support"]);
  });

  it("closes when a dialog opens, so the first click on the dialog's button acts", async () => {
    const page = await openPage(HAPPY_SHELL);
    await emit(page, "quorvane://drag-drop", { paths: ["/media/a.mp4"] });
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    await page.getByRole("tab", { name: /^Cues/ }).click();
    await page.getByRole("button", { name: "+ Add" }).click();
    await menuTitle(page, "Edit").click();
    // A dropped video asks before it replaces the unsaved cue.
    await emit(page, "quorvane://drag-drop", { paths: ["/media/b.mp4"] });
    const question = page.getByRole("alertdialog");
    await question.waitFor();
    expect(await page.getByRole("menu").count()).toBe(0);
    await question.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => question.count()).toBe(0);
  });
});

describe("the Settings dialog", () => {
  it("keeps a shortcut capture that starts the moment the dialog appears, though its file came late", async () => {
    // The dialog's file is held back until after the menu opened it, so the dialog appears on its own
    // render, not the click's; the capture is started as soon as its button is in the document.
    const page = await pages.bare();
    page.on("pageerror", (error) => expect.fail(`page error: ${error.message}`));
    await page.addInitScript(installFakeShell, HAPPY_SHELL);
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/assets/SettingsDialog-*.js", async (route) => {
      await released;
      await route.continue();
    });
    await page.goto(pages.url);
    await page.getByRole("application").waitFor();
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        const button = document.querySelector<HTMLButtonElement>("[data-shortcut=openVideo]");
        if (!button) return;
        observer.disconnect();
        button.click();
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name: "View", exact: true }).click();
    await page.getByRole("menuitem", { name: "Settings…" }).click();
    release();
    const button = page.locator("[data-shortcut=openVideo]");
    await button.waitFor();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))));
    expect(await button.textContent()).toBe("Press keys…");
  });
});

describe("the page in an ordinary browser", () => {
  it("shows the editor without a back end", async () => {
    const page = await openPage(null);
    expect(await page.getByText("Open a video first.").count()).toBe(1);
    expect(await page.getByText("Starting…").count()).toBe(0);
    await page.getByRole("button", { name: "Open video" }).click();
    expect(await page.getByTestId("status-line").textContent()).toBe("Use the desktop app for file pickers and drag-drop.");

    await openAbout(page);
    expect(await page.getByTestId("about-version").textContent()).toBe("v…");
  });
});

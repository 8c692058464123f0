// The editor's layout, keyboard and pointer behaviour in Chromium, with the shell faked in the page.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { makeClip, serveRange } from "./support/clip";
import { openWithCues, TRANSCRIBING_REPLIES } from "./support/editorShell";
import type { FakeShellConfig } from "./support/fakeShell";
import { callsOf, emit, usePages } from "./support/page";

const SHELL: FakeShellConfig = { replies: { ...TRANSCRIBING_REPLIES, cancel_transcribe: { value: null } } };

const pages = usePages();

const withCues = (viewport?: { width: number; height: number }, shell: FakeShellConfig = SHELL) => openWithCues(pages, shell, viewport);

const card = (page: Page, n: number) => page.locator("[data-cue-id]").nth(n);
const activeNumbers = (page: Page) => () =>
  page.locator("[data-cue-id][data-active]").evaluateAll((cards) => cards.map((c) => c.textContent?.match(/#(\d+)/)?.[1]));
const sidebarWidth = (page: Page) => page.getByTestId("sidebar").evaluate((element) => element.getBoundingClientRect().width);

let minute: Buffer | undefined;
const longListStep = (count: number) => Math.floor(54_000 / count);

// A minute of video and `count` cues spread over it, imported from an SRT file.
async function openLongList(count: number): Promise<Page> {
  const time = (ms: number) => new Date(ms).toISOString().slice(11, 23).replace(".", ",");
  const step = longListStep(count);
  const srtBody = Array.from({ length: count }, (_, i) => `${i + 1}\n${time(i * step)} --> ${time(i * step + step - 50)}\nCue ${i + 1}`).join("\n\n");
  const page = await pages.open({ replies: { ...SHELL.replies, read_text_file: { value: srtBody } }, openDialogAnswer: "/media/long.srt", mediaUrl: `${pages.url}media/minute.webm` });
  minute ??= makeClip(60, "32x18", 2);
  await page.route("**/media/minute.webm", (route) => serveRange(route, minute!));
  await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
  await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
  await page.getByRole("button", { name: "Import SRT" }).first().click();
  await expect.poll(() => page.getByRole("heading", { name: `Cues (${count})` }).count()).toBe(1);
  return page;
}

/** Moves the video's playhead into cue `n` (from 1) of a list made by `openLongList(count)`. */
const seekIntoCue = (page: Page, count: number, n: number) =>
  page.getByTestId("video").evaluate((video, ms) => void ((video as HTMLVideoElement).currentTime = ms / 1000), (n - 1) * longListStep(count) + 20);

describe("layout", () => {
  it("keeps the sidebar at its minimum in a narrow window and within its maximum in a wide one", async () => {
    const narrow = await pages.open(SHELL, { width: 600, height: 700 });
    expect(await sidebarWidth(narrow)).toBe(280);
    const wide = await pages.open(SHELL, { width: 1600, height: 800 });
    expect(await sidebarWidth(wide)).toBe(480);
  });

  it("marks the project for a drag of the handle, not for a clamp after the window shrank", async () => {
    const page = await pages.open(SHELL, { width: 1280, height: 800 });
    await page.setViewportSize({ width: 700, height: 800 });
    await expect.poll(() => sidebarWidth(page)).toBe(310);
    expect(await page.getByText("unsaved changes").count()).toBe(0);

    await page.setViewportSize({ width: 1280, height: 800 });
    const handle = await page.getByRole("separator", { name: "Resize panels" }).boundingBox();
    await page.mouse.move(handle!.x + 2, 400);
    await page.mouse.down();
    await page.mouse.move(handle!.x - 100, 400, { steps: 4 });
    await page.mouse.up();
    expect(await sidebarWidth(page)).toBeGreaterThan(400);
    expect(await page.getByText("unsaved changes").count()).toBe(1);
  });

  it("ends a drag of the handle when the pointer is cancelled, its capture is lost or the window loses focus", async () => {
    const page = await pages.open(SHELL, { width: 1280, height: 800 });
    const handle = page.getByRole("separator", { name: "Resize panels" });
    const bodyStyle = () => page.evaluate(() => [document.body.style.cursor, document.body.style.userSelect]);
    for (const end of ["pointercancel", "lostpointercapture", "blur"]) {
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + 2, 400);
      await page.mouse.down();
      await page.mouse.move(box.x - 40, 400, { steps: 2 });
      expect(await bodyStyle()).toEqual(["col-resize", "none"]);
      await handle.evaluate((element, name) => {
        if (name === "lostpointercapture") element.dispatchEvent(new PointerEvent(name));
        else window.dispatchEvent(name === "blur" ? new Event(name) : new PointerEvent(name));
      }, end);
      expect(await bodyStyle()).toEqual(["", ""]);
      const width = await sidebarWidth(page);
      await page.mouse.move(box.x - 120, 400, { steps: 2 });
      expect(await sidebarWidth(page)).toBe(width);
      await page.mouse.up();
    }
  });

  it("keeps every panel mounted, only the current one reachable, and its state across tab switches", async () => {
    const page = await pages.open(SHELL);
    await page.getByRole("tab", { name: "Subtitles" }).click();
    const language = page.locator('[data-panel="language"]');
    await language.getByRole("button", { name: "Add input language" }).click();
    await page.getByRole("tab", { name: "Models" }).click();
    expect(await language.getAttribute("aria-hidden")).toBe("true");
    expect(await language.evaluate((element) => (element as HTMLElement).inert)).toBe(true);
    // A hidden panel takes no keyboard focus.
    await page.locator('[data-panel="models"]').getByRole("button").first().focus();
    for (let i = 0; i < 20; i++) await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest("[data-panel]")?.getAttribute("data-panel") ?? null)).not.toBe("language");
    await page.getByRole("tab", { name: "Subtitles" }).click();
    expect(await language.getByRole("combobox", { name: "Add input language" }).count()).toBe(1);
  });

  it("moves nothing under the pointer: a status, the model warning and a hint going, a zoom and a strip coming", async () => {
    const srtBody = "1\n00:00:01,000 --> 00:00:03,000\nFirst line.\n\n2\n00:00:14,000 --> 00:00:16,000\nSecond line.\n";
    const tiny = { id: "tiny", relativePath: "models/ggml-tiny.bin", installed: false };
    const page = await pages.open({
      replies: { ...SHELL.replies, list_whisper_models: { value: [tiny] }, read_text_file: { value: srtBody }, transcribe: "hold" },
      openDialogAnswer: "/media/talk.srt",
      mediaUrl: `${pages.url}media/minute.webm`,
    });
    minute ??= makeClip(60, "32x18", 2);
    await page.route("**/media/minute.webm", (route) => serveRange(route, minute!));
    const boxes = (selectors: string[]) =>
      page.evaluate(
        (all) =>
          all.map((selector) => {
            const { x, y, width, height } = document.querySelector(selector)!.getBoundingClientRect();
            return [x, y, width, height];
          }),
        selectors,
      );
    await page.getByRole("tab", { name: /^Cues/ }).click();
    const cueList = await boxes(["[data-panel=cues]"]);
    expect(await page.getByTestId("status-line").count()).toBe(0);
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    await page.getByRole("button", { name: "Import SRT" }).first().click();
    await expect.poll(() => page.locator("[data-cue-id]").count()).toBe(2);
    expect(await page.getByTestId("status-line").count()).toBe(1);
    expect(await boxes(["[data-panel=cues]"]), "a status").toEqual(cueList);

    // The model is downloaded: the warning above the preview goes.
    const warning = page.getByText("No model selected.", { exact: false });
    expect(await warning.count()).toBe(1);
    const watched = ["[data-testid=preview]", "[data-testid=timeline]", "[data-panel=cues]", "[data-testid=video-path]"];
    let before = await boxes(watched);
    await page.evaluate((ready) => {
      const shell = window.__QUORVANE__!;
      const invoke = shell.invoke;
      shell.invoke = (name, args) => (name === "list_whisper_models" ? Promise.resolve([ready]) : invoke(name, args));
    }, { ...tiny, installed: true });
    await emit(page, "whisper-model-download", { modelId: "tiny", phase: "done" });
    await expect.poll(() => warning.count()).toBe(0);
    expect(await boxes(watched), "model warning gone").toEqual(before);

    await page.getByRole("tab", { name: "Export" }).click();
    watched.push("[data-testid=export-button]");
    before = await boxes(watched);
    const hint = page.getByText("WhatsApp does not accept MKV.", { exact: false });
    expect(await hint.isVisible()).toBe(true);
    await page.getByLabel("Container").selectOption("mp4");
    expect(await hint.isVisible()).toBe(false);
    expect(await boxes(watched), "container hint gone").toEqual(before);
    await page.getByTitle("Zoom in").click();
    await page.getByRole("scrollbar", { name: "Pan timeline" }).waitFor();
    expect(await boxes(watched), "timeline zoomed").toEqual(before);
    await page.getByRole("button", { name: "Generate", exact: true }).click();
    await page.getByTestId("transcription-progress").waitFor();
    expect(await boxes(watched), "transcription started").toEqual(before);
  });

  it("gives the picture at least the room it had before any room was kept, on small screens", async () => {
    // The picture's height with a video open when the window held no room for a strip or the pan bar.
    const earlier: Array<[number, number, number]> = [
      [1024, 600, 100],
      [1280, 720, 261],
      [1366, 768, 333],
    ];
    const page = await openLongList(3);
    for (const [width, height, pictureHeight] of earlier) {
      await page.setViewportSize({ width, height });
      await expect.poll(() => page.getByTestId("video").evaluate((video) => video.getBoundingClientRect().height)).toBeGreaterThanOrEqual(pictureHeight);
    }
  });

  it("keeps the play button and the picture in place as a cue comes and goes", async () => {
    const page = await openLongList(3);
    const places = () =>
      page.evaluate(() =>
        ["[data-testid=picture]", "button[aria-label=Play]"].map((selector) => {
          const { x, y, width, height } = document.querySelector(selector)!.getBoundingClientRect();
          return [x, y, width, height];
        }),
      );
    for (const width of [1400, 1366, 1024]) {
      await page.setViewportSize({ width, height: 768 });
      // Between the first cue's end and the second's start.
      await page.getByTestId("video").evaluate((video) => void ((video as HTMLVideoElement).currentTime = 17.975));
      await expect.poll(() => page.getByTestId("preview-cue").textContent()).toBe("No active cue");
      const idle = await places();
      await seekIntoCue(page, 3, 2);
      await expect.poll(() => page.getByTestId("preview-cue").textContent()).toMatch(/^Cue /);
      expect(await places(), `${width} px`).toEqual(idle);
    }
  });

  it("keeps a long message inside its strip: nothing runs over the bar, the Cancel button or the window's edge", async () => {
    const page = await pages.open({ replies: { ...SHELL.replies, transcribe: "hold" } }, { width: 1024, height: 700 });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    await page.getByRole("button", { name: "Generate", exact: true }).click();
    const strip = page.getByTestId("transcription-progress");
    await strip.waitFor();
    const warning = `Translating to French: ${"the online service answered slowly, ".repeat(8)}trying the next one`;
    await emit(page, "transcribe-progress", { phase: "translating", message: warning, progressPercent: 80, elapsedSecs: 75, etaSecs: 20, gpuUsed: false, threads: 4, beamSize: 1, speedPreset: "fast", modelLabel: "ggml-large-v3-turbo.bin" });
    await expect.poll(() => page.getByTestId("progress-message").textContent()).toBe(warning);
    const right = (locator: ReturnType<Page["getByTestId"]>) => locator.evaluate((element) => element.getBoundingClientRect().right);
    const left = (locator: ReturnType<Page["getByTestId"]>) => locator.evaluate((element) => element.getBoundingClientRect().left);
    const bar = strip.getByRole("progressbar");
    const cancel = strip.getByRole("button", { name: "Cancel" });
    expect(await right(page.getByTestId("progress-message"))).toBeLessThanOrEqual(await left(bar));
    expect(await right(cancel)).toBeLessThanOrEqual(1024);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(1024);
    await cancel.click();
    expect(await callsOf(page, "cancel_transcribe")).toHaveLength(1);
  });
});

describe("languages", () => {
  it("shows the row the user picked among rows sharing a code and stores the code", async () => {
    const page = await pages.open(SHELL);
    await page.getByRole("tab", { name: "Subtitles" }).click();
    const primary = page.locator('[data-panel="language"]').getByLabel("Primary");
    await primary.selectOption({ label: "Chinese (Mandarin)" });
    expect(await primary.evaluate((select) => (select as HTMLSelectElement).selectedOptions[0].text)).toBe("Chinese (Mandarin)");
    await expect.poll(async () => (await callsOf(page, "set_editor_preferences")).at(-1)?.args).toMatchObject({ patch: { primaryLang: "zh" } });
  });
});

describe("the cue list", () => {
  it("keeps a time being typed, commits it on Enter and reverts on Escape", async () => {
    const page = await withCues();
    const start = card(page, 1).getByLabel("Start");
    await start.click();
    await start.press("End");
    for (let i = 0; i < 6; i++) await start.press("Backspace");
    expect(await start.inputValue()).toBe("00:00:");
    await start.pressSequentially("15,250");
    expect(await start.inputValue()).toBe("00:00:15,250");
    await start.press("Enter");
    await expect.poll(() => card(page, 1).getByLabel("Start").inputValue()).toBe("00:00:15,250");

    const end = card(page, 1).getByLabel("End");
    const endTime = await end.inputValue();
    await end.fill("00:00:1");
    await end.press("Escape");
    expect(await end.inputValue()).toBe(endTime);
    await end.fill("not a time");
    await end.blur();
    expect(await end.inputValue()).toBe(endTime);
  });

  it("takes a burst of typing back with one undo, and redoes it", async () => {
    const page = await withCues();
    const text = card(page, 0).locator('textarea[data-field="primary"]');
    await text.click();
    await text.press("End");
    await text.pressSequentially(" More", { delay: 20 });
    expect(await text.inputValue()).toBe("First line More");
    await page.keyboard.press("Control+z");
    await expect.poll(() => text.inputValue()).toBe("First line");
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => text.inputValue()).toBe("First line More");
  });

  it("leaves Ctrl+Z in a text field outside the cues to the field: its own undo, the cue edit stays", async () => {
    const page = await withCues();
    const text = card(page, 0).locator('textarea[data-field="primary"]');
    await text.click();
    await text.press("End");
    await text.pressSequentially(" More", { delay: 20 });
    await page.getByRole("tab", { name: "Subtitles" }).click();
    await page.getByRole("button", { name: "Style", exact: true }).click();
    const style = page.getByTestId("style-card");
    await style.locator("[data-speaker=b]").dblclick();
    const rename = style.getByRole("textbox", { name: "Rename Speaker 2" });
    await rename.press("End");
    await rename.pressSequentially(" Bea", { delay: 20 });
    await page.keyboard.press("Control+z");
    await expect.poll(() => rename.inputValue()).toBe("Speaker 2");
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => rename.inputValue()).toBe("Speaker 2 Bea");
    expect(await text.inputValue()).toBe("First line More");
  });

  it("opens the cue menu for the card right-clicked, and keeps it inside the window", async () => {
    const page = await withCues({ width: 1000, height: 700 });
    await card(page, 2).click({ button: "right", position: { x: 20, y: 10 } });
    const menu = page.getByRole("menu");
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
      "Add cue at playhead",
      "Set start to playhead",
      "Set end to playhead",
      "Split at playhead",
      "Duplicate cue",
      "Remove cue",
    ]);
    await menu.getByRole("menuitem", { name: "Remove cue" }).click();
    await expect.poll(() => page.locator("[data-cue-id]").count()).toBe(2);
    expect(await page.locator('textarea[data-field="primary"]').evaluateAll((areas) => areas.map((a) => (a as HTMLTextAreaElement).value))).toEqual([
      "First line",
      "Second line",
    ]);

    await page.mouse.click(995, 695, { button: "right" });
    const box = await menu.boundingBox();
    expect(box!.x + box!.width).toBeLessThanOrEqual(1000 - 8);
    expect(box!.y + box!.height).toBeLessThanOrEqual(700 - 8);
    await page.getByLabel("Close menu").click({ position: { x: 5, y: 5 } });
    expect(await menu.count()).toBe(0);
  });

  it("highlights the one card picked, in any part of a long list", async () => {
    // 120 cues: far more than the list draws at once.
    const page = await openLongList(120);
    for (const n of [110, 90, 40, 3]) {
      // The playhead in the next cue brings the card into view (once a pick's hold on the highlight is
      // over); then the card is picked.
      await page.waitForTimeout(500);
      await seekIntoCue(page, 120, n + 1);
      await expect.poll(activeNumbers(page)).toEqual([String(n + 1)]);
      await page.getByText(`#${n} · click to seek`, { exact: true }).click();
      await expect.poll(activeNumbers(page)).toEqual([String(n)]);
    }
  });

  it("brings the active card into view when the playhead moves far, and leaves the list still while it shows", async () => {
    const page = await openLongList(300);
    const seekTo = (n: number) => seekIntoCue(page, 300, n);
    // Card n drawn and whole within the list's scroll area.
    const shown = (n: number) =>
      page.evaluate((number) => {
        const card = [...document.querySelectorAll("[data-cue-id]")].find((c) => c.textContent?.startsWith(`#${number} `));
        if (!card) return false;
        const area = card.closest<HTMLElement>("[data-panel]")!;
        const [c, a] = [card.getBoundingClientRect(), area.getBoundingClientRect()];
        return c.top >= a.top - 1 && c.bottom <= a.bottom + 1;
      }, n);

    for (const n of [280, 20, 150]) {
      await seekTo(n);
      await expect.poll(activeNumbers(page)).toEqual([String(n)]);
      await expect.poll(() => shown(n), { timeout: 5000 }).toBe(true);
    }
    // The next card already shows: the list stays where it is.
    const stillScrollTop = () =>
      page.evaluate(async () => {
        const area = document.querySelector<HTMLElement>("[data-cue-id]")!.closest<HTMLElement>("[data-panel]")!;
        const before = area.scrollTop;
        for (let k = 0; k < 3; k++) await new Promise((done) => requestAnimationFrame(done));
        return area.scrollTop === before ? Math.round(before) : null;
      });
    await expect.poll(stillScrollTop).not.toBeNull();
    const settled = await stillScrollTop();
    expect(await shown(149)).toBe(true);
    await seekTo(149);
    await expect.poll(activeNumbers(page)).toEqual(["149"]);
    expect(await stillScrollTop()).toBe(settled);
  });

  it("tells assistive technology each drawn card's place among all of them", async () => {
    const page = await openLongList(300);
    const items = page.getByRole("list", { name: "Cues" }).getByRole("listitem");
    const places = await items.evaluateAll((cards) =>
      cards.map((card) => [card.getAttribute("aria-setsize"), card.getAttribute("aria-posinset"), card.textContent?.match(/#(\d+)/)?.[1]]),
    );
    expect(places.length).toBeGreaterThan(2);
    expect(places.length).toBeLessThan(60);
    for (const [size, position, shown] of places) expect([size, position]).toEqual(["300", shown]);
  });

  it("draws only the cards near view, and keeps the focused card and Tab order through it", async () => {
    const page = await openLongList(600);
    const drawnNumbers = () => page.locator("[data-cue-id]").evaluateAll((cards) => cards.map((c) => Number(c.textContent?.match(/#(\d+)/)?.[1])));
    expect((await drawnNumbers()).length).toBeLessThan(60);
    const area = page.locator("[data-cue-id]").first().locator("xpath=ancestor::*[@data-panel][1]");
    const frames = () => page.evaluate(async () => {
      for (let k = 0; k < 3; k++) await new Promise((done) => requestAnimationFrame(done));
    });

    // Typing goes on in a card scrolled far out of view: the same text area stays, with the focus.
    const second = page.getByText("#2 · click to seek", { exact: true }).locator("xpath=ancestor::*[@data-cue-id][1]").locator('textarea[data-field="primary"]');
    await second.click();
    await second.press("End");
    await page.keyboard.type(" ab");
    await second.evaluate((element) => ((element as HTMLElement & { mark?: boolean }).mark = true));
    await area.evaluate((element) => (element.scrollTop = element.scrollHeight));
    await frames();
    expect(await drawnNumbers()).toContain(595);
    await page.keyboard.type("cd");
    expect(await page.evaluate(() => (document.activeElement as HTMLTextAreaElement & { mark?: boolean }).mark === true)).toBe(true);
    expect(await second.inputValue()).toBe("Cue 2 abcd");

    // Tab from the last card of the drawn run reaches the next card, which was not drawn before.
    await area.evaluate((element) => (element.scrollTop = 0));
    await frames();
    const before = await drawnNumbers();
    const last = before.find((n, i) => before[i + 1] !== n + 1)!;
    expect(before).not.toContain(last + 1);
    await page.getByText(`#${last} · click to seek`, { exact: true }).locator("xpath=ancestor::*[@data-cue-id][1]").locator('textarea[data-field="secondary"]').focus();
    await page.keyboard.press("Tab");
    const focusedNumber = () => page.evaluate(() => document.activeElement?.closest("[data-cue-id]")?.textContent?.match(/#(\d+)/)?.[1]);
    expect(await focusedNumber()).toBe(String(last + 1));
    await page.keyboard.press("Shift+Tab");
    expect(await focusedNumber()).toBe(String(last));
  });

  it("opens no cue menu while a dialog is open, and a dialog that opens closes the menu", async () => {
    const page = await withCues();
    const menu = page.getByRole("menu");
    await page.getByRole("button", { name: "Help" }).click();
    await page.getByRole("menuitem", { name: "About Quorvane" }).click();
    const about = page.getByRole("dialog", { name: "About Quorvane" });
    await about.click({ button: "right" });
    await page.mouse.click(5, 400, { button: "right" });
    expect(await menu.count()).toBe(0);
    await about.getByRole("button", { name: "Close" }).click();

    await card(page, 1).click({ button: "right", position: { x: 20, y: 10 } });
    expect(await menu.count()).toBe(1);
    // A drop asks before it replaces the unsaved cues.
    await emit(page, "quorvane://drag-drop", { paths: ["/media/other.mp4"] });
    const question = page.getByRole("alertdialog", { name: "Discard unsaved changes?" });
    await question.waitFor();
    expect(await menu.count()).toBe(0);
    await question.click({ button: "right" });
    expect(await menu.count()).toBe(0);
    await question.getByRole("button", { name: "Cancel" }).click();
    await card(page, 1).click({ button: "right", position: { x: 20, y: 10 } });
    expect(await menu.count()).toBe(1);
  });

  it("offers only adding when no cue is active", async () => {
    const page = await pages.open(SHELL);
    await page.getByTestId("timeline").click({ button: "right" });
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["Add cue at playhead"]);
  });
});

describe("Generate", () => {
  it("shows the progress strip while it runs, takes events, and cancels", async () => {
    const page = await pages.open({ replies: { ...SHELL.replies, transcribe: "hold" } });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
    const generate = page.getByRole("button", { name: "Generate", exact: true });
    await generate.click();
    const strip = page.getByTestId("transcription-progress");
    await strip.waitFor();
    expect(await page.getByRole("button", { name: "Working…" }).getAttribute("title")).toBe("Wait for the current task to finish.");
    await emit(page, "transcribe-progress", { phase: "transcribing", message: "Transcribing (whole file)", progressPercent: 42.4, elapsedSecs: 75, etaSecs: 59.9, gpuUsed: false, threads: 4, beamSize: 1, speedPreset: "fast" });
    await expect.poll(() => page.getByTestId("progress-message").textContent()).toBe("Transcribing (whole file)");
    expect(await strip.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("42");
    expect(await strip.textContent()).toContain("42% · 1:15 · ~0:59");
    await strip.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => strip.getByRole("button", { name: "Cancelling…" }).isDisabled()).toBe(true);
    expect(await callsOf(page, "cancel_transcribe")).toHaveLength(1);
  });
});

// The video preview's overlay and the style card in Chromium, with real pointer sequences over a real
// video served on the page's own origin.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { INSTALLED_FONTS, openClipPage, useClip } from "./support/clip";
import { EDITOR_REPLIES } from "./support/fakeShell";
import { callsOf, usePages } from "./support/page";

const pages = usePages();
const clip = useClip();

const TWO_CUES = "1\n00:00:00,000 --> 00:00:04,000\nFirst line.\n\n2\n00:00:05,000 --> 00:00:06,000\nLater line.\n";

const openPreview = (srt = TWO_CUES, body: Buffer | null = null, withCues = true) => openClipPage(pages, body ?? clip.get(), srt, withCues);

const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;
const playLabel = (page: Page) => page.getByRole("button", { name: /^(Play|Pause)$/ }).getAttribute("aria-label");
const styleCard = async (page: Page) => {
  await page.getByRole("tab", { name: "Subtitles" }).click();
  await page.getByRole("button", { name: "Style", exact: true }).click();
  return page.getByTestId("style-card");
};
const marginLabel = (page: Page) => page.getByTestId("style-card").getByText(/^Vertical margin \(/).textContent();

async function drag(page: Page, x: number, from: number, to: number, steps = 5) {
  await page.mouse.move(x, from);
  await page.mouse.down();
  await page.mouse.move(x, to, { steps });
  await page.mouse.up();
}

describe("overlay", () => {
  it("draws the cue at the bottom of the picture, scaled to it, and plays the video", async () => {
    const page = await openPreview();
    await expect.poll(() => page.locator("[data-line=primary]").textContent()).toBe("First line.");
    const picture = await box(page, "[data-testid=subtitle-layer]");
    expect(picture.width / picture.height).toBeCloseTo(16 / 9, 2);
    const line = await box(page, "[data-line=primary]");
    const scale = picture.height / 1080;
    expect(picture.y + picture.height - (line.y + line.height)).toBeCloseTo(40 * scale, 0);
    expect(await page.locator("[data-line=primary]").evaluate((e) => getComputedStyle(e).fontSize)).toBe(`${+(48 * scale).toFixed(3)}px`);

    await page.getByTestId("picture").click({ position: { x: 20, y: 20 } });
    await expect.poll(() => playLabel(page)).toBe("Pause");
    await expect.poll(() => page.getByTestId("preview-clock").textContent(), { timeout: 10_000 }).toMatch(/^Play · 00:00:0[1-5]/);
    await page.getByRole("button", { name: "Pause" }).click();
    await page.getByRole("slider", { name: "Seek" }).fill("5500");
    await expect.poll(() => page.locator("[data-line=primary]").textContent()).toBe("Later line.");
    expect(await page.getByTestId("preview-cue").textContent()).toBe("Cue 00:00:05,000 → 00:00:06,000 · in +500 ms · left 500 ms");
    const tip = page.getByRole("tooltip");
    await page.getByRole("button", { name: "Play", exact: true }).hover({ timeout: 5000 });
    await expect.poll(() => tip.isVisible()).toBe(true);
    expect(await tip.textContent()).toBe("Play (Space)");
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => tip.textContent()).toBe("Pause (Space)");
    expect(await tip.isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Pause" }).getAttribute("title")).toBeNull();
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => tip.textContent()).toBe("Play (Space)");
  });

  it("draws what the burn-in will: the style's text colour, and a second language clear of a large first line", async () => {
    const page = await openPreview();
    await page.locator("textarea[data-field=secondary]").first().fill("Zweite Zeile");
    const card = await styleCard(page);
    await card.getByRole("spinbutton", { name: "Size value" }).fill("64");
    await card.getByRole("spinbutton", { name: "Size value" }).press("Enter");
    await card.getByLabel("Text color").fill("#ffff00");
    const first = page.locator("[data-line=primary]");
    await expect.poll(() => first.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(255, 255, 0)");
    const upper = (await first.boundingBox())!;
    const lower = await box(page, "[data-line=secondary]");
    expect(upper.y + upper.height).toBeLessThanOrEqual(lower.y);
  });

  it("sets the margin by dragging a line; the click after a real drag is swallowed, a tiny drag leaves clicks alone", async () => {
    const page = await openPreview();
    await styleCard(page);
    const picture = await box(page, "[data-testid=subtitle-layer]");
    const line = await box(page, "[data-line=primary]");
    const k = picture.height / 1080;
    const x = line.x + line.width / 2;
    await drag(page, x, line.y + 5, line.y + 5 - 100 * k);
    expect(await marginLabel(page)).toBe("Vertical margin (140 @ 1080p)");

    const spot = { position: { x: 20, y: 20 } };
    await page.getByTestId("picture").click(spot);
    expect(await playLabel(page)).toBe("Play");
    await page.getByTestId("picture").click(spot);
    await expect.poll(() => playLabel(page)).toBe("Pause");
    await page.getByRole("button", { name: "Pause" }).click();

    const moved = await box(page, "[data-line=primary]");
    await drag(page, x, moved.y + 5, moved.y + 3, 2);
    // Two pixels of the picture, in 1080-line units.
    const nudged = Number(/^Vertical margin \((\d+) @ 1080p\)$/.exec((await marginLabel(page)) ?? "")?.[1]);
    expect(Math.abs(nudged - (140 + 2 / k))).toBeLessThanOrEqual(1.5);
    await page.getByTestId("picture").click(spot);
    await expect.poll(() => playLabel(page)).toBe("Pause");
  });

  it("keeps a stacked line where it is when it is taken, and sets the style's own margin", async () => {
    const page = await openPreview("1\n00:00:00,000 --> 00:00:04,000\nLower\n\n2\n00:00:00,000 --> 00:00:04,000\nUpper\n");
    await styleCard(page);
    const lines = page.locator("[data-line=primary]");
    await expect.poll(() => lines.count()).toBe(2);
    const upper = (await lines.nth(1).boundingBox())!;
    await page.mouse.move(upper.x + 10, upper.y + 5);
    await page.mouse.down();
    await page.mouse.move(upper.x + 10, upper.y + 6);
    await page.mouse.move(upper.x + 10, upper.y + 5);
    await page.mouse.up();
    expect(await marginLabel(page)).toBe("Vertical margin (40 @ 1080p)");
    const after = (await lines.nth(1).boundingBox())!;
    expect(Math.abs(after.y - upper.y)).toBeLessThan(1);
  });

  it("resizes the font from the corner: down enlarges", async () => {
    const page = await openPreview();
    const card = await styleCard(page);
    const picture = await box(page, "[data-testid=subtitle-layer]");
    const line = await box(page, "[data-line=primary]");
    await page.mouse.click(line.x + line.width / 2, line.y + line.height / 2);
    const corner = await box(page, "[data-testid=resize-corner]");
    await drag(page, corner.x + 7, corner.y + 7, corner.y + 7 + 20 * (picture.height / 1080));
    expect(await card.getByText(/^Size \(/).textContent()).toBe("Size (68 @ 1080p)");
    // The press on the corner swallows the next click on the picture.
    await page.getByTestId("picture").click({ position: { x: 20, y: 20 } });
    expect(await playLabel(page)).toBe("Play");
  });

  it("ends a drag when the window loses focus or the pointer is cancelled, and ignores Ctrl+Z meanwhile", async () => {
    const page = await openPreview();
    await styleCard(page);
    const k = (await box(page, "[data-testid=subtitle-layer]")).height / 1080;
    for (const end of ["blur", "pointercancel"]) {
      const line = await box(page, "[data-line=primary]");
      const x = line.x + line.width / 2;
      await page.mouse.move(x, line.y + 5);
      await page.mouse.down();
      await page.mouse.move(x, line.y + 5 - 50 * k, { steps: 3 });
      await page.keyboard.press("Control+z");
      expect(await page.locator("textarea[data-field=primary]").count()).toBe(2);
      const before = await marginLabel(page);
      await page.evaluate((name) => window.dispatchEvent(new Event(name)), end);
      await page.mouse.move(x, line.y - 200 * k, { steps: 3 });
      await page.mouse.up();
      expect(await marginLabel(page)).toBe(before);
    }
    // Outside a gesture Ctrl+Z undoes again.
    await page.keyboard.press("Control+z");
    await expect.poll(() => page.locator("textarea[data-field=primary]").count()).toBe(0);
  });

  it("edits a line's text in place on double click", async () => {
    const page = await openPreview();
    await page.locator("[data-line=primary]").dblclick();
    const box = page.getByRole("textbox", { name: "Subtitle text" });
    await box.press("End");
    await box.pressSequentially(" edited");
    await box.blur();
    expect(await page.locator("[data-line=primary]").textContent()).toBe("First line. edited");
    await page.getByRole("tab", { name: /Cues/ }).click();
    expect(await page.locator("textarea[data-field=primary]").first().inputValue()).toBe("First line. edited");
    expect(await playLabel(page)).toBe("Play");
  });

  it("ends an in-place edit when its cue's line goes away: the typing stays with that cue, and nothing later takes the focus", async () => {
    const page = await openPreview();
    const playTo = async (seconds: number, text: string | null) => {
      await page.getByTestId("video").evaluate((video, s) => ((video as HTMLVideoElement).currentTime = s), seconds);
      await expect.poll(() => page.locator("[data-line=primary]").allTextContents()).toEqual(text === null ? [] : [text]);
    };
    const listTexts = () => page.locator("textarea[data-field=primary]").evaluateAll((areas) => areas.map((a) => (a as HTMLTextAreaElement).value));
    const overlayBox = page.getByRole("textbox", { name: "Subtitle text" });

    await page.locator("[data-line=primary]").dblclick();
    await overlayBox.press("End");
    await page.keyboard.type("A");
    await playTo(5.5, "Later line.");
    await page.keyboard.type("ZZ");
    expect(await listTexts()).toEqual(["First line.A", "Later line."]);
    expect(await overlayBox.count()).toBe(0);

    // An edit left through a gap between cues.
    await playTo(1, "First line.A");
    await page.locator("[data-line=primary]").dblclick();
    await playTo(4.5, null);
    const second = page.locator("textarea[data-field=primary]").nth(1);
    await second.click();
    await playTo(5.5, "Later line.");
    expect(await second.evaluate((area) => area === document.activeElement)).toBe(true);
    expect(await overlayBox.count()).toBe(0);
  });

  it("says when a play stands still, and takes it back once the clock moves or the play is paused", async () => {
    const page = await openPreview();
    // A sound output that has not started holds the media clock: here the clock reads as held.
    await page.getByTestId("video").evaluate((element) => {
      const video = element as HTMLVideoElement & { held?: boolean };
      const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime")!;
      video.held = true;
      Object.defineProperty(video, "currentTime", {
        get: () => (video.held ? 0 : real.get!.call(video)),
        set: (value: number) => real.set!.call(video, value),
      });
    });
    // An empty status line is not drawn.
    const status = () => page.evaluate(() => document.querySelector("[data-testid=status-line]")?.textContent ?? "");
    const hold = (held: boolean) => page.getByTestId("video").evaluate((element, value) => void ((element as { held?: boolean }).held = value), held);

    await page.getByRole("button", { name: "Play", exact: true }).click();
    await expect.poll(status, { timeout: 10_000 }).toMatch(/^Playing, but the video has not moved for 3 s/);
    await hold(false);
    await expect.poll(status).toBe("");

    await page.getByRole("button", { name: "Pause" }).click();
    // From the start again, so the clip does not end during the next stall.
    await page.getByRole("slider", { name: "Seek" }).fill("0");
    await hold(true);
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await expect.poll(status, { timeout: 10_000 }).toMatch(/^Playing, but the video has not moved for 3 s/);
    await page.getByRole("button", { name: "Pause" }).click();
    await expect.poll(status).toBe("");
  });

  it("says so when the video cannot be played, instead of a silent black picture", async () => {
    const page = await openPreview(TWO_CUES, Buffer.from("not a video at all"), false);
    await expect.poll(() => page.getByTestId("preview-status").textContent()).toMatch(/^Could not play the video: /);
    expect(await page.getByTestId("status-line").textContent()).toMatch(/^Could not play the video: /);
  });
});

describe("style card", () => {
  it("takes typed sizes clamped, ignores an empty field, and swaps the opacity slider with the border style", async () => {
    const page = await openPreview();
    const card = await styleCard(page);
    const size = card.getByRole("spinbutton", { name: "Size value" });
    for (const [typed, shown] of [["500", "400"], ["3.6", "8"], ["", "8"]]) {
      await size.fill(typed);
      await size.press("Enter");
      expect(await card.getByText(/^Size \(/).textContent()).toBe(`Size (${shown} @ 1080p)`);
    }
    expect(await card.getByText(/opacity \(/).textContent()).toBe("Box opacity (80%)");
    await card.getByRole("combobox", { name: "Border style" }).selectOption("1");
    expect(await card.getByText(/opacity \(/).textContent()).toBe("Shadow opacity (90%)");
    await card.getByRole("combobox", { name: "Alignment" }).selectOption("8");
    expect(await card.getByText(/^Distance from the/).textContent()).toContain("the top edge");
    const line = await box(page, "[data-line=primary]");
    const picture = await box(page, "[data-testid=subtitle-layer]");
    expect(line.y - picture.y).toBeCloseTo((40 * picture.height) / 1080, 0);
  });

  it("renames a speaker and restores the default label for an empty name", async () => {
    const page = await openPreview();
    const card = await styleCard(page);
    await card.locator("[data-speaker=b]").dblclick();
    await card.getByRole("textbox", { name: "Rename Speaker 2" }).fill("Bea");
    await page.keyboard.press("Enter");
    expect(await card.locator("[data-speaker=b]").textContent()).toBe("Bea");
    await card.locator("[data-speaker=b]").dblclick();
    await card.getByRole("textbox", { name: "Rename Bea" }).fill("  ");
    await page.keyboard.press("Enter");
    expect(await card.locator("[data-speaker=b]").textContent()).toBe("Speaker 2");
  });

  it("picks a font by search and keyboard, and the preview draws the line in it", async () => {
    const page = await openPreview();
    const card = await styleCard(page);
    const button = card.getByRole("button", { name: "Font" });
    await button.click();
    expect(await button.getAttribute("aria-expanded")).toBe("true");
    const search = card.getByRole("textbox", { name: "Search fonts" });
    expect(await search.evaluate((e) => e === document.activeElement)).toBe(true);
    await search.pressSequentially("ro");
    const options = card.getByRole("listbox").getByRole("option");
    expect(await options.allTextContents()).toEqual(["Droid Sans Fallback", "Roboto", "Manrope", "Use \u201cro\u201d (load from Google)"]);
    await search.press("Escape");
    expect(await card.getByRole("listbox").count()).toBe(0);

    await button.click();
    await page.mouse.click(5, 5);
    expect(await card.getByRole("listbox").count()).toBe(0);

    await button.click();
    await card.getByRole("textbox", { name: "Search fonts" }).fill("My Font");
    expect(await card.getByRole("listbox").getByRole("option").allTextContents()).toEqual(["Use \u201cMy Font\u201d (load from Google)"]);
    await page.keyboard.press("Enter");
    expect(await button.textContent()).toContain("My Font");
    expect(await page.locator("[data-line=primary]").evaluate((e) => getComputedStyle(e).fontFamily)).toBe('"My Font", sans-serif');
    await expect.poll(async () => (await callsOf(page, "ensure_subtitle_font")).map((call) => call.args)).toContainEqual({ fontId: "my-font" });

    await button.click();
    await card.getByRole("option", { name: "Roboto" }).click();
    expect(await page.locator("[data-line=primary]").evaluate((e) => getComputedStyle(e).fontFamily)).toMatch(/^"?Roboto"?, sans-serif$/);
  });

  it("draws only the entries near view of thousands of families, each with its place among all", async () => {
    const families = Array.from({ length: 2000 }, (_, i) => `Family ${String(i).padStart(4, "0")}`);
    const page = await pages.open({ replies: { ...EDITOR_REPLIES, list_system_fonts: { value: families } } });
    const card = await styleCard(page);
    await card.getByRole("button", { name: "Font" }).click();
    const list = card.getByRole("listbox");
    const options = list.getByRole("option");
    await expect.poll(() => options.count()).toBeGreaterThan(5);
    expect(await options.count()).toBeLessThan(60);
    expect([await options.first().textContent(), await options.first().getAttribute("aria-setsize")]).toEqual(["Family 0000", "2030"]);
    await list.evaluate((element) => (element.parentElement!.scrollTop = element.scrollHeight));
    await expect.poll(() => options.last().textContent()).toBe("Quicksand");
    expect(await options.last().getAttribute("aria-posinset")).toBe("2030");
    await options.last().click();
    expect(await card.getByRole("button", { name: "Font" }).textContent()).toContain("Quicksand");
  });

  it("writes a family whose face cannot draw its own name in the interface font, in the list and on the button", async () => {
    const families = [
      { family: "DejaVu Sans", drawsOwnName: true },
      { family: "Dingbat Face", drawsOwnName: false },
    ];
    const page = await pages.open({ replies: { ...EDITOR_REPLIES, list_system_fonts: { value: families } } });
    const card = await styleCard(page);
    const button = card.getByRole("button", { name: "Font" });
    const interfaceFont = await button.evaluate((element) => getComputedStyle(element).fontFamily);
    await button.click();
    const faceOf = (name: string) => card.getByRole("option", { name }).evaluate((element) => getComputedStyle(element).fontFamily);
    expect([await faceOf("DejaVu Sans"), await faceOf("Dingbat Face")]).toEqual(['"DejaVu Sans", sans-serif', interfaceFont]);
    await card.getByRole("option", { name: "Dingbat Face" }).click();
    expect(await button.locator("span").first().evaluate((element) => getComputedStyle(element).fontFamily)).toBe(interfaceFont);
  });

  it("lists the installed families as the system's and fetches nothing for one of them, a web family among them too", async () => {
    const page = await openPreview();
    const card = await styleCard(page);
    const button = card.getByRole("button", { name: "Font" });
    await button.click();
    const entries = () => card.getByRole("listbox").locator("li").allTextContents();
    const all = await entries();
    expect(all.slice(0, INSTALLED_FONTS.length + 2)).toEqual(["System", ...INSTALLED_FONTS, "Google Fonts"]);
    expect(all.filter((entry) => entry === "Noto Sans")).toHaveLength(1);
    await card.getByRole("textbox", { name: "Search fonts" }).fill("noto sans");
    expect(await entries()).toEqual(["System", "Noto Sans"]);
    await card.getByRole("option", { name: "Noto Sans" }).click();
    expect(await page.locator("[data-line=primary]").evaluate((e) => getComputedStyle(e).fontFamily)).toBe('"Noto Sans", sans-serif');
    await button.click();
    await card.getByRole("option", { name: "Roboto" }).click();
    // Only the web family is fetched (by the card and the main window alike).
    const fetched = async () => new Set((await callsOf(page, "ensure_subtitle_font")).map((call) => (call.args as { fontId: string }).fontId));
    await expect.poll(fetched).toEqual(new Set(["roboto"]));
  });
});

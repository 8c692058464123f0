// The timeline with real pointer, keyboard and wheel input in Chromium, the shell faked in the page.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openClipPage, useClip } from "./support/clip";
import { openWithCues, TRANSCRIBING_REPLIES } from "./support/editorShell";
import type { FakeShellConfig } from "./support/fakeShell";
import { emit, usePages } from "./support/page";

// One level per second of the minute: speech from 10 to 20 s, a level just under the threshold from 30 to 40 s.
const LEVELS = Array.from({ length: 60 }, (_, s) => (s >= 10 && s < 20 ? 1 : s >= 30 && s < 40 ? 0.149 : 0));

const SHELL: FakeShellConfig = {
  replies: { ...TRANSCRIBING_REPLIES, generate_speech_activity: { value: { bucketMs: 1000, levels: LEVELS, firstSpeechMs: null } } },
};

const pages = usePages();
const clip = useClip();

const withCues = () => openWithCues(pages, SHELL, { width: 1280, height: 800 });

const texts = (page: Page) =>
  page.locator('textarea[data-field="primary"]').evaluateAll((areas) => areas.map((a) => (a as HTMLTextAreaElement).value));
const msOf = (time: string) => {
  const [h, m, rest] = time.split(":");
  return (Number(h) * 3600 + Number(m) * 60) * 1000 + Number(rest.replace(",", ""));
};
/** [start, end] of each cue as the list shows it (the cues come out of post-processing shorter than the SRT). */
const times = (page: Page) =>
  page
    .locator("[data-cue-id]")
    .evaluateAll((cards) => cards.map((card) => [...card.querySelectorAll("input")].slice(0, 2).map((input) => input.value)))
    .then((rows) => rows.map(([start, end]) => [msOf(start), msOf(end)]));
const middle = ([start, end]: number[]) => (start + end) / 2;
const zoomText = (page: Page) => page.getByTestId("timeline-zoom").textContent();

/** Where a time and a zone of the blocks' band lie on screen, for a view of `viewMs` from 0. */
async function trackPoint(page: Page, ms: number, zone: "linked" | "snap" | "free" | "lane", viewMs = 60_000) {
  const box = (await page.getByTestId("timeline-track").boundingBox())!;
  const top = box.y + 0.36 * box.height;
  const band = box.height - 6 - 0.36 * box.height;
  const y = { lane: box.y + 0.16 * box.height, linked: top + band / 6, snap: top + band / 2, free: top + (5 * band) / 6 }[zone];
  return { x: box.x + (ms / viewMs) * box.width, y };
}

async function zoomToTwo(page: Page) {
  await page.getByTitle("Zoom in").click();
  await expect.poll(() => zoomText(page)).toBe("2.0×");
}

describe("dragging cues", () => {
  it("swaps two neighbours in the snap zone without moving the page, ignores Ctrl+Z while dragging, and undoes the swap as one step", async () => {
    const page = await withCues();
    await zoomToTwo(page);
    const [first, second] = await times(page);
    const from = await trackPoint(page, middle(first), "snap", 30_000);
    const to = await trackPoint(page, middle(second), "snap", 30_000);
    const timelineBefore = await page.getByTestId("timeline").boundingBox();
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await expect.poll(() => page.getByTestId("timeline-status").textContent()).toBe("Drop to swap with neighbor");
    // The status line takes no new room: the rest of the window is not laid out again mid-drag.
    expect(await page.getByTestId("timeline").boundingBox()).toEqual(timelineBefore);
    await page.keyboard.press("Control+z");
    expect(await texts(page)).toEqual(["First line", "Second line", "Third line"]);
    await page.mouse.up();
    await expect.poll(() => texts(page)).toEqual(["Second line", "First line", "Third line"]);
    expect(await page.getByTestId("timeline-status").count()).toBe(0);
    await page.keyboard.press("Control+z");
    await expect.poll(() => texts(page)).toEqual(["First line", "Second line", "Third line"]);
  });

  it("starts an edge drag from where the pointer took the edge", async () => {
    const page = await withCues();
    await zoomToTwo(page);
    // 5 px inside the end handle of the first cue (200 ms at this zoom), then 1 px to the right.
    const [[, end]] = await times(page);
    const edge = await trackPoint(page, end, "free", 30_000);
    await page.mouse.move(edge.x - 5, edge.y);
    await page.mouse.down();
    await page.mouse.move(edge.x - 4, edge.y);
    await page.mouse.up();
    const [[, after]] = await times(page);
    expect(after).toBeGreaterThan(end);
    expect(after).toBeLessThan(end + 100);
  });

  it.each([
    [
      "the pointer capture is lost",
      (page: Page) =>
        page.getByTestId("timeline-track").evaluate((track) => {
          const id = (window as unknown as { __pointerId: number }).__pointerId;
          if (!track.hasPointerCapture(id)) throw new Error("the track holds no capture");
          track.releasePointerCapture(id);
        }),
    ],
    ["the window loses focus", (page: Page) => page.evaluate(() => window.dispatchEvent(new Event("blur")))],
  ])("ends the drag when %s: later moves change nothing and Ctrl+Z undoes the drag", async (_, interrupt) => {
    const page = await withCues();
    await zoomToTwo(page);
    const [first] = await times(page);
    await page.evaluate(() => window.addEventListener("pointerdown", (event) => ((window as unknown as { __pointerId: number }).__pointerId = event.pointerId)));
    const from = await trackPoint(page, middle(first), "free", 30_000);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y, { steps: 4 });
    await expect.poll(() => page.getByTestId("timeline-status").textContent()).toBe("Free move — overlap allowed");
    const moved = await page.locator("[data-cue-id]").first().getByLabel("Start").inputValue();
    expect(moved).not.toBe("00:00:01,000");

    await interrupt(page);
    // A lost capture is delivered before the next pointer event.
    await page.mouse.move(from.x + 120, from.y, { steps: 4 });
    await expect.poll(() => page.getByTestId("timeline-status").count()).toBe(0);
    await page.mouse.up();
    expect(await page.locator("[data-cue-id]").first().getByLabel("Start").inputValue()).toBe(moved);
    await page.keyboard.press("Control+z");
    await expect.poll(() => times(page).then((rows) => rows[0])).toEqual(first);
  });

  it("edits the primary or the secondary text on a double click of the block's upper or lower half", async () => {
    const page = await withCues();
    await zoomToTwo(page);
    const before = await times(page);
    const upper = await trackPoint(page, middle(before[1]), "linked", 30_000);
    await page.mouse.dblclick(upper.x, upper.y);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-field"))).toBe("primary");
    expect(await page.evaluate(() => (document.activeElement as HTMLTextAreaElement).value)).toBe("Second line");
    const lower = await trackPoint(page, middle(before[0]), "free", 30_000);
    await page.mouse.dblclick(lower.x, lower.y);
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest("[data-cue-id]")?.querySelector("textarea")?.value)).toBe("First line");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-field"))).toBe("secondary");
    // Neither double click moved a cue.
    expect(await times(page)).toEqual(before);
  });

  it("opens the cue menu for the block right-clicked and for no cue on the empty track", async () => {
    const page = await withCues();
    await zoomToTwo(page);
    const body = await trackPoint(page, middle((await times(page))[1]), "snap", 30_000);
    await page.mouse.click(body.x, body.y, { button: "right" });
    expect(await page.getByRole("menuitem").count()).toBe(6);
    await page.keyboard.press("Escape");
    await page.getByLabel("Close menu").click({ position: { x: 5, y: 5 } }).catch(() => {});
    const empty = await trackPoint(page, 8000, "snap", 30_000);
    await page.mouse.click(empty.x, empty.y, { button: "right" });
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["Add cue at playhead"]);
  });
});

describe("following the playhead", () => {
  it("keeps the view still under a press that seeks to its cue until the drag ends, then follows", async () => {
    const page = await openClipPage(pages, clip.get(), "1\n00:00:00,500 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:00:05,500\nB\n");
    const timeText = () => page.getByTestId("timeline-time").textContent();
    const viewStart = () => page.getByRole("scrollbar", { name: "Pan timeline" }).getAttribute("aria-valuenow");
    await page.getByRole("slider", { name: "Seek" }).fill("3000");
    await expect.poll(timeText).toBe("00:00:03,000 / 00:00:06,000");
    for (const zoom of ["2.0×", "4.0×"]) {
      await page.getByTitle("Zoom in").click();
      await expect.poll(() => zoomText(page)).toBe(zoom);
    }
    expect(await viewStart()).toBe("2250");

    // A free move of cue 2 taken at 3.5 s: the press seeks to 2.001 s, left of the band the view keeps the playhead in.
    const track = (await page.getByTestId("timeline-track").boundingBox())!;
    const x = track.x + ((3500 - 2250) / 1500) * track.width;
    const y = track.y + track.height - 12;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await expect.poll(timeText).toBe("00:00:02,001 / 00:00:06,000");
    await page.mouse.move(x + 15, y);
    await page.mouse.move(x + 30, y);
    expect(await viewStart()).toBe("2250");
    await page.mouse.up();
    const [, [start]] = await times(page);
    expect(Math.abs(start - (2000 + (30 / track.width) * 1500))).toBeLessThan(3);
    await expect.poll(viewStart).toBe("1821");
  });
});

describe("the press on a cue", () => {
  it("draws the cue taken in its own frame, and seeks to the cue and highlights its card after it", async () => {
    const page = await openClipPage(pages, clip.get(), "1\n00:00:00,500 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:05,500\nB\n");
    // What the frame drawn for the press holds, read at its start.
    await page.evaluate(() => {
      window.addEventListener(
        "pointerdown",
        () =>
          requestAnimationFrame(() => {
            const video = document.querySelector<HTMLVideoElement>("[data-testid=video]")!;
            const track = document.querySelector<HTMLElement>("[data-testid=timeline-track]")!;
            (window as unknown as { pressFrame: unknown }).pressFrame = {
              videoMs: Math.round(video.currentTime * 1000),
              highlighted: document.querySelector("[data-cue-id][data-active]")?.textContent?.includes("#2") ?? false,
              grabbing: track.style.cursor === "grabbing",
            };
          }),
        { capture: true, once: true },
      );
    });
    const track = (await page.getByTestId("timeline-track").boundingBox())!;
    await page.mouse.move(track.x + (4000 / 6000) * track.width, track.y + track.height - 12);
    await page.mouse.down();
    await expect.poll(() => page.evaluate(() => (window as unknown as { pressFrame?: unknown }).pressFrame)).toEqual({ videoMs: 0, highlighted: false, grabbing: true });
    await expect.poll(() => page.evaluate(() => Math.round(document.querySelector<HTMLVideoElement>("[data-testid=video]")!.currentTime * 1000))).toBe(3001);
    await expect.poll(() => page.locator("[data-cue-id][data-active]").textContent()).toContain("#2");
    await page.mouse.up();
  });
});

describe("block texts", () => {
  it("draws each block's text and draws it again when the cue's text changes", async () => {
    // Wide enough that the first block, zoomed to the first 30 s, has room for its text.
    const page = await openWithCues(pages, SHELL, { width: 2560, height: 800 });
    await zoomToTwo(page);
    const [first] = await times(page);
    // Light text pixels in the upper half of the first block, below its active ring, on the canvas's own pixels.
    const lightPixels = () =>
      page.getByTestId("timeline-track").evaluate(
        (track, [startMs, endMs]) => {
          const canvas = track.querySelector<HTMLCanvasElement>(":scope > canvas")!;
          const scale = canvas.width / canvas.getBoundingClientRect().width;
          const height = canvas.getBoundingClientRect().height;
          const top = 0.36 * height;
          const band = height - 6 - top;
          const left = Math.ceil(((startMs / 30_000) * canvas.getBoundingClientRect().width + 10) * scale);
          const right = Math.floor(((endMs / 30_000) * canvas.getBoundingClientRect().width - 10) * scale);
          const data = canvas.getContext("2d")!.getImageData(left, Math.round((top + 3) * scale), right - left, Math.round((band / 2 - 3) * scale)).data;
          let light = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i] > 160 && data[i + 1] > 160 && data[i + 2] > 160) light++;
          return light;
        },
        first,
      );
    const before = await lightPixels();
    expect(before).toBeGreaterThan(20);
    await page.locator('textarea[data-field="primary"]').first().fill("WWWWWWWWWWWWWWWWWWWWWWWW");
    await expect.poll(lightPixels).toBeGreaterThan(before * 1.2);
    await page.locator('textarea[data-field="primary"]').first().fill("i");
    await expect.poll(lightPixels).toBeLessThan(before / 2);
  });
});

describe("wheel and pan bar", () => {
  it("zooms with Ctrl+wheel, ignores Ctrl+wheel without vertical movement, and keeps the page from scrolling", async () => {
    const page = await withCues();
    await page.evaluate(() => {
      window.addEventListener("wheel", (event) => ((window as unknown as { __prevented: boolean[] }).__prevented ??= []).push(event.defaultPrevented));
    });
    const prevented = () => page.evaluate(() => (window as unknown as { __prevented: boolean[] }).__prevented ?? []);
    const point = await trackPoint(page, 30_000, "snap");
    await page.mouse.move(point.x, point.y);

    // Without Ctrl at zoom 1: nothing to pan, but the page does not scroll either.
    await page.mouse.wheel(0, 120);
    await expect.poll(prevented).toEqual([true]);
    expect(await zoomText(page)).toBe("1.0×");

    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await expect.poll(() => zoomText(page)).toBe("1.3×");
    await page.mouse.wheel(80, 0);
    await expect.poll(() => prevented().then((list) => list.length)).toBe(3);
    expect(await zoomText(page)).toBe("1.3×");
    await page.keyboard.up("Control");

    // A tiny wheel step without Ctrl is left to the page.
    await page.mouse.wheel(0, 1);
    await expect.poll(prevented).toEqual([true, true, true, false]);
  });

  it("keeps the pan bar's thumb inside its bar at the far end of the deepest zoom", async () => {
    const page = await withCues();
    for (let i = 0; i < 10; i++) await page.getByTitle("Zoom in").click();
    await expect.poll(() => zoomText(page)).toBe("1024×");
    const bar = page.getByRole("scrollbar", { name: "Pan timeline" });
    const barBox = (await bar.boundingBox())!;
    await page.mouse.move(barBox.x + barBox.width / 2, barBox.y + 8);
    await page.mouse.down();
    await page.mouse.move(barBox.x + barBox.width + 50, barBox.y + 8, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => bar.getAttribute("aria-valuenow")).toBe(await bar.getAttribute("aria-valuemax"));
    const thumb = (await page.getByTestId("pan-thumb").boundingBox())!;
    expect(thumb.width).toBeGreaterThanOrEqual(40);
    expect(thumb.x + thumb.width).toBeLessThanOrEqual(barBox.x + barBox.width + 0.5);
  });
});

describe("speech lane", () => {
  it("shows only a placeholder without a video, then draws levels from 0.15 up at the device pixel ratio, and none below", async () => {
    const page = await pages.open(SHELL, { width: 1280, height: 800 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 800, deviceScaleFactor: 2, mobile: false });
    expect(await page.getByTestId("timeline").textContent()).toBe("Timeline appears when a video is loaded.");
    expect(await page.getByRole("slider", { name: "Subtitle timeline" }).count()).toBe(0);
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    const lane = page.getByTestId("speech-lane");
    await lane.waitFor();
    // Each pixel's green and alpha at the lane's vertical middle, in the middle of the buckets of 5, 15 and 35 s.
    const lanePixels = await lane.locator("canvas").evaluate((canvas) => {
      const surface = canvas as HTMLCanvasElement;
      const context = surface.getContext("2d")!;
      const at = (seconds: number) => [...context.getImageData(Math.round((seconds / 60) * surface.width), surface.height / 2, 1, 1).data];
      return { width: surface.width, box: surface.getBoundingClientRect().width, silence: at(5.5), speech: at(15.5), below: at(35.5) };
    });
    expect(lanePixels.width).toBe(Math.floor(lanePixels.box * 2));
    expect(lanePixels.speech).toEqual([74, 222, 128, Math.round(0.8 * 255)]);
    expect(lanePixels.silence).toEqual([0, 0, 0, 0]);
    expect(lanePixels.below).toEqual([0, 0, 0, 0]);

    // The switch hides the lane.
    await page.getByRole("button", { name: "Speech" }).click();
    expect(await lane.count()).toBe(0);
  });
});

import { describe, expect, it } from "vitest";
import { mediaErrorText, MediaSourceTracker, type MediaSource } from "../../src/lib/mediaSource";
import { controlTexts, PlayStallWatch, seekSliderSeconds, totalMs, volumeSlider } from "../../src/lib/previewControls";
import { cue } from "./support/cueFactory";
import { flush } from "./support/fakes";

describe("a play whose clock stands still", () => {
  // Readings [now, position] after a play started at 0 ms at position 1 ms; what `stalled` answers to each.
  it.each([
    ["still for 3 s: told once", [[1000, 1], [2999, 1], [3000, 1], [4000, 1]], [false, false, true, false]],
    ["moving: never", [[1000, 40], [3000, 2000], [5000, 4000]], [false, false, false]],
    ["moving late, after 2 s: never", [[2000, 1], [2500, 300], [4000, 300]], [false, false, false]],
  ])("%s", (_, readings, told) => {
    const watch = new PlayStallWatch(3000);
    watch.start(0, 1);
    expect(readings.map(([now, position]) => watch.stalled(now, position))).toEqual(told);
  });

  it("watches nothing once paused, and counts afresh from a new start", () => {
    const watch = new PlayStallWatch(3000);
    watch.start(0, 1);
    watch.stop();
    expect(watch.stalled(5000, 1)).toBe(false);
    watch.start(5000, 1);
    expect([watch.stalled(7000, 1), watch.stalled(8000, 1)]).toEqual([false, true]);
  });
});

describe("control bar", () => {
  it("counts with the longer of the probed and the media's own duration", () => {
    expect([totalMs(60_000, 59_500), totalMs(0, 4_000), totalMs(Number.NaN, Number.NaN)]).toEqual([60_000, 4_000, 0]);
  });

  it("shows dashes for an unknown total, and no per cent", () => {
    expect(controlTexts({ currentMs: 0, totalMs: 0, seeking: false, paused: true, activeCue: null })).toEqual({
      state: "Pause",
      clock: "00:00:00,000 / —",
      remaining: "rem — · 0 ms",
      cue: "No active cue",
    });
  });

  it("tells the state, remaining time, position and the active cue's place", () => {
    const texts = controlTexts({ currentMs: 61_250, totalMs: 122_500, seeking: false, paused: false, activeCue: cue("a", 60_000, 63_000) });
    expect(texts).toEqual({
      state: "Play",
      clock: "00:01:01,250 / 00:02:02,500",
      remaining: "rem 00:01:01,250 · 61,250 ms · 50.0%",
      cue: "Cue 00:01:00,000 → 00:01:03,000 · in +1,250 ms · left 1,750 ms",
    });
    expect(controlTexts({ currentMs: 64_000, totalMs: 1, seeking: true, paused: false, activeCue: cue("a", 60_000, 63_000) })).toMatchObject({
      state: "Scrub",
      cue: "Cue 00:01:00,000 → 00:01:03,000 · in +4,000 ms · left 0 ms",
    });
  });

  it("seeks within the media when its length is known, never before 0", () => {
    expect([seekSliderSeconds(9_000, 4), seekSliderSeconds(9_000, Number.NaN), seekSliderSeconds(-5, 4), seekSliderSeconds(2_500, 0)]).toEqual([4, 9, 0, 2.5]);
  });

  it("mutes exactly at volume 0", () => {
    expect([volumeSlider(0), volumeSlider(0.4), volumeSlider(3)]).toEqual([
      { volume: 0, muted: true },
      { volume: 0.4, muted: false },
      { volume: 1, muted: false },
    ]);
  });
});

describe("media source", () => {
  function tracker() {
    const answers = new Map<string, { resolve(url: string): void; reject(error: string): void }>();
    const shown: MediaSource[] = [];
    const source = new MediaSourceTracker(
      (path) => new Promise<string | null>((resolve, reject) => answers.set(path, { resolve, reject })),
      (s) => shown.push(s),
    );
    return { source, answers, shown };
  }

  it("drops an answer for a video that is no longer open", async () => {
    const { source, answers, shown } = tracker();
    source.open("/v/a.mp4");
    source.open("/v/b.mp4");
    answers.get("/v/b.mp4")!.resolve("http://127.0.0.1:1/t/b");
    answers.get("/v/a.mp4")!.resolve("http://127.0.0.1:1/t/a");
    await flush();
    expect(shown.at(-1)).toEqual({ path: "/v/b.mp4", url: "http://127.0.0.1:1/t/b", error: null, pending: false });
    expect(shown.some((s) => s.url?.endsWith("/a"))).toBe(false);

    source.open("/v/c.mp4");
    source.close();
    answers.get("/v/c.mp4")!.reject("gone");
    await flush();
    expect(shown.at(-1)).toEqual({ path: "/v/c.mp4", url: null, error: null, pending: true });
  });

  it("says why a video cannot be shown", async () => {
    const { source, answers, shown } = tracker();
    source.open("/v/clip.txt");
    answers.get("/v/clip.txt")!.reject("Not a video or audio file: /v/clip.txt");
    await flush();
    expect(shown.at(-1)).toMatchObject({ url: null, error: "Could not open the video: Not a video or audio file: /v/clip.txt" });
    expect(mediaErrorText(4, "")).toBe("Could not play the video: this file's format or codec cannot be played here.");
    expect(mediaErrorText(3, " PIPELINE_ERROR_DECODE ")).toBe("Could not play the video: the video could not be decoded (PIPELINE_ERROR_DECODE).");
  });
});

// Times the video preview's subtitle overlay during playback with 5,000 cues in Debian's Chromium, on
// the production build. Figures: the work of one reading of the playback time (from the media's
// time event to the committed and laid-out page, the same path the per-frame reading takes: overlay,
// control bar and the main window's playhead), and the interval between display frames while the
// preview's own per-frame loop runs through ten seconds of playback, beside the interval of
// idle frames on the same machine. Not a test: it prints figures.
// Run with `npm run bench:preview`.
import { cpus, loadavg } from "node:os";
import { BUDGET_MS, srtTime, stats, withEditorPage } from "./editorPage.mjs";

const COUNT = 5000;
const SAMPLES = 300;
const PLAYBACK_FRAMES = 600;

// Cues 2.5 s long every 3 s; every fifth one overlaps the next, so two lines stack there.
function srtOf(count) {
  return Array.from({ length: count }, (_, i) => {
    const end = i * 3000 + (i % 5 === 0 ? 4000 : 2500);
    return `${i + 1}\n${srtTime(i * 3000)} --> ${srtTime(end)}\nLine number ${i + 1} of the talk`;
  }).join("\n\n");
}

await withEditorPage({ durationSecs: (COUNT * 3000) / 1000 + 10, width: 1280, height: 720, srt: srtOf(COUNT), count: COUNT }, async (page) => {
  const figures = await page.evaluate(
    async ({ samples, frames }) => {
      const video = document.querySelector("video");
      let clock = 0;
      let paused = true;
      Object.defineProperty(video, "currentTime", { get: () => clock, set: () => {}, configurable: true });
      Object.defineProperty(video, "paused", { get: () => paused, configurable: true });
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

      // From the middle of the list, 1.5 s per reading, so most readings change the lines shown.
      const readings = [];
      for (let i = 0; i < samples; i++) {
        await nextFrame();
        const begin = performance.now();
        clock = 7200 + i * 1.5;
        video.dispatchEvent(new Event("timeupdate"));
        for (let k = 0; k < 5; k++) await null;
        void document.body.offsetHeight;
        readings.push(performance.now() - begin);
      }

      const frameIntervals = async (beforeEach) => {
        const intervals = [];
        let last = await nextFrame();
        for (let i = 0; i < frames; i++) {
          beforeEach();
          const now = await nextFrame();
          void document.body.offsetHeight;
          intervals.push(now - last);
          last = now;
        }
        return intervals;
      };
      const idle = await frameIntervals(() => {});

      // Playback at real speed from 6,000 s, read by the preview's own per-frame loop.
      const start = performance.now();
      clock = 6000;
      paused = false;
      video.dispatchEvent(new Event("play"));
      const intervals = await frameIntervals(() => {
        clock = 6000 + (performance.now() - start) / 1000;
      });
      paused = true;
      video.dispatchEvent(new Event("pause"));
      return { readings, intervals, idle };
    },
    { samples: SAMPLES, frames: PLAYBACK_FRAMES },
  );

  console.log(`preview overlay, ${COUNT.toLocaleString("en-US")} cues, production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  for (const [label, values] of [
    [`time reading (${SAMPLES})`, figures.readings],
    [`frame interval (${PLAYBACK_FRAMES})`, figures.intervals],
    [`idle frame interval`, figures.idle],
  ]) {
    const { median, p95, max } = stats(values);
    // A display frame lasts 16.7 ms: an interval counts as kept when it is not a dropped frame.
    const limit = label.includes("frame") ? BUDGET_MS + 1 : BUDGET_MS;
    const verdict = p95 < limit ? "within" : "OVER";
    console.log(`${label.padEnd(24)} median ${median.toFixed(2).padStart(6)} ms   p95 ${p95.toFixed(2).padStart(6)} ms   max ${max.toFixed(2).padStart(6)} ms   (${verdict} ${BUDGET_MS} ms)`);
  }
});

// Times the timeline's frames in Debian's Chromium, on the production build, with 5,000 cues over a
// two-hour video and its speech lane (one level per 50 ms): a drag of a cue in the free zone at zoom 1
// (every block in view, the list changing on every frame), a Ctrl+wheel zoom from 1 to the maximum,
// and playback follow while zoomed. Each sample is the work of one frame: for the drag, the frame's
// coalesced pointer move through React's commit, the canvas drawing and a forced layout; for the wheel
// and the playhead, the event through the same. Not a test: it prints figures.
// Run with `npm run bench:timeline`.
import { printFigures, srtOf, withEditorPage } from "./editorPage.mjs";

const COUNT = 5000;
const DURATION_MS = 2 * 60 * 60 * 1000;
const SPACING_MS = DURATION_MS / COUNT;
const BUCKET_MS = 50;
const DRAG_SAMPLES = 300;
const ZOOM_RUNS = 10;
const FOLLOW_SAMPLES = 300;

// Speech in stretches of a few seconds, like a talk.
const levels = Array.from({ length: DURATION_MS / BUCKET_MS }, (_, i) => (Math.floor(i / 60) % 3 === 2 ? 0 : 0.2 + 0.8 * Math.abs(Math.sin(i / 7))));

const activity = { bucketMs: BUCKET_MS, levels, firstSpeechMs: 0 };
await withEditorPage({ durationSecs: DURATION_MS / 1000, srt: srtOf(COUNT, SPACING_MS, 1200), count: COUNT, speechActivity: activity }, async (page) => {
    await page.getByTestId("speech-lane").waitFor();

    // Press on the middle of a cue in the middle of the list, in the free zone, with the real mouse.
    const track = await page.getByTestId("timeline-track").boundingBox();
    const pressMs = (COUNT / 2) * SPACING_MS + 600;
    const pressX = track.x + (pressMs / DURATION_MS) * track.width;
    const pressY = track.y + 0.36 * track.height + ((track.height - 6 - 0.36 * track.height) * 5) / 6;
    await page.mouse.move(pressX, pressY);
    await page.mouse.down();

    const figures = await page.evaluate(
      async ({ dragSamples, zoomRuns, followSamples, pressX, pressY, spacing }) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const settle = async () => {
          for (let k = 0; k < 5; k++) await null;
          void document.body.offsetHeight;
        };
        const timeEvent = async (fire) => {
          await frame();
          const begin = performance.now();
          fire();
          await settle();
          return performance.now() - begin;
        };

        // The drag: the move is handled in the next frame's callback, which this one brackets. The
        // pointer sweeps 2 px a frame, as a hand does, 100 px to the right and back.
        const drag = [];
        for (let i = 0; i < dragSamples; i++) {
          await frame();
          let begin = 0;
          requestAnimationFrame(() => (begin = performance.now()));
          const dispatchStart = performance.now();
          window.dispatchEvent(new PointerEvent("pointermove", { pointerId: 1, clientX: pressX + 4 + 2 * (50 - Math.abs((i % 100) - 50)), clientY: pressY, bubbles: true }));
          const dispatched = performance.now() - dispatchStart;
          const end = await new Promise((resolve) =>
            requestAnimationFrame(() => {
              void document.body.offsetHeight;
              resolve(performance.now());
            }),
          );
          drag.push(end - begin + dispatched);
        }
        window.dispatchEvent(new PointerEvent("pointerup", { pointerId: 1, clientX: pressX, clientY: pressY, bubbles: true }));
        await frame();

        const trackElement = document.querySelector("[data-testid=timeline-track]");
        const box = trackElement.getBoundingClientRect();
        const zoomButton = document.querySelector("[data-testid=timeline-zoom]");
        const zoom = [];
        for (let run = 0; run < zoomRuns; run++) {
          zoomButton.click();
          await frame();
          while (zoomButton.textContent !== "1024×") {
            zoom.push(
              await timeEvent(() =>
                trackElement.dispatchEvent(
                  new WheelEvent("wheel", { deltaY: -100, ctrlKey: true, clientX: box.left + box.width / 2, clientY: box.top + 60, bubbles: true, cancelable: true }),
                ),
              ),
            );
          }
        }

        // Playback at 25 frames a second from the middle of the video, zoomed to 512× (a 14 s view), so
        // that after a few seconds the view follows on every frame.
        zoomButton.click();
        await frame();
        const video = document.querySelector("video");
        let clock = (spacing * 2500) / 1000;
        Object.defineProperty(video, "currentTime", { get: () => clock, set: () => {}, configurable: true });
        video.dispatchEvent(new Event("timeupdate"));
        await frame();
        for (let i = 0; i < 9; i++) {
          document.querySelector('[title="Zoom in"]').click();
          await frame();
        }
        const follow = [];
        let moved = 0;
        let lastStart = document.querySelector("[role=scrollbar]")?.getAttribute("aria-valuenow");
        for (let i = 0; i < followSamples; i++) {
          follow.push(
            await timeEvent(() => {
              clock += 0.04;
              video.dispatchEvent(new Event("timeupdate"));
            }),
          );
          const start = document.querySelector("[role=scrollbar]")?.getAttribute("aria-valuenow");
          if (start !== lastStart) moved++;
          lastStart = start;
        }
        return { drag, zoom, follow, moved, zoomLabel: zoomButton.textContent };
      },
      { dragSamples: DRAG_SAMPLES, zoomRuns: ZOOM_RUNS, followSamples: FOLLOW_SAMPLES, pressX, pressY, spacing: SPACING_MS },
    );

    printFigures(`timeline frames, ${COUNT.toLocaleString("en-US")} cues over 2 h, speech lane of ${levels.length.toLocaleString("en-US")} levels`, [
      [`free-zone drag at 1× (${figures.drag.length})`, figures.drag],
      [`Ctrl+wheel zoom 1→1024× (${figures.zoom.length})`, figures.zoom],
      [`playback follow at ${figures.zoomLabel} (${figures.follow.length}, view moved ${figures.moved}×)`, figures.follow],
    ]);
});

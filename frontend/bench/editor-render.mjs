// Times the main window's re-render with 3,000 cues in Debian's Chromium, on the production build:
// a keystroke in a cue's text and a tick of the playhead. Each sample runs from the event to the
// committed and laid-out page: React's commit (a microtask after the event), then the style and
// layout work the browser needs before it can paint, forced at once. Not a test: it prints figures.
// Run with `npm run bench:render`.
import { focusMiddleCard, printFigures, srtOf, withEditorPage } from "./editorPage.mjs";

const COUNT = 3000;
const SAMPLES = 300;

await withEditorPage({ durationSecs: (COUNT * 3000) / 1000 + 10, srt: srtOf(COUNT, 3000, 2500), count: COUNT }, async (page) => {
    // A card in the middle of the list, focused.
    await focusMiddleCard(page);
    const figures = await page.evaluate(
      async ({ samples }) => {
        const timeOne = async (fire) => {
          await new Promise((resolve) => requestAnimationFrame(() => resolve()));
          const begin = performance.now();
          fire();
          // React commits a store's change in a microtask queued by the change; these run after it.
          for (let k = 0; k < 5; k++) await null;
          void document.body.offsetHeight;
          return performance.now() - begin;
        };

        const area = document.activeElement;
        const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        const keystrokes = [];
        for (let i = 0; i < samples; i++) {
          keystrokes.push(
            await timeOne(() => {
              setValue.call(area, area.value + (i % 10 === 9 ? " " : "a"));
              area.dispatchEvent(new InputEvent("input", { bubbles: true, data: "a", inputType: "insertText" }));
            }),
          );
        }
        area.blur();

        const video = document.querySelector("video");
        let clock = 0;
        Object.defineProperty(video, "currentTime", { get: () => clock, set: () => {}, configurable: true });
        const ticks = [];
        for (let i = 0; i < samples; i++) {
          ticks.push(
            await timeOne(() => {
              clock = 4000 + i * 0.25; // the player's 4 Hz time updates, from the middle of the list
              video.dispatchEvent(new Event("timeupdate"));
            }),
          );
        }
        return { keystrokes, ticks };
      },
      { samples: SAMPLES },
    );

    printFigures(`main window re-render, ${COUNT.toLocaleString("en-US")} cues, ${SAMPLES} samples each`, [
      ["keystroke in a cue's text", figures.keystrokes],
      ["playhead tick", figures.ticks],
    ]);
});

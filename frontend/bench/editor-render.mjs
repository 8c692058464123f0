// Times the main window's re-render with 3,000 cues in Debian's Chromium, on the production build:
// a keystroke in a cue's text and a tick of the playhead. Each sample runs from the event to the
// committed and laid-out page: React's commit (a microtask after the event), then the style and
// layout work the browser needs before it can paint, forced at once. Not a test: it prints figures.
// Run with `npm run bench:render`.
import { mkdtemp, rm, writeFile, mkdir } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { build, runnerImport } from "vite";

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: "error" })).module;
const { serveFolder } = await load("../tests/browser/support/staticServer.ts");
const { launchChromium } = await load("../tests/browser/support/chromium.ts");
const { installFakeShell } = await load("../tests/browser/support/fakeShell.ts");

const COUNT = 3000;
const SAMPLES = 300;
const BUDGET_MS = 16;

function srtOf(count) {
  const time = (ms) => new Date(ms).toISOString().slice(11, 23).replace(".", ",");
  return Array.from({ length: count }, (_, i) => `${i + 1}\n${time(i * 3000)} --> ${time(i * 3000 + 2500)}\nLine number ${i + 1} of the talk`).join("\n\n");
}

const sandbox = await mkdtemp(join(tmpdir(), "quorvane-bench-"));
const pageDir = join(sandbox, "dist");
process.env.NODE_ENV = "production";
await build({ configFile: new URL("../vite.config.ts", import.meta.url).pathname, logLevel: "warn", build: { outDir: pageDir } });
await mkdir(join(pageDir, "media"));
const server = await serveFolder(pageDir);
const browser = await launchChromium();

try {
  const page = await browser.context.newPage();
  const durationSecs = (COUNT * 3000) / 1000 + 10;
  await page.addInitScript(installFakeShell, {
    replies: {
      list_whisper_models: { value: [] },
      default_videos_dir: { value: "/videos" },
      get_app_version: { value: "bench" },
      get_transcribe_accel: { value: { backend: "cpu" } },
      get_editor_preferences: { value: {} },
      set_editor_preferences: { value: {} },
      probe_media: { value: { format_name: "matroska,webm", duration_secs: durationSecs, width: 640, height: 360 } },
      generate_speech_activity: { value: { bucketMs: 100, levels: [], firstSpeechMs: null } },
      read_text_file: { value: srtOf(COUNT) },
    },
    openDialogAnswer: "/videos/talk.srt",
    // A same-origin address that serves nothing: the player exists, and its clock is set by hand below.
    mediaUrl: `${server.url}media/none.webm`,
  });
  await page.goto(server.url);
  await page.getByRole("application").waitFor();
  await page.evaluate(() => window.__fakeShell.emit("quorvane://drag-drop", { paths: ["/videos/talk.webm"] }));
  await page.getByTestId("video").waitFor({ state: "attached" });
  await page.getByRole("button", { name: "Import SRT" }).first().click();
  await page.locator("[data-cue-id]").nth(COUNT - 1).waitFor({ state: "attached", timeout: 120_000 });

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

      const area = document.querySelectorAll('textarea[data-field="primary"]')[1500];
      area.focus();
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

  const stats = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
  };
  console.log(`main window re-render, ${COUNT.toLocaleString("en-US")} cues, ${SAMPLES} samples each, production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  for (const [label, values] of [
    ["keystroke in a cue's text", figures.keystrokes],
    ["playhead tick", figures.ticks],
  ]) {
    const { median, p95, max } = stats(values);
    const verdict = p95 < BUDGET_MS ? "within" : "OVER";
    console.log(`${label.padEnd(28)} median ${median.toFixed(2).padStart(6)} ms   p95 ${p95.toFixed(2).padStart(6)} ms   max ${max.toFixed(2).padStart(6)} ms   (${verdict} ${BUDGET_MS} ms)`);
  }
} finally {
  await browser.close();
  await server.close();
  await rm(sandbox, { recursive: true, force: true });
}

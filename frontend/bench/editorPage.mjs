// What the page benchmarks share: the production build served on 127.0.0.1, Debian's Chromium, an
// editor with a video open and many cues imported, and the figures they print.
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { build, runnerImport } from "vite";

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: "error" })).module;
const { serveFolder } = await load("../tests/browser/support/staticServer.ts");
const { launchChromium } = await load("../tests/browser/support/chromium.ts");
const { installFakeShell } = await load("../tests/browser/support/fakeShell.ts");

export const BUDGET_MS = 16;

/** What the page asks for at start, answered as for an empty editor on this machine. */
export const START_REPLIES = {
  list_whisper_models: { value: [] },
  default_videos_dir: { value: "/videos" },
  get_app_version: { value: "bench" },
  get_transcribe_accel: { value: { backend: "cpu" } },
  get_editor_preferences: { value: {} },
  set_editor_preferences: { value: {} },
};

/** An SRT time stamp for `ms` milliseconds. */
export const srtTime = (ms) => new Date(ms).toISOString().slice(11, 23).replace(".", ",");

/** SRT text of `count` cues, one every `spacingMs`, each `lengthMs` long. */
export function srtOf(count, spacingMs, lengthMs) {
  return Array.from({ length: count }, (_, i) => `${i + 1}\n${srtTime(i * spacingMs)} --> ${srtTime(i * spacingMs + lengthMs)}\nLine number ${i + 1} of the talk`).join("\n\n");
}

/** A project file's text with `count` cues, one every 3 s, every second one with a second language. */
export function projectText(count) {
  const cues = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    startMs: i * 3000,
    endMs: i * 3000 + 2500,
    text: `Line number ${i + 1} of the talk`,
    ...(i % 2 ? { textSecondary: `Zeile ${i + 1}` } : {}),
  }));
  return JSON.stringify({ version: 1, videoPath: null, cues }, null, 2);
}

/**
 * The production build served on 127.0.0.1 and opened in Chromium with the shell faked as `shell`
 * (a function of the server's address); `prepare(pageDir)` may add files beside the page first.
 * Answers what `use(page, server)` answers and cleans everything up either way.
 */
export async function withBuiltPage({ shell, prepare = async () => {} }, use) {
  const sandbox = await mkdtemp(join(tmpdir(), "quorvane-bench-"));
  const pageDir = join(sandbox, "dist");
  process.env.NODE_ENV = "production";
  await build({ configFile: new URL("../vite.config.ts", import.meta.url).pathname, logLevel: "warn", build: { outDir: pageDir } });
  await prepare(pageDir);
  const server = await serveFolder(pageDir);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.addInitScript(installFakeShell, shell(server));
    return await use(page, server);
  } finally {
    await browser.close();
    await server.close();
    await rm(sandbox, { recursive: true, force: true });
  }
}

/**
 * Opens the built editor with a video of `durationSecs` (`width` × `height`) and the cues of `srt`
 * imported; answers what `measure` answers for the page and cleans everything up either way.
 */
export function withEditorPage({ durationSecs, width = 640, height = 360, srt, count, speechActivity = { bucketMs: 100, levels: [], firstSpeechMs: null } }, measure) {
  const shell = (server) => ({
    replies: {
      ...START_REPLIES,
      probe_media: { value: { format_name: "matroska,webm", duration_secs: durationSecs, width, height } },
      generate_speech_activity: { value: speechActivity },
      read_text_file: { value: srt },
    },
    openDialogAnswer: "/videos/talk.srt",
    // A same-origin address that serves nothing: the player exists, and its clock is set by hand.
    mediaUrl: `${server.url}media/none.webm`,
  });
  return withBuiltPage({ shell, prepare: (pageDir) => mkdir(join(pageDir, "media")) }, async (page, server) => {
    await page.goto(server.url);
    await page.getByRole("application").waitFor();
    await page.evaluate(() => window.__fakeShell.emit("quorvane://drag-drop", { paths: ["/videos/talk.webm"] }));
    await page.getByTestId("video").waitFor({ state: "attached" });
    await page.getByRole("button", { name: "Import SRT" }).first().click();
    await waitForCueCount(page, count);
    return await measure(page);
  });
}

/**
 * Waits until the list holds `count` cues. The list draws only the cards near view, so the count is read
 * from the Cues tab's heading, not from the cards in the DOM.
 */
export function waitForCueCount(page, count, timeout = 120_000) {
  return page
    .getByRole("heading", { name: `Cues (${count.toLocaleString("en-US")})` })
    .or(page.getByRole("heading", { name: `Cues (${count})` }))
    .waitFor({ timeout });
}

/** Scrolls the cue list to its middle and focuses the primary text of a card drawn there. */
export function focusMiddleCard(page) {
  return page.evaluate(async () => {
    const list = document.querySelector("[data-cue-id]").parentElement;
    list.closest("[data-panel]").scrollTop = list.offsetHeight / 2;
    for (let k = 0; k < 3; k++) await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const areas = document.querySelectorAll('textarea[data-field="primary"]');
    areas[Math.floor(areas.length / 2)].focus();
  });
}

/** Median, 95th percentile and maximum of a list of milliseconds. */
export function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

/** Prints a title with the machine's load and, for each [label, samples], the median, p95 and max against the budget. */
export function printFigures(title, rows) {
  console.log(`${title}, production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  const width = Math.max(...rows.map(([label]) => label.length)) + 1;
  for (const [label, values] of rows) {
    const { median, p95, max } = stats(values);
    const verdict = p95 < BUDGET_MS ? "within" : "OVER";
    console.log(`${label.padEnd(width)} median ${median.toFixed(2).padStart(6)} ms   p95 ${p95.toFixed(2).padStart(6)} ms   max ${max.toFixed(2).padStart(6)} ms   (${verdict} ${BUDGET_MS} ms)`);
  }
}

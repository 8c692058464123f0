// What the render benchmarks share: the production build served as the shell serves it, Debian's
// Chromium, and a page with the fake bridge that opens a video and imports an SRT text of many cues.
import { mkdtemp, rm, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, runnerImport } from "vite";

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: "error" })).module;
const { serveFolder } = await load("../tests/browser/support/staticServer.ts");
const { launchChromium } = await load("../tests/browser/support/chromium.ts");
const { installFakeShell } = await load("../tests/browser/support/fakeShell.ts");

export const srtTime = (ms) => new Date(ms).toISOString().slice(11, 23).replace(".", ",");

/**
 * Runs `measure(page)` on the editor holding the `count` cues of `srt`, with a video of `probe`'s
 * duration and size open; answers what `measure` answers and cleans up either way.
 */
export async function withEditorPage({ srt, count, probe }, measure) {
  const sandbox = await mkdtemp(join(tmpdir(), "quorvane-bench-"));
  const pageDir = join(sandbox, "dist");
  process.env.NODE_ENV = "production";
  await build({ configFile: new URL("../vite.config.ts", import.meta.url).pathname, logLevel: "warn", build: { outDir: pageDir } });
  await mkdir(join(pageDir, "media"));
  const server = await serveFolder(pageDir);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.addInitScript(installFakeShell, {
      replies: {
        list_whisper_models: { value: [] },
        default_videos_dir: { value: "/videos" },
        get_app_version: { value: "bench" },
        get_transcribe_accel: { value: { backend: "cpu" } },
        get_editor_preferences: { value: {} },
        set_editor_preferences: { value: {} },
        probe_media: { value: { format_name: "matroska,webm", ...probe } },
        generate_speech_activity: { value: { bucketMs: 100, levels: [], firstSpeechMs: null } },
        read_text_file: { value: srt },
      },
      openDialogAnswer: "/videos/talk.srt",
      // A same-origin address that serves nothing: the player exists, and its clock is set by hand.
      mediaUrl: `${server.url}media/none.webm`,
    });
    await page.goto(server.url);
    await page.getByRole("application").waitFor();
    await page.evaluate(() => window.__fakeShell.emit("quorvane://drag-drop", { paths: ["/videos/talk.webm"] }));
    await page.getByTestId("video").waitFor({ state: "attached" });
    await page.getByRole("button", { name: "Import SRT" }).first().click();
    await page.locator("[data-cue-id]").nth(count - 1).waitFor({ state: "attached", timeout: 120_000 });
    return await measure(page);
  } finally {
    await browser.close();
    await server.close();
    await rm(sandbox, { recursive: true, force: true });
  }
}

/** Median, 95th percentile and maximum of a list of milliseconds. */
export function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

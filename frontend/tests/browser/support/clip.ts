// A real video for the page: made with FFmpeg's test source, served on the page's own origin with
// byte ranges, as the shell's media server does, so the page's video can seek.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { beforeAll, expect } from "vitest";
import type { FakeShellConfig } from "./fakeShell";
import { emit, type PageHarness } from "./page";

/** A WebM of `seconds` of FFmpeg's test picture at `size` and `rate` frames a second. */
export function makeClip(seconds: number, size = "320x180", rate = 25): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "quorvane-clip-"));
  try {
    const path = join(folder, "clip.webm");
    execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc=size=${size}:rate=${rate}:duration=${seconds}`, "-c:v", "libvpx", "-b:v", "200k", path]);
    return readFileSync(path);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** Makes a 6-second 320 × 180 clip once for the file's tests; `get()` answers its bytes. */
export function useClip(): { get(): Buffer } {
  let clip: Buffer;
  beforeAll(() => {
    clip = makeClip(6);
  });
  return { get: () => clip };
}

/** What the fake shell lists as installed: Noto Sans is also one of the web families. */
export const INSTALLED_FONTS = ["DejaVu Sans", "DejaVu Serif", "Droid Sans Fallback", "Noto Sans"];

function clipShell(pages: PageHarness, srt: string): FakeShellConfig {
  return {
    mediaUrl: `${pages.url}media/clip.webm`,
    openDialogAnswer: "/media/clip.srt",
    replies: {
      list_whisper_models: { value: [{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }] },
      get_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
      prepare_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
      get_editor_preferences: { value: {} },
      set_editor_preferences: { value: {} },
      probe_media: { value: { format_name: "webm", duration_secs: 6, width: 320, height: 180, video_codec: "vp8" } },
      generate_speech_activity: { value: { bucketMs: 100, levels: [0.4], firstSpeechMs: 0 } },
      read_text_file: { value: srt },
      write_text_file: { value: null },
      remove_path_if_exists: { value: null },
      ensure_subtitle_font: { value: "/fonts" },
      list_system_fonts: { value: INSTALLED_FONTS },
    },
  };
}

/** A page with the clip (or `body` in its place) dropped on it and, unless `withCues` is false, the cues of `srt` imported. */
export async function openClipPage(pages: PageHarness, body: Buffer, srt: string, withCues = true): Promise<Page> {
  const page = await pages.open(clipShell(pages, srt), { width: 1280, height: 800 });
  await page.route("**/media/clip.webm", (route) => serveRange(route, body));
  await emit(page, "quorvane://drag-drop", { paths: ["/media/clip.webm"] });
  await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("0:06");
  if (!withCues) return page;
  await page.getByRole("button", { name: "Import SRT", exact: true }).first().click();
  await expect.poll(() => page.locator("[data-cue-id]").count()).toBeGreaterThan(0);
  return page;
}

/** Answers ranges as the shell's media server does, so the video can seek. */
export function serveRange(route: Route, body: Buffer) {
  const range = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range ?? "");
  if (!range) return route.fulfill({ status: 200, contentType: "video/webm", headers: { "Accept-Ranges": "bytes" }, body });
  const start = Number(range[1]);
  const end = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
  return route.fulfill({
    status: 206,
    contentType: "video/webm",
    headers: { "Accept-Ranges": "bytes", "Content-Range": `bytes ${start}-${end}/${body.length}` },
    body: body.subarray(start, end + 1),
  });
}

// A real video for the page: made with FFmpeg's test source, served on the page's own origin with
// byte ranges, as the shell's media server does, so the page's video can seek.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Route } from "playwright-core";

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

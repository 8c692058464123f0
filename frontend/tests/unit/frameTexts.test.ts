import { describe, expect, it } from "vitest";
import { accelBadge } from "../../src/lib/accelBadge";
import { formatBytes } from "../../src/lib/formatBytes";
import { firstVideoPath } from "../../src/lib/videoPaths";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [77_700_000, "74.1 MB"],
    [1024 ** 3, "1.00 GB"],
    [1_740_000_000, "1.62 GB"],
  ])("%d bytes read %j", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("accelBadge", () => {
  it.each([
    [{ gpuAvailable: true, backend: "cuda", gpuLabel: "RTX 3060" }, "GPU · cuda", "GPU ready · cuda · RTX 3060"],
    [{ gpuAvailable: true, backend: "vulkan", gpuLabel: null }, "GPU · vulkan", "GPU ready · vulkan"],
    [{ gpuAvailable: false, canInstallVulkan: true }, "GPU?", "GPU available — install acceleration in Models"],
    [{ gpuAvailable: false }, "CPU", "CPU transcription"],
    [null, "CPU", "CPU transcription"],
  ])("%j shows %j", (record, text, tooltip) => {
    expect(accelBadge(record)).toEqual({ text, tooltip });
  });
});

describe("dropped videos", () => {
  it.each([
    [["/v/CLIP.WMV"], "/v/CLIP.WMV"],
    [["/v/notes.txt", "/v/a.flv", "/v/b.mp4"], "/v/a.flv"],
    [["/v/notes.txt", "/v/mp4"], null],
    [[], null],
  ])("%j opens %j", (paths, video) => {
    expect(firstVideoPath(paths)).toBe(video);
  });
});

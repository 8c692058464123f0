import { describe, expect, it } from "vitest";
import {
  containerHint,
  defaultEncoderPreset,
  defaultExportSettings,
  encoderChange,
  encoderChoices,
  encoderPresetsFor,
  exportButton,
  missingEncoderWarning,
  presetCorrection,
  probedEncoderChoices,
  qualityLabelFor,
  rotationNote,
} from "../../src/lib/exportSettings";

describe("export settings", () => {
  it("start from the project file's defaults, in its key order", () => {
    expect(JSON.stringify(defaultExportSettings())).toBe(
      '{"mode":"soft","exportPreset":"source","videoCodec":"libx264","crf":23,"encoderPreset":"medium","audioCopy":true,' +
        '"audioChannels":"auto","audioBitrateKbps":192,"audioSampleRateHz":0,"fpsMode":"source","container":"mkv","outputFolder":null}',
    );
    // Fresh copies: a change to one never reaches the next project.
    const first = defaultExportSettings();
    first.crf = 30;
    expect(defaultExportSettings().crf).toBe(23);
  });

  it.each([
    ["h264_nvenc", ["p1", "p3", "p4", "p5", "p7"], "p4", "CQ (lower = better)"],
    // The NVENC row comes first, so AV1 NVENC takes NVENC presets and the CQ label.
    ["av1_nvenc", ["p1", "p3", "p4", "p5", "p7"], "p4", "CQ (lower = better)"],
    ["libsvtav1", ["12", "10", "8", "6", "4"], "8", "CRF (AV1)"],
    ["libaom-av1", ["8", "6", "4", "2"], "6", "CRF (AV1)"],
    ["libx265", ["ultrafast", "fast", "medium", "slow"], "medium", "CRF / quality"],
    ["some_future_encoder", ["ultrafast", "fast", "medium", "slow"], "medium", "CRF / quality"],
  ])("%s offers its own presets, defaults and quality label", (encoder, presets, fallback, label) => {
    expect(encoderPresetsFor(encoder).map((p) => p.id)).toEqual(presets);
    expect(defaultEncoderPreset(encoder)).toBe(fallback);
    expect(qualityLabelFor(encoder)).toBe(label);
  });

  it("choosing an encoder brings its default preset and MP4, even after MKV was chosen", () => {
    expect(encoderChange("libsvtav1")).toEqual({ videoCodec: "libsvtav1", encoderPreset: "8", container: "mp4" });
  });

  it("replaces a preset that the encoder does not have, and only then", () => {
    expect(presetCorrection({ videoCodec: "libx265", encoderPreset: "p4" })).toEqual({ encoderPreset: "medium" });
    expect(presetCorrection({ videoCodec: "hevc_nvenc", encoderPreset: "medium" })).toEqual({ encoderPreset: "p4" });
    expect(presetCorrection({ videoCodec: "libaom-av1", encoderPreset: "2" })).toBeNull();
  });

  it("takes the probed encoder list only when it names some encoder", () => {
    expect(probedEncoderChoices([{ id: "libx264", label: "H.264 (libx264)" }, { id: "" }, { label: "x" }, null])).toEqual([
      { id: "libx264", label: "H.264 (libx264)" },
    ]);
    expect(probedEncoderChoices([])).toBeNull();
    expect(probedEncoderChoices({ id: "libx264" })).toBeNull();
  });
});

describe("export panel texts", () => {
  it("hints at MKV's limits, at AV1 in MP4 for a burn-in, and at nothing else", () => {
    expect(containerHint({ mode: "soft", container: "mkv", videoCodec: "libx264" })).toMatch(/^WhatsApp does not accept MKV/);
    expect(containerHint({ mode: "hard", container: "mkv", videoCodec: "libsvtav1" })).toMatch(/^WhatsApp does not accept MKV/);
    expect(containerHint({ mode: "hard", container: "mp4", videoCodec: "av1_nvenc" })).toMatch(/^AV1 in MP4 is fine/);
    expect(containerHint({ mode: "soft", container: "mp4", videoCodec: "libsvtav1" })).toBeNull();
    expect(containerHint({ mode: "hard", container: "mp4", videoCodec: "libx264" })).toBeNull();
  });

  it("says before a soft export into MKV that a turned video will play turned, and nowhere else", () => {
    expect(rotationNote({ mode: "soft", container: "mkv" }, 90)).toBe(
      "MKV cannot keep this video's rotation (90°); players will show it turned. MP4 keeps it.",
    );
    expect(rotationNote({ mode: "soft", container: "mkv" }, 270)).toMatch(/\(270°\)/);
    expect(rotationNote({ mode: "soft", container: "mp4" }, 90)).toBeNull();
    expect(rotationNote({ mode: "hard", container: "mkv" }, 90)).toBeNull();
    expect(rotationNote({ mode: "soft", container: "mkv" }, 0)).toBeNull();
    expect(rotationNote({ mode: "soft", container: "mkv" }, undefined)).toBeNull();
  });

  it("warns about an encoder that the installed FFmpeg did not offer", () => {
    const offered = [{ id: "libx264", label: "H.264" }];
    expect(missingEncoderWarning("av1_nvenc", offered)).toMatch(/^This encoder is not in your FFmpeg build/);
    expect(missingEncoderWarning("libx264", offered)).toBeNull();
    expect(missingEncoderWarning("", offered)).toBeNull();
    expect(missingEncoderWarning("av1_nvenc", encoderChoices)).toBeNull();
  });

  it.each([
    ["soft", { cuesCount: 0, busy: false, hasVideo: true }, { label: "Export with soft subtitles", disabled: true, title: "Add subtitles before export." }],
    ["srt", { cuesCount: 3, busy: false, hasVideo: false }, { label: "Export SRT file", disabled: false, title: null }],
    ["hard", { cuesCount: 3, busy: false, hasVideo: false }, { label: "Export with burn-in", disabled: true, title: null }],
    ["hard", { cuesCount: 3, busy: true, hasVideo: true }, { label: "Exporting…", disabled: true, title: null }],
    ["srt", { cuesCount: 3, busy: true, hasVideo: true }, { label: "Export SRT file", disabled: true, title: null }],
  ] as const)("the export button in mode %s with %o", (mode, state, button) => {
    expect(exportButton(mode, state)).toEqual(button);
  });
});

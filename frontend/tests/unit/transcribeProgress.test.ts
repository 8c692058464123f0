import { describe, expect, it } from "vitest";
import { applyProgressEvent, clockText, endProgress, progressTexts, startProgress, type TranscribeProgress } from "../../src/lib/transcribeProgress";

const record = (change: Partial<TranscribeProgress>): TranscribeProgress => ({
  phase: "transcribing",
  message: "Transcribing",
  progressPercent: 40,
  elapsedSecs: 65,
  etaSecs: 30,
  ...change,
});

describe("the progress record of a run", () => {
  it("starts with the start record and takes the fields of each event", () => {
    expect(startProgress(1, true).record.message).toBe("Improving timings (precise alignment)…");
    const slot = applyProgressEvent(startProgress(1, false), { phase: "transcribing", message: "Pass 1", progressPercent: 12.5, gpuUsed: false, extra: 1 });
    expect(slot).toEqual({
      token: 1,
      record: expect.objectContaining({ phase: "transcribing", message: "Pass 1", progressPercent: 12.5, elapsedSecs: 0, etaSecs: null, gpuUsed: false }),
    });
    expect(slot!.record).not.toHaveProperty("extra");
  });

  it("never comes back once its run ended, and an older run's end leaves a newer run's record", () => {
    const ended = endProgress(startProgress(1, false), 1);
    expect(applyProgressEvent(ended, { phase: "done", progressPercent: 100 })).toBeNull();
    const second = startProgress(2, false);
    expect(endProgress(second, 1)).toBe(second);
  });
});

describe("the strip's texts", () => {
  it.each([
    [record({ etaSecs: 0 }), "40% · 1:05 · …"],
    [record({ etaSecs: null }), "40% · 1:05 · …"],
    [record({ etaSecs: 59.9 }), "40% · 1:05 · ~0:59"],
    [record({ progressPercent: 99.5, elapsedSecs: 3725 }), "100% · 62:05 · ~0:30"],
  ])("%j reads %j", (progress, times) => {
    expect(progressTexts(progress).times).toBe(times);
  });

  it("names the device and the run settings", () => {
    expect(progressTexts(record({ gpuUsed: false, gpuLabel: "RTX", backend: "cuda" })).device).toBe("CPU only");
    expect(progressTexts(record({ gpuUsed: true, gpuLabel: "RTX", backend: "cuda" })).device).toBe("GPU cuda · RTX");
    expect(progressTexts(record({})).settings).toBe("— thr · beam — · —");
    expect(progressTexts(record({ threads: 8, beamSize: 5, speedPreset: "quality", twoPass: true })).settings).toBe("8 thr · beam 5 · quality · 2 passes");
    expect(clockText(-3)).toBe("0:00");
  });
});

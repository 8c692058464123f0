import { describe, expect, it } from "vitest";
import type { WhisperModelInfo } from "../../src/lib/modelCatalog";
import { SetupWizardFlow, gpuStepLine, modelStep } from "../../src/lib/setupWizard";
import { FakeBackend } from "./support/fakes";

const model = (id: string, state: Partial<WhisperModelInfo> = {}): WhisperModelInfo => ({
  id,
  label: id === "small" ? "Small" : id,
  relativePath: `vendor/models/ggml-${id}.bin`,
  installed: false,
  ...state,
});
const CATALOGUE = [model("large-v3-turbo-q5_0"), model("small"), model("tiny")];
const GPU = { backend: "CUDA", gpuAvailable: true };

describe("the model step", () => {
  it.each([
    ["a usable GPU recommends the quantized turbo model", CATALOGUE, GPU, {}, { label: "large-v3-turbo-q5_0", reason: " (GPU detected)", box: "Not installed yet", offerDownload: true }],
    ["no acceleration record yet reads as CPU", CATALOGUE, null, {}, { label: "Small", reason: " (CPU — balanced size)", offerDownload: true }],
    ["another ready model: no download offered", [model("small"), model("tiny", { installed: true })], null, {}, { box: "Another model is ready", boxReady: false, offerDownload: false }],
    ["the recommended model ready", [model("small", { installed: true })], null, {}, { box: "Model ready", boxReady: true, offerDownload: false }],
    ["a download of it running", CATALOGUE, null, { small: { bytesReceived: 0, bytesTotal: null } }, { downloading: true }],
    ["a catalogue without it falls back to the first entry", [model("tiny")], null, {}, { label: "tiny", offerDownload: true }],
    ["an empty catalogue shows the id and no box", [], GPU, {}, { label: "large-v3-turbo-q5_0", entry: null, box: null, offerDownload: false }],
  ])("%s", (_name, models, accel, progress, expected) => {
    expect(modelStep(models, accel, progress)).toMatchObject(expected);
  });

  it.each([
    [null, null],
    [GPU, "GPU acceleration is ready."],
    [{ backend: "CPU", canInstallVulkan: true }, "GPU detected — install acceleration from the Models tab."],
    [{ backend: "CPU" }, "No installable GPU backend detected."],
  ])("the GPU step for %j", (accel, line) => {
    expect(gpuStepLine(accel)).toBe(line);
  });
});

describe("the wizard's flow", () => {
  const READY = { available: true, ffmpegPath: "/usr/bin/ffmpeg", message: "FFmpeg and ffprobe are ready." };
  const MISSING = { available: false, ffmpegPath: null, message: "ffmpeg not found on PATH." };

  it("checks FFmpeg on opening, keeps the last status when a located file is refused, and steps freely", async () => {
    const backend = new FakeBackend(true)
      .reply("check_ffmpeg_available", MISSING)
      .fail("set_ffmpeg_executable_path", "ffprobe must sit in the same folder as ffmpeg.");
    const flow = new SetupWizardFlow({ backend, pickOpenPath: async () => "/opt/lonely/ffmpeg" });
    flow.next();
    await flow.opened();
    expect(flow.state).toEqual({ step: 1, ffmpeg: MISSING, working: false, error: null });
    await flow.locate();
    expect(flow.state).toEqual({ step: 1, ffmpeg: MISSING, working: false, error: "ffprobe must sit in the same folder as ffmpeg." });

    backend.reply("set_ffmpeg_executable_path", READY);
    await flow.locate();
    expect(flow.state).toMatchObject({ ffmpeg: READY, error: null });

    flow.back();
    expect(flow.state.step).toBe(1);
    for (let i = 0; i < 5; i++) flow.next();
    expect(flow.state.step).toBe(4);
  });

  it("a cancelled dialog changes nothing", async () => {
    const backend = new FakeBackend(true);
    const flow = new SetupWizardFlow({ backend, pickOpenPath: async () => null });
    await flow.locate();
    expect(backend.calls).toEqual([]);
    expect(flow.state).toEqual({ step: 1, ffmpeg: null, working: false, error: null });
  });

  it("Start editing completes setup even with FFmpeg missing, and stays open with the error when writing fails", async () => {
    const backend = new FakeBackend(true).fail("complete_setup_wizard", "Could not write /data/setup-complete.json: No space left on device");
    const flow = new SetupWizardFlow({ backend, pickOpenPath: async () => null });
    expect(await flow.finish()).toBe(false);
    expect(flow.state).toMatchObject({ working: false, error: "Could not write /data/setup-complete.json: No space left on device" });
    backend.reply("complete_setup_wizard", null);
    expect(await flow.finish()).toBe(true);
    expect(flow.state.error).toBeNull();
  });
});

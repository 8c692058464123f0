// The Models tab and the setup wizard in the built page, with the shell's bridge faked.
import { describe, expect, it } from "vitest";
import type { FakeShellConfig } from "./support/fakeShell";
import { emit, shellRecord, usePages } from "./support/page";

const MODELS = [
  { id: "small", label: "Small", relativePath: "vendor/models/ggml-small.bin", installed: true, sizeMb: 466, approxMb: 466, tier: "balanced", multilingual: true },
  { id: "base", label: "Base", relativePath: "vendor/models/ggml-base.bin", incomplete: true, sizeMb: 71, approxMb: 142, tier: "fast", multilingual: true },
  { id: "base-en", label: "Base English-only", relativePath: "vendor/models/ggml-base.en.bin", approxMb: 142, tier: "fast", multilingual: false },
];

const SHELL: FakeShellConfig = {
  replies: {
    get_distribution_channel: { value: "direct" },
    list_whisper_models: { value: MODELS },
    default_videos_dir: { value: "/home/tester/Videos" },
    get_app_version: { value: "0.2.3" },
    get_transcribe_accel: {
      value: { backend: "CPU", gpuAvailable: false, gpuLabel: "Radeon", cpuThreads: 8, canInstallCuda: false, canInstallVulkan: true, preferredInstall: "none" },
    },
    get_editor_preferences: { value: { primaryLang: "en", secondaryLang: "none", inputLangs: [], speedPreset: "fast" } },
    set_editor_preferences: { value: {} },
    get_setup_wizard_status: { value: { showWizard: false } },
    check_for_updates_auto: { value: { currentVersion: "0.2.3", updateAvailable: false, skippedSnooze: true } },
    get_models_storage: { value: { path: "/home/tester/.local/share/Quorvane/models", recommendedPath: "/home/tester/.local/share/Quorvane/models", warning: null } },
    get_vad_status: { value: { engine: "energy", message: "Energy detector (Silero model not installed)" } },
    whisper_models_dir: { value: "/home/tester/.local/share/Quorvane/models" },
    list_whisper_model_mirrors: { value: [{ id: "huggingface", label: "Official", hint: "The model hub itself.", recommended: true }] },
    list_whisper_gpu_mirrors: {
      value: [
        { id: "github-cuda118", label: "GitHub CUDA", sizeLabel: "~400 MB", recommended: true, kind: "cuda" },
        { id: "github-vulkan", label: "GitHub Vulkan", hint: "Direct from GitHub.", sizeLabel: "~17 MB", recommended: true, kind: "vulkan" },
      ],
    },
    check_ffmpeg_available: { value: { available: true, ffmpegPath: "/usr/bin/ffmpeg", message: "FFmpeg and ffprobe are ready." } },
    start_whisper_gpu_install: { value: null },
    complete_setup_wizard: { value: null },
  },
};

const pages = usePages();
const callsOf = async (page: Awaited<ReturnType<typeof pages.open>>, name: string) =>
  (await shellRecord(page)).calls.filter((call) => call.name === name);

describe("the Models tab", () => {
  it("shows each model's state, asks before deleting from the row's menu, and installs the offered GPU build", async () => {
    const page = await pages.open(SHELL);
    await page.getByRole("tab", { name: "Models" }).click();
    const panel = page.locator('[data-panel="models"]');
    const row = (id: string) => panel.locator(`[data-model-id="${id}"]`);
    await row("base").waitFor();
    expect(await panel.getByTestId("model-status").allTextContents()).toEqual(["Ready", "Incomplete", "Not installed"]);
    expect(await row("base").getByTestId("model-progress").textContent()).toBe("71 / ~142 MB (50%)");
    expect(await row("base").getByRole("button").allTextContents()).toEqual(["Re-download", "Delete"]);
    expect(await row("base-en").textContent()).toContain("(EN)");
    expect(await row("small").getAttribute("aria-current")).toBe("true");

    // QUORVANE_SCREENSHOT=<file.png> keeps the picture for a look by eye.
    if (process.env.QUORVANE_SCREENSHOT) {
      await row("base-en").scrollIntoViewIfNeeded();
      await page.screenshot({ path: process.env.QUORVANE_SCREENSHOT });
    }

    await row("base").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Model" });
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Download model", "Delete from disk", "Open models folder"]);
    await menu.getByRole("menuitem", { name: "Delete from disk" }).click();
    const question = page.getByRole("alertdialog");
    expect(await question.textContent()).toContain("Remove Base from disk? You can download it again later.");
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(await callsOf(page, "delete_whisper_model")).toEqual([]);

    const block = panel.getByTestId("accel-block");
    expect(await block.textContent()).toContain("Radeon detected. Install Vulkan acceleration to speed up transcription (~17 MB).");
    await block.getByRole("button", { name: "Install Vulkan acceleration" }).click();
    await expect.poll(() => callsOf(page, "start_whisper_gpu_install")).toEqual([{ name: "start_whisper_gpu_install", args: { mirrorId: "github-vulkan" } }]);
    await emit(page, "whisper-cuda-install", { phase: "download", message: "Downloading Vulkan build", bytesReceived: 1048576, bytesTotal: 2097152, percent: 50 });
    await expect.poll(() => block.getByTestId("install-progress").textContent()).toBe("Downloading Vulkan build1.0 MB / 2.0 MB");
    expect(await block.getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
  });
});

describe("texts", () => {
  // What a user reads names the places of this system, not those of another one.
  const FOREIGN = /OneDrive|App ?Data|\bthis PC\b|Program Files|Explorer|\.exe\b|Microsoft|\b[A-Z]:\\/;

  it("name no place of another system in the Models tab, the settings and the setup wizard", async () => {
    const page = await pages.open({ ...SHELL, replies: { ...SHELL.replies, get_setup_wizard_status: { value: { showWizard: true } } } });
    const seen: string[] = [];
    const wizard = page.getByRole("dialog", { name: "Welcome to Quorvane" });
    await expect.poll(() => wizard.getByTestId("wizard-ffmpeg").textContent()).toContain("ready");
    for (let step = 1; step <= 4; step++) {
      seen.push(await wizard.innerText());
      if (step < 4) await wizard.getByRole("button", { name: "Next" }).click();
    }
    await wizard.getByRole("button", { name: "Start editing" }).click();

    await page.getByRole("tab", { name: "Models" }).click();
    const panel = page.locator('[data-panel="models"]');
    await expect.poll(() => panel.getByTestId("storage-path").textContent()).toContain(".local/share");
    seen.push(await panel.innerText());
    await page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name: "View", exact: true }).click();
    await page.getByRole("menuitem", { name: "Settings…" }).click();
    seen.push(await page.getByRole("dialog", { name: "Settings" }).innerText());

    expect(seen.filter((text) => FOREIGN.test(text)).map((text) => text.match(FOREIGN)![0])).toEqual([]);
  });
});

describe("the setup wizard", () => {
  it("opens over the window when the back end asks for it and closes only through Start editing", async () => {
    const page = await pages.open({ ...SHELL, replies: { ...SHELL.replies, get_setup_wizard_status: { value: { showWizard: true } } } });
    const wizard = page.getByRole("dialog", { name: "Welcome to Quorvane" });
    await wizard.waitFor();
    await expect.poll(() => wizard.getByTestId("wizard-ffmpeg").textContent()).toBe("FFmpeg and ffprobe are ready./usr/bin/ffmpeg");
    await page.keyboard.press("Escape");
    for (let step = 2; step <= 4; step++) await wizard.getByRole("button", { name: "Next" }).click();
    expect(await wizard.getByTestId("wizard-step").textContent()).toBe("Step 4 of 4 — set up transcription and export");
    await wizard.getByRole("button", { name: "Start editing" }).click();
    await expect.poll(() => wizard.count()).toBe(0);
    expect(await callsOf(page, "complete_setup_wizard")).toHaveLength(1);
  });

  it("shows its download's progress, cancels it and says why one failed; steps aside for the Models tab; heads the last step truly", async () => {
    const NONE_READY = MODELS.map((model) => ({ ...model, installed: false, incomplete: false, sizeMb: null }));
    const page = await pages.open({
      ...SHELL,
      replies: {
        ...SHELL.replies,
        list_whisper_models: { value: NONE_READY },
        get_setup_wizard_status: { value: { showWizard: true } },
        download_whisper_model: { value: null },
        cancel_whisper_model_download: { value: null },
      },
    });
    const wizard = page.getByRole("dialog", { name: "Welcome to Quorvane" });
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("button", { name: "Download Small" }).click();
    const event = (phase: string, bytesReceived: number, bytesTotal: number | null, message: string | null = null) =>
      emit(page, "whisper-model-download", { modelId: "small", phase, bytesReceived, bytesTotal, message });
    await event("started", 0, null, "Downloading Small via Official");
    await event("progress", 233_000_000, 466_000_000);
    await expect.poll(() => wizard.getByTestId("wizard-progress").textContent()).toBe("233 / ~466 MB (50%)");
    await wizard.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => callsOf(page, "cancel_whisper_model_download")).toEqual([{ name: "cancel_whisper_model_download", args: { modelId: "small" } }]);
    await event("error", 0, null, "Download request failed: Could not connect to server");
    await expect.poll(() => wizard.getByTestId("wizard-download-error").textContent()).toBe("Download request failed: Could not connect to server");
    expect(await wizard.getByTestId("wizard-progress").count()).toBe(0);

    await wizard.getByRole("button", { name: "Open Models tab for more choices" }).click();
    await expect.poll(() => wizard.count()).toBe(0);
    expect(await page.getByRole("tab", { name: "Models" }).getAttribute("aria-selected")).toBe("true");
    await page.locator('[data-panel="models"] [data-model-id="base"]').waitFor();
    await page.getByRole("button", { name: "Back to setup (step 2 of 4)" }).click();
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("button", { name: "Next" }).click();
    expect(await wizard.getByTestId("wizard-title").textContent()).toBe("Not ready to transcribe yet");
  });
});

import { describe, expect, it } from "vitest";
import { ModelCatalog, type DownloadProgress, type WhisperModelInfo } from "../../src/lib/modelCatalog";
import { mirrorHint, pickModelMirror } from "../../src/lib/modelMirrors";
import { menuEntries, progressBlock, rowButtons } from "../../src/lib/modelRows";
import { ModelsTabModel, TRANSCRIPTION_RUNS, translatorDownloadText, type ModelsTabDeps } from "../../src/lib/modelsTab";
import { FakeBackend, MemoryStore, flush } from "./support/fakes";

const model = (id: string, state: Partial<WhisperModelInfo> = {}): WhisperModelInfo => ({
  id,
  label: id.toUpperCase(),
  relativePath: `vendor/models/ggml-${id}.bin`,
  installed: false,
  approxMb: 100,
  ...state,
});

describe("a model row", () => {
  const live = (bytesReceived: number, bytesTotal: number | null): DownloadProgress => ({ bytesReceived, bytesTotal });
  it.each([
    ["no bar before the first bytes when the size is unknown", model("a", { downloading: true, approxMb: 75 }), live(0, null), null],
    ["0 % once the total is known", model("a", { downloading: true }), live(0, 2_000_000), { percent: 0, tone: "blue", text: "0 / ~2 MB (0%)" }],
    ["the approximate size stands in for a missing total", model("a", { downloading: true }), live(30_000_000, null), { percent: 30, tone: "blue", text: "30 / ~100 MB (30%)" }],
    ["an approximate percent stops at 99", model("a", { downloading: true }), live(150_000_000, null), { percent: 99, tone: "blue", text: "150 / ~100 MB (99%)" }],
    ["a resumed download counts the bytes already on disk", model("a", { downloading: true, sizeMb: 40 }), live(1_000_000, 80_000_000), { percent: 50, tone: "blue", text: "40 / ~80 MB (50%)" }],
    ["an incomplete file without a download", model("a", { incomplete: true, sizeMb: 700, approxMb: 1500 }), null, { percent: 47, tone: "amber", text: "700 / ~1500 MB (47%)" }],
    ["a ready model shows none", model("a", { installed: true, sizeMb: 100 }), null, null],
    ["a missing model shows none", model("a"), null, null],
  ])("%s", (_name, entry, progress, expected) => {
    expect(progressBlock(entry, progress)).toEqual(expected);
  });

  it.each([
    ["missing", model("a"), { download: "Download", cancel: false, delete: false }, ["download", "openFolder"]],
    ["incomplete", model("a", { incomplete: true }), { download: "Re-download", cancel: false, delete: true }, ["resume", "delete", "openFolder"]],
    ["downloading", model("a", { downloading: true, incomplete: true }), { download: null, cancel: true, delete: false, disabled: true }, ["download", "cancel", "openFolder"]],
    ["ready", model("a", { installed: true }), { download: null, cancel: false, delete: true, disabled: false }, ["select", "delete", "openFolder"]],
  ])("offers the buttons and menu entries of a %s model", (_name, entry, buttons, actions) => {
    expect(rowButtons(entry, false)).toMatchObject(buttons);
    expect(menuEntries(entry).map((e) => e.action)).toEqual(actions);
  });

  it("holds back what would end a running transcription's recogniser, and nothing else", () => {
    expect(rowButtons(model("a", { incomplete: true }), false, true)).toMatchObject({ downloadBlocked: true, deleteBlocked: true });
    expect(rowButtons(model("a"), false, true)).toMatchObject({ downloadBlocked: false });
    const blocked = (entry: WhisperModelInfo) => menuEntries(entry, true).filter((e) => e.blocked).map((e) => e.action);
    expect(blocked(model("a", { incomplete: true }))).toEqual(["delete"]);
    expect(blocked(model("a", { installed: true }))).toEqual(["delete"]);
    expect(blocked(model("a"))).toEqual([]);
  });
});

describe("the download source", () => {
  const probing = (answer: unknown | Error) => {
    const backend = new FakeBackend(true);
    return answer instanceof Error ? backend.fail("probe_model_mirrors", answer.message) : backend.reply("probe_model_mirrors", answer);
  };
  it.each([
    ["the fastest mirror that answered", [{ id: "hf-mirror", label: "HF Mirror", latencyMs: null, ok: true }, { id: "hf-fastly", label: "Fastly", latencyMs: 42, ok: true }], "hf-fastly", "Auto · picked Fastly (42 ms)"],
    ["Official when every probe failed", [{ id: "hf-mirror", label: "HF Mirror", latencyMs: 8000, ok: false }], "huggingface", "Auto · fell back to Official"],
    ["Official when the probe itself failed", new Error("no client"), "huggingface", "Auto · probe failed, using Official"],
  ])("auto takes %s", async (_name, answer, mirrorId, note) => {
    expect(await pickModelMirror(probing(answer), "auto")).toEqual({ mirrorId, note });
  });

  it("a chosen mirror is used without probing, and its hint shows", async () => {
    const backend = probing([]);
    expect(await pickModelMirror(backend, "hf-mirror")).toEqual({ mirrorId: "hf-mirror", note: null });
    expect(backend.invoked("probe_model_mirrors")).toBe(false);
    const mirrors = [{ id: "huggingface", label: "Official", hint: "hub" }, { id: "hf-mirror", label: "Mirror", hint: "asia" }];
    expect(mirrorHint("hf-mirror", mirrors, false, null)).toBe("asia");
    expect(mirrorHint("gone", mirrors, false, null)).toBe("hub");
    expect(mirrorHint("auto", mirrors, true, "old note")).toBe("Probing mirrors…");
  });
});

const GPU_ROWS = [
  { id: "github-cuda118", label: "GitHub CUDA 11.8", sizeLabel: "~400 MB", recommended: true, kind: "cuda" },
  { id: "github-cuda124", label: "GitHub CUDA 12.4", sizeLabel: "~600 MB" },
  { id: "ghproxy-vulkan", label: "Proxy Vulkan", sizeLabel: "~20 MB", kind: "vulkan" },
  { id: "github-vulkan", label: "GitHub Vulkan", sizeLabel: "~17 MB", recommended: true, kind: "vulkan" },
];
const BOTH = { backend: "CPU", gpuAvailable: false, gpuLabel: "RTX", cpuThreads: 8, canInstallCuda: true, canInstallVulkan: true, preferredInstall: "cuda" };

interface SetUp {
  backend?: FakeBackend;
  confirm?: ModelsTabDeps["confirm"] | null;
  transcribing?: boolean;
  picked?: string | null;
  gpuMirror?: string;
}

function setUp(options: SetUp = {}) {
  const backend = options.backend ?? new FakeBackend(true);
  backend.reply("list_whisper_gpu_mirrors", GPU_ROWS).reply("list_whisper_models", []);
  const catalog = new ModelCatalog(backend);
  const statuses: string[] = [];
  const dialogs: unknown[] = [];
  const store = new MemoryStore();
  if (options.gpuMirror) store.items.set("quorvane.gpuMirrorId", options.gpuMirror);
  const tab = new ModelsTabModel({
    backend,
    catalog,
    pickOpenPath: async (dialog) => (dialogs.push(dialog), options.picked ?? null),
    status: (text) => statuses.push(text),
    clearStatus: (text) => {
      if (statuses.at(-1) === text) statuses.push("");
    },
    confirm: options.confirm === null ? undefined : (options.confirm ?? (async () => true)),
    transcribing: () => options.transcribing ?? false,
    store,
  });
  return { backend, catalog, tab, statuses, store, dialogs };
}

describe("GPU acceleration", () => {
  it("offers the preferred kind's sources and moves to the recommended row of another kind", async () => {
    const { tab, store } = setUp({ backend: new FakeBackend(true).reply("get_transcribe_accel", BOTH) });
    tab.start();
    await flush();
    expect(tab.state.installKind).toBe("cuda");
    expect(tab.state.gpuMirrors.map((row) => row.id)).toEqual(["github-cuda118", "github-cuda124"]);
    tab.setInstallKind("vulkan");
    await flush();
    expect(tab.state.gpuMirrors.map((row) => row.id)).toEqual(["ghproxy-vulkan", "github-vulkan"]);
    expect(tab.state.gpuMirrorId).toBe("github-vulkan");
    expect(store.items.get("quorvane.gpuMirrorId")).toBe("github-vulkan");
    expect(store.items.get("quorvane.cudaMirrorId")).toBe("github-vulkan");

    // A stored Vulkan row stays when the kind it belongs to is offered.
    const { tab: fresh } = setUp({
      backend: new FakeBackend(true).reply("get_transcribe_accel", { ...BOTH, preferredInstall: "vulkan" }),
      gpuMirror: "ghproxy-vulkan",
    });
    fresh.start();
    await flush();
    expect(fresh.state).toMatchObject({ installKind: "vulkan", gpuMirrorId: "ghproxy-vulkan" });
  });

  it("an earlier listing that answers late does not replace the list of the current kind", async () => {
    const backend = new FakeBackend(true);
    const { tab } = setUp({ backend });
    backend.hold("list_whisper_gpu_mirrors", GPU_ROWS);
    tab.setInstallKind("vulkan");
    tab.setInstallKind("cuda");
    backend.reply("list_whisper_gpu_mirrors", GPU_ROWS);
    tab.setInstallKind("vulkan");
    await flush();
    backend.release("list_whisper_gpu_mirrors");
    await flush();
    expect(tab.state.gpuMirrors.map((row) => row.kind)).toEqual(["vulkan", "vulkan"]);
  });

  it("installs the chosen kind from the chosen source, follows its events and reads the acceleration again when done", async () => {
    const backend = new FakeBackend(true).reply("get_transcribe_accel", BOTH).reply("start_whisper_gpu_install", null);
    const { tab, statuses } = setUp({ backend });
    tab.start();
    await flush();
    tab.setInstallKind("vulkan");
    await flush();
    await tab.install();
    expect(backend.calls.at(-1)).toEqual({ name: "start_whisper_gpu_install", args: { mirrorId: "github-vulkan" } });
    expect(tab.state.install).toMatchObject({ phase: "start", message: "Starting GPU runtime install…", percent: 0 });

    backend.emit("whisper-cuda-install", { phase: "download", message: "Downloading", bytesReceived: 5, bytesTotal: 10, percent: 50 });
    expect(tab.state.install).toEqual({ phase: "download", message: "Downloading", bytesReceived: 5, bytesTotal: 10, percent: 50 });
    tab.setInstallKind("cuda"); // refused while the install runs
    expect(tab.state.installKind).toBe("vulkan");

    backend.reply("get_transcribe_accel", { ...BOTH, gpuAvailable: true, backend: "Vulkan" });
    backend.emit("whisper-cuda-install", { phase: "done", message: "GPU runtime installed.", bytesReceived: 10, bytesTotal: 10, percent: 100 });
    await flush();
    expect(statuses).toEqual(["GPU runtime installed."]);
    expect(tab.state.accel?.gpuAvailable).toBe(true);
    expect(tab.state.install?.phase).toBe("done"); // stays on screen until the next install
  });

  it("a refused install or cancel says why", async () => {
    const backend = new FakeBackend(true)
      .fail("start_whisper_cuda_install", "GPU runtime install is already running.")
      .fail("cancel_whisper_cuda_install", "No GPU runtime install is running.");
    const { tab, statuses } = setUp({ backend });
    await tab.install();
    expect(tab.state.install).toBeNull();
    await tab.cancelInstall();
    expect(statuses).toEqual(["GPU runtime install is already running.", "No GPU runtime install is running."]);
  });
});

describe("the offline translator install", () => {
  it("shows each file's progress while it runs, offers a cancel, and ends with the answer", async () => {
    const backend = new FakeBackend(true).hold("download_translate_model", { installed: true, hint: "ready" });
    backend.reply("cancel_translate_model_download", null);
    const { tab, statuses } = setUp({ backend });
    tab.start();
    await flush();
    const install = tab.downloadTranslation();
    expect(translatorDownloadText(tab.state.translatorDownload!)).toBe("Starting the translator download…");
    void tab.downloadTranslation(); // a second click while it runs sends nothing
    expect(backend.calls.filter((call) => call.name === "download_translate_model")).toHaveLength(1);

    backend.emit("translate-model-download", { phase: "progress", file: "model.bin", bytesReceived: 3 * 1024 * 1024, bytesTotal: 80 * 1024 * 1024 });
    expect(translatorDownloadText(tab.state.translatorDownload!)).toBe("Downloading model.bin: 3.0 MB of 80.0 MB");
    backend.emit("translate-model-download", { phase: "progress", file: "config.json", bytesReceived: 512, bytesTotal: null });
    expect(translatorDownloadText(tab.state.translatorDownload!)).toBe("Downloading config.json: 512 B");

    await tab.cancelTranslation();
    expect(backend.calls.at(-1)?.name).toBe("cancel_translate_model_download");
    backend.release("download_translate_model");
    await install;
    expect(tab.state.translatorDownload).toBeNull();
    expect(statuses).toEqual(["ready"]);
    // An event after the end (a late one) brings nothing back.
    backend.emit("translate-model-download", { phase: "progress", file: "model.bin", bytesReceived: 1, bytesTotal: 2 });
    expect(tab.state.translatorDownload).toBeNull();
  });

  it("a failed or cancelled install ends the progress and says why", async () => {
    const backend = new FakeBackend(true).fail("download_translate_model", "Translator download cancelled.");
    const { tab, statuses } = setUp({ backend });
    await tab.downloadTranslation();
    expect(tab.state.translatorDownload).toBeNull();
    expect(statuses).toEqual(["Translator download cancelled."]);
  });
});

describe("row actions", () => {
  const withModels = (setup: ReturnType<typeof setUp>, models: WhisperModelInfo[]) => {
    setup.catalog.firstLoad(models);
    setup.backend.reply("list_whisper_models", models);
    return setup;
  };

  it("deletes nothing and downloads nothing when no question can be asked", async () => {
    const { tab, backend } = withModels(setUp({ confirm: null }), [model("tiny", { installed: true }), model("base", { incomplete: true })]);
    await tab.modelAction("delete", "tiny");
    await tab.modelAction("download", "base");
    expect(backend.calls.map((call) => call.name)).toEqual([]);
  });

  it("re-download answered no changes nothing; yes deletes, then downloads through the chosen mirror", async () => {
    let answer = false;
    const asked: string[] = [];
    const setup = withModels(
      setUp({ confirm: async (request) => (asked.push(request.message), answer) }),
      [model("base", { incomplete: true })],
    );
    const { tab, backend } = setup;
    backend.reply("delete_whisper_model", model("base")).reply("download_whisper_model", null);
    tab.setMirrorChoice("hf-mirror");
    await tab.modelAction("download", "base");
    expect(backend.calls).toEqual([]);
    answer = true;
    await tab.modelAction("download", "base");
    expect(asked).toEqual(Array(2).fill("Delete the incomplete BASE file and download again?"));
    expect(backend.calls.map((call) => call.name)).toEqual(["delete_whisper_model", "list_whisper_models", "download_whisper_model", "list_whisper_models"]);
    expect(backend.calls[2].args).toEqual({ modelId: "base", mirrorId: "hf-mirror" });
    expect(tab.state.busyModelId).toBeNull();
  });

  it("auto probes before every download and notes what it picked", async () => {
    const setup = withModels(setUp(), [model("tiny"), model("base")]);
    const { tab, backend } = setup;
    backend.reply("probe_model_mirrors", [{ id: "hf-fastly", label: "Fastly", latencyMs: 12, ok: true }]).reply("download_whisper_model", null);
    await tab.modelAction("download", "tiny");
    await tab.modelAction("download", "base");
    expect(backend.calls.filter((call) => call.name === "probe_model_mirrors")).toHaveLength(2);
    expect(backend.calls.filter((call) => call.name === "download_whisper_model").map((call) => call.args?.mirrorId)).toEqual(["hf-fastly", "hf-fastly"]);
    expect(tab.state).toMatchObject({ probing: false, probeNote: "Auto · picked Fastly (12 ms)" });
  });

  it("while a transcription runs, deleting, re-downloading and releasing locks are refused before anything is asked or sent", async () => {
    let asked = 0;
    const setup = withModels(setUp({ transcribing: true, confirm: async () => (asked++, true) }), [
      model("tiny", { installed: true }),
      model("base", { incomplete: true }),
      model("small"),
    ]);
    const { tab, backend, statuses } = setup;
    backend.reply("probe_model_mirrors", []).reply("download_whisper_model", null);
    await tab.modelAction("delete", "tiny");
    await tab.modelAction("download", "base");
    await tab.releaseLocks();
    expect(asked).toBe(0);
    expect(statuses).toEqual(Array(3).fill(TRANSCRIPTION_RUNS));
    expect(backend.calls).toEqual([]);
    // A fresh download touches no file the recogniser holds.
    await tab.modelAction("download", "small");
    expect(backend.invoked("download_whisper_model")).toBe(true);
  });

  it("a download that fails on its worker says why", async () => {
    const { tab, backend, statuses } = setUp();
    tab.start();
    await flush();
    backend.emit("whisper-model-download", { modelId: "tiny", phase: "cancelled", message: "Download cancelled" });
    backend.emit("whisper-model-download", { modelId: "tiny", phase: "error", message: "Download too small (12 bytes). Try another download source." });
    expect(statuses).toEqual(["Download too small (12 bytes). Try another download source."]);
    backend.emit("whisper-model-download", { modelId: "base", phase: "done" });
    expect(statuses).toEqual(["Download too small (12 bytes). Try another download source.", ""]);
    // A message shown since then stays.
    backend.emit("whisper-model-download", { modelId: "tiny", phase: "error", message: "HTTP 404 Not Found" });
    statuses.push("Saved.");
    backend.emit("whisper-model-download", { modelId: "tiny", phase: "done" });
    expect(statuses.at(-1)).toBe("Saved.");
  });

  it("a refused request shows the back end's text", async () => {
    const { tab, backend, statuses } = withModels(setUp(), [model("tiny", { installed: true })]);
    backend.fail("delete_whisper_model", "Could not delete /m/ggml-tiny.bin: Permission denied");
    await tab.modelAction("delete", "tiny");
    expect(statuses).toEqual(["Could not delete /m/ggml-tiny.bin: Permission denied"]);
  });
});

describe("the models folder", () => {
  const STORAGE = { path: "/data/models", recommendedPath: "/home/u/.local/share/Quorvane/models", warning: null };

  it("a chosen folder becomes the models folder; a cancelled dialog and a refused folder change nothing", async () => {
    const refused = "That folder is still on OneDrive. Pick a local folder (for example /home/u/.local/share/Quorvane/models), not OneDrive.";
    const backend = new FakeBackend(true).reply("get_models_storage", STORAGE).fail("set_models_directory", refused);
    const { tab, statuses, dialogs } = setUp({ backend, picked: "/home/u/OneDrive/models" });
    tab.start();
    await flush();
    await tab.chooseFolder();
    expect(dialogs).toEqual([{ title: "Choose models folder (not a synced one)", directory: true, defaultPath: STORAGE.recommendedPath }]);
    expect(tab.state.storage).toEqual(STORAGE);
    expect(statuses).toEqual([refused]);

    backend.reply("set_models_directory", { ...STORAGE, path: "/fast/models" });
    await tab.chooseFolder();
    expect(tab.state.storage?.path).toBe("/fast/models");
    expect(statuses.at(-1)).toBe("Models folder: /fast/models");
    expect(backend.calls.at(-1)?.name).toBe("list_whisper_models");

    const cancelled = setUp({ picked: null });
    await cancelled.tab.chooseFolder();
    expect(cancelled.backend.calls).toEqual([]);
  });

  it.each([
    [{ scannedDirs: ["/m"], removedFiles: [], freedBytes: 0 }, "No partial model files found."],
    [{ scannedDirs: ["/m"], removedFiles: ["/m/a.part", "/m/b.part"], freedBytes: 1536 }, "Removed 2 partial file(s), freed 1.5 KB."],
  ])("clean partials reports %#", async (report, text) => {
    const { tab, statuses } = setUp({ backend: new FakeBackend(true).reply("cleanup_partial_models", report) });
    await tab.cleanPartials();
    expect(statuses).toEqual([text]);
  });

  it("locating FFmpeg from the tab takes the new status, and a refusal goes to the status line", async () => {
    const backend = new FakeBackend(true).fail("set_ffmpeg_executable_path", "ffprobe must sit in the same folder as ffmpeg.");
    const { tab, statuses } = setUp({ backend, picked: "/opt/ff/ffmpeg" });
    await tab.locateFfmpeg();
    expect(statuses).toEqual(["ffprobe must sit in the same folder as ffmpeg."]);
    backend.reply("set_ffmpeg_executable_path", { available: true, ffmpegPath: "/opt/ff/ffmpeg", message: "FFmpeg and ffprobe are ready." });
    await tab.locateFfmpeg();
    expect(tab.state.ffmpeg).toEqual({ available: true, ffmpegPath: "/opt/ff/ffmpeg", message: "FFmpeg and ffprobe are ready." });
    expect(backend.calls.at(-1)?.args).toEqual({ path: "/opt/ff/ffmpeg" });
  });
});

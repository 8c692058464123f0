import { describe, expect, it } from "vitest";
import { ModelCatalog, preferredModelPath, type WhisperModelInfo } from "../../src/lib/modelCatalog";
import { FakeBackend, flush } from "./support/fakes";

const model = (id: string, state: Partial<WhisperModelInfo> = {}): WhisperModelInfo => ({
  id,
  relativePath: `models/ggml-${id}.bin`,
  installed: false,
  ...state,
});
const ready = { installed: true };

describe("choosing a model", () => {
  it.each([
    [[model("small", ready), model("medium", ready)], "models/ggml-medium.bin"],
    [[model("tiny", { installed: true, downloading: true }), model("base-en", ready)], "models/ggml-base-en.bin"],
    [[model("custom", ready), model("tiny", { installed: true, incomplete: true })], "models/ggml-custom.bin"],
    [[model("tiny")], null],
  ])("%#", (models, path) => {
    expect(preferredModelPath(models)).toBe(path);
  });

  it("keeps a ready selection at the first load, else takes the preferred, else the first entry", () => {
    const catalog = new ModelCatalog(new FakeBackend(true));
    catalog.setModelPath("models/ggml-small.bin");
    catalog.firstLoad([model("small", ready), model("medium", ready)]);
    expect(catalog.state.modelPath).toBe("models/ggml-small.bin");
    expect(catalog.state.catalogReady).toBe(true);

    const fresh = new ModelCatalog(new FakeBackend(true));
    fresh.firstLoad([model("tiny"), model("base")]);
    expect(fresh.state.modelPath).toBe("models/ggml-tiny.bin");
    const failed = new ModelCatalog(new FakeBackend(true));
    failed.firstLoad(null);
    expect(failed.state).toMatchObject({ modelPath: "", catalogReady: true });
  });
});

describe("refreshes", () => {
  it("never lets an older answer overwrite a newer one", async () => {
    const backend = new FakeBackend(true);
    const catalog = new ModelCatalog(backend);
    backend.hold("list_whisper_models", [model("tiny")]);
    const slow = catalog.refresh();
    backend.reply("list_whisper_models", [model("tiny", ready)]);
    await catalog.refresh();
    backend.release("list_whisper_models");
    await slow;
    expect(catalog.state.models).toEqual([model("tiny", ready)]);
  });

  it("follows download events, and refreshes when a download ends", async () => {
    const backend = new FakeBackend(true).reply("list_whisper_models", [model("base", ready)]);
    const catalog = new ModelCatalog(backend);
    catalog.downloadEvent({ modelId: "base", phase: "progress", bytesReceived: 10, bytesTotal: 100 });
    expect(catalog.state.progress).toEqual({ base: { bytesReceived: 10, bytesTotal: 100 } });
    catalog.downloadEvent({ modelId: "base", phase: "done" });
    await flush();
    expect(catalog.state.progress).toEqual({});
    expect(catalog.state.models).toEqual([model("base", ready)]);
  });

  it("selects a downloaded model when the selection is not ready, and keeps a ready selection", async () => {
    const backend = new FakeBackend(true);
    const catalog = new ModelCatalog(backend);
    catalog.firstLoad([model("tiny"), model("base"), model("small")]);
    expect(catalog.state.modelPath).toBe("models/ggml-tiny.bin");
    backend.reply("list_whisper_models", [model("tiny"), model("base"), model("small", ready)]);
    catalog.downloadEvent({ modelId: "base", phase: "error" });
    await flush();
    expect(catalog.state.modelPath).toBe("models/ggml-tiny.bin");
    catalog.downloadEvent({ modelId: "small", phase: "done" });
    await flush();
    expect(catalog.state.modelPath).toBe("models/ggml-small.bin");
    backend.reply("list_whisper_models", [model("tiny"), model("base", ready), model("small", ready)]);
    catalog.downloadEvent({ modelId: "base", phase: "done" });
    await flush();
    expect(catalog.state.modelPath).toBe("models/ggml-small.bin");
  });
});

describe("deleting", () => {
  it("releases the locks and tries once more when the file is busy, then selects the best remaining model", async () => {
    const backend = new FakeBackend(true);
    const catalog = new ModelCatalog(backend);
    catalog.firstLoad([model("medium", ready), model("small", ready)]);
    expect(catalog.state.modelPath).toBe("models/ggml-medium.bin");
    let tries = 0;
    const invoke = backend.invoke.bind(backend);
    backend.invoke = (name, args) => {
      if (name === "delete_whisper_model" && tries++ === 0) {
        return Promise.reject("Could not delete /m/ggml-medium.bin: Text file busy (os error 26). Close…");
      }
      return invoke(name, args);
    };
    backend.reply("delete_whisper_model", model("medium")).reply("release_whisper_locks_cmd", null);
    backend.reply("list_whisper_models", [model("medium"), model("small", ready)]);
    await catalog.deleteModel("medium");
    expect(backend.calls.map((call) => call.name)).toEqual(["release_whisper_locks_cmd", "delete_whisper_model", "list_whisper_models"]);
    expect(catalog.state.modelPath).toBe("models/ggml-small.bin");
  });

  it("does not retry another failure, and a cancel of an ended download is silent", async () => {
    const backend = new FakeBackend(true).fail("delete_whisper_model", "Could not delete x: Permission denied (os error 13)");
    const catalog = new ModelCatalog(backend);
    await expect(catalog.deleteModel("tiny")).rejects.toBe("Could not delete x: Permission denied (os error 13)");
    expect(backend.invoked("release_whisper_locks_cmd")).toBe(false);
    backend.fail("cancel_whisper_model_download", "No download is running.").reply("list_whisper_models", []);
    await expect(catalog.cancelDownload("tiny")).resolves.toBeUndefined();
  });
});

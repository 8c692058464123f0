import { describe, expect, it } from "vitest";
import { runStartup, type StartupHandlers, UPDATE_CHECK_DELAY_MS } from "../../src/frame/startup";
import { FakeBackend, flush, ManualClock } from "./support/fakes";

// Records what reaches the main window, in order.
function recordingHandlers(log: string[]): StartupHandlers {
  const note = (name: string) => (value?: unknown) => log.push(value === undefined ? name : `${name} ${JSON.stringify(value)}`);
  return {
    distributionChannel: note("store-build"),
    catalogLoaded: note("catalog"),
    catalogReady: note("catalog-ready"),
    modelDownload: note("model-download"),
    fileDrop: note("drop"),
    defaultVideosDir: note("videos-dir"),
    systemFonts: note("system-fonts"),
    transcribeProgress: note("transcribe-progress"),
    exportProgress: note("export-progress"),
    appVersion: note("version"),
    accel: note("accel"),
    accelLoaded: note("accel-loaded"),
    editorPreferences: note("prefs"),
    updateAvailable: note("update"),
    showSetupWizard: note("wizard"),
    startupNotice: note("notice"),
  };
}

function shellBackend(): FakeBackend {
  return new FakeBackend(true)
    .reply("get_distribution_channel", "direct")
    .reply("list_whisper_models", [{ id: "tiny" }])
    .reply("default_videos_dir", "/home/u/Videos")
    .reply("list_system_fonts", ["DejaVu Sans"])
    .reply("get_app_version", "0.2.3")
    .reply("get_transcribe_accel", { backend: "cpu", gpuAvailable: false })
    .reply("get_editor_preferences", { primaryLang: "de" })
    .reply("get_setup_wizard_status", { showWizard: false })
    .reply("check_for_updates_auto", { currentVersion: "0.2.3", updateAvailable: false, skippedSnooze: true });
}

describe("start-up inside the shell", () => {
  it("sends the requests and subscriptions in order and hands every answer over", async () => {
    const backend = shellBackend();
    const seen: string[] = [];
    const clock = new ManualClock();
    runStartup(backend, recordingHandlers(seen), clock);
    await flush();

    expect(backend.log).toEqual([
      "invoke get_distribution_channel",
      "invoke list_whisper_models",
      "listen whisper-model-download",
      "listen quorvane://drag-drop",
      "invoke default_videos_dir",
      "invoke list_system_fonts",
      "listen transcribe-progress",
      "listen export-progress",
      "invoke get_app_version",
      "invoke get_transcribe_accel",
      "listen accel-changed",
      "invoke get_editor_preferences",
      "invoke take_startup_notices",
      "invoke get_setup_wizard_status",
    ]);
    expect(seen).toEqual(
      expect.arrayContaining([
        "store-build false",
        'catalog [{"id":"tiny"}]',
        "catalog-ready",
        'videos-dir "/home/u/Videos"',
        'system-fonts ["DejaVu Sans"]',
        'version "0.2.3"',
        'accel {"backend":"cpu","gpuAvailable":false}',
        "accel-loaded",
        'prefs {"primaryLang":"de"}',
      ]),
    );
    expect(seen).not.toContain("wizard");

    clock.advance(UPDATE_CHECK_DELAY_MS - 1);
    expect(backend.invoked("check_for_updates_auto")).toBe(false);
    clock.advance(1);
    expect(backend.invoked("check_for_updates_auto")).toBe(true);
  });

  it("hands each start-up notice to the status line", async () => {
    const backend = shellBackend().reply("take_startup_notices", ["Settings could not be read (x)", 7]);
    const seen: string[] = [];
    runStartup(backend, recordingHandlers(seen), new ManualClock());
    await flush();
    expect(seen.filter((entry) => entry.startsWith("notice"))).toEqual(['notice "Settings could not be read (x)"']);
  });

  it("comes up when every command fails", async () => {
    const backend = new FakeBackend(true); // every command rejects
    const seen: string[] = [];
    runStartup(backend, recordingHandlers(seen), new ManualClock());
    await flush();
    expect(seen).toEqual(
      expect.arrayContaining([
        "store-build false",
        "catalog-ready",
        "videos-dir null",
        "system-fonts []",
        'version "0.2.1"',
        "accel null",
        "accel-loaded",
        "prefs null",
      ]),
    );
    expect(seen.filter((entry) => entry.startsWith("catalog "))).toEqual([]);
  });

  it("asks for the setup wizard only once the catalogue has answered, also when it failed", async () => {
    const backend = shellBackend().hold("list_whisper_models", []).reply("get_setup_wizard_status", { showWizard: true });
    const seen: string[] = [];
    runStartup(backend, recordingHandlers(seen), new ManualClock());
    await flush();
    expect(backend.invoked("get_setup_wizard_status")).toBe(false);
    expect(seen).not.toContain("catalog-ready");

    backend.release("list_whisper_models");
    await flush();
    expect(seen).toContain("catalog-ready");
    expect(seen).toContain("wizard");
    expect(backend.calls.filter((call) => call.name === "get_setup_wizard_status")).toHaveLength(1);

    const failing = shellBackend().fail("list_whisper_models", "no catalogue");
    runStartup(failing, recordingHandlers([]), new ManualClock());
    await flush();
    expect(failing.log.indexOf("invoke get_setup_wizard_status")).toBeGreaterThan(failing.log.indexOf("invoke list_whisper_models"));
  });

  it.each([
    [{ updateAvailable: true, skippedSnooze: false, latestVersion: "0.3.0" }, true],
    [{ updateAvailable: true, skippedSnooze: true, latestVersion: "0.3.0" }, false],
    [{ updateAvailable: false, skippedSnooze: false, latestVersion: "0.2.3" }, false],
  ])("offers the update %j: %s", async (answer, offered) => {
    const backend = shellBackend().reply("check_for_updates_auto", { currentVersion: "0.2.3", ...answer });
    const seen: string[] = [];
    const clock = new ManualClock();
    runStartup(backend, recordingHandlers(seen), clock);
    clock.advance(UPDATE_CHECK_DELAY_MS);
    await flush();
    expect(seen.some((entry) => entry.startsWith("update "))).toBe(offered);
  });

  it("passes events on until disposed, then unsubscribes and drops late answers", async () => {
    const backend = shellBackend().hold("get_app_version", "0.2.3");
    const seen: string[] = [];
    const clock = new ManualClock();
    const startup = runStartup(backend, recordingHandlers(seen), clock);
    await flush();

    backend.emit("accel-changed", { backend: "cuda", gpuAvailable: true });
    backend.emit("quorvane://drag-drop", { paths: ["/v/a.txt", "/v/b.MKV", 7], position: { x: 1, y: 2 } });
    expect(seen).toContain('accel {"backend":"cuda","gpuAvailable":true}');
    expect(seen).toContain('drop ["/v/a.txt","/v/b.MKV"]');

    startup.dispose();
    expect(backend.listenerCount("accel-changed")).toBe(0);
    backend.release("get_app_version");
    clock.advance(UPDATE_CHECK_DELAY_MS);
    await flush();
    expect(seen).not.toContain('version "0.2.3"');
    expect(backend.invoked("check_for_updates_auto")).toBe(false);
  });

  it("ends subscriptions that are confirmed only after it was disposed", async () => {
    const backend = shellBackend();
    runStartup(backend, recordingHandlers([]), new ManualClock()).dispose();
    await flush();
    for (const event of ["accel-changed", "quorvane://drag-drop", "transcribe-progress", "export-progress", "whisper-model-download"]) {
      expect(backend.listenerCount(event), event).toBe(0);
    }
  });
});

describe("start-up in browser preview", () => {
  it("sends nothing and counts what would come from the back end as arrived", async () => {
    const backend = new FakeBackend(false);
    const seen: string[] = [];
    const clock = new ManualClock();
    runStartup(backend, recordingHandlers(seen), clock);
    clock.advance(10_000);
    await flush();
    expect(backend.log).toEqual([]);
    expect(seen).toEqual(["catalog-ready", "system-fonts []", "accel-loaded", "prefs null"]);
  });
});

import { describe, expect, it } from "vitest";
import { PLACEHOLDER_DIGEST, readUpdateResult, STORE_NOTE, UpdateDialogModel, updateView, type UpdateCheckResult } from "../../src/lib/updateDialog";
import { FakeBackend, flush } from "./support/fakes";

const answer = (fields: Partial<UpdateCheckResult> = {}): UpdateCheckResult => ({
  currentVersion: "0.2.3",
  latestVersion: "0.3.0",
  updateAvailable: true,
  notes: "Faster export.\nFixes.",
  nsisUrl: "https://quorvane.app/dl/Quorvane.AppImage",
  msiUrl: "https://quorvane.app/dl/quorvane.deb",
  sha256: "ab".repeat(32),
  feedUrl: "https://quorvane.app/updates/linux.json",
  error: null,
  skippedSnooze: false,
  ...fields,
});

function setUp(inShell = true) {
  const backend = new FakeBackend(inShell);
  const opened: string[] = [];
  const model = new UpdateDialogModel(backend, (url) => opened.push(url));
  return { backend, model, opened };
}

describe("what the update dialog shows", () => {
  it.each<[string, Partial<UpdateCheckResult>, unknown]>([
    ["an update with both installers, notes and a digest", {}, {
      kind: "result", versionLine: "Current: 0.2.3 · Latest: 0.3.0", available: true, notes: "Faster export.\nFixes.",
      downloads: [{ label: "Download AppImage", url: "https://quorvane.app/dl/Quorvane.AppImage" }, { label: "Download .deb", url: "https://quorvane.app/dl/quorvane.deb" }],
      digest: "ab".repeat(32),
    }],
    ["no installer and the placeholder digest", { nsisUrl: null, msiUrl: null, sha256: PLACEHOLDER_DIGEST }, { downloads: [], digest: null }],
    ["no update, no latest version", { updateAvailable: false, latestVersion: null }, { versionLine: "Current: 0.2.3", available: false, downloads: [] }],
    ["an error", { error: "Update feed returned HTTP 503 — try again later." }, { kind: "error", error: "Update feed returned HTTP 503 — try again later." }],
  ])("%s", (_, fields, expected) => {
    expect(updateView({ result: answer(fields), checking: false, storeBuild: false, note: null })).toMatchObject(expected as object);
  });

  it("the store build shows its note and the notes only, never an error", () => {
    expect(updateView({ result: answer({ error: "boom" }), checking: false, storeBuild: true, note: null })).toEqual({ kind: "store", notes: "Faster export.\nFixes." });
    expect(STORE_NOTE).toMatch(/^This is the .* build\./);
    expect(updateView({ result: null, checking: true, storeBuild: false, note: null })).toEqual({ kind: "checking" });
  });
});

describe("the update dialog's flows", () => {
  it("shows a handed-in result without a request; Check again fetches; closing drops the result and reopening checks", async () => {
    const { backend, model } = setUp();
    backend.reply("check_for_updates", answer({ latestVersion: "0.4.0" }));
    await model.opened(answer());
    expect(backend.invoked("check_for_updates")).toBe(false);
    await model.check();
    expect(model.state.result?.latestVersion).toBe("0.4.0");
    model.closed();
    expect(model.state.result).toBeNull();
    backend.reply("check_for_updates", answer({ latestVersion: "0.5.0" }));
    await model.opened(null);
    expect(model.state.result?.latestVersion).toBe("0.5.0");
    expect(backend.calls.filter((c) => c.name === "check_for_updates")).toHaveLength(2);
  });

  it("a failed request becomes a result carrying its text; outside the shell it says the app is needed", async () => {
    const { backend, model } = setUp();
    backend.fail("check_for_updates", "lost the bridge");
    await model.check();
    expect(model.state).toMatchObject({ checking: false, result: { currentVersion: "?", updateAvailable: false, error: "lost the bridge" } });
    const outside = setUp(false).model;
    await outside.opened(null);
    expect(outside.state.result).toMatchObject({ currentVersion: "0.1.0", error: "Update check requires the desktop app." });
  });

  it("a check that ends after the dialog closed is not shown", async () => {
    const { backend, model } = setUp();
    backend.hold("check_for_updates", answer());
    const running = model.opened(null);
    expect(model.state.checking).toBe(true);
    model.closed();
    backend.release("check_for_updates");
    await running;
    expect(model.state).toMatchObject({ result: null, checking: false });
  });

  it("a download the back end cannot open is opened by the page only under the two allowed roots, with a line either way", async () => {
    const { backend, model, opened } = setUp();
    backend.fail("open_update_download", "Could not open download: no browser");
    await model.download(" https://quorvane.app/dl/Quorvane.AppImage ");
    await model.download("https://github.com/maker/releases/x.deb");
    await model.download("https://evil.example/x.deb");
    expect(opened).toEqual(["https://quorvane.app/dl/Quorvane.AppImage", "https://github.com/maker/releases/x.deb"]);
    expect(model.state.note).toBe("Could not open the download: Could not open download: no browser");
    backend.reply("open_update_download", null);
    await model.download("https://quorvane.app/dl/a");
    expect(model.state.note).toBeNull();
  });

  it("the channel marks the store build; Remind me later closes even when the snooze fails", async () => {
    const { backend, model } = setUp();
    backend.reply("get_distribution_channel", "Store");
    await model.loadChannel();
    expect(model.state.storeBuild).toBe(true);
    backend.fail("snooze_update_check", "disk full");
    let closed = false;
    await model.remindLater(() => (closed = true));
    await flush();
    expect(closed).toBe(true);
    expect(readUpdateResult({ currentVersion: 3, updateAvailable: "yes" })).toMatchObject({ currentVersion: "?", updateAvailable: false });
  });
});

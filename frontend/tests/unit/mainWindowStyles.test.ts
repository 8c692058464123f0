import { describe, expect, it } from "vitest";
import { AutoSrtLedger } from "../../src/lib/autoSrt";
import { ConfirmPrompt } from "../../src/lib/confirmPrompt";
import { initialEditorPrefsState } from "../../src/lib/editorPrefs";
import { MainWindow } from "../../src/lib/mainWindow";
import { ModelCatalog } from "../../src/lib/modelCatalog";
import { defaultPrimaryStyle, defaultSecondaryStyle } from "../../src/lib/subtitleStyle";
import { FakeBackend, flush, ManualClock, MemoryStore } from "./support/fakes";

function setUp(inShell = true) {
  const backend = new FakeBackend(inShell).reply("ensure_subtitle_font", "/fonts");
  const clock = new ManualClock();
  const store = new MemoryStore();
  const win = new MainWindow({
    backend,
    clock,
    now: () => clock.now,
    prompt: new ConfirmPrompt(),
    catalog: new ModelCatalog(backend),
    ledger: new AutoSrtLedger(store),
    pickOpenPath: async () => null,
    initialTab: "subtitles",
    initialPrefs: initialEditorPrefsState("fast"),
    viewStore: store,
  });
  const fontIds = () => backend.calls.filter((call) => call.name === "ensure_subtitle_font").map((call) => call.args?.fontId);
  return { backend, win, fontIds };
}

describe("styles and speakers from the style card and the preview", () => {
  it("merges a partial style over the right line and marks the project", () => {
    const { win } = setUp();
    win.setPrimaryStyle({ marginV: 120 });
    win.setSecondaryStyle({ fontSizePx: 30, color: "#abc" });
    expect(win.state.primaryStyle).toEqual({ ...defaultPrimaryStyle, marginV: 120 });
    expect(win.state.secondaryStyle).toEqual({ ...defaultSecondaryStyle, fontSizePx: 30, color: "#aabbcc" });
    expect(win.state.dirty).toBe(true);
  });

  it("asks the back end for a burn-in font only when the family changes, and only inside the shell", async () => {
    const { win, fontIds } = setUp();
    win.setSystemFonts(["DejaVu Sans", "DejaVu Serif"]);
    win.setPrimaryStyle({ fontName: "My Font" });
    win.setPrimaryStyle({ marginV: 10 });
    win.setSecondaryStyle({ fontName: "dejavu serif" });
    await flush();
    expect(fontIds()).toEqual(["my-font"]);
    const outside = setUp(false);
    outside.win.setSystemFonts([]);
    expect(outside.win.state.systemFonts).toEqual([defaultPrimaryStyle.fontName]);
    outside.win.setPrimaryStyle({ fontName: "Roboto" });
    await flush();
    expect(outside.fontIds()).toEqual([]);
  });

  it("fetches no font before the installed families are known, then those of the styles that are not installed", async () => {
    const { win, fontIds } = setUp();
    win.setPrimaryStyle({ fontName: "Roboto" });
    win.setSecondaryStyle({ fontName: "Noto Sans" });
    await flush();
    expect(fontIds()).toEqual([]);
    win.setSystemFonts(["DejaVu Sans", "Noto Sans", 7, "  "]);
    await flush();
    expect(win.state.systemFonts).toEqual(["DejaVu Sans", "Noto Sans"]);
    expect(fontIds()).toEqual(["roboto"]);
  });

  it("changes one speaker's colour or name, keeps the others and marks", () => {
    const { win } = setUp();
    win.setSpeakerColors({ b: "#123456" });
    win.setSpeakerNames({ c: "Cleo" });
    expect(win.state.prefs.speakerColors).toEqual({ a: "#ffffff", b: "#123456", c: "#22d3ee" });
    expect(win.state.prefs.speakerNames).toEqual({ a: "Speaker 1", b: "Speaker 2", c: "Cleo" });
    expect(win.state.dirty).toBe(true);
  });
});

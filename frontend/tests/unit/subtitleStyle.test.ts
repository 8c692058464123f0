import { describe, expect, it } from "vitest";
import {
  defaultPrimaryStyle,
  defaultSecondaryStyle,
  ensureBurnFont,
  fontIdOf,
  isSystemOnly,
  isWebFont,
  loadPreviewFont,
  mergeStyle,
  readSubtitleStyle,
  readNamesInInterfaceFont,
  readSystemFonts,
  webFontFamilies,
  webFontId,
  type PreviewFontDocument,
} from "../../src/lib/subtitleStyle";
import { FakeBackend } from "./support/fakes";

/** A page head that records the stylesheet links added to it. */
class FakeDocument implements PreviewFontDocument {
  readonly links: Array<{ id: string; rel: string; href: string }> = [];
  head = { appendChild: (node: never) => this.links.push(node) };
  getElementById(id: string) {
    return this.links.find((link) => link.id === id) ?? null;
  }
  createElement() {
    return { id: "", rel: "", href: "" };
  }
}

describe("styles", () => {
  it("the secondary defaults differ from the primary ones in size, colour and margin only", () => {
    expect(defaultSecondaryStyle).toEqual({ ...defaultPrimaryStyle, fontSizePx: 36, color: "#e5e5e5", marginV: 12 });
  });

  it("reads a stored style key by key: known keys of the right type, #rgb spelled out, defaults for the rest", () => {
    const stored = JSON.parse(
      '{"fontName":"Roboto","fontSizePx":"60","bold":true,"color":7,"outlineColor":"#00FF7f","backColor":"#aBc","marginV":null,"__proto__":{"polluted":true},"extra":"x"}',
    );
    const style = readSubtitleStyle(stored, defaultPrimaryStyle);
    expect(style).toEqual({ ...defaultPrimaryStyle, fontName: "Roboto", bold: true, outlineColor: "#00FF7f", backColor: "#aaBBcc" });
    expect(Object.keys(style)).toEqual(Object.keys(defaultPrimaryStyle));
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(style)).toBe(Object.prototype);
  });

  it("fills a missing boxOpacity with 80 and reads anything but an object as the defaults", () => {
    const { boxOpacity: _, ...withoutBox } = defaultPrimaryStyle;
    expect(readSubtitleStyle({ ...withoutBox, boxOpacity: undefined }, defaultPrimaryStyle).boxOpacity).toBe(80);
    for (const stored of [null, "style", [1, 2], 42]) expect(readSubtitleStyle(stored, defaultSecondaryStyle)).toEqual(defaultSecondaryStyle);
  });

  it("merges an editor's partial change, taking colours only as #rrggbb", () => {
    expect(mergeStyle(defaultPrimaryStyle, { outline: 4, color: "#123abc" })).toEqual({ ...defaultPrimaryStyle, outline: 4, color: "#123abc" });
    expect(mergeStyle(defaultPrimaryStyle, { color: "#fff',x" })).toEqual(defaultPrimaryStyle);
  });
});

describe("fonts", () => {
  it("offers 30 web families with derived ids", () => {
    expect(webFontFamilies).toHaveLength(30);
    expect(webFontId("source sans 3")).toBe("source-sans-3");
    expect(webFontId("IBM Plex Sans")).toBe("ibm-plex-sans");
    expect(webFontId("Arial")).toBeNull();
  });

  it.each([
    ["  Plus Jakarta Sans ", "plus-jakarta-sans"],
    ["My Font!!", "my-font"],
    ["Jim's Hand", "jim-s-hand"],
    ["!!!", ""],
  ])("fontIdOf(%j) is %j", (name, id) => {
    expect(fontIdOf(name)).toBe(id);
  });

  it("counts the installed families as the system's, ignoring case, a web family among them too", () => {
    const installed = ["DejaVu Sans", "Roboto"];
    expect([isSystemOnly(" dejavu SANS ", installed), isSystemOnly("Roboto", installed), isSystemOnly("Arial", installed)]).toEqual([true, true, false]);
    expect([isSystemOnly("Roboto", []), isWebFont(" roboto ")]).toEqual([false, true]);
  });

  it("reads the installed families from the back end's answer", () => {
    expect(readSystemFonts([" DejaVu Sans ", "", 3, null, "Noto Sans"])).toEqual(["DejaVu Sans", "Noto Sans"]);
    expect(readSystemFonts({ families: ["DejaVu Sans"] })).toEqual([]);
    const records = [{ family: " DejaVu Sans ", drawsOwnName: true }, { family: "D050000L", drawsOwnName: false }, { drawsOwnName: false }];
    expect([readSystemFonts(records), readNamesInInterfaceFont(records)]).toEqual([["DejaVu Sans", "D050000L"], ["D050000L"]]);
  });

  it("adds a web font's stylesheet once per page, none for installed fonts, and none before they are known", () => {
    const doc = new FakeDocument();
    loadPreviewFont("Roboto", null, doc);
    loadPreviewFont("DejaVu Sans", ["DejaVu Sans", "Inter"], doc);
    loadPreviewFont("inter", ["DejaVu Sans", "Inter"], doc);
    loadPreviewFont("  ", [], doc);
    loadPreviewFont("Plus Jakarta Sans", [], doc);
    loadPreviewFont("plus jakarta sans", [], doc);
    expect(doc.links).toEqual([
      {
        id: "gf-css-plus-jakarta-sans",
        rel: "stylesheet",
        href: "https://fonts.googleapis.com/css2?family=Plus+Jakarta+Sans:wght@400;700&display=swap",
      },
    ]);
    loadPreviewFont("Roboto", []);
  });

  it("takes stylesheets from the service the shell is configured with, and none when it allows none", () => {
    const doc = new FakeDocument();
    loadPreviewFont("Roboto", [], doc, "http://127.0.0.1:8123/css");
    loadPreviewFont("Inter", [], doc, null);
    expect(doc.links.map((link) => link.href)).toEqual(["http://127.0.0.1:8123/css/css2?family=Roboto:wght@400;700&display=swap"]);
  });

  it("asks the back end for the burn-in font files of families that are not installed only", async () => {
    const backend = new FakeBackend().reply("ensure_subtitle_font", "/data/fonts");
    const installed = ["DejaVu Sans", "Inter"];
    for (const name of ["dejavu sans", "Inter", "", "!!!", " Roboto ", "Jim's Hand", "Arial"]) await ensureBurnFont(backend, name, installed);
    expect(backend.calls).toEqual([
      { name: "ensure_subtitle_font", args: { fontId: "roboto" } },
      { name: "ensure_subtitle_font", args: { fontId: "jim-s-hand" } },
      { name: "ensure_subtitle_font", args: { fontId: "arial" } },
    ]);
    await expect(ensureBurnFont(new FakeBackend().fail("ensure_subtitle_font", "Font download failed"), "Inter", [])).rejects.toBe(
      "Font download failed",
    );
  });
});

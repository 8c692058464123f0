import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  errorText,
  inShell,
  invoke,
  mediaUrl,
  NOT_IN_SHELL,
  openUrl,
  pickOnePath,
  pickSavePath,
  subscribe,
  subscribeFileDrops,
  webFontStylesheetBase,
  type ShellBridge,
} from "../../src/bridge";

// A stand-in for the object the shell injects, with the same contract.
function fakeShell() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>): Promise<unknown> => {
      if (name === "get_app_version") return "0.2.3";
      if (name === "echo") return args;
      if (name === "broken") throw new Error("Error object from the shell");
      throw `unknown command ${name}`;
    }),
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return vi.fn(() => set.delete(handler));
    }),
    dialog: {
      open: vi.fn(async (): Promise<string | string[] | null> => "/home/u/a.mp4"),
      save: vi.fn(async (): Promise<string | null> => null),
    },
    openUrl: vi.fn(async (url: string) => {
      if (!/^(https?:\/\/|mailto:|tel:)/.test(url)) throw `Not allowed to open ${url}`;
    }),
    mediaUrl: vi.fn(async (path: string) => {
      if (!path.startsWith("/")) throw new Error(`Not a media path: ${path}`);
      return `http://127.0.0.1:4000/token${path}`;
    }),
  } satisfies ShellBridge;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((handler) => handler(payload));
  return { bridge, emit };
}

describe("bridge inside the shell", () => {
  let shell: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    shell = fakeShell();
    vi.stubGlobal("window", { __QUORVANE__: shell.bridge });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("calls commands and sends arguments without a value as null", async () => {
    expect(inShell()).toBe(true);
    expect(await invoke("get_app_version")).toBe("0.2.3");
    expect(await invoke("echo", { path: "/a", url: undefined, n: 0 })).toEqual({ path: "/a", url: null, n: 0 });
    expect(shell.bridge.invoke).toHaveBeenCalledWith("get_app_version", {});
  });

  it("hands the preview the web-font service the shell is configured with, or none", () => {
    vi.stubGlobal("window", { __QUORVANE__: { ...shell.bridge, webFontCss: "http://127.0.0.1:8123" } });
    expect(webFontStylesheetBase()).toBe("http://127.0.0.1:8123");
    vi.stubGlobal("window", { __QUORVANE__: { ...shell.bridge, webFontCss: null } });
    expect(webFontStylesheetBase()).toBeNull();
  });

  it("rejects with the error text as a plain string", async () => {
    await expect(invoke("nope")).rejects.toBe("unknown command nope");
    await expect(invoke("broken")).rejects.toBe("Error object from the shell");
  });

  it("delivers events until unsubscribed, and a throwing handler does not break delivery", async () => {
    const seen: unknown[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await subscribe("accel-changed", () => {
      throw new Error("handler fault");
    });
    const stop = await subscribe("accel-changed", (payload) => seen.push(payload));
    shell.emit("accel-changed", { gpuAvailable: true });
    stop();
    stop();
    shell.emit("accel-changed", { gpuAvailable: false });
    expect(seen).toEqual([{ gpuAvailable: true }]);
    expect(error).toHaveBeenCalledTimes(2); // the throwing handler stays subscribed
  });

  it("reads dropped paths from the drag-drop event and ignores malformed payloads", async () => {
    const drops: string[][] = [];
    await subscribeFileDrops((paths) => drops.push(paths));
    shell.emit("quorvane://drag-drop", { paths: ["/v/one.mp4", 3, "/v/two.srt"] });
    shell.emit("quorvane://drag-drop", { files: ["/v/x.mp4"] });
    shell.emit("quorvane://drag-drop", null);
    expect(drops).toEqual([["/v/one.mp4", "/v/two.srt"], [], []]);
  });

  it("asks the open dialog for one item and treats a list as a cancel", async () => {
    expect(await pickOnePath({ title: "Open video", multiple: true })).toBe("/home/u/a.mp4");
    expect(shell.bridge.dialog.open).toHaveBeenCalledWith({ title: "Open video", multiple: false });
    shell.bridge.dialog.open.mockResolvedValueOnce(["/a.mp4", "/b.mp4"]);
    expect(await pickOnePath({ title: "Open video" })).toBeNull();
    expect(await pickSavePath({ title: "Save SRT" })).toBeNull();
  });

  it("opens allowed addresses and passes the opener's refusal on as text", async () => {
    await openUrl("https://ffmpeg.org");
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("Not allowed to open file:///etc/passwd");
  });

  it("answers the media address of a video, and the shell's refusal as text", async () => {
    expect(await mediaUrl("/home/u/a.mp4")).toBe("http://127.0.0.1:4000/token/home/u/a.mp4");
    await expect(mediaUrl("a.mp4")).rejects.toBe("Not a media path: a.mp4");
  });
});

describe("bridge in browser preview", () => {
  beforeEach(() => vi.stubGlobal("window", {}));
  afterEach(() => vi.unstubAllGlobals());

  it("is not in the shell and every call fails at once", async () => {
    expect(inShell()).toBe(false);
    await expect(invoke("get_app_version")).rejects.toBe(NOT_IN_SHELL);
    await expect(subscribe("accel-changed", () => {})).rejects.toBe(NOT_IN_SHELL);
    await expect(pickOnePath({})).rejects.toBe(NOT_IN_SHELL);
    await expect(openUrl("https://vite.dev")).rejects.toBe(NOT_IN_SHELL);
    expect(await mediaUrl("/home/u/a.mp4")).toBeNull();
    expect(webFontStylesheetBase()).toBe("https://fonts.googleapis.com");
  });
});

it.each([
  ["text", "text"],
  [new Error("boom"), "boom"],
  [{ code: 1 }, '{"code":1}'],
  [null, "Unknown error"],
])("errorText(%j) is %j", (error, text) => {
  expect(errorText(error)).toBe(text);
});

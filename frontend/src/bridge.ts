// The one way the page reaches the desktop shell. Everything else in the front end calls these
// functions and never touches `window.__QUORVANE__` itself.
//
// Contract of the page-side object that the shell injects before the page's scripts run
// (`window.__QUORVANE__`); the shell implements exactly this:
//
//   invoke(name: string, args?: object): Promise<unknown>
//     Runs the back-end command `name` with `args` (a JSON object of camelCase keys; absent means {}).
//     Resolves with the command's JSON value (null for commands that answer nothing) and rejects with
//     the command's error text as a plain string, never an Error object.
//
//   listen(event: string, handler: (payload: unknown) => void): () => void
//     Calls `handler` with the JSON payload of every later `event`, whoever sent it, until the returned
//     function is called (calling it twice is harmless). Events the shell sends:
//       "transcribe-progress", "export-progress", "accel-changed", "whisper-model-download",
//       "whisper-cuda-install"   the back end's events, payload as the back end emits it;
//       "quorvane://drag-drop"   files dropped on the window: payload {paths: string[]} holding the
//                                absolute paths in the order of the drop (extra keys are ignored).
//
//   dialog.open(options): Promise<string | string[] | null>
//     The native open dialog. options: {title?: string, defaultPath?: string | null,
//     multiple?: boolean, directory?: boolean, filters?: {name: string, extensions: string[]}[]}
//     (extensions without the dot). Resolves null when cancelled, the chosen path, or a list of paths
//     when `multiple` was true. `directory` chooses a folder instead of a file.
//
//   dialog.save(options): Promise<string | null>
//     The native save dialog. options: {title?, defaultPath?, filters?} as above; `defaultPath` may be
//     a full path or a bare file name. Resolves the chosen path or null when cancelled.
//
//   openUrl(url: string): Promise<void>
//     Hands the address to the user's browser or mail program. Only "mailto:", "tel:", "http://" and
//     "https://" addresses are allowed; any other rejects with an error text.
//
//   mediaUrl(path: string): Promise<string>
//     The address from which a <video> element plays the local file `path` (the shell's loopback media
//     server, with this run's token). Rejects with an error text for a path that is not absolute or
//     not a video or audio file.
//
//   webFontCss: string | null
//     The configured web-font service whose "/css2" stylesheets the style preview loads (no final
//     "/"); the page's policy allows styles and fonts from it and its font host. null when the
//     policy allows no web fonts.
//
// Besides the object, the shell hands a `window.open(url, "_blank", "noopener,noreferrer")` request with
// an allowed address to the user's browser (see `openWebPage`), and refuses navigation away from the app.

import type { Backend } from "./lib/backend";
import { droppedPaths, EVENTS } from "./lib/events";
import { WEB_FONT_CSS_URL } from "./lib/siteConfig";

export type Unlisten = () => void;

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string | null;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string | null;
  filters?: FileFilter[];
}

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
  };
  openUrl(url: string): Promise<void>;
  mediaUrl(path: string): Promise<string>;
  webFontCss?: string | null;
}

declare global {
  interface Window {
    __QUORVANE__?: ShellBridge;
  }
}

export { EVENTS } from "./lib/events";

/** What a call answers when the page runs in an ordinary browser. */
export const NOT_IN_SHELL = "Not available outside the desktop app.";

function shellBridge(): ShellBridge | undefined {
  const scope = globalThis as { window?: Window };
  return scope.window?.__QUORVANE__;
}

/** True when the page runs inside the desktop shell (the bridge object is present). */
export function inShell(): boolean {
  return shellBridge() !== undefined;
}

/**
 * Where the style preview finds web-font stylesheets: the shell's configured service, null when the
 * shell allows none, and the public service in a plain browser.
 */
export function webFontStylesheetBase(): string | null {
  const bridge = shellBridge();
  if (!bridge) return WEB_FONT_CSS_URL;
  return typeof bridge.webFontCss === "string" && bridge.webFontCss !== "" ? bridge.webFontCss : null;
}

/** A rejection or thrown value as the text a status line shows. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return "Unknown error";
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// JSON drops keys whose value is undefined; the back end wants an optional argument without a value
// to arrive as null so absent and empty read the same on both sides.
function withNulls(args: Record<string, unknown>): Record<string, unknown> {
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) sent[key] = value === undefined ? null : value;
  return sent;
}

/** Calls a back-end command; resolves its JSON value, rejects with its error text (a string). */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_SHELL;
  try {
    return (await bridge.invoke(name, withNulls(args))) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/**
 * Subscribes to a shell event; resolves the unsubscribe operation. A handler that throws is reported on
 * the console and does not stop the other handlers.
 */
export async function subscribe(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_SHELL;
  let active = true;
  let stop: Unlisten;
  try {
    stop = bridge.listen(event, (payload) => {
      if (!active) return;
      try {
        handler(payload);
      } catch (error) {
        console.error(`handler of "${event}" failed:`, error);
      }
    });
  } catch (error) {
    throw errorText(error);
  }
  return () => {
    if (!active) return;
    active = false;
    stop();
  };
}

/** Subscribes to file drops on the window; the handler gets the dropped paths. */
export function subscribeFileDrops(handler: (paths: string[]) => void): Promise<Unlisten> {
  return subscribe(EVENTS.dragDrop, (payload) => handler(droppedPaths(payload)));
}

/**
 * Shows the open dialog for one file or folder. Resolves the chosen path, or null when the user
 * cancelled; a list (which a single pick never asks for) counts as a cancel.
 */
export async function pickOnePath(options: OpenDialogOptions): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_SHELL;
  try {
    const chosen = await bridge.dialog.open({ ...options, multiple: false });
    return typeof chosen === "string" ? chosen : null;
  } catch (error) {
    throw errorText(error);
  }
}

/** Shows the save dialog; resolves the chosen path or null when cancelled. */
export async function pickSavePath(options: SaveDialogOptions): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_SHELL;
  try {
    const chosen = await bridge.dialog.save(options);
    return typeof chosen === "string" ? chosen : null;
  } catch (error) {
    throw errorText(error);
  }
}

/** Opens an address in the user's browser through the shell's opener. */
export async function openUrl(url: string): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_SHELL;
  try {
    await bridge.openUrl(url);
  } catch (error) {
    throw errorText(error);
  }
}

/** The address that plays a local video in the page; null outside the shell. Rejects with the error text. */
export async function mediaUrl(path: string): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  try {
    return await bridge.mediaUrl(path);
  } catch (error) {
    throw errorText(error);
  }
}

/** Opens a web page in a new window; the shell passes such a request on to the user's browser. */
export function openWebPage(url: string): void {
  const scope = globalThis as { window?: Window };
  scope.window?.open(url, "_blank", "noopener,noreferrer");
}

/**
 * Opens a web page in the user's browser and answers whether one took it: inside the shell through its
 * opener, which says when the desktop has no browser (a new-window request would fail unseen); in a
 * plain browser as a new window.
 */
export async function openInBrowser(url: string): Promise<boolean> {
  if (!inShell()) {
    openWebPage(url);
    return true;
  }
  return openUrl(url).then(
    () => true,
    () => false,
  );
}

/** The back end as front-end logic sees it: this bridge, read afresh on each call. */
export const shellBackend: Backend = {
  get inShell() {
    return inShell();
  },
  invoke: (name, args) => invoke(name, args),
  subscribe: (event, handler) => subscribe(event, handler),
};

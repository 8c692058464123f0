// The automatic SRT copy beside the video (or in the output folder). That place is also where users
// keep their own subtitle files, so the program only ever deletes or replaces a file there that it
// wrote itself and that nobody has changed since: it remembers each copy's path and a digest of its
// content, in the view settings, so the record outlives a restart. Anything else is left alone, or
// replaced only after the user said yes.
import type { Backend } from "./backend";
import { autoSrtPath } from "./paths";
import { readRaw, writeRaw, type KeyValueStore } from "./viewSettings";

export const AUTO_SRT_KEY = "quorvane.autoSrtCopies";
/** How many copies are remembered; the oldest are forgotten first. */
const REMEMBERED = 200;

/** A digest of a text for telling "still the copy we wrote" apart from "changed since": not for secrets. */
export function contentDigest(text: string): string {
  // Two FNV-1a variants over the UTF-16 code units, with the length: a change that keeps all three is
  // not something an edit in a text editor produces by chance.
  let a = 0x811c9dc5;
  let b = 0x01000193 ^ text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    a = Math.imul(a ^ unit, 0x01000193) >>> 0;
    b = Math.imul(b ^ (unit + i), 0x5bd1e995) >>> 0;
  }
  return `${text.length.toString(16)}-${a.toString(16).padStart(8, "0")}${b.toString(16).padStart(8, "0")}`;
}

/** The copies the program wrote: path → digest, oldest first. */
export class AutoSrtLedger {
  /** `store` defaults to the page's local storage. */
  constructor(private readonly store?: KeyValueStore | null) {}

  private read(): Array<[string, string]> {
    try {
      const parsed: unknown = JSON.parse(readRaw(AUTO_SRT_KEY, this.store) ?? "[]");
      if (!Array.isArray(parsed)) return [];
      return parsed.filter(
        (entry): entry is [string, string] =>
          Array.isArray(entry) && typeof entry[0] === "string" && typeof entry[1] === "string",
      );
    } catch {
      return [];
    }
  }

  private write(entries: Array<[string, string]>): void {
    writeRaw(AUTO_SRT_KEY, JSON.stringify(entries.slice(-REMEMBERED)), this.store);
  }

  wrote(path: string, content: string): void {
    this.write([...this.read().filter(([known]) => known !== path), [path, contentDigest(content)]]);
  }

  forget(path: string): void {
    this.write(this.read().filter(([known]) => known !== path));
  }

  /** True when `content` is what the program last wrote to `path`. */
  isOurs(path: string, content: string): boolean {
    const entry = this.read().find(([known]) => known === path);
    return entry !== undefined && entry[1] === contentDigest(content);
  }
}

type OnDisk = { kind: "absent" } | { kind: "text"; content: string } | { kind: "unreadable" };

// The back end answers null for a path where nothing exists; any failure (no permission, not UTF-8)
// means something is there that we cannot vouch for.
async function onDisk(backend: Backend, path: string): Promise<OnDisk> {
  try {
    const content = await backend.invoke("read_text_file_if_exists", { path });
    if (content === null) return { kind: "absent" };
    return typeof content === "string" ? { kind: "text", content } : { kind: "unreadable" };
  } catch {
    return { kind: "unreadable" };
  }
}

/**
 * Removes the video's automatic copy before a new run, but only when it is still the copy the program
 * wrote. Answers the path when nothing of the program's is left there (also when there was no file),
 * null when there is no path, the file is someone else's, or the removal failed. Never rejects.
 */
export async function removeAutoSrt(
  backend: Backend,
  ledger: AutoSrtLedger,
  videoPath: string | null,
  outputFolder: string | null,
): Promise<string | null> {
  if (!backend.inShell) return null;
  const path = autoSrtPath(videoPath, outputFolder);
  if (!path) return null;
  const found = await onDisk(backend, path);
  if (found.kind === "absent") return path;
  if (found.kind !== "text" || !ledger.isOurs(path, found.content)) return null;
  try {
    await backend.invoke("remove_path_if_exists", { path });
  } catch {
    return null;
  }
  ledger.forget(path);
  return path;
}

export type AutoSaveOutcome = { saved: true } | { saved: false; error: string } | { saved: false; declined: true };

/**
 * Writes the automatic copy. A file there that the program did not write (or that was changed since)
 * is replaced only when `confirmReplace` answers true.
 */
export function saveAutoSrt(
  backend: Backend,
  ledger: AutoSrtLedger,
  path: string,
  content: string,
  confirmReplace: (path: string) => Promise<boolean>,
): Promise<AutoSaveOutcome> {
  return writeSrtAsked(backend, ledger, path, content, confirmReplace, "program");
}

/**
 * Writes an SRT file the user exported. It may land on the automatic copy's path: a file there that
 * is not the program's own copy is replaced only after `confirmReplace` said yes (no confirm: no), and
 * the written file is the user's from then on, so no later run removes or silently replaces it.
 */
export function saveExportedSrt(
  backend: Backend,
  ledger: AutoSrtLedger,
  path: string,
  content: string,
  confirmReplace?: (path: string) => Promise<boolean>,
): Promise<AutoSaveOutcome> {
  return writeSrtAsked(backend, ledger, path, content, confirmReplace, "user");
}

async function writeSrtAsked(
  backend: Backend,
  ledger: AutoSrtLedger,
  path: string,
  content: string,
  confirmReplace: ((path: string) => Promise<boolean>) | undefined,
  owner: "program" | "user",
): Promise<AutoSaveOutcome> {
  const found = await onDisk(backend, path);
  const ours = found.kind === "absent" || (found.kind === "text" && (found.content === content || ledger.isOurs(path, found.content)));
  if (!ours && !(confirmReplace ? await confirmReplace(path) : false)) return { saved: false, declined: true };
  try {
    await backend.invoke("write_text_file", { path, content });
  } catch (error) {
    return { saved: false, error: String(error) };
  }
  if (owner === "program") ledger.wrote(path, content);
  else ledger.forget(path);
  return { saved: true };
}

/** The note the status line gets for an automatic copy. */
export function autoSaveNote(path: string, outcome: AutoSaveOutcome): string {
  if (outcome.saved) return ` · saved ${path}`;
  if ("declined" in outcome) return ` · kept the existing ${path} (not auto-saved)`;
  return ` · could not auto-save SRT: ${outcome.error}`;
}

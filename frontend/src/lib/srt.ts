// SRT text to cues and back, and the editor's SRT import and export flows. The reader is forgiving
// (any line ends, missing index lines, files without blank lines between cues); the writer is strict
// (numbered from 1, "\n" only, no blank line inside a cue).
import { saveExportedSrt, type AutoSrtLedger } from "./autoSrt";
import type { Backend } from "./backend";
import { randomCueId, sortCues, uniqueCueIds, type Cue, type NewId } from "./cues";
import { formatSrtTime, srtTimeToMs } from "./cueTime";
import { IMPORT_SRT, SAVE_SRT } from "./fileDialogs";
import { baseNameOf, folderOf, joinPath } from "./paths";
import { cueLimitProblem } from "./project";
import type { OpenDialogOptions, SaveDialogOptions } from "../bridge";

export type SrtTextMode = "primary" | "secondary" | "both";

const TIME = String.raw`(?<!\d)(\d{2}):(\d{2}):(\d{2})[,.](\d{3})`;
const TIME_LINE = new RegExp(String.raw`${TIME}[ \t]*-->[ \t]*${TIME}`);
const TIME_LINE_STARTS = /\d{2}:\d{2}:\d{2}[,.]\d{3}[ \t]*-->/g;
const LINE_STARTING_WITH_TIME = /^\d{2}:\d{2}:\d{2}[,.]\d{3}[ \t]*-->/;
const INDEX_LINE = /^\d+[ \t]*$/;

/**
 * Cue blocks: runs of blank lines separate them, a line of nothing but blanks or tabs counting as
 * empty (editors leave them behind, and no reader takes one for text). A file that is one block yet holds several time lines
 * was written without blank lines; it is cut again before each number line that a time line follows.
 */
export function splitSrtBlocks(text: string): string[] {
  const blocks = text
    .split(/\n(?:[^\S\n]*\n)+/)
    .map((block) => block.trim())
    .filter((block) => block !== "");
  if (blocks.length !== 1 || (text.match(TIME_LINE_STARTS)?.length ?? 0) <= 1) return blocks;

  const lines = text.split("\n");
  const pieces: string[][] = [[]];
  lines.forEach((line, i) => {
    if (INDEX_LINE.test(line) && i + 1 < lines.length && LINE_STARTING_WITH_TIME.test(lines[i + 1])) pieces.push([]);
    pieces[pieces.length - 1].push(line);
  });
  const cut = pieces.map((piece) => piece.join("\n").trim()).filter((piece) => piece !== "");
  return cut.length > 1 ? cut : blocks;
}

/** The cues of an SRT text in file order, with new ids; blocks without a time line or text are skipped. */
export function parseSrtCues(text: unknown, newId: NewId = randomCueId): Cue[] {
  if (typeof text !== "string") return [];
  const normalized = text.replace(/\r\n/g, "\n").replace(/\r/g, "\n").trim();
  if (normalized === "") return [];
  const cues: Cue[] = [];
  for (const block of splitSrtBlocks(normalized)) {
    const lines = block.split("\n").filter((line) => line.trim() !== "");
    if (lines.length < 2) continue;
    const timeAt = /^\d+$/.test(lines[0].trim()) ? 1 : 0;
    const time = TIME_LINE.exec(lines[timeAt] ?? "");
    if (!time) continue;
    const body = lines.slice(timeAt + 1).join("\n").trim();
    if (body === "") continue;
    cues.push({
      id: newId(),
      startMs: srtTimeToMs(time[1], time[2], time[3], time[4]),
      endMs: srtTimeToMs(time[5], time[6], time[7], time[8]),
      text: body,
    });
  }
  return cues;
}

function cueTextFor(cue: Cue, mode: SrtTextMode): string {
  const secondary = cue.textSecondary !== undefined && cue.textSecondary !== "" ? cue.textSecondary : null;
  if (mode === "secondary") return secondary ?? cue.text;
  if (mode === "both") return secondary === null ? cue.text : `${cue.text}\n${secondary}`;
  return cue.text;
}

// White space as any reader of our SRT takes it: the page's own (which counts the byte-order mark)
// and the back end's (Unicode's, which counts U+0085).
const READER_BLANKS = /^[\s\u0085]+|[\s\u0085]+$/g;
const isBlankLine = (line: string) => line.replace(READER_BLANKS, "") === "";

// A text line that starts with a number and holds an arrow could be taken for a time line: FFmpeg's
// reader starts a cue at any such line, this page's at one that follows a number line.
const STARTS_WITH_NUMBER = /^[\s\u0085]*[-+\d]/;
const mayReadAsTimeLine = (line: string) => line.includes("-->") && STARTS_WITH_NUMBER.test(line);

/** Before such a line: shown as nothing, and no reader takes the line for a time. */
const TIME_LINE_GUARD = "\u200b";

// FFmpeg's reader cuts a line after 4,095 bytes, inside a character if need be; lines are cut
// before that, between characters, with room for the guard.
const MOST_LINE_BYTES = 4000;

const utf8Bytes = (code: number) => (code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4);

function linePieces(line: string): string[] {
  if (line.length * 3 <= MOST_LINE_BYTES) return [line];
  const pieces: string[] = [];
  let start = 0;
  let bytes = 0;
  for (let i = 0; i < line.length; ) {
    const code = line.codePointAt(i) as number;
    const units = code > 0xffff ? 2 : 1;
    if (bytes + utf8Bytes(code) > MOST_LINE_BYTES) {
      pieces.push(line.slice(start, i));
      start = i;
      bytes = 0;
    }
    bytes += utf8Bytes(code);
    i += units;
  }
  pieces.push(line.slice(start));
  return pieces;
}

/**
 * A cue text as every reader reads it back: no blank line (it would end the cue and turn the rest
 * into a block without a time line, which readers drop), no white space at either end (readers
 * trim it), no NUL (it ends FFmpeg's reading of the file), no line longer than FFmpeg reads as one,
 * and no line that reads as a time line.
 */
function srtCueText(text: string): string {
  return text
    .replace(READER_BLANKS, "")
    .replace(/\0/g, "\ufffd")
    .split(/\r\n|\r|\n/)
    .flatMap(linePieces)
    .filter((line) => !isBlankLine(line))
    .map((line) => (mayReadAsTimeLine(line) ? TIME_LINE_GUARD + line : line))
    .join("\n");
}

/** The SRT text of the cues in list order; "" for no cues. */
export function writeSrtText(cues: readonly Cue[], mode: SrtTextMode = "primary"): string {
  return cues
    .map((cue, k) => `${k + 1}\n${formatSrtTime(cue.startMs)} --> ${formatSrtTime(cue.endMs)}\n${srtCueText(cueTextFor(cue, mode))}`)
    .join("\n\n");
}

// Flows ----------------------------------------------------------------------------------------------

/** What the SRT flows need of the main window. */
export interface SrtFlowHost {
  backend: Backend;
  pickOpenPath(options: OpenDialogOptions): Promise<string | null>;
  pickSavePath(options: SaveDialogOptions): Promise<string | null>;
  videoPath: string | null;
  /** The export settings' output folder; null (or empty) means the video's folder. */
  outputFolder: string | null;
  cues: readonly Cue[];
  /** Replaces the cue list as one undoable step. */
  commitCues(cues: Cue[]): void;
  showCuesTab(): void;
  markChanged(): void;
  setStatus(text: string): void;
  newId?: NewId;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function exportFolder(host: SrtFlowHost): string | null {
  return host.outputFolder || (host.videoPath ? folderOf(host.videoPath) : null);
}

function exportBaseName(host: SrtFlowHost): string {
  return host.videoPath ? baseNameOf(host.videoPath) : "subtitles";
}

async function defaultVideosDir(backend: Backend): Promise<string | null> {
  try {
    const dir = await backend.invoke("default_videos_dir");
    return typeof dir === "string" ? dir : null;
  } catch {
    return null;
  }
}

/**
 * Reads an SRT file chosen by the user into the project, replacing every cue as one undoable step.
 * A file without any valid cue empties the list. A cancelled dialog or a failed read changes nothing
 * and shows nothing.
 */
export async function importSrtFile(host: SrtFlowHost): Promise<void> {
  if (!host.backend.inShell) return;
  const startIn = exportFolder(host) ?? (await defaultVideosDir(host.backend));
  let path: string | null;
  let text: unknown;
  try {
    path = await host.pickOpenPath({ ...IMPORT_SRT, defaultPath: startIn });
    if (!path) return;
    text = await host.backend.invoke("read_text_file", { path });
  } catch {
    return;
  }
  const cues = sortCues(uniqueCueIds(parseSrtCues(text, host.newId), host.newId));
  const problem = cueLimitProblem(cues);
  if (problem) {
    host.setStatus(`Could not import ${path}: ${problem}`);
    return;
  }
  host.commitCues(cues);
  host.showCuesTab();
  host.markChanged();
  host.setStatus(`Imported ${cues.length} cues`);
}

/** How the SRT exports treat the file already at their path (see `saveExportedSrt`). */
export interface ExportedSrtFiles {
  ledger: AutoSrtLedger;
  /** Asks before another file is replaced; without it nothing is replaced. */
  confirmReplace?(path: string): Promise<boolean>;
}

/**
 * Writes both languages beside the video (or into the output folder). That is where the automatic
 * copy goes too: a file there that is not the program's own copy is replaced only after a yes.
 */
export async function exportSrtFile(host: SrtFlowHost, files: ExportedSrtFiles): Promise<void> {
  if (!host.backend.inShell || host.cues.length === 0) return;
  const folder = exportFolder(host);
  if (!folder) return saveSrtAs(host, files);
  const path = joinPath(folder, `${exportBaseName(host)}.srt`);
  const confirmReplace = files.confirmReplace?.bind(files);
  const outcome = await saveExportedSrt(host.backend, files.ledger, path, writeSrtText(host.cues, "both"), confirmReplace);
  if (outcome.saved) host.setStatus(`Exported SRT · ${plural(host.cues.length, "cue")} → ${path}`);
  else if ("declined" in outcome) host.setStatus(`Export SRT cancelled — kept the existing ${path}`);
  else host.setStatus(`Export SRT failed: ${outcome.error}`);
}

/**
 * Asks where to write the SRT file (the dialog asks before replacing a file); a cancel or a failed
 * write changes nothing and shows nothing.
 */
export async function saveSrtAs(host: SrtFlowHost, files: Pick<ExportedSrtFiles, "ledger">): Promise<void> {
  if (!host.backend.inShell || host.cues.length === 0) return;
  const name = `${exportBaseName(host)}.srt`;
  const folder = exportFolder(host);
  try {
    const path = await host.pickSavePath({ ...SAVE_SRT, defaultPath: folder ? joinPath(folder, name) : name });
    if (!path) return;
    await host.backend.invoke("write_text_file", { path, content: writeSrtText(host.cues, "both") });
    // The user's file now, even on the automatic copy's path: no later run may remove it.
    files.ledger.forget(path);
    host.setStatus(`Saved SRT → ${path}`);
  } catch {
    return;
  }
}

// The time texts of the editor: SRT-style times in the cue list and files, signed offsets and minute
// counters. Cue times are plain (possibly fractional) milliseconds; texts floor them.

const pad = (value: number, width: number) => String(value).padStart(width, "0");

/**
 * A time as whole milliseconds for a file: floored, at least 0, and 0 for a value that is not a finite
 * number, so no writer can put "NaN" or "Infinity" into a time field.
 */
export function wholeMs(ms: number): number {
  return Number.isFinite(ms) ? Math.max(0, Math.floor(ms)) : 0;
}

/** HH:MM:SS,mmm; hours grow past two digits from 100 hours on. Negative times and non-numbers read as 0. */
export function formatSrtTime(ms: number): string {
  const total = wholeMs(ms);
  const hours = Math.floor(total / 3_600_000);
  const minutes = Math.floor((total % 3_600_000) / 60_000);
  const seconds = Math.floor((total % 60_000) / 1000);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)},${pad(total % 1000, 3)}`;
}

/** Digit texts of a time to milliseconds; fields are not range-checked (75 minutes count as 75). */
export function srtTimeToMs(h: string, m: string, s: string, ms: string): number {
  return Number(h) * 3_600_000 + Number(m) * 60_000 + Number(s) * 1000 + Number(ms);
}

// Exactly two digits per field: a longer run of digits is not a time, so no digit may touch either side.
const TIME = String.raw`(?<!\d)(\d{2}):(\d{2}):(\d{2})[,.](\d{3})(?!\d)`;
const TIME_LINE = new RegExp(String.raw`${TIME}\s*-->\s*${TIME}`);
const ANY_TIME = new RegExp(TIME);

/** A typed or pasted time: the start of a whole time line, else the first time in the text, else null. */
export function parseCueTime(text: string): number | null {
  const trimmed = text.trim();
  const match = TIME_LINE.exec(trimmed) ?? ANY_TIME.exec(trimmed);
  return match ? srtTimeToMs(match[1], match[2], match[3], match[4]) : null;
}

const GROUPED = new Intl.NumberFormat("en-US");

/** "+1,250 ms", "−1,250 ms" (U+2212), or from a minute on "+01:05,300". */
export function formatOffsetMs(ms: number): string {
  const sign = ms < 0 ? "\u2212" : "+";
  const magnitude = Math.abs(Math.round(ms));
  if (magnitude < 60_000) return `${sign}${GROUPED.format(magnitude)} ms`;
  const time = formatSrtTime(magnitude);
  return sign + (time.startsWith("00:") ? time.slice(3) : time);
}

/** m:ss for a number of seconds; "—" when there is no number. */
export function formatMinSec(secs: number | null | undefined): string {
  if (secs === null || secs === undefined || Number.isNaN(secs)) return "—";
  const minutes = Math.floor(secs / 60);
  const seconds = Math.floor(secs - minutes * 60);
  return `${minutes}:${pad(seconds, 2)}`;
}

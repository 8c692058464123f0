// Text measures and clean-up behind the transcript post-processing: reading time, sentence ends,
// similarity of two cue texts, line wrapping, split points and the removal of fillers and stray
// punctuation.
import type { Cue } from "./cues";

// The white space of `\s`, tested by code so that the measures below need no temporary strings.
function isSpace(code: number): boolean {
  return (
    code === 32 ||
    (code >= 9 && code <= 13) ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** Whether the text holds nothing but white space. */
export function isBlankText(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isSpace(text.charCodeAt(i))) return false;
  return true;
}

/** Time a viewer needs for a text: 320 ms a word or 55 ms a character, whichever is more, 1..4 s. */
export function readingTimeMs(text: string): number {
  // Words and characters of the text with every run of white space made one blank, trimmed.
  let words = 0;
  let letters = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    if (isSpace(text.charCodeAt(i))) inWord = false;
    else {
      if (!inWord) words++;
      inWord = true;
      letters++;
    }
  }
  if (words === 0) return 1000;
  const characters = letters + words - 1;
  const estimate = Math.round(Math.max(words * 320, characters * 55));
  return Math.min(4000, Math.max(1000, estimate));
}

const tidyJoined = (text: string) => text.replace(/\s+/g, " ").replace(/ ([,.!?;:…])/g, "$1");

/** Cue texts as one line: single blanks, none before , . ! ? ; : or …. */
export function joinCueTexts(cues: readonly Pick<Cue, "text">[]): string {
  return tidyJoined(cues.map((cue) => cue.text.trim()).join(" ")).trim();
}

/**
 * `joinCueTexts` of texts already joined plus one more text. Joining is local to the seam, so the
 * joined part need not be looked at again.
 */
export function appendCueText(joined: string, text: string): string {
  const added = text.trim();
  if (added === "") return joined;
  // Most texts are tidy already (single blanks, none before a mark): the common case needs no replacing.
  if (isTidyText(added)) return joined === "" ? added : `${joined} ${added}`;
  return joined === "" ? tidyJoined(added).trim() : joined + tidyJoined(` ${added}`);
}

const isJoinMark = (char: string) => ",.!?;:…".includes(char);

/** Whether a trimmed text is as joining leaves it, and may follow a joined text after one blank. */
function isTidyText(trimmed: string): boolean {
  if (isJoinMark(trimmed[0])) return false;
  for (let i = 1; i < trimmed.length; i++) {
    const code = trimmed.charCodeAt(i);
    if (!isSpace(code)) continue;
    if (code !== 32 || trimmed[i + 1] === " " || isJoinMark(trimmed[i + 1])) return false;
  }
  return true;
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter((word) => word !== "").length;
}

// These tests run on every cue of long transcripts, so they read characters in place instead of
// trimming and matching: the same answers without a temporary string per call.

/** The stop mark that ends the trimmed text, looking past one closing straight quote; "" when none. */
function finalMark(text: string): string {
  let end = text.length;
  while (end > 0 && isSpace(text.charCodeAt(end - 1))) end--;
  if (end === 0) return "";
  let last = text[end - 1];
  if (last === '"' || last === "'") {
    if (end < 2) return "";
    last = text[end - 2];
  }
  return last === "." || last === "…" || last === "?" || last === "!" ? last : "";
}

/** Ends with . … or ? (optionally quoted); with ! only when the text is long enough to be a sentence. */
export function endsSentence(text: string): boolean {
  const mark = finalMark(text);
  if (mark === "!") {
    const trimmed = text.trim();
    return trimmed.length >= 28 || wordCount(trimmed) >= 4;
  }
  return mark !== "";
}

export function endsWithStop(text: string): boolean {
  return finalMark(text) !== "";
}

export function endsWithExclaimOrQuestion(text: string): boolean {
  const mark = finalMark(text);
  return mark === "!" || mark === "?";
}

export function hasCapitalStart(text: string): boolean {
  let start = 0;
  while (start < text.length && isSpace(text.charCodeAt(start))) start++;
  const code = text.charCodeAt(start);
  return code >= 65 && code <= 90;
}

const isKeptForCompare = (code: number) =>
  (code >= 97 && code <= 122) || (code >= 48 && code <= 57) || code === 95 || code === 39;

/**
 * Lower-case ASCII words for comparison. In one pass, it answers what collapsing white space,
 * trimming, lower-casing and then removing every character other than a-z, 0-9, "_", "'" and blanks
 * would: a removed character still separates blanks. A text without an ASCII letter compares as
 * empty, blanks, digits and punctuation notwithstanding: what is left of a sentence in another
 * script ("Привет, как дела?" leaves a blank) says nothing of what it says.
 */
export function normalizeForCompare(text: string): string {
  let out = "";
  let started = false;
  let blankPending = false;
  let hasLetter = false;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (isSpace(code)) {
      blankPending = started;
      continue;
    }
    if (blankPending) out += " ";
    blankPending = false;
    started = true;
    if (code >= 65 && code <= 90) {
      out += String.fromCharCode(code + 32);
      hasLetter = true;
    } else if (code >= 97 && code <= 122) {
      out += text[i];
      hasLetter = true;
    } else if (isKeptForCompare(code)) out += text[i];
    else if (code >= 128) {
      // A few letters lower-case to ASCII ones (the Kelvin sign to "k", dotted I to "i" and a dot).
      for (const lower of text[i].toLowerCase()) {
        const lowerCode = lower.charCodeAt(0);
        if (!isKeptForCompare(lowerCode)) continue;
        out += lower;
        if (lowerCode >= 97 && lowerCode <= 122) hasLetter = true;
      }
    }
  }
  return hasLetter ? out : "";
}

/** The words of a text from `normalizeForCompare` that similarity counts: those longer than one character. */
export function compareWords(normalized: string): string[] {
  // A normalised text holds no white space but blanks, so a plain split finds its words.
  return normalized.split(" ").filter((word) => word.length > 1);
}

/** Share of a's words (repeats counted) found among b's, over the larger word count. */
function wordOverlap(wordsA: readonly string[], wordsB: readonly string[]): number {
  if (wordsA.length === 0 || wordsB.length === 0) return 0;
  let found = 0;
  // Cue texts hold a few words: a scan of b's words beats building a set of them.
  for (const word of wordsA) if (wordsB.includes(word)) found++;
  return found / Math.max(wordsA.length, wordsB.length);
}

/** Whether two cue texts say the same thing closely enough to be a repeat of the recogniser. */
export function textsSimilar(a: string, b: string): boolean {
  return normalizedSimilar(normalizeForCompare(a), normalizeForCompare(b));
}

/**
 * `textsSimilar` of texts already passed through `normalizeForCompare`; a caller that compares each
 * text more than once hands in their `compareWords` too.
 */
export function normalizedSimilar(
  na: string,
  nb: string,
  wordsA: () => readonly string[] = () => compareWords(na),
  wordsB: () => readonly string[] = () => compareWords(nb),
): boolean {
  if (na === "" || nb === "") return false;
  if (na === nb) return true;
  const shorter = na.length <= nb.length ? na : nb;
  const longer = shorter === na ? nb : na;
  if (shorter.length < 10) return false;
  if (longer.includes(shorter)) return shorter.length / longer.length >= 0.65;
  return wordOverlap(wordsA(), wordsB()) >= 0.72;
}

/** At most two lines: the first filled up to `maxChars`, the rest on the second however long. */
export function wrapTwoLines(text: string, maxChars = 42): string {
  if (!text.includes("\n") && text.length <= maxChars) return text;
  const words = text.replace(/\n/g, " ").split(" ").filter((word) => word !== "");
  let first = words[0] ?? "";
  let taken = words.length > 0 ? 1 : 0;
  while (taken < words.length && first.length + 1 + words[taken].length <= maxChars) {
    first += ` ${words[taken]}`;
    taken++;
  }
  return taken < words.length ? `${first}\n${words.slice(taken).join(" ")}` : first;
}

/**
 * Where a long text with single blanks reads best in two, as the end of the first half and the start
 * of the second: before the last " and " near the middle (the "and" goes), else after the last comma
 * near it, else at the last blank near it; never within the first nine characters.
 */
export function splitPointIndexes(flat: string): { firstEnd: number; secondStart: number } | null {
  const half = Math.floor(flat.length / 2);
  const and = flat.toLowerCase().lastIndexOf(" and ", half + 12);
  if (and > 8) return { firstEnd: and, secondStart: and + 5 };
  const comma = flat.lastIndexOf(",", half + 8);
  if (comma > 8) return { firstEnd: comma + 1, secondStart: comma + 1 };
  const blank = flat.lastIndexOf(" ", half + 10);
  if (blank > 8) return { firstEnd: blank, secondStart: blank + 1 };
  return null;
}

/** The two halves of `splitPointIndexes`, of the text with its white space made single blanks. */
export function findSplitPoint(text: string): [string, string] | null {
  const flat = text.replace(/\s+/g, " ").trim();
  const at = splitPointIndexes(flat);
  return at ? [flat.slice(0, at.firstEnd).trim(), flat.slice(at.secondStart).trim()] : null;
}

/** English by its code ("en", "en-GB") or name. The filler lists below are English words. */
export function isEnglish(language: string | null | undefined): boolean {
  if (typeof language !== "string") return false;
  const code = language.trim().toLowerCase();
  return code === "english" || /^en(?:[-_]|$)/.test(code);
}

// These phrases are fillers only where a comma sets them off ("slowly, you know, year after year",
// "I mean, it works"); elsewhere they carry meaning ("Do you know him?", "I mean it", "What kind of
// music"). Word boundaries at both ends: "I meant it" and "a kind offer" keep their words.
const PHRASE = String.raw`(?:you\s+know|i\s+mean|sort\s+of|kind\s+of)`;
const PHRASES = new RegExp(String.raw`\s*,\s*\b${PHRASE}\b\s*,?\s*|\s*\b${PHRASE}\s*,\s*`, "gi");
const FILLERS = /\b(?:uh|um|uhm|erm|er|eh|ah|hmm|mmm|hm|mm)\b\s*[,;]?\s*/gi;

/** Punctuation left behind by recognition or by removed words, for any language. */
function tidyPunctuation(line: string): string {
  return line
    .replace(/\s+([,.!?;:])/g, "$1")
    .replace(/([,.!?])(?:\s*[,.!?])+/g, "$1")
    .replace(/^[\s,;.\-–—]+/, "")
    .replace(/[\s,;.\-–—]+$/, "")
    .replace(/\s+/g, " ")
    .trim();
}

// Most lines need no tidying at all: these tests, cheaper than the replacements, tell which do.
const NEEDS_TIDYING = /[,.!?;:\-–—]|\s\s|[^\S ]|^ | $/;
const MAY_HOLD_FILLER = /\b(?:uh|um|uhm|erm|er|eh|ah|hmm|mmm|hm|mm)\b/i;

function cleanLine(line: string, english: boolean): string {
  let text = line.trim();
  if (text === "") return "";
  // Every filler phrase is set off by a comma, so a line without one holds none.
  if (english && text.includes(",")) text = text.replace(PHRASES, " ");
  if (english && MAY_HOLD_FILLER.test(text)) text = text.replace(FILLERS, "");
  return NEEDS_TIDYING.test(text) ? tidyPunctuation(text) : text;
}

/**
 * A cue text without fillers and stray punctuation, line by line, empty lines dropped. The phrase and
 * filler lists apply only to English text: in other languages the same letters are real words (German
 * "Er hat recht", Dutch "er is").
 */
export function cleanCueText(text: string, language: string | null | undefined): string {
  const english = isEnglish(language);
  if (!text.includes("\n")) return cleanLine(text, english);
  return text
    .split("\n")
    .map((line) => cleanLine(line, english))
    .filter((line) => line !== "")
    .join("\n");
}

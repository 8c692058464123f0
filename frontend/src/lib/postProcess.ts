// Turns the recogniser's cues into readable subtitles. Its segmenting repeats words, runs on after the
// speech, spreads a sentence thinly over a long stretch or falls back to a fixed two-second grid when
// word timing failed; the steps below undo that in order: drop repeats and cues before the speech,
// re-time by reading time, group sentences, split them into short two-line cues, fix lengths, padding
// and overlaps, snap to the detected speech, drop duplicates and tiny cues, clean the texts and number
// the speakers. Each step is exported on its own; `postProcessTranscript` runs them all.
import { byStartThenEnd, cuesOverlap, randomCueId, sortCues, type Cue, type NewId } from "./cues";
import { joinedParts, SpeechClock, spokenStartOf, type ClockPart } from "./speechClock";
import { assignSpeakers } from "./cueSpeakers";
import {
  appendCueText,
  cleanCueText,
  compareWords,
  endsSentence,
  endsWithExclaimOrQuestion,
  endsWithStop,
  hasCapitalStart,
  isBlankText,
  normalizedSimilar,
  normalizeForCompare,
  readingTimeMs,
  splitPointIndexes,
  textsSimilar,
  wrapTwoLines,
} from "./transcriptText";

export interface SpeechSegment {
  startMs: number;
  endMs: number;
}

export interface PostProcessOptions {
  /** Language of the cues' `text`; the English filler lists apply only when it is English. */
  language: string;
  /** Language of `textSecondary`, when cues carry one. */
  secondaryLanguage?: string;
  /** Start of the first speech: cues ending 200 ms or more before it go, re-timed chains start no earlier. */
  firstSpeechMs?: number | null;
  /**
   * The cues before the first speech were already sorted out by the audio under them: only those over
   * quiet audio went. They stay, since a detection that finds speech late would delete real words.
   */
  keepCuesBeforeSpeech?: boolean;
  /** Detected speech for the final snap. */
  vadSegments?: readonly SpeechSegment[];
  /** The recogniser aligned words itself: no re-timing, and 600 ms more tolerance on every end cut. */
  trustWordTimestamps?: boolean;
  /** Tuning of grouping, splitting and timing; callers normally pass none of them. */
  maxChars?: number;
  maxDurationMs?: number;
  minDurationMs?: number;
  maxGapMs?: number;
  outPadMs?: number;
  chainGapMs?: number;
  newId?: NewId;
}

/** Extra tolerance on end cuts when word timestamps are trusted. */
const TRUSTED_EXTRA_MS = 600;
/** Reading time plus this is a cue's budget. */
const BUDGET_PAD_MS = 280;
const SHORTEST_MS = 80;

interface Tuning {
  maxChars: number;
  maxDurationMs: number;
  minDurationMs: number;
  maxGapMs: number;
  outPadMs: number;
  chainGapMs: number;
  trusted: boolean;
  newId: NewId;
}

function tuningOf(options: PostProcessOptions): Tuning {
  return {
    maxChars: options.maxChars ?? 42,
    maxDurationMs: options.maxDurationMs ?? 4000,
    minDurationMs: options.minDurationMs ?? 1000,
    maxGapMs: options.maxGapMs ?? 1000,
    outPadMs: options.outPadMs ?? 180,
    chainGapMs: options.chainGapMs ?? 66,
    trusted: options.trustWordTimestamps === true,
    newId: options.newId ?? randomCueId,
  };
}

const budgetOf = (text: string) => readingTimeMs(text) + BUDGET_PAD_MS;
const lengthOf = (cue: Cue) => cue.endMs - cue.startMs;
const isBlank = (cue: Cue) => isBlankText(cue.text);
const withEnd = (cue: Cue, endMs: number): Cue => (cue.endMs === endMs ? cue : { ...cue, endMs });
const plainCue = (id: string, startMs: number, endMs: number, text: string): Cue => ({ id, startMs, endMs, text });

/**
 * Ends a cue at start + budget when it runs longer than budget + tolerance. The tolerance (trusted
 * word timestamps) only decides whether to cut; a cue that is cut gets the plain budget.
 */
function capToBudget(cue: Cue, toleranceMs: number): Cue {
  const budget = budgetOf(cue.text);
  return lengthOf(cue) > budget + toleranceMs ? withEnd(cue, cue.startMs + budget) : cue;
}

// Step 1 ---------------------------------------------------------------------------------------------

/** Drops a cue that repeats the one before it within 2.5 s; a run of repeats keeps its first cue. */
export function dropRepeats(cues: readonly Cue[]): Cue[] {
  const sorted = sortCues(cues).filter((cue) => !isBlank(cue));
  if (sorted.length < 2) return sorted;
  const normalized = sorted.map((cue) => normalizeForCompare(cue.text));
  // Each text is compared with both neighbours: its words are found once.
  const words: string[][] = [];
  const wordsAt = (i: number) => (words[i] ??= compareWords(normalized[i]));
  return sorted.filter((cue, i) => {
    if (i === 0) return true;
    return !(
      cue.startMs - sorted[i - 1].endMs <= 2500 &&
      normalizedSimilar(normalized[i - 1], normalized[i], () => wordsAt(i - 1), () => wordsAt(i))
    );
  });
}

// Step 2 ---------------------------------------------------------------------------------------------

export function dropBeforeSpeech(cues: readonly Cue[], firstSpeechMs: number | null | undefined): Cue[] {
  if (typeof firstSpeechMs !== "number" || !(firstSpeechMs > 0)) return cues as Cue[];
  const from = Math.max(0, firstSpeechMs - 200);
  return cues.filter((cue) => cue.endMs > from);
}

// Step 3 ---------------------------------------------------------------------------------------------

const GRID_MS = 2000;

function median(values: number[]): number {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/**
 * Whether the cues around an index look like the recogniser's fixed two-second grid: of up to 24 cues
 * before it, itself and up to 23 after it, the median length lies within 1.8..2.2 s and at least 55 %
 * are within 120 ms of 2 s. Running counts answer the second test at once, so the median is only
 * computed where the grid is likely.
 */
function twoSecondGridTest(lengths: readonly number[]): (index: number) => boolean {
  const nearBefore = [0];
  for (const length of lengths) nearBefore.push(nearBefore[nearBefore.length - 1] + (Math.abs(length - GRID_MS) < 120 ? 1 : 0));
  return (index) => {
    if (lengths.length < 4) return false;
    const from = Math.max(0, index - 24);
    const to = Math.min(lengths.length, index + 24);
    if (nearBefore[to] - nearBefore[from] < 0.55 * (to - from)) return false;
    const m = median(lengths.slice(from, to));
    return m >= 1800 && m <= 2200;
  };
}

/** Cues as steps 3 and 4 hand them on, each with the end of the time its words were spoken in. */
interface SpokenCues {
  cues: Cue[];
  spokenEnds: number[];
}

/**
 * Cuts cues that outlast their reading time, and spreads a grid cue or a long cue of several words
 * over its words (grouping later joins them again). Each word starts when it was spoken, taken as
 * evenly over the cue's whole time, and lasts its share of the reading time: a cap shortens a word,
 * never moves it earlier. Every cue keeps the end of the time its words were spoken in, within which
 * re-timing keeps it.
 */
function tightenSpoken(cues: readonly Cue[], newId: NewId): SpokenCues {
  const sorted = sortCues(cues).filter((cue) => !isBlank(cue));
  const lengths = sorted.map(lengthOf);
  const onGrid = twoSecondGridTest(lengths);
  const result: Cue[] = [];
  const spokenEnds: number[] = [];
  sorted.forEach((cue, i) => {
    const budget = budgetOf(cue.text);
    const trimmedLength = Math.min(lengths[i], budget);
    const words = cue.text.trim().split(/\s+/);
    if (words.length >= 2 && (lengths[i] >= 1500 || trimmedLength >= 1500 || onGrid(i))) {
      const share = Math.min(Math.max(SHORTEST_MS, trimmedLength), budget) / words.length;
      const spokenShare = lengths[i] / words.length;
      words.forEach((word, k) => {
        const start = cue.startMs + k * spokenShare;
        result.push(plainCue(newId(), Math.round(start), Math.round(start + share), word));
        spokenEnds.push(Math.round(start + spokenShare));
      });
      return;
    }
    result.push(withEnd(cue, cue.startMs + (words.length === 1 && trimmedLength >= 900 ? 450 : trimmedLength)));
    spokenEnds.push(cue.endMs);
  });
  return { cues: result, spokenEnds };
}

export function tightenCues(cues: readonly Cue[], newId: NewId = randomCueId): Cue[] {
  return tightenSpoken(cues, newId).cues;
}

// Step 4 ---------------------------------------------------------------------------------------------

/** A chain of consecutive cues: its first and last cue, their count, joined text and largest inner gap. */
interface Chain {
  first: Cue;
  last: Cue;
  count: number;
  text: string;
  largestGap: number;
}

const startChain = (cue: Cue): Chain => ({ first: cue, last: cue, count: 1, text: appendCueText("", cue.text), largestGap: -Infinity });

/** A sentence spread thinly: a gap over a second inside it, and far more time than reading it takes. */
function isThin(count: number, largestGap: number, firstStart: number, lastEnd: number, text: string): boolean {
  return count >= 2 && largestGap > 1000 && lastEnd - firstStart > 1.2 * budgetOf(text);
}

const chainIsThin = (chain: Chain) => isThin(chain.count, chain.largestGap, chain.first.startMs, chain.last.endMs, chain.text);

/** Adds `next` to the chain when it may join, answering whether it did. */
function joinChain(chain: Chain, next: Cue): boolean {
  const previous = chain.last;
  const gap = next.startMs - previous.endMs;
  // Joining is local to the seam: the chain's joined text plus the next text joins like all texts at once.
  const text = appendCueText(chain.text, next.text);
  const largestGap = Math.max(chain.largestGap, gap);
  let joins: boolean;
  if (text.length > 84) joins = false;
  else if (gap > 400 && endsWithExclaimOrQuestion(previous.text) && hasCapitalStart(next.text)) joins = false;
  else if (endsSentence(previous.text) && gap > 66) joins = gap <= 1000;
  else if (gap > 1000) joins = gap <= 15_000 && isThin(chain.count + 1, largestGap, chain.first.startMs, next.endMs, text);
  else joins = true;
  if (joins) {
    chain.last = next;
    chain.count++;
    chain.text = text;
    chain.largestGap = largestGap;
  }
  return joins;
}

/** Whether `next` may join the chain that ends with `previous` (the chain's cues in order). */
export function canJoinChain(previous: Cue, next: Cue, chain: readonly Cue[]): boolean {
  const cues = chain.length > 0 ? chain : [previous];
  const built = startChain(cues[0]);
  for (const cue of cues.slice(1)) {
    built.largestGap = Math.max(built.largestGap, cue.startMs - built.last.endMs);
    built.last = cue;
    built.count++;
    built.text = appendCueText(built.text, cue.text);
  }
  return joinChain(built, next);
}

/**
 * Gives the cues of a thin chain equal slots of its reading time, from its start (or the first
 * speech). A cue never leaves the time its words were spoken in: it lasts its slot or, when that is
 * longer, that whole time, and starts as near its slot as that time allows, so re-timing shortens
 * what was spread thinly without showing a word before it was said.
 */
function retimeSpoken(spoken: SpokenCues, firstSpeechMs: number | null | undefined): Cue[] {
  let { cues, spokenEnds } = spoken;
  // The words of a cue that overlaps the next one can start after that one.
  if (!cues.every((cue, i) => i === 0 || byStartThenEnd(cues[i - 1], cue) <= 0)) {
    const order = cues.map((_, i) => i).sort((a, b) => byStartThenEnd(spoken.cues[a], spoken.cues[b]));
    cues = order.map((i) => spoken.cues[i]);
    spokenEnds = order.map((i) => spoken.spokenEnds[i]);
  }
  if (cues.length < 2) return cues;
  // Chains keep their place in the list; only the cues of thin ones change.
  const result = cues.slice();
  const close = (chain: Chain, from: number) => {
    if (!chainIsThin(chain)) return;
    const start = Math.max(chain.first.startMs, firstSpeechMs ?? 0);
    const slot = budgetOf(chain.text) / chain.count;
    let earliest = -Infinity;
    for (let k = 0; k < chain.count; k++) {
      const cue = cues[from + k];
      const spokenEnd = Math.max(cue.startMs, spokenEnds[from + k]);
      const slotStart = Math.round(start + k * slot);
      const length = Math.min(Math.round(start + (k + 1) * slot) - slotStart, spokenEnd - cue.startMs);
      // Words stay in the order they were said, even where the recogniser's cues overlap.
      const startMs = Math.max(earliest, Math.min(Math.max(slotStart, cue.startMs), spokenEnd - length));
      earliest = startMs;
      result[from + k] = { ...cue, startMs, endMs: Math.max(startMs, Math.min(startMs + length, spokenEnd)) };
    }
  };
  let chain = startChain(cues[0]);
  let from = 0;
  for (let i = 1; i < cues.length; i++) {
    if (joinChain(chain, cues[i])) continue;
    close(chain, from);
    chain = startChain(cues[i]);
    from = i;
  }
  close(chain, from);
  return result;
}

export function retimeThinChains(cues: readonly Cue[], firstSpeechMs?: number | null): Cue[] {
  const kept = sortCues(cues).filter((cue) => !isBlank(cue));
  return retimeSpoken({ cues: kept, spokenEnds: kept.map((cue) => cue.endMs) }, firstSpeechMs);
}

// Steps 5 to 7 --------------------------------------------------------------------------------------

/** A sentence: its text with single blanks, when its characters were spoken, where it begins and ends. */
interface Sentence {
  text: string;
  clock: SpeechClock;
  startMs: number;
  endMs: number;
}

/** A cue with where its text (line breaks counted as blanks) lies on the clocks it was cut from. */
interface TimedCue {
  cue: Cue;
  spoken: ClockPart[];
}

const flatText = (text: string) => text.replace(/\s+/g, " ").trim();

function evenlySpoken(cue: Cue): TimedCue {
  return { cue, spoken: [{ clock: SpeechClock.even(flatText(cue.text).length, cue.startMs, cue.endMs), from: 0, at: 0 }] };
}

/**
 * Joins consecutive cues into sentences: a long pause, a sentence end, or a stop before a capital
 * closes one. A sentence has no length limit and keeps its full time: reading-time caps belong to the
 * readable pieces it is split into, never to the whole.
 */
function collectSentences(cues: readonly Cue[], maxGapMs: number): Sentence[] {
  const result: Sentence[] = [];
  let group: Cue[] = [];
  const close = () => {
    if (group.length === 0) return;
    let text = "";
    const clock = new SpeechClock();
    for (const cue of group) {
      const before = text.length;
      text = appendCueText(text, cue.text);
      if (text.length === before) continue;
      // The joining blank, when there is one, is no part of the cue.
      clock.add(text[before] === " " ? before + 1 : before, text.length, cue.startMs, cue.endMs);
    }
    if (text !== "") result.push({ text, clock, startMs: group[0].startMs, endMs: group[group.length - 1].endMs });
    group = [];
  };
  for (const cue of cues) {
    const last = group[group.length - 1];
    if (last) {
      const gap = cue.startMs - last.endMs;
      if (gap > maxGapMs || endsSentence(last.text) || (gap > 400 && endsWithStop(last.text) && hasCapitalStart(cue.text))) {
        close();
      }
    }
    group.push(cue);
  }
  close();
  return result;
}

/** Joins consecutive cues into sentences, each one cue with the first start, the last end and the joined text. */
export function groupSentences(cues: readonly Cue[], options: Pick<Tuning, "maxGapMs" | "newId">): Cue[] {
  return collectSentences(cues, options.maxGapMs).map((sentence) =>
    plainCue(options.newId(), sentence.startMs, sentence.endMs, sentence.text),
  );
}

type SplitTuning = Pick<Tuning, "maxChars" | "maxDurationMs" | "minDurationMs" | "trusted" | "newId">;

/**
 * Cuts sentences into cues of at most `maxChars` and `maxDurationMs`, wrapped on two lines. Each piece
 * runs from when its first word was spoken, and ends when its last word was spoken or when its
 * reading time has passed, whichever is first, but lasts at least a second when reading takes that.
 */
function splitSentences(sentences: readonly Sentence[], options: SplitTuning): TimedCue[] {
  const result: TimedCue[] = [];
  const piece = (sentence: Sentence, from: number, to: number) => {
    const { text: whole, clock } = sentence;
    while (from < to && whole[from] === " ") from++;
    while (to > from && whole[to - 1] === " ") to--;
    if (from === to) return;
    const text = whole.slice(from, to);
    const start = Math.round(clock.startOf(from));
    const spokenEnd = Math.max(start, Math.round(clock.endOf(to)));
    const budget = budgetOf(text);
    const candidate = options.trusted && spokenEnd - start <= budget + TRUSTED_EXTRA_MS ? spokenEnd : Math.min(spokenEnd, start + budget);
    const end = Math.max(candidate, start + Math.min(options.minDurationMs, budget));
    const fits = text.length <= options.maxChars && Math.max(SHORTEST_MS, end - start) <= options.maxDurationMs;
    const at = fits ? null : splitPointIndexes(text);
    if (at && text.slice(0, at.firstEnd).trim() !== "" && text.slice(at.secondStart).trim() !== "") {
      piece(sentence, from, from + at.firstEnd);
      piece(sentence, from + at.secondStart, to);
      return;
    }
    const cueEnd = fits ? end : Math.min(end, start + options.maxDurationMs);
    result.push({ cue: plainCue(options.newId(), start, cueEnd, wrapTwoLines(text, options.maxChars)), spoken: [{ clock, from, at: 0 }] });
  };
  for (const sentence of sentences) piece(sentence, 0, sentence.text.length);
  return result;
}

/** Splits each cue into cues of at most `maxChars` and `maxDurationMs`, its words spread evenly over its time. */
export function splitReadable(cues: readonly Cue[], options: SplitTuning): Cue[] {
  const sentences = cues.map((cue) => {
    const text = flatText(cue.text);
    return { text, clock: SpeechClock.even(text.length, cue.startMs, cue.endMs), startMs: cue.startMs, endMs: cue.endMs };
  });
  return splitSentences(sentences, options).map((timed) => timed.cue);
}

type TimingTuning = Pick<Tuning, "maxChars" | "maxDurationMs" | "minDurationMs" | "outPadMs" | "chainGapMs" | "trusted" | "newId">;

/** Minimum lengths and end padding, then merging of short neighbours and halving of long cues. */
function fixTimedTimings(timed: readonly TimedCue[], options: TimingTuning): Cue[] {
  const extra = options.trusted ? TRUSTED_EXTRA_MS : 0;
  const { minDurationMs: minMs, outPadMs: pad, chainGapMs: chainGap, maxDurationMs: maxMs } = options;
  const ordered = timed.every((t, i) => i === 0 || byStartThenEnd(timed[i - 1].cue, t.cue) <= 0)
    ? timed
    : timed.slice().sort((a, b) => byStartThenEnd(a.cue, b.cue));
  const trimmed = ordered.map((t) => capToBudget(t.cue, extra));

  // Pass 1: ends only move, so a cue's next start is the next cue's own.
  const padded = trimmed.map((cue, i) => {
    const next = trimmed[i + 1];
    const limit = budgetOf(cue.text) + extra;
    let end = cue.endMs;
    if (end - cue.startMs < minMs) {
      const target = Math.min(cue.startMs + minMs, cue.startMs + limit);
      end = !next || target + chainGap <= next.startMs ? target : Math.max(cue.startMs + SHORTEST_MS, next.startMs - chainGap);
    }
    if (next) {
      const gap = next.startMs - end;
      if (gap > 0 && gap <= pad + chainGap) {
        const padded = Math.min(end + pad, next.startMs - chainGap, cue.startMs + limit);
        if (padded > end) end = padded;
      }
    } else {
      end = Math.min(end + pad, cue.startMs + Math.min(maxMs, limit));
    }
    return withEnd(cue, end);
  });

  // Pass 2: a short cue that follows closely joins the cue before it when the text stays two lines.
  const merged: TimedCue[] = [];
  padded.forEach((cue, i) => {
    const kept = merged[merged.length - 1];
    const joined = kept ? `${kept.cue.text} ${cue.text}` : "";
    if (kept && lengthOf(cue) < minMs && cue.startMs - kept.cue.endMs <= chainGap && joined.length <= options.maxChars * 2) {
      const text = joined.replace(/\s+/g, " ");
      const spoken = joinedParts(kept.spoken, ordered[i].spoken, kept.cue.text.length + 1);
      merged[merged.length - 1] = { cue: { ...kept.cue, text, endMs: Math.max(kept.cue.endMs, cue.endMs) }, spoken };
    } else merged.push({ cue, spoken: ordered[i].spoken });
  });

  // Pass 3: a cue still longer than the maximum is cut where its text reads best in two, at the time
  // the second half's first word was spoken.
  return merged.flatMap(({ cue, spoken: parts }) => {
    const length = lengthOf(cue);
    if (length <= maxMs) return [cue];
    const flat = flatText(cue.text);
    const at = splitPointIndexes(flat);
    const first = at ? flat.slice(0, at.firstEnd).trim() : "";
    const second = at ? flat.slice(at.secondStart).trim() : "";
    if (!at || first === "" || second === "") return [cue];
    const spoken = Math.round(spokenStartOf(parts, at.secondStart));
    const cut = Math.min(Math.max(spoken, cue.startMs + SHORTEST_MS), cue.endMs - SHORTEST_MS);
    return [
      { ...cue, id: options.newId(), endMs: cut, text: first },
      { ...cue, id: options.newId(), startMs: cut, text: second },
    ];
  });
}

/** Minimum lengths and end padding, then merging of short neighbours and halving of long cues. */
export function fixTimings(cues: readonly Cue[], options: TimingTuning): Cue[] {
  return fixTimedTimings(cues.map(evenlySpoken), options);
}

// Step 8 ---------------------------------------------------------------------------------------------

/** Ends a cue where the next one starts inside it; two cues starting together keep 80 ms apart. */
export function resolveOverlaps(cues: readonly Cue[]): Cue[] {
  const sorted = sortCues(cues);
  return sorted.map((cue, i) => {
    const next = sorted[i + 1];
    if (!next) return cue;
    if (cue.startMs < next.startMs && next.startMs < cue.endMs) return withEnd(cue, Math.max(cue.startMs + SHORTEST_MS, next.startMs));
    if (cue.startMs === next.startMs) return withEnd(cue, Math.min(cue.endMs, cue.startMs + SHORTEST_MS));
    return cue;
  });
}

// Step 9 ---------------------------------------------------------------------------------------------

const SNAP_REACH_MS = 200;

/**
 * Pulls cues into the detected speech around them: each cue belongs to the segment its midpoint
 * falls in (with 200 ms of reach); the first cue of a segment starts with the speech and the last one
 * covers its end.
 */
export function snapToSpeech(cues: readonly Cue[], segments: readonly SpeechSegment[]): Cue[] {
  if (segments.length === 0) return cues as Cue[];
  const ordered = segments.slice().sort((a, b) => a.startMs - b.startMs);
  const reachEnds: number[] = [];
  let running = -Infinity;
  for (const segment of ordered) reachEnds.push((running = Math.max(running, segment.endMs + SNAP_REACH_MS)));
  const segmentOf = (time: number): number => {
    // A segment whose running reach ends before `time` cannot hold it, nor can any before it.
    let lo = 0;
    let hi = ordered.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (reachEnds[mid] < time) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < ordered.length && ordered[i].startMs - SNAP_REACH_MS <= time; i++) {
      if (time <= ordered[i].endMs + SNAP_REACH_MS) return i;
    }
    return -1;
  };

  const members = new Map<number, number[]>();
  cues.forEach((cue, index) => {
    const segment = segmentOf((cue.startMs + cue.endMs) / 2);
    if (segment < 0) return;
    const list = members.get(segment);
    if (list) list.push(index);
    else members.set(segment, [index]);
  });

  const result = cues.slice();
  for (const [segmentIndex, indexes] of members) {
    const segment = ordered[segmentIndex];
    const windowStart = Math.max(0, segment.startMs - SNAP_REACH_MS);
    const windowEnd = segment.endMs + SNAP_REACH_MS;
    indexes.sort((a, b) => cues[a].startMs - cues[b].startMs);
    const snapped = indexes.map((index) => {
      const { startMs: s, endMs: e } = cues[index];
      let start = Math.max(s, windowStart);
      const end = e > windowEnd ? Math.max(s + SHORTEST_MS, windowEnd) : Math.max(e, s + SHORTEST_MS);
      if (start > end - SHORTEST_MS) start = Math.max(windowStart, end - SHORTEST_MS);
      return { start, end };
    });
    const first = snapped[0];
    if (first.start > segment.startMs) first.start = segment.startMs;
    const lastAt = snapped.length - 1;
    const last = snapped[lastAt];
    const before = cues[indexes[lastAt]].endMs;
    last.end = Math.min(windowEnd, Math.max(last.end, last.start + SHORTEST_MS, before, segment.endMs));
    indexes.forEach((index, k) => {
      const cue = cues[index];
      const { start, end } = snapped[k];
      if (cue.startMs !== start || cue.endMs !== end) result[index] = { ...cue, startMs: start, endMs: end };
    });
  }
  return result;
}

// Step 10 --------------------------------------------------------------------------------------------

/** Of two overlapping cues that say the same, the one with the longer text stays. */
export function dropOverlappingDuplicates(cues: readonly Cue[]): Cue[] {
  const sorted = sortCues(cues).filter((cue) => !isBlank(cue));
  if (sorted.length < 2) return sorted;
  const dropped = new Array<boolean>(sorted.length).fill(false);
  for (let i = 0; i < sorted.length; i++) {
    if (dropped[i]) continue;
    const cue = sorted[i];
    for (let j = i + 1; j < sorted.length && sorted[j].startMs < cue.endMs; j++) {
      const other = sorted[j];
      if (dropped[j] || !cuesOverlap(cue, other) || !textsSimilar(cue.text, other.text)) continue;
      const keepEarlier =
        cue.text.length > other.text.length || (cue.text.length === other.text.length && lengthOf(cue) >= lengthOf(other));
      if (keepEarlier) dropped[j] = true;
      else {
        dropped[i] = true;
        break;
      }
    }
  }
  return sorted.filter((_, i) => !dropped[i]);
}

// Steps 11 and 12 ------------------------------------------------------------------------------------

export function dropTinyCues(cues: readonly Cue[]): Cue[] {
  return cues.filter((cue) => !isBlank(cue) && lengthOf(cue) > 40);
}

/** Cleans both texts; a cue whose text is then empty goes, an emptied second text is dropped. */
export function cleanTexts(cues: readonly Cue[], language: string, secondaryLanguage?: string): Cue[] {
  const result: Cue[] = [];
  for (const cue of cues) {
    const text = cleanCueText(cue.text, language);
    if (text.trim() === "") continue;
    if (cue.textSecondary === undefined) {
      result.push(text === cue.text ? cue : { ...cue, text });
      continue;
    }
    const next: Cue = { ...cue, text };
    const secondary = cleanCueText(cue.textSecondary, secondaryLanguage);
    if (secondary.trim() === "") delete next.textSecondary;
    else next.textSecondary = secondary;
    result.push(next);
  }
  return result;
}

// The pipeline ---------------------------------------------------------------------------------------

/**
 * Readable subtitles from the recogniser's cues: sorted, each with its speaker. Cues made by merging
 * or splitting get new ids and lose second-language text and speaker; the caller attaches the second
 * language afterwards.
 */
export function postProcessTranscript(cues: readonly Cue[], options: PostProcessOptions): Cue[] {
  const tuning = tuningOf(options);
  let list = dropRepeats(cues);
  if (!options.keepCuesBeforeSpeech) list = dropBeforeSpeech(list, options.firstSpeechMs);
  if (!tuning.trusted) {
    list = retimeSpoken(tightenSpoken(list, tuning.newId), options.firstSpeechMs);
  }
  list = fixTimedTimings(splitSentences(collectSentences(list, tuning.maxGapMs), tuning), tuning);
  list = resolveOverlaps(list);
  if (options.vadSegments && options.vadSegments.length > 0) {
    list = resolveOverlaps(snapToSpeech(list, options.vadSegments));
  }
  list = dropOverlappingDuplicates(list);
  list = dropTinyCues(list);
  list = cleanTexts(list, options.language, options.secondaryLanguage);
  return assignSpeakers(list, { prefixMultiSpeaker: true });
}

// Speakers of cues: overlapping cues are taken for different people talking at once, numbered 0 to 2,
// and marked with a leading "- " as subtitles of a dialogue usually are.
import { cuesOverlap, keepIfUnchanged, sortCues, type Cue, type SpeakerId } from "./cues";
import { DEFAULT_SPEAKER_NAMES, type SpeakerColors, type SpeakerNames } from "./speakers";

const DASH = "- ";

const LABELS = ["Speaker 1", "Speaker 2", "Speaker 3"] as const;

export function speakerLabel(id: SpeakerId): string {
  return LABELS[id];
}

/** Speaker 1 is `b`, 2 is `c`, anything else (absent included) `a`. */
export function speakerName(id: number | undefined, names: SpeakerNames = DEFAULT_SPEAKER_NAMES): string {
  return id === 1 ? names.b : id === 2 ? names.c : names.a;
}

export function speakerColor(id: number | undefined, colors: SpeakerColors): string {
  return id === 1 ? colors.b : id === 2 ? colors.c : colors.a;
}

/**
 * The colour a cue's text is drawn in, on the preview and in the burn-in alike: the second and third
 * speakers in their own colours, the first speaker (and a cue without one) in the style's text colour,
 * so that the text colour chosen for the style is the one the picture shows.
 */
export function speakerTextColor(id: number | undefined, styleColor: string, colors: SpeakerColors): string {
  return id === 1 || id === 2 ? speakerColor(id, colors) : styleColor;
}

/** The cue's text, prefixed with its speaker's name when the user gave that speaker one. */
export function speakerDisplayText(cue: Cue, names: SpeakerNames = DEFAULT_SPEAKER_NAMES): string {
  const id = cue.speakerId ?? 0;
  const name = speakerName(id, names);
  return name === `Speaker ${id + 1}` ? cue.text : `${name}: ${cue.text}`;
}

/**
 * Calls `visit` for every overlapping pair of a sorted list. Cues that end at or before a start can
 * overlap no later cue, so only the still-running ones are kept: near linear for ordinary subtitles.
 */
function forEachOverlap(sorted: readonly Cue[], visit: (earlier: number, later: number) => void): void {
  const running: number[] = [];
  for (let i = 0; i < sorted.length; i++) {
    const cue = sorted[i];
    let kept = 0;
    for (const j of running) {
      if (sorted[j].endMs <= cue.startMs) continue;
      running[kept++] = j;
      if (cuesOverlap(sorted[j], cue)) visit(j, i);
    }
    running.length = kept;
    running.push(i);
  }
}

/**
 * Numbers speakers in sorted order: each cue takes the lowest number that no earlier overlapping cue
 * holds, at most 2. Unless `prefixMultiSpeaker` is false, cues that overlap another speaker get "- ".
 */
export function assignSpeakers(cues: readonly Cue[], options: { prefixMultiSpeaker?: boolean } = {}): Cue[] {
  if (cues.length === 0) return [];
  const sorted = sortCues(cues);
  // Bit k set: speaker k is held by an earlier cue that overlaps this one.
  const taken = new Uint8Array(sorted.length);
  const ids: SpeakerId[] = [];
  // Pairs arrive with the later cue in walking order, once all its earlier partners are numbered.
  let current = -1;
  const settle = (upTo: number) => {
    while (current < upTo) {
      current++;
      const used = taken[current];
      ids[current] = !(used & 1) ? 0 : !(used & 2) ? 1 : 2;
    }
  };
  // The overlapping pairs also tell which cues get a dash, once every speaker is numbered.
  const pairs: number[] = [];
  forEachOverlap(sorted, (earlier, later) => {
    settle(later - 1);
    taken[later] |= 1 << ids[earlier];
    pairs.push(earlier, later);
  });
  settle(sorted.length - 1);
  const dashed = new Uint8Array(sorted.length);
  if (options.prefixMultiSpeaker !== false) {
    for (let k = 0; k < pairs.length; k += 2) {
      if (ids[pairs[k]] !== ids[pairs[k + 1]]) dashed[pairs[k]] = dashed[pairs[k + 1]] = 1;
    }
  }

  const result = sorted.map((cue, i) => {
    const id = ids[i];
    const label = speakerLabel(id);
    const text = dashed[i] && !cue.text.startsWith(DASH) ? DASH + cue.text : cue.text;
    return cue.speakerId === id && cue.speakerLabel === label && text === cue.text ? cue : { ...cue, speakerId: id, speakerLabel: label, text };
  });
  return keepIfUnchanged(cues, result);
}

/**
 * Drops the speaker fields, and one leading "- " from the cues that carry a speaker: that dash came
 * with the speaker, while one in a cue without a speaker is the user's own text ("- list item").
 */
export function clearSpeakers(cues: readonly Cue[]): Cue[] {
  const result = cues.map((cue) => {
    const hasSpeaker = cue.speakerId !== undefined || cue.speakerLabel !== undefined;
    if (!hasSpeaker) return cue;
    const text = cue.text.startsWith(DASH) ? cue.text.slice(DASH.length) : cue.text;
    const next: Cue = { ...cue, text };
    delete next.speakerId;
    delete next.speakerLabel;
    return next;
  });
  return keepIfUnchanged(cues, result);
}

/** "- " before the text of each cue that overlaps a cue of another speaker (absent speaker = 0). */
export function prefixSpeakerDashes(cues: readonly Cue[]): Cue[] {
  const order = cues.map((_, i) => i).sort((a, b) => cues[a].startMs - cues[b].startMs || cues[a].endMs - cues[b].endMs || a - b);
  const sorted = order.map((i) => cues[i]);
  const dashed = new Set<number>();
  forEachOverlap(sorted, (a, b) => {
    if ((sorted[a].speakerId ?? 0) !== (sorted[b].speakerId ?? 0)) {
      dashed.add(order[a]);
      dashed.add(order[b]);
    }
  });
  const result = cues.map((cue, i) =>
    dashed.has(i) && !cue.text.startsWith(DASH) ? { ...cue, text: DASH + cue.text } : cue,
  );
  return keepIfUnchanged(cues, result);
}

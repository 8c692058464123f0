// The answer of `transcribe` turned into the editor's cues and the status line that reports it. The
// answer is read defensively: older back ends answered snake_case keys, and any field may be missing.
import { attachSecondaryText, carryEditedText, randomCueId, sortCues, type Cue, type NewId } from "./cues";
import { cueLimitProblem } from "./project";
import { postProcessTranscript, type PostProcessOptions, type SpeechSegment } from "./postProcess";
import { parseSrtCues } from "./srt";

export interface TranscribeResult {
  status: string;
  srtPath: string;
  srtBody: string;
  srtBodySecondary: string | null;
  srtPreview: string;
  cueCount: number;
  modelUsed?: string;
  timingUsedDtw: boolean;
  timingRetriedWithoutDtw: boolean;
  warning: string | null;
  firstSpeechMs: number | null;
  speechSegments?: unknown[];
}

export const EMPTY_RESULT_ERROR = "Transcription returned no SRT text (check model / cancel).";

/** A fault of the intake itself, shown as "Error: …" unlike the back end's own error texts. */
export class IntakeError extends Error {}

function field(answer: Record<string, unknown>, camel: string, snake?: string): unknown {
  const value = answer[camel];
  if (value !== undefined && value !== null) return value;
  return snake === undefined ? value : answer[snake];
}

const textOr = <T>(value: unknown, fallback: T): string | T => (typeof value === "string" ? value : fallback);
const numberOr = <T>(value: unknown, fallback: T): number | T =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export function normalizeTranscribeResult(answer: unknown): TranscribeResult {
  const record = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const read = (camel: string, snake?: string) => field(record, camel, snake);
  const status = textOr(read("status"), "");
  const modelUsed = read("modelUsed", "model_used");
  const segments = read("speechSegments", "speech_segments");
  return {
    status: status === "" ? "ok" : status,
    srtPath: textOr(read("srtPath", "srt_path"), ""),
    srtBody: textOr(read("srtBody", "srt_body"), ""),
    srtBodySecondary: textOr(read("srtBodySecondary", "srt_body_secondary"), null),
    srtPreview: textOr(read("srtPreview", "srt_preview"), ""),
    cueCount: numberOr(read("cueCount", "cue_count"), 0),
    ...(typeof modelUsed === "string" ? { modelUsed } : {}),
    timingUsedDtw: read("timingUsedDtw", "timing_used_dtw") === true,
    timingRetriedWithoutDtw: read("timingRetriedWithoutDtw", "timing_retried_without_dtw") === true,
    warning: textOr(read("warning"), null),
    firstSpeechMs: numberOr(read("firstSpeechMs", "first_speech_ms"), null),
    ...(Array.isArray(segments) ? { speechSegments: segments } : {}),
  };
}

/** What a run fixed when it started, plus the list as it stands when the answer arrives. */
export interface IntakeRun {
  primaryLang: string;
  secondaryLang: string;
  preciseTiming: boolean;
  keepEditedText: boolean;
  /**
   * The editor's cues when the answer arrives, whose texts `keepEditedText` carries over. Not the list
   * from before the run: a run takes minutes, and text typed meanwhile must not lose to older text.
   */
  cuesNow: readonly Cue[];
  /** The first speech of the video's speech lane, used when the answer has none. */
  laneFirstSpeechMs: number | null;
}

function speechSegmentsOf(result: TranscribeResult): SpeechSegment[] {
  return (result.speechSegments ?? []).flatMap((segment) => {
    const { startMs, endMs } = (segment ?? {}) as { startMs?: unknown; endMs?: unknown };
    return typeof startMs === "number" && typeof endMs === "number" ? [{ startMs, endMs }] : [];
  });
}

/** The cues a run produced, post-processed per language; throws `IntakeError` for an empty answer. */
export function transcribedCues(result: TranscribeResult, run: IntakeRun, newId: NewId = randomCueId): Cue[] {
  if (result.srtBody === "") throw new IntakeError(EMPTY_RESULT_ERROR);
  const shared: Omit<PostProcessOptions, "language"> = {
    firstSpeechMs: result.firstSpeechMs ?? run.laneFirstSpeechMs,
    // The back end dropped the cues before the first speech that had quiet audio under them; the rest
    // hold words the detection may have found late.
    keepCuesBeforeSpeech: true,
    vadSegments: speechSegmentsOf(result),
    trustWordTimestamps: result.timingUsedDtw,
    newId,
  };
  const cuesOf = (srt: string, language: string) =>
    postProcessTranscript(sortCues(parseSrtCues(srt, newId)), { ...shared, language });
  let cues = cuesOf(result.srtBody, run.primaryLang);
  if (result.srtBodySecondary) {
    cues = attachSecondaryText(cues, cuesOf(result.srtBodySecondary, run.secondaryLang));
  }
  if (run.keepEditedText && run.cuesNow.length > 0) cues = carryEditedText(run.cuesNow, cues);
  // A reply (a translation service's above all) can be far longer than speech: such a result would be
  // saved in a project that does not open again.
  const problem = cueLimitProblem(cues);
  if (problem) throw new IntakeError(`The result was not applied: ${problem}`);
  return cues;
}

/** The status line of a committed run, before the note of the automatic SRT copy. */
export function intakeStatus(result: TranscribeResult, run: Pick<IntakeRun, "preciseTiming" | "primaryLang" | "secondaryLang">, cueCount: number): string {
  const parts: string[] = [];
  if (result.warning) parts.push(`${result.warning} — `);
  parts.push(run.preciseTiming ? "Retimed" : "Transcribed");
  const secondary = run.secondaryLang !== "none" ? `, secondary: ${run.secondaryLang}` : "";
  parts.push(` ${cueCount} cues (raw whisper blocks: ${result.cueCount}) (primary: ${run.primaryLang}${secondary})`);
  if (result.timingRetriedWithoutDtw) {
    parts.push(" · Word timing used CPU fallback (no DTW) — sync may drift on long clips; try Generate again or Quality");
  } else if (result.timingUsedDtw) {
    parts.push(" · DTW word alignment");
  }
  return parts.join("");
}

// The speech lane's bars without the page: which buckets of the speech levels lie in the timeline's
// view, where each bar goes and its colour. When buckets are narrower than a pixel, each pixel column
// shows the loudest bucket that falls in it, so a two-hour lane costs one bar per column.

export interface SpeechLevels {
  bucketMs: number;
  levels: readonly number[];
}

export const LOWEST_LEVEL = 0.15;
export const BAR_HEIGHT = 0.55;
const BAR_INSET = 0.08;
const BAR_WIDTH = 0.84;

export interface LaneBar {
  x: number;
  width: number;
  level: number;
}

export const barColor = (level: number) => `rgba(74, 222, 128, ${(0.35 + level * 0.45).toFixed(3)})`;

/** The bars of the buckets in view over a lane `widthPx` wide; none for data that cannot be drawn. */
export function laneBars(data: SpeechLevels | null, durationMs: number, viewStartMs: number, viewDurationMs: number, widthPx: number): LaneBar[] {
  const bucketMs = data?.bucketMs ?? 0;
  const levels = data?.levels ?? [];
  // A bucket width of 0 or less (or not a number) would never step forward through the view.
  if (!(bucketMs > 0) || !Number.isFinite(bucketMs) || levels.length === 0 || !(durationMs > 0) || !(widthPx > 0)) return [];
  if (!Number.isFinite(viewStartMs) || !Number.isFinite(viewDurationMs)) return [];
  const first = Math.max(0, Math.floor(viewStartMs / bucketMs));
  const count = Math.max(levels.length, Math.ceil(durationMs / bucketMs));
  const last = Math.min(count, Math.ceil((viewStartMs + viewDurationMs) / bucketMs));
  // Past the end of the levels every bucket is 0: nothing to look at there.
  const lastWithLevel = Math.min(last, levels.length);
  if (last - first <= 0) return [];
  const slot = widthPx / (last - first);
  const bars: LaneBar[] = [];
  const levelAt = (bucket: number) => {
    const level = levels[bucket];
    return Number.isFinite(level) ? level : 0;
  };

  if (slot >= 1) {
    for (let bucket = first; bucket < lastWithLevel; bucket++) {
      const level = levelAt(bucket);
      if (level >= LOWEST_LEVEL) bars.push({ x: (bucket - first) * slot + BAR_INSET * slot, width: Math.max(1, BAR_WIDTH * slot), level });
    }
    return bars;
  }
  let column = -1;
  let loudest = 0;
  const flush = () => {
    if (column >= 0 && loudest >= LOWEST_LEVEL) bars.push({ x: column, width: 1, level: loudest });
  };
  for (let bucket = first; bucket < lastWithLevel; bucket++) {
    const at = Math.floor((bucket - first) * slot);
    if (at !== column) {
      flush();
      column = at;
      loudest = 0;
    }
    loudest = Math.max(loudest, levelAt(bucket));
  }
  flush();
  return bars;
}

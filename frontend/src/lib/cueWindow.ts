// Which cards of the cue list are drawn. The cards are all one height, so card i sits at i × stride
// and any set of them can be drawn in place; the list draws the ones in and near view, plus the few
// that must stay for the keyboard (see `drawnIndices`).
import type { Span } from "./cardScroll";
import type { Cue } from "./cues";

/** Indices [from, to) of the cards in view, widened by `overscan` on each side and rounded out to whole
 * steps of `step`, so that scrolling changes the answer once per `step` cards rather than per pixel. */
export function cardWindow(
  offset: number,
  viewHeight: number,
  stride: number,
  count: number,
  overscan = 8,
  step = 8,
): { from: number; to: number } {
  if (count === 0 || stride <= 0) return { from: 0, to: 0 };
  const first = Math.floor(Math.max(0, offset) / stride);
  const last = Math.ceil(Math.max(0, offset + viewHeight) / stride);
  const from = Math.max(0, Math.floor((first - overscan) / step) * step);
  const to = Math.min(count, Math.max(from + 1, Math.ceil((last + overscan) / step) * step));
  return { from: Math.min(from, count - 1), to };
}

/**
 * The card indices to draw, ascending (the order Tab walks): the window, the first and the last card
 * (so Tab into the list and Shift+Tab into it from below reach its ends), and each kept card with
 * its two neighbours (a focused card is never torn down, and Tab or Shift+Tab from it has a card
 * to go to). Indices outside the list are left out.
 */
export function drawnIndices(count: number, window: { from: number; to: number }, kept: readonly number[]): number[] {
  if (count === 0) return [];
  const drawn = new Set<number>([0, count - 1]);
  for (let at = window.from; at < Math.min(window.to, count); at++) drawn.add(at);
  for (const index of kept) {
    if (index < 0 || index >= count) continue;
    for (const at of [index - 1, index, index + 1]) if (at >= 0 && at < count) drawn.add(at);
  }
  return [...drawn].sort((a, b) => a - b);
}

/** The index of the cue with each id (-1 for none or no id), found in one pass over the list: the
 * list draws after every keystroke, and a project may hold tens of thousands of cues. */
export function indicesOf(cues: readonly Cue[], ids: readonly (string | null | undefined)[]): number[] {
  const found = ids.map(() => -1);
  let left = ids.filter(Boolean).length;
  for (let at = 0; at < cues.length && left > 0; at++) {
    const id = cues[at].id;
    for (let k = 0; k < ids.length; k++) {
      if (found[k] < 0 && ids[k] === id) {
        found[k] = at;
        left--;
      }
    }
  }
  return found;
}

/** Card `index`'s extent in the coordinates of `listTop` (the list's top edge). */
export function cardSpan(listTop: number, index: number, stride: number, height: number): Span {
  const top = listTop + index * stride;
  return { top, bottom: top + height };
}

/** Vertical extent of a box, in the same coordinates as the other boxes it is compared with. */
export interface Span {
  top: number;
  bottom: number;
}

/**
 * Where a scroll area's scrollTop has to go to show `card` whole, moving as little as possible, or null
 * when the card already shows whole (or is taller than the area and fills it).
 */
export function nearestScrollTop(card: Span, view: Span, scrollTop: number): number | null {
  const above = card.top - view.top;
  const below = card.bottom - view.bottom;
  if (above >= 0 && below <= 0) return null;
  if (above < 0 && below > 0) return null;
  return Math.max(0, scrollTop + (above < 0 ? above : Math.min(below, above)));
}

/**
 * Where to jump without animation before a smooth scroll from `from` to `to`: a smooth scroll across
 * more than a screen would lay out every card it passes, so it starts one screen short of its goal.
 */
export function smoothScrollStart(from: number, to: number, viewHeight: number): number {
  if (Math.abs(to - from) <= viewHeight) return from;
  return to > from ? to - viewHeight : to + viewHeight;
}

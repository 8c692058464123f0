// The split between the video area and the sidebar, and where the cue menu may stand.

export interface SplitLimits {
  minRight: number;
  maxRight: number;
  minLeft: number;
}

/** Room for the handle between the two areas. */
export const HANDLE_ALLOWANCE = 10;

/**
 * The sidebar width for a wanted width in `available` pixels. The sidebar never goes below its minimum,
 * even when the video area then has less than its own.
 */
export function clampSidebarWidth(wanted: number, available: number, limits: SplitLimits): number {
  const upper = Math.min(limits.maxRight, Math.max(limits.minRight, available - limits.minLeft - HANDLE_ALLOWANCE));
  return Math.min(upper, Math.max(limits.minRight, wanted));
}

/** A menu's top-left corner so that its box keeps `margin` pixels from every window edge. */
export function placeInside(
  x: number,
  y: number,
  size: { width: number; height: number },
  window: { width: number; height: number },
  margin = 8,
): { left: number; top: number } {
  return {
    left: Math.min(Math.max(margin, window.width - size.width - margin), Math.max(margin, x)),
    top: Math.min(Math.max(margin, window.height - size.height - margin), Math.max(margin, y)),
  };
}

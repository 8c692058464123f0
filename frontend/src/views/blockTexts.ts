// The timeline blocks' two lines of text, each cue's drawn once into a small canvas of its own and
// copied from there on every frame. WebKit shapes the text again on every fillText, which made the
// text of a handful of blocks in view cost over a millisecond of each drag frame; a copy of pixels
// costs microseconds.

const BLOCK_FONT = "11px ui-sans-serif, system-ui, sans-serif";
const TEXT_COLOR = "rgba(245, 245, 245, 1)";
const SECONDARY_ALPHA = 0.7;
/** Past this many cues the least recently drawn are dropped (a block in view is redrawn every frame). */
const KEPT = 600;
/** Longer lines are cut here: no block in view is wider than the widest screen. */
const MAX_WIDTH_PX = 4096;

export interface BlockTextImage {
  readonly canvas: HTMLCanvasElement;
  /** The drawn lines' width in CSS pixels. */
  readonly width: number;
}

interface Entry extends BlockTextImage {
  readonly primary: string;
  readonly secondary: string;
  readonly height: number;
  readonly ratio: number;
}

export class BlockTextImages {
  private readonly entries = new Map<string, Entry>();

  /**
   * `primary` in the upper half and `secondary` (dimmed) in the lower half of a block `height` CSS
   * pixels tall, at `ratio` device pixels per CSS pixel; null where the page cannot draw.
   */
  lines(id: string, primary: string, secondary: string, height: number, ratio: number): BlockTextImage | null {
    const kept = this.entries.get(id);
    if (kept && kept.primary === primary && kept.secondary === secondary && kept.height === height && kept.ratio === ratio) {
      // Moved to the end: the map's order is the order of last use.
      this.entries.delete(id);
      this.entries.set(id, kept);
      return kept;
    }
    const drawn = draw(primary, secondary, height, ratio);
    this.entries.delete(id);
    if (!drawn) return null;
    this.entries.set(id, drawn);
    if (this.entries.size > KEPT) this.entries.delete(this.entries.keys().next().value as string);
    return drawn;
  }
}

function draw(primary: string, secondary: string, height: number, ratio: number): Entry | null {
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (!context || height <= 0) return null;
  context.font = BLOCK_FONT;
  const width = Math.min(MAX_WIDTH_PX, Math.ceil(Math.max(context.measureText(primary).width, context.measureText(secondary).width)) + 1);
  canvas.width = Math.max(1, Math.ceil(width * ratio));
  canvas.height = Math.max(1, Math.ceil(height * ratio));
  // A new size resets the context's state.
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.font = BLOCK_FONT;
  context.textBaseline = "middle";
  context.fillStyle = TEXT_COLOR;
  const half = height / 2;
  context.fillText(primary, 0, half / 2);
  context.globalAlpha = SECONDARY_ALPHA;
  context.fillText(secondary, 0, half + half / 2);
  return { canvas, width, primary, secondary, height, ratio };
}

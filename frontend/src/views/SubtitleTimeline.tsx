import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { flushSync } from "react-dom";
import { formatSrtTime } from "../lib/cueTime";
import { cueSeekMs, inSortedOrder, type Cue } from "../lib/cues";
import type { SpeechActivity } from "../lib/mainWindow";
import {
  DoubleClickWatch,
  gestureStatus,
  moveGesture,
  releaseGesture,
  ringedIds,
  startGesture,
  verdictTone,
  type Gesture,
  type StatusTone,
} from "../lib/timelineGesture";
import {
  blockBand,
  blockRect,
  blocksInView,
  followPlayhead,
  ghostSpan,
  HANDLE_PX,
  hitBlock,
  LANE_HEIGHT,
  panStartAt,
  panThumb,
  playheadPercent,
  TEXT_INSET_PX,
  timeAtX,
  viewLengthMs,
  latestViewStartMs,
  wheelView,
  ZOOM_MAX,
  ZOOM_MIN,
  zoomLabel,
  zoomTo,
  type BlockHit,
  type BlockPart,
  type BlockSpan,
  type DragZone,
  type TrackBox,
  type View,
} from "../lib/timelineView";
import { prepareCanvas, useBoxSize } from "./canvasSurface";
import { BlockTextImages } from "./blockTexts";
import { afterNextPaint } from "./nextPaint";
import { SpeechActivityLane } from "./SpeechActivityLane";

export interface SubtitleTimelineProps {
  durationMs: number;
  playheadMs: number;
  cues: readonly Cue[];
  speechActivity: SpeechActivity | null;
  speechActivityLoading?: boolean;
  showSpeechActivity?: boolean;
  activeCueId: string | null;
  onShowSpeechActivityChange(on: boolean): void;
  onCuesChange(cues: readonly Cue[]): void;
  onGestureStart(): void;
  onGestureEnd(): void;
  /** `seekMs`: where the video goes, the cue's place when it was picked. */
  onSelectCue(id: string, seekMs: number): void;
  onEditCue(id: string, field: "primary" | "secondary"): void;
  onSeek(ms: number): void;
  onContextMenu(event: ReactMouseEvent, cueId: string | null): void;
}

const ZONE_COLORS: Record<DragZone, string> = { linked: "59, 130, 246", snap: "245, 158, 11", free: "34, 197, 94" };
const TONE_COLORS: Record<StatusTone, string> = {
  good: "74, 222, 128",
  neutral: "163, 163, 163",
  warn: "251, 191, 36",
  bad: "248, 113, 113",
  info: "147, 197, 253",
};
const TONE_CLASSES: Record<StatusTone, string> = {
  good: "text-green-400",
  neutral: "text-neutral-400",
  warn: "text-amber-400",
  bad: "text-red-400",
  info: "text-blue-300",
};
const HANDLE_TITLES: Record<DragZone, (part: BlockPart) => string> = {
  linked: (part) => `Linked cut — shared edge with ${part === "start" ? "previous" : "next"} cue`,
  snap: () => "Snap resize — no overlap (opens a gap)",
  free: () => "Free resize — overlap allowed",
};
const MOVE_TITLES: Record<DragZone, string> = {
  linked: "Linked move (top third) — overlapping cues move together",
  snap: "Snap move (middle third) — slides in gaps, no overlap",
  free: "Free move (bottom third) — overlap allowed",
};
const LEGEND: Array<[string, string]> = [
  ["bg-blue-500", "Top — linked cut / stack move"],
  ["bg-amber-500", "Middle — snap, no overlap"],
  ["bg-green-500", "Bottom — free, overlap ok"],
];
const headerButton = "rounded px-2 py-0.5 text-xs hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-40";

interface Hover {
  id: string;
  part: BlockPart;
  zone: DragZone;
}

/** The pointer work in progress; `finish` ends it, applying a drop only when the button was released. */
interface Interaction {
  kind: "gesture" | "scrub" | "pan";
  finish(released: boolean): void;
}

/**
 * The cues of the whole video, or of a zoomed window of it, as blocks on one track with the playhead,
 * the speech lane and a pan bar. It keeps no cue data: every new list goes to `onCuesChange`.
 */
export function SubtitleTimeline(props: SubtitleTimelineProps) {
  const { durationMs, playheadMs, cues, activeCueId, speechActivity } = props;
  const showLane = props.showSpeechActivity ?? false;
  const loading = props.speechActivityLoading ?? false;

  const [gesture, setGesture] = useState<Gesture | null>(null);
  // The view follows the playhead when the playhead, zoom or duration changes, not when the user pans.
  // While a drag on a cue is open it holds still: the press seeks to the cue, and a view moving then
  // would slide the track under the pointer. It catches up when the drag ends.
  const [viewState, setViewState] = useState(() => ({ view: { zoom: 1, startMs: 0 } as View, seen: [playheadMs, 1, durationMs] }));
  let view = viewState.view;
  const [seenPlayhead, seenZoom, seenDuration] = viewState.seen;
  if (!gesture && (seenPlayhead !== playheadMs || seenZoom !== view.zoom || seenDuration !== durationMs)) {
    view = followPlayhead(view, playheadMs, durationMs);
    setViewState({ view, seen: [playheadMs, view.zoom, durationMs] });
  }
  const setView = (next: View) => setViewState((state) => (next === state.view ? state : { ...state, view: next }));
  const viewLength = viewLengthMs(durationMs, view.zoom);

  const sorted = useMemo(() => inSortedOrder(cues), [cues]);
  const [hover, setHover] = useState<Hover | null>(null);
  const [scrubbing, setScrubbing] = useState(false);
  const track = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const panBar = useRef<HTMLDivElement>(null);
  const interaction = useRef<Interaction | null>(null);
  const doubleClicks = useMemo(() => new DoubleClickWatch(), []);
  const texts = useMemo(() => new BlockTextImages(), []);
  const blocks = useMemo(() => blocksInView(sorted, view, durationMs, activeCueId), [sorted, view, durationMs, activeCueId]);

  const hasVideo = durationMs > 0;
  const box: TrackBox = useBoxSize(track, hasVideo);
  // Listeners that outlive this render (the wheel, a drag's window listeners) read the latest values
  // here; a drag's own lists go in at once, before the owner has rendered them.
  const latest = useRef({ props, view, cues: cues as readonly Cue[], gesture: null as Gesture | null });
  latest.current.props = props;
  latest.current.view = view;
  latest.current.cues = cues;

  // The wheel's default (scrolling the page) is prevented, which a passive React listener cannot do.
  useEffect(() => {
    const element = track.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const { view: current, props: p } = latest.current;
      const result = wheelView(current, { deltaY: event.deltaY, zoomKey: event.ctrlKey || event.metaKey }, p.playheadMs, p.durationMs);
      if (!result.swallow) return;
      event.preventDefault();
      // Rendered before the frame is painted, not in a later task.
      if (result.view !== current) flushSync(() => setView(result.view));
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [hasVideo]);

  // Whatever is in progress ends with the timeline (or its video).
  useEffect(() => () => interaction.current?.finish(false), [hasVideo]);
  const pendingSelect = useRef<(() => void) | null>(null);
  useEffect(() => () => pendingSelect.current?.(), []);

  useLayoutEffect(() => {
    const context = prepareCanvas(canvas.current, box);
    if (!context) return;
    paintBlocks(context, box, sorted, blocks, activeCueId, gesture, gesture ? null : hover, texts);
    if (gesture?.mode === "move" && gesture.dragZone === "snap" && gesture.moved) {
      const span = ghostSpan(gesture.ghostStartMs, gesture.ghostEndMs, view, durationMs);
      const band = blockBand(box);
      const color = TONE_COLORS[verdictTone(gesture.drop)];
      const x = (span.leftPct / 100) * box.width;
      const width = (span.widthPct / 100) * box.width;
      context.fillStyle = `rgba(${color}, 0.25)`;
      context.fillRect(x, band.top, width, band.height);
      context.strokeStyle = `rgba(${color}, 0.9)`;
      context.setLineDash([4, 3]);
      context.strokeRect(x + 0.5, band.top + 0.5, Math.max(0, width - 1), band.height - 1);
      context.setLineDash([]);
    }
  }, [box, sorted, blocks, activeCueId, gesture, hover, view, durationMs]);

  if (!hasVideo) {
    return (
      <div data-testid="timeline" className="shrink-0 rounded-lg border border-neutral-800 bg-neutral-900/60 p-3 text-xs text-neutral-500">
        Timeline appears when a video is loaded.
      </div>
    );
  }

  const trackTime = (clientX: number) => {
    const element = track.current;
    const rect = element?.getBoundingClientRect();
    const { view: current, props: p } = latest.current;
    return rect ? timeAtX(clientX, rect.left, rect.width, current, p.durationMs) : 0;
  };

  /**
   * Window-wide listeners for one press, each move handled at most once a frame. The work ends on
   * release, and also when the browser cancels the pointer, the capture is lost or the window loses
   * focus: otherwise the drag's undo step would stay open and swallow later edits.
   */
  const follow = (event: ReactPointerEvent, kind: Interaction["kind"], onMove: (clientX: number) => void, onEnd: (released: boolean) => void) => {
    const element = event.currentTarget as HTMLElement;
    const pointerId = event.pointerId;
    let pendingX: number | null = null;
    let frame = 0;
    const flush = () => {
      frame = 0;
      if (pendingX === null) return;
      const x = pendingX;
      pendingX = null;
      // The frame's one operation is drawn in this frame.
      flushSync(() => onMove(x));
    };
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      pendingX = e.clientX;
      if (!frame) frame = requestAnimationFrame(flush);
    };
    const up = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      pendingX = e.clientX;
      finish(true);
    };
    const cancel = (e: PointerEvent) => {
      if (e.pointerId === pointerId) finish(false);
    };
    const blur = () => finish(false);
    const finish = (released: boolean) => {
      if (interaction.current !== current) return;
      interaction.current = null;
      cancelAnimationFrame(frame);
      if (released) flush();
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("blur", blur);
      element.removeEventListener("lostpointercapture", cancel);
      onEnd(released);
    };
    const current: Interaction = { kind, finish };
    interaction.current?.finish(false);
    interaction.current = current;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("blur", blur);
    try {
      element.setPointerCapture(pointerId);
      element.addEventListener("lostpointercapture", cancel);
    } catch {
      // A pointer the page no longer knows: the window listeners still see its release.
    }
  };

  const hitAt = (event: ReactMouseEvent<HTMLDivElement>): BlockHit | null => {
    const rect = event.currentTarget.getBoundingClientRect();
    return hitBlock(blocks, box, event.clientX - rect.left, event.clientY - rect.top);
  };

  const onTrackPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || interaction.current) return;
    const hit = hitAt(event);
    if (!hit) {
      event.currentTarget.focus({ preventScroll: true });
      setScrubbing(true);
      props.onSeek(trackTime(event.clientX));
      follow(
        event,
        "scrub",
        (x) => latest.current.props.onSeek(trackTime(x)),
        () => setScrubbing(false),
      );
      return;
    }
    event.preventDefault();
    const second = doubleClicks.press(event.timeStamp, event.clientX, event.clientY);
    if (hit.part === "body" && second) return;
    const id = hit.span.cue.id;
    const started = startGesture(cues, id, hit.part, hit.zone, trackTime(event.clientX), event.clientX);
    if (!started) return;
    props.onGestureStart();
    if (hit.part === "body") {
      // Selecting the cue seeks the video and highlights its card: with them in it, the press's own frame
      // ran long under software painting. The frame that shows the cue taken comes first.
      const seekMs = cueSeekMs(hit.span.cue);
      pendingSelect.current?.();
      pendingSelect.current = afterNextPaint(() => {
        pendingSelect.current = null;
        latest.current.props.onSelectCue(id, seekMs);
      });
    }
    latest.current.gesture = started;
    setGesture(started);
    follow(
      event,
      "gesture",
      (x) => {
        const now = latest.current;
        if (!now.gesture) return;
        const step = moveGesture(now.gesture, now.cues, trackTime(x), x, now.props.durationMs);
        now.gesture = step.gesture;
        setGesture(step.gesture);
        if (step.cues) {
          now.cues = step.cues;
          now.props.onCuesChange(step.cues);
        }
      },
      (released) => {
        const now = latest.current;
        const ended = now.gesture;
        now.gesture = null;
        setGesture(null);
        const dropped = released && ended ? releaseGesture(ended, now.cues) : null;
        if (dropped) now.props.onCuesChange(dropped);
        now.props.onGestureEnd();
      },
    );
  };

  const onTrackHover = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (interaction.current) return;
    const hit = hitAt(event);
    const next = hit ? { id: hit.span.cue.id, part: hit.part, zone: hit.zone } : null;
    if (next?.id !== hover?.id || next?.part !== hover?.part || next?.zone !== hover?.zone) setHover(next);
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const hit = hitAt(event);
    if (!hit || hit.part !== "body") return;
    props.onSelectCue(hit.span.cue.id, cueSeekMs(hit.span.cue));
    props.onEditCue(hit.span.cue.id, hit.upper ? "primary" : "secondary");
  };

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    props.onContextMenu(event, hitAt(event)?.span.cue.id ?? null);
  };

  const onPanPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || interaction.current) return;
    event.preventDefault();
    const panTo = (clientX: number) => {
      const rect = panBar.current?.getBoundingClientRect();
      if (!rect) return;
      const { view: current, props: p } = latest.current;
      const startMs = panStartAt((clientX - rect.left) / Math.max(1, rect.width), current, p.durationMs);
      if (startMs !== current.startMs) setView({ ...current, startMs });
    };
    panTo(event.clientX);
    follow(event, "pan", panTo, () => {});
  };

  const zoomBy = (zoom: number) => setView(zoomTo(zoom, playheadMs, durationMs));
  const hoverTitle = (() => {
    if (!hover || gesture) return undefined;
    const cue = sorted.find((c) => c.id === hover.id);
    if (!cue) return undefined;
    if (hover.part !== "body") return HANDLE_TITLES[hover.zone](hover.part);
    return `${formatSrtTime(cue.startMs)} → ${formatSrtTime(cue.endMs)}\n${MOVE_TITLES[hover.zone]}`;
  })();
  const cursor = gesture ? (gesture.mode === "move" ? "grabbing" : "col-resize") : scrubbing ? "ew-resize" : hover ? (hover.part === "body" ? "grab" : "col-resize") : "crosshair";
  const status = gestureStatus(gesture);
  const playheadAt = playheadPercent(playheadMs, view, durationMs);
  const barWidth = box.width;
  const thumb = panThumb(view, durationMs, barWidth);
  const lane = speechActivity && speechActivity.levels.length > 0 ? speechActivity : null;

  return (
    <div data-testid="timeline" className="shrink-0 rounded-lg border border-neutral-800 bg-neutral-900/60 p-2 text-xs text-neutral-400">
      <div className="mb-1 flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate" title="Edge handles = linked / snap / free · center = drag + edit · dbl-click primary/secondary">
          Timeline — edge zones · center subtitles · dbl-click edit · Space · Ctrl+Z
        </span>
        <span data-testid="timeline-time" className="tabular-nums text-neutral-300" title={`${Math.round(playheadMs)} ms`}>
          {formatSrtTime(playheadMs)} / {formatSrtTime(durationMs)}
        </span>
        <button
          type="button"
          className={`${headerButton} ${showLane ? "bg-green-700/60 text-green-100" : "bg-neutral-800"}`}
          title="Show speech activity bands in scrub lane"
          aria-pressed={showLane}
          onClick={() => props.onShowSpeechActivityChange(!showLane)}
        >
          Speech
        </button>
        <button type="button" className={`${headerButton} bg-neutral-800`} title="Zoom out" disabled={view.zoom <= ZOOM_MIN} onClick={() => zoomBy(view.zoom / 2)}>
          −
        </button>
        <button type="button" data-testid="timeline-zoom" className={`${headerButton} bg-neutral-800 tabular-nums`} title="Fit full video" onClick={() => zoomBy(1)}>
          {zoomLabel(view.zoom)}
        </button>
        <button type="button" className={`${headerButton} bg-neutral-800`} title="Zoom in" disabled={view.zoom >= ZOOM_MAX} onClick={() => zoomBy(view.zoom * 2)}>
          +
        </button>
      </div>
      <div className="mb-1 flex flex-wrap items-center gap-x-3 gap-y-0.5 text-[11px] text-neutral-500">
        {LEGEND.map(([chip, text]) => (
          <span key={text} className="flex items-center gap-1">
            <span className={`inline-block h-2 w-2 rounded-sm ${chip}`} />
            {text}
          </span>
        ))}
        {/* The hint takes only the room the legend leaves on its line, so it never adds a line. */}
        <span className="min-w-0 flex-1 basis-0 truncate" title="Edge handles = zones · center = subtitle text · dbl-click edit">
          Edge handles = zones · center = subtitle text · dbl-click edit
        </span>
      </div>
      <div
        ref={track}
        data-testid="timeline-track"
        role="slider"
        tabIndex={0}
        aria-label="Subtitle timeline"
        aria-valuemin={0}
        aria-valuemax={Math.round(durationMs)}
        aria-valuenow={Math.round(playheadMs)}
        title={hoverTitle}
        className="relative h-28 touch-none select-none overflow-hidden rounded bg-neutral-950 outline-none focus-visible:ring-1 focus-visible:ring-blue-500"
        style={{ cursor }}
        onPointerDown={onTrackPointerDown}
        onPointerMove={onTrackHover}
        onPointerLeave={() => setHover(null)}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
      >
        {showLane && lane ? <SpeechActivityLane data={lane} durationMs={durationMs} viewStartMs={view.startMs} viewDurationMs={viewLength} /> : null}
        {loading ? (
          <span
            className={`pointer-events-none absolute inset-x-0 top-0 flex items-center justify-center ${showLane ? "text-neutral-300" : "text-neutral-600"}`}
            style={{ height: `${LANE_HEIGHT * 100}%` }}
          >
            Analyzing…
          </span>
        ) : null}
        <div className="pointer-events-none absolute inset-x-0 border-b border-dashed border-neutral-700" style={{ top: `${LANE_HEIGHT * 100}%` }} />
        <canvas ref={canvas} className="pointer-events-none absolute left-0 top-0" />
        {playheadAt !== null ? (
          <div data-testid="timeline-playhead" className="pointer-events-none absolute inset-y-0 w-0.5 -translate-x-px bg-red-500" style={{ left: `${playheadAt}%` }} />
        ) : null}
      </div>
      {/* One kept row under the track: the pan bar while zoomed, with a gesture's text laid over it while a
          cue is dragged (the bar is out of reach then anyway). Text or bar coming would otherwise push the
          whole window up, in a drag's first frames; and neither costs the preview room while it is not there. */}
      <div className="relative mt-1 h-4">
        {view.zoom > 1 ? (
          <div
            ref={panBar}
            role="scrollbar"
            aria-label="Pan timeline"
            aria-orientation="horizontal"
            aria-valuemin={0}
            aria-valuemax={Math.round(latestViewStartMs(durationMs, view.zoom))}
            aria-valuenow={Math.round(view.startMs)}
            className="absolute inset-0 touch-none select-none rounded bg-neutral-800"
            onPointerDown={onPanPointerDown}
          >
            <div data-testid="pan-thumb" className="absolute inset-y-0 rounded bg-neutral-500" style={{ left: thumb.leftPx, width: thumb.widthPx }} />
          </div>
        ) : null}
        {status ? (
          <p data-testid="timeline-status" className={`absolute inset-0 truncate bg-neutral-900 ${TONE_CLASSES[status.tone]}`} title={status.text}>
            {status.text}
          </p>
        ) : null}
      </div>
    </div>
  );
}

const BLOCK_FILL = "rgba(82, 82, 91, 0.92)";
const ACTIVE_FILL = "rgba(37, 99, 235, 0.95)";

/** Blocks narrower than this show no handles or text. */
const DETAIL_PX = 6;

/** The blocks in drawing order, with their handles, texts and rings. */
function paintBlocks(
  context: CanvasRenderingContext2D,
  box: TrackBox,
  sorted: readonly Cue[],
  blocks: readonly BlockSpan[],
  activeCueId: string | null,
  gesture: Gesture | null,
  hover: Hover | null,
  texts: BlockTextImages,
) {
  const ringed = ringedIds(gesture);
  const faded = gesture?.mode === "move" && gesture.moved ? gesture.id : null;
  const band = blockBand(box);
  const detailed = (span: BlockSpan, width: number) => width >= DETAIL_PX || span.cue.id === activeCueId || span.cue.id === faded || ringed.has(span.cue.id);
  // At low zoom thousands of blocks are a few pixels wide and overlap: they are filled as the runs they
  // form, in time order, which looks the same and keeps a frame short.
  // Zoomed in, every block is drawn in detail: the runs' arrays, as long as the list, are not made.
  const narrow = blocks.filter((span) => !detailed(span, (span.widthPct / 100) * box.width));
  const narrowX = new Float64Array(narrow.length > 0 ? sorted.length : 0).fill(NaN);
  const narrowRight = new Float64Array(narrowX.length);
  for (const span of narrow) {
    narrowX[span.index] = (span.leftPct / 100) * box.width;
    narrowRight[span.index] = narrowX[span.index] + (span.widthPct / 100) * box.width;
  }
  context.fillStyle = BLOCK_FILL;
  let runX = NaN;
  let runRight = NaN;
  for (let i = 0; i < narrowX.length; i++) {
    const x = narrowX[i];
    if (Number.isNaN(x)) continue;
    if (!Number.isNaN(runX) && x <= runRight) runRight = Math.max(runRight, narrowRight[i]);
    else {
      if (!Number.isNaN(runX)) context.fillRect(runX, band.top, runRight - runX, band.height);
      runX = x;
      runRight = narrowRight[i];
    }
  }
  if (!Number.isNaN(runX)) context.fillRect(runX, band.top, runRight - runX, band.height);

  for (const span of blocks) {
    if (!detailed(span, (span.widthPct / 100) * box.width)) continue;
    const rect = blockRect(span, box);
    const cue = span.cue;
    const active = cue.id === activeCueId;
    context.globalAlpha = cue.id === faded ? 0.35 : 1;
    context.fillStyle = active ? ACTIVE_FILL : BLOCK_FILL;
    context.fillRect(rect.x, rect.y, rect.width, rect.height);
    if (rect.width >= DETAIL_PX) paintHandles(context, rect, span, sorted, hover);
    if (rect.width - 2 * TEXT_INSET_PX >= 8) paintTexts(context, rect, cue, texts);
    if (active) {
      context.strokeStyle = "rgba(191, 219, 254, 1)";
      context.lineWidth = 2;
      context.strokeRect(rect.x + 1, rect.y + 1, Math.max(0, rect.width - 2), rect.height - 2);
    } else if (ringed.has(cue.id)) {
      context.strokeStyle = "rgba(255, 255, 255, 0.55)";
      context.lineWidth = 1;
      context.strokeRect(rect.x + 0.5, rect.y + 0.5, Math.max(0, rect.width - 1), rect.height - 1);
    }
    context.globalAlpha = 1;
  }
}

function paintHandles(context: CanvasRenderingContext2D, rect: { x: number; y: number; width: number; height: number }, span: BlockSpan, sorted: readonly Cue[], hover: Hover | null) {
  const handle = Math.min(HANDLE_PX, rect.width / 2);
  const third = rect.height / 3;
  const previous = sorted[span.index - 1];
  const next = sorted[span.index + 1];
  const touches = { start: previous?.endMs === span.cue.startMs, end: next?.startMs === span.cue.endMs };
  (["linked", "snap", "free"] as const).forEach((zone, row) => {
    for (const part of ["start", "end"] as const) {
      const hovered = hover?.id === span.cue.id && hover.part === part && hover.zone === zone;
      const strong = zone === "linked" && touches[part];
      context.fillStyle = `rgba(${ZONE_COLORS[zone]}, ${hovered ? 0.95 : strong ? 0.8 : 0.4})`;
      const x = part === "start" ? rect.x : rect.x + rect.width - handle;
      context.fillRect(x, rect.y + row * third, handle, third);
    }
  });
}

function paintTexts(context: CanvasRenderingContext2D, rect: { x: number; y: number; width: number; height: number }, cue: Cue, texts: BlockTextImages) {
  const half = rect.height / 2;
  const left = rect.x + TEXT_INSET_PX;
  const secondary = cue.textSecondary?.trim() ? cue.textSecondary : "· secondary";
  const ratio = window.devicePixelRatio || 1;
  const lines = texts.lines(cue.id, cue.text || "…", secondary, rect.height, ratio);
  const shown = Math.min(rect.width - 2 * TEXT_INSET_PX, lines?.width ?? 0);
  if (lines && shown > 0) {
    // On whole device pixels, so the copy is as sharp as the text drawn in place.
    const x = Math.round(left * ratio) / ratio;
    const y = Math.round(rect.y * ratio) / ratio;
    context.drawImage(lines.canvas, 0, 0, shown * ratio, lines.canvas.height, x, y, shown, lines.canvas.height / ratio);
  }
  context.strokeStyle = "rgba(212, 212, 212, 0.35)";
  context.setLineDash([3, 3]);
  context.beginPath();
  context.moveTo(left, rect.y + half + 0.5);
  context.lineTo(rect.x + rect.width - TEXT_INSET_PX, rect.y + half + 0.5);
  context.stroke();
  context.setLineDash([]);
}

import { memo, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type Ref } from "react";
import { errorText, mediaUrl } from "../bridge";
import { previewScale } from "../lib/ass";
import { cuesAt, type Cue } from "../lib/cues";
import type { SeekRequest } from "../lib/mainWindow";
import { mediaErrorText, MediaSourceTracker, NO_SOURCE, sourceFor, type MediaSource } from "../lib/mediaSource";
import { matchesBinding, openGesture, type KeyboardEventLike } from "../lib/pointerGesture";
import { controlTexts, PLAY_STALLED_TEXT, PlayStallWatch, seekSliderSeconds, totalMs, volumeSlider } from "../lib/previewControls";
import {
  beginMove,
  beginResize,
  dragTo,
  lineCss,
  linePlacement,
  overlayLines,
  pictureRect,
  PictureClicks,
  type LineDrag,
  type LineId,
  type OverlayLine,
  type Rect,
} from "../lib/previewOverlay";
import { loadShortcuts } from "../lib/shortcuts";
import { DEFAULT_SPEAKER_COLORS, DEFAULT_SPEAKER_NAMES, type SpeakerColors, type SpeakerNames } from "../lib/speakers";
import { loadPreviewFont, type SubtitleStyle } from "../lib/subtitleStyle";

export interface VideoPreviewHandle {
  togglePlayPause(): void;
  getVideo(): HTMLVideoElement | null;
}

export interface VideoPreviewProps {
  videoPath: string | null;
  cues: readonly Cue[];
  style: SubtitleStyle;
  styleSecondary: SubtitleStyle;
  /** The font families installed on this machine; null until they are known. */
  systemFonts?: readonly string[] | null;
  seekRequest: SeekRequest | null;
  durationMs?: number;
  videoWidth?: number | null;
  videoHeight?: number | null;
  dropHint?: boolean;
  /** The main window is busy opening the video. */
  externalLoading?: boolean;
  speakerColors?: SpeakerColors;
  speakerNames?: SpeakerNames;
  onTimeUpdate(ms: number): void;
  onCueTextChange(id: string, text: string): void;
  onCueSecondaryChange(id: string, text: string): void;
  /** Without it the primary line cannot be dragged. */
  onStyleChange?(change: Partial<SubtitleStyle>): void;
  onStyleSecondaryChange?(change: Partial<SubtitleStyle>): void;
  /** A load failure or a stalled play, for the main window's status line. */
  onStatus?(text: string): void;
  /** Empties the status line when it still shows `text`. */
  onStatusClear?(text: string): void;
  ref?: Ref<VideoPreviewHandle>;
}

const FULL_RECT: Rect = { left: 0, top: 0, width: 1, height: 1 };
const DRAG_TIP = "Drag to set vertical margin · corner to resize · double-click to edit";
/** How long a newly loaded video may sit paused before its first play loads it again. */
const FRESH_OUTPUT_MS = 1000;
const barButton = "rounded bg-neutral-800 px-2 py-1 text-xs hover:bg-neutral-700";

/**
 * The open video with the subtitles drawn over it as the burn-in will show them, and its control bar.
 * It reads the time on every frame itself; the main window's re-render for that time need not redo it.
 */
export const VideoPreview = memo(function VideoPreview(props: VideoPreviewProps) {
  const { videoPath, cues, style, styleSecondary, seekRequest } = props;
  const speakerColors = props.speakerColors ?? DEFAULT_SPEAKER_COLORS;
  const speakerNames = props.speakerNames ?? DEFAULT_SPEAKER_NAMES;
  const video = useRef<HTMLVideoElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [answered, setSource] = useState<MediaSource>(NO_SOURCE);
  const [currentMs, setCurrentMs] = useState(0);
  const [paused, setPaused] = useState(true);
  const [seeking, setSeeking] = useState(false);
  const [mediaMs, setMediaMs] = useState(0);
  // The line edited in place belongs to one cue: playback moving on must not hand the edit to the next.
  const [editing, setEditing] = useState<{ cueId: string; line: LineId } | null>(null);
  const [selected, setSelected] = useState<LineId | null>(null);
  const [rect, setRect] = useState<Rect>(FULL_RECT);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [mediaLoading, setMediaLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const clicks = useMemo(() => new PictureClicks(), []);
  const endGesture = useRef<(() => void) | null>(null);
  const latest = useRef(props);
  latest.current = props;

  // The stall notice says the video stands still: it goes once the clock moves or playback stops.
  const stallShown = useRef(false);
  const endStallNotice = useCallback(() => {
    if (!stallShown.current) return;
    stallShown.current = false;
    latest.current.onStatusClear?.(PLAY_STALLED_TEXT);
  }, []);

  // The source ------------------------------------------------------------------------------------------

  const tracker = useMemo(() => new MediaSourceTracker(mediaUrl, setSource, errorText), []);
  useEffect(() => {
    tracker.open(videoPath);
    // A new source starts paused at 0, with nothing selected or edited from the video before.
    setCurrentMs(0);
    setMediaMs(0);
    setPaused(true);
    setSeeking(false);
    setEditing(null);
    setSelected(null);
    setLoadError(null);
    endStallNotice();
    return () => tracker.close();
  }, [videoPath, tracker, endStallNotice]);
  const source = sourceFor(answered, videoPath);
  const url = source.url;
  const status = source.error ?? loadError;
  useEffect(() => {
    if (status) latest.current.onStatus?.(status);
  }, [status]);

  // Time ------------------------------------------------------------------------------------------------

  const readTime = useCallback(() => {
    const element = video.current;
    if (!element) return;
    const ms = Math.max(0, Math.round(element.currentTime * 1000));
    setCurrentMs(ms);
    latest.current.onTimeUpdate(ms);
  }, []);

  const frameLoop = useRef<number | null>(null);
  const stallWatch = useMemo(() => new PlayStallWatch(), []);
  const stopWatching = () => {
    stallWatch.stop();
    endStallNotice();
  };
  const watchPlay = (element: HTMLVideoElement) => {
    if (element.paused) stopWatching();
    else stallWatch.start(performance.now(), element.currentTime * 1000);
  };
  const stopFrames = useCallback(() => {
    if (frameLoop.current !== null) cancelAnimationFrame(frameLoop.current);
    frameLoop.current = null;
  }, []);
  const startFrames = useCallback(() => {
    stopFrames();
    let lastMs: number | null = null;
    const tick = () => {
      readTime();
      const element = video.current;
      if (element) {
        const ms = element.currentTime * 1000;
        if (stallWatch.stalled(performance.now(), ms)) {
          stallShown.current = true;
          latest.current.onStatus?.(PLAY_STALLED_TEXT);
        } else if (lastMs !== null && Math.abs(ms - lastMs) >= 1) {
          endStallNotice();
        }
        lastMs = ms;
      }
      frameLoop.current = requestAnimationFrame(tick);
    };
    frameLoop.current = requestAnimationFrame(tick);
  }, [readTime, stopFrames, stallWatch, endStallNotice]);

  useEffect(() => {
    const element = video.current;
    if (element) {
      element.muted = muted;
      element.volume = Math.min(1, Math.max(0, volume));
    }
  }, [muted, volume, url]);

  useEffect(() => {
    if (url && video.current && !video.current.paused) startFrames();
    return stopFrames;
  }, [url, startFrames, stopFrames]);

  useEffect(() => {
    if (seekRequest && video.current) video.current.currentTime = Math.max(0, seekRequest.ms) / 1000;
  }, [seekRequest]);

  // The sound output made for a newly loaded video waits paused while its clock runs on, and the first
  // play is held back by as long as the video sat paused since it loaded. A first play after such a wait
  // loads the video again and plays from where it stood, so the sound output is made at play time.
  const loadedAt = useRef<number | null>(null);
  const reloading = useRef<(() => void) | null>(null);
  const cancelReload = useCallback(() => {
    const element = video.current;
    if (element && reloading.current) element.removeEventListener("loadedmetadata", reloading.current);
    reloading.current = null;
  }, []);
  const reloadAndPlay = useCallback((element: HTMLVideoElement) => {
    const seconds = element.currentTime;
    const resume = () => {
      reloading.current = null;
      if (seconds > 0) element.currentTime = seconds;
      element.play().catch(() => {});
    };
    reloading.current = resume;
    element.addEventListener("loadedmetadata", resume, { once: true });
    element.load();
  }, []);
  const togglePlayPause = useCallback(() => {
    const element = video.current;
    if (!element) return;
    if (reloading.current) cancelReload();
    else if (!element.paused) element.pause();
    else if (loadedAt.current !== null && performance.now() - loadedAt.current > FRESH_OUTPUT_MS) {
      loadedAt.current = null;
      reloadAndPlay(element);
    } else element.play().catch(() => {});
  }, [cancelReload, reloadAndPlay]);
  // Another video does not resume where the last one stood.
  useEffect(() => {
    loadedAt.current = null;
    return cancelReload;
  }, [url, cancelReload]);
  useImperativeHandle(props.ref, () => ({ togglePlayPause, getVideo: () => video.current }), [togglePlayPause]);

  const seekFromSlider = useCallback((value: number) => {
    const element = video.current;
    if (!element) return;
    const seconds = seekSliderSeconds(value, element.duration);
    element.currentTime = seconds;
    const ms = Math.round(seconds * 1000);
    setCurrentMs(ms);
    latest.current.onTimeUpdate(ms);
  }, []);

  // The picture rectangle -------------------------------------------------------------------------------

  const measure = useCallback(() => {
    const element = box.current;
    if (!element) return;
    const media = video.current;
    const next = pictureRect(
      element.clientWidth,
      element.clientHeight,
      media?.videoWidth || latest.current.videoWidth,
      media?.videoHeight || latest.current.videoHeight,
    );
    if (next) setRect((old) => (old.left === next.left && old.top === next.top && old.width === next.width && old.height === next.height ? old : next));
  }, []);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure, url, props.videoWidth, props.videoHeight]);
  const scale = rect === FULL_RECT ? 1 : previewScale(rect.height);

  const systemFonts = props.systemFonts ?? null;
  useEffect(() => {
    loadPreviewFont(style.fontName, systemFonts);
    loadPreviewFont(styleSecondary.fontName, systemFonts);
  }, [style.fontName, styleSecondary.fontName, systemFonts]);

  // Line drags ------------------------------------------------------------------------------------------

  const isEditing = (line: OverlayLine) => editing !== null && editing.cueId === line.cueId && editing.line === line.line;
  const styleHandler = (line: LineId) => (line === "primary" ? props.onStyleChange : props.onStyleSecondaryChange);
  useEffect(() => () => endGesture.current?.(), []);

  const runGesture = (element: HTMLElement, pointerId: number, first: LineDrag) => {
    let drag = first;
    let pendingY: number | null = null;
    let frame: number | null = null;
    const apply = () => {
      frame = null;
      if (pendingY === null) return;
      const y = pendingY;
      pendingY = null;
      const now = latest.current;
      const lineStyle = drag.line === "primary" ? now.style : now.styleSecondary;
      const step = dragTo(drag, y, lineStyle.alignment);
      if (step.drag.moved && !drag.moved) clicks.arm();
      drag = step.drag;
      (drag.line === "primary" ? now.onStyleChange : now.onStyleSecondaryChange)?.(step.change);
    };
    element.setPointerCapture?.(pointerId);
    const bindings = loadShortcuts();
    endGesture.current = openGesture<PointerEvent>(
      { window, element },
      {
        move: (event) => {
          if (event.pointerId !== pointerId) return;
          pendingY = event.clientY;
          // One style change per display frame, however fast the pointer reports.
          if (frame === null) frame = requestAnimationFrame(apply);
        },
        end: () => {
          if (frame !== null) cancelAnimationFrame(frame);
          apply();
          endGesture.current = null;
        },
        blocksKey: (event: KeyboardEventLike) => matchesBinding(event, bindings.undo) || matchesBinding(event, bindings.redo),
      },
    );
  };

  const pictureTopClient = () => (box.current?.getBoundingClientRect().top ?? 0) + rect.top;

  const pressLine = (event: ReactPointerEvent<HTMLDivElement>, line: OverlayLine) => {
    if (event.button !== 0 || isEditing(line) || !styleHandler(line.line) || endGesture.current) return;
    event.stopPropagation();
    event.preventDefault();
    setSelected(line.line);
    const edges = event.currentTarget.getBoundingClientRect();
    const drag = beginMove({
      line: line.line,
      pointerY: event.clientY,
      style: line.style,
      lineTop: edges.top,
      lineBottom: edges.bottom,
      picture: { top: pictureTopClient(), height: rect.height },
      stackOffset: line.stackOffset,
    });
    runGesture(event.currentTarget, event.pointerId, drag);
  };

  const pressCorner = (event: ReactPointerEvent<HTMLDivElement>, line: OverlayLine) => {
    if (event.button !== 0 || endGesture.current) return;
    event.stopPropagation();
    event.preventDefault();
    clicks.arm();
    const lineStyle = line.line === "primary" ? style : styleSecondary;
    runGesture(event.currentTarget, event.pointerId, beginResize(line.line, event.clientY, lineStyle, { top: pictureTopClient(), height: rect.height }));
  };

  // Rendering -------------------------------------------------------------------------------------------

  const total = totalMs(props.durationMs ?? 0, mediaMs);
  const lines = overlayLines({ cues, timeMs: currentMs, style, styleSecondary, scale, speakerColors, speakerNames });
  // When the edited cue's line goes away (playback moved past the cue, or the cue went), editing ends;
  // what was typed has gone to its cue with every keystroke.
  if (editing && !lines.some(isEditing)) setEditing(null);
  const texts = controlTexts({ currentMs, totalMs: total, seeking, paused, activeCue: cuesAt(cues, currentMs)[0] ?? null });
  const loading = props.externalLoading || mediaLoading || source.pending;

  if (!url && !source.pending) {
    return (
      <div
        data-testid="video-empty"
        className="flex min-h-0 flex-1 flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-neutral-700 text-sm text-neutral-500"
      >
        <span>Open a video or drag &amp; drop here</span>
        {props.dropHint !== false ? <span className="text-xs text-neutral-600">MP4 · MKV · MOV · WebM</span> : null}
        {status ? (
          <span data-testid="preview-status" className="mt-2 max-w-md px-3 text-center text-xs text-red-400">
            {status}
          </span>
        ) : null}
      </div>
    );
  }

  const rectStyle: CSSProperties = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  return (
    <div data-testid="preview" className="flex min-h-0 flex-1 flex-col gap-1">
      <div
        ref={box}
        data-testid="picture"
        className="relative min-h-0 flex-1 overflow-hidden rounded-lg bg-black"
        onPointerDown={() => {
          if (!endGesture.current) setSelected(null);
        }}
        onClick={() => {
          if (clicks.click()) togglePlayPause();
        }}
      >
        {url ? (
          <video
            data-testid="video"
            ref={video}
            src={url}
            preload="metadata"
            playsInline
            disablePictureInPicture
            disableRemotePlayback
            controlsList="nodownload noplaybackrate noremoteplayback"
            className="absolute"
            style={rectStyle}
            onLoadStart={() => {
              setMediaLoading(true);
              setLoadError(null);
            }}
            onLoadedData={(event) => {
              setMediaLoading(false);
              if (event.currentTarget.paused && !reloading.current) loadedAt.current = performance.now();
            }}
            onError={(event) => {
              const error = event.currentTarget.error;
              setMediaLoading(false);
              setLoadError(mediaErrorText(error?.code, error?.message));
            }}
            onLoadedMetadata={(event) => {
              const duration = event.currentTarget.duration;
              setMediaMs(Number.isFinite(duration) ? duration * 1000 : 0);
              measure();
              readTime();
            }}
            onTimeUpdate={readTime}
            onSeeking={() => {
              setSeeking(true);
              stopWatching();
            }}
            onSeeked={(event) => {
              setSeeking(false);
              readTime();
              watchPlay(event.currentTarget);
            }}
            onPlaying={(event) => watchPlay(event.currentTarget)}
            onWaiting={() => stallWatch.stop()}
            onEnded={stopWatching}
            onPlay={() => {
              loadedAt.current = null;
              setPaused(false);
              startFrames();
            }}
            onPause={() => {
              setPaused(true);
              stopWatching();
              stopFrames();
              readTime();
            }}
          />
        ) : null}
        <div data-testid="subtitle-layer" className="pointer-events-none absolute" style={rectStyle}>
          {lines.map((line) => (
            <SubtitleLine
              key={line.key}
              line={line}
              scale={scale}
              picture={rect}
              selected={selected === line.line}
              editing={isEditing(line)}
              draggable={!!styleHandler(line.line)}
              onPress={pressLine}
              onCornerPress={pressCorner}
              onStartEditing={() => {
                setSelected(line.line);
                setEditing({ cueId: line.cueId, line: line.line });
              }}
              onEdit={(text) => (line.line === "primary" ? props.onCueTextChange : props.onCueSecondaryChange)(line.cueId, text)}
              onStopEditing={() => setEditing(null)}
            />
          ))}
        </div>
        {loading ? (
          <div className="absolute inset-0 flex items-center justify-center gap-2 bg-black/50 text-sm text-neutral-300">
            <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-neutral-400 border-t-transparent" />
            Loading…
          </div>
        ) : null}
        {status ? (
          <div data-testid="preview-status" className="absolute inset-x-0 bottom-0 bg-red-950/80 px-3 py-1.5 text-xs text-red-200">
            {status}
          </div>
        ) : null}
      </div>
      {/* The controls have a row of their own, so the texts after them, which grow and shrink as the time
          runs and a cue comes and goes, never move a button; the cue's text keeps the room of a cue's. */}
      <div className="flex shrink-0 flex-col gap-0.5 text-xs text-neutral-400">
        <div className="flex items-center gap-2">
          <BarControls
            totalMs={total}
            positionMs={Math.min(total, currentMs)}
            paused={paused}
            muted={muted}
            volume={volume}
            onSeek={seekFromSlider}
            onTogglePlay={togglePlayPause}
            onMuted={setMuted}
            onVolume={setVolume}
          />
        </div>
        <div className="flex flex-wrap items-center gap-x-2 gap-y-0.5">
          <span data-testid="preview-clock" className="tabular-nums">
            <span className={seeking ? "text-blue-400" : paused ? "text-amber-400" : "text-green-400"}>{texts.state}</span>
            {` · ${texts.clock}`}
          </span>
          <span data-testid="preview-remaining" className="tabular-nums">
            {texts.remaining}
          </span>
          <span className="grid tabular-nums">
            <span data-testid="preview-cue" className="[grid-area:1/1]">
              {texts.cue}
            </span>
            <span aria-hidden="true" className="invisible [grid-area:1/1]">
              {CUE_TEXT_ROOM}
            </span>
          </span>
        </div>
      </div>
    </div>
  );
});

interface SubtitleLineProps {
  line: OverlayLine;
  scale: number;
  picture: Rect;
  selected: boolean;
  editing: boolean;
  draggable: boolean;
  onPress(event: ReactPointerEvent<HTMLDivElement>, line: OverlayLine): void;
  onCornerPress(event: ReactPointerEvent<HTMLDivElement>, line: OverlayLine): void;
  onStartEditing(): void;
  onEdit(text: string): void;
  onStopEditing(): void;
}

function SubtitleLine({ line, scale, picture, selected, editing, draggable, onPress, onCornerPress, onStartEditing, onEdit, onStopEditing }: SubtitleLineProps) {
  const place = linePlacement(line.style, scale, picture);
  const ring = selected ? "outline outline-2 outline-blue-400" : "hover:outline hover:outline-1 hover:outline-white/30";
  return (
    <div
      data-line={line.line}
      data-overlay-cue-id={line.cueId}
      title={DRAG_TIP}
      className={`pointer-events-auto absolute left-1/2 w-max -translate-x-1/2 text-center whitespace-pre-wrap break-words ${ring} ${draggable ? "cursor-ns-resize" : ""}`}
      style={{ top: place.top, bottom: place.bottom, maxWidth: place.maxWidth, touchAction: "none", ...lineCss(line.style, scale) }}
      onPointerDown={(event) => onPress(event, line)}
      onClick={(event) => event.stopPropagation()}
      onDoubleClick={(event) => {
        event.stopPropagation();
        onStartEditing();
      }}
    >
      {editing ? (
        <textarea
          autoFocus
          rows={2}
          data-cue-text=""
          aria-label={line.line === "primary" ? "Subtitle text" : "Second-language text"}
          className="block min-w-[200px] resize-none bg-black/60 text-center outline-none"
          style={{ font: "inherit", color: "inherit" }}
          value={line.rawText}
          onPointerDown={(event) => event.stopPropagation()}
          onChange={(event) => onEdit(event.currentTarget.value)}
          onBlur={onStopEditing}
        />
      ) : (
        line.shownText
      )}
      {selected && draggable && !editing ? (
        <div
          data-testid="resize-corner"
          title="Drag to resize font"
          className="absolute -bottom-[7px] -right-[7px] h-[14px] w-[14px] cursor-nwse-resize rounded-sm border border-white bg-blue-500"
          style={{ touchAction: "none" }}
          onPointerDown={(event) => onCornerPress(event, line)}
        />
      ) : null}
    </div>
  );
}

// The active cue's line at its usual widest, whose room the line keeps while no cue is active.
const CUE_TEXT_ROOM = "Cue 00:00:00,000 → 00:00:00,000 · in +00,000 ms · left 00,000 ms";

interface BarControlsProps {
  totalMs: number;
  positionMs: number;
  paused: boolean;
  muted: boolean;
  volume: number;
  onSeek(value: number): void;
  onTogglePlay(): void;
  onMuted(muted: boolean): void;
  onVolume(volume: number): void;
}

// A part of its own: the preview re-renders on every change of the cues (each frame of a timeline
// drag), and the sliders would be written again each time though nothing in them changed.
const BarControls = memo(function BarControls({ totalMs, positionMs, paused, muted, volume, onSeek, onTogglePlay, onMuted, onVolume }: BarControlsProps) {
  return (
    <>
      <input
        type="range"
        aria-label="Seek"
        className="min-w-0 flex-1"
        min={0}
        max={Math.max(1, totalMs)}
        step={1}
        value={positionMs}
        onChange={(event) => onSeek(Number(event.currentTarget.value))}
      />
      {/* The web view's own tooltip keeps the text it had when the pointer came to rest, so after a click it
          would name the opposite of the next click; this one follows the state under a still pointer. */}
      <span className="group relative">
        <button type="button" className={barButton} aria-label={paused ? "Play" : "Pause"} aria-describedby="play-pause-tip" onClick={onTogglePlay}>
          {paused ? "▶" : "❚❚"}
        </button>
        <span
          id="play-pause-tip"
          role="tooltip"
          className="pointer-events-none absolute bottom-full left-0 z-20 mb-1 hidden whitespace-nowrap rounded bg-neutral-950 px-2 py-1 text-neutral-200 shadow group-focus-within:block group-hover:block"
        >
          {paused ? "Play (Space)" : "Pause (Space)"}
        </span>
      </span>
      <button
        type="button"
        className={barButton}
        title={muted || volume === 0 ? "Unmute" : "Mute"}
        aria-label={muted || volume === 0 ? "Unmute" : "Mute"}
        onClick={() => onMuted(!muted)}
      >
        {muted || volume === 0 ? "Mute" : "Vol"}
      </button>
      <input
        type="range"
        aria-label="Volume"
        className="w-20"
        min={0}
        max={1}
        step={0.01}
        value={muted ? 0 : volume}
        onChange={(event) => {
          const next = volumeSlider(Number(event.currentTarget.value));
          onVolume(next.volume);
          onMuted(next.muted);
        }}
      />
    </>
  );
});

import { memo, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import { nearestScrollTop, smoothScrollStart } from "../lib/cardScroll";
import { cardSpan, cardWindow, drawnIndices, indicesOf } from "../lib/cueWindow";
import { speakerColor } from "../lib/cueSpeakers";
import { formatSrtTime, parseCueTime } from "../lib/cueTime";
import type { Cue, CuePatch } from "../lib/cues";
import type { EditFocus } from "../lib/mainWindow";
import { DEFAULT_SPEAKER_COLORS, type SpeakerColors } from "../lib/speakers";

export interface CueListProps {
  cues: readonly Cue[];
  activeCueId: string | null;
  editFocus: EditFocus | null;
  onSelect(id: string): void;
  onChange(id: string, patch: CuePatch): void;
  onAdd(): void;
  onRemove(id: string): void;
  onContextMenu(event: MouseEvent, id: string): void;
  videoLoaded: boolean;
  canGenerate: boolean;
  generateDisabledReason: string | null;
  onGenerate(): void;
  onImproveTimings?(): void;
  onClearAllCues?(): void;
  onImportSrt?(): void;
  onGoModels?(): void;
  speakerColors?: SpeakerColors;
}

const button = "rounded-md border border-neutral-700 px-2.5 py-1 text-sm text-neutral-200 hover:bg-neutral-800 disabled:opacity-40";

// Cards are one height (the text areas have fixed rows), so the list is drawn as a window: only the
// cards in and near view are in the page, each at its place in a box as tall as all of them. An open
// project of tens of thousands of cues then costs as little to lay out, and a keystroke as little to
// draw, as one of ten.
const GAP_PX = 8;
const FIRST_CARD_HEIGHT_PX = 166;

export const CueList = memo(function CueList(props: CueListProps) {
  const list = useRef<HTMLDivElement>(null);
  const colors = props.speakerColors ?? DEFAULT_SPEAKER_COLORS;
  const count = props.cues.length;
  const [cardHeight, setCardHeight] = useState(FIRST_CARD_HEIGHT_PX);
  const stride = cardHeight + GAP_PX;
  const [inView, setInView] = useState({ from: 0, to: 0 });
  // The card holding the keyboard focus stays drawn while it scrolls out of view.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const cardOf = (id: string) => list.current?.querySelector<HTMLElement>(`[data-cue-id="${CSS.escape(id)}"]`) ?? null;
  const indexOf = (id: string | null | undefined) => (id ? props.cues.findIndex((cue) => cue.id === id) : -1);

  // The window follows the scroll area's scrolling and size.
  const measure = useRef(() => {});
  measure.current = () => {
    const element = list.current;
    const view = element && scrollAreaOf(element);
    if (!element || !view) return;
    const offset = viewTop(view) - element.getBoundingClientRect().top;
    const next = cardWindow(offset, view.clientHeight || globalThis.innerHeight, stride, count);
    setInView((now) => (now.from === next.from && now.to === next.to ? now : next));
  };
  const hasCards = count > 0;
  useEffect(() => {
    const element = list.current;
    const view = element && scrollAreaOf(element);
    if (!element || !view) return;
    const onScroll = () => measure.current();
    const target: HTMLElement | Window = view === document.scrollingElement ? globalThis.window : view;
    target.addEventListener("scroll", onScroll, { passive: true });
    const resized = new ResizeObserver(onScroll);
    resized.observe(view);
    return () => {
      target.removeEventListener("scroll", onScroll);
      resized.disconnect();
    };
  }, [hasCards]);
  useLayoutEffect(() => measure.current(), [count, stride]);

  // Every card is as tall as the first one drawn, measured when the list gets its cards.
  useLayoutEffect(() => {
    const first = list.current?.firstElementChild as HTMLElement | null;
    const height = first?.offsetHeight ?? 0;
    if (height > 0 && Math.abs(height - cardHeight) > 0.5) setCardHeight(height);
  }, [hasCards]);

  const scrollGoal = useRef({ top: -1, until: 0 });
  useEffect(() => {
    const id = props.activeCueId;
    if (!id) return;
    // Measured in the next frame, when the page is laid out for painting anyway: measuring here would
    // lay it out once more, inside the reading of the playback time that changed the active cue.
    const frame = requestAnimationFrame(() => {
      const index = indexOf(id);
      const view = index >= 0 && list.current ? scrollAreaOf(list.current) : null;
      if (!view || !list.current) return;
      const box = { top: viewTop(view), bottom: viewTop(view) + view.clientHeight };
      const card = cardSpan(list.current.getBoundingClientRect().top, index, stride, cardHeight);
      const goal = nearestScrollTop(card, box, view.scrollTop);
      if (goal === null) return;
      // A smooth scroll still running toward the same place is left to finish: restarted it starts slow
      // again. It spans at most a screen, so it is over within a second; after that the user may have
      // scrolled away and the same goal is a new scroll.
      const now = performance.now();
      if (goal === scrollGoal.current.top && now < scrollGoal.current.until) return;
      scrollGoal.current = { top: goal, until: now + 1000 };
      view.scrollTop = smoothScrollStart(view.scrollTop, goal, view.clientHeight);
      view.scrollTo({ top: goal, behavior: "smooth" });
    });
    return () => cancelAnimationFrame(frame);
  }, [props.activeCueId]);

  // The card to edit is drawn (it is kept below), so it can be scrolled to and focused.
  useEffect(() => {
    const focus = props.editFocus;
    if (!focus) return;
    cardOf(focus.cueId)?.scrollIntoView({ block: "nearest", behavior: "smooth" });
    const frame = requestAnimationFrame(() => {
      const area = cardOf(focus.cueId)?.querySelector<HTMLTextAreaElement>(`textarea[data-field="${focus.field}"]`);
      area?.focus();
      area?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [props.editFocus]);

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const id = (event.target as HTMLElement).closest<HTMLElement>("[data-cue-id]")?.dataset.cueId ?? null;
    if (id !== null) setFocusedId(id);
  };

  const reason = props.generateDisabledReason ?? undefined;
  const drawn = drawnIndices(count, inView, indicesOf(props.cues, [focusedId, props.editFocus?.cueId, props.activeCueId]));
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900 p-3">
      <div className="flex items-center gap-2">
        <h2 className="text-sm font-semibold text-neutral-200">Cues ({count})</h2>
        <div className="flex-1" />
        {count > 0 && props.onImproveTimings ? (
          <button
            type="button"
            className={button}
            disabled={!props.canGenerate}
            title={reason ?? "Re-run speech alignment with precise timing"}
            onClick={props.onImproveTimings}
          >
            Improve timings
          </button>
        ) : null}
        {count > 0 && props.onClearAllCues ? (
          <button type="button" className={button} onClick={props.onClearAllCues}>
            Delete all
          </button>
        ) : null}
        <button type="button" className={button} onClick={props.onAdd}>
          + Add
        </button>
      </div>
      {count === 0 ? (
        <EmptyList {...props} />
      ) : (
        // Only some cards are in the page: each tells assistive technology its place among all of them.
        <div ref={list} role="list" aria-label="Cues" className="relative" style={{ height: count * stride - GAP_PX }} onFocus={onFocus}>
          {drawn.map((index) => {
            const cue = props.cues[index];
            return (
              <CueCard
                key={cue.id}
                cue={cue}
                number={index + 1}
                count={count}
                top={index * stride}
                active={cue.id === props.activeCueId}
                color={speakerColor(cue.speakerId, colors)}
                onSelect={props.onSelect}
                onChange={props.onChange}
                onRemove={props.onRemove}
                onContextMenu={props.onContextMenu}
              />
            );
          })}
        </div>
      )}
    </div>
  );
});

function scrollAreaOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return at;
  }
  return document.scrollingElement as HTMLElement | null;
}

/** The top of what a scroll area shows, in the page's coordinates. */
const viewTop = (view: HTMLElement) => (view === document.scrollingElement ? 0 : view.getBoundingClientRect().top + view.clientTop);

function EmptyList(props: CueListProps) {
  const reason = props.generateDisabledReason ?? undefined;
  return (
    <div className="flex flex-col items-start gap-2 py-4 text-sm text-neutral-400">
      <p>No subtitles yet. Generate from speech or import a file.</p>
      {props.videoLoaded ? (
        <button type="button" className={button} disabled={!props.canGenerate} title={reason} onClick={props.onGenerate}>
          Generate subtitles (AI)
        </button>
      ) : (
        <p>Open a video first.</p>
      )}
      {props.videoLoaded && !props.canGenerate && reason ? <p className="text-amber-400">{reason}</p> : null}
      <div className="flex gap-2">
        {props.onImportSrt ? (
          <button type="button" className={button} onClick={props.onImportSrt}>
            Import SRT
          </button>
        ) : null}
        {props.onGoModels ? (
          <button type="button" className={button} onClick={props.onGoModels}>
            Whisper models
          </button>
        ) : null}
      </div>
      <p className="text-xs text-neutral-500">Right-click the timeline to add a cue manually.</p>
    </div>
  );
}

interface CueCardProps {
  cue: Cue;
  number: number;
  /** The number of cards in the whole list, drawn or not. */
  count: number;
  /** Distance from the list's top edge. */
  top: number;
  active: boolean;
  color: string;
  onSelect(id: string): void;
  onChange(id: string, patch: CuePatch): void;
  onRemove(id: string): void;
  onContextMenu(event: MouseEvent, id: string): void;
}

// A card re-renders when its number or its highlight changes, which a timeline drag does to every card
// the dragged cue passes; the fields below the header depend on the cue alone and stay as they are.
const CueCard = memo(function CueCard({ cue, number, count, top, active, color, onSelect, onChange, onRemove, onContextMenu }: CueCardProps) {
  const id = cue.id;
  return (
    <div
      role="listitem"
      aria-setsize={count}
      aria-posinset={number}
      data-cue-id={id}
      data-active={active || undefined}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onContextMenu(event, id);
      }}
      className={`absolute inset-x-0 flex flex-col gap-1.5 rounded-md border-l-[3px] p-2 ${active ? "bg-blue-950/60 ring-1 ring-blue-700" : "bg-neutral-950/40"}`}
      style={{ top, borderLeftColor: color }}
    >
      <div className="flex items-center gap-2 text-xs text-neutral-400">
        <span role="button" tabIndex={-1} className="cursor-pointer hover:text-neutral-200" onClick={() => onSelect(id)}>
          #{number} · click to seek
        </span>
        <div className="flex-1" />
        <button type="button" className="text-neutral-400 hover:text-red-400" onClick={() => onRemove(id)}>
          Remove
        </button>
      </div>
      <CueFields cue={cue} onSelect={onSelect} onChange={onChange} />
    </div>
  );
});

const CueFields = memo(function CueFields({ cue, onSelect, onChange }: Pick<CueCardProps, "cue" | "onSelect" | "onChange">) {
  const id = cue.id;
  return (
    <>
      <div className="flex items-center gap-1.5">
        <TimeField label="Start" ms={cue.startMs} onCommit={(ms) => onChange(id, { startMs: ms })} />
        <span className="text-neutral-500">→</span>
        <TimeField label="End" ms={cue.endMs} onCommit={(ms) => onChange(id, { endMs: ms })} />
      </div>
      <CueTextArea label="Primary" field="primary" value={cue.text} onFocus={() => onSelect(id)} onText={(text) => onChange(id, { text })} />
      <CueTextArea
        label="Secondary"
        field="secondary"
        value={cue.textSecondary ?? ""}
        placeholder="Optional second language"
        onFocus={() => onSelect(id)}
        onText={(text) => onChange(id, { textSecondary: text === "" ? undefined : text })}
      />
    </>
  );
});

interface CueTextAreaProps {
  label: string;
  field: "primary" | "secondary";
  value: string;
  placeholder?: string;
  onFocus(): void;
  onText(text: string): void;
}

function CueTextArea({ label, field, value, placeholder, onFocus, onText }: CueTextAreaProps) {
  return (
    <label className="flex flex-col gap-0.5 text-xs text-neutral-500">
      {label}
      <textarea
        rows={2}
        data-field={field}
        data-cue-text=""
        className="w-full resize-none rounded border border-neutral-800 bg-neutral-950 px-2 py-1 text-sm text-neutral-100"
        placeholder={placeholder}
        value={value}
        onFocus={onFocus}
        onChange={(event) => onText(event.target.value)}
      />
    </label>
  );
}

/**
 * A cue time. While it has focus it shows the user's draft as typed; Enter or leaving the field
 * commits a readable time, Escape (or an unreadable draft) goes back to the cue's time.
 */
export function TimeField({ label, ms, onCommit }: { label: string; ms: number; onCommit(ms: number): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const shown = formatSrtTime(ms);
  const commit = () => {
    if (draft === null) return;
    const value = parseCueTime(draft);
    setDraft(null);
    if (value !== null && value !== ms) onCommit(value);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") commit();
    else if (event.key === "Escape") setDraft(null);
  };
  return (
    <input
      aria-label={label}
      className="w-[7.5rem] rounded border border-neutral-800 bg-neutral-950 px-1.5 py-0.5 font-mono text-xs text-neutral-100"
      value={draft ?? shown}
      onFocus={() => setDraft(shown)}
      onChange={(event) => setDraft(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={commit}
    />
  );
}

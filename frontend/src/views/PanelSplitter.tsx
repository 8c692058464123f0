import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { clampSidebarWidth, type SplitLimits } from "../lib/layout";
import { openGesture } from "../lib/pointerGesture";

export interface PanelSplitterProps {
  rightWidth: number;
  minRight?: number;
  maxRight?: number;
  minLeft?: number;
  /** `byUser` is true for the user's drag, false for a clamp that follows the window's size. */
  onRightWidthChange(width: number, byUser: boolean): void;
  left: ReactNode;
  right: ReactNode;
}

/** The video area and the sidebar side by side, with a handle that drags the sidebar's width. */
export function PanelSplitter(props: PanelSplitterProps) {
  const { rightWidth, onRightWidthChange } = props;
  const limits: SplitLimits = { minRight: props.minRight ?? 280, maxRight: props.maxRight ?? 720, minLeft: props.minLeft ?? 360 };
  const box = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  // The width as the last resize reported it: measuring while drawing would force a layout of the
  // whole page (thousands of cue cards) at every keystroke.
  const [available, setAvailable] = useState(() => window.innerWidth);
  const clamp = (wanted: number) => clampSidebarWidth(wanted, available, limits);
  const latest = useRef({ rightWidth, onRightWidthChange, clamp });
  latest.current = { rightWidth, onRightWidthChange, clamp };
  const { minRight, maxRight, minLeft } = limits;

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    setAvailable(element.getBoundingClientRect().width || window.innerWidth);
    const observer = new ResizeObserver(([entry]) => setAvailable(entry.contentRect.width || window.innerWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Each size of the splitter (the first included) clamps the stored width again.
  useEffect(() => {
    const { rightWidth: width, onRightWidthChange: report } = latest.current;
    const clamped = clampSidebarWidth(width, available, { minRight, maxRight, minLeft });
    if (clamped !== width) report(clamped, false);
  }, [available, minRight, maxRight, minLeft]);

  // The page's cursor and text selection while a drag is open.
  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    return () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
    };
  }, [dragging]);

  // A drag still open when the splitter goes away ends with it.
  const endDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => endDrag.current?.(), []);

  const start = (event: ReactPointerEvent) => {
    event.preventDefault();
    if (endDrag.current) return;
    const element = event.currentTarget;
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the page no longer knows: the window still sees its release.
    }
    setDragging(true);
    // Ends on release, and also when the pointer is cancelled, its capture is lost or the window loses
    // focus: a drag left open would keep the column cursor and the page's text unselectable.
    endDrag.current = openGesture<PointerEvent>(
      { window, element },
      {
        move: (move) => {
          const right = box.current?.getBoundingClientRect().right ?? window.innerWidth;
          latest.current.onRightWidthChange(latest.current.clamp(right - move.clientX), true);
        },
        end: () => {
          endDrag.current = null;
          setDragging(false);
        },
      },
    );
  };

  return (
    <div ref={box} className="flex min-h-0 min-w-0 flex-1">
      <div className="flex min-w-0 flex-1 flex-col">{props.left}</div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize panels"
        title="Drag to resize"
        data-testid="splitter"
        onPointerDown={start}
        className={`w-1.5 shrink-0 cursor-col-resize ${dragging ? "bg-blue-500" : "bg-neutral-800 hover:bg-neutral-700"}`}
      />
      <div data-testid="sidebar" className="flex min-h-0 shrink-0 flex-col" style={{ width: clamp(rightWidth) }}>
        {props.right}
      </div>
    </div>
  );
}

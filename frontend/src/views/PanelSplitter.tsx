import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { clampSidebarWidth, type SplitLimits } from "../lib/layout";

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

  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (event: PointerEvent) => {
      const right = box.current?.getBoundingClientRect().right ?? window.innerWidth;
      latest.current.onRightWidthChange(latest.current.clamp(right - event.clientX), true);
    };
    const end = () => setDragging(false);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
    };
  }, [dragging]);

  const start = (event: ReactPointerEvent) => {
    event.preventDefault();
    setDragging(true);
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

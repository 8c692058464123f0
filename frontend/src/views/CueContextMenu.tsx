import { useLayoutEffect, useRef, useState } from "react";
import { placeInside } from "../lib/layout";
import type { CueMenuAction } from "../lib/mainWindow";

const ITEMS: ReadonlyArray<{ action: CueMenuAction; label: string; needsCue: boolean }> = [
  { action: "addAtPlayhead", label: "Add cue at playhead", needsCue: false },
  { action: "setStartToPlayhead", label: "Set start to playhead", needsCue: true },
  { action: "setEndToPlayhead", label: "Set end to playhead", needsCue: true },
  { action: "splitAtPlayhead", label: "Split at playhead", needsCue: true },
  { action: "duplicate", label: "Duplicate cue", needsCue: true },
  { action: "remove", label: "Remove cue", needsCue: true },
];

export interface CueContextMenuProps {
  x: number;
  y: number;
  cueId: string | null;
  onAction(action: CueMenuAction, cueId: string | null): void;
  onClose(): void;
}

/** The cue menu at the pointer, moved so that it stays 8 px inside the window. */
export function CueContextMenu({ x, y, cueId, onAction, onClose }: CueContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (!box) return;
    setPlace(placeInside(x, y, box, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, cueId]);
  return (
    <>
      <div
        aria-label="Close menu"
        className="fixed inset-0 z-40"
        onClick={onClose}
        onContextMenu={(event) => {
          event.preventDefault();
          event.stopPropagation();
          onClose();
        }}
      />
      <div
        ref={menu}
        role="menu"
        className="fixed z-50 min-w-[12rem] rounded-md border border-neutral-700 bg-neutral-900 py-1 shadow-xl"
        style={{ left: place.left, top: place.top }}
        onContextMenu={(event) => {
          event.preventDefault();
          event.stopPropagation();
        }}
      >
        {ITEMS.filter((item) => cueId !== null || !item.needsCue).map((item) => (
          <button
            key={item.action}
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left text-sm text-neutral-200 hover:bg-neutral-800"
            onClick={() => onAction(item.action, cueId)}
          >
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}

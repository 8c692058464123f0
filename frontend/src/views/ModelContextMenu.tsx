import { useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { placeInside } from "../lib/layout";
import type { MenuEntry, ModelAction } from "../lib/modelRows";

export interface ModelContextMenuProps {
  x: number;
  y: number;
  entries: readonly MenuEntry[];
  /** Why a blocked entry is held back. */
  blockedReason: string;
  onAction(action: ModelAction): void;
  onClose(): void;
}

const swallow = (event: MouseEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

/** A model row's menu at the pointer, over a layer that closes it on any click. */
export function ModelContextMenu({ x, y, entries, blockedReason, onAction, onClose }: ModelContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (box) setPlace(placeInside(x, y, box, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y]);
  return (
    <>
      <div
        aria-label="Close menu"
        className="fixed inset-0 z-40"
        onClick={onClose}
        onContextMenu={(event) => {
          swallow(event);
          onClose();
        }}
      />
      <div
        ref={menu}
        role="menu"
        aria-label="Model"
        className="fixed z-50 min-w-[220px] rounded-md border border-neutral-700 bg-neutral-900 py-1 shadow-xl"
        style={{ left: place.left, top: place.top }}
        onContextMenu={swallow}
      >
        {entries.map((entry) => {
          const disabled = entry.blocked === true;
          return (
            <button
              key={entry.action}
              type="button"
              role="menuitem"
              disabled={disabled}
              title={disabled ? blockedReason : undefined}
              className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-neutral-800 disabled:opacity-40 ${entry.danger ? "text-red-400" : "text-neutral-200"}`}
              onClick={() => onAction(entry.action)}
            >
              {entry.label}
            </button>
          );
        })}
      </div>
    </>
  );
}

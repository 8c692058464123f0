import { useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { placeInside } from "../lib/layout";

export interface PointerMenuProps {
  x: number;
  y: number;
  /** The menu's accessible name, when it has one. */
  label?: string;
  /** Width classes of the menu box. */
  widthClass: string;
  /** Changes whenever the entries do, so the box is placed again. */
  layoutKey?: unknown;
  onClose(): void;
  children: ReactNode;
}

const swallow = (event: MouseEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

/**
 * A menu at the pointer, moved so that it stays 8 px inside the window, over an invisible layer that
 * closes it on any click or right click.
 */
export function PointerMenu({ x, y, label, widthClass, layoutKey, onClose, children }: PointerMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (box) setPlace(placeInside(x, y, box, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, layoutKey]);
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
        aria-label={label}
        className={`fixed z-50 ${widthClass} rounded-md border border-neutral-700 bg-neutral-900 py-1 shadow-xl`}
        style={{ left: place.left, top: place.top }}
        onContextMenu={swallow}
      >
        {children}
      </div>
    </>
  );
}

import type { CueMenuAction } from "../lib/mainWindow";
import { PointerMenu } from "./PointerMenu";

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
  return (
    <PointerMenu x={x} y={y} widthClass="min-w-[12rem]" layoutKey={cueId} onClose={onClose}>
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
    </PointerMenu>
  );
}

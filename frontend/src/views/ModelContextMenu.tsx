import type { MenuEntry, ModelAction } from "../lib/modelRows";
import { PointerMenu } from "./PointerMenu";

export interface ModelContextMenuProps {
  x: number;
  y: number;
  entries: readonly MenuEntry[];
  /** Why a blocked entry is held back. */
  blockedReason: string;
  onAction(action: ModelAction): void;
  onClose(): void;
}

/** A model row's menu at the pointer. */
export function ModelContextMenu({ x, y, entries, blockedReason, onAction, onClose }: ModelContextMenuProps) {
  return (
    <PointerMenu x={x} y={y} label="Model" widthClass="min-w-[220px]" layoutKey={entries.length} onClose={onClose}>
      {entries.map((entry) => (
        <button
          key={entry.action}
          type="button"
          role="menuitem"
          disabled={entry.blocked === true}
          title={entry.blocked ? blockedReason : undefined}
          className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-neutral-800 disabled:opacity-40 ${entry.danger ? "text-red-400" : "text-neutral-200"}`}
          onClick={() => onAction(entry.action)}
        >
          {entry.label}
        </button>
      ))}
    </PointerMenu>
  );
}

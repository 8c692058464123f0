import { useEffect, useRef, useState } from "react";
import { acceleratorText, isMenuItemEnabled, menuDefinition, type Menu, type MenuItemId } from "../lib/menu";
import type { ShortcutMap } from "../lib/shortcuts";

export interface MenuBarProps {
  canUndo: boolean;
  canRedo: boolean;
  /** The current bindings, whose labels the items show. */
  shortcuts: ShortcutMap;
  onAction(id: MenuItemId): void;
  /** A dialog is open: the open menu closes, so it neither stands over the dialog nor takes its first click. */
  dialogOpen?: boolean;
}

/** The window's menu bar, drawn by the page. */
export function MenuBar({ canUndo, canRedo, shortcuts, onAction, dialogOpen = false }: MenuBarProps) {
  const [open, setOpen] = useState<Menu["id"] | null>(null);
  const bar = useRef<HTMLElement>(null);

  useEffect(() => {
    if (dialogOpen) setOpen(null);
  }, [dialogOpen]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!bar.current?.contains(event.target as Node)) setOpen(null);
    };
    // Escape closes the menu and leaves the focus on its title, as the next key press expects.
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(null);
      bar.current?.querySelector<HTMLButtonElement>(`[data-menu="${open}"]`)?.focus();
    };
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, [open]);

  return (
    // The titles are menu buttons, each opening its menu of items.
    <nav ref={bar} aria-label="Main menu" data-testid="menu-bar" className="relative flex shrink-0 px-2 text-sm">
      {menuDefinition.map((menu) => (
        <div key={menu.id} className="relative">
          <button
            type="button"
            aria-haspopup="menu"
            aria-expanded={open === menu.id}
            data-menu={menu.id}
            className={`px-3 py-1 ${open === menu.id ? "bg-neutral-800 text-white" : "text-neutral-300 hover:bg-neutral-900"}`}
            onClick={() => setOpen(open === menu.id ? null : menu.id)}
            onMouseEnter={() => open && open !== menu.id && setOpen(menu.id)}
          >
            {menu.label}
          </button>
          {open === menu.id ? (
            <ul role="menu" aria-label={menu.label} className="absolute left-0 top-full z-50 min-w-60 rounded-b-md border border-neutral-800 bg-neutral-900 py-1 shadow-xl">
              {menu.items.map((item) => {
                const enabled = isMenuItemEnabled(item, { canUndo, canRedo });
                const accelerator = acceleratorText(item, shortcuts);
                return (
                  <li key={item.id} role="none" className={item.lineAbove ? "mt-1 border-t border-neutral-800 pt-1" : undefined}>
                    <button
                      type="button"
                      role="menuitem"
                      data-menu-item={item.id}
                      aria-disabled={!enabled}
                      className={`flex w-full items-center justify-between gap-6 px-3 py-1 text-left ${enabled ? "text-neutral-200 hover:bg-neutral-800" : "cursor-default text-neutral-600"}`}
                      onClick={() => {
                        if (!enabled) return;
                        setOpen(null);
                        onAction(item.id);
                      }}
                    >
                      <span>{item.label}</span>
                      {accelerator ? <span className="text-xs text-neutral-500">{accelerator}</span> : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          ) : null}
        </div>
      ))}
    </nav>
  );
}

// The page's own menu bar: every menu and item in order, the accelerator each shows and which
// items are enabled. What an item does is the main window's (`MenuActions`).
import { defaultShortcuts, shortcutLabel, type ShortcutAction, type ShortcutMap } from "./shortcuts";

export type MenuItemId =
  | "file.openVideo"
  | "file.openProject"
  | "file.save"
  | "file.saveAs"
  | "file.importSrt"
  | "file.export"
  | "file.exit"
  | "edit.undo"
  | "edit.redo"
  | "edit.clearAllCues"
  | "view.cues"
  | "view.subtitles"
  | "view.export"
  | "view.models"
  | "view.settings"
  | "help.updates"
  | "help.changelog"
  | "help.support"
  | "help.articles"
  | "help.about";

export interface MenuItem {
  id: MenuItemId;
  label: string;
  /** The shortcut whose binding the item shows at its right. */
  shortcut?: ShortcutAction;
  /** A separator line is drawn above the item. */
  lineAbove?: boolean;
}

export interface Menu {
  id: "file" | "edit" | "view" | "help";
  label: string;
  items: MenuItem[];
}

export const menuDefinition: readonly Menu[] = [
  {
    id: "file",
    label: "File",
    items: [
      { id: "file.openVideo", label: "Open video…", shortcut: "openVideo" },
      { id: "file.openProject", label: "Open project…" },
      { id: "file.save", label: "Save project", shortcut: "saveProject" },
      { id: "file.saveAs", label: "Save project as…" },
      { id: "file.importSrt", label: "Import SRT…", lineAbove: true },
      { id: "file.export", label: "Export…" },
      { id: "file.exit", label: "Exit", lineAbove: true },
    ],
  },
  {
    id: "edit",
    label: "Edit",
    items: [
      { id: "edit.undo", label: "Undo", shortcut: "undo" },
      { id: "edit.redo", label: "Redo", shortcut: "redo" },
      { id: "edit.clearAllCues", label: "Delete all cues…", lineAbove: true },
    ],
  },
  {
    id: "view",
    label: "View",
    items: [
      { id: "view.cues", label: "Cues" },
      { id: "view.subtitles", label: "Subtitles" },
      { id: "view.export", label: "Export" },
      { id: "view.models", label: "Models" },
      { id: "view.settings", label: "Settings…" },
    ],
  },
  {
    id: "help",
    label: "Help",
    items: [
      { id: "help.updates", label: "Check for updates…" },
      { id: "help.changelog", label: "Changelog" },
      { id: "help.support", label: "Support" },
      { id: "help.articles", label: "Help articles" },
      { id: "help.about", label: "About Quorvane", lineAbove: true },
    ],
  },
];

/** The text at an item's right: the label of its shortcut's current binding (the default's when none is known). */
export function acceleratorText(item: MenuItem, bindings: Partial<ShortcutMap>): string | null {
  if (!item.shortcut) return null;
  return shortcutLabel(bindings[item.shortcut] ?? defaultShortcuts()[item.shortcut]);
}

export function isMenuItemEnabled(item: MenuItem, history: { canUndo: boolean; canRedo: boolean }): boolean {
  if (item.id === "edit.undo") return history.canUndo;
  if (item.id === "edit.redo") return history.canRedo;
  return true;
}

/** The product site's pages that the Help menu opens. */
export const HELP_PAGES: Partial<Record<MenuItemId, string>> = {
  "help.changelog": "/changelog",
  "help.support": "/support",
  "help.articles": "/help",
};

export interface MenuActions {
  pickVideo(): void;
  openProject(): void;
  save(): void;
  saveAs(): void;
  importSrt(): void;
  showTab(tab: "cues" | "subtitles" | "export" | "models"): void;
  exit(): void;
  undo(): void;
  redo(): void;
  deleteAllCues(): void;
  openSettings(): void;
  checkForUpdates(): void;
  openWebPage(path: string): void;
  openAbout(): void;
}

export function runMenuAction(id: MenuItemId, actions: MenuActions): void {
  const page = HELP_PAGES[id];
  if (page) return actions.openWebPage(page);
  switch (id) {
    case "file.openVideo":
      return actions.pickVideo();
    case "file.openProject":
      return actions.openProject();
    case "file.save":
      return actions.save();
    case "file.saveAs":
      return actions.saveAs();
    case "file.importSrt":
      return actions.importSrt();
    case "file.export":
    case "view.export":
      return actions.showTab("export");
    case "file.exit":
      return actions.exit();
    case "edit.undo":
      return actions.undo();
    case "edit.redo":
      return actions.redo();
    case "edit.clearAllCues":
      return actions.deleteAllCues();
    case "view.cues":
      return actions.showTab("cues");
    case "view.subtitles":
      return actions.showTab("subtitles");
    case "view.models":
      return actions.showTab("models");
    case "view.settings":
      return actions.openSettings();
    case "help.updates":
      return actions.checkForUpdates();
    case "help.about":
      return actions.openAbout();
  }
}

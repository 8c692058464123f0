import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { cardWindow } from "../lib/cueWindow";
import { cssFontFamily } from "../lib/previewOverlay";
import { enteredFamily, fontChoices, useTypedLabel } from "../lib/styleControls";
import { loadPreviewFont } from "../lib/subtitleStyle";

export interface FontPickerProps {
  value: string;
  /** The font families installed on this machine; null until they are known. */
  installed: readonly string[] | null;
  /** Installed families whose faces cannot draw their own names (a symbol font's dingbats): shown in the interface font. */
  namesInInterfaceFont?: readonly string[];
  onChange(family: string): void;
}

// Every row is one height, so the list is drawn as a window: only the rows in and near view are in the
// page. Each entry is written in its own typeface, and a machine may have thousands of families: drawn
// all at once, each face is looked up and loaded before the list can show.
const ROW_PX = 28;

type Row = { kind: "heading"; text: string } | { kind: "family"; family: string; web: boolean } | { kind: "useTyped"; name: string };

/** Chooses a family from the installed ones, the web-font list or any typed name. */
export function FontPicker({ value, installed, namesInInterfaceFont = [], onChange }: FontPickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => loadPreviewFont(value, installed), [value, installed]);

  useEffect(() => {
    if (!open) return;
    const pressOutside = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", pressOutside, true);
    return () => document.removeEventListener("pointerdown", pressOutside, true);
  }, [open, installed]);

  const choose = (family: string) => {
    loadPreviewFont(family, installed);
    onChange(family);
    setOpen(false);
    setSearch("");
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      setOpen(false);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const family = enteredFamily(search);
      if (family) choose(family);
    }
  };
  const choices = fontChoices(search, installed ?? []);
  const ownFace = (family: string) =>
    family.trim() !== "" && !namesInInterfaceFont.some((name) => name.toLowerCase() === family.trim().toLowerCase()) ? cssFontFamily(family) : undefined;
  const rows: Row[] = [];
  if (choices.system.length > 0) rows.push({ kind: "heading", text: "System" }, ...choices.system.map((family): Row => ({ kind: "family", family, web: false })));
  if (choices.web.length > 0) rows.push({ kind: "heading", text: "Google Fonts" }, ...choices.web.map((family): Row => ({ kind: "family", family, web: true })));
  if (choices.useTyped !== null) rows.push({ kind: "useTyped", name: choices.useTyped });
  const optionCount = rows.filter((row) => row.kind !== "heading").length;

  const scroller = useRef<HTMLDivElement>(null);
  const [inView, setInView] = useState({ from: 0, to: 0 });
  const measure = () => {
    const view = scroller.current;
    const next = view ? cardWindow(view.scrollTop, view.clientHeight, ROW_PX, rows.length) : { from: 0, to: 0 };
    setInView((now) => (now.from === next.from && now.to === next.to ? now : next));
  };
  useLayoutEffect(measure, [open, rows.length]);
  const drawn = rows.slice(inView.from, inView.to);
  // Each entry is written in its own typeface: a web family's face is asked for when its row is drawn.
  const drawnWebFamilies = drawn.flatMap((row) => (row.kind === "family" && row.web ? [row.family] : [])).join("\n");
  useEffect(() => {
    for (const family of drawnWebFamilies ? drawnWebFamilies.split("\n") : []) loadPreviewFont(family, installed);
  }, [drawnWebFamilies, installed]);

  let position = rows.slice(0, inView.from).filter((row) => row.kind !== "heading").length;
  const rowAt = (row: Row, index: number) => {
    const place = { top: index * ROW_PX, height: ROW_PX };
    if (row.kind === "heading") {
      return (
        <li key={`heading ${row.text}`} role="presentation" className="absolute inset-x-0 flex items-end px-2 pb-1 text-xs uppercase text-neutral-500" style={place}>
          {row.text}
        </li>
      );
    }
    position++;
    if (row.kind === "useTyped") {
      return (
        <li
          key="use typed"
          role="option"
          aria-selected={false}
          aria-setsize={optionCount}
          aria-posinset={position}
          className="absolute inset-x-0 cursor-pointer truncate rounded px-2 py-1 text-blue-300 hover:bg-neutral-800"
          style={place}
          onClick={() => choose(row.name)}
        >
          {useTypedLabel(row.name)}
        </li>
      );
    }
    const family = row.family;
    const current = family.toLowerCase() === value.trim().toLowerCase();
    return (
      <li
        key={family}
        role="option"
        aria-selected={current}
        aria-setsize={optionCount}
        aria-posinset={position}
        className={`absolute inset-x-0 cursor-pointer truncate rounded px-2 py-1 ${current ? "bg-blue-600/40 text-white" : "hover:bg-neutral-800"}`}
        style={{ ...place, fontFamily: ownFace(family) }}
        onClick={() => choose(family)}
      >
        {family}
      </li>
    );
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label="Font"
        className="flex w-full items-center justify-between rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-left text-sm"
        onClick={() => setOpen(!open)}
      >
        <span className="truncate" style={{ fontFamily: ownFace(value) }}>
          {value.trim() || "Select font"}
        </span>
        <span className="text-xs text-neutral-500">{open ? "▲" : "▼"}</span>
      </button>
      {open ? (
        <div className="absolute z-20 mt-1 flex w-full flex-col gap-1 rounded border border-neutral-700 bg-neutral-900 p-2 shadow-xl">
          <input
            autoFocus
            aria-label="Search fonts"
            placeholder="Search or type a Google Font name…"
            className="rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-sm"
            value={search}
            onChange={(event) => setSearch(event.currentTarget.value)}
            onKeyDown={onKey}
          />
          <div ref={scroller} className="max-h-64 overflow-y-auto" onScroll={measure}>
            <ul role="listbox" aria-label="Fonts" className="relative text-sm" style={{ height: rows.length * ROW_PX }}>
              {drawn.map((row, k) => rowAt(row, inView.from + k))}
            </ul>
          </div>
        </div>
      ) : null}
    </div>
  );
}

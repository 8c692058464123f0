import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { cssFontFamily } from "../lib/previewOverlay";
import { enteredFamily, fontChoices, useTypedLabel } from "../lib/styleControls";
import { loadPreviewFont, webFontFamilies } from "../lib/subtitleStyle";

export interface FontPickerProps {
  value: string;
  /** The font families installed on this machine; null until they are known. */
  installed: readonly string[] | null;
  onChange(family: string): void;
}

/** Chooses a family from the installed ones, the web-font list or any typed name. */
export function FontPicker({ value, installed, onChange }: FontPickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => loadPreviewFont(value, installed), [value, installed]);

  useEffect(() => {
    if (!open) return;
    // Each entry is written in its own typeface.
    for (const font of webFontFamilies) loadPreviewFont(font.family, installed);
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
  const entry = (family: string) => {
    const current = family.toLowerCase() === value.trim().toLowerCase();
    return (
      <li
        key={family}
        role="option"
        aria-selected={current}
        className={`cursor-pointer truncate rounded px-2 py-1 ${current ? "bg-blue-600/40 text-white" : "hover:bg-neutral-800"}`}
        style={{ fontFamily: cssFontFamily(family) }}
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
        <span className="truncate" style={{ fontFamily: value.trim() ? cssFontFamily(value) : undefined }}>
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
          <ul role="listbox" aria-label="Fonts" className="max-h-64 overflow-y-auto text-sm">
            {choices.system.length > 0 ? <li role="presentation" className="px-2 pt-1 text-xs uppercase text-neutral-500">System</li> : null}
            {choices.system.map(entry)}
            {choices.web.length > 0 ? <li role="presentation" className="px-2 pt-1 text-xs uppercase text-neutral-500">Google Fonts</li> : null}
            {choices.web.map(entry)}
            {choices.useTyped !== null ? (
              <li role="option" aria-selected={false} className="cursor-pointer rounded px-2 py-1 text-blue-300 hover:bg-neutral-800" onClick={() => choose(choices.useTyped as string)}>
                {useTypedLabel(choices.useTyped)}
              </li>
            ) : null}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

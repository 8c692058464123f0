import { memo, useEffect, useState, type ReactNode } from "react";
import { shellBackend } from "../bridge";
import type { SpeakerColors, SpeakerNames } from "../lib/speakers";
import {
  clampTo,
  marginNote,
  RANGES,
  renamedSpeaker,
  shownBoxOpacity,
  shownMaxWidth,
  shownShadowOpacity,
  SPEAKER_KEYS,
  typedNumber,
  type Range,
  type SpeakerKey,
} from "../lib/styleControls";
import { ensureBurnFont, loadPreviewFont, type SubtitleStyle } from "../lib/subtitleStyle";
import { FontPicker } from "./FontPicker";

export interface StyleCardProps {
  style: SubtitleStyle;
  styleSecondary: SubtitleStyle;
  speakerColors: SpeakerColors;
  speakerNames: SpeakerNames;
  /** The font families installed on this machine; null until they are known. */
  systemFonts: readonly string[] | null;
  /** Installed families whose faces cannot draw their own names. */
  namesInInterfaceFont?: readonly string[];
  onChange(change: Partial<SubtitleStyle>): void;
  onChangeSecondary(change: Partial<SubtitleStyle>): void;
  onSpeakerColorsChange(change: Partial<SpeakerColors>): void;
  onSpeakerNamesChange(change: Partial<SpeakerNames>): void;
}

const note = "text-xs text-neutral-500";
const FONT_NOTE = "System fonts are used as installed. Google Fonts load for the preview; burn-in downloads a matching TTF when possible.";
const field = "w-20 rounded border border-neutral-700 bg-neutral-950 px-2 py-0.5 text-sm";

/** "Subtitle appearance": the two lines' styles, one at a time, and the speakers' colours and names. */
export const StyleCard = memo(function StyleCard(props: StyleCardProps) {
  const [line, setLine] = useState<"primary" | "secondary">("primary");
  const [renaming, setRenaming] = useState<SpeakerKey | null>(null);
  const [draft, setDraft] = useState("");
  const commitRename = () => {
    if (renaming === null) return;
    props.onSpeakerNamesChange(renamedSpeaker(renaming, draft));
    setRenaming(null);
  };

  return (
    <div data-testid="style-card" className="flex flex-col gap-3 rounded-lg border border-neutral-800 bg-neutral-900 p-3 text-sm">
      <h2 className="font-semibold text-neutral-200">Subtitle appearance</h2>
      <p className={note}>Drag subtitles on the video to set margin; use the corner handle to resize. Values sync with burn-in (@ 1080p).</p>
      <div role="tablist" className="flex gap-1">
        {(["primary", "secondary"] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={line === id}
            className={`rounded px-3 py-1 ${line === id ? "bg-neutral-700 text-white" : "text-neutral-400 hover:bg-neutral-800"}`}
            onClick={() => setLine(id)}
          >
            {id === "primary" ? "Primary" : "Secondary"}
          </button>
        ))}
      </div>
      <section className="flex flex-col gap-1.5">
        <h3 className="font-medium text-neutral-300">Speaker colors</h3>
        <p className={note}>Overlapping speakers use these shades in preview and burn-in. Double-click a name to rename.</p>
        <div className="grid grid-cols-3 gap-2">
          {SPEAKER_KEYS.map((key) => (
            <div key={key} className="flex flex-col gap-1">
              {renaming === key ? (
                <input
                  autoFocus
                  aria-label={`Rename ${props.speakerNames[key]}`}
                  className={`${field} w-full`}
                  value={draft}
                  onChange={(event) => setDraft(event.currentTarget.value)}
                  onBlur={commitRename}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") commitRename();
                    else if (event.key === "Escape") setRenaming(null);
                  }}
                />
              ) : (
                <span
                  data-speaker={key}
                  title="Double-click to rename"
                  className="truncate text-neutral-300"
                  onDoubleClick={() => {
                    setDraft(props.speakerNames[key]);
                    setRenaming(key);
                  }}
                >
                  {props.speakerNames[key]}
                </span>
              )}
              <input
                type="color"
                aria-label={`${props.speakerNames[key]} color`}
                value={props.speakerColors[key]}
                onChange={(event) => props.onSpeakerColorsChange({ [key]: event.currentTarget.value })}
              />
            </div>
          ))}
        </div>
      </section>
      {line === "primary" ? (
        <StyleControls key="primary" style={props.style} systemFonts={props.systemFonts} namesInInterfaceFont={props.namesInInterfaceFont} onChange={props.onChange} />
      ) : (
        <StyleControls
          key="secondary"
          style={props.styleSecondary}
          systemFonts={props.systemFonts}
          namesInInterfaceFont={props.namesInInterfaceFont}
          onChange={props.onChangeSecondary}
        />
      )}
    </div>
  );
});

export interface StyleControlsProps {
  style: SubtitleStyle;
  systemFonts: readonly string[] | null;
  namesInInterfaceFont?: readonly string[];
  onChange(change: Partial<SubtitleStyle>): void;
}

/** The controls of one style; every change leaves as a partial style. */
export function StyleControls({ style, systemFonts, namesInInterfaceFont, onChange }: StyleControlsProps) {
  useEffect(() => {
    loadPreviewFont(style.fontName, systemFonts);
    if (shellBackend.inShell && systemFonts !== null) ensureBurnFont(shellBackend, style.fontName, systemFonts).catch(() => {});
  }, [style.fontName, systemFonts]);
  const boxed = style.borderStyle === 3;
  const opacityKey = boxed ? "boxOpacity" : "shadowOpacity";
  const opacity = boxed ? shownBoxOpacity(style) : shownShadowOpacity(style);

  return (
    <section className="flex flex-col gap-3">
      <Control label="Font" note={FONT_NOTE}>
        <FontPicker value={style.fontName} installed={systemFonts} namesInInterfaceFont={namesInInterfaceFont} onChange={(fontName) => onChange({ fontName })} />
      </Control>
      <Control label={`Size (${style.fontSizePx} @ 1080p)`} note="Drag the subtitle box on the video to move; corner handle to resize.">
        <SliderAndField name="Size" value={style.fontSizePx} slider={RANGES.sizeSlider} field={RANGES.sizeField} onChange={(fontSizePx) => onChange({ fontSizePx })} />
      </Control>
      <div className="grid grid-cols-3 gap-2">
        {(
          [
            ["Text color", "color"],
            ["Outline color", "outlineColor"],
            ["Box / shadow fill", "backColor"],
          ] as const
        ).map(([label, key]) => (
          <label key={key} className="flex flex-col gap-1 text-xs text-neutral-400">
            {label}
            <input type="color" aria-label={label} value={style[key]} onChange={(event) => onChange({ [key]: event.currentTarget.value })} />
          </label>
        ))}
      </div>
      <Control label={`Outline width (${style.outline})`}>
        <Slider name="Outline width" value={style.outline} range={RANGES.outline} onChange={(outline) => onChange({ outline })} />
      </Control>
      <Control label="Border style">
        <NumberSelect
          name="Border style"
          value={style.borderStyle === 3 ? 3 : 1}
          options={[
            [1, "Outline + shadow"],
            [3, "Opaque box"],
          ]}
          onChange={(borderStyle) => onChange({ borderStyle })}
        />
      </Control>
      <Control label={`${boxed ? "Box" : "Shadow"} opacity (${opacity}%)`}>
        <Slider name={boxed ? "Box opacity" : "Shadow opacity"} value={opacity} range={RANGES.opacity} onChange={(value) => onChange({ [opacityKey]: value })} />
      </Control>
      <Control label={`Max width (${shownMaxWidth(style)}% of frame)`} note="Matches side margins in preview and burn-in (@ 1080p).">
        <Slider name="Max width" value={shownMaxWidth(style)} range={RANGES.maxWidth} onChange={(maxWidthPercent) => onChange({ maxWidthPercent })} />
      </Control>
      <Control label={`Vertical margin (${style.marginV} @ 1080p)`} note={marginNote(style.alignment)}>
        <SliderAndField name="Vertical margin" value={style.marginV} slider={RANGES.margin} field={RANGES.margin} onChange={(marginV) => onChange({ marginV })} />
      </Control>
      <Control label="Alignment">
        <NumberSelect
          name="Alignment"
          value={style.alignment === 8 ? 8 : 2}
          options={[
            [2, "Bottom center"],
            [8, "Top center"],
          ]}
          onChange={(alignment) => onChange({ alignment })}
        />
      </Control>
      <div className="flex gap-4">
        {(
          [
            ["Shadow", "shadow"],
            ["Bold", "bold"],
            ["Italic", "italic"],
          ] as const
        ).map(([label, key]) => (
          <label key={key} className="flex items-center gap-1.5 text-neutral-300">
            <input type="checkbox" checked={style[key]} onChange={(event) => onChange({ [key]: event.currentTarget.checked })} />
            {label}
          </label>
        ))}
      </div>
    </section>
  );
}

function Control({ label, note: text, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-neutral-400">{label}</span>
      {children}
      {text ? <p className={note}>{text}</p> : null}
    </div>
  );
}

function Slider({ name, value, range, onChange }: { name: string; value: number; range: Range; onChange(value: number): void }) {
  return (
    <input
      type="range"
      aria-label={name}
      min={range.min}
      max={range.max}
      step={1}
      value={clampTo(value, range)}
      onChange={(event) => onChange(Number(event.currentTarget.value))}
    />
  );
}

function NumberSelect({ name, value, options, onChange }: { name: string; value: number; options: ReadonlyArray<readonly [number, string]>; onChange(value: number): void }) {
  return (
    <select aria-label={name} className="rounded border border-neutral-700 bg-neutral-950 px-2 py-1" value={value} onChange={(event) => onChange(Number(event.currentTarget.value))}>
      {options.map(([option, label]) => (
        <option key={option} value={option}>
          {label}
        </option>
      ))}
    </select>
  );
}

interface SliderAndFieldProps {
  name: string;
  value: number;
  slider: Range;
  field: Range;
  onChange(value: number): void;
}

/** A slider and a number field over one value; the field takes its entry when it is left or on Enter. */
function SliderAndField({ name, value, slider, field: fieldRange, onChange }: SliderAndFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const typed = typedNumber(draft, fieldRange);
    setDraft(null);
    if (typed !== null && typed !== value) onChange(typed);
  };
  return (
    <div className="flex items-center gap-2">
      <div className="flex-1">
        <Slider name={name} value={value} range={slider} onChange={onChange} />
      </div>
      <input
        type="number"
        aria-label={`${name} value`}
        className={field}
        min={fieldRange.min}
        max={fieldRange.max}
        value={draft ?? String(value)}
        onChange={(event) => setDraft(event.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") commit();
        }}
      />
    </div>
  );
}

import { memo, useState } from "react";
import {
  inputChips,
  outputLanguageRows,
  pickInputLanguage,
  removeInputLanguage,
  rowForCode,
  translateWarning,
} from "../lib/languages";

export interface LanguageCardProps {
  inputLangs: readonly string[];
  onInputLangsChange(langs: string[]): void;
  primaryLang: string;
  onPrimaryLangChange(code: string): void;
  secondaryLang: string;
  onSecondaryLangChange(code: string): void;
}

// One option per language row; the value is the row, since two rows share a code.
function LanguageRowOptions() {
  return (
    <>
      {outputLanguageRows.map((row, i) => (
        <option key={i} value={i}>
          {row.label}
        </option>
      ))}
    </>
  );
}

const select = "rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-sm text-neutral-100";

export const LanguageCard = memo(function LanguageCard(props: LanguageCardProps) {
  const [pickerOpen, setPickerOpen] = useState(false);
  // Rows sharing a code ("zh") are told apart by the row the user picked.
  const [primaryRow, setPrimaryRow] = useState<number | null>(null);
  const [secondaryRow, setSecondaryRow] = useState<number | null>(null);
  const chips = inputChips(props.inputLangs);

  const pickInput = (value: string) => {
    const code = value === "auto" ? "auto" : outputLanguageRows[Number(value)]?.code;
    if (!code) return;
    const next = pickInputLanguage(props.inputLangs, code);
    if (!next) return;
    props.onInputLangsChange(next);
    setPickerOpen(false);
  };
  const pickOutput = (value: string, setRow: (row: number) => void, report: (code: string) => void) => {
    const row = Number(value);
    setRow(row);
    report(outputLanguageRows[row].code);
  };
  const secondaryValue = props.secondaryLang === "none" ? "none" : String(rowForCode(outputLanguageRows, props.secondaryLang, secondaryRow));

  return (
    <div className="flex flex-col gap-3 rounded-lg border border-neutral-800 bg-neutral-900 p-3 text-sm">
      <h2 className="font-semibold text-neutral-200">Language</h2>
      <section className="flex flex-col gap-1.5">
        <h3 className="text-neutral-300">Input</h3>
        <p className="text-xs text-neutral-500">Spoken in video (optional hints — helps translation when set)</p>
        <div className="flex flex-wrap items-center gap-1.5">
          {chips.length === 0 ? <span className="rounded bg-neutral-800 px-2 py-0.5">Auto</span> : null}
          {chips.map((chip) => (
            <button
              key={chip.code}
              type="button"
              title="Click to remove"
              className="rounded bg-neutral-800 px-2 py-0.5 hover:bg-neutral-700"
              onClick={() => props.onInputLangsChange(removeInputLanguage(props.inputLangs, chip.code))}
            >
              {chip.label} ×
            </button>
          ))}
          <button type="button" aria-label="Add input language" className="rounded border border-neutral-700 px-2" onClick={() => setPickerOpen(!pickerOpen)}>
            +
          </button>
          {pickerOpen ? (
            <select aria-label="Add input language" className={select} value="" onChange={(event) => pickInput(event.target.value)}>
              <option value="" disabled>
                Add…
              </option>
              <option value="auto">Auto</option>
              <LanguageRowOptions />
            </select>
          ) : null}
        </div>
      </section>
      <section className="flex flex-col gap-1.5">
        <h3 className="text-neutral-300">Output</h3>
        <p className="text-xs text-neutral-500">Primary = cue text · Secondary = translation of primary</p>
        <label className="flex items-center justify-between gap-2">
          Primary
          <select
            className={select}
            value={String(rowForCode(outputLanguageRows, props.primaryLang, primaryRow))}
            onChange={(event) => pickOutput(event.target.value, setPrimaryRow, props.onPrimaryLangChange)}
          >
            <LanguageRowOptions />
          </select>
        </label>
        <label className="flex items-center justify-between gap-2">
          Secondary
          <select
            className={select}
            value={secondaryValue}
            onChange={(event) =>
              event.target.value === "none"
                ? props.onSecondaryLangChange("none")
                : pickOutput(event.target.value, setSecondaryRow, props.onSecondaryLangChange)
            }
          >
            <option value="none">None</option>
            <LanguageRowOptions />
          </select>
        </label>
        {props.secondaryLang !== "none" ? (
          <p className="text-xs text-neutral-400">Secondary translates primary cue text (internet or local LibreTranslate)</p>
        ) : null}
        {translateWarning(props.primaryLang, props.inputLangs) ? (
          <p className="text-xs text-amber-400">Non-English speech → English uses whisper translate; needs small+ model.</p>
        ) : null}
      </section>
    </div>
  );
});

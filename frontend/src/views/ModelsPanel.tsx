import { isReadyModel, type CatalogState } from "../lib/modelCatalog";
import { speedPresetChoices } from "../lib/languages";
import type { SpeedPreset } from "../lib/viewSettings";

export interface ModelsPanelProps {
  catalog: CatalogState;
  onChooseModel(path: string): void;
  speedPreset: SpeedPreset;
  onSpeedPresetChange(preset: SpeedPreset): void;
}

/** The speed presets and the choice among the catalogue's models. */
export function ModelsPanel({ catalog, onChooseModel, speedPreset, onSpeedPresetChange }: ModelsPanelProps) {
  return (
    <div className="flex flex-col gap-3 text-sm">
      <section className="flex flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900 p-3">
        <h2 className="font-semibold text-neutral-200">Speed</h2>
        {speedPresetChoices.map((choice) => (
          <button
            key={choice.id}
            type="button"
            aria-pressed={speedPreset === choice.id}
            onClick={() => onSpeedPresetChange(choice.id)}
            className={`flex flex-col items-start rounded-md border px-3 py-1.5 text-left ${speedPreset === choice.id ? "border-blue-600 bg-blue-950/50" : "border-neutral-800"}`}
          >
            <span className="text-neutral-100">{choice.label}</span>
            <span className="text-xs text-neutral-400">{choice.hint}</span>
          </button>
        ))}
      </section>
      <section className="flex flex-col gap-1 rounded-lg border border-neutral-800 bg-neutral-900 p-3">
        <h2 className="font-semibold text-neutral-200">Whisper models</h2>
        {catalog.models.length === 0 ? <p className="text-neutral-500">No models listed.</p> : null}
        {catalog.models.map((model) => (
          <label key={model.id} className="flex items-center gap-2">
            <input
              type="radio"
              name="whisper-model"
              checked={catalog.modelPath === model.relativePath}
              onChange={() => onChooseModel(model.relativePath)}
            />
            <span className="text-neutral-100">{model.label ?? model.id}</span>
            <span className="text-xs text-neutral-500">
              {isReadyModel(model) ? "ready" : model.downloading ? "downloading" : "not downloaded"}
            </span>
          </label>
        ))}
      </section>
    </div>
  );
}

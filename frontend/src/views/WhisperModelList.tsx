import type { CatalogState } from "../lib/modelCatalog";
import { isReadyModel, selectedModel } from "../lib/modelCatalog";
import { AUTO_MIRROR, mirrorHint } from "../lib/modelMirrors";
import { blockedNote, menuEntries, modelStatus, progressBlock, rowButtons, type ModelStatusKind } from "../lib/modelRows";
import { TRANSCRIPTION_RUNS, type ModelsTabModel, type ModelsTabState } from "../lib/modelsTab";
import { ModelContextMenu } from "./ModelContextMenu";

const BADGE: Record<ModelStatusKind, string> = {
  ready: "bg-green-900/60 text-green-300",
  downloading: "bg-blue-900/60 text-blue-300",
  incomplete: "bg-amber-900/60 text-amber-300",
  missing: "bg-neutral-800 text-neutral-400",
};
const smallButton = "rounded px-2 py-0.5 text-xs disabled:cursor-not-allowed disabled:opacity-40";

export interface WhisperModelListProps {
  catalog: CatalogState;
  tab: ModelsTabState;
  model: ModelsTabModel;
  folder: string | null;
  transcribing: boolean;
}

/** The recognition models: download source, one row per model with its status and buttons, and its menu. */
export function WhisperModelList({ catalog, tab, model, folder, transcribing }: WhisperModelListProps) {
  const note = blockedNote(selectedModel(catalog));
  const menuModel = tab.menu ? catalog.models.find((entry) => entry.id === tab.menu!.modelId) : undefined;
  return (
    <div className="flex flex-col gap-2">
      {folder ? (
        <p data-testid="models-folder" className="break-all text-xs text-neutral-400" title={folder}>
          {folder}
        </p>
      ) : null}
      {tab.mirrors.length > 0 ? (
        <label className="flex flex-col gap-1 text-xs text-neutral-400">
          Download source
          <select
            className="rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-sm text-neutral-100"
            value={tab.mirrorChoice}
            onChange={(event) => model.setMirrorChoice(event.target.value)}
          >
            <option value={AUTO_MIRROR}>Auto (fastest)</option>
            {tab.mirrors.map((mirror) => (
              <option key={mirror.id} value={mirror.id}>
                {mirror.label}
                {mirror.recommended ? " (recommended)" : ""}
              </option>
            ))}
          </select>
          <span data-testid="mirror-hint">{mirrorHint(tab.mirrorChoice, tab.mirrors, tab.probing, tab.probeNote)}</span>
        </label>
      ) : null}
      <div className="flex max-h-96 flex-col gap-1 overflow-y-auto">
        {catalog.models.length === 0 ? <p className="text-neutral-500">Loading catalog…</p> : null}
        {catalog.models.map((entry) => {
          const status = modelStatus(entry);
          const live = catalog.progress[entry.id];
          const block = progressBlock(entry, live);
          const buttons = rowButtons(entry, tab.busyModelId === entry.id, transcribing);
          const selected = entry.relativePath === catalog.modelPath;
          const ready = isReadyModel(entry);
          return (
            <div
              key={entry.id}
              data-model-id={entry.id}
              aria-current={selected ? "true" : undefined}
              className={`flex flex-col gap-1 rounded-md border px-2 py-1.5 ${selected ? "border-blue-600 bg-blue-950/40" : "border-neutral-800"} ${ready ? "cursor-pointer" : ""}`}
              tabIndex={ready ? 0 : undefined}
              onClick={() => ready && void model.modelAction("select", entry.id)}
              onKeyDown={(event) => {
                if (ready && event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
                  event.preventDefault();
                  void model.modelAction("select", entry.id);
                }
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                event.stopPropagation();
                model.openMenu(event.clientX, event.clientY, entry.id);
              }}
            >
              <div className="flex items-center gap-2">
                <span className="text-neutral-100">{entry.label ?? entry.id}</span>
                {entry.multilingual === false ? <span className="text-xs text-neutral-500">(EN)</span> : null}
                <span className="flex-1 text-xs text-neutral-500">
                  ~{entry.approxMb ?? 0} MB · {entry.tier ?? ""}
                </span>
                <span data-testid="model-status" className={`rounded px-1.5 text-[10px] font-semibold uppercase ${BADGE[status.kind]}`}>
                  {status.text}
                </span>
              </div>
              {block ? (
                <div className="flex items-center gap-2">
                  <div className="h-1.5 flex-1 overflow-hidden rounded bg-neutral-800">
                    <div
                      className={`h-full ${block.tone === "amber" ? "bg-amber-500" : "bg-blue-500"}`}
                      style={{ width: `${block.percent}%` }}
                    />
                  </div>
                  <span data-testid="model-progress" className="text-xs text-neutral-400">
                    {block.text}
                  </span>
                </div>
              ) : null}
              <div className="flex gap-2" onClick={(event) => event.stopPropagation()}>
                {buttons.download ? (
                  <button
                    type="button"
                    className={`${smallButton} bg-blue-700 hover:bg-blue-600`}
                    disabled={buttons.disabled || buttons.downloadBlocked}
                    title={buttons.downloadBlocked ? TRANSCRIPTION_RUNS : undefined}
                    onClick={() => void model.modelAction("download", entry.id)}
                  >
                    {buttons.download}
                  </button>
                ) : null}
                {buttons.cancel ? (
                  <button type="button" className={`${smallButton} bg-neutral-700 hover:bg-neutral-600`} disabled={tab.busyModelId === entry.id} onClick={() => void model.modelAction("cancel", entry.id)}>
                    Cancel
                  </button>
                ) : null}
                {buttons.delete ? (
                  <button
                    type="button"
                    className={`${smallButton} bg-red-800 hover:bg-red-700`}
                    disabled={buttons.disabled || buttons.deleteBlocked}
                    title={buttons.deleteBlocked ? TRANSCRIPTION_RUNS : undefined}
                    onClick={() => void model.modelAction("delete", entry.id)}
                  >
                    Delete
                  </button>
                ) : null}
              </div>
            </div>
          );
        })}
      </div>
      {note ? (
        <p data-testid="model-blocked" className="text-xs text-amber-400">
          {note.downloading ? (
            <>
              <b>{note.label}</b> is downloading — wait for it to finish or cancel and try again.
            </>
          ) : (
            <>
              Transcription is blocked until <b>{note.label}</b> is fully downloaded. Use Re-download if the file is incomplete or stuck.
            </>
          )}
        </p>
      ) : null}
      {tab.menu && menuModel ? (
        <ModelContextMenu
          x={tab.menu.x}
          y={tab.menu.y}
          entries={menuEntries(menuModel, transcribing)}
          blockedReason={TRANSCRIPTION_RUNS}
          onAction={(action) => void model.modelAction(action, menuModel.id)}
          onClose={model.closeMenu}
        />
      ) : null}
    </div>
  );
}

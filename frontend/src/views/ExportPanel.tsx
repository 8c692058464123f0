import { memo, useEffect, useState, type ReactNode } from "react";
import {
  CRF_MAX,
  CRF_MIN,
  audioBitrateChoices,
  channelChoices,
  CONTAINER_HINTS,
  containerChoices,
  containerHint,
  encoderChange,
  encoderPresetsFor,
  exportButton,
  exportModeChoices,
  framePresetChoices,
  frameRateChoices,
  missingEncoderWarning,
  presetCorrection,
  qualityLabelFor,
  rotationNote,
  sampleRateChoices,
  type Choice,
  type ExportContainer,
  type ExportMode,
  type ExportSettings,
} from "../lib/exportSettings";
import { KeptRoom } from "./KeptRoom";

export interface ExportPanelProps {
  videoPath: string | null;
  cuesCount: number;
  busy: boolean;
  exportSettings: ExportSettings;
  /** How far players turn the video's picture (the probe's answer); none or 0 for upright. */
  sourceRotation?: number | null;
  /** The encoders to offer: the installed FFmpeg's, or the built-in list. */
  encoders: readonly Choice[];
  /** The panel is on screen; the first time, it asks FFmpeg for its encoders. */
  shown: boolean;
  onShown(): void;
  onExportChange(change: Partial<ExportSettings>): void;
  onExport(): void;
  resolvedOutputFolder: string | null;
  onPickOutputFolder(): void;
  onOpenOutputFolder(): void;
  onUseVideoFolder(): void;
}

type SubTab = "destination" | "video" | "audio";

const SUB_TABS: ReadonlyArray<[SubTab, string]> = [
  ["destination", "Destination"],
  ["video", "Video"],
  ["audio", "Audio"],
];

const field = "flex flex-col gap-1";
const select = "rounded border border-neutral-700 bg-neutral-950 px-2 py-1 text-sm text-neutral-100 disabled:opacity-40";
const button = "rounded-md border border-neutral-700 px-2 py-1 text-xs hover:bg-neutral-800 disabled:cursor-not-allowed disabled:opacity-40";
const note = "text-xs text-neutral-500";

function Select<T extends string | number>(props: {
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  disabled?: boolean;
  onChange(value: T): void;
}) {
  const numeric = typeof props.value === "number";
  return (
    <label className={field}>
      <span className="text-neutral-300">{props.label}</span>
      <select
        className={select}
        value={String(props.value)}
        disabled={props.disabled}
        onChange={(event) => props.onChange((numeric ? Number(event.target.value) : event.target.value) as T)}
      >
        {/* A value no choice has (brought by a project) still shows as itself. */}
        {props.choices.some((choice) => String(choice.id) === String(props.value)) ? null : <option value={String(props.value)}>{String(props.value)}</option>}
        {props.choices.map((choice) => (
          <option key={String(choice.id)} value={String(choice.id)}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** The Export tab: how the cues leave the editor, and the button that does it. */
export const ExportPanel = memo(function ExportPanel(props: ExportPanelProps) {
  const settings = props.exportSettings;
  const { mode, videoCodec, encoderPreset } = settings;
  const [subTab, setSubTab] = useState<SubTab>("destination");
  const { onShown, shown, onExportChange } = props;

  useEffect(() => {
    if (shown) onShown();
  }, [shown, onShown]);

  useEffect(() => {
    if (mode === "srt") setSubTab("destination");
  }, [mode]);

  // Also a project can bring a preset of another encoder; it is replaced as soon as the panel sees it.
  useEffect(() => {
    const correction = presetCorrection({ videoCodec, encoderPreset });
    if (correction) onExportChange(correction);
  }, [videoCodec, encoderPreset, onExportChange]);

  const change = (partial: Partial<ExportSettings>) => onExportChange(partial);
  const hard = mode === "hard";
  const action = exportButton(mode, { cuesCount: props.cuesCount, busy: props.busy, hasVideo: props.videoPath !== null });
  const exportAction = (
    <button
      type="button"
      data-testid="export-button"
      className="rounded-md bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-40"
      disabled={action.disabled}
      title={action.title ?? undefined}
      onClick={props.onExport}
    >
      {action.label}
    </button>
  );
  const outputFolderBox = (
    <div className={field} data-testid="output-folder">
      <span className="text-neutral-300">Output folder</span>
      {/* Two lines' room whatever the path, so a chosen folder moves nothing below it; the whole
          path is the tooltip. */}
      <span
        className="line-clamp-2 h-8 break-all text-xs text-neutral-400"
        data-testid="output-folder-path"
        title={props.resolvedOutputFolder ?? undefined}
      >
        {props.resolvedOutputFolder ?? "(open a video — defaults to that folder)"}
      </span>
      <div className="flex flex-wrap gap-1.5">
        <button type="button" className={button} onClick={props.onPickOutputFolder}>
          Choose folder…
        </button>
        <button type="button" className={button} disabled={props.videoPath === null} onClick={props.onUseVideoFolder}>
          Use video folder
        </button>
        <button type="button" className={button} disabled={props.resolvedOutputFolder === null} onClick={props.onOpenOutputFolder}>
          Open in file manager
        </button>
      </div>
    </div>
  );

  let body: ReactNode;
  if (mode === "srt") {
    body = (
      <>
        <p className={note}>Writes a .srt file only (no mux or re-encode). Uses the output folder or the video’s folder.</p>
        {outputFolderBox}
        {exportAction}
      </>
    );
  } else {
    const hint = containerHint(settings);
    const rotation = rotationNote(settings, props.sourceRotation);
    const warning = missingEncoderWarning(videoCodec, props.encoders);
    const pages: Record<SubTab, ReactNode> = {
      destination: (
        <>
          <p className={note}>
            {hard ? "Re-encodes video with burned subtitles from your Style tab." : "Stream-copy video and audio; adds SRT subtitle track(s). MKV recommended."}
          </p>
          {outputFolderBox}
          <Select<ExportContainer> label="Container" value={settings.container} choices={containerChoices} onChange={(container) => change({ container })} />
          <KeptRoom shown={hint} texts={CONTAINER_HINTS} className="text-xs text-amber-400" />
          {rotation ? (
            <p className="text-xs text-amber-400" data-testid="rotation-note">
              {rotation}
            </p>
          ) : null}
          {exportAction}
        </>
      ),
      video: (
        <>
          <Select label="Frame size preset" value={settings.exportPreset} choices={framePresetChoices} disabled={!hard} onChange={(exportPreset) => change({ exportPreset })} />
          {hard ? (
            <>
              <Select label="Video encoder" value={videoCodec} choices={props.encoders} onChange={(id) => change(encoderChange(id))} />
              <label className={field}>
                <span className="text-neutral-300">
                  {qualityLabelFor(videoCodec)} ({settings.crf})
                </span>
                <input
                  type="range"
                  min={CRF_MIN}
                  max={CRF_MAX}
                  step={1}
                  value={settings.crf}
                  onChange={(event) => change({ crf: Math.round(Number(event.target.value)) })}
                />
              </label>
              <Select label="Speed / quality preset" value={encoderPreset} choices={encoderPresetsFor(videoCodec)} onChange={(id) => change({ encoderPreset: id })} />
              <Select label="Frame rate" value={settings.fpsMode} choices={frameRateChoices} onChange={(fpsMode) => change({ fpsMode })} />
              {/* Below the controls, so that a note coming or going with the encoder (or with FFmpeg's
                  list arriving) moves none of them. */}
              {warning ? <p className="text-xs text-amber-400">{warning}</p> : null}
              {videoCodec === "av1_nvenc" ? (
                <p className={note}>
                  AV1 NVENC is CUDA hardware encode (typically RTX 40-series+). Use MP4 for WhatsApp; if a phone rejects AV1, switch to H.264 NVENC — still MP4.
                </p>
              ) : null}
            </>
          ) : (
            <p className={note}>Soft export keeps the original video bitstream (no re-encode). Switch to Hard burn-in for encoder / FPS options.</p>
          )}
        </>
      ),
      audio: hard ? (
        <>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={settings.audioCopy} onChange={(event) => change({ audioCopy: event.target.checked })} />
            <span className="text-neutral-300">Copy audio without re-encode</span>
          </label>
          <Select label="Channels" value={settings.audioChannels} choices={channelChoices} disabled={settings.audioCopy} onChange={(audioChannels) => change({ audioChannels })} />
          <Select
            label="AAC bitrate"
            value={settings.audioBitrateKbps}
            choices={audioBitrateChoices}
            disabled={settings.audioCopy}
            onChange={(audioBitrateKbps) => change({ audioBitrateKbps })}
          />
          <Select
            label="Sample rate"
            value={settings.audioSampleRateHz}
            choices={sampleRateChoices}
            disabled={settings.audioCopy}
            onChange={(audioSampleRateHz) => change({ audioSampleRateHz })}
          />
          <p className={note}>Also available later if needed: loudness normalize, dual-mono downmix mode, Opus codec. Say if you want those.</p>
        </>
      ) : (
        <p className={note}>Soft export always copies the original audio. Use Hard burn-in to re-encode mono/stereo AAC.</p>
      ),
    };
    body = (
      <>
        <div role="tablist" aria-label="Export options" className="flex gap-1">
          {SUB_TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={subTab === id}
              onClick={() => setSubTab(id)}
              className={`rounded-md px-2.5 py-1 text-xs ${subTab === id ? "bg-neutral-800 text-white" : "text-neutral-400 hover:bg-neutral-900"}`}
            >
              {label}
            </button>
          ))}
        </div>
        {pages[subTab]}
      </>
    );
  }

  return (
    <div data-testid="export-panel" className="flex flex-col gap-3 rounded-lg border border-neutral-800 bg-neutral-900 p-3 text-sm">
      <Select<ExportMode> label="Export mode" value={mode} choices={exportModeChoices} onChange={(next) => change({ mode: next })} />
      {body}
    </div>
  );
});

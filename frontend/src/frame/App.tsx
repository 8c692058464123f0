import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, inShell, pickOnePath, shellBackend } from "../bridge";
import { AboutDialog } from "../dialogs/AboutDialog";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";
import { accelBadge, type AccelRecord } from "../lib/accelBadge";
import { systemClock } from "../lib/backend";
import { ConfirmPrompt } from "../lib/confirmPrompt";
import {
  applyEditorPreferences,
  createPreferenceSaver,
  initialEditorPrefsState,
  storeEditorPreferences,
  type EditorPrefsState,
  type PreferenceSaver,
} from "../lib/editorPrefs";
import { OPEN_VIDEO } from "../lib/fileDialogs";
import { firstVideoPath } from "../lib/videoPaths";
import { readSpeedPreset, writeSpeedPreset } from "../lib/viewSettings";
import { runStartup, type UpdateCheckResult } from "./startup";

const PREVIEW_PICKER_MESSAGE = "Use the desktop app for file pickers and drag-drop.";

interface LastEvent {
  name: string;
  summary: string;
}

function summarize(payload: unknown): string {
  if (payload && typeof payload === "object") {
    const record = payload as Record<string, unknown>;
    for (const key of ["phase", "message", "backend"]) if (typeof record[key] === "string") return record[key];
  }
  return JSON.stringify(payload) ?? "";
}

/**
 * The main window's frame: the start-up order, the header, the status line and the dialogs. The
 * editor's panels mount into this frame as they are built.
 */
export function App() {
  const shell = useMemo(() => inShell(), []);
  const prompt = useMemo(() => new ConfirmPrompt(), []);
  const [appVersion, setAppVersion] = useState("…");
  const [accel, setAccel] = useState<AccelRecord | null>(null);
  const [accelLoaded, setAccelLoaded] = useState(false);
  const [catalogReady, setCatalogReady] = useState(false);
  const [catalogSize, setCatalogSize] = useState<number | null>(null);
  const [defaultVideosDir, setDefaultVideosDir] = useState<string | null>(null);
  const [storeBuild, setStoreBuild] = useState<boolean | null>(null);
  const [prefs, setPrefs] = useState<EditorPrefsState>(() => initialEditorPrefsState(readSpeedPreset()));
  const [videoPath, setVideoPath] = useState<string | null>(null);
  const [statusLine, setStatusLine] = useState("");
  const [aboutOpen, setAboutOpen] = useState(false);
  const [lastEvent, setLastEvent] = useState<LastEvent | null>(null);
  const [updateOffer, setUpdateOffer] = useState<UpdateCheckResult | null>(null);
  const [wizardWanted, setWizardWanted] = useState(false);

  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const saverRef = useRef<PreferenceSaver | null>(null);
  useEffect(() => saverRef.current?.changed(prefs), [prefs]);

  useEffect(() => {
    const saver = createPreferenceSaver((values) => void storeEditorPreferences(shellBackend, values).catch(() => {}), systemClock);
    saverRef.current = saver;
    saver.changed(prefsRef.current); // armed once at start
    const noted = (name: string) => (payload: unknown) => setLastEvent({ name, summary: summarize(payload) });
    const startup = runStartup(
      shellBackend,
      {
        distributionChannel: (isStore) => setStoreBuild(isStore),
        catalogLoaded: (models) => setCatalogSize(Array.isArray(models) ? models.length : null),
        catalogReady: () => setCatalogReady(true),
        modelDownload: noted("whisper-model-download"),
        fileDrop: (paths) => {
          const video = firstVideoPath(paths);
          if (video) setVideoPath(video);
        },
        defaultVideosDir: setDefaultVideosDir,
        transcribeProgress: noted("transcribe-progress"),
        exportProgress: noted("export-progress"),
        appVersion: setAppVersion,
        accel: (record) => {
          setAccel(record && typeof record === "object" ? (record as AccelRecord) : null);
        },
        accelLoaded: () => setAccelLoaded(true),
        editorPreferences: (loaded) => {
          if (loaded) {
            const applied = applyEditorPreferences(prefsRef.current, loaded);
            if (applied.speedPresetToRemember) writeSpeedPreset(applied.speedPresetToRemember);
            setPrefs(applied.state);
          }
          saver.loaded();
        },
        updateAvailable: setUpdateOffer,
        showSetupWizard: () => setWizardWanted(true),
      },
      systemClock,
    );
    return () => {
      startup.dispose();
      saver.dispose();
      saverRef.current = null;
    };
  }, []);

  const pickVideo = async () => {
    if (!shell) {
      setStatusLine(PREVIEW_PICKER_MESSAGE);
      return;
    }
    try {
      const path = await pickOnePath({ ...OPEN_VIDEO, defaultPath: defaultVideosDir ?? undefined });
      if (path) setVideoPath(path);
    } catch (error) {
      setStatusLine(errorText(error));
    }
  };

  const tryConfirm = async () => {
    const confirmed = await prompt.ask({
      title: "Try the confirm dialog",
      message: "This is the question every consent flow asks through.\nAnswer either way.",
    });
    setStatusLine(confirmed ? "Confirmed." : "Cancelled.");
  };

  const starting = shell && (!accelLoaded || !catalogReady);
  const badge = accelBadge(accel);

  return (
    <div role="application" className="flex h-full flex-col" onContextMenu={(event) => event.preventDefault()}>
      <header className="flex items-center gap-3 border-b border-neutral-800 px-4 py-2">
        <h1 className="text-base font-semibold tracking-wide">Quorvane</h1>
        <span
          data-testid="accel-badge"
          title={badge.tooltip}
          className="rounded border border-neutral-700 px-2 py-0.5 text-xs text-neutral-300"
        >
          {badge.text}
        </span>
        {starting ? (
          <span className="flex items-center gap-1.5 text-xs text-neutral-400" title="Checking the GPU and the model catalogue…">
            <span className="inline-block h-3 w-3 rounded-full border-2 border-neutral-500 border-t-transparent animate-spin" />
            Starting…
          </span>
        ) : null}
        <div className="flex-1" />
        <button
          type="button"
          className="rounded-md px-2 py-1 text-sm text-neutral-300 hover:bg-neutral-800"
          onClick={() => setAboutOpen(true)}
        >
          About Quorvane
        </button>
      </header>

      <main className="flex min-h-0 flex-1">
        <section className="flex min-w-0 flex-1 flex-col gap-3 p-4">
          <div className="flex items-center gap-3">
            <button
              type="button"
              className="rounded-md bg-neutral-800 px-3 py-1.5 text-sm hover:bg-neutral-700"
              onClick={() => void pickVideo()}
            >
              Open video
            </button>
            <span data-testid="video-path" className="truncate text-sm text-neutral-400" title={videoPath ?? undefined}>
              {videoPath ?? "Drop a video file anywhere on the window"}
            </span>
          </div>
          <div className="flex flex-1 items-center justify-center rounded-lg border border-neutral-800 bg-neutral-900/60 text-sm text-neutral-600">
            {videoPath ? "The video preview arrives with the editor." : "No video open."}
          </div>
        </section>

        <aside className="flex w-[480px] shrink-0 flex-col gap-3 overflow-y-auto border-l border-neutral-800 p-4">
          <FrameCard
            shell={shell}
            appVersion={appVersion}
            storeBuild={storeBuild}
            catalogSize={catalogSize}
            defaultVideosDir={defaultVideosDir}
            prefs={prefs}
            lastEvent={lastEvent}
            updateOffer={updateOffer}
            wizardWanted={wizardWanted}
            onTryConfirm={() => void tryConfirm()}
          />
          {statusLine ? (
            <p data-testid="status-line" className="break-all text-sm text-neutral-300">
              {statusLine}
            </p>
          ) : null}
        </aside>
      </main>

      <ConfirmDialog prompt={prompt} />
      {aboutOpen ? <AboutDialog appVersion={appVersion} onClose={() => setAboutOpen(false)} /> : null}
    </div>
  );
}

interface FrameCardProps {
  shell: boolean;
  appVersion: string;
  storeBuild: boolean | null;
  catalogSize: number | null;
  defaultVideosDir: string | null;
  prefs: EditorPrefsState;
  lastEvent: LastEvent | null;
  updateOffer: UpdateCheckResult | null;
  wizardWanted: boolean;
  onTryConfirm: () => void;
}

// What the frame knows so far, until the editor's panels take this place.
function FrameCard(props: FrameCardProps) {
  const rows: Array<[string, ReactNode]> = [
    ["Runs in", props.shell ? "Desktop app" : "Browser preview"],
    ["Version", props.appVersion],
    ["Build", props.storeBuild === null ? "—" : props.storeBuild ? "store" : "direct"],
    ["Models in catalogue", props.catalogSize ?? "—"],
    ["Videos folder", props.defaultVideosDir ?? "—"],
    ["Languages", `${props.prefs.primaryLang} → ${props.prefs.secondaryLang} (input ${props.prefs.inputLangs.join(", ")})`],
    ["Speed preset", props.prefs.speedPreset],
    ["Update", props.updateOffer ? `${props.updateOffer.latestVersion ?? "newer version"} available` : "—"],
    ["Setup wizard", props.wizardWanted ? "needed" : "—"],
    ["Last event", props.lastEvent ? `${props.lastEvent.name}: ${props.lastEvent.summary}` : "—"],
  ];
  return (
    <div className="rounded-lg border border-neutral-800 bg-neutral-900 p-4">
      <h2 className="text-sm font-semibold text-neutral-200">Desktop connection</h2>
      <dl className="mt-3 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1.5 text-sm">
        {rows.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-neutral-500">{label}</dt>
            <dd data-testid={`frame-${label.toLowerCase().replace(/ /g, "-")}`} className="break-all text-neutral-200">
              {value}
            </dd>
          </div>
        ))}
      </dl>
      <button
        type="button"
        className="mt-4 rounded-md border border-neutral-700 px-3 py-1.5 text-sm hover:bg-neutral-800"
        onClick={props.onTryConfirm}
      >
        Try the confirm dialog
      </button>
    </div>
  );
}

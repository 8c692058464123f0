import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { inShell, openInBrowser, pickOnePath, pickSavePath, shellBackend } from "../bridge";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";
import { accelBadge, type AccelRecord } from "../lib/accelBadge";
import { AutoSrtLedger } from "../lib/autoSrt";
import { systemClock } from "../lib/backend";
import { ConfirmPrompt } from "../lib/confirmPrompt";
import { formatMinSec } from "../lib/cueTime";
import { applyEditorPreferences, initialEditorPrefsState, storeEditorPreferences } from "../lib/editorPrefs";
import { MainWindow, SIDEBAR_LIMITS } from "../lib/mainWindow";
import { ModelCatalog, isReadyModel, selectedModel } from "../lib/modelCatalog";
import { decideKey, fieldKind } from "../lib/keyHandler";
import { runMenuAction, type MenuItemId } from "../lib/menu";
import { ModelsTabModel } from "../lib/modelsTab";
import { SetupWizardFlow } from "../lib/setupWizard";
import { loadShortcuts } from "../lib/shortcuts";
import { noBrowserText, PRODUCT_SITE_URL } from "../lib/siteConfig";
import { readUpdateResult, type UpdateCheckResult } from "../lib/updateDialog";
import { readRightTab, readSpeedPreset, writeSpeedPreset, type SpeedPreset } from "../lib/viewSettings";
import { CueContextMenu } from "../views/CueContextMenu";
import { CueList } from "../views/CueList";
import { ExportProgressBar } from "../views/ExportProgressBar";
import { LanguageCard } from "../views/LanguageCard";
import { MenuBar } from "../views/MenuBar";
import { PanelSplitter } from "../views/PanelSplitter";
import { HeaderTabs, Sidebar } from "../views/Sidebar";
import { SubtitleTimeline } from "../views/SubtitleTimeline";
import { TranscriptionProgressView } from "../views/TranscriptionProgressView";
import { useAfterFirstPaint } from "../views/nextPaint";
import { VideoPreview, type VideoPreviewHandle } from "../views/VideoPreview";
import { runStartup } from "./startup";

// What the first frame does not show comes in files of its own, loaded once that frame is painted.
const AboutDialog = lazy(() => import("../dialogs/AboutDialog").then((m) => ({ default: m.AboutDialog })));
const SettingsDialog = lazy(() => import("../dialogs/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const SetupWizard = lazy(() => import("../dialogs/SetupWizard").then((m) => ({ default: m.SetupWizard })));
const UpdateDialog = lazy(() => import("../dialogs/UpdateDialog").then((m) => ({ default: m.UpdateDialog })));
const ExportPanel = lazy(() => import("../views/ExportPanel").then((m) => ({ default: m.ExportPanel })));
const ModelsTab = lazy(() => import("../views/ModelsTab").then((m) => ({ default: m.ModelsTab })));
const StyleCard = lazy(() => import("../views/StyleCard").then((m) => ({ default: m.StyleCard })));

const toolButton = "rounded-md bg-neutral-800 px-3 py-1.5 text-sm hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-40";

/** The main window: it owns the editor's state (in `MainWindow`) and lays out and wires every panel. */
export function App() {
  const shell = useMemo(() => inShell(), []);
  const prompt = useMemo(() => new ConfirmPrompt(), []);
  const catalog = useMemo(() => new ModelCatalog(shellBackend), []);
  const win = useMemo(
    () =>
      new MainWindow({
        backend: shellBackend,
        clock: systemClock,
        now: () => performance.now(),
        prompt,
        catalog,
        ledger: new AutoSrtLedger(),
        pickOpenPath: pickOnePath,
        pickSavePath,
        initialTab: readRightTab(),
        initialPrefs: initialEditorPrefsState(readSpeedPreset()),
        storePrefs: (values, unchanged) => storeEditorPreferences(shellBackend, values, unchanged),
      }),
    [prompt, catalog],
  );
  const state = useSyncExternalStore(win.subscribe, win.getState);
  const exports = useSyncExternalStore(win.exports.subscribe, win.exports.getState);
  const models = useSyncExternalStore(
    (listener) => catalog.subscribe(listener),
    () => catalog.state,
  );
  const [appVersion, setAppVersion] = useState("…");
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardAside, setWizardAside] = useState(false);
  const painted = useAfterFirstPaint();
  const wizard = useMemo(() => new SetupWizardFlow({ backend: shellBackend, pickOpenPath: pickOnePath }), []);
  const modelsTab = useMemo(
    () =>
      new ModelsTabModel({
        backend: shellBackend,
        catalog,
        pickOpenPath: pickOnePath,
        status: win.setStatus,
        clearStatus: win.clearStatus,
        confirm: (request) => prompt.ask(request),
        transcribing: () => win.state.progress !== null,
      }),
    [catalog, win, prompt],
  );
  const [aboutOpen, setAboutOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [update, setUpdate] = useState<{ open: boolean; initial: UpdateCheckResult | null }>({ open: false, initial: null });
  const question = useSyncExternalStore(
    (listener) => prompt.subscribe(listener),
    () => prompt.state,
  );
  const modalOpen = question !== null || aboutOpen || settingsOpen || update.open || wizardOpen;
  useLayoutEffect(() => win.setModalOpen(modalOpen), [win, modalOpen]);
  const [shortcuts, setShortcuts] = useState(() => loadShortcuts());
  // The key handler is installed once; it reads the newest bindings and the capture flag from here.
  const keys = useRef({ bindings: shortcuts, capturing: false });
  const preview = useRef<VideoPreviewHandle>(null);
  keys.current.bindings = shortcuts;
  const setCapturing = useCallback((capturing: boolean) => {
    keys.current.capturing = capturing;
  }, []);

  useEffect(() => {
    const startup = runStartup(
      shellBackend,
      {
        distributionChannel: () => {},
        catalogLoaded: (answer) => catalog.firstLoad(answer),
        catalogReady: () => {
          if (!catalog.state.catalogReady) catalog.firstLoad(null);
        },
        modelDownload: (payload) => catalog.downloadEvent(payload),
        fileDrop: (paths) => void win.dropFiles(paths),
        defaultVideosDir: win.setDefaultVideosDir,
        systemFonts: win.setSystemFonts,
        transcribeProgress: win.progressEvent,
        exportProgress: win.exports.progressEvent,
        appVersion: setAppVersion,
        accel: (record) => win.setAccel(record && typeof record === "object" ? (record as AccelRecord) : null),
        accelFailed: (error) => win.setStatus(error),
        startupNotice: (text) => win.setStatus(text),
        accelLoaded: win.setAccelLoaded,
        editorPreferences: (loaded) => {
          if (loaded) {
            const applied = applyEditorPreferences(win.state.prefs, loaded);
            if (applied.speedPresetToRemember) writeSpeedPreset(applied.speedPresetToRemember);
            win.preferencesLoaded(applied.state, true);
          } else {
            win.preferencesLoaded(null, !shell);
          }
        },
        updateAvailable: (result) => setUpdate({ open: true, initial: readUpdateResult(result) }),
        showSetupWizard: () => setWizardOpen(true),
        installKeyboardHandler: () => {
          const onKey = (event: KeyboardEvent) => {
            const decision = decideKey(event, keys.current.bindings, {
              field: fieldKind(event.target),
              videoOpen: win.state.videoPath !== null,
              capturing: keys.current.capturing,
            });
            if (!decision.swallow) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            if (decision.action === "openVideo") void win.pickVideo();
            else if (decision.action === "saveProject") void win.project.saveProjectFile();
            else if (decision.action === "undo") win.undo();
            else if (decision.action === "redo") win.redo();
            else if (decision.action === "playPause") preview.current?.togglePlayPause();
          };
          // On the window's bubbling side, so that an open drag (which takes undo and redo on the
          // capturing side) and the fields' own handlers come first.
          window.addEventListener("keydown", onKey);
          return () => window.removeEventListener("keydown", onKey);
        },
        offerRecovery: () => void win.project.offerRecovery(),
        installUnloadGuard: () => {
          // With unsaved changes the shell asks before the page is left, reloaded or closed.
          const guard = (event: BeforeUnloadEvent) => {
            if (!win.state.dirty) return;
            event.preventDefault();
            event.returnValue = "";
          };
          // A preference changed just before the window closes still reaches the back end.
          window.addEventListener("beforeunload", guard);
          window.addEventListener("pagehide", win.flushPreferences);
          return () => {
            window.removeEventListener("beforeunload", guard);
            window.removeEventListener("pagehide", win.flushPreferences);
          };
        },
      },
      systemClock,
    );
    // The window state outlives this effect (it runs twice in development); only start-up ends here.
    return () => startup.dispose();
  }, [win, catalog, shell]);

  const cues = state.history.cues;
  const starting = shell && (!state.accelLoaded || !models.catalogReady);
  const badge = accelBadge(state.accel);
  const blocked = win.generateBlockedReason;
  const modelReady = isReadyModel(selectedModel(models));
  const transcribing = state.progress !== null;
  const openMenuAnywhere = (event: MouseEvent) => {
    event.preventDefault();
    win.openCueMenu(event.clientX, event.clientY);
  };
  const onCueContextMenu = useMemo(() => (event: MouseEvent, id: string) => win.openCueMenu(event.clientX, event.clientY, id), [win]);
  const generate = useMemo(() => () => void win.startTranscription(), [win]);
  const goModels = useMemo(() => () => win.setTab("models"), [win]);
  const improve = useMemo(() => () => void win.improveTimings(), [win]);
  const deleteAll = useMemo(() => () => void win.deleteAllCues(), [win]);
  const importSrt = useMemo(() => () => void win.importSrt(), [win]);
  const probe = state.probe;
  const onMenuAction = (id: MenuItemId) =>
    runMenuAction(id, {
      pickVideo: () => void win.pickVideo(),
      openProject: () => void win.project.openProjectFile(),
      save: () => void win.project.saveProjectFile(),
      saveAs: () => void win.project.saveProjectFile(true),
      importSrt,
      showTab: win.setTab,
      exit: () => window.close(),
      undo: win.undo,
      redo: win.redo,
      deleteAllCues: deleteAll,
      openSettings: () => setSettingsOpen(true),
      checkForUpdates: () => setUpdate({ open: true, initial: null }),
      openWebPage: (path) => {
        const url = PRODUCT_SITE_URL + path;
        void openInBrowser(url).then((opened) => opened || win.setStatus(noBrowserText(url)));
      },
      openAbout: () => setAboutOpen(true),
    });
  const editPrimaryText = useMemo(() => (id: string, text: string) => win.editCue(id, { text }), [win]);
  const editSecondaryText = useMemo(() => (id: string, textSecondary: string) => win.editCue(id, { textSecondary }), [win]);
  const loadEncoders = useMemo(() => () => void win.exports.loadEncoders(), [win]);
  const startExport = useMemo(() => () => void win.exports.startExport(), [win]);
  const chooseOutputFolder = useMemo(() => () => void win.exports.chooseOutputFolder(), [win]);
  const openOutputFolder = useMemo(() => () => void win.exports.openOutputFolder(), [win]);
  // Stable handlers let the panels that do not show cues skip the re-render a cue edit causes.
  const setInputLangs = useMemo(() => (inputLangs: string[]) => win.setPrefs({ inputLangs }), [win]);
  const setPrimaryLang = useMemo(() => (primaryLang: string) => win.setPrefs({ primaryLang }), [win]);
  const setSecondaryLang = useMemo(() => (secondaryLang: string) => win.setPrefs({ secondaryLang }), [win]);
  const setSpeedPreset = useMemo(
    () => (speedPreset: SpeedPreset) => {
      writeSpeedPreset(speedPreset);
      win.setPrefs({ speedPreset });
    },
    [win],
  );

  const videoArea = (
    <section className="flex min-h-0 min-w-0 flex-1 flex-col gap-3 p-4">
      <div className="flex items-center gap-2">
        <button type="button" className={toolButton} onClick={() => void win.pickVideo()}>
          Open video
        </button>
        {/* The other label, unseen in the same grid cell, keeps the button as wide as the wider of the
            two, so that the buttons after it stay put when a run starts. */}
        <button
          type="button"
          className={`${toolButton} grid after:invisible after:content-[attr(data-other-label)] after:[grid-area:1/1]`}
          data-other-label={transcribing ? "Generate" : "Working…"}
          disabled={blocked !== null}
          title={blocked ?? undefined}
          onClick={generate}
        >
          <span className="[grid-area:1/1]">{transcribing ? "Working…" : "Generate"}</span>
        </button>
        <button type="button" className={toolButton} onClick={importSrt}>
          Import SRT
        </button>
        <span data-testid="video-path" className="min-w-0 truncate text-sm text-neutral-400" title={state.videoPath ?? undefined}>
          {state.videoPath ?? "Drop a video file anywhere on the window"}
        </span>
      </div>
      {/* One line of kept room for the video's facts and the model warning: either coming or going must
          not resize the preview and move the timeline under the pointer. */}
      <div className="flex h-5 shrink-0 items-center gap-6 overflow-hidden whitespace-nowrap text-sm">
        {probe ? (
          <dl data-testid="video-facts" className="flex min-w-0 gap-6 overflow-hidden">
            {[
              ["Duration", formatMinSec(probe.duration_secs)],
              ["Resolution", probe.width && probe.height ? `${probe.width}×${probe.height}` : "—"],
              ["Video", probe.video_codec || "—"],
            ].map(([label, value]) => (
              <div key={label} className="flex gap-2">
                <dt className="text-neutral-500">{label}</dt>
                <dd data-testid={`fact-${label.toLowerCase()}`} className="text-neutral-200">
                  {value}
                </dd>
              </div>
            ))}
          </dl>
        ) : null}
        {state.videoPath && !modelReady ? (
          <p className="shrink-0 text-amber-400">
            No model selected.{" "}
            <button type="button" className="text-blue-400 underline" onClick={goModels}>
              Download a Whisper model
            </button>
          </p>
        ) : null}
      </div>
      <VideoPreview
        ref={preview}
        videoPath={state.videoPath}
        externalLoading={state.probing}
        cues={cues}
        style={state.primaryStyle}
        styleSecondary={state.secondaryStyle}
        systemFonts={state.systemFonts}
        speakerColors={state.prefs.speakerColors}
        speakerNames={state.prefs.speakerNames}
        seekRequest={state.seekRequest}
        durationMs={win.mediaDurationMs}
        videoWidth={probe?.width}
        videoHeight={probe?.height}
        onTimeUpdate={win.playheadUpdate}
        onCueTextChange={editPrimaryText}
        onCueSecondaryChange={editSecondaryText}
        onStyleChange={win.setPrimaryStyle}
        onStyleSecondaryChange={win.setSecondaryStyle}
        onStatus={win.setStatus}
        onStatusClear={win.clearStatus}
      />
      <SubtitleTimeline
        durationMs={win.mediaDurationMs}
        playheadMs={state.playheadMs}
        cues={cues}
        speechActivity={state.speechActivity}
        speechActivityLoading={state.speechLoading}
        showSpeechActivity={state.prefs.showSpeechActivity}
        activeCueId={state.activeCueId}
        onShowSpeechActivityChange={(showSpeechActivity) => win.setPrefs({ showSpeechActivity })}
        onCuesChange={win.timelineCuesChange}
        onGestureStart={win.timelineGestureStart}
        onGestureEnd={win.timelineGestureEnd}
        onSelectCue={win.selectTimelineCue}
        onEditCue={win.requestEditFocus}
        onSeek={win.requestSeek}
        onContextMenu={(event, id) => win.openCueMenu(event.clientX, event.clientY, id)}
      />
    </section>
  );

  const sidebar = (
    <Sidebar
      tab={state.tab}
      onTabChange={win.setTab}
      subtitlesSubTab={state.subtitlesSubTab}
      onSubtitlesSubTabChange={win.setSubtitlesSubTab}
      cuesCount={cues.length}
      hideTabList
      statusLine={state.statusLine}
      cues={
        <CueList
          cues={cues}
          activeCueId={state.activeCueId}
          editFocus={state.editFocus}
          onSelect={win.selectCue}
          onChange={win.editCue}
          onAdd={win.addCue}
          onRemove={win.removeCue}
          onContextMenu={onCueContextMenu}
          videoLoaded={state.videoPath !== null}
          canGenerate={blocked === null}
          generateDisabledReason={blocked}
          onGenerate={generate}
          onImproveTimings={improve}
          onClearAllCues={deleteAll}
          onImportSrt={importSrt}
          onGoModels={goModels}
          speakerColors={state.prefs.speakerColors}
        />
      }
      language={
        <LanguageCard
          inputLangs={state.prefs.inputLangs}
          onInputLangsChange={setInputLangs}
          primaryLang={state.prefs.primaryLang}
          onPrimaryLangChange={setPrimaryLang}
          secondaryLang={state.prefs.secondaryLang}
          onSecondaryLangChange={setSecondaryLang}
        />
      }
      style={
        <StyleCard
          style={state.primaryStyle}
          styleSecondary={state.secondaryStyle}
          speakerColors={state.prefs.speakerColors}
          speakerNames={state.prefs.speakerNames}
          systemFonts={state.systemFonts}
          namesInInterfaceFont={state.namesInInterfaceFont}
          onChange={win.setPrimaryStyle}
          onChangeSecondary={win.setSecondaryStyle}
          onSpeakerColorsChange={win.setSpeakerColors}
          onSpeakerNamesChange={win.setSpeakerNames}
        />
      }
      exportPanel={
        <ExportPanel
          videoPath={state.videoPath}
          cuesCount={cues.length}
          busy={state.probing || state.exporting}
          exportSettings={state.exportSettings}
          sourceRotation={state.probe?.rotation}
          encoders={exports.encoders}
          shown={state.tab === "export"}
          onShown={loadEncoders}
          onExportChange={win.setExportSettings}
          onExport={startExport}
          resolvedOutputFolder={win.outputFolder}
          onPickOutputFolder={chooseOutputFolder}
          onOpenOutputFolder={openOutputFolder}
          onUseVideoFolder={win.exports.useVideoFolder}
        />
      }
      models={
        <ModelsTab
          model={modelsTab}
          catalog={models}
          transcribing={transcribing}
          speedPreset={state.prefs.speedPreset}
          onSpeedPresetChange={setSpeedPreset}
        />
      }
    />
  );

  return (
    <div role="application" className="flex h-full flex-col" onContextMenu={openMenuAnywhere}>
      {/* The task strips stand in the menu bar's row, in the room right of the menus that is there anyway:
          a strip coming or going moves nothing, and no room is held for it while no task runs. */}
      <div className="flex shrink-0 border-b border-neutral-800 bg-neutral-950">
        <MenuBar canUndo={state.history.canUndo} canRedo={state.history.canRedo} shortcuts={shortcuts} onAction={onMenuAction} dialogOpen={modalOpen} />
        <div data-testid="task-strips" className="flex h-7 min-w-0 flex-1 divide-x divide-neutral-800 overflow-hidden">
          {state.progress ? (
            <TranscriptionProgressView progress={state.progress.record} cancelling={state.cancelling} onCancel={() => void win.cancelTranscription()} />
          ) : null}
          {exports.progress ? (
            <ExportProgressBar progress={exports.progress} cancelling={exports.cancelling} onCancel={() => void win.exports.cancelExport()} />
          ) : null}
        </div>
      </div>
      <header className="flex items-center gap-3 border-b border-neutral-800 px-4 py-2">
        <h1 className="text-base font-semibold tracking-wide">Quorvane</h1>
        <button
          type="button"
          data-testid="accel-badge"
          title={badge.tooltip}
          onClick={goModels}
          className="rounded border border-neutral-700 px-2 py-0.5 text-xs text-neutral-300"
        >
          {badge.text}
        </button>
        {state.dirty ? <span className="text-xs text-amber-400">unsaved changes</span> : null}
        {starting ? (
          <span className="flex items-center gap-1.5 text-xs text-neutral-400" title="Checking the GPU and the model catalogue…">
            <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-neutral-500 border-t-transparent" />
            Starting…
          </span>
        ) : null}
        <div className="flex-1" />
        <HeaderTabs tab={state.tab} onTabChange={win.setTab} cuesCount={cues.length} />
      </header>

      <main className="flex min-h-0 flex-1">
        <PanelSplitter
          rightWidth={state.rightWidth}
          {...SIDEBAR_LIMITS}
          onRightWidthChange={win.setRightWidth}
          left={videoArea}
          right={sidebar}
        />
      </main>

      {state.cueMenu ? (
        <CueContextMenu
          x={state.cueMenu.x}
          y={state.cueMenu.y}
          cueId={state.cueMenu.cueId}
          onAction={win.cueMenuAction}
          onClose={win.closeCueMenu}
        />
      ) : null}
      <ConfirmDialog prompt={prompt} />
      {painted ? (
        <Suspense fallback={null}>
          <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} onShortcutsChange={setShortcuts} onCapturingChange={setCapturing} />
      <UpdateDialog open={update.open} initial={update.initial} onClose={() => setUpdate({ open: false, initial: null })} />
      {wizardOpen ? (
        <SetupWizard
          flow={wizard}
          onClose={() => {
            setWizardOpen(false);
            setWizardAside(false);
            // FFmpeg may have been located in the wizard.
            void modelsTab.checkFfmpeg(false);
          }}
          whisperModels={models.models}
          accel={state.accel}
          modelProgress={models.progress}
          modelFailures={models.failures}
          onDownloadModel={(modelId) => catalog.download(modelId)}
          onCancelDownload={(modelId) => void catalog.cancelDownload(modelId)}
          onOpenModelsTab={() => {
            // The Models tab cannot be used under the wizard: it steps aside until asked back.
            setWizardAside(true);
            goModels();
          }}
          aside={wizardAside}
          onReturn={() => setWizardAside(false)}
        />
      ) : null}
      {aboutOpen ? <AboutDialog appVersion={appVersion} onClose={() => setAboutOpen(false)} /> : null}
        </Suspense>
      ) : null}
    </div>
  );
}

// The order in which the main window starts its work when the page loads. Each step sends its request
// or subscription without waiting for earlier answers unless it says so; answers arrive in any order
// and go to the handlers the main window passes in. Outside the desktop shell nothing is sent or
// subscribed: what would arrive from the back end counts as arrived at once, so the page never waits.
import type { Backend, Clock, Unsubscribe } from "../lib/backend";
import type { EditorPreferences } from "../lib/editorPrefs";
import { droppedPaths, EVENTS } from "../lib/events";

export const UPDATE_CHECK_DELAY_MS = 2500;

/** The fields of the update check's answer that start-up looks at. */
export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string | null;
  updateAvailable: boolean;
  skippedSnooze: boolean;
  [field: string]: unknown;
}

export interface StartupHandlers {
  /** The update dialog's own first request: whether this is the store build. */
  distributionChannel(isStoreBuild: boolean): void;
  /** Step 1: the model catalogue's answer, then (success or not) the catalogue counts as ready. */
  catalogLoaded(models: unknown): void;
  catalogReady(): void;
  /** Step 2. */
  modelDownload(payload: unknown): void;
  /** Step 3: paths dropped on the window. */
  fileDrop(paths: string[]): void;
  /** Step 4: the folder the open dialogs start in; null when the back end could not say. */
  defaultVideosDir(folder: string | null): void;
  /**
   * Step 5: the font families installed on this machine (`list_system_fonts`'s answer; an empty list
   * when it failed, and outside the shell), after which the burn-in fonts of both styles can be made
   * available.
   */
  systemFonts?(answer: unknown): void;
  /** Step 6. */
  transcribeProgress(payload: unknown): void;
  exportProgress(payload: unknown): void;
  /** Step 7: the program's version for the About dialog. */
  appVersion(version: string): void;
  /** Steps 8 and 9: the acceleration record (null when it could not be had), then once "loaded". */
  accel(record: unknown): void;
  /** Step 8 failed: the back end's error text (the record then is null). */
  accelFailed?(error: string): void;
  accelLoaded(): void;
  /** Step 10: the stored editor preferences, or null (outside the shell, or the request failed). */
  editorPreferences(prefs: EditorPreferences | null): void;
  /** What the back end found at start that the user must read (settings it could not read); for the status line. */
  startupNotice?(text: string): void;
  /** Step 12: an update the user has not snoozed. */
  updateAvailable(result: UpdateCheckResult): void;
  /** Step 13: the setup wizard should open. */
  showSetupWizard(): void;
  /** Steps 14 to 16; each may hand back what undoes it. */
  installKeyboardHandler?(): Unsubscribe | void;
  offerRecovery?(): void;
  installUnloadGuard?(): Unsubscribe | void;
}

export interface Startup {
  /** Ends every subscription and timer; answers that arrive later are dropped. */
  dispose(): void;
}

export const VERSION_FALLBACK = "0.2.1";

export function runStartup(backend: Backend, handlers: StartupHandlers, clock: Clock): Startup {
  let live = true;
  const cleanups: Array<() => void> = [];
  const timers: unknown[] = [];

  // Answers and events reach the page only while start-up is live.
  const guard =
    <A extends unknown[]>(handler: (...args: A) => void) =>
    (...args: A) => {
      if (live) handler(...args);
    };
  const request = (name: string, args?: Record<string, unknown>) => backend.invoke(name, args);
  const listen = (event: string, handler: (payload: unknown) => void) => {
    backend
      .subscribe(event, guard(handler))
      .then((stop) => (live ? cleanups.push(stop) : stop()))
      .catch(() => {
        // Without the subscription the page only misses that event's updates.
      });
  };
  const later = (run: () => void, ms: number) => timers.push(clock.setTimeout(guard(run), ms));
  const keep = (cleanup: Unsubscribe | void) => {
    if (cleanup) cleanups.push(cleanup);
  };

  if (!backend.inShell) {
    handlers.catalogReady();
    handlers.systemFonts?.([]);
    handlers.accelLoaded();
    handlers.editorPreferences(null);
    keep(handlers.installKeyboardHandler?.());
    keep(handlers.installUnloadGuard?.());
    return handle();
  }

  request("get_distribution_channel").then(
    guard((channel: unknown) => handlers.distributionChannel(String(channel).toLowerCase() === "store")),
    guard(() => handlers.distributionChannel(false)),
  );

  // 1, and 13 once the catalogue is ready.
  let catalogSettled = false;
  const catalogDone = guard(() => {
    if (catalogSettled) return;
    catalogSettled = true;
    handlers.catalogReady();
    request("get_setup_wizard_status").then(
      guard((status: unknown) => {
        if ((status as { showWizard?: unknown } | null)?.showWizard === true) handlers.showSetupWizard();
      }),
      () => {},
    );
  });
  request("list_whisper_models")
    .then(guard(handlers.catalogLoaded), () => {})
    .finally(catalogDone);

  listen(EVENTS.modelDownload, handlers.modelDownload); // 2
  listen(EVENTS.dragDrop, (payload) => handlers.fileDrop(droppedPaths(payload))); // 3

  request("default_videos_dir").then(
    // 4
    guard((folder: unknown) => handlers.defaultVideosDir(typeof folder === "string" ? folder : null)),
    guard(() => handlers.defaultVideosDir(null)),
  );

  request("list_system_fonts").then(
    // 5
    guard((answer: unknown) => handlers.systemFonts?.(answer)),
    guard(() => handlers.systemFonts?.([])),
  );
  listen(EVENTS.transcribeProgress, handlers.transcribeProgress); // 6
  listen(EVENTS.exportProgress, handlers.exportProgress);

  request("get_app_version").then(
    // 7
    guard((version: unknown) => handlers.appVersion(String(version))),
    guard(() => handlers.appVersion(VERSION_FALLBACK)),
  );

  request("get_transcribe_accel") // 8
    .then(
      guard(handlers.accel),
      guard((error: unknown) => {
        handlers.accel(null);
        handlers.accelFailed?.(String(error));
      }),
    )
    .finally(guard(handlers.accelLoaded));
  listen(EVENTS.accelChanged, handlers.accel); // 9

  request("get_editor_preferences").then(
    // 10; the preference store of step 11 waits for this answer
    guard((prefs: unknown) => handlers.editorPreferences(prefs && typeof prefs === "object" ? (prefs as EditorPreferences) : null)),
    guard(() => handlers.editorPreferences(null)),
  );

  request("take_startup_notices").then(
    guard((notices: unknown) => {
      if (Array.isArray(notices)) for (const text of notices) if (typeof text === "string") handlers.startupNotice?.(text);
    }),
    () => {},
  );

  later(() => {
    // 12
    request("check_for_updates_auto").then(
      guard((answer: unknown) => {
        const result = answer as UpdateCheckResult | null;
        if (result && result.updateAvailable === true && result.skippedSnooze === false) handlers.updateAvailable(result);
      }),
      () => {},
    );
  }, UPDATE_CHECK_DELAY_MS);

  keep(handlers.installKeyboardHandler?.()); // 14
  handlers.offerRecovery?.(); // 15
  keep(handlers.installUnloadGuard?.()); // 16

  return handle();

  function handle(): Startup {
    return {
      dispose() {
        if (!live) return;
        live = false;
        for (const timer of timers) clock.clearTimeout(timer);
        for (const cleanup of cleanups.splice(0)) cleanup();
      },
    };
  }
}

// The update dialog's state and what it shows in each state. The view only renders `updateView` and
// calls the methods.
import { errorText } from "../bridge";
import type { Backend } from "./backend";
import { CODE_HOST_URL, PRODUCT_SITE_URL } from "./siteConfig";

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string | null;
  updateAvailable: boolean;
  notes: string | null;
  /** The AppImage. */
  nsisUrl: string | null;
  /** The Debian package. */
  msiUrl: string | null;
  sha256: string | null;
  feedUrl: string;
  error: string | null;
  skippedSnooze: boolean;
}

export const UPDATE_FEED_URL = `${PRODUCT_SITE_URL}/updates/linux.json`;
/** A release without a real digest yet carries this in place of one. */
export const PLACEHOLDER_DIGEST = "REPLACE_AFTER_RELEASE";
const DOWNLOAD_ROOTS = [`${PRODUCT_SITE_URL}/`, CODE_HOST_URL];

export interface UpdateDialogState {
  result: UpdateCheckResult | null;
  checking: boolean;
  storeBuild: boolean;
  /** A line under the buttons: why a download did not open. */
  note: string | null;
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

function failedCheck(error: string, currentVersion = "?"): UpdateCheckResult {
  return {
    currentVersion,
    latestVersion: null,
    updateAvailable: false,
    notes: null,
    nsisUrl: null,
    msiUrl: null,
    sha256: null,
    feedUrl: UPDATE_FEED_URL,
    error,
    skippedSnooze: false,
  };
}

/** The back end's answer with every field in its type; a field of another type reads as absent. */
export function readUpdateResult(answer: unknown): UpdateCheckResult {
  const source = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    currentVersion: text(source.currentVersion) ?? "?",
    latestVersion: text(source.latestVersion),
    updateAvailable: source.updateAvailable === true,
    notes: text(source.notes),
    nsisUrl: text(source.nsisUrl),
    msiUrl: text(source.msiUrl),
    sha256: text(source.sha256),
    feedUrl: text(source.feedUrl) ?? UPDATE_FEED_URL,
    error: text(source.error),
    skippedSnooze: source.skippedSnooze === true,
  };
}

export class UpdateDialogModel {
  private current: UpdateDialogState = { result: null, checking: false, storeBuild: false, note: null };
  private readonly listeners = new Set<() => void>();
  private checks = 0;

  constructor(
    private readonly backend: Backend,
    private readonly openWindow: (url: string) => void,
  ) {}

  get state(): UpdateDialogState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): UpdateDialogState => this.current;

  private set(change: Partial<UpdateDialogState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  /** Once, when the dialog is first mounted: whether this is the store build. */
  async loadChannel(): Promise<void> {
    if (!this.backend.inShell) return;
    try {
      const channel = await this.backend.invoke("get_distribution_channel");
      this.set({ storeBuild: String(channel).toLowerCase() === "store" });
    } catch {
      this.set({ storeBuild: false });
    }
  }

  /** The dialog opened (or its handed-in result changed while open): show that result, or check. */
  opened(initial: UpdateCheckResult | null): Promise<void> {
    this.set({ note: null });
    if (initial) {
      this.checks++;
      this.set({ result: initial, checking: false });
      return Promise.resolve();
    }
    return this.check();
  }

  closed(): void {
    this.checks++;
    this.set({ result: null, checking: false, note: null });
  }

  check = async (): Promise<void> => {
    const check = ++this.checks;
    if (!this.backend.inShell) {
      this.set({ result: failedCheck("Update check requires the desktop app.", "0.1.0") });
      return;
    }
    this.set({ checking: true, note: null });
    let result: UpdateCheckResult;
    try {
      result = readUpdateResult(await this.backend.invoke("check_for_updates"));
    } catch (error) {
      result = failedCheck(errorText(error));
    }
    // A check that the dialog's closing or a newer check overtook is not shown.
    if (check === this.checks) this.set({ result, checking: false });
  };

  /**
   * Opens an installer's address in the browser. When the back end cannot, the page asks for a new
   * window itself, but only for the two addresses the back end would also open.
   */
  download = async (url: string): Promise<void> => {
    this.set({ note: null });
    try {
      await this.backend.invoke("open_update_download", { url });
    } catch (error) {
      const trimmed = url.trim();
      if (DOWNLOAD_ROOTS.some((root) => trimmed.startsWith(root))) this.openWindow(trimmed);
      this.set({ note: `Could not open the download: ${errorText(error)}` });
    }
  };

  /** Snoozes the automatic check for a day; the dialog closes whatever the answer. */
  remindLater = async (close: () => void): Promise<void> => {
    await this.backend.invoke("snooze_update_check").catch(() => {});
    close();
  };
}

export type UpdateView =
  | { kind: "store"; notes: string | null }
  | { kind: "checking" }
  | { kind: "error"; error: string }
  | {
      kind: "result";
      versionLine: string;
      available: boolean;
      notes: string | null;
      downloads: Array<{ label: string; url: string }>;
      digest: string | null;
    };

export const STORE_NOTE =
  "This is the Flathub build. Updates are delivered through Flathub, not the website download feed.";

/** What the dialog shows for its state. */
export function updateView(state: UpdateDialogState): UpdateView {
  const result = state.result;
  if (state.storeBuild) return { kind: "store", notes: result?.notes ?? null };
  // Until a result is there the dialog is about to check, or checking.
  if (!result) return { kind: "checking" };
  if (result.error !== null) return { kind: "error", error: result.error };
  const latest = result.latestVersion !== null ? ` · Latest: ${result.latestVersion}` : "";
  const versionLine = `Current: ${result.currentVersion}${latest}`;
  if (!result.updateAvailable) return { kind: "result", versionLine, available: false, notes: null, downloads: [], digest: null };
  const downloads: Array<{ label: string; url: string }> = [];
  if (result.nsisUrl) downloads.push({ label: "Download AppImage", url: result.nsisUrl });
  if (result.msiUrl) downloads.push({ label: "Download .deb", url: result.msiUrl });
  const digest = result.sha256 && result.sha256 !== PLACEHOLDER_DIGEST ? result.sha256 : null;
  return { kind: "result", versionLine, available: true, notes: result.notes, downloads, digest };
}

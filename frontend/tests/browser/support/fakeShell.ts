// The shell's page bridge, faked inside the page before any of its scripts run. The test sets the
// replies; the page's calls are recorded in window.__fakeShell for the test to read.

export type FakeReply = { value: unknown } | { error: string } | "hold";

export interface FakeShellConfig {
  replies: Record<string, FakeReply>;
  openDialogAnswer?: string | string[] | null;
  /** What mediaUrl answers; "" (no source) when not set. */
  mediaUrl?: string;
  /** When set, openUrl records the address and fails with this text, as on a machine without a browser. */
  openUrlError?: string;
}

export interface FakeShellRecord {
  calls: Array<{ name: string; args: unknown }>;
  dialogs: Array<{ kind: string; options: unknown }>;
  openedUrls: string[];
  listening: Record<string, number>;
}

declare global {
  interface Window {
    __fakeShell: FakeShellRecord & { emit(event: string, payload: unknown): void };
  }
}

/** What the shell answers at start-up and when a video is opened: an editor with one installed model. */
export const EDITOR_REPLIES: FakeShellConfig["replies"] = {
  get_distribution_channel: { value: "direct" },
  list_whisper_models: { value: [{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }] },
  default_videos_dir: { value: "/home/tester/Videos" },
  get_app_version: { value: "0.2.3" },
  get_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
  get_editor_preferences: { value: { primaryLang: "en", secondaryLang: "none", inputLangs: ["auto"] } },
  set_editor_preferences: { value: {} },
  get_setup_wizard_status: { value: { showWizard: false } },
  check_for_updates_auto: { value: { updateAvailable: false, skippedSnooze: true } },
  probe_media: { value: { format_name: "mov,mp4", duration_secs: 60, width: 640, height: 360, video_codec: "h264" } },
  generate_speech_activity: { value: { bucketMs: 100, levels: [0, 0.4], firstSpeechMs: 100 } },
};

/** Runs in the page; must not use anything from its module scope. */
export function installFakeShell(config: FakeShellConfig): void {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const record = {
    calls: [] as Array<{ name: string; args: unknown }>,
    dialogs: [] as Array<{ kind: string; options: unknown }>,
    openedUrls: [] as string[],
    listening: {} as Record<string, number>,
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  window.__fakeShell = record;
  window.__QUORVANE__ = {
    invoke(name, args) {
      record.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const reply = config.replies[name];
      if (reply === "hold") return new Promise(() => {});
      if (!reply) return Promise.reject(`unknown command ${name}`);
      return "error" in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      record.listening[event] = set.size;
      return () => {
        set.delete(handler);
        record.listening[event] = set.size;
      };
    },
    dialog: {
      open: async (options) => {
        record.dialogs.push({ kind: "open", options });
        return config.openDialogAnswer ?? null;
      },
      save: async (options) => {
        record.dialogs.push({ kind: "save", options });
        return null;
      },
    },
    openUrl: async (url) => {
      record.openedUrls.push(url);
      if (config.openUrlError) throw new Error(config.openUrlError);
    },
    mediaUrl: async (path) => {
      record.calls.push({ name: "mediaUrl", args: { path } });
      return config.mediaUrl ?? "";
    },
  };
}

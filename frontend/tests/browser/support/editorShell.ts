// The fake shell of an editor with a one-minute video open, and a page holding its three transcribed cues.
import type { Page } from "playwright-core";
import { expect } from "vitest";
import type { FakeReply, FakeShellConfig } from "./fakeShell";
import { emit, type PageHarness } from "./page";

export const THREE_CUES_SRT =
  "1\n00:00:01,000 --> 00:00:03,000\nFirst line.\n\n2\n00:00:14,000 --> 00:00:16,000\nSecond line.\n\n3\n00:00:30,000 --> 00:00:32,000\nThird line.\n";

export const EDITOR_REPLIES: Record<string, FakeReply> = {
  get_distribution_channel: { value: "direct" },
  list_whisper_models: { value: [{ id: "tiny", relativePath: "models/ggml-tiny.bin", installed: true }] },
  default_videos_dir: { value: "/home/tester/Videos" },
  get_app_version: { value: "0.2.3" },
  get_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
  prepare_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
  get_editor_preferences: { value: { primaryLang: "en", secondaryLang: "none", inputLangs: ["auto"] } },
  set_editor_preferences: { value: {} },
  get_setup_wizard_status: { value: { showWizard: false } },
  check_for_updates_auto: { value: { updateAvailable: false, skippedSnooze: true } },
  probe_media: { value: { format_name: "mov,mp4", duration_secs: 60, width: 640, height: 360, video_codec: "h264" } },
  generate_speech_activity: { value: { bucketMs: 100, levels: [0, 0.4], firstSpeechMs: 100 } },
  read_text_file: { error: "Could not read /media/talk.srt: No such file or directory (os error 2)" },
  write_text_file: { value: null },
  remove_path_if_exists: { value: null },
  transcribe: { value: { srtBody: THREE_CUES_SRT, cueCount: 3 } },
};

/** Opens a page, drops the video on it and generates its three cues. */
export async function openWithCues(pages: PageHarness, shell: FakeShellConfig, viewport?: { width: number; height: number }): Promise<Page> {
  const page = await pages.open(shell, viewport);
  await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
  await expect.poll(() => page.getByTestId("fact-duration").textContent()).toBe("1:00");
  await page.getByRole("button", { name: "Generate", exact: true }).click();
  await expect.poll(() => page.locator("[data-cue-id]").count()).toBe(3);
  return page;
}

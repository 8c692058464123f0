// An editor that transcribes a one-minute video into three cues, and a page holding them.
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { EDITOR_REPLIES, type FakeShellConfig } from "./fakeShell";
import { emit, type PageHarness } from "./page";

export const THREE_CUES_SRT =
  "1\n00:00:01,000 --> 00:00:03,000\nFirst line.\n\n2\n00:00:14,000 --> 00:00:16,000\nSecond line.\n\n3\n00:00:30,000 --> 00:00:32,000\nThird line.\n";

export const TRANSCRIBING_REPLIES: FakeShellConfig["replies"] = {
  ...EDITOR_REPLIES,
  prepare_transcribe_accel: { value: { backend: "cpu", gpuAvailable: false } },
  read_text_file_if_exists: { value: null },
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

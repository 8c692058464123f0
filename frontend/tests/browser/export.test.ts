// The export panel in Chromium, with the shell faked in the page: its layout per mode and the rules
// that tie the choices together.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { EDITOR_REPLIES, type FakeShellConfig } from "./support/fakeShell";
import { callsOf, emit, usePages } from "./support/page";

const SRT = "1\n00:00:01,000 --> 00:00:03,000\nFirst line.\n";

const SHELL: FakeShellConfig = {
  replies: {
    ...EDITOR_REPLIES,
    read_text_file: { value: SRT },
    list_video_encoders: { value: [{ id: "libx264", label: "H.264 (libx264)" }, { id: "libsvtav1", label: "AV1 (SVT-AV1)" }] },
  },
  openDialogAnswer: "/media/talk.srt",
};

const pages = usePages();

async function exportTab(page: Page) {
  await page.getByRole("tab", { name: "Export" }).click();
  return page.getByTestId("export-panel");
}

const selected = (page: Page, label: string) => page.getByLabel(label).evaluate((e) => (e as HTMLSelectElement).value);

describe("export panel", () => {
  it("without cues: the button is disabled with its tooltip, in mode srt too; FFmpeg is asked once for encoders", async () => {
    const page = await pages.open(SHELL);
    expect(await callsOf(page, "list_video_encoders")).toEqual([]);
    const panel = await exportTab(page);
    const button = panel.getByTestId("export-button");
    expect(await button.textContent()).toBe("Export with soft subtitles");
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute("title")).toBe("Add subtitles before export.");
    await page.getByLabel("Export mode").selectOption("srt");
    expect(await button.textContent()).toBe("Export SRT file");
    expect(await button.isDisabled()).toBe(true);
    await page.getByRole("tab", { name: "Models" }).click();
    await exportTab(page);
    await expect.poll(() => callsOf(page, "list_video_encoders")).toHaveLength(1);
  });

  it("mode srt needs cues but no video, and shows only the folder and the button", async () => {
    const page = await pages.open(SHELL);
    await page.getByRole("button", { name: "Import SRT" }).click();
    await expect.poll(() => page.locator("[data-cue-id]").count()).toBe(1);
    const panel = await exportTab(page);
    expect(await panel.getByTestId("export-button").isDisabled()).toBe(true); // soft wants a video
    await page.getByLabel("Export mode").selectOption("srt");
    expect(await panel.getByTestId("export-button").isDisabled()).toBe(false);
    expect(await panel.getByRole("tab").count()).toBe(0);
    expect(await panel.getByTestId("output-folder-path").textContent()).toBe("(open a video — defaults to that folder)");
    expect(await panel.getByRole("button", { name: "Open in file manager" }).isDisabled()).toBe(true);
  });

  it("a video that players turn: the soft MKV export says beforehand that MKV cannot keep the turn", async () => {
    const turned = { format_name: "mov,mp4", duration_secs: 60, width: 640, height: 360, video_codec: "h264", rotation: 90 };
    const page = await pages.open({ ...SHELL, replies: { ...SHELL.replies, probe_media: { value: turned } } });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/upright.mp4"] });
    const panel = await exportTab(page);
    const note = panel.getByTestId("rotation-note");
    await expect.poll(() => note.textContent()).toBe("MKV cannot keep this video's rotation (90°); players will show it turned. MP4 keeps it.");
    await page.getByLabel("Container").selectOption("mp4");
    expect(await note.count()).toBe(0);
  });

  it("hard: choosing an encoder brings its preset and MP4; soft shows no encoder; switching to srt goes back to Destination", async () => {
    const page = await pages.open(SHELL);
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    const panel = await exportTab(page);
    expect(await panel.getByTestId("output-folder-path").textContent()).toBe("/media");
    expect(await panel.getByText("WhatsApp does not accept MKV.", { exact: false }).count()).toBe(1);

    await panel.getByRole("tab", { name: "Video" }).click();
    expect(await panel.getByText("Soft export keeps the original video bitstream", { exact: false }).count()).toBe(1);
    expect(await page.getByLabel("Frame size preset").isDisabled()).toBe(true);

    await page.getByLabel("Export mode").selectOption("hard");
    await expect.poll(() => page.getByLabel("Video encoder").locator("option").allTextContents()).toEqual(["H.264 (libx264)", "AV1 (SVT-AV1)"]);
    await page.getByLabel("Video encoder").selectOption("libsvtav1");
    expect(await selected(page, "Speed / quality preset")).toBe("8");
    expect(await panel.getByText("CRF (AV1) (23)").count()).toBe(1);
    await panel.getByRole("tab", { name: "Destination" }).click();
    expect(await selected(page, "Container")).toBe("mp4");
    expect(await panel.getByText("AV1 in MP4 is fine for many apps", { exact: false }).count()).toBe(1);
    expect(await page.getByText("unsaved changes").count()).toBe(1);

    await panel.getByRole("tab", { name: "Audio" }).click();
    expect(await page.getByLabel("AAC bitrate").isDisabled()).toBe(true);
    await page.getByLabel("Copy audio without re-encode").uncheck();
    await page.getByLabel("AAC bitrate").selectOption("256");
    expect(await selected(page, "AAC bitrate")).toBe("256");

    await page.getByLabel("Export mode").selectOption("srt");
    await page.getByLabel("Export mode").selectOption("soft");
    expect(await panel.getByRole("tab", { name: "Destination" }).getAttribute("aria-selected")).toBe("true");
  });
  it("moves nothing under the pointer when a long folder is chosen or the encoder's note comes", async () => {
    const folder = `/home/tester/${"A folder with a rather long name/".repeat(5)}Exports`;
    const encoders = [{ id: "libx264", label: "H.264 (libx264)" }, { id: "av1_nvenc", label: "AV1 — NVIDIA NVENC (CUDA)" }];
    const page = await pages.open({ ...SHELL, replies: { ...SHELL.replies, list_video_encoders: { value: encoders } }, openDialogAnswer: folder });
    await emit(page, "quorvane://drag-drop", { paths: ["/media/talk.mp4"] });
    const panel = await exportTab(page);
    const below = [page.getByLabel("Container"), panel.getByTestId("export-button")];
    const boxes = (watched: Locator[]) => Promise.all(watched.map((locator) => locator.boundingBox()));
    let before = await boxes(below);
    await panel.getByRole("button", { name: "Choose folder…" }).click();
    await expect.poll(() => panel.getByTestId("output-folder-path").textContent()).toBe(folder);
    expect(await boxes(below), "a long folder chosen").toEqual(before);
    expect(await panel.getByTestId("output-folder-path").getAttribute("title")).toBe(folder);

    await page.getByLabel("Export mode").selectOption("hard");
    await panel.getByRole("tab", { name: "Video" }).click();
    await expect.poll(() => page.getByLabel("Video encoder").locator("option").count()).toBe(2);
    const controls = [panel.locator("input[type=range]"), page.getByLabel("Speed / quality preset"), page.getByLabel("Frame rate")];
    before = await boxes(controls);
    await page.getByLabel("Video encoder").selectOption("av1_nvenc");
    expect(await panel.getByText("AV1 NVENC is CUDA hardware encode", { exact: false }).isVisible()).toBe(true);
    expect(await boxes(controls), "the encoder's note").toEqual(before);
  });
});

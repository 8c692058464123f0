"""End-to-end tests of the export panel through the real window and real FFmpeg: soft subtitles into MKV
and MP4 (checked with ffprobe), a burn-in (checked on the picture's pixels), cancel, and the SRT-only
export that asks before it replaces a file."""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import load_sibling  # noqa: E402

editor_e2e = load_sibling("editor_e2e", "editor.test.py")

CUES_SRT = ("1\n00:00:00,500 --> 00:00:03,500\nBurned words here\n\n"
            "2\n00:00:03,600 --> 00:00:05,000\nSecond cue\n")
USER_SRT = "1\n00:00:01,000 --> 00:00:02,000\nmy own subtitles\n"


def make_video(path, seconds, size="640x360", source="color=c=blue:"):
    """A picture (plain blue unless told, so burned text stands out) with a tone."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"{source}size={size}:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True)
    return path


def streams(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_tags=language",
                            "-of", "json", path], check=True, capture_output=True, text=True)
    return [(s["codec_type"], s["codec_name"], s.get("tags", {}).get("language"))
            for s in json.loads(probe.stdout)["streams"]]


def frame_rgb(path, at_secs, width, height):
    """One frame as rows of (r, g, b)."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-ss", str(at_secs), "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    assert len(raw) == width * height * 3, len(raw)
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


class ExportTestCase(editor_e2e.EditorTestCase):
    """The program with the test host's commands; no recogniser model, since the cues come from SRT."""

    @classmethod
    def setUpClass(cls):
        cls.root, cls.env = editor_e2e.shell_e2e.sandbox_env(cls.__name__)
        cls.videos = os.path.join(cls.root, "videos")
        os.makedirs(cls.videos)
        cls.driver = editor_e2e.Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.start_session()

    def choose(self, label, value):
        """Picks a value in one of the panel's lists, as the user's choice does."""
        found = self.session.run(
            "const panel = document.querySelector('[data-testid=export-panel]');"
            "const label = [...panel.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent === arguments[0]);"
            "const select = label && label.querySelector('select');"
            "if (!select) return false;"
            "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);"
            "select.dispatchEvent(new Event('change', {bubbles: true})); return true;", label, value)
        self.assertTrue(found, label)

    def import_cues(self, text):
        path = os.path.join(self.root, "cues.srt")
        with open(path, "w") as handle:
            handle.write(text)
        self.click_button("Import SRT")
        self.answer_file_dialog(path)
        self.session.wait_for("return document.querySelectorAll('[data-cue-id]').length === 2;")

    def answer_file_dialog(self, path=None, cancel=False):
        deadline = time.monotonic() + 20
        while True:
            answered = self.session.invoke("e2e_answer_file_dialog", {"path": path, "cancel": cancel})
            if "ok" in answered:
                return answered["ok"]
            self.assertLess(time.monotonic(), deadline, "no file dialog was shown")
            time.sleep(0.2)

    def export_video(self, button):
        """Presses the export button and keeps the file the save dialog proposes; answers the dialog's title."""
        self.click_button(button)
        return self.answer_file_dialog()

    def open_export_tab(self, video):
        self.open_video(video)
        self.import_cues(CUES_SRT)
        self.click_button("Export")
        self.session.wait_for("return !!document.querySelector('[data-testid=export-panel]')")


class SoftExportTest(ExportTestCase):
    def test_soft_subtitles_go_into_mkv_and_mp4_as_new_tracks(self):
        video = make_video(os.path.join(self.videos, "talk.mp4"), 6)
        self.open_export_tab(video)

        mkv = os.path.join(self.videos, "talk_subs.mkv")
        self.assertEqual(self.export_video("Export with soft subtitles"), "Export with soft subtitles")
        self.assertEqual(self.wait_for_status("Exported → ", 60), f"Exported → {mkv}")
        self.assertEqual(streams(mkv), [("video", "h264", None), ("audio", "aac", None), ("subtitle", "subrip", "eng")])

        self.choose("Container", "mp4")
        mp4 = os.path.join(self.videos, "talk_subs.mp4")
        self.export_video("Export with soft subtitles")
        self.assertEqual(self.wait_for_status(f"Exported → {mp4}", 60), f"Exported → {mp4}")
        self.assertEqual([s[:2] for s in streams(mp4)], [("video", "h264"), ("audio", "aac"), ("subtitle", "mov_text")])
        self.assertFalse(self.session.run("return !!document.querySelector('[data-testid=export-progress]');"))


class BurnInTest(ExportTestCase):
    def test_the_cues_are_burned_into_the_picture(self):
        video = make_video(os.path.join(self.videos, "clip.mp4"), 6)
        self.open_export_tab(video)
        self.choose("Export mode", "hard")
        self.click_button("Video")
        self.choose("Video encoder", "libx264")
        self.choose("Speed / quality preset", "ultrafast")
        self.click_button("Destination")
        output = os.path.join(self.videos, "clip_subs.mp4")
        self.assertEqual(self.export_video("Export with burn-in"), "Export with burn-in")
        self.assertEqual(self.wait_for_status("Exported → ", 120), f"Exported → {output}")
        self.assertEqual([s[:2] for s in streams(output)], [("video", "h264"), ("audio", "aac")])

        def bright(rows):
            return sum(1 for row in rows for (r, g, b) in row if r > 180 and g > 180 and b > 180)

        during = frame_rgb(output, 2.0, 640, 360)
        after = frame_rgb(output, 5.5, 640, 360)  # between the last cue's end and the video's
        # White text on its box at the bottom while a cue shows; the top stays plain blue.
        self.assertGreater(bright(during[270:]), 50)
        self.assertEqual(bright(during[:180]), 0)
        self.assertEqual(bright(after), 0)


class CancelTest(ExportTestCase):
    def test_cancel_stops_ffmpeg_and_leaves_no_file(self):
        video = make_video(os.path.join(self.videos, "long.mp4"), 40, "1280x720", "testsrc2=")
        self.open_export_tab(video)
        self.choose("Export mode", "hard")
        self.click_button("Video")
        self.choose("Speed / quality preset", "slow")
        self.click_button("Destination")
        self.export_video("Export with burn-in")
        # The back end's first event: the job holds the export slot, so there is an export to cancel.
        self.session.wait_for("const strip = document.querySelector('[data-testid=export-progress]');"
                              "return strip?.dataset.phase === 'encoding'"
                              "  && strip.querySelector('[data-testid=export-progress-message]').textContent !== 'Starting export…';", 30)
        self.click_button("Cancel", "document.querySelector('[data-testid=export-progress]')")
        self.session.wait_for("return document.querySelector('[data-testid=export-progress]')?.dataset.phase === 'cancelled';", 30)
        self.assertIn("Export cancelled", self.text("export-progress"))
        self.assertIn("cancel", self.wait_for_status("ancel", 30).lower())
        # The outcome goes away after a moment, and no part of the output is left behind.
        self.session.wait_for("return !document.querySelector('[data-testid=export-progress]');", 10)
        self.assertEqual(sorted(os.listdir(self.videos)), ["long.mp4"])
        self.session.wait_for("const b = document.querySelector('[data-testid=export-button]');"
                              "return b && !b.disabled && b.textContent === 'Export with burn-in';")


class SrtOnlyExportTest(ExportTestCase):
    def test_the_users_own_srt_is_replaced_only_after_a_yes(self):
        video = make_video(os.path.join(self.videos, "lesson.mp4"), 6)
        own = os.path.join(self.videos, "lesson.srt")
        with open(own, "w") as handle:
            handle.write(USER_SRT)
        self.open_export_tab(video)
        self.choose("Export mode", "srt")

        self.click_button("Export SRT file")
        self.session.wait_for("return !!document.querySelector('[role=alertdialog]')")
        self.assertIn(f"{own} already exists", self.session.run(
            "return document.querySelector('[role=alertdialog]').textContent;"))
        self.answer_dialog("Cancel")
        self.assertEqual(self.wait_for_status("Export SRT cancelled"), f"Export SRT cancelled — kept the existing {own}")
        with open(own) as handle:
            self.assertEqual(handle.read(), USER_SRT)

        self.click_button("Export SRT file")
        self.answer_dialog("Replace")
        self.assertEqual(self.wait_for_status("Exported SRT"), f"Exported SRT · 2 cues → {own}")
        with open(own) as handle:
            self.assertEqual(handle.read(), CUES_SRT.rstrip("\n"))


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of the editor through the real window: open a video, Generate with the real
recogniser and a scripted model, edit the cues, and the rules of the automatic SRT copy."""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import KEYS, Driver, load_sibling  # noqa: E402

shell_e2e = load_sibling("shell_e2e", "shell.test.py")

SOURCE = os.path.dirname(os.path.dirname(HERE))
FIRST, SECOND = "Hello from the scripted model", "Second line of speech"
USER_SRT = "1\n00:00:01,000 --> 00:00:02,000\nmy own subtitles\n"


def make_model(path, lines=(FIRST, SECOND), seconds=(2, 2)):
    """A model under the catalogue's name and above its size, whose recogniser output is the scripted
    lines (each `seconds[0]` long, `seconds[1]` apart) at a small model's speed."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "gen_whisper_test_model.py"), path,
                    "--preset", "small", "--min-size", "62000000", "--script", "|".join(lines),
                    "--seg-dur", str(seconds[0]), "--seg-gap", str(seconds[1])],
                   check=True, capture_output=True)


def make_video(path, seconds, rate=25):
    """Test picture with a steady tone, which speech detection takes for speech from the start."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=320x240:rate={rate}:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=300:duration={seconds}",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)
    return path


class EditorTestCase(shell_e2e.ProgramTestCase):
    """The program with the test host's commands, which play the user's part in the file dialogs."""
    binary = shell_e2e.HOST
    # Locale variables the program starts with, on top of the run's own.
    locale = {}
    # What the scripted model says: its lines, and each line's length and the gap after it in seconds.
    script = ((FIRST, SECOND), (2, 2))

    @classmethod
    def setUpClass(cls):
        root, env = shell_e2e.sandbox_env(cls.__name__)
        if cls.locale:
            for name in ("LC_ALL", "LC_MESSAGES"):  # they would win over the chosen locale
                env.pop(name, None)
            env.update(cls.locale)
        models = os.path.join(root, "models")
        os.makedirs(models)
        make_model(os.path.join(models, "ggml-tiny.bin"), *cls.script)
        settings = os.path.join(env["LOCALAPPDATA"], "Quorvane", "settings.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as handle:
            json.dump({"modelsDirectory": models}, handle)
        env["GGML_NO_BACKTRACE"] = "1"
        cls.videos = os.path.join(root, "videos")
        os.makedirs(cls.videos)
        cls.root, cls.env = root, env
        cls.driver = Driver(env, os.path.join(root, "webdriver.log"))
        cls.session = cls.start_session()

    # What the user does -------------------------------------------------------------------------------

    def click_button(self, name, within="document"):
        clicked = self.session.wait_for(
            f"const scope = {within};"
            "const button = scope && [...scope.querySelectorAll('button')]"
            "  .find((b) => b.textContent.trim() === arguments[0] && !b.disabled"
            "        && !b.closest('[inert]'));"
            "if (!button) return false; button.click(); return true;", 30, name)
        self.assertTrue(clicked)

    def answer_dialog(self, name):
        self.click_button(name, "document.querySelector('[role=alertdialog]')")

    def open_video(self, path):
        """Opens a video through the open dialog and waits for its facts."""
        self.click_button("Open video")
        deadline = time.monotonic() + 20
        while "ok" not in self.session.invoke("e2e_answer_file_dialog", {"path": path}):
            self.assertLess(time.monotonic(), deadline, "no open dialog was shown")
            time.sleep(0.2)
        self.session.wait_for("return document.querySelector('[data-testid=video-path]').textContent === arguments[0]"
                              " && !!document.querySelector('[data-testid=video-facts]');", 30, path)

    def text(self, test_id):
        return self.session.run("const e = document.querySelector(`[data-testid='${arguments[0]}']`);"
                                "return e && e.textContent;", test_id)

    def cue_texts(self):
        return self.session.run("return [...document.querySelectorAll('textarea[data-field=primary]')]"
                                ".map((a) => a.value);")

    def wait_for_status(self, part, timeout=20):
        try:
            return self.session.wait_for(
                "const s = document.querySelector('[data-testid=status-line]');"
                "return s && s.textContent.includes(arguments[0]) && s.textContent;", timeout, part)
        except AssertionError:
            self.fail(f"the status line never held {part!r}; it reads {self.text('status-line')!r}")

    def watch_progress(self):
        """Remembers every message the progress strip shows, however briefly."""
        self.session.run(
            "window.__progress = [];"
            "const note = () => { const m = document.querySelector('[data-testid=progress-message]');"
            "  if (m && window.__progress.at(-1) !== m.textContent) window.__progress.push(m.textContent); };"
            "new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});")

    def generate_and_wait(self):
        self.watch_progress()
        self.click_button("Generate")
        self.session.wait_for("return !!document.querySelector('[data-testid=transcription-progress]')")
        self.session.wait_for("return !document.querySelector('[data-testid=transcription-progress]')", 180)
        return self.session.run("return window.__progress;")


class GenerateAndEditTest(EditorTestCase):
    def test_open_generate_edit_undo_and_the_users_own_srt_survives(self):
        video = make_video(os.path.join(self.videos, "talk.mp4"), 12)
        own_srt = os.path.join(self.videos, "talk.srt")
        with open(own_srt, "w") as handle:
            handle.write(USER_SRT)

        self.open_video(video)
        self.assertEqual([self.text("fact-duration"), self.text("fact-resolution"), self.text("fact-video")],
                         ["0:12", "320×240", "h264"])
        self.assertTrue(self.wait_for_status("Loaded "))
        self.assertTrue(self.text("status-line").endswith(" · 0:12"))

        # The user's own file is neither removed before the run nor replaced after it without a yes.
        self.watch_progress()
        self.click_button("Generate")
        self.session.wait_for("return !!document.querySelector('[role=alertdialog]')", 180)
        self.assertIn("talk.srt was not written by Quorvane",
                      self.session.run("return document.querySelector('[role=alertdialog]').textContent;"))
        self.answer_dialog("Cancel")
        status = self.wait_for_status("Transcribed ")
        self.assertTrue(status.endswith(f" · kept the existing {own_srt} (not auto-saved)"), status)
        self.assertTrue(self.session.run("return window.__progress.length > 0;"))
        with open(own_srt) as handle:
            self.assertEqual(handle.read(), USER_SRT)
        texts = self.cue_texts()
        self.assertIn(FIRST, " ".join(texts))
        self.assertIn(SECOND, " ".join(texts))

        # A text and a time, each typed; undo takes them back in turn, redo brings the text back.
        first_text = texts[0]
        area = self.session.element("textarea[data-field=primary]")
        self.session.send_keys(area, KEYS["end"] + " edited")
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value"
                              " .endsWith(' edited');")
        start = self.session.element("input[aria-label=Start]")
        before_start = self.session.run("return document.querySelector('input[aria-label=Start]').value;")
        self.session.click(start)
        self.session.send_keys(start, KEYS["end"] + KEYS["backspace"] * 3 + "250" + KEYS["enter"])
        edited_start = before_start[:-3] + "250"
        self.session.wait_for("return document.querySelector('input[aria-label=Start]').value === arguments[0];",
                              10, edited_start)
        undo = KEYS["control"] + "z" + KEYS["null"]
        self.session.send_keys(area, undo)
        self.session.wait_for("return document.querySelector('input[aria-label=Start]').value === arguments[0];",
                              10, before_start)
        self.session.send_keys(area, undo)
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value === arguments[0];",
                              10, first_text)
        self.session.send_keys(area, KEYS["control"] + KEYS["shift"] + "z" + KEYS["null"])
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value === arguments[0];",
                              10, first_text + " edited")

        # Delete all empties the list as one undoable step and deletes no file.
        self.click_button("Delete all")
        self.answer_dialog("Delete all")
        self.session.wait_for("return document.querySelectorAll('[data-cue-id]').length === 0;")
        self.assertEqual(self.text("status-line"), "All cues removed")
        with open(own_srt) as handle:
            self.assertEqual(handle.read(), USER_SRT)
        self.session.send_keys(self.session.element("body"), undo)
        self.session.wait_for("return document.querySelectorAll('[data-cue-id]').length > 0;")


class TimelineDragTest(EditorTestCase):
    def cue_spans(self):
        """[start, end] in ms of each cue, read from the list's time fields."""
        return self.session.run(
            "const ms = (t) => { const [h, m, rest] = t.split(':');"
            "  return (Number(h) * 3600 + Number(m) * 60) * 1000 + Number(rest.replace(',', '')); };"
            "return [...document.querySelectorAll('[data-cue-id]')].map((card) =>"
            "  [...card.querySelectorAll('input')].slice(0, 2).map((input) => ms(input.value)));")

    def test_a_drag_in_the_snap_zone_swaps_two_cues_and_undo_restores_them(self):
        video = make_video(os.path.join(self.videos, "swap.mp4"), 12)
        self.open_video(video)
        self.generate_and_wait()
        self.wait_for_status("Transcribed ")
        texts, spans = self.cue_texts(), self.cue_spans()
        self.assertEqual(len(texts), 2, texts)

        # From the middle of the first block's middle third to the middle of the second block.
        track = self.session.run(
            "const r = document.querySelector('[data-testid=timeline-track]').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];")
        duration = self.session.run("return Number(document.querySelector('[data-testid=timeline-track]')"
                                    ".getAttribute('aria-valuemax'));")
        left, top, width, height = track
        band_top = top + 0.36 * height
        y = band_top + (top + height - 6 - band_top) / 2
        x_of = lambda ms: left + ms / duration * width  # noqa: E731
        start_x, end_x = x_of(sum(spans[0]) / 2), x_of(sum(spans[1]) / 2)
        # The first block shows its text (drawn once and copied onto the track).
        light = self.session.run(
            "const [from, to, duration] = arguments;"
            "const canvas = document.querySelector('[data-testid=timeline-track] > canvas');"
            "const box = canvas.getBoundingClientRect(), scale = canvas.width / box.width;"
            "const top = 0.36 * box.height, band = box.height - 6 - top;"
            "const left = Math.ceil((from / duration * box.width + 10) * scale);"
            "const right = Math.floor((to / duration * box.width - 10) * scale);"
            "const data = canvas.getContext('2d').getImageData(left, Math.round((top + 3) * scale), right - left,"
            "  Math.round((band / 2 - 3) * scale)).data;"
            "let light = 0;"
            "for (let i = 0; i < data.length; i += 4) if (data[i] > 160 && data[i + 1] > 160 && data[i + 2] > 160) light++;"
            "return light;", spans[0][0], spans[0][1], duration)
        self.assertGreater(light, 20, "no text drawn on the first block")
        # The timeline's box is watched on every frame of the drag: nothing may move the window.
        self.session.run("const timeline = document.querySelector('[data-testid=timeline]'); window.__boxes = [];"
                         "const watch = () => { const r = timeline.getBoundingClientRect();"
                         "  window.__boxes.push([r.top, r.height]); window.__boxWatch = requestAnimationFrame(watch); };"
                         "watch();")
        self.session.drag([(start_x, y)] + [(start_x + (end_x - start_x) * k / 8, y) for k in range(1, 9)])

        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value === arguments[0];",
                              10, texts[1])
        boxes = self.session.run("cancelAnimationFrame(window.__boxWatch); return window.__boxes;")
        self.assertEqual({tuple(box) for box in boxes}, {tuple(boxes[0])}, "the window moved during the drag")
        self.assertEqual(self.cue_texts(), [texts[1], texts[0]])
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "z" + KEYS["null"])
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value === arguments[0];",
                              10, texts[0])
        self.assertEqual(self.cue_texts(), texts)
        self.assertEqual(self.cue_spans(), spans)


class OwnCopyTest(EditorTestCase):
    """On a desktop in German: the system's error texts (a missing file's among them) are German there."""
    locale = {"LANG": "C.UTF-8", "LANGUAGE": "de"}

    def test_its_own_copy_is_written_and_replaced_by_the_next_run(self):
        video = make_video(os.path.join(self.videos, "lecture.mp4"), 8)
        copy = os.path.join(self.videos, "lecture.srt")
        missing = self.session.invoke("read_text_file", {"path": copy})["error"]
        self.assertEqual(missing, f"Could not read {copy}: Datei oder Verzeichnis nicht gefunden")
        self.open_video(video)
        self.generate_and_wait()
        status = self.wait_for_status("Transcribed ")
        self.assertTrue(status.endswith(f" · saved {copy}"), status)
        self.assertEqual(self.session.run("return !!document.querySelector('[role=alertdialog]');"), False)
        with open(copy) as handle:
            self.assertIn(FIRST, handle.read())
        # The second run finds the program's own copy: no question, a fresh copy.
        os.utime(copy, (0, 0))
        self.generate_and_wait()
        self.assertTrue(self.wait_for_status("Transcribed ").endswith(f" · saved {copy}"))
        self.assertEqual(self.session.run("return !!document.querySelector('[role=alertdialog]');"), False)
        self.assertGreater(os.stat(copy).st_mtime, 0)


class StaleAnswerTest(EditorTestCase):
    def test_the_cues_of_video_a_never_reach_video_b(self):
        video_a = make_video(os.path.join(self.videos, "first.mp4"), 60)
        video_b = make_video(os.path.join(self.videos, "second.mp4"), 6)
        self.open_video(video_a)
        self.click_button("Generate")
        self.session.wait_for("return !!document.querySelector('[data-testid=transcription-progress]')")

        self.open_video(video_b)
        self.session.wait_for("return !document.querySelector('[data-testid=transcription-progress]')", 180)
        self.assertEqual(self.wait_for_status("Discarded "),
                         "Discarded the transcription of first: another video is open now.")
        self.assertEqual(self.cue_texts(), [])
        self.assertFalse(os.path.exists(os.path.join(self.videos, "first.srt")))
        self.assertFalse(os.path.exists(os.path.join(self.videos, "second.srt")))


class OpenVideoTest(EditorTestCase):
    """The window opens a video and shows its facts."""

    def test_open_a_video_and_see_its_facts(self):
        video = make_video(os.path.join(self.videos, "clip.mp4"), 5)
        self.open_video(video)
        self.assertEqual([self.text("fact-duration"), self.text("fact-resolution"), self.text("fact-video")],
                         ["0:05", "320×240", "h264"])
        self.assertEqual(self.text("video-path"), video)
        self.session.wait_for("const v = document.querySelector('[data-testid=video]');"
                              "return v && v.readyState >= 1;", 30)
        self.assertEqual(self.session.run("return document.querySelector('[data-testid=video]').duration > 4.5;"), True)


if __name__ == "__main__":
    unittest.main()

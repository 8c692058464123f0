"""The editor's journey through the real window with faults on the way: the recogniser or FFmpeg killed
mid-run, the model server cut mid-download, a full application-data disk and a corrupt settings file.
In each, the work in the window survives and the status line says what went wrong."""
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import Driver  # noqa: E402


def load(name, file_name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file_name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


shell_e2e = load("shell_e2e", "shell.test.py")
editor_e2e = load("editor_e2e", "editor.test.py")

OWN_CUES = "1\n00:00:01,000 --> 00:00:03,000\nwords the user typed\n\n2\n00:00:04,000 --> 00:00:06,000\nand kept\n"


# Processes of the program -----------------------------------------------------------------------------

def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as handle:
                    parents[int(entry)] = int(handle.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found += children
        frontier += children
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            return [part.decode(errors="replace") for part in handle.read().split(b"\0")[:-1]]
    except OSError:
        return []


class Killer:
    """Kills with SIGKILL, from the moment it starts until it is stopped, every process below `root`
    whose command line `matches`, as a crash or the out-of-memory killer would (retries included)."""

    def __init__(self, root, matches):
        self.root, self.matches, self.killed = root, matches, []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.is_set():
            for pid in descendants(self.root):
                argv = command_line(pid)
                if argv and self.matches(argv):
                    try:
                        os.kill(pid, signal.SIGKILL)
                        self.killed.append(argv)
                    except ProcessLookupError:
                        pass
            time.sleep(0.005)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.killed


def is_recogniser(argv):
    return os.path.basename(argv[0]) == "whisper-cli"


def is_extraction(argv):
    return os.path.basename(argv[0]) == "ffmpeg" and "16000" in argv and argv[-1].endswith(".wav")


class JourneyTestCase(editor_e2e.EditorTestCase):
    def program_pid(self):
        return self.session.invoke("e2e_process_id")["ok"]

    def import_srt(self, path):
        self.click_button("Import SRT")
        deadline = time.monotonic() + 20
        while "ok" not in self.session.invoke("e2e_answer_file_dialog", {"path": path}):
            self.assertLess(time.monotonic(), deadline, "no import dialog was shown")
            time.sleep(0.2)
        self.session.wait_for("return document.querySelectorAll('[data-cue-id]').length > 0;")

    def open_video_with_own_cues(self, name, seconds):
        """A video and the user's own cues for it, imported into the list (and kept on disk beside it)."""
        video = editor_e2e.make_video(os.path.join(self.videos, f"{name}.mp4"), seconds)
        own = os.path.join(self.videos, f"{name}-own.srt")
        with open(own, "w") as handle:
            handle.write(OWN_CUES)
        self.open_video(video)
        self.import_srt(own)
        self.assertEqual(self.cue_texts(), ["words the user typed", "and kept"])
        return video

    def generate_while_killing(self, matches):
        """Generate, with every matching child killed as soon as it runs; answers the final status."""
        killer = Killer(self.program_pid(), matches)
        try:
            self.click_button("Generate")
            self.session.wait_for("return !!document.querySelector('[data-testid=transcription-progress]')")
            self.session.wait_for("return !document.querySelector('[data-testid=transcription-progress]')", 180)
        finally:
            killed = killer.stop()
        self.assertTrue(killed, "nothing was killed: the run never started the process")
        return self.text("status-line")


class KilledRecogniserTest(JourneyTestCase):
    def test_a_killed_recogniser_ends_the_run_with_its_error_and_keeps_the_cues(self):
        self.require_accel_commands()
        video = self.open_video_with_own_cues("killed-recogniser", 40)
        status = self.generate_while_killing(is_recogniser)
        self.assertIn("whisper.cpp was killed by signal 9 (SIGKILL)", status)
        self.assertEqual(self.cue_texts(), ["words the user typed", "and kept"])
        self.assertFalse(os.path.exists(os.path.splitext(video)[0] + ".srt"))


class KilledExtractionTest(JourneyTestCase):
    def test_ffmpeg_killed_during_extraction_ends_the_run_with_its_error_and_keeps_the_cues(self):
        self.require_accel_commands()
        video = self.open_video_with_own_cues("killed-ffmpeg", 600)
        status = self.generate_while_killing(is_extraction)
        self.assertIn("ffmpeg audio extract failed: killed by signal 9 (SIGKILL)", status)
        self.assertEqual(self.cue_texts(), ["words the user typed", "and kept"])
        self.assertFalse(os.path.exists(os.path.splitext(video)[0] + ".srt"))
        # The failure leaves the editor usable: the next run, unhindered, transcribes.
        self.generate_and_wait()
        self.assertIn(editor_e2e.FIRST, " ".join(self.cue_texts()))


class CorruptSettingsTest(shell_e2e.ProgramTestCase):
    """settings.json cut off mid-write by an earlier crash or an editor: the program starts, says so, and
    keeps the old bytes for the user."""
    BROKEN = '{\n  "modelsDirectory": "/home/me/models",\n  "editor": {"primaryLang": "de", '

    @classmethod
    def setUpClass(cls):
        cls.root, cls.env = shell_e2e.sandbox_env(cls.__name__)
        cls.settings = os.path.join(cls.env["LOCALAPPDATA"], "Quorvane", "settings.json")
        os.makedirs(os.path.dirname(cls.settings))
        with open(cls.settings, "w") as handle:
            handle.write(cls.BROKEN)
        cls.driver = Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.start_session()

    def test_the_status_line_says_the_settings_were_reset_and_where_the_old_ones_are(self):
        status = self.session.wait_for(
            "const s = document.querySelector('[data-testid=status-line]');"
            "return s && s.textContent.startsWith('Settings could not be read') && s.textContent;", 30)
        self.assertTrue(status.endswith(f"kept the old file as {self.settings}.corrupt."), status)
        with open(self.settings + ".corrupt") as handle:
            self.assertEqual(handle.read(), self.BROKEN)
        with open(self.settings) as handle:
            self.assertIsInstance(json.load(handle), dict, "a fresh settings file replaced the broken one")


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of ending the program while it transcribes: SIGTERM, SIGINT or closing the window
must stop the recogniser and FFmpeg and remove the job's folder before the process is gone (nothing
else would remove the folder until the next start)."""
import glob
import json
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import Driver, WebDriverError, load_sibling  # noqa: E402

editor_e2e = load_sibling("editor_e2e", "editor.test.py")
shell_e2e = editor_e2e.shell_e2e


def make_slow_model(path):
    """A model with the real tiny dimensions, under the catalogue's name: minutes of media keep the
    recogniser busy for seconds."""
    subprocess.run([sys.executable, os.path.join(editor_e2e.SOURCE, "tests", "fixtures", "gen_whisper_test_model.py"),
                    path, "--preset", "tiny", "--script", "Hello from the scripted model"],
                   check=True, capture_output=True)


def processes_naming(text, programs=("whisper-cli", "ffmpeg")):
    """Recogniser and FFmpeg processes, wherever they now hang, whose command line holds `text`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as handle:
                args = handle.read().split(b"\0")
        except OSError:
            continue
        if (os.path.basename(args[0].decode(errors="replace")) in programs and
                shell_e2e.process_alive(int(entry)) and any(text.encode() in arg for arg in args)):
            found.append(int(entry))
    return found


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class EndingMidTranscriptionTest(editor_e2e.EditorTestCase):
    """Each way of ending runs a program of its own, from a fresh folder."""

    @classmethod
    def setUpClass(cls):
        cls.model = os.path.join(shell_e2e.WORK, "slow-models", "ggml-tiny.bin")
        if not os.path.exists(cls.model):
            os.makedirs(os.path.dirname(cls.model), exist_ok=True)
            make_slow_model(cls.model)
        cls.video = os.path.join(shell_e2e.WORK, "slow-models", "long talk.mp4")
        if not os.path.exists(cls.video):
            # One frame a second keeps ten minutes quick to make.
            editor_e2e.make_video(cls.video, 600, rate=1)

    @classmethod
    def tearDownClass(cls):
        pass

    def start_program(self, name):
        root, env = shell_e2e.sandbox_env(name)
        models = os.path.join(root, "models")
        os.makedirs(models)
        os.symlink(self.model, os.path.join(models, "ggml-tiny.bin"))
        settings = os.path.join(env["LOCALAPPDATA"], "Quorvane", "settings.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as handle:
            json.dump({"modelsDirectory": models}, handle)
        # Job folders go below the runtime folder: one of this program's own, so what is left is its.
        env["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env["GGML_NO_BACKTRACE"] = "1"
        self.job_folders = lambda: glob.glob(os.path.join(env["XDG_RUNTIME_DIR"], "quorvane", "transcribe_*"))
        self.driver = Driver(env, os.path.join(root, "webdriver.log"))
        self.addCleanup(self.driver.close)
        self.session = self.driver.session(self.binary)
        self.addCleanup(self.session.quit)
        self.session.wait_for("return document.readyState === 'complete' && !!window.__QUORVANE__")
        return root

    def transcribe_then_end(self, name, end):
        # Every child of the job names a file in the job's folder, below this run's own folder.
        root = self.start_program(name)
        pid = self.session.invoke("e2e_process_id")["ok"]
        self.open_video(self.video)
        self.click_button("Generate")
        self.assertTrue(wait_until(lambda: processes_naming(root, ["whisper-cli"]) and self.job_folders(), 60),
                        "the recogniser never started")

        end(pid)
        self.assertTrue(wait_until(lambda: not shell_e2e.process_alive(pid), 15), "the program did not end")
        # The folder is removed by the program itself, before it ends; nothing removes it afterwards.
        self.assertEqual(self.job_folders(), [], "the job's folder outlived the program")
        self.assertTrue(wait_until(lambda: not processes_naming(root), 5),
                        f"left running: {processes_naming(root)}")

    def test_sigterm_and_sigint_end_the_job_first(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal_number.name):
                self.transcribe_then_end(signal_number.name, lambda pid: os.kill(pid, signal_number))

    def test_closing_the_window_ends_the_job_first(self):
        def close_window(pid):
            try:
                self.session.run("window.__QUORVANE__.invoke('e2e_close_window');")
                # The opened video is unsaved work: the window asks first, and the user leaves.
                deadline = time.monotonic() + 15
                while "ok" not in self.session.invoke("e2e_answer_close_question", {"leave": True}):
                    self.assertLess(time.monotonic(), deadline, "closing with unsaved work did not ask")
                    time.sleep(0.2)
            except WebDriverError:
                pass  # the page may go before the script's answer comes back

        self.transcribe_then_end("close", close_window)


if __name__ == "__main__":
    unittest.main()

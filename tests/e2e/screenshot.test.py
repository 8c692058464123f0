"""The window at work, kept as a picture for the documentation: a film with speech from its first second,
opened and transcribed with the real recogniser and a scripted model, one cue chosen so that its line
stands on the picture. The PNG goes to $E2E_SCREENSHOT (default: screenshot.png in the run's work folder)."""
import base64
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import load_sibling  # noqa: E402

editor_e2e = load_sibling("editor_e2e", "editor.test.py")


def speech_film_module():
    path = os.path.join(editor_e2e.SOURCE, "tests", "fixtures", "gen_speech_film.py")
    spec = importlib.util.spec_from_file_location("gen_speech_film", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


film = speech_film_module()
# espeak-ng says each of these in about 3.4 s, and the film pauses 0.8 s after each.
SENTENCES = film.SENTENCES[:5]
SECONDS = 21


def make_film(path):
    """The sentences over a still gradient, the first word at the first frame."""
    with tempfile.TemporaryDirectory(prefix="screenshot-film-") as folder:
        speech = film.speech_loop(folder, SENTENCES)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "gradients=s=640x360:r=25:c0=0x1c2f45:c1=0x6f93a8:x0=0:y0=0:x1=640:y1=360,loop=-1:1",
                        "-i", speech, "-t", str(SECONDS), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", path], check=True)
    return path


class ScreenshotTest(editor_e2e.EditorTestCase):
    script = (SENTENCES, (3.4, 0.8))

    def choose_english_input(self):
        """Speech said to be English is transcribed, not translated into English: no warning that the
        model is too small for translation."""
        tab = "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.startsWith(arguments[0])).click();"
        self.session.wait_for("return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.startsWith('Subtitles'));", 30)
        self.session.run(tab, "Subtitles")
        # Panels out of view are made after the first paint: the button may come a moment later.
        self.session.wait_for("return !!document.querySelector('button[aria-label=\"Add input language\"]');", 20)
        self.session.run("document.querySelector('button[aria-label=\"Add input language\"]').click();")
        self.session.wait_for("return !!document.querySelector('select[aria-label=\"Add input language\"]');")
        self.session.run(
            "const s = document.querySelector('select[aria-label=\"Add input language\"]');"
            "const english = [...s.options].find((o) => o.textContent === 'English');"
            "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, english.value);"
            "s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.session.wait_for("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'English ×');")
        self.session.run(tab, "Cues")

    def test_the_window_with_a_transcribed_film_is_kept_as_a_picture(self):
        # A short folder, so that the whole path fits the window's header.
        folder = tempfile.mkdtemp(prefix="talks-", dir="/tmp")
        self.addCleanup(shutil.rmtree, folder)
        self.choose_english_input()
        self.open_video(make_film(os.path.join(folder, "River programme.mp4")))
        self.generate_and_wait()
        self.wait_for_status("Transcribed ")
        texts = self.cue_texts()
        # The editor cuts long cues at their clauses: the film's words from the first to the last.
        self.assertEqual((texts[0].split()[:2], texts[-1].split()[-2:]), (["Good", "evening"], ["on", "board"]), texts)

        # A cue chosen in the list: the preview shows its moment with its line on the picture.
        self.session.run("[...document.querySelectorAll('[data-cue-id] span[role=button]')][3].click();")
        self.session.wait_for(
            "const v = document.querySelector('[data-testid=video]'), line = document.querySelector('[data-line=primary]');"
            "return v.readyState >= 2 && !v.seeking && line && line.textContent.trim() === arguments[0];", 20, texts[3])
        self.session.run("document.activeElement && document.activeElement.blur();")

        target = os.environ.get("E2E_SCREENSHOT") or os.path.join(editor_e2e.shell_e2e.WORK, "screenshot.png")
        window = os.path.join(self.root, "window.png")
        with open(window, "wb") as handle:
            handle.write(base64.b64decode(self.session.call("GET", "/screenshot")))
        # 256 colours keep the dark window's picture small enough to live in the repository.
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", window, "-filter_complex",
                        "[0]split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=none",
                        "-frames:v", "1", target], check=True)
        size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                               "-of", "csv=p=0", target], check=True, capture_output=True, text=True).stdout.strip()
        self.assertEqual(size, "1280,800")


if __name__ == "__main__":
    unittest.main()

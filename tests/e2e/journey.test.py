"""The editor's journey through the real window with faults on the way: the recogniser or FFmpeg killed
mid-run, the model server cut mid-download, a full application-data disk, a corrupt settings file and
corrupt project files.
In each, the work in the window survives and the status line says what went wrong."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import KEYS, Driver, load_sibling  # noqa: E402


shell_e2e = load_sibling("shell_e2e", "shell.test.py")
editor_e2e = load_sibling("editor_e2e", "editor.test.py")
models_e2e = load_sibling("models_e2e", "models.test.py")
export_e2e = load_sibling("export_e2e", "export.test.py")
project_e2e = load_sibling("project_e2e", "project.test.py")

WORK = os.environ["E2E_WORK"]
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

    def answer_file_dialog(self, path=None):
        """Picks `path` in the file dialog the window shows (or keeps what it proposes) and accepts."""
        deadline = time.monotonic() + 20
        while "ok" not in self.session.invoke("e2e_answer_file_dialog", {"path": path}):
            self.assertLess(time.monotonic(), deadline, "no file dialog was shown")
            time.sleep(0.2)

    def import_srt(self, path):
        self.click_button("Import SRT")
        self.answer_file_dialog(path)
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

    def choose_secondary_language(self, name):
        """Picks the language whose name starts with `name` ("None" for none) in the Language card."""
        self.click_button("Subtitles")
        self.click_button("Language")
        self.session.run(
            "const select = [...document.querySelectorAll('label')]"
            "  .find((l) => l.textContent.startsWith('Secondary') && l.querySelector('select')).querySelector('select');"
            "const option = [...select.options].find((o) => o.textContent.startsWith(arguments[0]));"
            "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, option.value);"
            "select.dispatchEvent(new Event('change', {bubbles: true}));", name)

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

    def assert_killed_run_loses_nothing(self, name, seconds, matches, error):
        """Generate over the user's own cues with the matching child killed: the status line holds `error`,
        the cues are the user's, and no SRT copy was written."""
        video = self.open_video_with_own_cues(name, seconds)
        self.assertIn(error, self.generate_while_killing(matches))
        self.assertEqual(self.cue_texts(), ["words the user typed", "and kept"])
        self.assertFalse(os.path.exists(os.path.splitext(video)[0] + ".srt"))


class KilledRecogniserTest(JourneyTestCase):
    def test_a_killed_recogniser_ends_the_run_with_its_error_and_keeps_the_cues(self):
        self.assert_killed_run_loses_nothing("killed-recogniser", 40, is_recogniser,
                                             "whisper.cpp was killed by signal 9 (SIGKILL)")


class KilledExtractionTest(JourneyTestCase):
    def test_ffmpeg_killed_during_extraction_ends_the_run_with_its_error_and_keeps_the_cues(self):
        self.assert_killed_run_loses_nothing("killed-ffmpeg", 600, is_extraction,
                                             "ffmpeg audio extract failed: killed by signal 9 (SIGKILL)")
        # The failure leaves the editor usable: the next run, unhindered, transcribes.
        self.generate_and_wait()
        self.assertIn(editor_e2e.FIRST, " ".join(self.cue_texts()))


class DownloadCutTest(models_e2e.ModelsTestCase):
    """The model server goes away in the middle of a download."""
    served_bytes = models_e2e.MODEL_BYTES
    prepare = classmethod(models_e2e.ModelDownloadTest.prepare.__func__)

    def test_a_cut_download_says_so_keeps_its_bytes_and_a_re_download_completes(self):
        model = os.path.join(self.models, "ggml-tiny.bin")
        tiny = "document.querySelector('[data-model-id=tiny]')"
        self.show_models_tab()
        self.session.wait_for(f"return !!{tiny};", 30)
        self.server.cut_at = 20_000_000
        self.click_button("Download", tiny)
        self.wait_for_badge("tiny", "Incomplete")
        status = self.wait_for_status("Read error: ")
        self.assertIn("partial file", status)
        # The bytes that came stay as a partial file; nothing passes for a whole model.
        self.assertFalse(os.path.exists(model))
        self.assertGreaterEqual(os.path.getsize(model + ".part"), 19_000_000)

        # Back again, the server gives the whole file to a re-download the user confirms.
        self.server.cut_at = None
        self.click_button("Re-download", tiny)
        self.answer_dialog("Re-download")
        self.wait_for_badge("tiny", "Ready", 120)
        self.assertEqual(os.path.getsize(model), models_e2e.MODEL_BYTES)


# A full disk ---------------------------------------------------------------------------------------

# Mounts a small tmpfs on the folder $0 names, seeds the settings file $QV_SEED into it (setup done before)
# and execs the rest.
MOUNT_AND_RUN = ('mount -t tmpfs -o size=4m,mode=0700 quorvane-full "$0" && mkdir "$0/Quorvane" && '
                 'cp "$QV_SEED" "$0/Quorvane/settings.json" && '
                 'echo \'{"complete": true, "completedAtUnix": 1}\' > "$0/Quorvane/setup-complete.json" && exec "$@"')


def namespace_launcher(probe_folder):
    """A command that runs its arguments in a mount namespace of their own where tmpfs can be mounted:
    as root a mount namespace, else one inside a user namespace. None (with the reason) when neither
    is allowed here, as in a container without those rights."""
    reasons = []
    for prefix in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        try:
            probe = subprocess.run([*prefix, "mount", "-t", "tmpfs", "-o", "size=64k", "probe", probe_folder],
                                   capture_output=True, text=True, timeout=20)
        except (OSError, subprocess.TimeoutExpired) as error:
            reasons.append(f"{' '.join(prefix)}: {error}")
            continue
        if probe.returncode == 0:
            return prefix, None
        reasons.append(f"{' '.join(prefix)}: {probe.stderr.strip()}")
    return None, "; ".join(reasons)


def fill(folder):
    """Writes into `folder` until the file system has no byte left; answers the filler's path."""
    filler = os.path.join(folder, "filler")
    with open(filler, "wb") as handle:
        try:
            while True:
                handle.write(b"\0" * 65536)
                handle.flush()
        except OSError as error:
            if error.errno != 28:  # ENOSPC
                raise
    return filler


class FullDiskTest(JourneyTestCase):
    """The application-data folder on a 4 MiB tmpfs, filled up once the window is open."""

    @classmethod
    def setUpClass(cls):
        root, env = shell_e2e.sandbox_env(cls.__name__)
        cls.launcher, cls.why_not = namespace_launcher(os.path.join(root, "tmp"))
        if cls.launcher is None:
            print(f"\nskipping the full-disk test: no mount namespace with tmpfs here ({cls.why_not})", flush=True)
            raise unittest.SkipTest(f"no mount namespace with tmpfs here: {cls.why_not}")
        models = os.path.join(root, "models")
        os.makedirs(models)
        editor_e2e.make_model(os.path.join(models, "ggml-tiny.bin"))
        env["QV_SEED"] = os.path.join(root, "settings.json")
        with open(env["QV_SEED"], "w") as handle:
            json.dump({"modelsDirectory": models}, handle)
        env["GGML_NO_BACKTRACE"] = "1"
        cls.videos = os.path.join(root, "videos")
        os.makedirs(cls.videos)
        cls.root, cls.env = root, env
        wrapper = [*cls.launcher, "sh", "-c", MOUNT_AND_RUN, env["LOCALAPPDATA"]]
        cls.driver = Driver(env, os.path.join(root, "webdriver.log"), wrapper)
        cls.session = cls.start_session()

    def inside(self, path):
        """`path` as the program sees it, through its mount namespace."""
        return f"/proc/{self.driver.process.pid}/root{path}"

    def read(self, path):
        with open(self.inside(path), "rb") as handle:
            return handle.read()

    def test_a_full_application_data_disk_loses_nothing_and_says_so(self):
        app_data = os.path.join(self.env["LOCALAPPDATA"], "Quorvane")
        settings = os.path.join(app_data, "settings.json")
        deadline = time.monotonic() + 20
        while json.loads(self.read(settings)).get("editor") is None:  # the store the window makes at start
            self.assertLess(time.monotonic(), deadline, "the window never stored its preferences")
            time.sleep(0.2)
        stored = self.read(settings)
        filler = fill(self.inside(self.env["LOCALAPPDATA"]))

        # A preference the user changes cannot be saved: the status line says so, the file is as it was.
        self.choose_secondary_language("French")
        status = self.wait_for_status("Preferences not saved: ")
        self.assertIn("No space left on device", status)
        self.assertEqual(self.read(settings), stored)

        # The work goes on: a transcription writes only outside the application-data folder.
        video = editor_e2e.make_video(os.path.join(self.videos, "full-disk.mp4"), 8)
        self.open_video(video)
        self.generate_and_wait()
        self.assertIn(editor_e2e.FIRST, " ".join(self.cue_texts()), self.text("status-line"))

        # With room again, the next change is saved.
        os.remove(filler)
        self.choose_secondary_language("German")
        deadline = time.monotonic() + 10
        while json.loads(self.read(settings))["editor"]["secondaryLang"] != "de":
            self.assertLess(time.monotonic(), deadline, "the preferences were never saved once there was room")
            time.sleep(0.2)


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


class CorruptProjectTest(project_e2e.ProjectTestCase):
    cue_texts = editor_e2e.EditorTestCase.cue_texts

    def test_a_project_file_that_is_not_json_or_holds_a_wrong_type_is_refused_and_changes_nothing(self):
        golden = project_e2e.read(project_e2e.GOLDEN)
        self.assertIn('"fontSizePx": 48,', golden)
        cases = [("cut-off", golden[:len(golden) // 2], "The file is not valid JSON: "),
                 ("wrong-type", golden.replace('"fontSizePx": 48,', '"fontSizePx": "48",', 1),
                  "style.fontSizePx must be a number.")]
        self.open_project(self.project)
        on_screen = self.cue_texts()
        self.assertEqual(on_screen[0], project_e2e.FIRST_TEXT)
        for name, text, error in cases:
            with self.subTest(name):
                broken = os.path.join(self.root, f"{name}.qvproj")
                with open(broken, "w", encoding="utf-8") as handle:
                    handle.write(text)
                self.watch_status()
                self.menu("file.openProject")
                self.assertEqual(self.answer_file_dialog(path=broken), "Open project")
                self.assertTrue(self.status(error).startswith(f"Could not open project: {error}"))
                self.assertEqual(self.cue_texts(), on_screen)
                self.assertFalse(self.unsaved())


# The whole journey ------------------------------------------------------------------------------------

def translating(path, body):
    """A translation service's answer: every text as "[target] text"."""
    request = json.loads(body)
    answer = json.dumps({"translatedText": f"[{request['target']}] {request['q']}"}).encode()
    return 200, {"Content-Type": "application/json"}, answer


class WholeJourneyTest(models_e2e.ModelsTestCase, JourneyTestCase):
    """A first start on a fresh machine through to two exports. The model the Models tab downloads from
    the local server is a scripted one, so the real recogniser runs on it."""

    @classmethod
    def setUpClass(cls):
        model = os.path.join(WORK, "journey-model.bin")
        if not os.path.exists(model):
            editor_e2e.make_model(model)
        with open(model, "rb") as handle:
            cls.served_content = handle.read()
        cls.translator = shell_e2e.LocalServer(translating)
        # The update site has no feed until the journey asks for one, so no automatic check at a start
        # opens the update dialog over the wizard or the recovery question.
        cls.feed_published = False
        cls.update_site = shell_e2e.LocalServer(
            lambda path: project_e2e.update_site_answer(cls.update_site.origin, path) if cls.feed_published
            else (404, {}, b""))
        super().setUpClass()

    @classmethod
    def prepare(cls, root, env):
        with open(env["QUORVANE_ENDPOINTS_FILE"]) as handle:
            endpoints = json.load(handle)
        endpoints["update_site_root"] = cls.update_site.origin + "/"
        with open(env["QUORVANE_ENDPOINTS_FILE"], "w") as handle:
            json.dump(endpoints, handle)
        env.update(QUORVANE_ALLOW_NETWORK_TRANSLATE="1", QUORVANE_LIBRETRANSLATE_URL=cls.translator.origin,
                   GGML_NO_BACKTRACE="1")
        cls.videos = os.path.join(root, "videos")
        os.makedirs(cls.videos)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.translator.close()
        cls.update_site.close()

    # The project tests' steps (the journey keeps its own file-dialog answer, which may keep a proposal).
    project_steps = project_e2e.ProjectTestCase
    watch_status, status, menu, click = (project_steps.watch_status, project_steps.status, project_steps.menu,
                                         project_steps.click)
    question, answer_question, click_in_question = (project_steps.question, project_steps.answer_question,
                                                    project_steps.click_in_question)
    first_cue_text, type_into_first_cue = project_steps.first_cue_text, project_steps.type_into_first_cue
    wait_for_recovery_draft, restart = project_steps.wait_for_recovery_draft, project_steps.restart

    def start_times(self):
        return self.session.run("return [...document.querySelectorAll('input[aria-label=Start]')].map((i) => i.value);")

    def test_first_start_to_soft_and_burned_exports(self):
        wizard = "document.querySelector('[role=dialog]')"
        # First start: the wizard, straight through.
        self.session.wait_for(f"return !!{wizard} && {wizard}.textContent.includes('Welcome to Quorvane');", 30)
        for step in ("Step 2 of 4", "Step 3 of 4", "Step 4 of 4"):
            self.click_button("Next", wizard)
            self.session.wait_for(f"return {wizard}.textContent.includes(arguments[0]);", 20, step)
        self.click_button("Start editing", wizard)
        self.session.wait_for(f"return !{wizard};")

        # A model from the (local) model server: with no model ready before, the downloaded one becomes the
        # one Generate uses without a further click.
        tiny = "document.querySelector('[data-model-id=tiny]')"
        self.show_models_tab()
        self.session.wait_for(f"return !!{tiny};", 30)
        self.click_button("Download", tiny)
        self.wait_for_badge("tiny", "Ready", 120)
        self.session.wait_for(f"return {tiny}.getAttribute('aria-current') === 'true';", 10)

        # A video, transcribed into English with French beside it.
        video = export_e2e.make_video(os.path.join(self.videos, "journey.mp4"), 12)
        self.open_video(video)
        self.assertNotIn("No model selected.", self.session.run("return document.body.textContent;"))
        self.choose_secondary_language("French")
        self.generate_and_wait()
        self.wait_for_status("Transcribed ")
        texts = self.cue_texts()
        self.assertEqual(texts[:2], [editor_e2e.FIRST, editor_e2e.SECOND], self.text("status-line"))
        secondary = self.session.run("return [...document.querySelectorAll('textarea[data-field=secondary]')]"
                                     ".map((a) => a.value);")
        self.assertEqual(secondary[:2], [f"[fr] {editor_e2e.FIRST}", f"[fr] {editor_e2e.SECOND}"])

        # On the timeline: the second cue dragged later by its middle; undo takes the move back.
        before = self.start_times()
        track = self.session.run("const r = document.querySelector('[data-testid=timeline-track]')"
                                 ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height];")
        duration = 12.0
        x = track[0] + track[2] * 5.0 / duration
        y = track[1] + track[3] * 0.36 + (track[3] * 0.64 - 6) * 0.5
        self.session.mouse_drag(x, y, x + track[2] * 1.0 / duration, y, steps=10)
        self.session.wait_for("return document.querySelectorAll('input[aria-label=Start]')[1].value !== arguments[0];",
                              10, before[1])
        moved = self.start_times()
        self.assertEqual(moved[0], before[0])
        undo = KEYS["control"] + "z" + KEYS["null"]
        self.session.send_keys(self.session.element("body"), undo)
        self.session.wait_for("return document.querySelectorAll('input[aria-label=Start]')[1].value === arguments[0];",
                              10, before[1])

        # In the list: a word typed into the first cue.
        area = self.session.element("textarea[data-field=primary]")
        self.session.send_keys(area, KEYS["end"] + " today")
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value === arguments[0];",
                              10, editor_e2e.FIRST + " today")

        # The style: red text, which the burn-in must draw.
        self.session.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Subtitles').click();")
        self.click_button("Style")
        self.session.wait_for("return !!document.querySelector('[data-testid=style-card] input[aria-label=\"Text color\"]');")
        self.session.run(
            "const input = document.querySelector('[data-testid=style-card] input[aria-label=\"Text color\"]');"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '#ff0000');"
            "input.dispatchEvent(new Event('input', {bubbles: true}));")
        self.session.wait_for("return document.querySelector('[data-testid=style-card] input[aria-label=\"Text color\"]')"
                              ".value === '#ff0000';")

        # Soft subtitles (both languages) and a burn-in.
        self.click_button("Export")
        self.session.wait_for("return !!document.querySelector('[data-testid=export-panel]')")
        export_e2e.ExportTestCase.choose(self, "Container", "mkv")
        self.click_button("Export with soft subtitles")
        self.answer_file_dialog()
        soft = os.path.join(self.videos, "journey_subs.mkv")
        self.assertEqual(self.wait_for_status("Exported → ", 120), f"Exported → {soft}")
        self.assertEqual([s[:2] for s in export_e2e.streams(soft)],
                         [("video", "h264"), ("audio", "aac"), ("subtitle", "subrip"), ("subtitle", "subrip")])
        tracks = subprocess.run(["ffmpeg", "-v", "error", "-i", soft, "-map", "0:s:0", "-f", "srt", "-"],
                                check=True, capture_output=True, text=True).stdout
        self.assertIn(editor_e2e.FIRST + " today", tracks)

        export_e2e.ExportTestCase.choose(self, "Export mode", "hard")
        self.click_button("Video")
        export_e2e.ExportTestCase.choose(self, "Video encoder", "libx264")
        export_e2e.ExportTestCase.choose(self, "Speed / quality preset", "ultrafast")
        self.click_button("Destination")
        self.click_button("Export with burn-in")
        self.answer_file_dialog()
        burned = os.path.join(self.videos, "journey_subs.mp4")
        self.assertEqual(self.wait_for_status(f"Exported → {burned}", 180), f"Exported → {burned}")
        self.assertEqual([s[:2] for s in export_e2e.streams(burned)], [("video", "h264"), ("audio", "aac")])
        frame = export_e2e.frame_rgb(burned, 1.0, 640, 360)
        # H.264's halved colour resolution pales thin strokes, so count reddish pixels: white or yellow text
        # on the blue picture gives none.
        red = sum(1 for row in frame for r, g, b in row if r > 150 and g < 100 and b < 100)
        self.assertGreater(red, 200, "the burned-in first cue is not drawn in the chosen red")

        # The project saved beside the video under the video's name, then an edit, and the program killed
        # before any save. (The test host can choose a folder in a save dialog but not type a new name: the
        # proposed name is kept.)
        cues = len(self.cue_texts())
        project = os.path.join(self.videos, "journey.qvproj")
        self.watch_status()
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "s" + KEYS["null"])
        self.assertEqual(self.project_steps.answer_file_dialog(self, path=project), "Save project")
        self.status(f"Project saved · {cues} cues → {project}")
        saved = project_e2e.read(project)
        self.assertEqual(json.loads(saved)["cues"][0]["text"], editor_e2e.FIRST + " today")
        self.click_button(f"Cues ({cues})")
        self.session.wait_for("return !document.querySelector('[data-panel=cues]').closest('[inert]');")
        self.type_into_first_cue(" after the save")
        self.wait_for_recovery_draft()
        os.kill(self.program_pid(), signal.SIGKILL)

        # Started again on the same application data: the draft brings the edit back, the file is as saved.
        self.restart(killed=True)
        self.assertIn(f"A recovery draft was found ({cues} cues, saved ", self.question())
        self.answer_question("Restore")
        self.status(f"Restored recovery draft · {cues} cues")
        self.assertEqual(self.first_cue_text(), editor_e2e.FIRST + " today after the save")
        self.assertEqual(self.cue_texts()[1], editor_e2e.SECOND)
        self.assertEqual(project_e2e.read(project), saved)

        # The update site publishes a newer version: Help → Check for updates offers it.
        type(self).feed_published = True
        self.menu("help.updates")
        text = project_e2e.UpdateDialogTest.dialog_text(self)
        for part in ("Latest: 9.9.9", "A newer version is available.", "Download AppImage"):
            self.assertIn(part, text)
        self.assertIn("/updates/linux.json", self.update_site.paths)
        project_e2e.UpdateDialogTest.click_in_dialog(self, "Close")
        self.session.wait_for("return !document.querySelector('[data-testid=update-dialog]');")


if __name__ == "__main__":
    unittest.main()

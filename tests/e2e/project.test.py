"""End-to-end tests of project files, crash recovery, the menus, shortcuts and the update dialog through
the real window."""
import json
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import KEYS, load_sibling  # noqa: E402

shell_e2e = load_sibling("shell_e2e", "shell.test.py")

SOURCE = os.path.dirname(os.path.dirname(HERE))
GOLDEN = os.path.join(SOURCE, "frontend", "tests", "fixtures", "project", "golden.qvproj")
FIRST_TEXT = "First line\nand a second"


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


class ProjectTestCase(shell_e2e.ProgramTestCase):
    """The test host, which plays the user in the file dialogs and the close question."""
    binary = shell_e2e.HOST

    def setUp(self):
        self.project = os.path.join(self.root, f"{self._testMethodName}.qvproj")
        with open(self.project, "w", encoding="utf-8") as handle:
            handle.write(read(GOLDEN))

    def click(self, selector):
        clicked = self.session.wait_for(
            "const e = document.querySelector(arguments[0]);"
            "if (!e || e.disabled) return false; e.click(); return true;", 20, selector)
        self.assertTrue(clicked)

    def menu(self, item_id):
        """Opens the item's menu and clicks the item. A dialog that opens meanwhile (the first-run wizard
        comes once the model list is read) closes the menu, so the title is clicked again until the item
        is there to click."""
        menu = item_id.split(".")[0].capitalize()
        self.session.wait_for(
            "const item = document.querySelector(`[data-menu-item='${arguments[1]}']`);"
            "if (item) { item.click(); return true; }"
            "const t = [...document.querySelectorAll('[data-testid=menu-bar] > div > button')]"
            "  .find((b) => b.textContent === arguments[0]);"
            "if (t && t.getAttribute('aria-expanded') !== 'true') t.click();"
            "return false;", 20, menu, item_id)

    def answer_file_dialog(self, **choice):
        deadline = time.monotonic() + 20
        while True:
            answer = self.session.invoke("e2e_answer_file_dialog", choice)
            if "ok" in answer:
                return answer["ok"]
            self.assertLess(time.monotonic(), deadline, "no file dialog was shown")
            time.sleep(0.2)

    def question(self):
        return self.session.wait_for(
            "const d = document.querySelector('[role=alertdialog]'); return d && d.textContent;", 30)

    def next_question(self, part):
        """Waits for a question holding `part`: one that follows the question just answered."""
        return self.session.wait_for(
            "const d = document.querySelector('[role=alertdialog]');"
            "return d && d.textContent.includes(arguments[0]) && d.textContent;", 30, part)

    def answer_question(self, label):
        self.click_in_question(label)
        self.session.wait_for("return !document.querySelector('[role=alertdialog]');")

    def click_in_question(self, label):
        self.assertTrue(self.session.wait_for(
            "const b = [...document.querySelectorAll('[role=alertdialog] button')]"
            "  .find((b) => b.textContent === arguments[0]);"
            "if (!b) return false; b.click(); return true;", 20, label))

    def watch_status(self):
        """Remembers every text the status line shows, however briefly (a later message replaces it)."""
        self.session.run(
            "window.__status = [];"
            "const note = () => { const s = document.querySelector('[data-testid=status-line]');"
            "  if (s && window.__status.at(-1) !== s.textContent) window.__status.push(s.textContent); };"
            "new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});")

    def status(self, part):
        """Waits until the status line has shown a text holding `part` since `watch_status`."""
        try:
            return self.session.wait_for(
                "return (window.__status || []).find((t) => t.includes(arguments[0]));", 20, part)
        except AssertionError:
            self.fail(f"the status line never showed {part!r}; it showed {self.session.run('return window.__status;')!r}")

    def open_project(self, path):
        self.watch_status()
        self.menu("file.openProject")
        self.assertEqual(self.answer_file_dialog(path=path), "Open project")
        self.status("Opened project · 2 cues")

    def first_cue_text(self):
        return self.session.run("const a = document.querySelector('textarea[data-field=primary]'); return a && a.value;")

    def type_into_first_cue(self, text):
        area = self.session.element("textarea[data-field=primary]")
        self.session.send_keys(area, KEYS["end"] + text)
        self.session.wait_for("return document.querySelector('textarea[data-field=primary]').value.endsWith(arguments[0]);",
                              10, text)

    def unsaved(self):
        return self.session.run("return document.body.textContent.includes('unsaved changes');")

    def wait_for_recovery_draft(self):
        """Waits for the recovery draft and its status; answers the draft's path."""
        draft = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "recovery.qvproj")
        # A draft is due a minute after the first unsaved change; a loaded machine may run the timer late.
        deadline = time.monotonic() + 100
        while not os.path.exists(draft):
            self.assertLess(time.monotonic(), deadline, "no recovery draft was written")
            time.sleep(0.5)
        self.status("Recovery draft saved · ")
        return draft

    def restart(self, killed=False):
        cls = type(self)
        if killed:
            # The driver waits long for a session whose browser died: start a new driver instead.
            cls.driver.close()
            cls.driver = shell_e2e.Driver(cls.env, os.path.join(cls.root, "webdriver-after-kill.log"))
        else:
            cls.session.quit()
        cls.session = self.start_session()
        self.watch_status()


class SaveTest(ProjectTestCase):
    def test_ctrl_s_writes_the_project_in_its_text_form(self):
        self.open_project(self.project)
        self.assertEqual(self.first_cue_text(), FIRST_TEXT)
        self.type_into_first_cue(" edited")
        self.assertTrue(self.unsaved())
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "s" + KEYS["null"])
        self.status(f"Project saved · 2 cues → {self.project}")
        expected = read(GOLDEN).replace('"First line\\nand a second"', '"First line\\nand a second edited"')
        self.assertNotEqual(expected, read(GOLDEN))
        self.assertEqual(read(self.project), expected)
        self.assertFalse(self.unsaved())


class RecoveryTest(ProjectTestCase):
    def test_after_a_hard_kill_the_draft_brings_the_edits_back(self):
        self.open_project(self.project)
        self.type_into_first_cue(" typed before the crash")
        draft = self.wait_for_recovery_draft()
        self.status("Recovery draft saved · 2 cues")
        stored = json.loads(read(draft))
        self.assertEqual(stored["sourceProjectPath"], self.project)
        os.kill(self.session.invoke("e2e_process_id")["ok"], signal.SIGKILL)

        self.restart(killed=True)
        self.assertIn("A recovery draft was found (2 cues, saved ", self.question())
        self.answer_question("Restore")
        self.status("Restored recovery draft · 2 cues")
        self.assertEqual(self.first_cue_text(), FIRST_TEXT + " typed before the crash")
        self.assertTrue(self.unsaved())
        # Restoring keeps the draft until a save: the save goes to the project the work came from.
        self.assertTrue(os.path.exists(draft))
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "s" + KEYS["null"])
        # Read from the file, not the status line: the restored project's missing video reports late, and
        # its message can replace "Project saved" before the line is drawn.
        deadline = time.monotonic() + 20
        while json.loads(read(self.project))["cues"][0]["text"] != FIRST_TEXT + " typed before the crash":
            self.assertLess(time.monotonic(), deadline, "the save did not reach the project the work came from")
            time.sleep(0.2)
        deadline = time.monotonic() + 10
        while os.path.exists(draft):
            self.assertLess(time.monotonic(), deadline, "the draft was not cleared by the save")
            time.sleep(0.2)


class DraftOfAnotherCopyTest(ProjectTestCase):
    def test_a_draft_left_by_a_copy_killed_while_another_ran_is_offered_at_the_next_start(self):
        folder = os.path.join(self.env["LOCALAPPDATA"], "Quorvane")
        self.assertEqual(self.session.invoke("get_recovery_project_path")["ok"], os.path.join(folder, "recovery.qvproj"))
        # A second copy on the same application data while the first runs: it drafts into a slot of its own.
        second_driver = shell_e2e.Driver(self.env, os.path.join(self.root, "webdriver-second.log"))
        try:
            second = second_driver.session(self.binary)
            second.wait_for("return document.readyState === 'complete' && !!window.__QUORVANE__")
            draft = second.invoke("get_recovery_project_path")["ok"]
            self.assertEqual(draft, os.path.join(folder, "recovery-2.qvproj"))
            # The draft it writes a minute after an edit, written here at once to keep the test short.
            project = json.loads(read(GOLDEN))
            project["cues"][0]["text"] = FIRST_TEXT + " typed in the second copy"
            with open(draft, "w", encoding="utf-8") as handle:
                json.dump({"version": 1, "savedAt": "2026-01-02T03:04:05.000Z", "sourceProjectPath": self.project,
                           "project": project}, handle)
            os.kill(second.invoke("e2e_process_id")["ok"], signal.SIGKILL)
        finally:
            second_driver.close()

        self.restart()  # the first copy closes; the next one claims the first slot, which holds nothing
        self.assertIn("A recovery draft was found (2 cues, saved ", self.question())
        self.answer_question("Restore")
        self.status("Restored recovery draft · 2 cues")
        self.assertEqual(self.first_cue_text(), FIRST_TEXT + " typed in the second copy")
        self.assertTrue(self.unsaved())
        # The killed copy's draft is now this copy's own, drafted into from now on: the work is on disk once.
        self.assertEqual(self.session.invoke("get_recovery_project_path")["ok"], draft)
        own = json.loads(read(draft))
        self.assertEqual(own["project"]["cues"][0]["text"], FIRST_TEXT + " typed in the second copy")
        self.assertEqual(own["sourceProjectPath"], self.project)
        self.assertFalse(os.path.exists(os.path.join(folder, "recovery.qvproj")))


class DraftsLeftBehindTest(ProjectTestCase):
    def test_every_draft_left_behind_is_offered_newest_first_and_none_is_written_over(self):
        folder = os.path.join(self.env["LOCALAPPDATA"], "Quorvane")
        slots = [os.path.join(folder, name) for name in
                 ("recovery.qvproj", "recovery-2.qvproj", "recovery-3.qvproj", "recovery-4.qvproj")]

        def left_behind(slot, typed, minutes_ago):
            project = json.loads(read(GOLDEN))
            project["cues"][0]["text"] = FIRST_TEXT + typed
            with open(slot, "w", encoding="utf-8") as handle:
                json.dump({"version": 1, "savedAt": "2026-01-02T03:04:05.000Z", "sourceProjectPath": self.project,
                           "project": project}, handle)
            os.utime(slot, (time.time() - 60 * minutes_ago,) * 2)

        # Two copies ended, the one in the second slot later; the third slot is a link to the user's own
        # project; the newest draft was cut short by a power cut.
        os.makedirs(folder, exist_ok=True)
        left_behind(slots[0], " in copy A", 20)
        left_behind(slots[1], " in copy B", 10)
        important = os.path.join(self.root, "important.qvproj")
        with open(important, "w", encoding="utf-8") as handle:
            handle.write(read(GOLDEN))
        os.symlink(important, slots[2])
        cut = '{"version": 1, "savedAt": "2026-01-02T03:04:05.000Z", "project": {"cues": ['
        with open(slots[3], "w", encoding="utf-8") as handle:
            handle.write(cut)
        os.utime(slots[3], (time.time() - 60,) * 2)
        cut_notice = f"The draft stays in {slots[3]} as it is"

        self.restart()
        notice = self.question()
        self.assertIn("Recovery draft cannot be read", notice)
        self.assertIn("The file is not valid JSON", notice)
        self.assertIn(cut_notice, notice)
        self.click_in_question("OK")
        self.next_question("A recovery draft was found (2 cues, saved ")
        self.answer_question("Restore")
        self.status("Restored recovery draft · 2 cues")
        self.assertEqual(self.first_cue_text(), FIRST_TEXT + " in copy B")
        self.assertFalse(self.session.run("return !!document.querySelector('[role=alertdialog]');"))

        # Saved to the project it came from: that clears B's draft, and A's is still there, unanswered.
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "s" + KEYS["null"])
        deadline = time.monotonic() + 20
        while os.path.exists(slots[1]):
            self.assertLess(time.monotonic(), deadline, "the save did not clear the restored draft")
            time.sleep(0.2)
        self.assertEqual(json.loads(read(self.project))["cues"][0]["text"], FIRST_TEXT + " in copy B")
        self.assertEqual(json.loads(read(slots[0]))["project"]["cues"][0]["text"], FIRST_TEXT + " in copy A")
        self.assertEqual(read(important), read(GOLDEN))
        self.assertFalse(os.path.islink(slots[2]))
        self.assertEqual(read(slots[3]), cut)

        self.restart()
        self.assertIn(cut_notice, self.question())
        self.click_in_question("OK")
        self.next_question("A recovery draft was found (2 cues, saved ")
        self.answer_question("Restore")
        self.status("Restored recovery draft · 2 cues")
        self.assertEqual(self.first_cue_text(), FIRST_TEXT + " in copy A")
        self.assertEqual(read(important), read(GOLDEN))


class SuggestedPathTest(ProjectTestCase):
    def open_video_and_save(self, folder):
        """Opens a video in a new `folder` and saves with Ctrl+S, taking the name the save dialog proposes."""
        videos = os.path.join(self.root, folder)
        os.makedirs(videos)
        video = shell_e2e.make_video(videos, "mp4")
        self.watch_status()
        self.menu("file.openVideo")
        self.assertEqual(self.answer_file_dialog(path=video), "Open video")
        self.status("Loaded ")
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "s" + KEYS["null"])
        self.assertEqual(self.answer_file_dialog(), "Save project")
        suggested = os.path.join(videos, "clip with space #1.qvproj")
        self.status(f"Project saved · 0 cues → {suggested}")
        self.assertEqual(json.loads(read(suggested))["videoPath"], video)

    def test_a_project_never_saved_is_offered_beside_its_video_under_its_name(self):
        self.open_video_and_save("videos")

    def test_after_another_video_is_opened_the_save_asks_where_and_the_open_project_stays_as_saved(self):
        self.open_project(self.project)
        self.open_video_and_save("other videos")
        self.assertEqual(read(self.project), read(GOLDEN))


class UnsavedWorkTest(ProjectTestCase):
    def test_opening_a_project_and_exiting_ask_first_while_work_is_unsaved(self):
        other = os.path.join(self.root, "other.qvproj")
        with open(other, "w", encoding="utf-8") as handle:
            handle.write(read(GOLDEN).replace("First line", "Other project"))
        self.open_project(self.project)
        self.type_into_first_cue(" unsaved")

        self.menu("file.openProject")
        self.assertIn("Save changes?", self.question())
        self.answer_question("Cancel")
        self.assertIn("error", self.session.invoke("e2e_answer_file_dialog", {"cancel": True}))
        self.assertTrue(self.first_cue_text().endswith(" unsaved"))

        self.menu("file.openProject")
        self.question()
        self.answer_question("Discard")
        self.assertEqual(self.answer_file_dialog(path=other), "Open project")
        self.status("Opened project · 2 cues")
        self.assertTrue(self.first_cue_text().startswith("Other project"))
        self.assertFalse(self.unsaved())

        # File → Exit with unsaved work: the window asks, and stays when the user stays.
        self.type_into_first_cue(" again")
        pid = self.session.invoke("e2e_process_id")["ok"]
        self.menu("file.exit")
        deadline = time.monotonic() + 15
        while True:
            asked = self.session.invoke("e2e_answer_close_question", {"leave": False})
            if "ok" in asked:
                break
            self.assertLess(time.monotonic(), deadline, "Exit closed the window without asking")
            time.sleep(0.2)
        self.assertEqual(asked["ok"], "Leave Quorvane?")
        self.assertTrue(shell_e2e.process_alive(pid))
        self.assertTrue(self.first_cue_text().endswith(" again"))

        try:
            self.menu("file.exit")
            deadline = time.monotonic() + 15
            while "ok" not in self.session.invoke("e2e_answer_close_question", {"leave": True}):
                self.assertLess(time.monotonic(), deadline, "Exit did not ask the second time")
                time.sleep(0.2)
        except shell_e2e.WebDriverError:
            pass  # the page may go before the answer comes back
        deadline = time.monotonic() + 15
        while shell_e2e.process_alive(pid):
            self.assertLess(time.monotonic(), deadline, "the program did not end after Leave")
            time.sleep(0.1)
        self.restart()


class ShortcutTest(ProjectTestCase):
    def test_a_rebinding_survives_a_restart_and_shows_in_the_menu(self):
        self.menu("view.settings")
        self.click("[data-shortcut=openVideo]")
        self.session.wait_for("return document.querySelector('[data-shortcut=openVideo]').textContent === 'Press keys…';")
        body = self.session.element("body")
        self.session.send_keys(body, KEYS["control"] + "r" + KEYS["null"])  # refused: it would reload
        self.session.wait_for("return document.body.textContent.includes('cannot be bound');")
        self.assertEqual(self.session.run("return document.querySelector('[data-shortcut=openVideo]').textContent;"),
                         "Press keys…")
        self.session.send_keys(body, KEYS["control"] + "k" + KEYS["null"])
        self.session.wait_for("return document.querySelector('[data-shortcut=openVideo]').textContent === 'Ctrl+K';")

        self.restart()
        label = self.session.wait_for(  # File, opened again if a dialog coming up closed it
            "const i = document.querySelector(\"[data-menu-item='file.openVideo']\");"
            "const t = document.querySelector('[data-testid=menu-bar] > div > button');"
            "if (!i && t.getAttribute('aria-expanded') !== 'true') t.click();"
            "return i && i.textContent;")
        self.assertEqual(label, "Open video…Ctrl+K")
        self.session.run("document.querySelector('[data-testid=menu-bar] > div > button').click();")
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "k" + KEYS["null"])
        self.assertEqual(self.answer_file_dialog(cancel=True), "Open video")
        self.session.send_keys(self.session.element("body"), KEYS["control"] + "o" + KEYS["null"])
        time.sleep(1)
        self.assertIn("error", self.session.invoke("e2e_answer_file_dialog", {"cancel": True}))


UPDATE_FEED = {"version": "9.9.9", "notes": "Faster export.\nFixes.",
               "channels": {"appimage": {"url": None, "sha256": "ab" * 32}, "deb": {"url": None}}}


def update_site_answer(origin, path):
    """What the local update site at `origin` answers: a feed offering 9.9.9, its downloads on the same site."""
    if path != "/updates/linux.json":
        return 404, {}, b""
    feed = json.loads(json.dumps(UPDATE_FEED))
    feed["channels"]["appimage"]["url"] = origin + "/dl/Quorvane.AppImage"
    feed["channels"]["deb"]["url"] = origin + "/dl/quorvane.deb"
    return 200, {"Content-Type": "application/json"}, json.dumps(feed).encode()


class UpdateDialogTest(ProjectTestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = shell_e2e.LocalServer(lambda path: update_site_answer(cls.site.origin, path))
        cls.root, cls.env = shell_e2e.sandbox_env(cls.__name__)
        endpoints = os.path.join(cls.root, "endpoints.json")
        with open(endpoints, "w") as handle:
            json.dump({"update_site_root": cls.site.origin + "/", "allow_loopback_http": True}, handle)
        cls.env["QUORVANE_ENDPOINTS_FILE"] = endpoints
        cls.driver = shell_e2e.Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.start_session()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.site.close()

    def dialog_text(self):
        return self.session.wait_for(
            "const d = document.querySelector('[data-testid=update-dialog]');"
            "return d && !d.textContent.includes('Checking…') && d.textContent;", 30)

    def click_in_dialog(self, label):
        self.assertTrue(self.session.wait_for(
            "const b = [...document.querySelectorAll('[data-testid=update-dialog] button')]"
            "  .find((b) => b.textContent === arguments[0] && !b.disabled);"
            "if (!b) return false; b.click(); return true;", 20, label))

    def test_the_feed_on_the_local_server_offers_the_newer_version(self):
        # The automatic check at start finds the update and opens the dialog with it.
        text = self.dialog_text()
        for part in ("Check for updates", "Current: 0.2.3 · Latest: 9.9.9", "A newer version is available.",
                     "Faster export.", "Download AppImage", "Download .deb", "Remind me later", "SHA-256: " + "ab" * 32):
            self.assertIn(part, text)
        self.assertEqual(self.site.paths, ["/updates/linux.json"])

        self.click_in_dialog("Check again")
        self.session.wait_for("return true;")
        deadline = time.monotonic() + 20
        while len(self.site.paths) < 2:
            self.assertLess(time.monotonic(), deadline, "Check again sent no request")
            time.sleep(0.1)
        self.dialog_text()

        self.click_in_dialog("Remind me later")
        self.session.wait_for("return !document.querySelector('[data-testid=update-dialog]');")
        prefs = json.loads(read(os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "update-prefs.json")))
        self.assertGreater(prefs["snooze_until_unix"], time.time() + 86_000)

        # From the menu the dialog always checks afresh.
        self.menu("help.updates")
        self.assertIn("Latest: 9.9.9", self.dialog_text())
        self.assertEqual(len(self.site.paths), 3)
        self.click_in_dialog("Close")
        self.session.wait_for("return !document.querySelector('[data-testid=update-dialog]');")


if __name__ == "__main__":
    unittest.main()

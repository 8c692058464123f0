"""End-to-end soak of answers that come long after the page's last call: real file dialogs the user
leaves open, and commands that take their time. WebKit drops the script context of a quiet page's
calls after about ten seconds, so every round stays quiet for twelve; the window must live through
every round and the page must get each answer, value or error, as it would at once.

Length: E2E_LATE_ROUNDS rounds (4 unless set) of about 13.5 s each, one minute in all."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import WebDriverError, load_sibling  # noqa: E402

shell_e2e = load_sibling("shell_e2e", "shell.test.py")

ROUNDS = int(os.environ.get("E2E_LATE_ROUNDS", "4"))
QUIET_MS = int(os.environ.get("E2E_LATE_QUIET_MS", "12000"))

# One round: a dialog and two commands start together; after QUIET_MS without a call, the page
# picks the file in the dialog and lets the held command go (the first calls after the quiet spell),
# and the third command answers, an error, a moment later on its own.
ROUND_SCRIPT = """
const [round, kind, options, choice, quietMs, done] = arguments;
const bridge = window.__QUORVANE__;
const settle = (promise) => promise.then((value) => ({ok: value}), (error) => ({error}));
const key = `round ${round}`;
const started = [
  settle(bridge.dialog[kind](options)),
  settle(bridge.invoke('e2e_hold', {key})),
  settle(bridge.invoke('e2e_wait', {ms: quietMs + 1000, error: `${key} failed late`})),
];
setTimeout(() => {
  const late = [settle(bridge.invoke('e2e_answer_file_dialog', choice)), settle(bridge.invoke('e2e_release', {key}))];
  Promise.all([...started, ...late]).then(done);
}, quietMs);
"""


class LateAnswersTest(shell_e2e.ProgramTestCase):
    binary = shell_e2e.HOST

    def test_answers_after_a_quiet_spell_reach_the_page_and_the_window_lives(self):
        folder = os.path.join(self.root, "videos")
        os.makedirs(folder)
        video = os.path.join(folder, "held clip.mp4")
        open(video, "wb").close()
        pid = self.session.invoke("e2e_process_id")["ok"]
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number):
                if round_number % 2 == 0:
                    kind, title = "open", f"Open video {round_number}"
                    options = {"title": title, "defaultPath": folder,
                               "filters": [{"name": "Video", "extensions": ["mp4"]}]}
                    choice, chosen = {"path": video}, video
                else:
                    kind, title = "save", f"Save project {round_number}"
                    target = os.path.join(folder, f"project {round_number}.qvproj")
                    options, choice, chosen = {"title": title, "defaultPath": target}, {}, target
                started = time.monotonic()
                try:
                    answers = self.session.run_async(ROUND_SCRIPT, round_number, kind, options, choice, QUIET_MS,
                                                     timeout=QUIET_MS / 1000 + 20)
                except (WebDriverError, OSError) as error:
                    alive = shell_e2e.process_alive(pid)
                    self.fail(f"round {round_number} got no answers (program {'alive' if alive else 'gone'}): {error}")
                self.assertGreaterEqual(time.monotonic() - started, QUIET_MS / 1000)
                self.assertEqual(answers, [{"ok": chosen}, {"ok": f"released round {round_number}"},
                                           {"error": f"round {round_number} failed late"}, {"ok": title}, {"ok": None}])
                self.assertTrue(shell_e2e.process_alive(pid))
        # The page still talks to the back end at once after the last round.
        self.assertIn("ok", self.session.invoke("get_system_ui_language"))


if __name__ == "__main__":
    unittest.main()

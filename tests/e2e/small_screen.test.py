"""The window and its file dialogs on a screen smaller than the window's configured 1280 x 800: an X
server of the test's own, 1024 x 700, with no window manager, so the program's own sizing decides."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import Driver, load_sibling  # noqa: E402

shell_e2e = load_sibling("shell_e2e", "shell.test.py")

SCREEN = (1024, 700)


def start_x_server(root):
    """An Xvfb of `SCREEN` size; answers the process and its display name."""
    announced, writer = os.pipe()
    with open(os.path.join(root, "xvfb.log"), "w") as log:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                   "-nolisten", "tcp"], pass_fds=(writer,), stdout=log, stderr=log)
    os.close(writer)
    with os.fdopen(announced) as reader:
        number = reader.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, f":{number}"


class SmallScreenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, cls.env = shell_e2e.sandbox_env(cls.__name__)
        cls.x_server, cls.env["DISPLAY"] = start_x_server(cls.root)
        cls.driver = Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.driver.session(shell_e2e.HOST)
        cls.session.wait_for("return document.readyState === 'complete' && !!window.__QUORVANE__")

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()
        cls.driver.close()
        cls.x_server.kill()
        cls.x_server.wait()

    def assert_inside_screen(self, frame, what):
        self.assertGreaterEqual(frame["x"], 0, what)
        self.assertGreaterEqual(frame["y"], 0, what)
        self.assertLessEqual(frame["x"] + frame["width"], SCREEN[0], f"{what}: {frame}")
        self.assertLessEqual(frame["y"] + frame["height"], SCREEN[1], f"{what}: {frame}")

    def test_window_and_open_dialog_fit_the_screen(self):
        self.assert_inside_screen(self.session.call("GET", "/window/rect"), "the window")
        self.session.wait_for("const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open video');"
                              "if (!b) return false; b.click(); return true;")
        deadline = time.monotonic() + 20
        while "ok" not in (frame := self.session.invoke("e2e_file_dialog_frame")):
            self.assertLess(time.monotonic(), deadline, "no file dialog was shown")
            time.sleep(0.2)
        # Measured again once the dialog has read its folder, when it could have sized itself anew.
        time.sleep(1)
        self.assert_inside_screen(self.session.invoke("e2e_file_dialog_frame")["ok"], "the open dialog")
        self.assertIn("ok", self.session.invoke("e2e_answer_file_dialog", {"cancel": True}))


if __name__ == "__main__":
    unittest.main()

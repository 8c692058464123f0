"""A small WebDriver client (standard library only) that drives the desktop program through
WebKitWebDriver, which starts the program with --automation and talks to its web view."""
import importlib.util
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def load_sibling(name, file_name):
    """The test file `file_name` beside this one as module `name` (its dotted file name keeps it from a
    plain import), loaded once per run so every file that shares it shares one copy."""
    if name in sys.modules:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, os.path.join(os.path.dirname(os.path.abspath(__file__)), file_name))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriverError(Exception):
    pass


ELEMENT_KEY = "element-6066-11e4-a52f-4f735466cecf"
# Special keys of WebDriver's key input; a modifier stays down until KEYS["null"].
KEYS = {"null": "\ue000", "backspace": "\ue003", "enter": "\ue007", "escape": "\ue00c", "control": "\ue009",
        "shift": "\ue008", "end": "\ue010"}


def element_id(element):
    if not isinstance(element, dict) or len(element) != 1:
        raise WebDriverError(f"not an element reference: {element!r}")
    return element.get(ELEMENT_KEY) or next(iter(element.values()))


class Driver:
    """One WebKitWebDriver process; start sessions on it with `session`. `wrapper` is a command that
    execs its arguments (one that sets up a mount namespace first, say)."""

    def __init__(self, env, log_path, wrapper=()):
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([*wrapper, "WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        self.close()
        raise WebDriverError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {detail}") from None

    def session(self, binary, args=("--automation",)):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", capabilities, timeout=60)
        return Session(self, value["sessionId"])

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        """Runs `script` with a `done` callback as its last argument; answers what it passed."""
        self.call("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 30)

    def invoke(self, name, args=None):
        """Calls a command through the page's bridge: {"ok": value} or {"error": text}."""
        return self.run_async(
            "const [name, args, done] = arguments;"
            "window.__QUORVANE__.invoke(name, args).then("
            "  (value) => done({ok: value}), (error) => done({error}));",
            name, args or {})

    def element(self, css):
        """The first element that matches a CSS selector (its W3C reference)."""
        return self.call("POST", "/element", {"using": "css selector", "value": css})

    def click(self, element):
        self.call("POST", f"/element/{element_id(element)}/click", {})

    def send_keys(self, element, text):
        """Types into the element as the keyboard would (KEYS holds the special keys)."""
        self.call("POST", f"/element/{element_id(element)}/value", {"text": text})

    def drag(self, points, step_ms=50):
        """Presses the left button at the first (x, y) of the viewport, moves through the others and
        releases at the last, as a real mouse would."""
        (x0, y0), rest = points[0], points[1:]
        moves = [{"type": "pointerMove", "x": round(x), "y": round(y), "origin": "viewport", "duration": step_ms}
                 for x, y in rest]
        actions = [{"type": "pointerMove", "x": round(x0), "y": round(y0), "origin": "viewport", "duration": 0},
                   {"type": "pointerDown", "button": 0}, *moves, {"type": "pointerUp", "button": 0}]
        self.call("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.call("DELETE", "/actions")

    def mouse_drag(self, x, y, to_x, to_y, steps=6):
        """Presses the left button at (x, y) in the viewport, moves to (to_x, to_y) in steps and releases."""
        self.drag([(x, y)] + [(x + (to_x - x) * i / steps, y + (to_y - y) * i / steps) for i in range(1, steps + 1)],
                  step_ms=16)

    def wait_for(self, script, timeout=20, *args):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.run(script, *args)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for: {script}")

    def quit(self):
        try:
            self.call("DELETE", "")
        except (OSError, WebDriverError):
            pass

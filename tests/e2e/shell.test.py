"""End-to-end tests of the desktop program: the real window under Xvfb, driven through WebDriver."""
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError  # noqa: E402

WORK = os.environ["E2E_WORK"]
PROGRAM = os.environ["QUORVANE_BIN"]
HOST = os.environ["QUORVANE_E2E_HOST"]


def sandbox_env(name):
    """Every folder the program writes to, inside this test's own folder."""
    root = tempfile.mkdtemp(prefix=name + "-", dir=WORK)
    env = dict(os.environ)
    env.update(LOCALAPPDATA=os.path.join(root, "localappdata"), HOME=os.path.join(root, "home"),
               TMPDIR=os.path.join(root, "tmp"))
    for folder in ("localappdata", "home", "tmp"):
        os.makedirs(os.path.join(root, folder))
    return root, env


VIDEO_FORMATS = {
    # What most users open (needs GStreamer's libav plug-in), and a free format that needs nothing extra.
    "mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "webm": ["-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus"],
}


def make_video(folder, extension):
    """Four seconds of test picture with a tone."""
    path = os.path.join(folder, f"clip with space #1.{extension}")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
                    *VIDEO_FORMATS[extension], "-shortest", path], check=True)
    return path


class ProgramTestCase(unittest.TestCase):
    binary = PROGRAM

    @classmethod
    def setUpClass(cls):
        cls.root, cls.env = sandbox_env(cls.__name__)
        cls.driver = Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.start_session()

    @classmethod
    def start_session(cls):
        session = cls.driver.session(cls.binary)
        session.wait_for("return document.readyState === 'complete' && !!window.__QUORVANE__")
        return session

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()
        cls.driver.close()


class ShellTest(ProgramTestCase):
    def test_window_is_the_dark_main_window_of_the_app(self):
        rect = self.session.call("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))
        self.assertEqual(self.session.call("GET", "/title"), "Quorvane")
        self.assertTrue(self.session.call("GET", "/url").startswith("quorvane://app/"))
        self.session.wait_for("return document.getElementById('root').childElementCount > 0")
        background = self.session.run(
            "return getComputedStyle(document.documentElement).backgroundColor + ' ' +"
            " getComputedStyle(document.body).backgroundColor")
        self.assertNotIn("255, 255, 255", background)
        # Kept for a look by eye: the page (window.png) and the whole X screen (screen.png).
        with open(os.path.join(WORK, "window.png"), "wb") as handle:
            handle.write(base64.b64decode(self.session.call("GET", "/screenshot")))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1400x900",
                        "-i", os.environ["DISPLAY"], "-frames:v", "1", os.path.join(WORK, "screen.png")], check=True)

    def test_commands_answer_with_their_value_or_their_error_text(self):
        language = self.session.invoke("get_system_ui_language")
        self.assertIn("ok", language)
        storage = self.session.invoke("get_models_storage")
        self.assertIn("ok", storage)
        missing = self.session.invoke("no_such_command")
        self.assertEqual(missing, {"error": "command no_such_command not found"})
        bad_args = self.session.invoke("set_models_directory", {"path": 5})
        self.assertIsInstance(bad_args["error"], str)
        self.assertTrue(bad_args["error"].startswith("invalid args `path` for command `set_models_directory`"))

    def test_answers_of_several_mib_arrive_intact_whatever_characters_they_hold(self):
        # Every character a script or JSON text must quote, each at every spot of a line.
        line = ("".join(chr(c) for c in range(0x20)) + "\"\\'`${}</script>__proto__\u2028\u2029\x7f"
                "é€\U0001f3ac\ufeff\ufffd\n")
        text = line * (6 * 1024 * 1024 // len(line.encode()))
        folder = tempfile.mkdtemp(dir=self.root)
        path = os.path.join(folder, "every character.txt")
        with open(path, "w", encoding="utf-8", newline="") as handle:
            handle.write(text)
        with open(os.path.join(folder, "not text.txt"), "wb") as handle:
            handle.write(b"\xff\"\n")
        # Compared in the page: sending several MiB back through WebDriver would test WebDriver instead.
        answers = self.session.run_async(
            "const [path, broken, line, count, done] = arguments;"
            "const bridge = window.__QUORVANE__;"
            "const settle = (p) => p.then((value) => ({ok: value}), (error) => ({error}));"
            "Promise.all([settle(bridge.invoke('read_text_file', {path})),"
            "             settle(bridge.invoke('read_text_file', {path: broken}))]).then(([text, refused]) => done({"
            "  intact: text.ok === line.repeat(count), length: typeof text.ok === 'string' ? text.ok.length : text,"
            "  refused}));",
            path, os.path.join(folder, "not text.txt"), line, len(text) // len(line), timeout=120)
        self.assertEqual(answers["length"], len(text.encode("utf-16-le")) // 2)
        self.assertTrue(answers["intact"])
        self.assertEqual(answers["refused"], {"error": f"Could not read {folder}/not text.txt: stream did not contain valid UTF-8"})

    def test_setup_hook_configured_the_models_folder_before_the_first_command(self):
        settings = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "settings.json")
        self.assertTrue(os.path.exists(settings), "start-up maintenance did not store a models folder")

    def test_acceleration_is_answered_so_generate_can_go_on(self):
        # The page asks at every start, and Generate waits for the readiness test.
        accel = self.session.invoke("get_transcribe_accel")["ok"]
        self.assertEqual(len(accel), 16)
        self.assertIn(accel["backend"], ["CPU", "CUDA", "HIP", "Vulkan", "Metal", "OpenCL", "SYCL"])
        prepared = self.session.invoke("prepare_transcribe_accel")
        self.assertIn("ok", prepared, prepared)
        self.assertEqual(prepared["ok"]["backend"], accel["backend"])
        cache = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "accel-cache.json")
        self.assertTrue(os.path.exists(cache), "the readiness test saves the record")

    def test_only_the_app_page_can_call_and_it_cannot_be_navigated_away(self):
        forged = self.session.run_async(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify("
            "  {secret: 'guess', kind: 'invoke', name: 'get_models_storage', args: {}}))"
            ".then((text) => done(text), (error) => done('rejected ' + error));")
        self.assertIn("Commands can only be called from Quorvane's own page.", forged)
        self.session.run("window.location.href = 'file:///etc/passwd';")
        time.sleep(0.5)
        self.assertTrue(self.session.call("GET", "/url").startswith("quorvane://app/"))
        refused = self.session.run_async(
            "const done = arguments[0];"
            "window.__QUORVANE__.openUrl('file:///etc/passwd').then(() => done('opened'), (e) => done(e));")
        self.assertIn("only mailto:, tel:, http:// and https://", refused)

    def test_functions_a_page_script_replaces_never_see_the_secret(self):
        seen = self.session.run_async(
            "const done = arguments[0];"
            "const seen = [];"
            "const saved = {stringify: JSON.stringify, parse: JSON.parse, set: Map.prototype.set, get: Map.prototype.get,"
            "  then: Promise.prototype.then};"
            "JSON.stringify = function (value, ...rest) { seen.push(Object.keys(Object(value)).join()); "
            "  return saved.stringify.call(this, value, ...rest); };"
            "JSON.parse = function (text, ...rest) { seen.push(String(text)); return saved.parse.call(this, text, ...rest); };"
            "Object.prototype.toJSON = function () { seen.push(Object.keys(this).join()); return this; };"
            "Map.prototype.set = function (key, value) { seen.push(String(key)); return saved.set.call(this, key, value); };"
            "Promise.prototype.then = function (...handlers) { seen.push('then'); return saved.then.apply(this, handlers); };"
            "const restore = () => { JSON.stringify = saved.stringify; JSON.parse = saved.parse; delete Object.prototype.toJSON;"
            "  Map.prototype.set = saved.set; Promise.prototype.then = saved.then; };"
            "window.__QUORVANE__.invoke('get_models_storage', {}).then("
            "  (answer) => { restore(); done({answered: typeof answer === 'object', seen}); },"
            "  (error) => { restore(); done({error: String(error), seen}); });")
        self.assertTrue(seen.get("answered"), seen)
        self.assertFalse([text for text in seen["seen"] if "secret" in text], seen["seen"])

    def test_page_scripts_only_come_from_the_app(self):
        blocked = self.session.run_async(
            "const done = arguments[0];"
            "const s = document.createElement('script');"
            "s.src = 'data:text/javascript,window.__injected = 1';"
            "s.onload = () => done('loaded'); s.onerror = () => done('blocked');"
            "document.head.appendChild(s);")
        self.assertEqual(blocked, "blocked")

    def test_browser_shortcuts_are_blocked_and_page_handlers_still_run(self):
        outcome = self.session.run(
            "const press = (init) => { const e = new KeyboardEvent('keydown', {cancelable: true, ...init});"
            "  window.dispatchEvent(e); return e.defaultPrevented; };"
            "return [press({key: 'p', ctrlKey: true}), press({key: 'P', ctrlKey: true}),"
            "  press({key: 'p', ctrlKey: true, altKey: true}), press({key: 'Tab', shiftKey: true}),"
            "  press({key: 'Tab'}), press({key: 'F5'})];")
        self.assertEqual(outcome, [True, True, False, True, False, True])

    def test_media_urls_are_made_only_for_absolute_media_paths(self):
        relative = self.session.run_async(
            "const done = arguments[0];"
            "window.__QUORVANE__.mediaUrl('clip.webm').then((u) => done('ok ' + u), (e) => done(e));")
        self.assertIn("not absolute", relative)

    def test_video_plays_from_the_media_server_and_seeks(self):
        for extension in VIDEO_FORMATS:
            with self.subTest(extension):
                self.play_and_seek(make_video(self.root, extension))

    def play_and_seek(self, video):
        url = self.session.run_async(
            "const [path, done] = arguments;"
            "window.__QUORVANE__.mediaUrl(path).then(done, (e) => done('error ' + e));", video)
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/")

        # The server answers ranges itself; without the token nothing is served.
        request = urllib.request.Request(url, headers={"Range": "bytes=0-99"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 206)
            self.assertEqual(len(answer.read()), 100)
        wrong_token = url.replace(url.split("/")[3], "0" * 32)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(wrong_token, timeout=10)
        self.assertEqual(refused.exception.code, 404)

        played = self.session.run_async(
            "const [url, done] = arguments;"
            "const v = document.createElement('video'); v.src = url;"
            "v.onerror = () => done('error ' + (v.error && v.error.message));"
            "document.body.appendChild(v);"
            "v.addEventListener('loadedmetadata', () => {"
            "  v.play().catch((e) => done('play failed ' + e));"
            "  const watch = () => { if (v.currentTime > 0.5) {"
            "      v.removeEventListener('timeupdate', watch);"
            "      const played = v.currentTime;"
            "      v.addEventListener('seeked', () => { done({duration: v.duration, played, seeked: v.currentTime});"
            "                                             v.pause(); v.remove(); }, {once: true});"
            "      v.currentTime = 3.0; } };"
            "  v.addEventListener('timeupdate', watch); }, {once: true});", url, timeout=40)
        self.assertIsInstance(played, dict, played)
        self.assertAlmostEqual(played["duration"], 4.0, delta=0.2)
        self.assertGreater(played["played"], 0.5)
        self.assertAlmostEqual(played["seeked"], 3.0, delta=0.3)

    def test_web_data_persists_across_runs(self):
        self.session.run("localStorage.setItem('quorvane.e2e', 'kept');")
        type(self).session.quit()
        type(self).session = self.start_session()
        self.assertEqual(self.session.run("return localStorage.getItem('quorvane.e2e');"), "kept")
        data = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "webdata")
        self.assertTrue(os.path.isdir(data))


class BridgeTest(ProgramTestCase):
    """The test host: the same program plus commands that emit an event and hold an answer back."""
    binary = HOST

    def test_events_reach_listeners_until_they_unlisten(self):
        received = self.session.run_async(
            "const done = arguments[0]; const got = [];"
            "const stop = window.__QUORVANE__.listen('e2e-event', (payload) => got.push(payload));"
            "window.__QUORVANE__.invoke('e2e_emit', {event: 'e2e-event', message: 'one'})"
            "  .then(() => new Promise((r) => setTimeout(r, 300)))"
            "  .then(() => { stop(); return window.__QUORVANE__.invoke('e2e_emit',"
            "                                  {event: 'e2e-event', message: 'two'}); })"
            "  .then(() => new Promise((r) => setTimeout(r, 300)))"
            "  .then(() => done(got), (e) => done('error ' + e));")
        self.assertEqual(received, [{"message": "one"}])

    def test_files_dropped_on_the_window_reach_the_page_as_paths(self):
        dropped = self.session.run_async(
            "const [paths, done] = arguments;"
            "const stop = window.__QUORVANE__.listen('quorvane://drag-drop', (payload) => { stop(); done(payload); });"
            "window.__QUORVANE__.invoke('e2e_drop_files', {paths}).catch((e) => done('error ' + e));",
            ["/videos/first clip.mp4", "/videos/caf\u00e9 #2.mkv"])
        self.assertEqual(dropped, {"paths": ["/videos/first clip.mp4", "/videos/caf\u00e9 #2.mkv"]})

    def test_a_command_answers_while_a_slow_command_is_held_back(self):
        self.session.run("window.__held = 'pending';"
                         "window.__QUORVANE__.invoke('e2e_hold', {key: 'slow'})"
                         "  .then((v) => { window.__held = v; }, (e) => { window.__held = 'error ' + e; });")
        quick = self.session.invoke("get_system_ui_language")
        self.assertIn("ok", quick)
        self.assertEqual(self.session.run("return window.__held;"), "pending")
        self.assertEqual(self.session.invoke("e2e_release", {"key": "slow"}), {"ok": None})
        self.assertEqual(self.session.wait_for("return window.__held !== 'pending' && window.__held;"),
                         "released slow")


class DialogTest(ProgramTestCase):
    """The open and save dialogs answer the page with what the user chose."""
    binary = HOST

    def ask(self, call, options):
        self.session.run("window.__picked = 'waiting';"
                         f"window.__QUORVANE__.dialog.{call}(arguments[0])"
                         "  .then((v) => { window.__picked = v; }, (e) => { window.__picked = 'error ' + e; });",
                         options)

    def answer(self, **choice):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            answered = self.session.invoke("e2e_answer_file_dialog", choice)
            if "ok" in answered:
                return answered["ok"]
            time.sleep(0.2)
        self.fail("no file dialog was shown")

    def picked(self):
        return self.session.wait_for("return window.__picked !== 'waiting' && [window.__picked];")[0]

    def test_open_and_save_answer_paths_or_null(self):
        folder = os.path.join(self.root, "videos")
        os.makedirs(folder)
        video = os.path.join(folder, "a clip.mp4")
        open(video, "wb").close()

        self.ask("open", {"title": "Open video", "defaultPath": folder,
                          "filters": [{"name": "Video", "extensions": ["mp4", "mkv"]}]})
        self.assertEqual(self.answer(path=video), "Open video")
        self.assertEqual(self.picked(), video)

        self.ask("open", {"title": "Open video"})
        self.answer(cancel=True)
        self.assertIsNone(self.picked())

        target = os.path.join(folder, "project.qvproj")
        self.ask("save", {"title": "Save project", "defaultPath": target})
        self.assertEqual(self.answer(), "Save project")
        self.assertEqual(self.picked(), target)

        self.ask("open", {"title": 5})
        self.assertTrue(self.picked().startswith("error dialog option `title`"))


class CloseTest(ProgramTestCase):
    """Closing the window ends the program at once when the page does not guard unsaved work."""
    binary = HOST

    def test_an_unguarded_page_closes_at_once(self):
        pid = self.session.invoke("e2e_process_id")["ok"]
        try:
            self.session.run("window.__QUORVANE__.invoke('e2e_close_window');")
        except WebDriverError:
            pass  # the page may go before the script's answer comes back
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and process_alive(pid):
            time.sleep(0.1)
        self.assertFalse(process_alive(pid), "the program did not end when its window closed")


class UnloadGuardTest(unittest.TestCase):
    """A page that guards unsaved work makes closing ask first, every time, whether or not the user
    has clicked in it lately. WebDriver sessions answer such questions themselves, so the test host
    plays the user here (QUORVANE_E2E_SCENARIO)."""

    def test_the_user_is_asked_and_can_stay_or_leave(self):
        root, env = sandbox_env("UnloadGuardTest")
        env["QUORVANE_E2E_SCENARIO"] = "unload-guard"
        done = subprocess.run([HOST], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.splitlines(),
                         ["asked: Leave Quorvane?", "stayed: window open", "asked: Leave Quorvane?"])


class StartFailureTest(unittest.TestCase):
    def test_a_start_that_cannot_go_on_says_why_and_ends_with_101(self):
        root, env = sandbox_env("StartFailureTest")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr.strip().splitlines(),
                         ["error: an error occurred while running the application: cannot open the display"])


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class LocalServer:
    """A plain HTTP server on 127.0.0.1 that answers `respond(path)` -> (status, headers, body); a POST is
    answered by `respond(path, body)`."""

    def __init__(self, respond):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.answer(respond(self.path))

            def do_POST(self):
                self.answer(respond(self.path, self.rfile.read(int(self.headers.get("Content-Length", 0)))))

            def answer(self, reply):
                outer.paths.append(self.path)
                status, headers, body = reply
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def stylesheet_for(font_origin):
    """What the web-font service answers: the family in weights 400 and 700, its files on the font host."""
    faces = "".join(
        f"@font-face {{ font-family: 'Roboto'; font-weight: {weight}; src: url({font_origin}/roboto-{weight}.ttf)"
        " format('truetype'); }\n" for weight in (400, 700))
    return 200, {"Content-Type": "text/css; charset=utf-8"}, faces.encode()


class WebFontTest(ProgramTestCase):
    """The style preview's web fonts load in the window from the two configured web-font origins only."""

    @classmethod
    def setUpClass(cls):
        with open(FONT_FILE, "rb") as handle:
            font = handle.read()
        cls.fonts = LocalServer(lambda path: (200, {"Content-Type": "font/ttf", "Access-Control-Allow-Origin": "*"}, font))
        cls.service = LocalServer(lambda path: stylesheet_for(cls.fonts.origin))
        cls.elsewhere = LocalServer(lambda path: stylesheet_for(cls.fonts.origin))
        cls.root, cls.env = sandbox_env(cls.__name__)
        endpoints = os.path.join(cls.root, "endpoints.json")
        with open(endpoints, "w") as handle:
            json.dump({"web_font_css_base": cls.service.origin + "/", "web_font_files_base": cls.fonts.origin + "/",
                       "allow_loopback_http": True}, handle)
        cls.env["QUORVANE_ENDPOINTS_FILE"] = endpoints
        cls.driver = Driver(cls.env, os.path.join(cls.root, "webdriver.log"))
        cls.session = cls.start_session()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for server in (cls.fonts, cls.service, cls.elsewhere):
            server.close()

    # The page adds a family's stylesheet the way the style preview does, then waits for the font.
    LOAD_FONT = (
        "const [base, done] = arguments;"
        "const refused = [];"
        "document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));"
        "const link = document.createElement('link');"
        "link.rel = 'stylesheet';"
        "link.href = base + '/css2?family=Roboto:wght@400;700&display=swap';"
        "link.onerror = () => setTimeout(() => done({sheet: 'refused', refused}), 200);"
        "link.onload = () => document.fonts.load('700 24px Roboto').then("
        "  (faces) => done({sheet: 'loaded', faces: faces.map((f) => f.family + ' ' + f.weight + ' ' + f.status),"
        "                   refused}),"
        "  (error) => done({sheet: 'loaded', error: String(error), refused}));"
        "document.head.appendChild(link);")

    def test_a_chosen_web_font_loads_from_the_configured_service(self):
        base = self.session.run("return window.__QUORVANE__.webFontCss;")
        self.assertEqual(base, self.service.origin)
        outcome = self.session.run_async(self.LOAD_FONT, base)
        self.assertEqual(outcome, {"sheet": "loaded", "faces": ["Roboto 700 loaded"], "refused": []})
        self.assertEqual(self.service.paths, ["/css2?family=Roboto:wght@400;700&display=swap"])
        self.assertIn("/roboto-700.ttf", self.fonts.paths)

    def test_styles_from_any_other_origin_are_refused(self):
        outcome = self.session.run_async(self.LOAD_FONT, self.elsewhere.origin)
        self.assertEqual(outcome["sheet"], "refused")
        self.assertTrue(any(directive.startswith("style-src") for directive in outcome["refused"]), outcome)
        self.assertEqual(self.elsewhere.paths, [])


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of the Models tab and the first-run setup wizard through the real window: a model
downloaded from a local server, cancelled, downloaded again and deleted; the wizard on a fresh
application-data folder through to "Start editing"."""
import http.server
import json
import os
import re
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import load_sibling  # noqa: E402

editor_e2e = load_sibling("editor_e2e", "editor.test.py")
shell_e2e = editor_e2e.shell_e2e
Driver = editor_e2e.Driver

# Just above the catalogue's smallest complete size for "tiny".
MODEL_BYTES = 61_000_000
CHUNK = 256 * 1024


MAGIC = b"lmgg"


def model_bytes(offset, length):
    """Bytes of a file that starts as a model file and is zeros after that."""
    head = MAGIC[offset:offset + length] if offset < len(MAGIC) else b""
    return head + b"\0" * (length - len(head))


class ModelServer:
    """Serves one model file's bytes below any path, with HEAD, byte ranges and a settable pace."""

    def __init__(self, size, content=None):
        """`content`, when given, is the file served (a model the recogniser can load)."""
        self.size = len(content) if content is not None else size
        self.content = content
        self.bytes_per_second = None  # None: as fast as it goes
        self.cut_at = None  # a file offset: the connection is closed there, as a server that goes away
        self.requests = []
        self.bodies = []  # (method, Range header, bytes of the body sent) of each answer, once it ends
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, with_body):
                outer.requests.append((self.command, self.path, self.headers.get("Range")))
                start = 0
                match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range") or "")
                end = outer.size - 1
                if match:
                    start = int(match.group(1))
                    end = min(end, int(match.group(2))) if match.group(2) else end
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{outer.size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(end - start + 1))
                self.end_headers()
                if not with_body:
                    return
                at = start
                try:
                    while at <= end:
                        if outer.cut_at is not None and at >= outer.cut_at:
                            self.close_connection = True
                            return
                        piece = min(end + 1 - at, CHUNK)
                        self.wfile.write(outer.content[at:at + piece] if outer.content is not None
                                         else model_bytes(at, piece))
                        at += piece
                        if outer.bytes_per_second:
                            time.sleep(piece / outer.bytes_per_second)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                finally:
                    outer.bodies.append((self.command, self.headers.get("Range"), at - start))

            def do_GET(self):
                self.answer(True)

            def do_HEAD(self):
                self.answer(False)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def point_endpoints_at(root, env, base):
    """Every address the program may reach goes to the local server."""
    endpoints = os.path.join(root, "endpoints.json")
    with open(endpoints, "w") as handle:
        json.dump({"model_hub_base": base, "model_mirror_base": base, "update_site_root": base,
                   "allow_loopback_http": True}, handle)
    env["QUORVANE_ENDPOINTS_FILE"] = endpoints


class ModelsTestCase(editor_e2e.EditorTestCase):
    """The test host with every address it may reach pointed at a local model server."""
    served_bytes = 1000
    served_content = None  # bytes to serve instead of a made-up model of served_bytes

    @classmethod
    def prepare(cls, root, env):
        """Files the program should find at its start."""

    @classmethod
    def setUpClass(cls):
        cls.server = ModelServer(cls.served_bytes, cls.served_content)
        root, env = shell_e2e.sandbox_env(cls.__name__)
        point_endpoints_at(root, env, cls.server.base)
        cls.prepare(root, env)
        cls.root, cls.env = root, env
        cls.driver = Driver(env, os.path.join(root, "webdriver.log"))
        cls.session = cls.start_session()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.close()

    def row(self, model_id):
        return f"document.querySelector('[data-model-id={model_id}]')"

    def badge(self, model_id):
        return self.session.run(f"const r = {self.row(model_id)};"
                                "return r && r.querySelector('[data-testid=model-status]').textContent;")

    def wait_for_badge(self, model_id, text, timeout=60):
        try:
            self.session.wait_for(f"const r = {self.row(model_id)};"
                                  "return r && r.querySelector('[data-testid=model-status]').textContent === arguments[0];",
                                  timeout, text)
        except AssertionError:
            self.fail(f"{model_id} never showed {text!r}; it shows {self.badge(model_id)!r}, "
                      f"status line {self.text('status-line')!r}")

    def show_models_tab(self):
        self.click_button("Models")
        self.session.wait_for("const panel = document.querySelector('[data-panel=models]');"
                              "return !!panel && !panel.closest('[inert]');")


class ModelDownloadTest(ModelsTestCase):
    served_bytes = MODEL_BYTES

    @classmethod
    def prepare(cls, root, env):
        cls.models = os.path.join(root, "models")
        os.makedirs(cls.models)
        data = os.path.join(env["LOCALAPPDATA"], "Quorvane")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as handle:
            json.dump({"modelsDirectory": cls.models}, handle)
        # Setup was done before: this run is about the Models tab alone.
        with open(os.path.join(data, "setup-complete.json"), "w") as handle:
            json.dump({"complete": True, "completedAtUnix": 1}, handle)

    def test_download_cancel_download_again_choose_and_delete(self):
        model = os.path.join(self.models, "ggml-tiny.bin")
        partial = model + ".part"
        tiny = "document.querySelector('[data-model-id=tiny]')"
        self.show_models_tab()
        self.session.wait_for(f"return !!{tiny};", 30)
        self.assertEqual(self.badge("tiny"), "Not installed")
        self.assertEqual(self.text("models-folder"), self.models)

        # Slowly, so the download can be watched and cancelled half-way.
        self.server.bytes_per_second = 3_000_000
        self.click_button("Download", tiny)
        self.wait_for_badge("tiny", "Downloading")
        progress = self.session.wait_for(
            f"const p = {tiny}.querySelector('[data-testid=model-progress]');"
            "return p && /^[1-9]\\d* \\/ ~61 MB \\(\\d+%\\)$/.test(p.textContent) && p.textContent;", 30)
        self.assertRegex(progress, r"^\d+ / ~61 MB \(\d+%\)$")
        self.assertRegex(self.text("mirror-hint"), r"^Auto · picked .+ \(\d+ ms\)$")
        self.assertTrue(any(method == "HEAD" for method, _, _ in self.server.requests), "the mirrors were not probed")

        self.click_button("Cancel", tiny)
        self.wait_for_badge("tiny", "Incomplete")
        self.assertTrue(os.path.getsize(partial) > 0)
        self.assertFalse(os.path.exists(model))

        # Re-download asks, deletes the partial file and fetches the whole file afresh.
        self.server.bytes_per_second = None
        self.server.requests.clear()
        self.click_button("Re-download", tiny)
        self.session.wait_for("return !!document.querySelector('[role=alertdialog]')")
        self.assertIn("Delete the incomplete Tiny file and download again?",
                      self.session.run("return document.querySelector('[role=alertdialog]').textContent;"))
        self.answer_dialog("Re-download")
        self.wait_for_badge("tiny", "Ready", 120)
        self.assertEqual(os.path.getsize(model), MODEL_BYTES)
        self.assertFalse(os.path.exists(partial))
        self.assertEqual([rng for method, _, rng in self.server.requests if method == "GET" and rng != "bytes=0-0"], [None])

        # A ready model is chosen by a click on its row.
        self.session.run(f"{tiny}.click();")
        self.session.wait_for(f"return {tiny}.getAttribute('aria-current') === 'true';")

        # Delete answered Cancel keeps the file; answered Delete removes it.
        self.click_button("Delete", tiny)
        self.answer_dialog("Cancel")
        self.session.wait_for("return !document.querySelector('[role=alertdialog]');")
        self.assertEqual(self.badge("tiny"), "Ready")
        self.click_button("Delete", tiny)
        self.assertIn("Remove Tiny from disk?", self.session.run("return document.querySelector('[role=alertdialog]').textContent;"))
        self.answer_dialog("Delete")
        self.wait_for_badge("tiny", "Not installed")
        self.assertFalse(os.path.exists(model))


class ModelResumeTest(ModelsTestCase):
    served_bytes = MODEL_BYTES
    prepare = ModelDownloadTest.__dict__["prepare"]

    def test_download_model_from_the_menu_resumes_a_cancelled_download(self):
        partial = os.path.join(self.models, "ggml-tiny.bin.part")
        tiny = "document.querySelector('[data-model-id=tiny]')"
        self.show_models_tab()
        self.session.wait_for(f"return !!{tiny};", 30)
        self.server.bytes_per_second = 4_000_000
        self.click_button("Download", tiny)
        self.wait_for_badge("tiny", "Downloading")
        deadline = time.monotonic() + 60
        while not os.path.exists(partial) or os.path.getsize(partial) < MODEL_BYTES // 2:
            self.assertLess(time.monotonic(), deadline, "the download never reached half")
            time.sleep(0.1)
        self.click_button("Cancel", tiny)
        self.wait_for_badge("tiny", "Incomplete")
        kept = os.path.getsize(partial)
        self.assertLess(kept, MODEL_BYTES)

        # The menu's "Download model" asks nothing and fetches only the bytes the partial file lacks.
        self.server.bytes_per_second = None
        self.server.requests.clear()
        self.session.run(f"const r = {tiny}.getBoundingClientRect();"
                         f"{tiny}.dispatchEvent(new MouseEvent('contextmenu', {{bubbles: true, clientX: r.x + 5, clientY: r.y + 5}}));")
        self.session.wait_for("const item = [...document.querySelectorAll('[role=menuitem]')]"
                              ".find((i) => i.textContent.trim() === 'Download model');"
                              "if (!item) return false; item.click(); return true;")
        self.wait_for_badge("tiny", "Ready", 120)
        self.assertFalse(self.session.run("return !!document.querySelector('[role=alertdialog]');"))
        self.assertEqual(os.path.getsize(os.path.join(self.models, "ggml-tiny.bin")), MODEL_BYTES)
        self.assertEqual([rng for method, _, rng in self.server.requests if method == "GET" and rng != "bytes=0-0"],
                         [f"bytes={kept}-"])
        self.assertIn(("GET", f"bytes={kept}-", MODEL_BYTES - kept), self.server.bodies)


class WizardTest(ModelsTestCase):
    """A fresh application-data folder: FFmpeg is on the search path, no model is on disk."""

    WIZARD = "document.querySelector('[role=dialog]')"

    def wizard_text(self, test_id):
        return self.session.run(f"const e = {self.WIZARD}.querySelector(`[data-testid='${{arguments[0]}}']`);"
                                "return e && e.textContent;", test_id)

    def click_in_wizard(self, name):
        self.click_button(name, self.WIZARD)

    def test_first_run_goes_through_the_four_steps_and_is_not_shown_again(self):
        self.session.wait_for(f"return !!{self.WIZARD} && {self.WIZARD}.textContent.includes('Welcome to Quorvane');", 30)
        self.assertEqual(self.wizard_text("wizard-step"), "Step 1 of 4 — set up transcription and export")
        self.session.wait_for(f"return {self.WIZARD}.textContent.includes('FFmpeg and ffprobe are ready.');")
        self.assertIn("/usr/local/bin", self.session.run(f"return {self.WIZARD}.textContent;"))

        # An ffmpeg without ffprobe beside it is refused; the status stays as it was.
        lonely = os.path.join(self.root, "lonely")
        os.makedirs(lonely)
        with open(os.path.join(lonely, "ffmpeg"), "w") as handle:
            handle.write("#!/bin/sh\n")
        self.click_in_wizard("Locate ffmpeg…")
        deadline = time.monotonic() + 20
        while "ok" not in self.session.invoke("e2e_answer_file_dialog", {"path": os.path.join(lonely, "ffmpeg")}):
            self.assertLess(time.monotonic(), deadline, "no open dialog was shown")
            time.sleep(0.2)
        self.session.wait_for(f"return !!{self.WIZARD}.querySelector('[data-testid=wizard-error]');")
        self.assertEqual(self.wizard_text("wizard-error"), "ffprobe must sit in the same folder as ffmpeg.")
        self.assertIn("FFmpeg and ffprobe are ready.", self.wizard_text("wizard-ffmpeg"))

        self.click_in_wizard("Next")
        self.session.wait_for(f"return {self.WIZARD}.textContent.includes('Step 2 of 4');")
        step = self.session.run(f"return {self.WIZARD}.textContent;")
        self.assertIn("Recommended for your PC: Small (CPU — balanced size).", step)
        self.assertEqual(self.wizard_text("wizard-model").split("Download")[0], "Not installed yet")
        # The wizard steps aside for the Models tab, which it would otherwise cover, and comes back on request.
        self.click_in_wizard("Open Models tab for more choices")
        self.session.wait_for("return document.querySelector('[role=tab][aria-selected=true]').textContent === 'Models';")
        self.assertFalse(self.session.run(f"return !!{self.WIZARD};"))
        self.click_button("Back to setup (step 2 of 4)")
        self.session.wait_for(f"return !!{self.WIZARD} && {self.WIZARD}.textContent.includes('Step 2 of 4');")

        self.click_in_wizard("Next")
        self.session.wait_for(f"return {self.WIZARD}.textContent.includes('Step 3 of 4');")
        self.session.wait_for(f"return {self.WIZARD}.querySelector('[data-testid=wizard-gpu]').textContent.startsWith('Backend: ');")
        self.click_in_wizard("Back")
        self.session.wait_for(f"return {self.WIZARD}.textContent.includes('Step 2 of 4');")
        self.click_in_wizard("Next")
        self.click_in_wizard("Next")
        self.session.wait_for(f"return {self.WIZARD}.textContent.includes('Step 4 of 4');")
        self.assertEqual(self.wizard_text("wizard-summary"),
                         "FFmpeg readyWhisper model not ready — use Models tabGPU optional — CPU works")

        self.click_in_wizard("Start editing")
        self.session.wait_for(f"return !{self.WIZARD};")
        with open(os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "setup-complete.json")) as handle:
            self.assertIs(json.load(handle)["complete"], True)

        # The next start finds setup complete, though a model is still missing.
        self.session.quit()
        type(self).session = self.start_session()
        self.session.wait_for("return !!document.querySelector('[data-model-id]');", 30)
        self.assertEqual(self.session.invoke("get_setup_wizard_status")["ok"]["showWizard"], False)
        time.sleep(1)
        self.assertFalse(self.session.run(f"return !!{self.WIZARD};"))


if __name__ == "__main__":
    unittest.main()

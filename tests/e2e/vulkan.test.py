"""GPU transcription with the Vulkan build of the recogniser, through the real window. These machines have no
GPU: Mesa's software Vulkan device (lavapipe) stands in, counted only because the test sets the program's switch
for processor-type devices. Each lavapipe run costs tens of seconds, so the test runs it only twice."""
import glob
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import Driver, load_sibling  # noqa: E402

editor = load_sibling("editor_e2e", "editor.test.py")

VULKAN_BUILD = os.path.join(editor.SOURCE, "vendor", "whisper-vulkan")
RECORDS = ("window.__records = [];"
           "window.__QUORVANE__.listen('transcribe-progress', (p) => window.__records.push(p));")


def missing_vulkan_part():
    """Why the test cannot run here, or None. Set-up installs both parts; on CI (CI=true) a missing one is a
    failure, not a skip, so the test never goes quiet there."""
    if not all(os.path.isfile(os.path.join(VULKAN_BUILD, name)) for name in ("whisper-cli", "libggml-vulkan.so")):
        return f"no Vulkan build of whisper-cli in {VULKAN_BUILD} (scripts/build-whisper-vulkan)"
    if not glob.glob("/usr/share/vulkan/icd.d/lvp_icd.*.json"):
        return "no Mesa software Vulkan device (lavapipe, in mesa-vulkan-drivers)"
    return None


MISSING = missing_vulkan_part()
if MISSING and os.environ.get("CI") == "true":
    raise SystemExit(f"vulkan.test: {MISSING}; set-up should have provided it")


@unittest.skipIf(MISSING, MISSING)
class VulkanTranscriptionTest(editor.EditorTestCase):
    @classmethod
    def setUpClass(cls):
        # Shaders are compiled on a device's first use; Mesa keeps them in this test's own folder.
        cls.shader_cache = os.path.join(editor.shell_e2e.WORK, "mesa-shader-cache")
        os.environ.update(QUORVANE_VULKAN_CPU_DEVICES="1", GGML_VK_VISIBLE_DEVICES="0",
                          QUORVANE_WHISPER_VULKAN_DIR=VULKAN_BUILD, MESA_SHADER_CACHE_DIR=cls.shader_cache)
        super().setUpClass()
        cls.warm_shader_cache()

    @classmethod
    def warm_shader_cache(cls):
        """One run of the build on a second of audio, outside the window's time limits."""
        with open(os.path.join(cls.env["LOCALAPPDATA"], "Quorvane", "settings.json"), encoding="utf-8") as settings:
            models = json.load(settings)["modelsDirectory"]
        wav = os.path.join(cls.root, "warm.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=1",
                        "-ar", "16000", "-ac", "1", wav], check=True)
        started = time.monotonic()
        run = subprocess.run([os.path.join(VULKAN_BUILD, "whisper-cli"), "-m", os.path.join(models, "ggml-tiny.bin"),
                              "-f", wav, "-t", "2"], env=cls.env, capture_output=True, text=True, timeout=900)
        print(f"shader cache warmed in {time.monotonic() - started:.0f} s", file=sys.stderr)
        if "using Vulkan0 backend" not in run.stderr:
            raise AssertionError("the Vulkan build did not use the Vulkan device:\n" + run.stderr[-2000:])

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for name in ("QUORVANE_VULKAN_CPU_DEVICES", "GGML_VK_VISIBLE_DEVICES", "QUORVANE_WHISPER_VULKAN_DIR",
                     "MESA_SHADER_CACHE_DIR"):
            os.environ.pop(name, None)

    def restart(self, **extra_env):
        self.session.quit()
        self.driver.close()
        type(self).driver = Driver({**self.env, **extra_env}, os.path.join(self.root, "webdriver-2.log"))
        type(self).session = self.start_session()

    def transcribe(self, video):
        self.open_video(video)
        self.session.run(RECORDS)
        self.generate_and_wait()
        return self.session.run("return window.__records.at(-1);")

    def test_detect_install_and_transcribe_on_the_vulkan_device_then_on_the_cpu_without_a_driver(self):
        accel = self.session.invoke("get_transcribe_accel")["ok"]
        self.assertTrue(accel["canInstallVulkan"], accel)
        self.assertEqual(accel["preferredInstall"], "vulkan")
        self.assertTrue(accel["gpuLabel"].startswith("llvmpipe"), accel)
        self.assertEqual(self.session.invoke("prepare_transcribe_accel").get("error", "").split(" —")[0],
                         "GPU runtime not ready")

        events = self.session.run_async(
            "const done = arguments[0]; const got = [];"
            "window.__QUORVANE__.listen('whisper-cuda-install', (p) => {"
            "  got.push(p); if (['done', 'error', 'cancelled'].includes(p.phase)) done(got); });"
            "window.__QUORVANE__.invoke('start_whisper_gpu_install', {}).catch((e) => done([{phase: 'error', message: e}]));",
            timeout=120)
        self.assertEqual(events[-1]["phase"], "done", events)
        runtime = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "runtime", "whisper")
        self.assertTrue(os.path.isfile(os.path.join(runtime, "libggml-vulkan.so")), os.listdir(runtime))
        accel = self.session.invoke("prepare_transcribe_accel")["ok"]
        self.assertEqual((accel["backend"], accel["gpuAvailable"]), ("Vulkan", True))

        video = editor.make_video(os.path.join(self.videos, "gpu.mp4"), 6)
        record = self.transcribe(video)
        self.assertEqual((record["backend"], record["gpuUsed"]), ("Vulkan", True), record)
        self.assertIn(editor.FIRST, " ".join(self.cue_texts()))

        # Without a Vulkan driver the same build runs on the CPU back end and says so.
        self.restart(VK_ICD_FILENAMES=os.path.join(self.root, "no-driver.json"))
        record = self.transcribe(video)
        self.assertEqual((record["backend"], record["gpuUsed"]), ("CPU", False), record)
        self.assertIn(editor.FIRST, " ".join(self.cue_texts()))


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of the video preview and the style card through the real window: the opened video
plays and seeks through the media server, a subtitle line dragged on the picture sets the style's
margin, and a web font chosen in the font picker loads from the configured service and draws the line."""
import json
import os
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from webdriver import KEYS, Driver, load_sibling  # noqa: E402


shell_e2e = load_sibling("shell_e2e", "shell.test.py")
editor_e2e = load_sibling("editor_e2e", "editor.test.py")

SRT = "1\n00:00:00,000 --> 00:00:05,000\nA line on the picture\n"


def pgs_subtitles(path):
    """A PGS (Blu-ray picture) subtitle stream with one small box from 1 s to 2 s: FFmpeg copies such a
    stream but cannot make one."""
    def segment(pts, kind, data):
        return b"PG" + struct.pack(">IIBH", pts * 90, 0, kind, len(data)) + data

    def display(pts, objects):
        composition = struct.pack(">HHBHBBBB", 320, 240, 0x10, pts, 0x80 if objects else 0, 0, 0, len(objects))
        window = struct.pack(">BBHHHH", 1, 0, 100, 200, 16, 4)
        sets = segment(pts, 0x16, composition + b"".join(objects)) + segment(pts, 0x17, window)
        if objects:
            rows = bytes([0x00, 0x80 | 16, 0x01, 0x00, 0x00]) * 4  # four rows of 16 pixels of colour 1
            picture = struct.pack(">HBB", 0, 0, 0xC0) + (len(rows) + 4).to_bytes(3, "big") + struct.pack(">HH", 16, 4) + rows
            sets += segment(pts, 0x14, bytes([0, 0, 1, 235, 128, 128, 255])) + segment(pts, 0x15, picture)
        return sets + segment(pts, 0x80, b"")

    with open(path, "wb") as handle:
        handle.write(display(1000, [struct.pack(">HBBHH", 0, 0, 0, 100, 200)]) + display(2000, []))


def make_mkv_with_subtitle_tracks(folder):
    """An MKV as rips and downloads come: two audio tracks and PGS, SRT and ASS subtitle tracks, the
    picture track first and marked as the default."""
    sup, srt, ass = (os.path.join(folder, name) for name in ("subs.sup", "subs.srt", "subs.ass"))
    pgs_subtitles(sup)
    with open(srt, "w") as handle:
        handle.write(SRT)
    with open(ass, "w") as handle:
        handle.write("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                     "Style: Default,DejaVu Sans,20\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                     "Dialogue: 0,0:00:01.00,0:00:02.00,Default,A line\n")
    path = os.path.join(folder, "rip.mkv")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi", "-i", "sine=frequency=660:duration=6",
                    "-i", sup, "-i", srt, "-i", ass, *[arg for i in range(6) for arg in ("-map", str(i))],
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s:0", "copy", "-c:s:1", "srt",
                    "-c:s:2", "ass", "-disposition:s:0", "default", path], check=True)
    return path


class PreviewTest(editor_e2e.EditorTestCase):
    @classmethod
    def setUpClass(cls):
        with open(shell_e2e.FONT_FILE, "rb") as handle:
            font = handle.read()
        cls.fonts = shell_e2e.LocalServer(lambda path: (200, {"Content-Type": "font/ttf", "Access-Control-Allow-Origin": "*"}, font))
        cls.service = shell_e2e.LocalServer(lambda path: shell_e2e.stylesheet_for(cls.fonts.origin))
        root, env = shell_e2e.sandbox_env(cls.__name__)
        endpoints = os.path.join(root, "endpoints.json")
        with open(endpoints, "w") as handle:
            json.dump({"web_font_css_base": cls.service.origin + "/", "web_font_files_base": cls.fonts.origin + "/",
                       "font_cdn_base": cls.fonts.origin + "/", "allow_loopback_http": True}, handle)
        env["QUORVANE_ENDPOINTS_FILE"] = endpoints
        # No model is needed here: setup counts as done, so the first-run wizard stays closed.
        data = os.path.join(env["LOCALAPPDATA"], "Quorvane")
        os.makedirs(data)
        with open(os.path.join(data, "setup-complete.json"), "w") as handle:
            json.dump({"complete": True, "completedAtUnix": 1}, handle)
        cls.videos = os.path.join(root, "videos")
        os.makedirs(cls.videos)
        cls.root, cls.env = root, env
        cls.driver = Driver(env, os.path.join(root, "webdriver.log"))
        cls.session = cls.start_session()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for server in (cls.fonts, cls.service):
            server.close()

    def open_with_cue(self, name):
        self.open_in_preview(editor_e2e.make_video(os.path.join(self.videos, name + ".mp4"), 6))
        srt = os.path.join(self.videos, name + "-subs.srt")
        with open(srt, "w") as handle:
            handle.write(SRT)
        self.click_button("Import SRT")
        self.answer_file_dialog(srt)
        self.session.wait_for("return !!document.querySelector('[data-line=primary]');")

    def open_in_preview(self, video):
        self.click_button("Open video")
        self.answer_file_dialog(video)
        # The cues of the test before are unsaved work: opening another video asks first.
        if self.session.wait_for("return document.querySelector('[data-testid=video-path]').textContent === arguments[0]"
                                 " ? 'opened' : !!document.querySelector('[role=alertdialog]') && 'asked';", 20, video) == "asked":
            self.answer_dialog("Open video")
        self.session.wait_for("return document.querySelector('[data-testid=video-path]').textContent === arguments[0]"
                              " && !!document.querySelector('[data-testid=video-facts]');", 30, video)
        self.session.wait_for("const v = document.querySelector('[data-testid=video]'); return v && v.readyState >= 2;", 30)

    def answer_file_dialog(self, path):
        deadline = time.monotonic() + 20
        while "ok" not in self.session.invoke("e2e_answer_file_dialog", {"path": path}):
            self.assertLess(time.monotonic(), deadline, "no open dialog was shown")
            time.sleep(0.2)

    def show_style_card(self):
        self.session.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Subtitles').click();")
        self.click_button("Style")
        # The style card is loaded on first use.
        self.session.wait_for("return !!document.querySelector('[data-testid=style-card] button[aria-label=Font]');")

    def margin_label(self):
        return self.session.run("return [...document.querySelectorAll('[data-testid=style-card] span')]"
                                ".map((s) => s.textContent).find((t) => t.startsWith('Vertical margin ('));")

    def rect(self, css):
        return self.session.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                                "return {x: r.x, y: r.y, width: r.width, height: r.height};", css)

    def test_the_opened_video_plays_and_seeks_in_the_preview(self):
        self.open_with_cue("plays")
        self.click_button("▶")
        self.session.wait_for("return document.querySelector('[data-testid=video]').currentTime > 0.5"
                              " && document.querySelector('[data-testid=preview-clock]').textContent.startsWith('Play');", 20)
        self.click_button("❚❚")
        self.session.wait_for("return document.querySelector('[data-testid=video]').paused;")
        # The seek slider, moved as the user's input would move it.
        self.session.run(
            "const slider = document.querySelector('input[aria-label=Seek]');"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, '4200');"
            "slider.dispatchEvent(new Event('input', {bubbles: true}));")
        self.session.wait_for("const v = document.querySelector('[data-testid=video]');"
                              "return !v.seeking && Math.abs(v.currentTime - 4.2) < 0.1;", 20)
        self.assertTrue(self.text("preview-clock").startswith("Pause · 00:00:04,"), self.text("preview-clock"))
        self.assertEqual(self.text("preview-cue"), "Cue 00:00:00,000 → 00:00:05,000 · in +4,200 ms · left 800 ms")

    def test_an_mkv_with_subtitle_tracks_and_two_audio_tracks_plays(self):
        folder = os.path.join(self.videos, "rip")
        os.makedirs(folder)
        self.open_in_preview(make_mkv_with_subtitle_tracks(folder))
        self.click_button("▶")
        try:
            self.session.wait_for("const v = document.querySelector('[data-testid=video]');"
                                  "return !v.error && v.currentTime > 1.5;", 30)
        except AssertionError:
            self.fail("the MKV did not play: " + self.session.run(
                "const v = document.querySelector('[data-testid=video]');"
                "return `currentTime ${v.currentTime}, error ${v.error && v.error.message}, status line"
                " ${document.querySelector('[data-testid=status-line]')?.textContent}`;"))
        self.click_button("❚❚")
        self.session.wait_for("return document.querySelector('[data-testid=video]').paused;")
        self.assertFalse(self.session.run("return !!document.querySelector('[data-testid=preview-status]');"))

    def test_play_moves_the_clock_each_time_it_is_pressed(self):
        # The sound server's null sink drives the media clock here; a play after picking the first cue
        # (a seek to 1 ms) stood still at 00:00:00,001 in most tries, so it is tried a few times.
        self.open_with_cue("again")
        clock_past_half_a_second = ("const m = /^Play · 00:00:(\\d\\d),(\\d{3})/.exec("
                                    "document.querySelector('[data-testid=preview-clock]').textContent);"
                                    "return !!m && Number(m[1]) * 1000 + Number(m[2]) >= 500;")
        for attempt in range(3):
            self.session.run(
                "const slider = document.querySelector('input[aria-label=Seek]');"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, '1');"
                "slider.dispatchEvent(new Event('input', {bubbles: true}));")
            self.session.wait_for("const v = document.querySelector('[data-testid=video]');"
                                  "return !v.seeking && Math.round(v.currentTime * 1000) === 1;", 20)
            self.click_button("▶")
            try:
                self.session.wait_for(clock_past_half_a_second, 30)
            except AssertionError:
                self.fail(f"play {attempt + 1} stood still: " + self.session.run(
                    "const v = document.querySelector('[data-testid=video]');"
                    "return `currentTime ${v.currentTime}, paused ${v.paused}, readyState ${v.readyState}, clock"
                    " ${document.querySelector('[data-testid=preview-clock]').textContent}, status line"
                    " ${document.querySelector('[data-testid=status-line]')?.textContent}`;"))
            self.click_button("❚❚")
            self.session.wait_for("return document.querySelector('[data-testid=video]').paused;")

    def test_the_first_play_after_the_video_sat_paused_starts_at_once(self):
        # Under the sound server the first play after a load waited as long as the video had sat paused.
        self.open_in_preview(editor_e2e.make_video(os.path.join(self.videos, "sat.mp4"), 6))
        self.session.run("document.querySelector('[data-testid=video]').currentTime = 2;")
        self.session.wait_for("const v = document.querySelector('[data-testid=video]');"
                              "return !v.seeking && v.currentTime === 2;", 20)
        time.sleep(5)
        # From the moment the element says it plays to the first move of its clock, read on every frame.
        self.session.run(
            "const v = document.querySelector('[data-testid=video]');"
            "window.firstMove = null;"
            "v.addEventListener('playing', () => {"
            "  const from = performance.now(), start = v.currentTime;"
            "  const look = () => { if (v.currentTime !== start) window.firstMove = [performance.now() - from, v.currentTime];"
            "                       else requestAnimationFrame(look); };"
            "  requestAnimationFrame(look);"
            "}, {once: true});")
        self.click_button("▶")
        waited = self.session.wait_for("return window.firstMove;", 30)
        self.click_button("❚❚")
        self.session.wait_for("return document.querySelector('[data-testid=video]').paused;")
        self.assertLess(waited[0], 500, "the clock stood still after the play began")
        self.assertTrue(2 < waited[1] < 3, f"the play did not go on from where the video stood: {waited[1]}")

    def test_dragging_a_line_up_sets_its_margin(self):
        self.open_with_cue("drag")
        self.show_style_card()
        self.assertEqual(self.margin_label(), "Vertical margin (40 @ 1080p)")
        picture = self.rect("[data-testid=subtitle-layer]")
        line = self.rect("[data-line=primary]")
        scale = picture["height"] / 1080
        x, y = line["x"] + line["width"] / 2, line["y"] + line["height"] / 2
        self.session.mouse_drag(x, y, x, y - 100 * scale)
        self.session.wait_for("return document.querySelector('[data-line=primary]').getBoundingClientRect().y < arguments[0] - 5;",
                              10, line["y"])
        margin = int(self.margin_label().split("(")[1].split(" ")[0])
        self.assertAlmostEqual(margin, 140, delta=4)
        moved = self.rect("[data-line=primary]")
        self.assertAlmostEqual(picture["y"] + picture["height"] - (moved["y"] + moved["height"]), margin * scale, delta=1.5)

    def test_a_web_font_chosen_in_the_picker_draws_the_line(self):
        self.open_with_cue("font")
        self.show_style_card()
        self.session.run("document.querySelector('[data-testid=style-card] button[aria-label=Font]').click();")
        search = self.session.element("input[aria-label='Search fonts']")
        self.session.send_keys(search, "Roboto" + KEYS["enter"])
        self.session.wait_for("return document.fonts.check('16px Roboto')"
                              " && [...document.fonts].some((f) => f.family.replace(/\"/g, '') === 'Roboto' && f.status === 'loaded');", 20)
        family = self.session.run("return getComputedStyle(document.querySelector('[data-line=primary]')).fontFamily;")
        self.assertIn("Roboto", family)
        self.assertIn("/css2?family=Roboto:wght@400;700&display=swap", self.service.paths)
        # The burn-in's copy of the font is fetched at once by the back end.
        fonts = os.path.join(self.env["LOCALAPPDATA"], "Quorvane", "fonts")
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(fonts, "roboto-700.ttf")):
            self.assertLess(time.monotonic(), deadline, "the burn-in font was not fetched")
            time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()

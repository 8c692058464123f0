"""End-to-end tests of the video preview and the style card through the real window: the opened video
plays and seeks through the media server, a subtitle line dragged on the picture sets the style's
margin, and a web font chosen in the font picker loads from the configured service and draws the line."""
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from webdriver import KEYS, Driver, load_sibling  # noqa: E402


shell_e2e = load_sibling("shell_e2e", "shell.test.py")
editor_e2e = load_sibling("editor_e2e", "editor.test.py")

SRT = "1\n00:00:00,000 --> 00:00:05,000\nA line on the picture\n"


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
        video = editor_e2e.make_video(os.path.join(self.videos, name + ".mp4"), 6)
        srt = os.path.join(self.videos, name + "-subs.srt")
        with open(srt, "w") as handle:
            handle.write(SRT)
        self.click_button("Open video")
        self.answer_file_dialog(video)
        # The cues of the test before are unsaved work: opening another video asks first.
        if self.session.wait_for("return document.querySelector('[data-testid=video-path]').textContent === arguments[0]"
                                 " ? 'opened' : !!document.querySelector('[role=alertdialog]') && 'asked';", 20, video) == "asked":
            self.answer_dialog("Open video")
        self.session.wait_for("return document.querySelector('[data-testid=video-path]').textContent === arguments[0]"
                              " && !!document.querySelector('[data-testid=video-facts]');", 30, video)
        self.session.wait_for("const v = document.querySelector('[data-testid=video]'); return v && v.readyState >= 2;", 30)
        self.click_button("Import SRT")
        self.answer_file_dialog(srt)
        self.session.wait_for("return !!document.querySelector('[data-line=primary]');")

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

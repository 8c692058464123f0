// Times the project files in Debian's Chromium with a 3,000-cue project, minified as in production:
// opening (the text checked and parsed, and its cues given speakers as the editor holds them) and
// saving (the text form) as the project module does them in the page; the whole "Open project…"
// flow in the production build until the cue list is laid out; Ctrl+S from the key press to the
// write command; and how long a recovery draft write holds the page's script thread, which is the
// most a keystroke can wait behind it. Drafts are written on their own 60 s clock, so that part
// runs for two minutes. Not a test: it prints figures. Run with `npm run bench:project`.
import { writeFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { projectText, START_REPLIES, waitForCueCount, withBuiltPage } from "./editorPage.mjs";

const COUNT = 3000;
const SAMPLES = 20;
const WARM_UP = 3;
const DRAFTS = 2;
const BUDGET_MS = 50;
const FRAME_MS = 1000 / 60;

// Every command call gets the moment it was made, and the read's answer the moment it arrived. The
// real bridge answers in a task of its own (a message from the shell); so do these answers.
function timeCalls() {
  const shell = window.__QUORVANE__;
  const invoke = shell.invoke.bind(shell);
  window.__times = [];
  shell.invoke = async (name, args) => {
    window.__times.push({ name, at: performance.now(), path: args?.path });
    const value = await invoke(name, args);
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (name === "read_text_file") window.__times.push({ name: "read answered", at: performance.now() });
    return value;
  };
}

// The project module alone, minified, served beside the page (its policy allows only the app's own
// scripts) for the page to call directly.
async function buildProjectModule(pageDir) {
  const entry = join(pageDir, "..", "project-entry.ts");
  const lib = (name) => new URL(`../src/lib/${name}`, import.meta.url).pathname;
  await writeFile(entry, `export { parseProject, serializeProject } from "${lib("project.ts")}";\nexport { editorCues } from "${lib("projectState.ts")}";\n`);
  await build({
    configFile: false,
    logLevel: "warn",
    build: { outDir: join(pageDir, "bench"), emptyOutDir: false, minify: true, lib: { entry, formats: ["iife"], name: "ProjectModule", fileName: () => "project.js" } },
  });
}

const shell = () => ({
  replies: {
    ...START_REPLIES,
    read_text_file: { value: projectText(COUNT) },
    write_text_file: { value: null },
    get_recovery_project_path: { value: "/data/recovery.qvproj" },
    clear_recovery_project: { value: null },
  },
  openDialogAnswer: "/projects/talk.qvproj",
});

await withBuiltPage({ shell, prepare: buildProjectModule }, async (page, server) => {
  await page.addInitScript(timeCalls);
  await page.goto(server.url);
  await page.getByRole("application").waitFor();
  // The start-up offer reads the same answer as a draft: say no.
  await page.getByRole("button", { name: "Cancel" }).click();

  await page.addScriptTag({ url: `${server.url}bench/project.js` });
  const moduleFigures = await page.evaluate(
    ({ text, samples, warmUp }) => {
      const { parseProject, serializeProject, editorCues } = window.ProjectModule;
      const opened = [];
      const saved = [];
      for (let i = 0; i < samples + warmUp; i++) {
        let begin = performance.now();
        const project = parseProject(text);
        project.cues = editorCues(project);
        const openMs = performance.now() - begin;
        begin = performance.now();
        serializeProject(project);
        const saveMs = performance.now() - begin;
        if (i >= warmUp) opened.push(openMs), saved.push(saveMs);
      }
      return { opened, saved };
    },
    { text: projectText(COUNT), samples: SAMPLES, warmUp: WARM_UP },
  );

  const since = (name, from) => page.evaluate(([n, f]) => window.__times.find((t) => t.name === n && t.at >= f)?.at, [name, from]);
  const laidOut = [];
  for (let i = 0; i < SAMPLES + WARM_UP; i++) {
    const start = await page.evaluate(() => performance.now());
    await page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Open project…" }).click();
    await page.waitForFunction((s) => window.__times.some((t) => t.name === "clear_recovery_project" && t.at >= s), start);
    const answered = await since("read answered", start);
    await waitForCueCount(page, COUNT);
    const end = await page.evaluate(() => (void document.body.offsetHeight, performance.now()));
    if (i >= WARM_UP) laidOut.push(end - answered);
  }

  const saves = [];
  for (let i = 0; i < SAMPLES + WARM_UP; i++) {
    const pressed = await page.evaluate(() => {
      const at = performance.now();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
      return at;
    });
    await page.waitForFunction((s) => window.__times.some((t) => t.name === "write_text_file" && t.at >= s), pressed);
    const written = (await since("write_text_file", pressed)) - pressed;
    if (i >= WARM_UP) saves.push(written);
  }

  // One edit makes the work unsaved; the draft clock then writes a draft 60 s later. Meanwhile a
  // zero-delay timer loop notes every gap in which the script thread was busy.
  const drafts = await page.evaluate(async (count) => {
    const area = document.querySelector('textarea[data-field="primary"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(area, area.value + " edited");
    area.dispatchEvent(new InputEvent("input", { bubbles: true, data: "d", inputType: "insertText" }));
    area.blur();
    const gaps = [];
    const span = count * 60_000 + 2_000;
    const end = performance.now() + span;
    let last = performance.now();
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        gaps.push({ at: now, gap: now - last });
        last = now;
        if (now < end) channel.port2.postMessage(0);
        else resolve();
      };
      channel.port2.postMessage(0);
    });
    const written = window.__times.filter((t) => t.name === "get_recovery_project_path" && t.at > end - span).map((t) => t.at);
    // The longest gap from the draft's own work to the status line's update after the back end's
    // answers (the tasks of one draft write, within 100 ms).
    return written.map((at) => Math.max(...gaps.filter((g) => g.at >= at && g.at - g.gap <= at + 100).map((g) => g.gap)));
  }, DRAFTS);

  const stats = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
  };
  console.log(`project files, ${COUNT.toLocaleString("en-US")} cues, production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  for (const [label, values, budget] of [
    ["open: parse, check, speakers", moduleFigures.opened, BUDGET_MS],
    ["save: text form", moduleFigures.saved, BUDGET_MS],
    ["Open project… to list laid out", laidOut, null],
    ["Ctrl+S to the write command", saves, BUDGET_MS],
    ["draft write: script thread held", drafts, FRAME_MS],
  ]) {
    if (values.length === 0) {
      console.log(`${label.padEnd(34)} no sample`);
      continue;
    }
    const { median, max } = stats(values);
    const verdict = budget === null ? "" : `   (${max < budget ? "within" : "OVER"} ${budget.toFixed(1)} ms)`;
    const each = values.length <= 3 ? ` [${values.map((v) => v.toFixed(2)).join(", ")}]` : "";
    console.log(`${label.padEnd(34)} median ${median.toFixed(2).padStart(7)} ms   max ${max.toFixed(2).padStart(7)} ms   n=${values.length}${each}${verdict}`);
  }
});

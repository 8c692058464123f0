// Times the project flows in Debian's Chromium, on the production build, with a 3,000-cue project:
// "Open project…" from the read file's answer to the applied state (the text checked and parsed,
// styles, cues and history replaced), then until the cue list is laid out; Ctrl+S from the key
// press to the write command (snapshot and text form); and how long a recovery draft write holds
// the page's script thread, which is the most a keystroke can wait behind it. The draft is written
// on its own 60 s clock, so this part runs for a little over a minute. Not a test: it prints
// figures. Run with `npm run bench:project`.
import { mkdtemp, rm } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { build, runnerImport } from "vite";

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: "error" })).module;
const { serveFolder } = await load("../tests/browser/support/staticServer.ts");
const { launchChromium } = await load("../tests/browser/support/chromium.ts");
const { installFakeShell } = await load("../tests/browser/support/fakeShell.ts");

const COUNT = 3000;
const SAMPLES = 20;
const BUDGET_MS = 50;
const FRAME_MS = 1000 / 60;

function projectText(count) {
  const cues = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    startMs: i * 3000,
    endMs: i * 3000 + 2500,
    text: `Line number ${i + 1} of the talk`,
    ...(i % 2 ? { textSecondary: `Zeile ${i + 1}` } : {}),
  }));
  return JSON.stringify({ version: 1, videoPath: null, cues }, null, 2);
}

// Every command call gets the moment it was made, and the read's answer the moment it arrived.
function timeCalls() {
  const shell = window.__QUORVANE__;
  const invoke = shell.invoke.bind(shell);
  window.__times = [];
  shell.invoke = async (name, args) => {
    window.__times.push({ name, at: performance.now(), path: args?.path });
    const value = await invoke(name, args);
    if (name === "read_text_file") window.__times.push({ name: "read answered", at: performance.now() });
    return value;
  };
}

const sandbox = await mkdtemp(join(tmpdir(), "quorvane-bench-"));
const pageDir = join(sandbox, "dist");
process.env.NODE_ENV = "production";
await build({ configFile: new URL("../vite.config.ts", import.meta.url).pathname, logLevel: "warn", build: { outDir: pageDir } });
const server = await serveFolder(pageDir);
const browser = await launchChromium();

try {
  const page = await browser.context.newPage();
  await page.addInitScript(installFakeShell, {
    replies: {
      list_whisper_models: { value: [] },
      default_videos_dir: { value: "/videos" },
      get_app_version: { value: "bench" },
      get_transcribe_accel: { value: { backend: "cpu" } },
      get_editor_preferences: { value: {} },
      set_editor_preferences: { value: {} },
      read_text_file: { value: projectText(COUNT) },
      write_text_file: { value: null },
      get_recovery_project_path: { value: "/data/recovery.qvproj" },
      clear_recovery_project: { value: null },
    },
    openDialogAnswer: "/projects/talk.qvproj",
  });
  await page.addInitScript(timeCalls);
  await page.goto(server.url);
  await page.getByRole("application").waitFor();
  // The start-up offer reads the same answer as a draft: say no.
  await page.getByRole("button", { name: "Cancel" }).click();

  const since = (name, from) => page.evaluate(([n, f]) => window.__times.find((t) => t.name === n && t.at >= f)?.at, [name, from]);
  const opens = [];
  const laidOut = [];
  for (let i = 0; i < SAMPLES; i++) {
    const start = await page.evaluate(() => performance.now());
    await page.getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Open project…" }).click();
    await page.waitForFunction((s) => window.__times.some((t) => t.name === "clear_recovery_project" && t.at >= s), start);
    const answered = await since("read answered", start);
    opens.push((await since("clear_recovery_project", start)) - answered);
    await page.locator("[data-cue-id]").nth(COUNT - 1).waitFor({ state: "attached" });
    laidOut.push((await page.evaluate(() => (void document.body.offsetHeight, performance.now()))) - answered);
  }

  const saves = [];
  for (let i = 0; i < SAMPLES; i++) {
    const pressed = await page.evaluate(() => {
      const at = performance.now();
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
      return at;
    });
    await page.waitForFunction((s) => window.__times.some((t) => t.name === "write_text_file" && t.at >= s), pressed);
    saves.push((await since("write_text_file", pressed)) - pressed);
  }

  // One edit makes the work unsaved; the draft clock then writes a draft 60 s later. Meanwhile a
  // zero-delay timer loop notes every gap in which the script thread was busy.
  const drafts = await page.evaluate(async () => {
    const area = document.querySelector('textarea[data-field="primary"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(area, area.value + " edited");
    area.dispatchEvent(new InputEvent("input", { bubbles: true, data: "d", inputType: "insertText" }));
    area.blur();
    const gaps = [];
    const end = performance.now() + 62_000;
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
    const written = window.__times.filter((t) => t.name === "get_recovery_project_path" && t.at > end - 62_000).map((t) => t.at);
    // The gap that ends just after each draft's work was handed to the back end.
    return written.map((at) => Math.max(...gaps.filter((g) => g.at >= at && g.at - g.gap <= at).map((g) => g.gap)));
  });

  const stats = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
  };
  console.log(`project files, ${COUNT.toLocaleString("en-US")} cues, production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  for (const [label, values, budget] of [
    ["open: read answer to applied", opens, BUDGET_MS],
    ["open: until the list is laid out", laidOut, null],
    ["save: Ctrl+S to write command", saves, BUDGET_MS],
    ["draft write: script thread held", drafts, FRAME_MS],
  ]) {
    if (values.length === 0) {
      console.log(`${label.padEnd(34)} no sample`);
      continue;
    }
    const { median, max } = stats(values);
    const verdict = budget === null ? "" : `   (${max < budget ? "within" : "OVER"} ${budget.toFixed(1)} ms)`;
    console.log(`${label.padEnd(34)} median ${median.toFixed(2).padStart(7)} ms   max ${max.toFixed(2).padStart(7)} ms   n=${values.length}${verdict}`);
  }
} finally {
  await browser.close();
  await server.close();
  await rm(sandbox, { recursive: true, force: true });
}

// A 20,000-cue project in Debian's Chromium, on the production build: "Open project…" until the cue
// list is laid out (from the click, and from the file's text reaching the page), the page's script
// heap after the open (after a garbage collection, through the DevTools protocol) with the number of
// DOM nodes, and a keystroke in a cue's text from the input event to the committed, laid-out page.
// Then the heap after 30 bursts of typing, each an undo step. Budgets: open < 1 s, heap < 300 MB,
// keystroke p95 < 16 ms. Not a test: it prints figures.
// Run with `npm run bench:large`.
import { cpus, loadavg } from "node:os";
import { focusMiddleCard, projectText, START_REPLIES, stats, withBuiltPage } from "./editorPage.mjs";

const COUNT = 20_000;
const OPENS = 5;
const KEYSTROKES = 300;
const BURSTS = 30;

const text = projectText(COUNT);

// The moment each command was called, and when the read's answer reached the page.
function timeCalls() {
  const shell = window.__QUORVANE__;
  const invoke = shell.invoke.bind(shell);
  window.__times = [];
  shell.invoke = async (name, args) => {
    window.__times.push({ name, at: performance.now() });
    const value = await invoke(name, args);
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (name === "read_text_file") window.__times.push({ name: "read answered", at: performance.now() });
    return value;
  };
}

const shell = () => ({
  replies: {
    ...START_REPLIES,
    read_text_file: { value: text },
    write_text_file: { value: null },
    get_recovery_project_path: { value: "/data/recovery.qvproj" },
    clear_recovery_project: { value: null },
  },
  openDialogAnswer: "/projects/day.qvproj",
});

await withBuiltPage({ shell }, async (page, server) => {
  await page.addInitScript(timeCalls);
  const cdp = await page.context().newCDPSession(page);

  const fromClick = [];
  const fromText = [];
  const heaps = [];
  const nodes = [];
  for (let i = 0; i < OPENS; i++) {
    // Each open starts from a fresh, empty editor.
    await page.goto(server.url);
    await page.getByRole("application").waitFor();
    // The start-up offer reads the same answer as a draft: say no.
    await page.getByRole("button", { name: "Cancel" }).click({ timeout: 120_000 });
    await cdp.send("Performance.enable");
    const start = await page.evaluate(() => performance.now());
    await page.getByRole("navigation", { name: "Main menu" }).getByRole("button", { name: "File", exact: true }).click();
    const clicked = await page.evaluate(() => performance.now());
    await page.getByRole("menuitem", { name: "Open project…" }).click();
    await page.getByRole("heading", { name: `Cues (${COUNT.toLocaleString("en-US")})` }).or(page.getByRole("heading", { name: `Cues (${COUNT})` })).waitFor({ timeout: 120_000 });
    const end = await page.evaluate(() => (void document.body.offsetHeight, performance.now()));
    const answered = await page.evaluate((s) => window.__times.find((t) => t.name === "read answered" && t.at >= s)?.at, start);
    fromClick.push(end - clicked);
    fromText.push(end - answered);
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const metric = (name) => metrics.find((m) => m.name === name)?.value ?? Number.NaN;
    heaps.push(metric("JSHeapUsedSize") / 1024 / 1024);
    nodes.push(metric("Nodes"));
  }

  // Keystrokes in a card in the middle of the list, each from the input event to the laid-out page.
  await focusMiddleCard(page);
  const keystrokes = await page.evaluate(async (samples) => {
    const area = document.activeElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const times = [];
    for (let i = 0; i < samples; i++) {
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const begin = performance.now();
      setValue.call(area, area.value + (i % 10 === 9 ? " " : "a"));
      area.dispatchEvent(new InputEvent("input", { bubbles: true, data: "a", inputType: "insertText" }));
      for (let k = 0; k < 5; k++) await null;
      void document.body.offsetHeight;
      times.push(performance.now() - begin);
    }
    return times;
  }, KEYSTROKES);
  await cdp.send("HeapProfiler.collectGarbage");
  const heapNow = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize").value / 1024 / 1024;
  const heapAfterTyping = await heapNow();
  // Bursts of typing apart by more than the typing pause: each is an undo step of its own.
  await page.evaluate(async (bursts) => {
    const area = document.activeElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    for (let i = 0; i < bursts; i++) {
      setValue.call(area, area.value + "b");
      area.dispatchEvent(new InputEvent("input", { bubbles: true, data: "b", inputType: "insertText" }));
      await new Promise((resolve) => setTimeout(resolve, 800));
    }
  }, BURSTS);
  await cdp.send("HeapProfiler.collectGarbage");
  const heapAfterBursts = await heapNow();

  console.log(`large project, ${COUNT.toLocaleString("en-US")} cues (${(text.length / 1024 / 1024).toFixed(1)} MiB), production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
  const row = (label, values, unit, budget) => {
    const { median, p95, max } = stats(values);
    const verdict = budget === null ? "" : `   (${p95 < budget ? "within" : "OVER"} ${budget} ${unit}, p95)`;
    console.log(`${label.padEnd(36)} median ${median.toFixed(1).padStart(8)} ${unit}   p95 ${p95.toFixed(1).padStart(8)} ${unit}   max ${max.toFixed(1).padStart(8)} ${unit}   n=${values.length}${verdict}`);
  };
  row("Open project… click to laid out", fromClick, "ms", 1000);
  row("file text in the page to laid out", fromText, "ms", 1000);
  row("script heap after the open", heaps, "MB", 300);
  row("DOM nodes after the open", nodes, "", null);
  row("keystroke in a cue's text", keystrokes, "ms", 16);
  console.log(`script heap after ${KEYSTROKES} keystrokes: ${heapAfterTyping.toFixed(1)} MB; after ${BURSTS} more undo steps of typing: ${heapAfterBursts.toFixed(1)} MB`);
});

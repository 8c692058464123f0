// Times the editor core on 10,000 cues: post-processing of a transcript, SRT parsing and writing,
// and the timeline's drag operations. Not a test: it prints figures. Run with `npm run bench`.
// Vite's module runner loads the TypeScript modules as the page would get them.
import { runnerImport } from "vite";

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname, { configFile: false, logLevel: "error" })).module;
const { postProcessTranscript } = await load("../src/lib/postProcess.ts");
const { parseSrtCues, writeSrtText } = await load("../src/lib/srt.ts");
const { moveCueGroup, linkedGroupOf, planSnapDrop, applySnapDrop, trimLinked } = await load("../src/lib/timelineDrag.ts");
const { updateCue } = await load("../src/lib/cues.ts");

const COUNT = 10_000;
const RUNS = 7;

// A recogniser-like transcript: sentences cut into pieces of about two seconds, with short pauses, an
// occasional repeat and now and then two voices at once.
const WORDS = "so we went down to the river and um the water was cold but you know nobody cared at all because the sun was out".split(" ");
function rawTranscript() {
  const cues = [];
  let t = 0;
  let seed = 42;
  const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31);
  for (let i = 0; i < COUNT; i++) {
    const words = 3 + Math.floor(random() * 7);
    const start = Math.floor(random() * words);
    let text = Array.from({ length: words }, (_, k) => WORDS[(start + k) % WORDS.length]).join(" ");
    if (random() < 0.3) text = `${text[0].toUpperCase()}${text.slice(1)}.`;
    if (random() < 0.05 && cues.length > 0) text = cues[cues.length - 1].text;
    const length = 1200 + Math.floor(random() * 1600);
    const overlap = random() < 0.03 ? -600 : 0;
    cues.push({ id: `raw-${i}`, startMs: t + overlap, endMs: t + overlap + length, text });
    t += length + Math.floor(random() * 500);
  }
  return cues;
}

let nextId = 0;
const newId = () => `id-${++nextId}`;

// Wall time, and the process's CPU time (all its threads, the garbage collector's included), which
// stays meaningful when other work loads the machine.
function time(label, run) {
  run(); // warm-up, so the figures show steady work rather than the first compilation
  const wall = [];
  const cpu = [];
  let result;
  for (let i = 0; i < RUNS; i++) {
    const cpuBefore = process.cpuUsage();
    const begin = performance.now();
    result = run();
    wall.push(performance.now() - begin);
    const used = process.cpuUsage(cpuBefore);
    cpu.push((used.user + used.system) / 1000);
  }
  const median = (values) => values.slice().sort((a, b) => a - b)[RUNS >> 1];
  const ms = (value) => value.toFixed(2).padStart(8);
  console.log(`${label.padEnd(48)} wall median ${ms(median(wall))} ms, best ${ms(Math.min(...wall))} ms   cpu median ${ms(median(cpu))} ms`);
  return result;
}

const raw = rawTranscript();
const { loadavg, cpus } = await import("node:os");
console.log(`editor core, ${COUNT.toLocaleString("en-US")} cues, ${RUNS} runs each (Node ${process.version}, ${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
const processed = time("postProcessTranscript", () => postProcessTranscript(raw, { language: "en", newId }));
time("postProcessTranscript, trusted timestamps", () => postProcessTranscript(raw, { language: "en", newId, trustWordTimestamps: true }));

const srt = writeSrtText(raw, "both");
const parsed = time(`parseSrtCues (${(srt.length / 1024).toFixed(0)} KiB)`, () => parseSrtCues(srt, newId));
time("writeSrtText, both languages", () => writeSrtText(parsed, "both"));

const cues = processed;
const middle = cues[cues.length >> 1];
const group = linkedGroupOf(cues, middle.id);
const limit = cues[cues.length - 1].endMs + 10_000;
time("moveCueGroup (one pointer move)", () => moveCueGroup(cues, middle.id, group, 137, limit));
time("trimLinked (one pointer move)", () => trimLinked(cues, middle.id, "end", middle.endMs + 50, limit));
time("planSnapDrop + applySnapDrop (one pointer move)", () =>
  applySnapDrop(cues, middle.id, planSnapDrop(cues, middle.id, middle.startMs + 40, limit)),
);
time("updateCue (a typed time)", () => updateCue(cues, middle.id, { startMs: middle.startMs + 10 }, limit));
console.log(`post-processing kept ${processed.length.toLocaleString("en-US")} cues`);

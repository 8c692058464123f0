// Times the style card's font picker opening with 2,000 installed families in Debian's Chromium, on the
// production build: from the click on the Font button to the list laid out and painted (the frame after
// the click). The families are the machine's own (fc-list) filled up with names no font has, each of
// which the browser looks up and falls back from, as it does for a face not yet loaded. The first
// opening is the one a user waits for; later ones find the faces looked up. Not a test: it prints figures.
// Run with `npm run bench:fonts`.
import { execFileSync } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { START_REPLIES, stats, withBuiltPage } from "./editorPage.mjs";

const COUNT = 2000;
const OPENINGS = 15;
const BUDGET_MS = 300;

const installed = [...new Set(execFileSync("fc-list", [":", "family"], { encoding: "utf8" }).split("\n").map((line) => line.split(",")[0].trim()).filter(Boolean))];
const families = [...installed, ...Array.from({ length: COUNT - installed.length }, (_, i) => `Bench Family ${String(i).padStart(4, "0")}`)];

const times = await withBuiltPage({ shell: () => ({ replies: { ...START_REPLIES, list_system_fonts: { value: families } } }) }, async (page, server) => {
  await page.goto(server.url);
  await page.getByRole("application").waitFor();
  await page.getByRole("tab", { name: "Subtitles" }).click();
  await page.getByRole("button", { name: "Style", exact: true }).click();
  await page.getByTestId("style-card").getByRole("button", { name: "Font" }).waitFor();
  return page.evaluate(async (openings) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const button = document.querySelector('[data-testid=style-card] button[aria-label="Font"]');
    const samples = [];
    for (let i = 0; i < openings; i++) {
      await frame();
      const begin = performance.now();
      button.click();
      // React commits the click's change before the event returns; the frame after it paints the list.
      await frame();
      void document.querySelector('[role=listbox]').getBoundingClientRect();
      samples.push(performance.now() - begin);
      button.click();
      await frame();
    }
    return samples;
  }, OPENINGS);
});

console.log(`Font picker with ${COUNT.toLocaleString("en-US")} families (${installed.length} installed), production build (${cpus().length} CPUs, load ${loadavg()[0].toFixed(1)})`);
const later = stats(times.slice(1));
console.log(`first opening ${times[0].toFixed(1)} ms   later openings median ${later.median.toFixed(1)} ms, max ${later.max.toFixed(1)} ms   (budget ${BUDGET_MS} ms: ${times[0] < BUDGET_MS && later.max < BUDGET_MS ? "within" : "OVER"})`);

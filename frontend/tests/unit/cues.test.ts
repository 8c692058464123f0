import { describe, expect, it } from "vitest";
import {
  addCueAt,
  attachSecondaryText,
  carryEditedText,
  cueAt,
  cueSeekMs,
  cuesAt,
  duplicateCue,
  fitCueTimes,
  randomCueId,
  sortCues,
  splitCueAt,
  uniqueCueIds,
  updateCue,
  withCueTimes,
  type Cue,
} from "../../src/lib/cues";
import { buildAssScript } from "../../src/lib/ass";
import { writeSrtText } from "../../src/lib/srt";
import { defaultPrimaryStyle } from "../../src/lib/subtitleStyle";
import {
  applySnapDrop,
  linkedGroupOf,
  moveCueFree,
  moveCueGroup,
  planSnapDrop,
  setCueEndFree,
  setCueStartFree,
  trimLinked,
} from "../../src/lib/timelineDrag";
import { cue, sequentialIds, spans } from "./support/cueFactory";

describe("sorting and lookup", () => {
  it("sorts by start, then end, keeping equal pairs in order", () => {
    const list = [cue("c", 500, 900), cue("a", 0, 800), cue("b", 0, 400), cue("d", 0, 400)];
    expect(sortCues(list).map((c) => c.id)).toEqual(["b", "d", "a", "c"]);
  });

  const list = [cue("a", 0, 1000), cue("b", 1000, 2000), cue("z", 2500, 2500), cue("c", 3000, 4000)];
  it.each([
    [500, ["a"]],
    [1000, ["b"]], // touching cues: the later one
    [2500, ["z"]], // zero-length cue at its own time
    [2700, []],
    [4000, ["c"]], // the exact end of the last cue
  ])("cuesAt(%d) is %j", (t, ids) => {
    expect(cuesAt(list, t).map((c) => c.id)).toEqual(ids);
  });

  it("cueAt is the first shown cue or null", () => {
    expect(cueAt([cue("a", 0, 1000), cue("b", 500, 1500)], 700)?.id).toBe("a");
    expect(cueAt(list, 2700)).toBeNull();
  });

  // A list in any order answers as the sorted list does.
  const unsorted = [cue("late", 600, 1500), cue("wide", 0, 2000), cue("tie2", 300, 900), cue("early", 0, 1000), cue("tie1", 300, 900)];
  it.each([
    [700, ["early", "wide", "tie2", "tie1", "late"]],
    [3000, []],
  ])("cuesAt(%d) of an unsorted list is %j", (t, ids) => {
    expect(cuesAt(unsorted, t).map((c) => c.id)).toEqual(ids);
    expect(cueAt(unsorted, t)?.id ?? null).toBe(ids[0] ?? null);
  });

  it("of cues ending exactly at t with nothing running, answers the last in sorted order", () => {
    expect(cuesAt([cue("b", 500, 1000), cue("a", 0, 1000)], 1000).map((c) => c.id)).toEqual(["b"]);
    expect(cuesAt([cue("b", 500, 1000), cue("c", 500, 1000), cue("a", 0, 1000)], 1000).map((c) => c.id)).toEqual(["c"]);
  });

  it.each([
    [cue("a", 10_000, 12_000), 10_001],
    [cue("a", 10_000, 10_001), 10_000],
    [cue("a", 10_000, 10_002), 10_001],
  ])("cueSeekMs of %j is %d", (c, ms) => {
    expect(cueSeekMs(c)).toBe(ms);
  });

  it("makes version-4 UUIDs", () => {
    expect(randomCueId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(randomCueId()).not.toBe(randomCueId());
  });
});

describe("fitting times into the gap", () => {
  const list = [cue("a", 0, 1000), cue("b", 2000, 3000), cue("c", 5000, 6000)];
  it.each([
    ["inside its gap", "b", 1500, 3500, 10_000, [1500, 3500]],
    ["start before the previous end", "b", 500, 3000, 10_000, [1000, 3000]],
    ["end past the next start", "b", 2000, 9000, 10_000, [2000, 5000]],
    ["start pushed to keep 200 ms", "b", 4900, 5000, 10_000, [4800, 5000]],
    ["last cue bounded by the limit", "c", 5000, 12_000, 8000, [5000, 8000]],
    ["last cue without a limit", "c", 5000, 12_000, undefined, [5000, 12_000]],
    ["a limit of 0 allows no change", "c", 5500, 5800, 0, [5000, 6000]],
    ["unknown id", "x", -50, 20, 10_000, [0, 200]],
  ] as const)("%s", (_, id, start, end, limit, expected) => {
    const fitted = fitCueTimes(list, id, start, end, limit);
    expect([fitted.startMs, fitted.endMs]).toEqual(expected);
  });

  it("leaves times alone in a gap under 200 ms", () => {
    const tight = [cue("a", 0, 1000), cue("b", 1000, 1100), cue("c", 1150, 2000)];
    expect(fitCueTimes(tight, "b", 900, 1300, 10_000)).toEqual({ startMs: 1000, endMs: 1100 });
  });
});

describe("updateCue", () => {
  const list = [cue("a", 0, 1000), cue("b", 2000, 3000)];

  it("applies a patch, keeps the id and sorts", () => {
    const next = updateCue(list, "b", { id: "nope", text: "Hi", startMs: 1200 } as never, 10_000);
    expect(next).toEqual([cue("a", 0, 1000), cue("b", 1200, 3000, "Hi")]);
  });

  it("returns the same list when nothing changes", () => {
    expect(updateCue(list, "b", { text: "b" }, 10_000)).toBe(list);
    expect(updateCue(list, "missing", { text: "x" }, 10_000)).toBe(list);
  });

  it("with no media open changes texts but never times", () => {
    const timed = updateCue(list, "b", { startMs: 2500 }, 0);
    expect(timed).toBe(list);
    expect(updateCue(list, "b", { text: "new" }, 0)[1]).toEqual(cue("b", 2000, 3000, "new"));
  });

  it("a text edit pulls a cue that overlaps its previous neighbour back into its gap", () => {
    const overlapping = [cue("a", 0, 1000), cue("b", 800, 3000)];
    expect(spans(updateCue(overlapping, "b", { text: "x" }, 10_000))).toEqual([["a", 0, 1000], ["b", 1000, 3000]]);
    const tight = [cue("a", 0, 1000), cue("b", 800, 3000), cue("c", 1100, 4000)];
    expect(updateCue(tight, "b", { text: "x" }, 10_000)[1]).toEqual(cue("b", 800, 3000, "x"));
  });

  it("removes a field patched to undefined (a cleared second text)", () => {
    const withSecondary = [cue("a", 0, 1000, "Hi", { textSecondary: "Hallo" })];
    const cleared = updateCue(withSecondary, "a", { textSecondary: undefined }, 10_000);
    expect(cleared[0]).toEqual(cue("a", 0, 1000, "Hi"));
    expect("textSecondary" in cleared[0]).toBe(false);
  });
});

describe("one cue's new times in a long list", () => {
  // The stable sort of the changed list: what a one-cue change must answer, ties in their old order
  // (a change to the times the cue has already leaves the list as it is).
  const reference = (list: readonly Cue[], id: string, startMs: number, endMs: number) => {
    const old = list.find((c) => c.id === id);
    if (old?.startMs === startMs && old.endMs === endMs) return list;
    return list.map((c) => (c.id === id ? { ...c, startMs, endMs } : c)).sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
  };

  it("places the cue where a full sort would, ties included, in sorted and unsorted lists", () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    for (let round = 0; round < 400; round++) {
      // Few distinct times, so that most cues tie with others.
      const list = Array.from({ length: 2 + random(12) }, (_, i) => {
        const start = random(5) * 100;
        return cue(`c${i}`, start, start + 100 + random(3) * 100);
      });
      const sorted = round % 4 === 0 ? list : sortCues(list);
      const target = sorted[random(sorted.length)];
      const start = random(6) * 100;
      const end = start + 100 + random(3) * 100;
      expect(spans(withCueTimes(sorted, target.id, start, end))).toEqual(spans(reference(sorted, target.id, start, end)));
    }
  });
});

describe("adding, duplicating, splitting", () => {
  it.each([
    ["at a free time", [cue("a", 0, 1000)], 3000, 10_000, [["a", 0, 1000], ["new-1", 3000, 5500]]],
    ["inside a cue: at its end", [cue("a", 0, 1000)], 500, 10_000, [["a", 0, 1000], ["new-1", 1000, 3500]]],
    ["next cue 1,000 ms after t", [cue("a", 4000, 5000)], 3000, 10_000, [["new-1", 3000, 4000], ["a", 4000, 5000]]],
    ["near the media end", [], 9000, 9500, [["new-1", 9000, 9500]]],
  ] as const)("addCueAt %s", (_, list, t, limit, expected) => {
    const next = addCueAt(list, t, 2500, limit, sequentialIds());
    expect(spans(next)).toEqual(expected);
    expect(next.find((c) => c.id === "new-1")?.text).toBe("New subtitle");
  });

  it.each([
    ["150 ms between two cues", [cue("a", 0, 1000), cue("b", 1150, 2000)], 1000, 10_000],
    ["no media open", [], 0, 0],
    ["no bound at all", [cue("a", 0, 1000)], 3000, undefined],
  ] as const)("addCueAt adds nothing: %s", (_, list, t, limit) => {
    const before = [...list];
    expect(addCueAt(before, t, 2500, limit, sequentialIds())).toBe(before);
  });

  it("duplicates a cue with its texts and speaker into the room after it", () => {
    const list = [cue("a", 0, 1000, "Hi", { textSecondary: "Hallo", speakerId: 1, speakerLabel: "Speaker 2" }), cue("b", 1600, 2000)];
    const next = duplicateCue(list, "a", sequentialIds());
    expect(next[1]).toEqual(cue("new-1", 1000, 1600, "Hi", { textSecondary: "Hallo", speakerId: 1, speakerLabel: "Speaker 2" }));
  });

  it("duplicates the last cue at full length even past the media end", () => {
    expect(spans(duplicateCue([cue("a", 8000, 10_000)], "a", sequentialIds()))).toEqual([
      ["a", 8000, 10_000],
      ["new-1", 10_000, 12_000],
    ]);
  });

  it("does not duplicate into a room under 200 ms", () => {
    const list = [cue("a", 0, 1000), cue("b", 1150, 2000)];
    expect(duplicateCue(list, "a", sequentialIds())).toBe(list);
  });

  it("splits anywhere strictly inside; the second half carries both texts", () => {
    const list = [cue("a", 0, 1000, "Hello", { textSecondary: "Hallo", speakerId: 2, speakerLabel: "Speaker 3" })];
    const next = splitCueAt(list, "a", 1, sequentialIds());
    expect(next).toEqual([
      cue("a", 0, 1, "Hello", { textSecondary: "Hallo", speakerId: 2, speakerLabel: "Speaker 3" }),
      cue("new-1", 1, 1000, "Hello\nHallo", { speakerId: 2, speakerLabel: "Speaker 3" }),
    ]);
    expect(splitCueAt(list, "a", 0, sequentialIds())).toBe(list);
    expect(splitCueAt(list, "a", 1000, sequentialIds())).toBe(list);
  });
});

describe("second language and re-timing", () => {
  it("attaches the most overlapping secondary text, the earlier on a tie", () => {
    const primary = [cue("p1", 1000, 2000, "one"), cue("p2", 3000, 4000, "two", { textSecondary: "keep" })];
    const secondary = [cue("s1", 500, 1500, "eins"), cue("s2", 1500, 2500, "zwei"), cue("s3", 4000, 5000, "touching")];
    const next = attachSecondaryText(primary, secondary);
    expect(next.map((c) => c.textSecondary)).toEqual(["eins", "keep"]);
  });

  it("finds the overlap of a long secondary cue that started well before", () => {
    const primary = [cue("p1", 5000, 6000, "late")];
    const secondary = [cue("long", 0, 10_000, "lang"), cue("short", 100, 200, "kurz")];
    expect(attachSecondaryText(primary, secondary)[0].textSecondary).toBe("lang");
  });

  it("returns the primary list itself when no text changes", () => {
    const primary = [cue("p1", 0, 1000, "one")];
    expect(attachSecondaryText(primary, [])).toBe(primary);
  });

  it("keeps edited texts only when the counts match", () => {
    const old = Array.from({ length: 10 }, (_, i) => cue(`o${i}`, i * 1000, i * 1000 + 900, i === 3 ? "  " : `edited ${i}`));
    const fresh = Array.from({ length: 10 }, (_, i) => cue(`n${i}`, i * 1100, i * 1100 + 800, `raw ${i}`));
    const carried = carryEditedText(old, fresh);
    expect(carried.map((c) => c.text)).toEqual(old.map((c, i) => (i === 3 ? "raw 3" : c.text)));
    expect(spans(carried)).toEqual(spans(fresh));

    const fewer = fresh.slice(0, 9);
    expect(carryEditedText(old, fewer)).toBe(fewer);
    expect(carryEditedText(old, [])).toBe(old);
    expect(carryEditedText([], fresh)).toBe(fresh);
  });

  it("carries the old second text when there is one", () => {
    const old = [cue("o", 0, 1000, "a", { textSecondary: "A" }), cue("p", 1000, 2000, "b")];
    const fresh = [cue("n", 0, 900, "x", { textSecondary: "X" }), cue("m", 900, 2000, "y", { textSecondary: "Y" })];
    expect(carryEditedText(old, fresh).map((c) => [c.text, c.textSecondary])).toEqual([
      ["a", "A"],
      ["b", "Y"],
    ]);
  });
});

describe("ids from outside", () => {
  it("gives a cue whose id an earlier cue holds a new one, and keeps a list of unique ids as it is", () => {
    const list = [cue("a", 0, 1), cue("b", 1, 2), cue("a", 2, 3), cue("a", 3, 4)];
    expect(uniqueCueIds(list, sequentialIds()).map((c) => c.id)).toEqual(["a", "b", "new-1", "new-2"]);
    const unique = [cue("a", 0, 1), cue("b", 1, 2)];
    expect(uniqueCueIds(unique)).toBe(unique);
    expect(new Set(uniqueCueIds(list, () => "a").map((c) => c.id)).size).toBe(4);
  });
});

describe("times and limits that are not finite numbers", () => {
  const list = [cue("a", 0, 1000, "A"), cue("b", 2000, 3000, "B")];
  const bad = [Number.NaN, Infinity, -Infinity];

  it.each(bad)("a text edit with the limit %s applies the text and keeps the times", (limit) => {
    expect(updateCue(list, "b", { text: "Bee" }, limit)).toEqual([list[0], cue("b", 2000, 3000, "Bee")]);
  });

  it.each(bad)("a time of %s leaves the list as it is", (t) => {
    expect(updateCue(list, "a", { startMs: t }, 10_000)).toBe(list);
    expect(updateCue(list, "a", { endMs: t, text: "x" }, 10_000)).toBe(list);
    expect(addCueAt(list, t, 2500, 10_000)).toBe(list);
    expect(addCueAt(list, 1200, t, 10_000)).toBe(list);
    expect(splitCueAt(list, "a", t)).toBe(list);
    expect(fitCueTimes(list, "a", t, 900, 10_000)).toEqual({ startMs: 0, endMs: 1000 });
    for (const [label, run] of timelineOperations(t)) expect(run(), label).toBe(list);
  });

  it("adds a cue while the media's duration is still unknown only when the next cue bounds it", () => {
    expect(spans(addCueAt(list, 1000, 2500, Number.NaN, sequentialIds()))).toEqual([
      ["a", 0, 1000],
      ["new-1", 1000, 2000],
      ["b", 2000, 3000],
    ]);
    expect(addCueAt(list, 4000, 2500, Number.NaN)).toBe(list);
  });

  it("no writer puts a non-finite time into a file", () => {
    const broken = [cue("x", Number.NaN, Infinity, "Broken")];
    expect(writeSrtText(broken)).toBe("1\n00:00:00,000 --> 00:00:00,000\nBroken");
    expect(buildAssScript(broken, defaultPrimaryStyle)).toContain("Dialogue: 0,0:00:00.00,0:00:00.00,Default,,0,0,0,,Broken");
  });

  function timelineOperations(t: number): Array<[string, () => unknown]> {
    return [
      ["moveCueFree start", () => moveCueFree(list, "a", t, 1000, 10_000)],
      ["moveCueFree limit", () => moveCueFree(list, "a", 500, 1000, t)],
      ["moveCueGroup", () => moveCueGroup(list, "a", linkedGroupOf(list, "a"), t, 10_000)],
      ["moveCueGroup limit", () => moveCueGroup(list, "a", linkedGroupOf(list, "a"), 100, t)],
      ["setCueStartFree", () => setCueStartFree(list, "b", t, 10_000)],
      ["setCueEndFree limit", () => setCueEndFree(list, "b", 2500, t)],
      ["trimLinked", () => trimLinked(list, "a", "end", t, 10_000)],
      ["trimLinked limit", () => trimLinked(list, "b", "end", 3500, t)],
      ["snap drop", () => applySnapDrop(list, "a", planSnapDrop(list, "a", t, 10_000))],
    ];
  }
});

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { sortCues, type Cue } from "../../src/lib/cues";
import {
  cleanTexts,
  dropBeforeSpeech,
  dropOverlappingDuplicates,
  dropRepeats,
  dropTinyCues,
  fixTimings,
  groupSentences,
  postProcessTranscript,
  resolveOverlaps,
  retimeThinChains,
  snapToSpeech,
  splitReadable,
  tightenCues,
  type PostProcessOptions,
} from "../../src/lib/postProcess";
import { parseSrtCues } from "../../src/lib/srt";
import { findSplitPoint } from "../../src/lib/transcriptText";
import { cue, sequentialIds, spans } from "./support/cueFactory";

const tuning = (trusted = false) => ({
  maxChars: 42,
  maxDurationMs: 4000,
  minDurationMs: 1000,
  maxGapMs: 1000,
  outPadMs: 180,
  chainGapMs: 66,
  trusted,
  newId: sequentialIds(),
});
const timesAndTexts = (cues: readonly Cue[]) => cues.map((c) => [c.startMs, c.endMs, c.text]);

describe("step 1: repeats", () => {
  it("keeps the first of a run of repeats within 2.5 s and drops blank texts", () => {
    const list = [
      cue("b", 1500, 2500, "hello there, my friend!"),
      cue("a", 0, 1000, "Hello there my friend"),
      cue("c", 2500, 3000, "Hello there my friend."),
      cue("blank", 3100, 3200, "  "),
      cue("d", 4000, 5000, "Something else entirely"),
      cue("e", 7500, 8000, "Something else entirely"),
      cue("f", 10_501, 11_000, "Something else entirely"),
    ];
    expect(dropRepeats(list).map((c) => c.id)).toEqual(["a", "d", "f"]);
  });

  it("never takes texts without ASCII letters for repeats", () => {
    const list = [cue("a", 0, 1000, "你好世界"), cue("b", 1000, 2000, "你好世界")];
    expect(dropRepeats(list)).toHaveLength(2);
    expect(dropOverlappingDuplicates([cue("a", 0, 2000, "你好世界"), cue("b", 500, 1500, "你好世界")])).toHaveLength(2);
  });

  // Written with blanks and punctuation, what is left of these once their letters are set aside is
  // blanks alone, the same for every sentence.
  it.each([
    ["ru", ["Привет, как дела?", "Где мой кот?", "Мы идём домой."]],
    ["ko", ["안녕하세요, 여러분.", "고양이는 어디 있어요?", "집에 갑시다."]],
    ["el", ["Γεια σου, φίλε.", "Πού είναι αυτό;", "Πάμε στο σπίτι."]],
    ["zh", ["你好, 大家 好。", "我的 猫 在 哪里?", "我们 回家 吧。"]],
  ])("keeps different %s sentences in every step that compares texts", (language, sentences) => {
    const close = sentences.map((text, i) => cue(`s${i}`, i * 1500, i * 1500 + 1200, text));
    expect(dropRepeats(close).map((c) => c.text)).toEqual(sentences);
    const overlapping = sentences.map((text, i) => cue(`o${i}`, i * 100, 3000 + i * 100, text));
    expect(dropOverlappingDuplicates(overlapping).map((c) => c.text)).toEqual(sentences);
    const processed = postProcessTranscript(close, options({ language }));
    for (const sentence of sentences) {
      expect(processed.map((c) => c.text).join(" "), sentence).toContain(sentence.slice(0, 3));
    }
  });
});

describe("step 2: before the first speech", () => {
  it("drops cues ending 200 ms or more before the speech", () => {
    const list = [cue("early", 0, 4800), cue("edge", 0, 4801)];
    expect(dropBeforeSpeech(list, 5000).map((c) => c.id)).toEqual(["edge"]);
    expect(dropBeforeSpeech(list, 0)).toBe(list);
    expect(dropBeforeSpeech(list, null)).toBe(list);
  });
});

describe("step 3: tightening", () => {
  it("gives each word of a long cue an equal share of its budget, starting when the word was spoken", () => {
    expect(timesAndTexts(tightenCues([cue("a", 0, 1600, "one two three")], sequentialIds()))).toEqual([
      [0, 427, "one"],
      [533, 960, "two"],
      [1067, 1493, "three"],
    ]);
    // Squeezed into its budget from the start, the last word would show 7 s before it was said.
    expect(tightenCues([cue("a", 0, 10_000, "we walked for hours")], sequentialIds()).map((c) => c.startMs)).toEqual([0, 2500, 5000, 7500]);
  });

  it("ends a one-word cue of 900 ms or more 450 ms after its start and cuts others to their budget", () => {
    expect(spans(tightenCues([cue("a", 0, 1000, "word"), cue("b", 2000, 3400, "go on"), cue("c", 5000, 5800, "fine")]))).toEqual([
      ["a", 0, 450],
      ["b", 2000, 3280],
      ["c", 5000, 5800],
    ]);
  });

  it("splits even a short cue of several words when it sits in a two-second grid", () => {
    const grid = [
      cue("g0", 0, 2000, "go on"),
      cue("g1", 2000, 4000, "go on"),
      cue("short", 4000, 5200, "go on"),
      cue("g3", 6000, 8000, "go on"),
      cue("g4", 8000, 10_000, "go on"),
    ];
    const split = tightenCues(grid, sequentialIds());
    expect(split).toHaveLength(10);
    expect(timesAndTexts(split.slice(4, 6))).toEqual([
      [4000, 4600, "go"],
      [4600, 5200, "on"],
    ]);
    const noGrid = tightenCues([grid[0], grid[2], grid[3]], sequentialIds());
    expect(noGrid.map((c) => c.id)).toEqual(["new-1", "new-2", "short", "new-3", "new-4"]);
  });
});

describe("step 4: thin chains", () => {
  const thin = [cue("a", 0, 900, "The"), cue("b", 2000, 2300, "cat"), cue("c", 4000, 4900, "sat.")];

  it("cuts a sentence spread thinly to equal slots of its reading time, each cue within its own time", () => {
    // Slots of 427 ms from the chain's start would show "cat" and "sat." seconds before they were said.
    expect(spans(retimeThinChains(thin))).toEqual([
      ["a", 0, 427],
      ["b", 2000, 2300],
      ["c", 4000, 4427],
    ]);
    expect(spans(retimeThinChains(thin, 100))[0]).toEqual(["a", 100, 527]);
  });

  it("keeps chains that end sentences or leave too long a pause", () => {
    const apart = [cue("a", 0, 500, "Hello."), cue("b", 2000, 2500, "World")];
    expect(spans(retimeThinChains(apart))).toEqual(spans(apart));
    const farApart = [cue("a", 0, 300, "The"), cue("b", 16_000, 16_300, "cat")];
    expect(spans(retimeThinChains(farApart))).toEqual(spans(farApart));
  });
});

describe("step 5: sentences", () => {
  it.each([
    ["closes at a sentence end", [cue("a", 0, 500, "Hello"), cue("b", 600, 1000, "world."), cue("c", 1100, 1500, "Next")], [[0, 1000, "Hello world."], [1100, 1500, "Next"]]],
    ["closes after a pause over a second", [cue("a", 0, 500, "one"), cue("b", 1501, 2000, "two")], [[0, 500, "one"], [1501, 2000, "two"]]],
    ["closes at a stop before a capital after 400 ms", [cue("a", 0, 500, "Wow!"), cue("b", 1000, 1500, "Then")], [[0, 500, "Wow!"], [1000, 1500, "Then"]]],
    ["keeps a short exclamation with a lower-case follower", [cue("a", 0, 500, "Wow!"), cue("b", 1000, 1500, "then")], [[0, 1500, "Wow! then"]]],
    ["keeps a group's whole time: reading-time cuts come with the pieces", [cue("a", 0, 5000, "Hi")], [[0, 5000, "Hi"]]],
  ] as const)("%s", (_, list, expected) => {
    expect(timesAndTexts(groupSentences(list, tuning()))).toEqual(expected);
  });

  it("keeps a run-on sentence of any length whole, with all of its time", () => {
    const pieces = Array.from({ length: 11 }, (_, i) => cue(`p${i}`, i * 1600, (i + 1) * 1600, `words of piece ${i}`));
    expect(timesAndTexts(groupSentences(pieces, tuning()))).toEqual([[0, 17_600, pieces.map((c) => c.text).join(" ")]]);
  });
});

describe("step 6: readable cues", () => {
  it("splits at and, dropping the word, and gives each half the time its words were spoken", () => {
    // Spoken evenly over 3 s, 50 characters: "then" begins at character 16, at 960 ms.
    const list = [cue("a", 0, 3000, "I went home and then I slept well tonight, finally")];
    expect(timesAndTexts(splitReadable(list, tuning()))).toEqual([
      [0, 1000, "I went home"],
      [960, 3000, "then I slept well tonight, finally"],
    ]);
  });

  it("starts each piece of a long sentence when its first word was spoken", () => {
    const words = "and then we drove all the way up the coast past the lighthouse and the old harbour".split(" ");
    const spoken = words.map((word, i) => cue(`w${i}`, i * 800, i * 800 + 500, word));
    for (const trustWordTimestamps of [false, true]) {
      const pieces = postProcessTranscript(spoken, options({ trustWordTimestamps }));
      expect(pieces.map((c) => [c.startMs, c.text])).toEqual([
        [0, "and then we drove all the way up"],
        [6400, "the coast past the"],
        [9600, "lighthouse and the old harbour"],
      ]);
    }
  });

  it("cuts a 100-character sentence first at the last blank by index 60, then again, and wraps every cue", () => {
    const text = "Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore etx";
    expect(text).toHaveLength(101);
    const cues = splitReadable([cue("a", 0, 8000, text)], tuning());
    expect(cues.map((c) => c.text)).toEqual([
      "Lorem ipsum dolor sit amet consectetur",
      "adipiscing elit sed",
      "do eiusmod tempor incididunt ut labore etx",
    ]);
    for (const c of cues) for (const line of c.text.split("\n")) expect(line.length).toBeLessThanOrEqual(42);
  });

  it("makes a short cue last a second, and keeps a trusted end within the tolerance", () => {
    expect(spans(splitReadable([cue("a", 0, 300, "Hi")], tuning()))).toEqual([["new-1", 0, 1000]]);
    expect(spans(splitReadable([cue("a", 0, 1800, "Hi you")], tuning(true)))).toEqual([["new-1", 0, 1800]]);
    expect(spans(splitReadable([cue("a", 0, 1800, "Hi you")], tuning()))).toEqual([["new-1", 0, 1280]]);
    expect(spans(splitReadable([cue("a", 0, 2000, "Hi you")], tuning(true)))).toEqual([["new-1", 0, 1280]]);
  });

  it("caps a text without any split point at 4 seconds, unwrapped when it is one word", () => {
    const word = "Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    expect(timesAndTexts(splitReadable([cue("a", 0, 6000, word)], tuning()))).toEqual([[0, 3140, word]]);
  });
});

describe("step 7: timings", () => {
  it("pads a lone cue by 180 ms within its reading budget", () => {
    expect(spans(fixTimings([cue("a", 0, 1000, "Hi")], tuning()))).toEqual([["a", 0, 1180]]);
  });

  it("stretches a short cue only up to 66 ms before the next one", () => {
    expect(spans(fixTimings([cue("a", 0, 500, "Hi"), cue("b", 800, 2500, "There you go")], tuning()))).toEqual([
      ["a", 0, 734],
      ["b", 800, 2080],
    ]);
  });

  it("merges a short cue into the cue it closely follows", () => {
    const list = [cue("a", 0, 1200, "Hi"), cue("b", 1250, 1400, "you"), cue("c", 1600, 3000, "Next one")];
    expect(timesAndTexts(fixTimings(list, tuning()))).toEqual([
      [0, 1534, "Hi you"],
      [1600, 2880, "Next one"],
    ]);
  });

  it("cuts a cue still longer than 4 seconds where its text reads best in two, when the second half was spoken", () => {
    const text = "We walked along the river for hours, and nobody said a single word the whole time";
    const halves = findSplitPoint(text)!;
    const fixed = fixTimings([cue("a", 0, 6000, text), cue("b", 10_000, 11_000, "Later")], tuning());
    expect(timesAndTexts(fixed.slice(0, 2))).toEqual([
      [0, 3037, halves[0]],
      [3037, 4280, halves[1]],
    ]);
    expect(fixed.slice(0, 2).map((c) => c.id)).toEqual(["new-1", "new-2"]);
  });
});

describe("step 8: overlaps", () => {
  it.each([
    ["ends a cue where the next starts inside it", [cue("a", 0, 1000), cue("b", 500, 1500)], [["a", 0, 500], ["b", 500, 1500]]],
    ["keeps 80 ms for a cue the next starts right after", [cue("a", 0, 1000), cue("b", 50, 1500)], [["a", 0, 80], ["b", 50, 1500]]],
    ["ends the first of two cues starting together after 80 ms", [cue("b", 0, 1500), cue("a", 0, 1000)], [["a", 0, 80], ["b", 0, 1500]]],
    ["leaves touching cues", [cue("a", 0, 1000), cue("b", 1000, 1500)], [["a", 0, 1000], ["b", 1000, 1500]]],
  ] as const)("%s", (_, list, expected) => {
    expect(spans(resolveOverlaps(list))).toEqual(expected);
  });
});

describe("step 9: snapping to speech", () => {
  const segments = [{ startMs: 1000, endMs: 3000 }];
  it.each([
    ["stretches the last cue over the speech's end", [cue("a", 900, 2500)], [["a", 900, 3000]]],
    ["starts the first cue with the speech", [cue("a", 1500, 2000)], [["a", 1000, 3000]]],
    ["stops a cue at the reach after the speech", [cue("a", 1200, 5000)], [["a", 1000, 3200]]],
    ["leaves a cue whose middle is in no segment", [cue("a", 5000, 6000)], [["a", 5000, 6000]]],
    ["moves only the outer edges of several cues", [cue("a", 1100, 1500), cue("b", 1600, 2000)], [["a", 1000, 1500], ["b", 1600, 3000]]],
  ] as const)("%s", (_, list, expected) => {
    expect(spans(snapToSpeech(list, segments))).toEqual(expected);
  });

  it("gives a cue to the first segment that reaches its middle", () => {
    const snapped = snapToSpeech([cue("a", 2100, 2200)], [{ startMs: 2300, endMs: 4000 }, { startMs: 1000, endMs: 2000 }]);
    expect(spans(snapped)).toEqual([["a", 1000, 2200]]);
  });

  it("changes nothing without segments", () => {
    const list = [cue("a", 0, 1)];
    expect(snapToSpeech(list, [])).toBe(list);
  });
});

describe("steps 10 to 12: duplicates, tiny cues, texts", () => {
  it.each([
    ["the longer text survives", [cue("a", 0, 2000, "Thank you so much"), cue("b", 500, 1500, "thank you so much!")], ["b"]],
    ["on equal text the earlier survives when it lasts as long", [cue("a", 0, 2000, "Hello there friend"), cue("b", 500, 1500, "hello there friend")], ["a"]],
    ["on equal text the longer-lasting later cue survives", [cue("a", 0, 1000, "Hello there friend"), cue("b", 500, 2500, "hello there friend")], ["b"]],
    ["touching cues are no duplicates", [cue("a", 0, 1000, "Hello there friend"), cue("b", 1000, 2500, "Hello there friend")], ["a", "b"]],
    [
      "a dropped cue stops its own scan",
      [cue("a", 0, 3000, "Good morning everyone"), cue("b", 100, 200, "good morning everyone"), cue("c", 2000, 4000, "Good morning, everyone")],
      ["c"],
    ],
  ] as const)("%s", (_, list, ids) => {
    expect(dropOverlappingDuplicates(list).map((c) => c.id)).toEqual(ids);
  });

  it("drops cues of 40 ms or less and blank ones", () => {
    expect(dropTinyCues([cue("a", 0, 40), cue("b", 0, 41), cue("c", 0, 500, " ")]).map((c) => c.id)).toEqual(["b"]);
  });

  it("cleans each text in its own language and drops what is left empty", () => {
    const list = [
      cue("a", 0, 1, "Um, yes.", { textSecondary: "Er hat recht." }),
      cue("b", 1, 2, "Uh", { textSecondary: "Egal" }),
      cue("c", 2, 3, "Fine", { textSecondary: " - " }),
    ];
    expect(cleanTexts(list, "en", "de")).toEqual([cue("a", 0, 1, "yes", { textSecondary: "Er hat recht" }), cue("c", 2, 3, "Fine")]);
  });
});

const options = (extra: Partial<PostProcessOptions> = {}): PostProcessOptions => ({ language: "en", newId: sequentialIds("pp"), ...extra });

function expectInvariants(cues: readonly Cue[]) {
  expect(cues).toEqual(sortCues(cues));
  expect(new Set(cues.map((c) => c.id)).size).toBe(cues.length);
  for (const c of cues) {
    expect(c.text.trim()).not.toBe("");
    expect(c.endMs - c.startMs).toBeGreaterThan(40);
    expect(c.speakerLabel).toBe(`Speaker ${(c.speakerId ?? 0) + 1}`);
  }
}

describe("the whole pipeline", () => {
  it("answers an empty list for no cues", () => {
    expect(postProcessTranscript([], options())).toEqual([]);
  });

  it.each([
    ["drops a repeat", [cue("a", 0, 1000, "Hello there my friend"), cue("b", 1500, 2500, "hello there, my friend!")], {}, [[0, 1180, "Hello there my friend"]]],
    ["drops cues before the speech", [cue("a", 0, 4800, "Early"), cue("b", 0, 4801, "Kept")], { firstSpeechMs: 5000 }, [[0, 1180, "Kept"]]],
    ["regroups the words of a split cue", [cue("a", 0, 1600, "one two three")], {}, [[0, 1280, "one two three"]]],
    ["cleans fillers and final stops", [cue("a", 0, 1000, "Hello."), cue("b", 3000, 4500, "Yes, um, I think so.")], {}, [[0, 1000, "Hello"], [3000, 4680, "Yes, I think so"]]],
    ["keeps fillers of other languages", [cue("a", 0, 1000, "Er hat recht.")], { language: "de" }, [[0, 1180, "Er hat recht"]]],
    ["grows a lone short cue to 1,180 ms", [cue("a", 0, 300, "Hi")], {}, [[0, 1180, "Hi"]]],
  ] as const)("%s", (_, list, extra, expected) => {
    expect(timesAndTexts(postProcessTranscript(list, options(extra)))).toEqual(expected);
  });

  it("shows the pieces of one long cue when their words were spoken, not squeezed into its reading time", () => {
    const text = "we walked for hours along the river bank while nobody said a single word";
    expect(timesAndTexts(postProcessTranscript([cue("a", 0, 14_000, text)], options()))).toEqual([
      [0, 2200, "we walked for hours along the"],
      [6000, 7280, "river bank while"],
      [9000, 10_880, "nobody said a single word"],
    ]);
  });

  it("gives two cues starting together different speakers and dashes", () => {
    const list = [cue("a", 0, 1000, "Good morning everyone."), cue("b", 0, 1200, "Completely different words.")];
    const result = postProcessTranscript(list, options());
    expect(result.map((c) => [c.startMs, c.endMs, c.text, c.speakerId])).toEqual([
      [0, 80, "- Good morning everyone", 0],
      [0, 1380, "- Completely different words", 1],
    ]);
  });

  it("with trusted timestamps keeps a two-word cue of 1,800 ms and pads it to 1,880 ms", () => {
    expect(spans(postProcessTranscript([cue("a", 0, 1800, "Hi you")], options({ trustWordTimestamps: true })))).toEqual([["pp-1", 0, 1880]]);
  });

  it("does not touch the input list", () => {
    const list = [cue("b", 1500, 2500, "Second"), cue("a", 0, 1000, "First")];
    const copy = structuredClone(list);
    postProcessTranscript(list, options());
    expect(list).toEqual(copy);
  });

  const transcript = (name: string) =>
    sortCues(parseSrtCues(readFileSync(new URL(`../fixtures/transcript/${name}.srt`, import.meta.url), "utf8"), sequentialIds("raw")));
  const golden = (name: string) => JSON.parse(readFileSync(new URL(`../fixtures/transcript/${name}.processed.json`, import.meta.url), "utf8"));

  it.each([
    ["grid", { firstSpeechMs: 4300, vadSegments: [{ startMs: 4300, endMs: 11_800 }, { startMs: 12_100, endMs: 23_900 }] }],
    ["repeats", {}],
    ["runon", {}],
  ] as const)("turns the %s transcript into readable cues (golden)", (name, extra) => {
    const result = postProcessTranscript(transcript(name), options(extra));
    expectInvariants(result);
    for (const c of result) for (const line of c.text.split("\n")) expect(line.length).toBeLessThanOrEqual(42);
    expect(result).toEqual(golden(name));
  });

  // Where every output cue's words were spoken: its words are found, in order, among the words of the
  // recogniser's own cues (less the repeats and the cues before the speech that steps 1 and 2 drop on
  // purpose, at their own times), and the cue lies within the time of the cues they came from, 500 ms either
  // way; its end may also take the padding and the one-second minimum that make short cues readable.
  // Words the clean-up removed between two output cues ("you know") may belong to either.
  function expectSpokenTimes(spokenCues: readonly Cue[], output: readonly Cue[]) {
    const wordsOf = (text: string) => text.split(/\s+/).map((word) => word.toLowerCase().replace(/[^a-z0-9']/g, "")).filter((word) => word !== "");
    const sorted = sortCues(spokenCues);
    const spoken = sorted.flatMap((c) => wordsOf(c.text).map((word) => ({ word, cue: c })));
    let next = 0;
    const found = output.map((c) =>
      wordsOf(c.text).map((word) => {
        while (next < spoken.length && spoken[next].word !== word) next++;
        expect(next, `"${word}" of "${c.text}" follows the words before it, in order`).toBeLessThan(spoken.length);
        return next++;
      }),
    );
    output.forEach((c, i) => {
      const first = i > 0 ? found[i - 1][found[i - 1].length - 1] + 1 : 0;
      const last = i + 1 < output.length ? found[i + 1][0] - 1 : spoken.length - 1;
      const from = Math.min(...found[i].map((at) => spoken[at].cue.startMs));
      const earliest = Math.min(from, spoken[first].cue.startMs);
      const to = Math.max(...spoken.slice(found[i][0], last + 1).map((word) => word.cue.endMs));
      const where = `"${c.text}" ${c.startMs}-${c.endMs}, spoken ${from}-${to}`;
      expect(c.startMs, where).toBeGreaterThanOrEqual(earliest - 500);
      expect(c.startMs, where).toBeLessThanOrEqual(to + 500);
      expect(c.endMs, where).toBeLessThanOrEqual(Math.max(to + 500 + 180, c.startMs + 1000 + 180));
    });
  }

  /** A recogniser-like transcript: sentences in pieces of one to three seconds, some overlapping. */
  function randomTranscript(count: number, seed: number): Cue[] {
    const words = "so we went down to the river and the water was cold but nobody cared at all because the sun was out".split(" ");
    const random = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31);
    const cues: Cue[] = [];
    let t = 0;
    for (let i = 0; i < count; i++) {
      const length = 2 + Math.floor(random() * 9);
      const first = Math.floor(random() * words.length);
      let text = Array.from({ length }, (_, k) => words[(first + k) % words.length]).join(" ");
      const ending = random();
      if (ending < 0.25) text = `${text[0].toUpperCase()}${text.slice(1)}.`;
      else if (ending < 0.4) text += ",";
      const duration = 800 + Math.floor(random() * 2200);
      const start = t - (random() < 0.05 ? 300 : 0);
      cues.push(cue(`r${i}`, start, start + duration, text));
      t = start + duration + Math.floor(random() * 900);
    }
    return cues;
  }

  it.each([
    ["grid", transcript("grid"), { firstSpeechMs: 4300, vadSegments: [{ startMs: 4300, endMs: 11_800 }, { startMs: 12_100, endMs: 23_900 }] }],
    ["repeats", transcript("repeats"), {}],
    ["runon", transcript("runon"), {}],
    ["random", randomTranscript(400, 7), {}],
  ] as const)("keeps every cue of the %s transcript where and when its words were spoken", (_, input, extra) => {
    for (const trustWordTimestamps of [false, true]) {
      const settings = { ...extra, trustWordTimestamps };
      const spoken = dropBeforeSpeech(dropRepeats(input), settings.firstSpeechMs);
      expectSpokenTimes(spoken, postProcessTranscript(input, options(settings)));
    }
  });

  it("keeps its invariants on overlapping, repeated and empty input", () => {
    const noisy = Array.from({ length: 60 }, (_, i) =>
      cue(`n${i}`, (i * 733) % 9000, ((i * 733) % 9000) + (i % 7) * 450, i % 5 === 0 ? " " : `line ${i % 4} and more words here, um`),
    );
    expectInvariants(postProcessTranscript(noisy, options({ vadSegments: [{ startMs: 500, endMs: 4000 }, { startMs: 6000, endMs: 8000 }] })));
  });
});

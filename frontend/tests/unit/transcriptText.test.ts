import { describe, expect, it } from "vitest";
import {
  appendCueText,
  cleanCueText,
  endsSentence,
  endsWithExclaimOrQuestion,
  endsWithStop,
  findSplitPoint,
  hasCapitalStart,
  isBlankText,
  isEnglish,
  joinCueTexts,
  normalizeForCompare,
  readingTimeMs,
  textsSimilar,
  wrapTwoLines,
} from "../../src/lib/transcriptText";

describe("text measures", () => {
  it.each([
    ["", 1000],
    ["Hi", 1000],
    ["word word word word", 1280],
    ["extraordinarily\n   wonderful", 1375], // 25 characters x 55 beat 2 x 320
    ["a b c d e f g h i j k l m n", 4000],
  ])("readingTimeMs(%j) is %d", (text, ms) => {
    expect(readingTimeMs(text)).toBe(ms);
  });

  it("joins cue texts on one line without blanks before punctuation", () => {
    expect(joinCueTexts([{ text: " Hello " }, { text: "world ,\n ok" }, { text: "\n!" }, { text: "" }, { text: "yes …" }])).toBe(
      "Hello world, ok! yes…",
    );
  });

  it("appends to joined text exactly as joining all texts at once", () => {
    const texts = ["  Hello ", "", "world ,\n ok", "\n!", "   ", "…and", "x", "; yes", "\t"];
    for (let n = 1; n <= texts.length; n++) {
      const some = texts.slice(0, n);
      expect(some.reduce(appendCueText, "")).toBe(joinCueTexts(some.map((text) => ({ text }))));
    }
  });

  it.each([
    ["Done.", true],
    ["Wait…", true],
    ['He said "no."', true],
    ["Really?'", true],
    ["Wow!", false],
    ["Stop that right now!", true],
    ["Aaaaaaaaaaaaaaaaaaaaaaaaaaah!", true],
    ["and then", false],
    ["Hello,", false],
  ])("endsSentence(%j) is %s", (text, ends) => {
    expect(endsSentence(text)).toBe(ends);
  });

  it("endsWithStop takes any stop mark, also a short exclamation", () => {
    expect([endsWithStop("Wow!"), endsWithStop("Hi.' "), endsWithStop("ok"), endsWithStop("so,")]).toEqual([true, true, false, false]);
  });

  it("reads sentence ends and capitals exactly as the plain regular-expression forms do", () => {
    const words = (text: string) => text.split(/\s+/).filter((word) => word !== "").length;
    const reference = {
      endsSentence: (text: string) => {
        const t = text.trim();
        if (/[.…?]["']?$/.test(t)) return true;
        if (/!["']?$/.test(t)) return words(t) >= 4 || t.length >= 28;
        return false;
      },
      endsWithStop: (text: string) => /[!?.…]["']?$/.test(text.trim()),
      endsWithExclaimOrQuestion: (text: string) => /[!?]["']?$/.test(text.trim()),
      hasCapitalStart: (text: string) => /^[A-Z]/.test(text.trim()),
    };
    const fast = { endsSentence, endsWithStop, endsWithExclaimOrQuestion, hasCapitalStart };
    const alphabet = ["a", "Z", " ", "\n", "\u00a0", ".", "…", "?", "!", '"', "'", "É", ","];
    let seed = 11;
    const random = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31;
    const samples = ['"', "'", ".''", '!"', "Hi! ", "   ", ""];
    for (let n = 0; n < 3000; n++) {
      samples.push(Array.from({ length: Math.floor(random() * 34) }, () => alphabet[Math.floor(random() * alphabet.length)]).join(""));
    }
    for (const text of samples) {
      for (const name of Object.keys(fast) as (keyof typeof fast)[]) {
        expect(fast[name](text), `${name}(${JSON.stringify(text)})`).toBe(reference[name](text));
      }
    }
  });

  it("measures reading time in one pass exactly as the plain regular-expression form does", () => {
    const reading = (text: string) => {
      const flat = text.replace(/\s+/g, " ").trim();
      if (flat === "") return 1000;
      return Math.min(4000, Math.max(1000, Math.round(Math.max(flat.split(" ").length * 320, flat.length * 55))));
    };
    const samples = ["! hi", "hi !", "x\u00a0\u3000y", "tab\tand\r\nCRLF", "\ufeff"];
    let seed = 7;
    const random = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31;
    const alphabet = "aZ9_' ,.!\n\t\u00a0é\u212AİΣ日-";
    for (let n = 0; n < 1000; n++) {
      samples.push(Array.from({ length: Math.floor(random() * 90) }, () => alphabet[Math.floor(random() * alphabet.length)]).join(""));
    }
    for (const text of samples) {
      expect(readingTimeMs(text), JSON.stringify(text)).toBe(reading(text));
      expect(isBlankText(text), JSON.stringify(text)).toBe(text.trim() === "");
      const kept = text.replace(/\n/g, " ").replace(/\s+/g, " ").trim().toLowerCase().replace(/[^a-z0-9_\s']/g, "");
      expect(normalizeForCompare(text), JSON.stringify(text)).toBe(/[a-z]/.test(kept) ? kept : "");
    }
  });

  it.each([
    ["Hello, World!\nIt's 5", "hello world it's 5"],
    ["Ça  va", "a va"],
    ["你好世界", ""],
    ["Привет, как дела?", ""],
    ["안녕 하세요 2024", ""],
  ])("normalizeForCompare(%j) is %j", (text, normal) => {
    expect(normalizeForCompare(text)).toBe(normal);
  });

  it.each([
    ["Hello there my friend", "hello there, my friend!", true],
    ["yes", "yes yes", false],
    ["Uh, first, the flour.", "First the flour", true],
    ["thank you for", "thank you for watching today friends", false],
    ["we went to the market today", "today we went to the market", true],
    ["we went to the market today", "we went to a different shop", false],
    ["你好世界你好世界", "你好世界你好世界", false],
    ["", "", false],
  ])("textsSimilar(%j, %j) is %s", (a, b, similar) => {
    expect(textsSimilar(a, b)).toBe(similar);
  });
});

describe("wrapping and splitting", () => {
  it.each([
    ["Short line", "Short line"],
    ["Two\nlines", "Two lines"],
    ["This sentence is long enough that it must wrap onto a second line", "This sentence is long enough that it must\nwrap onto a second line"],
    ["Supercalifragilisticexpialidocious-and-then-some-more-letters", "Supercalifragilisticexpialidocious-and-then-some-more-letters"],
  ])("wrapTwoLines(%j)", (text, wrapped) => {
    expect(wrapTwoLines(text)).toBe(wrapped);
    expect(wrapped.split("\n")[0].length <= 42 || !wrapped.includes("\n")).toBe(true);
  });

  it.each([
    ["I went home and then I slept well tonight, finally", ["I went home", "then I slept well tonight, finally"]],
    ["Cats and dogs are friends sometimes here", ["Cats and dogs are friends", "sometimes here"]], // "and" too early: a blank
    ["First of all, we need to talk about money", ["First of all,", "we need to talk about money"]],
    ["Hi there", null],
    ["Abcdefghijklmnopqrstuvwxyz", null],
  ])("findSplitPoint(%j)", (text, halves) => {
    expect(findSplitPoint(text)).toEqual(halves);
  });
});

describe("text clean-up", () => {
  it.each([
    ["Hello.", "Hello"],
    ["Yes, um, I think so.", "Yes, I think so"],
    ["It was kind of, you know, fine.", "It was fine"],
    ["I mean, it works", "it works"],
    ["Hmm... okay", "okay"],
    ["Summary of the umbrella case", "Summary of the umbrella case"],
    ["I meant it", "I meant it"],
    ["Do you know him? I mean it. What kind of music", "Do you know him? I mean it. What kind of music"],
    ["It piles up slowly, you know", "It piles up slowly"],
    ["You know, sort of, the river", "the river"],
    ["a kind offer", "a kind offer"],
    ["the sort offered", "the sort offered"],
    ["Line one.\n\num\nLine two", "Line one\nLine two"],
  ])("English %j becomes %j", (text, clean) => {
    expect(cleanCueText(text, "en")).toBe(clean);
  });

  it.each([
    ["Er hat recht.", "de", "Er hat recht"],
    ["er is, um, niets", "nl", "er is, um, niets"],
    ["Ah, je comprends.", "fr", "Ah, je comprends"],
    ["Er hat recht.", "en-GB", "hat recht"],
  ])("the filler lists apply only to English: %j in %s", (text, language, clean) => {
    expect(cleanCueText(text, language)).toBe(clean);
  });

  it.each([
    ["Wait , what ?!", "Wait, what?"],
    ["- Hello", "Hello"],
    ["— well —", "well"],
    ["Really?!", "Really?"],
    ["Bueno…", "Bueno…"],
    [",;. ", ""],
  ])("tidies punctuation in any language: %j", (text, clean) => {
    expect(cleanCueText(text, "es")).toBe(clean);
  });

  it.each([
    ["en", true],
    ["EN-us", true],
    ["english", true],
    ["eng", false],
    ["de", false],
    [undefined, false],
  ])("isEnglish(%j) is %s", (language, english) => {
    expect(isEnglish(language)).toBe(english);
  });
});

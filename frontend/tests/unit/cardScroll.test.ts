import { describe, expect, it } from "vitest";
import { nearestScrollTop, smoothScrollStart } from "../../src/lib/cardScroll";

describe("nearestScrollTop", () => {
  const view = { top: 100, bottom: 600 };
  it.each([
    ["whole in view", { top: 150, bottom: 300 }, null],
    ["touching both edges", { top: 100, bottom: 600 }, null],
    ["taller than the view and filling it", { top: 50, bottom: 700 }, null],
    ["above: its top goes to the view's top", { top: 40, bottom: 190 }, 940],
    ["cut at the bottom: its bottom goes to the view's bottom", { top: 500, bottom: 650 }, 1050],
    ["far below: its bottom goes to the view's bottom", { top: 5000, bottom: 5150 }, 5550],
    ["below and taller than the view: its top goes to the view's top", { top: 700, bottom: 1400 }, 1600],
  ])("%s", (_, card, expected) => {
    expect(nearestScrollTop(card, view, 1000)).toBe(expected);
  });

  it("never asks for a negative scrollTop", () => {
    expect(nearestScrollTop({ top: -500, bottom: -350 }, view, 100)).toBe(0);
  });
});

describe("smoothScrollStart", () => {
  it.each([
    ["a short way down stays where it is", 1000, 1400, 1000],
    ["exactly a screen stays where it is", 1000, 1500, 1000],
    ["far down starts a screen above the goal", 0, 90_000, 89_500],
    ["far up starts a screen below the goal", 90_000, 2000, 2500],
  ])("%s", (_, from, to, expected) => {
    expect(smoothScrollStart(from, to, 500)).toBe(expected);
  });
});

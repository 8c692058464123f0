import { describe, expect, it } from "vitest";
import { ConfirmPrompt } from "../../src/lib/confirmPrompt";

describe("ConfirmPrompt", () => {
  it("shows the request until answered and gives the asking flow the answer", async () => {
    const prompt = new ConfirmPrompt();
    let changes = 0;
    prompt.subscribe(() => changes++);
    const request = { title: "Delete all cues?", message: "Remove all 3 cues", confirmLabel: "Delete all", danger: true };

    const yes = prompt.ask(request);
    expect(prompt.state).toEqual(request);
    prompt.close(true);
    expect(await yes).toBe(true);
    expect(prompt.state).toBeNull();

    const no = prompt.ask({ title: "Improve timings?", message: "Cue times are replaced." });
    prompt.close(false);
    expect(await no).toBe(false);
    expect(changes).toBe(4);
  });

  it("answers a replaced question with false and ignores a close without a question", async () => {
    const prompt = new ConfirmPrompt();
    prompt.close(true);
    const first = prompt.ask({ title: "First", message: "" });
    const second = prompt.ask({ title: "Second", message: "" });
    expect(await first).toBe(false);
    expect(prompt.state?.title).toBe("Second");
    prompt.close(true);
    expect(await second).toBe(true);
  });
});

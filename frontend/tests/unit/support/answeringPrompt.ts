import { ConfirmPrompt, type ConfirmRequest } from "../../../src/lib/confirmPrompt";

/** A confirm prompt whose questions the "user" answers at once with the answer set last; it keeps every question asked. */
export function answeringPrompt(initial = true) {
  const prompt = new ConfirmPrompt();
  const questions: ConfirmRequest[] = [];
  let answer = initial;
  prompt.subscribe(() => {
    if (!prompt.state) return;
    questions.push(prompt.state);
    const given = answer;
    queueMicrotask(() => prompt.close(given));
  });
  return { prompt, questions, answerWith: (value: boolean) => (answer = value) };
}

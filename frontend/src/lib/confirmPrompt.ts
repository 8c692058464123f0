// The one yes/no question of the front end. A flow asks and awaits true or false; the dialog shows the
// open request and answers it through its two buttons.

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel?: string;
  danger?: boolean;
  /** A third answer between Cancel and the confirm button ("Discard"); only `choose` offers it. */
  otherLabel?: string;
}

export type ConfirmChoice = "confirm" | "other" | "cancel";

export const DEFAULT_CONFIRM_LABEL = "Confirm";

export class ConfirmPrompt {
  private request: ConfirmRequest | null = null;
  private answer: ((choice: ConfirmChoice) => void) | null = null;
  private readonly listeners = new Set<() => void>();

  /** The open request, or null. */
  get state(): ConfirmRequest | null {
    return this.request;
  }

  /**
   * Opens the dialog and resolves with the user's answer. A question asked while another is open
   * replaces it, and the earlier flow gets false, so no flow is left waiting for ever.
   */
  async ask(request: ConfirmRequest): Promise<boolean> {
    const { otherLabel: _ignored, ...yesOrNo } = request;
    return (await this.choose(yesOrNo)) === "confirm";
  }

  /** Like `ask`, with the request's `otherLabel` as a third answer. */
  choose(request: ConfirmRequest): Promise<ConfirmChoice> {
    this.answer?.("cancel");
    return new Promise<ConfirmChoice>((resolve) => {
      this.request = request;
      this.answer = resolve;
      this.notify();
    });
  }

  /** Answers the open request's flow and closes the dialog; without an open request it does nothing. */
  close(answer: boolean | ConfirmChoice): void {
    const settle = this.answer;
    if (!settle) return;
    this.request = null;
    this.answer = null;
    settle(answer === true ? "confirm" : answer === false ? "cancel" : answer);
    this.notify();
  }

  /** For views: called whenever the open request changes. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}

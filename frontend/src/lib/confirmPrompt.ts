// The one yes/no question of the front end. A flow asks and awaits true or false; the dialog shows the
// open request and answers it through its two buttons.

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel?: string;
  danger?: boolean;
}

export const DEFAULT_CONFIRM_LABEL = "Confirm";

export class ConfirmPrompt {
  private request: ConfirmRequest | null = null;
  private answer: ((confirmed: boolean) => void) | null = null;
  private readonly listeners = new Set<() => void>();

  /** The open request, or null. */
  get state(): ConfirmRequest | null {
    return this.request;
  }

  /**
   * Opens the dialog and resolves with the user's answer. A question asked while another is open
   * replaces it, and the earlier flow gets false, so no flow is left waiting for ever.
   */
  ask(request: ConfirmRequest): Promise<boolean> {
    this.answer?.(false);
    return new Promise<boolean>((resolve) => {
      this.request = request;
      this.answer = resolve;
      this.notify();
    });
  }

  /** Answers the open request's flow and closes the dialog; without an open request it does nothing. */
  close(confirmed: boolean): void {
    const answer = this.answer;
    if (!answer) return;
    this.request = null;
    this.answer = null;
    answer(confirmed);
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

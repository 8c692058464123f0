// What front-end logic needs of the back end, as plain functions. The bridge module provides the real
// one; tests hand in fakes. Keeping the logic on this interface keeps it free of the page and the shell.

export type Unsubscribe = () => void;

export interface Backend {
  /** Whether the page runs inside the desktop shell; outside it no flow that needs the back end runs. */
  readonly inShell: boolean;
  /** Resolves the command's JSON value; rejects with its error text. */
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves the operation that ends the subscription. */
  subscribe(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
}

/** Timers, injectable so tests can run time forward by hand. */
export interface Clock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

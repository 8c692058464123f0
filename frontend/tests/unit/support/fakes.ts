import type { Backend, Clock, Unsubscribe } from "../../../src/lib/backend";

/** A clock whose time moves only when the test says so. */
export class ManualClock implements Clock {
  now = 0;
  private nextId = 1;
  private readonly pending = new Map<number, { at: number; run: () => void }>();

  setTimeout(run: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.pending.set(id, { at: this.now + ms, run });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.now = due[1].at;
      due[1].run();
    }
    this.now = end;
  }
}

type Reply = { value: unknown } | { error: string } | "never";

/**
 * A back end that records every call and subscription in order. Replies are set per command; a
 * command without a reply rejects like a command the back end does not know.
 */
export class FakeBackend implements Backend {
  readonly log: string[] = [];
  readonly calls: Array<{ name: string; args?: Record<string, unknown> }> = [];
  private readonly replies = new Map<string, Reply>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly held = new Map<string, Array<{ settle: () => void }>>();

  constructor(readonly inShell = true) {}

  reply(name: string, value: unknown): this {
    this.replies.set(name, { value });
    return this;
  }

  fail(name: string, error: string): this {
    this.replies.set(name, { error });
    return this;
  }

  /** The command's answer waits until `release(name)`. */
  hold(name: string, value: unknown): this {
    this.replies.set(name, "never");
    this.held.set(name, []);
    this.replies.set(`${name}#held`, { value });
    return this;
  }

  release(name: string): void {
    for (const pending of this.held.get(name) ?? []) pending.settle();
    this.held.set(name, []);
  }

  invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    this.log.push(`invoke ${name}`);
    this.calls.push({ name, args });
    const reply = this.replies.get(name);
    if (reply === "never") {
      const later = this.replies.get(`${name}#held`) as { value: unknown };
      return new Promise((resolve) => this.held.get(name)!.push({ settle: () => resolve(later.value) }));
    }
    if (!reply) return Promise.reject(`unknown command ${name}`);
    return "error" in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
  }

  subscribe(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
    this.log.push(`listen ${event}`);
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  invoked(name: string): boolean {
    return this.calls.some((call) => call.name === name);
  }
}

/** Lets every settled promise run its callbacks. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

/** A storage kept in a map, optionally refusing every read and write. */
export class MemoryStore {
  readonly items = new Map<string, string>();
  constructor(private readonly refuse = false) {}
  getItem(key: string): string | null {
    if (this.refuse) throw new Error("storage refused");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuse) throw new Error("QuotaExceededError");
    this.items.set(key, value);
  }
}

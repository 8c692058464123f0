import { FakeBackend } from "./fakes";

/**
 * A back end whose text-file commands work on an in-memory folder tree, with the shell's error texts.
 * Every other command answers as set on the FakeBackend.
 */
export class FileBackend extends FakeBackend {
  readonly files = new Map<string, string>();
  /** Paths that exist but cannot be read as text (not UTF-8). */
  readonly unreadable = new Set<string>();

  override invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    const path = String(args?.path ?? "");
    if (name === "read_text_file") {
      this.calls.push({ name, args });
      if (this.unreadable.has(path)) return Promise.reject(`Could not read ${path}: stream did not contain valid UTF-8`);
      const text = this.files.get(path);
      if (text === undefined) return Promise.reject(`Could not read ${path}: No such file or directory (os error 2)`);
      // The shell refuses a file past the bound asked for before reading it (the texts here are ASCII).
      const bound = args?.maxBytes;
      if (typeof bound === "number" && text.length > bound) return Promise.reject(`Could not read ${path}: it is larger than ${bound / 1024 / 1024} MiB`);
      return Promise.resolve(text);
    }
    if (name === "read_text_file_if_exists") {
      this.calls.push({ name, args });
      if (this.unreadable.has(path)) return Promise.reject(`Could not read ${path}: stream did not contain valid UTF-8`);
      return Promise.resolve(this.files.get(path) ?? null);
    }
    if (name === "write_text_file") {
      this.calls.push({ name, args });
      this.unreadable.delete(path);
      this.files.set(path, String(args?.content));
      return Promise.resolve(null);
    }
    if (name === "remove_path_if_exists") {
      this.calls.push({ name, args });
      this.files.delete(path);
      this.unreadable.delete(path);
      return Promise.resolve(null);
    }
    return super.invoke(name, args);
  }
}

import { describe, expect, it } from "vitest";
import { AutoSrtLedger, autoSaveNote, contentDigest, removeAutoSrt, saveAutoSrt } from "../../src/lib/autoSrt";
import { MemoryStore } from "./support/fakes";
import { FileBackend } from "./support/fakeFiles";

const VIDEO = "/home/u/clips/movie.mp4";
const COPY = "/home/u/clips/movie.srt";
const never = async () => {
  throw new Error("asked");
};

function setUp() {
  const backend = new FileBackend(true);
  const store = new MemoryStore();
  return { backend, store, ledger: new AutoSrtLedger(store) };
}

describe("the automatic SRT copy", () => {
  it("never removes a user's own file in its place, nor one changed since it was written", async () => {
    const { backend, ledger } = setUp();
    backend.files.set(COPY, "1\n00:00:01,000 --> 00:00:02,000\nmine");
    expect(await removeAutoSrt(backend, ledger, VIDEO, null)).toBeNull();
    expect(backend.files.has(COPY)).toBe(true);

    await saveAutoSrt(backend, ledger, COPY, "ours", async () => true);
    backend.files.set(COPY, "ours, edited by hand");
    expect(await removeAutoSrt(backend, ledger, VIDEO, null)).toBeNull();
    expect(backend.files.get(COPY)).toBe("ours, edited by hand");

    backend.unreadable.add(COPY);
    expect(await removeAutoSrt(backend, ledger, VIDEO, null)).toBeNull();
    expect(backend.invoked("remove_path_if_exists")).toBe(false);
  });

  it("removes its own copy, also after a restart, and answers the path when nothing was there", async () => {
    const { backend, store, ledger } = setUp();
    expect(await saveAutoSrt(backend, ledger, COPY, "ours", never)).toEqual({ saved: true });
    const afterRestart = new AutoSrtLedger(store);
    expect(await removeAutoSrt(backend, afterRestart, VIDEO, null)).toBe(COPY);
    expect(backend.files.has(COPY)).toBe(false);
    expect(await removeAutoSrt(backend, afterRestart, VIDEO, null)).toBe(COPY);
    expect(await removeAutoSrt(backend, afterRestart, "movie.mp4", null)).toBeNull();
    expect(await removeAutoSrt(new FileBackend(false), afterRestart, VIDEO, null)).toBeNull();
  });

  it("asks before replacing a file it did not write; a no keeps the file", async () => {
    const { backend, ledger } = setUp();
    backend.files.set(COPY, "mine");
    const asked: string[] = [];
    const no = async (path: string) => (asked.push(path), false);
    const outcome = await saveAutoSrt(backend, ledger, COPY, "new cues", no);
    expect(asked).toEqual([COPY]);
    expect(backend.files.get(COPY)).toBe("mine");
    expect(autoSaveNote(COPY, outcome)).toBe(` · kept the existing ${COPY} (not auto-saved)`);

    expect(await saveAutoSrt(backend, ledger, COPY, "new cues", async () => true)).toEqual({ saved: true });
    expect(backend.files.get(COPY)).toBe("new cues");
    // Now it is the program's own copy: the next write goes ahead without a question.
    expect(await saveAutoSrt(backend, ledger, COPY, "newer cues", never)).toEqual({ saved: true });
  });

  it("takes a missing file as absent by the back end's answer, whatever language its error texts are in", async () => {
    const { backend, ledger } = setUp();
    const files = backend.invoke.bind(backend);
    backend.invoke = (name, args) =>
      name === "read_text_file" ? Promise.reject(`Impossible de lire ${String(args?.path)} : Aucun fichier ou dossier de ce nom`) : files(name, args);
    expect(await saveAutoSrt(backend, ledger, COPY, "cues", never)).toEqual({ saved: true });
    backend.files.delete(COPY);
    expect(await removeAutoSrt(backend, ledger, VIDEO, null)).toBe(COPY);
  });

  it("reports a failed write in its note", async () => {
    const { ledger } = setUp();
    const backend = new FileBackend(true);
    backend.invoke = async (name: string) => {
      if (name === "write_text_file") throw "Could not write /ro/movie.srt: Permission denied (os error 13)";
      return null;
    };
    const outcome = await saveAutoSrt(backend, ledger, "/ro/movie.srt", "x", never);
    expect(autoSaveNote("/ro/movie.srt", outcome)).toBe(" · could not auto-save SRT: Could not write /ro/movie.srt: Permission denied (os error 13)");
    expect(autoSaveNote("/a.srt", { saved: true })).toBe(" · saved /a.srt");
  });

  it("tells contents apart by their digest", () => {
    expect(contentDigest("abc")).toBe(contentDigest("abc"));
    expect(new Set(["abc", "abd", "acb", "abc ", ""].map(contentDigest)).size).toBe(5);
  });
});

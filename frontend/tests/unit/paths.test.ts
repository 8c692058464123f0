import { describe, expect, it } from "vitest";
import { autoSrtPath, baseNameOf, folderOf, joinPath } from "../../src/lib/paths";

describe("path texts", () => {
  it.each([
    ["C:\\clips\\talk.final.mp4", "C:\\clips", "talk.final"],
    ["/home/u/a.b/clip", "/home/u/a.b", "clip"],
    ["/video.mp4", null, "video"],
    ["video.mp4", null, "video"],
    ["", null, "subtitles"],
    ["/home/u/.hidden", "/home/u", "subtitles"],
  ])("%j: folder %j, base name %j", (path, folder, base) => {
    expect(folderOf(path)).toBe(folder);
    expect(baseNameOf(path)).toBe(base);
  });

  it.each([
    ["C:\\out\\", "a.srt", "C:\\out\\a.srt"],
    ["C:\\out", "a.srt", "C:\\out\\a.srt"],
    ["/out//", "a.srt", "/out/a.srt"],
  ])("joinPath(%j, %j) is %j", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it("places the automatic SRT copy beside the video or in the output folder", () => {
    expect(autoSrtPath("C:\\clips\\talk.final.mp4", null)).toBe("C:\\clips\\talk.final.srt");
    expect(autoSrtPath("C:\\clips\\talk.mp4", "D:\\subs\\")).toBe("D:\\subs\\talk.srt");
    expect(autoSrtPath("talk.mp4", null)).toBeNull();
    expect(autoSrtPath(null, "/out")).toBeNull();
  });
});

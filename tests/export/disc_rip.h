#pragma once
// A film as people rip it from a disc, made with FFmpeg in the test's folder: bitmap (PGS)
// subtitles, a styled ASS track and an attached font.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "media/test_media.h"

namespace qv::testing {

namespace fs = std::filesystem;

// Big-endian bytes, as PGS writes its numbers.
inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// Fields of a segment: each value with its width in bytes.
inline void put_all(std::string& out, std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  for (const auto& [value, bytes] : fields) put(out, value, bytes);
}

// One cue of disc-rip (PGS) subtitles: a white 200x20 bar shown at 0 s and taken away at 1 s,
// written segment by segment as a Blu-ray carries it.
inline std::string pgs_cue() {
  std::string out;
  auto segment = [&out](int type, std::uint32_t pts, const std::string& data) {
    out += "PG";
    put(out, pts, 4);
    put(out, 0, 4);
    put(out, type, 1);
    put(out, data.size(), 2);
    out += data;
  };
  auto display = [&](std::uint32_t pts, bool show) {
    std::string composition;
    put_all(composition, {{320, 2}, {240, 2}, {0x10, 1}, {show ? 0 : 1, 2}, {show ? 0x80 : 0, 1}, {0, 1}, {0, 1},
                          {show ? 1 : 0, 1}});
    if (show) put_all(composition, {{0, 2}, {0, 1}, {0, 1}, {40, 2}, {180, 2}});
    segment(0x16, pts, composition);
    std::string window;
    put_all(window, {{1, 1}, {0, 1}, {40, 2}, {180, 2}, {200, 2}, {20, 2}});
    segment(0x17, pts, window);
    if (show) {
      segment(0x14, pts, std::string("\x00\x00\x01\xEB\x80\x80\xFF", 7));  // palette: entry 1 white
      std::string lines;
      for (int y = 0; y < 20; ++y) lines += std::string("\x00\xC0\xC8\x01\x00\x00", 6);  // 200 px of 1, line end
      std::string object;
      put_all(object, {{0, 2}, {0, 1}, {0xC0, 1}, {lines.size() + 4, 3}, {200, 2}, {20, 2}});
      segment(0x15, pts, object + lines);
    }
    segment(0x80, pts, "");
  };
  display(0, true);
  display(90000, false);
  return out;
}

// A film as a disc rip gives it: picture and sound, an English PGS track, a Japanese ASS track
// whose cue is placed with {\pos}, and the font it is drawn with attached.
inline fs::path disc_rip(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path plain = folder / "plain.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
              plain.string()});
  std::ofstream(folder / "cue.sup", std::ios::binary) << pgs_cue();
  std::ofstream(folder / "signs.ass") <<
                     "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
                     "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                     "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                     "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                     "Style: Sign,DejaVu Sans,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
                     "0,0,7,0,0,0,1\n\n[Events]\n"
                     "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                     "Dialogue: 0,0:00:00.00,0:00:01.50,Sign,,0,0,0,,{\\pos(12,34)}Exit\n";
  const fs::path rip = folder / "film.mkv";
  run_ffmpeg({"-i", plain.string(), "-i", (folder / "cue.sup").string(), "-i", (folder / "signs.ass").string(),
              "-attach", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-map", "0", "-map", "1", "-map", "2",
              "-c", "copy", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=jpn",
              "-metadata:s:t", "mimetype=application/x-truetype-font", rip.string()});
  return rip;
}

}  // namespace qv::testing

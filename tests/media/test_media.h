#pragma once
// Media made at test time with FFmpeg's generators and espeak-ng, inside the test's own folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace qv::testing {

/// Runs a media tool and fails the test with its error output when it does not succeed.
inline void run_media_tool(const std::string& program, std::vector<std::string> args) {
  auto run = platform::run_to_end({.program = program, .args = std::move(args)});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << program << ": " << run->stderr_text;
}

inline void run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-y", "-v", "error"});
  run_media_tool("ffmpeg", std::move(args));
}

/// A 440 Hz tone from `from_s` to `to_s` inside `total_s` seconds of digital silence.
inline std::filesystem::path tone_in_silence(const std::filesystem::path& out, double from_s, double to_s,
                                             double total_s) {
  const std::string expression = "aevalsrc=exprs='if(between(t," + std::to_string(from_s) + "," +
                                 std::to_string(to_s) + "),0.5*sin(2*PI*440*t),0)':s=16000:d=" +
                                 std::to_string(total_s);
  run_ffmpeg({"-f", "lavfi", "-i", expression, out.string()});
  return out;
}

/// A short video with a picture and no audio stream.
inline std::filesystem::path video_without_audio(const std::filesystem::path& out) {
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:d=2", "-c:v", "mpeg4", out.string()});
  return out;
}

/// `text` spoken by espeak-ng after `lead_s` seconds of silence, as a 16 kHz WAV.
inline std::filesystem::path spoken_text(const std::filesystem::path& out, const std::string& text, double lead_s) {
  const auto raw = out.parent_path() / (out.stem().string() + "-raw.wav");
  run_media_tool("espeak-ng", {"-w", raw.string(), text});
  run_ffmpeg({"-i", raw.string(), "-af", "adelay=" + std::to_string(static_cast<int>(lead_s * 1000)) + ",apad=pad_dur=1",
              "-ar", "16000", "-ac", "1", out.string()});
  return out;
}

}  // namespace qv::testing

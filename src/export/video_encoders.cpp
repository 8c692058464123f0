/*
 * Finds the video encoders that can be offered for a burn-in. The text of FFmpeg's encoder list is
 * matched against a fixed table, and the NVENC entries found must then pass a one-frame test
 * encode. Test results are remembered in the registry per FFmpeg path and encoder, so later
 * listings skip the encode.
 */
#include "export/video_encoders.h"

#include <array>
#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace {

struct EncoderRow {
  const char* id;
  const char* label;
};

constexpr std::array<EncoderRow, 7> kEncoders{{
    {"libx264", "H.264 \u2014 CPU (libx264)"},
    {"libx265", "H.265 \u2014 CPU (libx265)"},
    {"libsvtav1", "AV1 \u2014 CPU (SVT-AV1)"},
    {"libaom-av1", "AV1 \u2014 CPU (libaom, slow)"},
    {"h264_nvenc", "H.264 \u2014 NVIDIA NVENC"},
    {"hevc_nvenc", "H.265 \u2014 NVIDIA NVENC"},
    {"av1_nvenc", "AV1 \u2014 NVIDIA NVENC (CUDA)"},
}};

// A driver that hangs while it starts must not hold the export panel for long.
constexpr std::chrono::seconds kTestEncodeLimit{20};

bool is_hardware_encoder(std::string_view id) { return id.find("nvenc") != std::string_view::npos; }

// The registry is entered twice, once to look up and once to store, so the slow encode runs
// between the two and not inside either. Two callers may therefore both test the same encoder; the
// later result replaces the earlier one.
bool usable_on_this_machine(EncoderCheckRegistry& checks, const std::string& ffmpeg, const std::string& encoder) {
  const std::string key = ffmpeg + '\n' + encoder;
  auto known = checks.usable.with([&](auto& usable, bool poisoned) -> std::optional<bool> {
    // A poisoned map is neither read nor written, so the encoder is then tested anew on each call.
    if (poisoned) return std::nullopt;
    auto found = usable.find(key);
    return found == usable.end() ? std::nullopt : std::optional<bool>(found->second);
  });
  if (known) return *known;
  const bool works = one_frame_encode_works(ffmpeg, encoder);
  checks.usable.with([&](auto& usable, bool poisoned) {
    if (!poisoned) usable[key] = works;
  });
  return works;
}

}  // namespace

void to_json(Json& out, const VideoEncoderOption& option) {
  out = Json::object();
  out["id"] = option.id;
  out["label"] = option.label;
}

std::vector<VideoEncoderOption> encoders_named_in(std::string_view encoder_list) {
  std::vector<VideoEncoderOption> named;
  for (const auto& row : kEncoders) {
    // Lines never span a line feed, so a match in the whole text is a match in one line.
    if (encoder_list.find(row.id) != std::string_view::npos) named.push_back({row.id, row.label});
  }
  if (named.empty()) named.push_back({"libx264", "H.264 (libx264)"});
  return named;
}

bool one_frame_encode_works(const std::string& ffmpeg_path, const std::string& encoder) {
  // At 25 frames per second 0.04 s is exactly one frame, and the null output writes no file.
  auto run = platform::run_to_end(
      {.program = ffmpeg_path,
       .args = {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=25:d=0.04",
                "-frames:v", "1", "-c:v", encoder, "-f", "null", "-"}},
      kTestEncodeLimit);
  return run && run->status.success();
}

Result<std::vector<VideoEncoderOption>> list_video_encoders(EncoderCheckRegistry& checks) {
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return Error{ffmpeg.error()};
  auto run = platform::run_to_end({.program = *ffmpeg, .args = {"-hide_banner", "-encoders"}});
  if (!run) return fail("Failed to run ffmpeg: " + system_error_part(run.error(), *ffmpeg));

  const std::string ffmpeg_text = ffmpeg->native();
  std::vector<VideoEncoderOption> usable;
  for (auto& option : encoders_named_in(run->stdout_text)) {
    // Software encoders skip the test; the order of the condition keeps them from starting FFmpeg
    // again.
    if (is_hardware_encoder(option.id) && !usable_on_this_machine(checks, ffmpeg_text, option.id)) continue;
    usable.push_back(std::move(option));
  }
  // Reached when only NVENC encoders were named and none passed.
  if (usable.empty()) return encoders_named_in("");
  return usable;
}

}  // namespace qv

#pragma once
// The soft mux: one FFmpeg command that copies every stream of the source video into a new file
// and adds one or two SRT files as subtitle tracks with language tags, re-encoding nothing but
// the subtitles.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_runner.h"

namespace qv {

struct SoftMuxOptions {
  std::string video_path{};
  std::filesystem::path primary_path{};
  std::optional<std::filesystem::path> secondary_path{};  // counts only when a non-empty file is there
  std::string output_path{};
  std::string primary_lang{};                  // empty for no tag
  std::optional<std::string> secondary_lang{};
  std::size_t source_subtitle_streams{};  // the new tracks follow the source's own
};

/// The three-letter (ISO 639-2, bibliographic) tag containers keep for a language code: "en"
/// gives "eng", "zh-CN" "chi", a three-letter code stays; empty, "auto" and "none" give none.
/// MP4 drops two-letter tags and players expect three letters in Matroska too.
std::optional<std::string> container_language_tag(std::string_view code);

/// The subtitle codec the output's container takes: "mov_text" for MP4, MOV and M4V (which cannot
/// hold SRT), "srt" otherwise.
std::string subtitle_codec_for(const std::filesystem::path& output);

/// Every FFmpeg argument after the progress arguments.
std::vector<std::string> soft_mux_args(const SoftMuxOptions& options, bool with_secondary,
                                       const std::filesystem::path& output);

/// Checks the inputs, muxes into a temporary file beside the output and moves it into place on
/// success. Errors: "Video not found: {}", "Primary subtitles not found: {}", the output checks,
/// the locator's text, "ffmpeg soft mux failed: {}".
Status run_soft_mux(const SoftMuxOptions& options, const CancelFlag& cancel, const ExportProgressCallback& on_progress);

}  // namespace qv

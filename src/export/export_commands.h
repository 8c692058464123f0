#pragma once
// The commands of the subtitle export.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/command_table.h"

namespace qv {

/// Command: burns the ASS script into a re-encoded copy of the video; answers `outputPath`.
Result<std::string> export_burn(const AppHandle& app, ExportRegistry& registry, std::string video_path,
                                std::string ass_content, std::string output_path, std::string force_style,
                                std::string video_codec, std::uint32_t crf, std::string encoder_preset,
                                std::string export_preset, bool audio_copy, std::string audio_channels,
                                std::uint32_t audio_bitrate_kbps, std::uint32_t audio_sample_rate_hz,
                                std::string fps_mode);

/// Command: muxes one or two SRT tracks into a copy of the video; answers `outputPath`.
Result<std::string> export_soft_mux(const AppHandle& app, ExportRegistry& registry, std::string video_path,
                                    std::string primary_srt_content, std::optional<std::string> secondary_srt_content,
                                    std::string output_path, std::string primary_lang,
                                    std::optional<std::string> secondary_lang);

/// Binds `export_burn`, `export_soft_mux` (both on the blocking pool), `list_video_encoders`,
/// `ensure_subtitle_font` and `list_system_fonts` (the installed families the burn-in draws with as
/// they are, `platform::installed_font_families`).
void add_export_commands(CommandTable& table);

}  // namespace qv

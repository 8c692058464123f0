#pragma once
// What the media modules need of the shell's FFmpeg tools: where FFmpeg is, how long a media
// file lasts, and the reason text of a program that would not start.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv {

/// The FFmpeg program to run, or the locator's own error text (callers pass it on unchanged).
Result<std::filesystem::path> locate_media_ffmpeg();

/// The container duration in seconds as ffprobe reports it; none when the probe fails or gives
/// no duration.
std::optional<double> probe_duration_secs(const std::string& media_path);

/// The system's reason why `program` did not start, taken from ChildProcess::spawn's error
/// ("Could not start {program}: {reason}"), for texts such as "Failed to run ffmpeg ({}): {}".
std::string start_failure_reason(const std::filesystem::path& program, const std::string& spawn_error);

}  // namespace qv

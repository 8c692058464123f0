/*
 * Forwards to the shell's FFmpeg tools, keeping no state of its own.
 */
#include "media/ffmpeg_access.h"

#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;

Result<fs::path> locate_media_ffmpeg() { return locate_ffmpeg(); }

std::optional<double> probe_duration_secs(const std::string& media_path) {
  auto probe = probe_media_file(media_path);
  // The probe's error is dropped: callers cannot tell failure from a missing duration.
  if (!probe) return std::nullopt;
  return probe->duration_secs;
}

std::string start_failure_reason(const fs::path& program, const std::string& spawn_error) {
  // The error text goes first here, the program second.
  return system_error_part(spawn_error, program);
}

}  // namespace qv

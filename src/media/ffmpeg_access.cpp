#include "media/ffmpeg_access.h"

#include "platform/paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;

Result<fs::path> locate_media_ffmpeg() { return locate_ffmpeg(); }

std::optional<double> probe_duration_secs(const std::string& media_path) {
  auto probe = probe_media_file(media_path);
  if (!probe) return std::nullopt;
  return probe->duration_secs;
}

std::string start_failure_reason(const fs::path& program, const std::string& spawn_error) {
  const std::string prefix = "Could not start " + platform::path_to_text(program) + ": ";
  if (spawn_error.starts_with(prefix)) return spawn_error.substr(prefix.size());
  return spawn_error;
}

}  // namespace qv

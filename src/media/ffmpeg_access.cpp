#include "media/ffmpeg_access.h"

#include <cstdlib>

#include "core/json.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

// The shell's FFmpeg tools are the one locator and prober of the program. Where they are not part
// of the tree, a PATH lookup that follows the same rules for QUORVANE_FFMPEG and PATH stands in.
#if __has_include("shell/ffmpeg_tools.h")
#include "shell/ffmpeg_tools.h"
#define QV_HAVE_SHELL_FFMPEG_TOOLS 1
#endif

namespace qv {
namespace fs = std::filesystem;

#ifdef QV_HAVE_SHELL_FFMPEG_TOOLS

Result<fs::path> locate_media_ffmpeg() { return locate_ffmpeg(); }

std::optional<double> probe_duration_secs(const std::string& media_path) {
  auto probe = probe_media_file(media_path);
  if (!probe) return std::nullopt;
  return probe->duration_secs;
}

#else

namespace {

constexpr const char* kFfmpegVariable = "QUORVANE_FFMPEG";

std::optional<fs::path> locate_ffprobe_beside(const fs::path& ffmpeg) {
  const fs::path sibling = ffmpeg.parent_path() / "ffprobe";
  std::error_code error;
  if (fs::is_regular_file(sibling, error)) return sibling;
  return platform::find_on_path("ffprobe");
}

std::optional<double> read_format_duration(const std::string& ffprobe_json) {
  auto root = parse_json_strict(ffprobe_json);
  if (!root) return std::nullopt;
  const Json* format = json_find(*root, "format");
  const Json* duration = format != nullptr ? json_find(*format, "duration") : nullptr;
  if (duration == nullptr || !duration->is_string()) return std::nullopt;
  const std::string text = duration->get<std::string>();
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return seconds;
}

}  // namespace

Result<fs::path> locate_media_ffmpeg() {
  if (auto configured = platform::env_var(kFfmpegVariable)) {
    std::error_code error;
    if (!fs::is_regular_file(*configured, error)) {
      return fail(std::string(kFfmpegVariable) + " points to missing file: " + *configured);
    }
    return fs::absolute(*configured, error);
  }
  if (auto found = platform::find_on_path("ffmpeg")) return *found;
  return fail(std::string("ffmpeg not found on PATH. Install FFmpeg or set ") + kFfmpegVariable +
              " to the full path to ffmpeg.");
}

std::optional<double> probe_duration_secs(const std::string& media_path) {
  auto ffmpeg = locate_media_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  auto ffprobe = locate_ffprobe_beside(*ffmpeg);
  if (!ffprobe) return std::nullopt;
  std::error_code error;
  const fs::path input = fs::absolute(media_path, error);
  if (error) return std::nullopt;
  auto run = platform::run_to_end(
      {.program = *ffprobe, .args = {"-v", "error", "-print_format", "json", "-show_format", input.string()}});
  if (!run || !run->status.success()) return std::nullopt;
  return read_format_duration(run->stdout_text);
}

#endif

std::string start_failure_reason(const fs::path& program, const std::string& spawn_error) {
  const std::string prefix = "Could not start " + platform::path_to_text(program) + ": ";
  if (spawn_error.starts_with(prefix)) return spawn_error.substr(prefix.size());
  return spawn_error;
}

}  // namespace qv

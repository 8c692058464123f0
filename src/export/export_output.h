#pragma once
// Where an export writes. FFmpeg encodes into a temporary file beside the chosen output, with the
// same extension (so FFmpeg picks the same container), and the file takes the chosen name only
// when the export succeeded: a cancelled or failed export never leaves a broken file under the
// final name, nor destroys a file that was there.
#include <filesystem>
#include <string>

#include "core/result.h"
#include "shell/app_paths.h"

namespace qv {

/// Something exists there (a failure to look counts as nothing).
bool path_exists(const std::filesystem::path& path);

/// Refuses an output that names the source video itself (the same file by any path, link or
/// hard link): FFmpeg would truncate the source before reading it.
Status check_output_is_not_source(const std::string& video_path, const std::string& output_path);

/// The FFmpeg muxer for the output's extension (ASCII case ignored): "mp4" for .mp4 and .m4v,
/// "mov", "matroska" for .mkv and .mka, "webm", "avi", "mpegts" for .ts, .m2ts and .mts, "flv".
/// Named on the command line, so no file name (such as "img%03d.png") can make FFmpeg pick a
/// muxer of its own. Error: "Choose a video file name ending in .mp4, .mkv, .mov, .m4v, .webm,
/// .avi, .ts or .flv: {output}".
Result<std::string> output_muxer(const std::string& output_path);

/// `prefix`, the end of `log` and `suffix`, the whole at most 16 KiB.
std::string bounded_failure_text(const std::string& prefix, const std::string& log, const std::string& suffix = {});

class StagedOutput {
 public:
  /// Reserves "{stem}.exporting{.ext}" (or "{stem}.exporting-N{.ext}") beside the file the output
  /// names: a link is written through, its target replaced. An output that exists but is not a
  /// regular file (nor a link to one) is refused: "Could not write {output}: not a regular file".
  /// Error: "Could not write {output}: {system error}".
  static Result<StagedOutput> reserve(const std::string& output_path);

  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  /// Deletes the temporary file unless it was committed.
  ~StagedOutput();

  /// The temporary file FFmpeg writes (absolute).
  const std::filesystem::path& path() const { return staged_; }
  /// Flushes the temporary file to the disk and renames it over the output, so a file the disk
  /// did not take never replaces the old one. Error: "Could not write {output}: {system error}".
  Status commit();
  /// `text` with the temporary file's path written as the output's, for FFmpeg's messages.
  std::string as_output(std::string text) const;

 private:
  StagedOutput(std::filesystem::path staged, std::filesystem::path final_path, std::string shown)
      : staged_(std::move(staged)), final_(std::move(final_path)), shown_(std::move(shown)) {}

  std::filesystem::path staged_;
  std::filesystem::path final_;
  std::string shown_;  // the output as the caller gave it, for error texts
};

}  // namespace qv

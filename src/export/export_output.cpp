/*
 * Gives an export a temporary file to write and moves it over the chosen output at the end.
 * StagedOutput::reserve resolves the output to a real target and creates the temporary file beside
 * it; commit then flushes and renames it, and the destructor deletes whatever was not committed.
 * The object owns the file as long as staged_ is not empty, which the move constructor, commit and
 * the destructor all rely on. The free functions choose the muxer, refuse the source as output and
 * limit the length of failure texts.
 */
#include "export/export_output.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// Enough for every export that could be running side by side into one folder, and for the
// leftovers of a program that was killed mid-export.
constexpr int kMaxStagingNames = 100;

// For "/v/film.mkv", attempt 0 gives "/v/film.exporting.mkv" and attempt 2 gives
// "/v/film.exporting-2.mkv". Staying in the target's folder keeps the later rename within one file
// system.
fs::path staging_name(const fs::path& final_path, int attempt) {
  std::string name = final_path.stem().native() + ".exporting";
  if (attempt > 0) name += "-" + std::to_string(attempt);
  name += final_path.extension().native();
  return final_path.parent_path() / name;
}

// Creates the file only when the name is free, so an existing file is never taken over.
int create_exclusively(const fs::path& path) {
  // The "x" makes the check and the creation one step, so two exports trying the same name cannot
  // both get it.
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return errno;
  std::fclose(file);
  return 0;
}

struct MuxerRow {
  std::string_view extension;
  std::string_view muxer;
};

constexpr MuxerRow kMuxers[] = {{".mp4", "mp4"},  {".m4v", "mp4"},      {".mov", "mov"},     {".mkv", "matroska"},
                                {".mka", "matroska"}, {".webm", "webm"}, {".avi", "avi"},     {".ts", "mpegts"},
                                {".m2ts", "mpegts"},  {".mts", "mpegts"}, {".flv", "flv"}};

// The file the output names: a link's target (followed to its end), else the output itself.
Result<fs::path> write_target(const fs::path& output, const std::string& shown) {
  std::error_code error;
  // symlink_status looks at the link itself, where status would already follow it. An output that
  // does not exist yet is the normal case, not an error.
  const auto own = fs::symlink_status(output, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Could not write " + shown + ": " + error.message());
  }
  if (!fs::exists(own)) return output;
  fs::path target = output;
  if (fs::is_symlink(own)) {
    const auto followed = fs::status(output, error);
    // A link to nothing: the rename replaces the link, as a save over it would.
    if (!fs::exists(followed)) return output;
    // A rename onto a link would replace the link, so the path is resolved to the file at its end
    // and the link stays in place.
    target = fs::canonical(output, error);
    if (error) return fail("Could not write " + shown + ": " + error.message());
    if (!fs::is_regular_file(followed)) return fail("Could not write " + shown + ": not a regular file");
    return target;
  }
  if (!fs::is_regular_file(own)) return fail("Could not write " + shown + ": not a regular file");
  return target;
}

}  // namespace

Result<std::string> output_muxer(const std::string& output_path) {
  // Only the last extension counts, in lower case: "Film.MKV" gives ".mkv". A name without an
  // extension matches no row and ends in the error.
  const std::string extension = ascii_lower(fs::path(output_path).extension().native());
  for (const auto& row : kMuxers) {
    if (row.extension == extension) return std::string(row.muxer);
  }
  return fail("Choose a video file name ending in .mp4, .mkv, .mov, .m4v, .webm, .avi, .ts or .flv: " + output_path);
}

std::string bounded_failure_text(const std::string& prefix, const std::string& log, const std::string& suffix) {
  constexpr std::size_t kLeastLogRoom = 1024;
  const std::size_t framing = prefix.size() + suffix.size();
  // The sizes are unsigned, so the sum is compared before anything is subtracted; a framing longer
  // than the limit would otherwise wrap to a huge room. A long framing still leaves the log 1024
  // bytes.
  const std::size_t room = framing + kLeastLogRoom < kMaxLogTextBytes ? kMaxLogTextBytes - framing : kLeastLogRoom;
  // Room for the "…" log_tail puts in front of a cut log.
  return prefix + log_tail(log, room - 3) + suffix;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

Status check_output_is_not_source(const std::string& video_path, const std::string& output_path) {
  std::error_code error;
  // Compares the files, not the spelling of the paths. An output that does not exist yet cannot be
  // the source and passes.
  if (fs::equivalent(video_path, output_path, error)) {
    return fail("The output file is the source video: " + output_path + ". Choose another name for the export.");
  }
  return {};
}

Result<StagedOutput> StagedOutput::reserve(const std::string& output_path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(output_path, error);
  if (error) return fail("Could not write " + output_path + ": " + error.message());
  auto target = write_target(absolute, output_path);
  if (!target) return Error{target.error()};
  const fs::path& final_path = *target;
  // Starting with EEXIST lets the loop begin. Only a taken name leads to another attempt; any
  // other error, such as a missing folder, ends the loop at once and is the one reported.
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kMaxStagingNames && last_error == EEXIST; ++attempt) {
    fs::path candidate = staging_name(final_path, attempt);
    last_error = create_exclusively(candidate);
    if (last_error == 0) return StagedOutput(std::move(candidate), final_path, output_path);
  }
  return fail("Could not write " + output_path + ": " + platform::system_error_text(last_error));
}

// A moved-from path need not be empty, so staged_ is emptied explicitly; otherwise the destructor
// of the old object could delete the file the new one owns.
StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : staged_(std::exchange(other.staged_, fs::path())),
      final_(std::move(other.final_)),
      shown_(std::move(other.shown_)) {}

StagedOutput::~StagedOutput() {
  if (staged_.empty()) return;
  std::error_code ignored;
  fs::remove(staged_, ignored);
}

// On failure staged_ keeps its value, so the destructor still removes the temporary file and the
// old output stays as it was.
Status StagedOutput::commit() {
  if (auto flushed = platform::flush_file_to_disk(staged_); !flushed) {
    return fail("Could not write " + shown_ + ": " + flushed.error());
  }
  std::error_code error;
  fs::rename(staged_, final_, error);
  if (error) return fail("Could not write " + shown_ + ": " + error.message());
  // Ends the ownership: the file now bears the final name, and the destructor must leave it alone.
  staged_.clear();
  return {};
}

std::string StagedOutput::as_output(std::string text) const {
  const std::string& staged = staged_.native();
  // After a commit there is no path to look for, and an empty search text would match everywhere
  // and keep the loop below from ending.
  if (staged.empty()) return text;
  // The search goes on behind the inserted text, so a replacement is not itself searched again.
  for (auto at = text.find(staged); at != std::string::npos; at = text.find(staged, at + shown_.size())) {
    text.replace(at, staged.size(), shown_);
  }
  return text;
}

}  // namespace qv

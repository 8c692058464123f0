#include "export/export_output.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/paths.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// Enough for every export that could be running side by side into one folder, and for the
// leftovers of a program that was killed mid-export.
constexpr int kMaxStagingNames = 100;

fs::path staging_name(const fs::path& final_path, int attempt) {
  std::string name = final_path.stem().native() + ".exporting";
  if (attempt > 0) name += "-" + std::to_string(attempt);
  name += final_path.extension().native();
  return final_path.parent_path() / name;
}

// Creates the file only when the name is free, so an existing file is never taken over.
int create_exclusively(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return errno;
  std::fclose(file);
  return 0;
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

Status check_output_is_not_source(const std::string& video_path, const std::string& output_path) {
  std::error_code error;
  if (fs::equivalent(video_path, output_path, error)) {
    return fail("The output file is the source video: " + output_path + ". Choose another name for the export.");
  }
  return {};
}

Result<StagedOutput> StagedOutput::reserve(const std::string& output_path) {
  std::error_code error;
  const fs::path final_path = fs::absolute(output_path, error);
  if (error) return fail("Could not write " + output_path + ": " + error.message());
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kMaxStagingNames && last_error == EEXIST; ++attempt) {
    fs::path candidate = staging_name(final_path, attempt);
    last_error = create_exclusively(candidate);
    if (last_error == 0) return StagedOutput(std::move(candidate), final_path, output_path);
  }
  return fail("Could not write " + output_path + ": " + platform::system_error_text(last_error));
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : staged_(std::exchange(other.staged_, fs::path())),
      final_(std::move(other.final_)),
      shown_(std::move(other.shown_)) {}

StagedOutput::~StagedOutput() {
  if (staged_.empty()) return;
  std::error_code ignored;
  fs::remove(staged_, ignored);
}

Status StagedOutput::commit() {
  std::error_code error;
  fs::rename(staged_, final_, error);
  if (error) return fail("Could not write " + shown_ + ": " + error.message());
  staged_.clear();
  return {};
}

}  // namespace qv

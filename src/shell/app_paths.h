#pragma once
// Where the system keeps its files: the application-data folder and its fixed sub-folders, job
// folders, the project root, and the models folder with its guard against synchronised folders.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace qv {

namespace fs = std::filesystem;

/// The folder that marks a project root together with `package.json`, and the configuration
/// file inside it.
inline constexpr const char* kShellProjectDir = "shell";
inline constexpr const char* kShellConfigFile = "quorvane.conf.json";

/// The path made absolute against the working folder now (as given when that fails), so the
/// path that was checked is the path that is used later, and a program given it can never read a
/// file name as an option or a protocol.
fs::path absolute_or_given(const fs::path& path);

fs::path resolve_app_data_dir();
/// `fonts` in the application-data folder; created when possible, returned either way.
fs::path ensure_fonts_dir();
/// `runtime/whisper` in the application-data folder; created when possible, returned either way.
fs::path ensure_whisper_runtime_dir();
/// A new folder `<prefix>_<unix ms>` that belongs to this job alone.
Result<fs::path> make_job_temp_dir(const std::string& prefix);

/// A job folder owned by one job: removed with everything in it when the owner goes away, on
/// every way out of the job.
class JobFolder {
 public:
  /// Makes the folder with `make_job_temp_dir`; its error text is the answer's.
  static Result<JobFolder> make(const std::string& prefix);
  explicit JobFolder(fs::path path) : path_(std::move(path)) {}
  JobFolder(JobFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  JobFolder& operator=(JobFolder&&) = delete;
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  ~JobFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The nearest folder holding `package.json` and `shell/quorvane.conf.json`, searched from the
/// executable's folder upwards (twelve folders at most), in canonical form; else the working
/// folder. The working folder is not searched, so where a user starts the program cannot decide
/// which programs are copied and run from `vendor`.
fs::path find_project_root();
fs::path vendor_models_dir();
bool is_on_onedrive(const fs::path& path);
fs::path recommended_models_dir();
/// The models folder in use, created when possible.
fs::path resolve_models_dir();

struct ModelsStorageInfo {
  std::string path;
  std::string source;  // "custom", "localAppData" or "vendor"
  bool on_onedrive = false;
  std::string recommended_path;
  std::string vendor_path;
  std::optional<std::string> warning;
};
void to_json(Json& out, const ModelsStorageInfo& info);

ModelsStorageInfo describe_models_storage();
Result<ModelsStorageInfo> set_models_directory(const std::optional<std::string>& path);
Result<ModelsStorageInfo> use_recommended_models_directory();
ModelsStorageInfo ensure_models_dir();

}  // namespace qv

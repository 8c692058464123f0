#include "translation/translator_install.h"

#include <array>
#include <mutex>
#include <set>
#include <system_error>

#include "shell/endpoints.h"
#include "core/http.h"
#include "core/sha256.h"
#include "core/zip_reader.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "translation/offline_translate.h"
#include "translation/time_limits.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kModelFiles{"model.bin", "config.json", "shared_vocabulary.json"};
constexpr std::uint64_t kMaxRuntimeArchiveBytes = 512ull * 1024 * 1024;
constexpr std::uint64_t kMaxProgramBytes = 256ull * 1024 * 1024;
// A Chinese greeting the installed program must turn into English before it counts as installed.
constexpr const char* kProbeText = "\u4f60\u597d";

constexpr const char* kReadyHint = "Chinese \u2192 English offline model ready.";
constexpr const char* kModelOnlyHint = "Model files present \u2014 download again to install translator.";
constexpr const char* kDownloadHint = "Download from Models \u2192 Translation (Chinese \u2192 English).";
constexpr const char* kNoBuildModelOnlyHint =
    "Model files present, but no Linux build of the offline translator (CTranslate2) is published, so it "
    "cannot be installed.";
constexpr const char* kNoBuildHint =
    "No Linux build of the offline translator (CTranslate2) is published, so Chinese \u2192 English cannot be "
    "installed for offline use.";

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool runtime_published(const Endpoints& endpoints) { return !endpoints.translator_runtime_url.empty(); }

Endpoints endpoints_or_defaults() {
  auto endpoints = load_endpoints();
  return endpoints ? std::move(*endpoints) : default_endpoints();
}

std::string choose_hint(bool ready, bool has_weights, bool has_program, bool published) {
  if (ready) return kReadyHint;
  if (!has_program && !published) return has_weights ? kNoBuildModelOnlyHint : kNoBuildHint;
  if (has_weights && !has_program) return kModelOnlyHint;
  return kDownloadHint;
}

/// Two installs into one folder would write the same files at once.
class InstallClaim {
 public:
  explicit InstallClaim(fs::path folder) : folder_(std::move(folder)) {
    std::lock_guard guard(lock());
    claimed_ = running().insert(folder_).second;
  }
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;
  ~InstallClaim() {
    if (!claimed_) return;
    std::lock_guard guard(lock());
    running().erase(folder_);
  }
  bool claimed() const { return claimed_; }

 private:
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<fs::path>& running() {
    static std::set<fs::path> folders;
    return folders;
  }
  fs::path folder_;
  bool claimed_ = false;
};

/// Everything that must hold before a byte is fetched, so an install that cannot finish
/// downloads nothing.
Status check_install_settings(const Endpoints& endpoints, const fs::path& folder) {
  for (const char* name : kModelFiles) {
    if (is_file(folder / name)) continue;
    if (!endpoints.translator_model_files.contains(name)) {
      return fail(std::string("Download ") + name + ": no pinned size and SHA-256 for this file, so it cannot be "
                  "checked and is not downloaded.");
    }
  }
  if (is_file(folder / kTranslatorProgram)) return {};
  if (!runtime_published(endpoints)) {
    return fail("No Linux build of the offline translator (CTranslate2) is published, so it cannot be installed. "
                "Nothing was downloaded.");
  }
  if (endpoints.translator_runtime_sha256.empty()) {
    return fail("The translator runtime has no pinned SHA-256, so it cannot be checked and is not downloaded.");
  }
  return {};
}

Status fetch_model_file(HttpClient& client, const Endpoints& endpoints, const fs::path& folder, const char* name) {
  const std::string file(name);
  const PinnedFile& pin = endpoints.translator_model_files.at(file);
  const HttpOutcome outcome = client.fetch(HttpRequest{.url = endpoints.translator_model_base + "/" + file}, pin.size);
  if (!outcome.response) return fail("Download " + file + ": " + outcome.error);
  if (!outcome.response->success()) return fail("Download " + file + " failed: " + outcome.response->status_text());
  if (outcome.end != TransferEnd::complete) return fail("Read " + file + ": " + outcome.error);
  const std::string& body = outcome.response->body;
  // An error page answered with 200 must never count as a model file.
  if (body.size() != pin.size) {
    return fail("Download " + file + " failed: " + std::to_string(body.size()) + " bytes arrived, " +
                std::to_string(pin.size) + " were expected.");
  }
  if (!sha256_matches(body, pin.sha256)) {
    return fail("Download " + file + " failed: its SHA-256 does not match the pinned digest.");
  }
  if (auto written = platform::write_file_atomic(folder / file, body); !written) {
    return fail("Write " + file + ": " + written.error());
  }
  return {};
}

Result<std::string> fetch_runtime_archive(HttpClient& client, const Endpoints& endpoints) {
  const HttpOutcome outcome =
      client.fetch(HttpRequest{.url = endpoints.translator_runtime_url}, kMaxRuntimeArchiveBytes);
  if (!outcome.response) return fail("Download CTranslate2: " + outcome.error);
  if (!outcome.response->success()) return fail("CTranslate2 download failed: " + outcome.response->status_text());
  if (outcome.end != TransferEnd::complete) return fail("Read CTranslate2 zip: " + outcome.error);
  return std::move(outcome.response->body);
}

bool names_program(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name.ends_with(kRuntimeEntrySuffix);
}

Result<std::string> extract_program(std::string_view archive) {
  auto reader = ZipReader::open(archive);
  if (!reader) return fail("Open CTranslate2 zip: " + reader.error());
  while (reader->current() && !names_program(reader->current()->name)) {
    if (auto next = reader->advance(); !next) return fail("Zip entry: " + next.error());
  }
  const std::string entry_label(kRuntimeEntrySuffix);
  if (!reader->current()) return fail(entry_label + " not found in CTranslate2 zip");
  if (!reader->current()->regular_file) return fail("Extract " + entry_label + ": the entry is not a regular file");
  auto bytes = reader->read_current(kMaxProgramBytes);
  if (!bytes) return fail("Extract " + entry_label + ": " + bytes.error());
  return bytes;
}

/// Writes the program under a temporary name, proves that it translates with the installed model,
/// and only then gives it its name.
Status install_program(const fs::path& folder, const std::string& program) {
  const fs::path staged = folder / (std::string(".") + kTranslatorProgram + ".new");
  const fs::path target = folder / kTranslatorProgram;
  if (auto written = platform::write_file_atomic(staged, program); !written) {
    return fail(std::string("Write ") + kTranslatorProgram + ": " + written.error());
  }
  std::error_code error;
  fs::permissions(staged,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  error);
  if (error) {
    fs::remove(staged, error);
    return fail(std::string("Write ") + kTranslatorProgram + ": " + error.message());
  }
  auto probe = run_translator(staged, folder, kProbeText, "zh", "en", {}, translation_time_limits().translator_run);
  if (!probe) {
    fs::remove(staged, error);
    return fail("The downloaded translator does not work, so it was not installed: " + probe.error());
  }
  fs::rename(staged, target, error);
  if (error) {
    fs::remove(staged, error);
    return fail(std::string("Write ") + kTranslatorProgram + ": " + error.message());
  }
  return {};
}

Status fetch_translator_program(HttpClient& client, const Endpoints& endpoints, const fs::path& folder) {
  auto archive = fetch_runtime_archive(client, endpoints);
  if (!archive) return fail(archive.error());
  auto program = extract_program(*archive);
  if (!program) return fail(program.error());
  if (!sha256_matches(*program, endpoints.translator_runtime_sha256)) {
    return fail(std::string(kTranslatorProgram) +
                " from the CTranslate2 archive does not match the expected SHA-256 digest; it was not installed.");
  }
  return install_program(folder, *program);
}

}  // namespace

fs::path translate_model_dir() { return resolve_app_data_dir() / "translate" / "zh-en"; }

bool is_translate_model_ready() {
  const fs::path folder = translate_model_dir();
  return is_file(folder / kTranslatorWeights) && is_file(folder / kTranslatorProgram);
}

void to_json(Json& out, const TranslateModelStatus& status) {
  out = Json::object();
  out["installed"] = status.installed;
  out["path"] = status.path;
  out["hint"] = status.hint;
}

bool translator_installable() {
  return is_file(translate_model_dir() / kTranslatorProgram) || runtime_published(endpoints_or_defaults());
}

TranslateModelStatus get_translate_model_status() {
  const fs::path folder = translate_model_dir();
  const bool ready = is_translate_model_ready();
  const bool has_weights = is_file(folder / kTranslatorWeights);
  const bool has_program = is_file(folder / kTranslatorProgram);
  return TranslateModelStatus{
      .installed = ready,
      .path = platform::path_to_text(folder),
      .hint = choose_hint(ready, has_weights, has_program, runtime_published(endpoints_or_defaults()))};
}

Result<TranslateModelStatus> download_translate_model() {
  const fs::path folder = translate_model_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Could not create translate dir: " + error.message());
  const InstallClaim claim(folder);
  if (!claim.claimed()) return fail("The offline translator is already being installed.");

  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  if (auto settings = check_install_settings(*endpoints, folder); !settings) return fail(settings.error());

  const bool needs_program = !is_file(folder / kTranslatorProgram);
  bool needs_any = needs_program;
  for (const char* name : kModelFiles) needs_any = needs_any || !is_file(folder / name);
  if (!needs_any) return get_translate_model_status();

  auto client = HttpClient::create(
      HttpClientOptions{.time_limit = translation_time_limits().install_request, .trust = endpoints->trust});
  if (!client) return fail("HTTP client: " + client.error());
  for (const char* name : kModelFiles) {
    if (is_file(folder / name)) continue;
    if (auto fetched = fetch_model_file(*client, *endpoints, folder, name); !fetched) return fail(fetched.error());
  }
  if (needs_program) {
    if (auto installed = fetch_translator_program(*client, *endpoints, folder); !installed) {
      return fail(installed.error());
    }
  }
  return get_translate_model_status();
}

}  // namespace qv

/*
 * Installs the Chinese to English offline translator into one folder and reports its state. An
 * install claims the folder, checks the settings, fetches each missing model file through a
 * ".part" file and stages the program if it is missing, from a local build or else from a runtime
 * archive. A trial translation must succeed before a staged program gets its final name. Status is
 * worked out from the disk and the endpoints table on each call. Calls share the set of claimed
 * folders and the cancel slot in the app's registries, through which the cancel command reaches a
 * running install.
 */
#include "translation/translator_install.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <vector>
#include <mutex>
#include <set>
#include <system_error>

#include "shell/endpoints.h"
#include "core/http.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/zip_reader.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/file_download.h"
#include "translation/offline_translate.h"
#include "translation/time_limits.h"
#include "translation/translate_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The program tokenises by itself, so the SentencePiece models of both sides come with the model.
constexpr std::array<const char*, 5> kModelFiles{"model.bin", "config.json", "shared_vocabulary.json", "source.spm",
                                                 "target.spm"};
// What a file without a pinned size may grow to: a converted Opus-MT model is about 80 MB in int8
// and 300 MB in float32; its configuration is a few hundred bytes, and its vocabulary and
// SentencePiece models are below a few megabytes.
constexpr std::uint64_t kMaxUnpinnedWeightsBytes = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMaxConfigBytes = 1024ull * 1024;
constexpr std::uint64_t kMaxVocabularyBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxRuntimeArchiveBytes = 512ull * 1024 * 1024;
constexpr const char* kRuntimeArchivePartial = "ctranslate2-runtime.zip.part";
constexpr const char* kCancelledText = "Translator download cancelled.";
constexpr std::uint64_t kMaxProgramBytes = 256ull * 1024 * 1024;
// A Chinese greeting the installed program must turn into English before it counts as installed.
constexpr const char* kProbeText = "\u4f60\u597d";

constexpr const char* kReadyHint = "Chinese \u2192 English offline model ready.";
constexpr const char* kModelOnlyHint = "Model files present \u2014 download again to install translator.";
constexpr const char* kDownloadHint = "Download from Models \u2192 Translation (Chinese \u2192 English).";
constexpr const char* kNoBuildModelOnlyHint =
    "Model files present, but the offline translator (CTranslate2) was not built with this copy of Quorvane "
    "(scripts/setup builds it), so it cannot be installed.";
constexpr const char* kNoBuildHint =
    "The offline translator (CTranslate2) was not built with this copy of Quorvane (scripts/setup builds it), "
    "so Chinese \u2192 English cannot be installed for offline use.";
constexpr const char* kNoBuildInstallError =
    "The offline translator (CTranslate2) was not built with this copy of Quorvane (scripts/setup builds it), so it "
    "cannot be installed. Nothing was downloaded.";

bool is_file(const fs::path& path) {
  std::error_code error;
  // With the error code nothing is thrown: a path that is missing or cannot be examined counts as
  // no file. Symbolic links are followed.
  return fs::is_regular_file(path, error);
}

// An empty address in the endpoints table means that no runtime archive is offered.
bool runtime_published(const Endpoints& endpoints) { return !endpoints.translator_runtime_url.empty(); }

bool program_available(const Endpoints& endpoints) {
  return built_translator_program().has_value() || runtime_published(endpoints);
}

// The comparison is exact, so an address has to spell the scheme in lower case to count.
bool is_https(const std::string& address) { return address.starts_with("https://"); }

Endpoints endpoints_or_defaults() {
  auto endpoints = load_endpoints();
  // Status queries must always have an answer, so an endpoints table that fails to load is
  // replaced by the defaults here. The install itself reports that failure instead.
  return endpoints ? std::move(*endpoints) : default_endpoints();
}

std::string choose_hint(bool ready, bool has_weights, bool has_program, bool available) {
  if (ready) return kReadyHint;
  // This case comes before the weights are considered: with no program and no source for one,
  // telling the user to download again would lead nowhere.
  if (!has_program && !available) {
    return std::string(has_weights ? kNoBuildModelOnlyHint : kNoBuildHint) + kOnlineTranslationWorks;
  }
  if (has_weights && !has_program) return kModelOnlyHint;
  // What is left is a program without weights, or neither of them while a program can be had.
  return kDownloadHint;
}

/// Two installs into one folder would write the same files at once.
class InstallClaim {
 public:
  explicit InstallClaim(fs::path folder) : folder_(std::move(folder)) {
    std::lock_guard guard(lock());
    // The insert reports false when the folder is already in the set, which means that another
    // install holds it.
    claimed_ = running().insert(folder_).second;
  }
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;
  ~InstallClaim() {
    // A claim that was refused must not erase the entry of the install that holds the folder.
    if (!claimed_) return;
    std::lock_guard guard(lock());
    running().erase(folder_);
  }
  bool claimed() const { return claimed_; }

 private:
  // This mutex and the set below are created on first use and shared by all claims in the process.
  // The set may be touched only while the mutex is held.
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
    // A file that is already installed is not fetched again, so it needs no pin. A pinned file may
    // come from a plain HTTP address, since its size and digest are checked after the download.
    if (is_file(folder / name) || endpoints.translator_model_files.contains(name)) continue;
    // Without a pin only the transport vouches for the bytes.
    if (!is_https(endpoints.translator_model_base)) {
      return fail(std::string("Download ") + name + ": no pinned size and SHA-256 for this file and the model "
                  "address is not HTTPS, so it cannot be checked and is not downloaded.");
    }
  }
  // With a program installed or built locally the archive is never fetched, so its address and
  // digest do not matter.
  if (is_file(folder / kTranslatorProgram) || built_translator_program()) return {};
  if (!runtime_published(endpoints)) {
    return fail(std::string(kNoBuildInstallError) + kOnlineTranslationWorks);
  }
  // The program from the archive gets run, so HTTPS alone is not accepted in place of a digest,
  // unlike for the model files.
  if (endpoints.translator_runtime_sha256.empty()) {
    return fail("The translator runtime has no pinned SHA-256, so it cannot be checked and is not downloaded.");
  }
  return {};
}

// Used only for files without a pin; a pinned file is capped at its exact size. The vocabulary and
// both SentencePiece models share the last limit.
std::uint64_t unpinned_cap(const std::string& file) {
  if (file == kTranslatorWeights) return kMaxUnpinnedWeightsBytes;
  if (file == "config.json") return kMaxConfigBytes;
  return kMaxVocabularyBytes;
}

// The partial file lies beside its target, as in "config.json.part", so the later rename stays
// within one directory.
fs::path partial_path_of(const fs::path& folder, const std::string& file) { return folder / (file + ".part"); }

Result<std::string> file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("could not be read");
  Sha256 hash;
  std::string block(256 * 1024, '\0');
  while (in) {
    // The last read usually comes up short and ends the loop, so the count actually read is hashed
    // and not the block size. A file of 600 KiB is hashed as 256, 256 and 88 KiB.
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end of the file also stops the loop; only the bad bit tells a real read error
  // from that.
  if (in.bad()) return fail("could not be read");
  return hash.hex_digest();
}

Status check_pin(const std::string& file, const fs::path& partial, const PinnedFile& pin) {
  // An error page answered with 200 must never count as a model file.
  const std::uint64_t size = file_size_or_zero(partial);
  // The size is compared first because it costs nothing, while the digest reads the whole file,
  // and because byte counts tell the user more than a mismatch.
  if (size != pin.size) {
    return fail("Download " + file + " failed: " + std::to_string(size) + " bytes arrived, " +
                std::to_string(pin.size) + " were expected.");
  }
  auto digest = file_sha256(partial);
  if (!digest) return fail("Read " + file + ": " + digest.error());
  // Hex digits may be written in either case in the endpoints table.
  if (!equals_ignoring_ascii_case(*digest, pin.sha256)) {
    return fail("Download " + file + " failed: its SHA-256 does not match the pinned digest.");
  }
  return {};
}

/// What one install's downloads share: the client, the cancel flag and where progress goes.
struct InstallRun {
  AppHandle app;
  CancelFlag cancel;
  // Filled by install_missing only when something has to be downloaded. download_to_partial uses
  // it without a check, so it must be set before any fetch.
  std::optional<HttpClient> client{};
};

Json progress_event(const std::string& file, std::uint64_t received, std::optional<std::uint64_t> total) {
  Json event = Json::object();
  event["phase"] = "progress";
  event["file"] = file;
  event["bytesReceived"] = received;
  // The key is always present, with null when the total is not known.
  event["bytesTotal"] = total ? Json(*total) : Json(nullptr);
  event["message"] = "Downloading " + file + "\u2026";
  return event;
}

/// How the install words the failures of one download: "Download {}: {}", "{} failed: {}" and
/// so on, with what each names filled in.
struct DownloadWords {
  std::string request;  // the request was not answered
  std::string status;   // the answer was not 2xx
  std::string read;     // the body broke off or was not whole
  std::string write;    // the file could not be written
};

// Joins the caller's wording with the detail of the failure. For config.json without a pin, a file
// over the limit gives "Download config.json failed: it is larger than the 1048576 bytes such a
// file may have."
std::string failure_text(const FileDownloadFailure& failure, const DownloadWords& words, std::uint64_t cap) {
  switch (failure.problem) {
    case DownloadProblem::cancelled: return kCancelledText;
    case DownloadProblem::no_answer: return words.request + ": " + failure.detail;
    case DownloadProblem::bad_status: return words.status + ": " + failure.detail;
    case DownloadProblem::broken_off: return words.read + ": " + failure.detail;
    case DownloadProblem::wrong_range: return words.request + ": the server sent a part of the file that was not asked for";
    case DownloadProblem::cannot_open:
    case DownloadProblem::cannot_write:
    case DownloadProblem::cannot_flush: return words.write + ": " + failure.detail;
    case DownloadProblem::too_large:
      return words.status + ": it is larger than the " + std::to_string(cap) + " bytes such a file may have.";
    case DownloadProblem::incomplete:
      return words.read + ": " + std::to_string(failure.received) + " of the " +
             std::to_string(failure.announced.value_or(0)) + " bytes the server announced arrived.";
  }
  return failure.detail;
}

/// Streams one file into its partial file (resuming what an earlier install kept) with progress
/// events named `shown`. A failure the network caused keeps the partial file; any other removes it.
Status download_to_partial(InstallRun& run, const std::string& url, const fs::path& partial, std::uint64_t cap,
                           const std::string& shown, const DownloadWords& words) {
  // The progress callback holds references to this call's arguments, so the download must not
  // outlive the call.
  const FileDownload download{
      .url = url,
      .partial_path = partial,
      .max_bytes = cap,
      .cancel = run.cancel,
      .on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        run.app.emit(kTranslatorDownloadEvent, progress_event(shown, received, total));
      }};
  const auto failure = download_file(*run.client, download);
  if (!failure) return {};
  // The partial file is what a later install resumes from, so it stays only when the failure says
  // that its bytes are still usable.
  if (!failure->keeps_partial) remove_file_quietly(partial);
  return fail(failure_text(*failure, words, cap));
}

// Brings one model file to its final name in three steps: download to the partial file, check
// against the pin if there is one, rename. Other code takes a file under its final name as
// installed, so the rename has to come last.
Status fetch_model_file(InstallRun& run, const Endpoints& endpoints, const fs::path& folder, const char* name) {
  const std::string file(name);
  const auto pinned = endpoints.translator_model_files.find(file);
  const bool has_pin = pinned != endpoints.translator_model_files.end();
  const fs::path partial = partial_path_of(folder, file);
  const DownloadWords words{"Download " + file, "Download " + file + " failed", "Read " + file, "Write " + file};
  if (auto fetched = download_to_partial(run, endpoints.translator_model_base + "/" + file, partial,
                                         has_pin ? pinned->second.size : unpinned_cap(file), file, words);
      !fetched) {
    return fetched;
  }
  if (has_pin) {
    if (auto checked = check_pin(file, partial, pinned->second); !checked) {
      // The next install would otherwise try to resume from bytes already known to be wrong.
      remove_file_quietly(partial);
      return checked;
    }
  }
  std::error_code error;
  fs::rename(partial, folder / file, error);
  if (error) return fail("Write " + file + ": " + error.message());
  return {};
}

// Returns the whole archive in memory. After a download that broke off, the partial file may stay
// for the next install; after a complete one it is removed whether or not it could be read.
Result<std::string> fetch_runtime_archive(InstallRun& run, const Endpoints& endpoints, const fs::path& folder) {
  const fs::path partial = folder / kRuntimeArchivePartial;
  const DownloadWords words{"Download CTranslate2", "CTranslate2 download failed", "Read CTranslate2 zip",
                            "Write CTranslate2 zip"};
  if (auto fetched = download_to_partial(run, endpoints.translator_runtime_url, partial, kMaxRuntimeArchiveBytes,
                                         "CTranslate2", words);
      !fetched) {
    return Error{fetched.error()};
  }
  // Only the one entry is wanted; the archive goes once it is read, whatever it held.
  auto bytes = platform::read_file_bytes(partial);
  remove_file_quietly(partial);
  if (!bytes) return fail("Read CTranslate2 zip: " + bytes.error());
  return bytes;
}

// Takes a copy because it rewrites the separators: an entry stored as "a\b" is compared as "a/b".
// Only the end of the name has to match, so the folders above it may differ.
bool names_program(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name.ends_with(kRuntimeEntrySuffix);
}

Result<std::string> extract_program(std::string_view archive) {
  auto reader = ZipReader::open(archive);
  if (!reader) return fail("Open CTranslate2 zip: " + reader.error());
  // Stops at the first entry whose name matches, or with no current entry once the archive is
  // exhausted. An entry that cannot be passed ends the search with an error.
  while (reader->current() && !names_program(reader->current()->name)) {
    if (auto next = reader->advance(); !next) return fail("Zip entry: " + next.error());
  }
  const std::string entry_label(kRuntimeEntrySuffix);
  if (!reader->current()) return fail(entry_label + " not found in CTranslate2 zip");
  // A directory or link of that name has no program bytes to offer.
  if (!reader->current()->regular_file) return fail("Extract " + entry_label + ": the entry is not a regular file");
  // The limit applies to this entry by itself, since a small archive can unpack to something far
  // larger.
  auto bytes = reader->read_current(kMaxProgramBytes);
  if (!bytes) return fail("Extract " + entry_label + ": " + bytes.error());
  return bytes;
}

/// Files this install wrote that only a working translation vouches for: removed again unless
/// `keep` is called.
class Unproven {
 public:
  Unproven() = default;
  Unproven(const Unproven&) = delete;
  Unproven& operator=(const Unproven&) = delete;
  ~Unproven() {
    std::error_code error;
    // Errors are ignored, and removing a path that does not exist is no error. A path may
    // therefore be recorded before its file is written.
    for (const fs::path& path : paths_) fs::remove(path, error);
  }
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  bool empty() const { return paths_.empty(); }
  void keep() { paths_.clear(); }

 private:
  std::vector<fs::path> paths_;
};

// The staged program lies in the install folder under another name, so the checks for an installed
// program do not see it before it is proven.
fs::path staged_program_path(const fs::path& folder) {
  return folder / (std::string(".") + kTranslatorProgram + ".new");
}

Status make_executable(const fs::path& path) {
  std::error_code error;
  // Sets the mode to exactly 0755, replacing what the file had: the owner may change it, everyone
  // may read and run it.
  fs::permissions(path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  error);
  if (error) return fail(std::string("Write ") + kTranslatorProgram + ": " + error.message());
  return {};
}

Status stage_archive_program(InstallRun& run, const Endpoints& endpoints, const fs::path& staged) {
  // The staged file's parent is the install folder, so the archive's partial file lands there too.
  auto archive = fetch_runtime_archive(run, endpoints, staged.parent_path());
  if (!archive) return fail(archive.error());
  auto program = extract_program(*archive);
  if (!program) return fail(program.error());
  // The pinned digest is that of the extracted program, not of the archive. It is compared in
  // memory, so a program that does not match is never written to disk.
  if (!sha256_matches(*program, endpoints.translator_runtime_sha256)) {
    return fail(std::string(kTranslatorProgram) +
                " from the CTranslate2 archive does not match the expected SHA-256 digest; it was not installed.");
  }
  if (auto written = platform::write_file_atomic(staged, *program); !written) {
    return fail(std::string("Write ") + kTranslatorProgram + ": " + written.error());
  }
  return make_executable(staged);
}

/// A copy, not a link: the build folder may be cleaned or moved while the install stays.
Status stage_built_program(const fs::path& built, const fs::path& staged) {
  std::error_code error;
  // Overwriting matters when an interrupted install left a staged file behind; without it the copy
  // would fail.
  fs::copy_file(built, staged, fs::copy_options::overwrite_existing, error);
  if (error) return fail(std::string("Write ") + kTranslatorProgram + ": " + error.message());
  return make_executable(staged);
}

/// One translation of a Chinese greeting with the program and the folder's model.
Status prove_translation(const fs::path& program, const fs::path& folder) {
  // The codes are already in offline spelling, as run_translator expects. The install's cancel
  // flag is not passed on; the time limit for one run bounds the trial. Any translation that is
  // not blank counts as proof.
  auto probe = run_translator(program, folder, kProbeText, "zh", "en", {}, translation_time_limits().translator_run);
  if (!probe) return fail(probe.error());
  return {};
}

bool needs_model_files(const fs::path& folder) {
  return std::any_of(kModelFiles.begin(), kModelFiles.end(), [&](const char* name) { return !is_file(folder / name); });
}

/// Fetches the missing model files and stages the program, then proves that they translate
/// before the program gets its name; what only the translation vouches for goes again otherwise.
Status install_missing(InstallRun& run, const Endpoints& endpoints, const fs::path& folder) {
  const bool needs_program = !is_file(folder / kTranslatorProgram);
  // The local build is looked up only when a program is needed, and it is preferred to the
  // archive.
  const std::optional<fs::path> built = needs_program ? built_translator_program() : std::nullopt;
  // With all model files present and a local build to copy, the install needs no network and
  // creates no client.
  if (needs_model_files(folder) || (needs_program && !built)) {
    // No limit on a whole download, only on silence: a large model on a slow line is no fault.
    auto created = HttpClient::create(HttpClientOptions{
        .idle_limit = translation_time_limits().install_idle,
        .trust = endpoints.trust,
        .cancel_requested = [cancel = run.cancel] { return is_cancelled(cancel); }});
    if (!created) return fail("HTTP client: " + created.error());
    run.client.emplace(std::move(*created));
  }
  // Declared before the first fetch, so each early return below removes what has been recorded up
  // to that point.
  Unproven unproven;
  for (const char* name : kModelFiles) {
    // Files from an earlier install are kept as they are, so a repeated install fetches only what
    // is still missing.
    if (is_file(folder / name)) continue;
    if (auto fetched = fetch_model_file(run, endpoints, folder, name); !fetched) return fetched;
    // A file without a pin already has its final name here, because the trial run reads the model
    // from the folder. Pinned files are not recorded: their digest vouches for them, so they
    // survive a failed trial and need no second download.
    if (!endpoints.translator_model_files.contains(name)) unproven.add(folder / name);
  }
  const fs::path staged = staged_program_path(folder);
  if (needs_program) {
    // Recorded before staging starts, so a copy that fails halfway is removed as well.
    unproven.add(staged);
    Status staging = built ? stage_built_program(*built, staged) : stage_archive_program(run, endpoints, staged);
    if (!staging) return staging;
  }
  // Nothing is left to prove when the program was already there and each file fetched had a pin,
  // or when nothing was missing at all.
  if (unproven.empty()) return {};
  // A new program is tried under its staged name; otherwise the installed one is run against the
  // new model files.
  if (auto proven = prove_translation(needs_program ? staged : folder / kTranslatorProgram, folder); !proven) {
    if (needs_program && !built) {
      return fail("The downloaded translator does not work, so it was not installed: " + proven.error());
    }
    return fail("The offline translator does not translate with the downloaded files, so they were not kept: " +
                proven.error());
  }
  if (needs_program) {
    std::error_code error;
    // This rename makes the install count as ready. If it fails, the staged program and the files
    // without a pin are removed on return.
    fs::rename(staged, folder / kTranslatorProgram, error);
    if (error) return fail(std::string("Write ") + kTranslatorProgram + ": " + error.message());
  }
  // Must come after the rename, since from here on nothing is cleaned up.
  unproven.keep();
  return {};
}

}  // namespace

fs::path translate_model_dir() { return resolve_app_data_dir() / "translate" / "zh-en"; }

std::optional<fs::path> built_translator_program() {
  // A variable that is set decides alone: if it names no file there is no local build, and the
  // folder of the executable is not searched.
  if (auto named = platform::env_var_nonblank(kTranslatorProgramVariable)) {
    if (is_file(*named)) return fs::path(*named);
    return std::nullopt;
  }
  const auto executable = platform::executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  // Without the variable, the build is expected beside the running executable.
  fs::path beside = executable->parent_path() / kBuiltTranslatorName;
  if (is_file(beside)) return beside;
  return std::nullopt;
}

bool is_translate_model_ready() {
  const fs::path folder = translate_model_dir();
  // Both are needed: weights without a program are a half-finished install, which choose_hint
  // words separately.
  return is_file(folder / kTranslatorWeights) && is_file(folder / kTranslatorProgram);
}

void to_json(Json& out, const TranslateModelStatus& status) {
  out = Json::object();
  out["installed"] = status.installed;
  out["path"] = status.path;
  out["hint"] = status.hint;
}

bool translator_installable() {
  // An installed program is enough, even when no build or archive is at hand, because then only
  // model files can be missing.
  return is_file(translate_model_dir() / kTranslatorProgram) || program_available(endpoints_or_defaults());
}

TranslateModelStatus get_translate_model_status() {
  const fs::path folder = translate_model_dir();
  const bool ready = is_translate_model_ready();
  const bool has_weights = is_file(folder / kTranslatorWeights);
  const bool has_program = is_file(folder / kTranslatorProgram);
  return TranslateModelStatus{
      .installed = ready,
      .path = platform::path_to_text(folder),
      .hint = choose_hint(ready, has_weights, has_program, program_available(endpoints_or_defaults()))};
}

Result<TranslateModelStatus> download_translate_model(const AppHandle& app) {
  const fs::path folder = translate_model_dir();
  std::error_code error;
  // An existing folder is no error, so an install can be repeated or completed in place.
  fs::create_directories(folder, error);
  if (error) return fail("Could not create translate dir: " + error.message());
  // Taken before the cancel slot is touched, so a refused second call leaves the running install's
  // slot alone. The claim is held until this function returns.
  const InstallClaim claim(folder);
  if (!claim.claimed()) return fail("The offline translator is already being installed.");

  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  // Runs before the job begins, so settings that rule out an install fail without any download or
  // progress event.
  if (auto settings = check_install_settings(*endpoints, folder); !settings) return fail(settings.error());

  CancelSlot& slot = app.registries().translator_install.cancel;
  InstallRun run{.app = app, .cancel = begin_job(slot)};
  auto installed = install_missing(run, *endpoints, folder);
  // Called before the result is examined, so the slot is cleared after a failure as well as after
  // a success.
  clear_job(slot, run.cancel);
  if (!installed) return fail(installed.error());
  // The status is read afresh from the disk, so it shows what the install really left there.
  return get_translate_model_status();
}

Status cancel_translate_model_download(const AppHandle& app) {
  // Only signals the job and does not wait for it; the install call itself returns the error once
  // it notices.
  if (!cancel_job(app.registries().translator_install.cancel)) return fail("No translator download is running.");
  return {};
}

}  // namespace qv

/*
 * Finds a speech recogniser program that can really be run, and keeps a runtime folder filled with
 * copies of the vendor files. Candidates from fixed places pass through validate_whisper_cli,
 * which follows a small deprecated stub to the program its help text names. locate_whisper_cli
 * seeds the runtime folder first, then tries the override variable, PATH, the runtime folder and
 * the vendor folders in that order. The functions share no state in memory: what one step leaves
 * on disk is what the next one finds.
 */
#include "media/whisper_discovery.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>

#include "core/text.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

// A help run that hangs must not hold its caller (the acceleration detection, a transcription)
// forever; a real recogniser prints its help at once.
constexpr std::chrono::seconds kHelpRunLimit{10};
// The folder of a recursive search is read at depths 0 to 6.
constexpr int kRecursiveDepthLimit = 7;

// The error_code overloads here and below turn a path that cannot be examined into a plain "no"
// instead of an exception.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool something_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// weakly_canonical also accepts a path whose last parts do not exist, so folders can be compared
// before they are created. If resolving fails, the path is only tidied as text: "/a/b/../c"
// becomes "/a/c".
fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return (error ? path : resolved).lexically_normal();
}

bool same_folder(const fs::path& a, const fs::path& b) { return comparable(a) == comparable(b); }

std::optional<fs::path> executable_folder() {
  auto executable = platform::executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

// A piece of a stub's notice names the replacement when it is a bare file name (never a path:
// it is joined to the stub's folder and must stay inside it) mentioning whisper, and is not the
// name the notice gives the deprecated binary itself.
bool names_replacement(const std::string& piece, const std::string& lowered_help) {
  if (piece.empty() || piece == "." || piece == "..") return false;
  // The blanks rule out the prose between two quoted names, such as " is deprecated, use ", which
  // split_at_quotes yields as a piece too.
  if (piece.find_first_of("/\\ \t\r\n") != std::string::npos) return false;
  if (ascii_lower(piece).find("whisper") == std::string::npos) return false;
  // With the help "binary 'whisper-old' is deprecated, use 'whisper-cli'", the piece whisper-old
  // is refused here and whisper-cli passes.
  return lowered_help.find("binary '" + piece + "'") == std::string::npos &&
         lowered_help.find("binary \"" + piece + "\"") == std::string::npos;
}

// Both quote characters split alike, without pairing, so an apostrophe splits too. "use 'a' now"
// gives "use ", "a" and " now"; text without quotes comes back as one piece.
std::vector<std::string> split_at_quotes(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == '\'' || c == '"') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

bool is_recogniser_like_name(const std::string& file_name) {
  const std::string lowered = ascii_lower(file_name);
  // Libraries and data files carry an extension; the programs do not.
  if (lowered.empty() || lowered.find('.') != std::string::npos) return false;
  return lowered.find("whisper") != std::string::npos || lowered == "main";
}

// Unchanged: the same size and either the same modification time or the same bytes.
bool same_file_content(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const auto source_size = fs::file_size(source, error);
  if (error) return false;
  const auto target_size = fs::file_size(target, error);
  if (error || source_size != target_size) return false;
  // A time that differs or cannot be read does not settle the question; the bytes are then
  // compared.
  const auto source_time = fs::last_write_time(source, error);
  if (!error) {
    const auto target_time = fs::last_write_time(target, error);
    if (!error && source_time == target_time) return true;
  }
  std::ifstream a(source, std::ios::binary);
  std::ifstream b(target, std::ios::binary);
  if (!a || !b) return false;
  constexpr std::size_t kBlock = 1 << 16;
  std::string block_a(kBlock, '\0');
  std::string block_b(kBlock, '\0');
  while (a && b) {
    a.read(block_a.data(), kBlock);
    b.read(block_b.data(), kBlock);
    // The last block is usually short, so only gcount() bytes of it are valid: a file of 100,000
    // bytes is compared as 65,536 and then 34,464.
    if (a.gcount() != b.gcount()) return false;
    if (block_a.compare(0, static_cast<std::size_t>(a.gcount()), block_b, 0, static_cast<std::size_t>(b.gcount())) != 0) {
      return false;
    }
  }
  // A read error also ends the loop, but without end-of-file, and then the files count as
  // different and the copy is made again.
  return a.eof() && b.eof();
}

std::string temporary_suffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

// Writes a complete copy beside the target and renames it into place: a program running from
// the target keeps its old file, and nobody ever sees a half-copied one. Failures are ignored.
void copy_into_place(const fs::path& source, const fs::path& target) {
  if (something_at(target) && same_file_content(source, target)) return;
  // Staging in the target's own folder keeps the rename within one file system, where it can
  // replace the target in a single step. The random suffix keeps two seedings running at once from
  // sharing a staged file.
  const fs::path staged = target.parent_path() / ("." + target.filename().string() + ".seed-" + temporary_suffix());
  std::error_code error;
  if (!fs::copy_file(source, staged, fs::copy_options::none, error) || error) {
    fs::remove(staged, error);
    return;
  }
  // The same time as the source lets the next seeding see the file as unchanged cheaply.
  if (auto time = fs::last_write_time(source, error); !error) fs::last_write_time(staged, time, error);
  // Set before the rename, so the program can be started as soon as it appears under its final
  // name.
  if (auto perms = fs::status(source, error).permissions(); !error) fs::permissions(staged, perms, error);
  fs::rename(staged, target, error);
  if (error) fs::remove(staged, error);
}

// Copies the plain files directly inside `source` into `runtime`. False when the listing broke
// off, which ends this source.
bool copy_plain_files(const fs::path& source, const fs::path& runtime) {
  std::error_code error;
  fs::directory_iterator entries(source, error);
  if (error) return false;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return false;
    std::error_code entry_error;
    // symlink_status does not follow links, so a link is skipped even when it leads to a regular
    // file.
    const auto status = entries->symlink_status(entry_error);
    if (entry_error) return false;
    if (fs::is_symlink(status) || fs::is_directory(status) || !fs::is_regular_file(status)) continue;
    copy_into_place(entries->path(), runtime / entries->path().filename());
  }
  // A failed increment makes the iterator equal to the end, so the loop stops without another pass
  // and only this test tells a broken listing from a complete one. True does not mean that every
  // file arrived, as copy_into_place reports nothing.
  return !error;
}

}  // namespace

// The exit status is not looked at, and both streams are joined because a notice may be printed on
// either. A bare file name gives none, since the program's folder is needed as the working
// directory.
std::optional<std::string> whisper_cli_help_text(const fs::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  auto run = platform::run_to_end(
      {.program = executable, .args = {"-h"}, .working_dir = executable.parent_path()},
      std::chrono::duration_cast<std::chrono::milliseconds>(kHelpRunLimit));
  if (!run) return std::nullopt;
  return run->stdout_text + run->stderr_text;
}

bool is_deprecated_stub(const fs::path& executable) {
  std::error_code error;
  const auto size = fs::file_size(executable, error);
  // A file of at least kStubSizeBound is taken for a real program without being run. Below that,
  // or when the size is unknown, the help text decides; a program that gives no help is not called
  // a stub.
  if (!error && size >= kStubSizeBound) return false;
  auto help = whisper_cli_help_text(executable);
  return help && ascii_lower(*help).find("deprecated") != std::string::npos;
}

std::optional<fs::path> validate_whisper_cli(const fs::path& candidate) {
  if (!is_file(candidate)) return std::nullopt;
  if (!is_deprecated_stub(candidate)) return candidate;

  // is_deprecated_stub gives back only its verdict, so the help is run a second time for its text;
  // if that run fails or no longer shows the notice, the candidate is refused.
  auto help = whisper_cli_help_text(candidate);
  if (!help) return std::nullopt;
  const std::string lowered = ascii_lower(*help);
  if (lowered.find("deprecated") == std::string::npos) return std::nullopt;

  for (const auto& raw_piece : split_at_quotes(*help)) {
    const std::string piece(trim_ascii(raw_piece));
    if (!names_replacement(piece, lowered)) continue;
    fs::path replacement = candidate.parent_path() / piece;
    // The first piece that qualifies decides, and later ones are not tried. The replacement must
    // not be a stub itself, so the search goes one step only and two stubs naming each other
    // cannot loop.
    if (is_file(replacement) && !is_deprecated_stub(replacement)) return replacement;
    return std::nullopt;
  }
  return std::nullopt;
}

// The order of kWhisperCliNames is the order of preference. The result can bear a name outside
// that list when a stub led to it.
std::optional<fs::path> find_whisper_cli_in(const fs::path& folder) {
  for (const char* name : kWhisperCliNames) {
    if (auto found = validate_whisper_cli(folder / name)) return found;
  }
  return std::nullopt;
}

namespace {

// The first existing `vendor/<name>` beside the executable, in its parent or in that parent's
// parent; else the project root's.
fs::path vendor_folder(const char* name) {
  if (auto folder = executable_folder()) {
    fs::path base = *folder;
    // For a program in /opt/app/bin this tries /opt/app/bin/vendor, /opt/app/vendor and
    // /opt/vendor; the parent test stops the climb at the root.
    for (int level = 0; level < 3; ++level) {
      if (something_at(base / "vendor" / name)) return base / "vendor" / name;
      if (!base.has_parent_path() || base.parent_path() == base) break;
      base = base.parent_path();
    }
  }
  // Returned without checking that it exists, so callers have to test the folder themselves.
  return find_project_root() / "vendor" / name;
}

}  // namespace

fs::path dev_whisper_dir() { return vendor_folder("whisper"); }

fs::path vulkan_build_dir() {
  // A value that is not blank wins even when no such folder exists.
  if (auto named = platform::env_var_nonblank(kWhisperVulkanDirVariable)) return fs::path(*named);
  return vendor_folder("whisper-vulkan");
}

// Searches the seed sources directly and seeds nothing; the runtime folder, PATH and the override
// variable play no part.
Result<fs::path> locate_cpu_whisper_cli() {
  for (const auto& source : whisper_seed_sources()) {
    if (!is_folder(source)) continue;
    if (auto found = find_whisper_cli_in(source)) return *found;
  }
  return fail("No processor build of whisper-cli found in vendor/whisper.");
}

std::vector<fs::path> whisper_seed_sources() {
  std::vector<fs::path> sources;
  if (auto folder = executable_folder()) sources.push_back(*folder / "vendor" / "whisper");
  sources.push_back(find_project_root() / "vendor" / "whisper");
  fs::path dev = dev_whisper_dir();
  // Only the development folder is checked for being listed already. The first two may be the same
  // folder, and none is tested for existence.
  if (std::none_of(sources.begin(), sources.end(), [&](const fs::path& s) { return same_folder(s, dev); })) {
    sources.push_back(dev);
  }
  return sources;
}

void seed_whisper_runtime() {
  const fs::path runtime = ensure_whisper_runtime_dir();
  // Skipping needs both a backend library and a usable program, while one of them is enough to
  // stop after a copy below. A runtime folder with only one is therefore gone through again at
  // each call, where unchanged files are not rewritten.
  if (find_backend_dll(runtime) && find_whisper_cli_in(runtime)) return;

  for (const auto& source : whisper_seed_sources()) {
    if (!is_folder(source) || same_folder(source, runtime)) continue;
    std::error_code error;
    fs::create_directories(runtime, error);
    if (error && !is_folder(runtime)) continue;
    // Files copied before a listing broke off stay in the runtime folder; the next source is then
    // tried on top of them.
    if (!copy_plain_files(source, runtime)) continue;
    if (find_backend_dll(runtime) || find_whisper_cli_in(runtime)) return;
  }
}

std::optional<std::string> find_backend_dll(const fs::path& folder) {
  for (const auto& library : kBackendLibraries) {
    if (is_file(folder / library.file)) return std::string(library.label);
  }
  return std::nullopt;
}

// Callers start at depth 0. Matches are appended to `found`, which is not cleared, and an
// unreadable subfolder ends only its own branch. Linked folders are not entered, so a link cannot
// make the search circle.
void find_whisper_cli_recursive(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  if (depth >= kRecursiveDepthLimit) return;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    std::error_code entry_error;
    const auto status = entries->symlink_status(entry_error);
    if (entry_error) continue;
    const fs::path& path = entries->path();
    if (fs::is_regular_file(status)) {
      const std::string name = path.filename().string();
      // A name that changes when converted to text is left out, because its text form would no
      // longer name the file.
      if (platform::path_to_text(path.filename()) == name && is_recogniser_like_name(name)) found.push_back(path);
    } else if (fs::is_directory(status)) {
      find_whisper_cli_recursive(path, depth + 1, found);
    }
  }
}

Result<fs::path> locate_whisper_cli() {
  // Must come before the runtime folder is searched below, or a first run would find it unfilled.
  seed_whisper_runtime();

  // Once the variable holds a value that survives conversion to text, it is final: a missing file
  // or a stub without replacement is an error, not a reason to search on. Any other value is
  // ignored.
  if (auto chosen = platform::env_var(kWhisperCliVariable);
      chosen && platform::path_to_text(fs::path(*chosen)) == *chosen) {
    if (!is_file(*chosen)) return fail(std::string(kWhisperCliVariable) + " points to missing file: " + *chosen);
    if (auto usable = validate_whisper_cli(*chosen)) return *usable;
    return fail(std::string(kWhisperCliVariable) +
                " points to a deprecated whisper stub. Reinstall GPU/CPU runtime from Models, or set the env var "
                "to the real whisper-cli.");
  }

  // A stub on PATH that leads to no replacement does not end the search, unlike one named by the
  // variable.
  if (auto on_path = platform::find_on_path("whisper-cli")) {
    if (auto usable = validate_whisper_cli(*on_path)) return *usable;
  }
  if (auto found = find_whisper_cli_in(ensure_whisper_runtime_dir())) return *found;
  if (auto folder = executable_folder(); folder && is_folder(*folder / "vendor" / "whisper")) {
    if (auto found = find_whisper_cli_in(*folder / "vendor" / "whisper")) return *found;
  }
  const fs::path dev = dev_whisper_dir();
  // The two errors differ on purpose: here there is no vendor folder at all, while the last one
  // means the folder exists but holds no usable program.
  if (!is_folder(dev)) {
    return fail("whisper.cpp CLI not found. Open Models \u2192 install GPU acceleration, or set QUORVANE_WHISPER_CLI.");
  }
  if (auto found = find_whisper_cli_in(dev)) return *found;
  return fail(
      "Whisper CLI is missing or only a deprecation stub is installed. Open Models \u2192 reinstall GPU or CPU "
      "acceleration.");
}

}  // namespace qv

#pragma once
// Finding a usable whisper.cpp recogniser, telling it from a deprecation stub, and filling the
// user runtime folder from the runtime folders that come with the program.
//
// Programs are looked for only in places that belong to the program or its user: the
// environment variable, PATH, the user runtime folder and the `vendor/whisper` folders beside the
// executable and in the project root. The working folder is never searched, so the folder a
// user starts the program from cannot decide which programs are copied and run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv {

namespace fs = std::filesystem;

/// The recogniser's file names, in the order a folder is searched.
inline constexpr std::array<const char*, 4> kWhisperCliNames = {"whisper-whisper-cli", "whisper-cli", "whisper-main",
                                                                "main"};
/// The variable that names the recogniser to run, ahead of every other place.
inline constexpr const char* kWhisperCliVariable = "QUORVANE_WHISPER_CLI";

/// A file of this size or more is taken as a real recogniser without being run.
inline constexpr std::uintmax_t kStubSizeBound = 800'000;

struct BackendLibrary {
  const char* file;
  const char* label;
};
/// The GPU back-end libraries of a runtime folder, in the order they are looked for.
inline constexpr std::array<BackendLibrary, 6> kBackendLibraries = {{
    {"libggml-cuda.so", "CUDA"},
    {"libggml-hip.so", "HIP"},
    {"libggml-vulkan.so", "Vulkan"},
    {"libggml-metal.so", "Metal"},
    {"libggml-opencl.so", "OpenCL"},
    {"libggml-sycl.so", "SYCL"},
}};

/// What the program printed for "-h" (standard output, then standard error), run in its own
/// folder; none when it cannot be started or does not end within a few seconds.
std::optional<std::string> whisper_cli_help_text(const fs::path& executable);
/// A small program whose help text says it is deprecated.
bool is_deprecated_stub(const fs::path& executable);
/// The candidate itself when it is a real recogniser; for a stub, the replacement it names in
/// its own folder when that is a real recogniser; else none.
std::optional<fs::path> validate_whisper_cli(const fs::path& candidate);
/// The first usable recogniser among the recogniser names in `folder`.
std::optional<fs::path> find_whisper_cli_in(const fs::path& folder);

/// The development copy of the runtime: the first existing `vendor/whisper` beside the
/// executable, in its parent or in that parent's parent; else the project root's.
fs::path dev_whisper_dir();
/// The variable that names the folder of the Vulkan build of the recogniser, ahead of the
/// `vendor/whisper-vulkan` folders.
inline constexpr const char* kWhisperVulkanDirVariable = "QUORVANE_WHISPER_VULKAN_DIR";
/// The Vulkan build set-up makes beside the processor build: QUORVANE_WHISPER_VULKAN_DIR when set,
/// else the first existing `vendor/whisper-vulkan` beside the executable, in its parent or in that
/// parent's parent, else the project root's. It is installed on request, never seeded.
fs::path vulkan_build_dir();
/// The processor build of the recogniser: the first usable one in the seed sources. A job whose
/// GPU run fails runs this one.
Result<fs::path> locate_cpu_whisper_cli();
/// The folders the user runtime folder is filled from, in order: `vendor/whisper` beside the
/// executable, in the project root, and the development copy when it is another folder.
std::vector<fs::path> whisper_seed_sources();
/// Fills the user runtime folder from the seed sources. Files already there with the same
/// content are left alone, and a changed file is written under a temporary name and renamed
/// into place, so a recogniser running from that folder never sees its files rewritten.
/// Never fails.
void seed_whisper_runtime();

/// The label of the first GPU back-end library present as a file in `folder`.
std::optional<std::string> find_backend_dll(const fs::path& folder);
/// Appends every recogniser-like program below `folder` (down to six levels), depth first.
/// Symbolic links are not followed.
void find_whisper_cli_recursive(const fs::path& folder, int depth, std::vector<fs::path>& found);

/// The recogniser a run should start: after seeding, QUORVANE_WHISPER_CLI (which never falls
/// through), the first `whisper-cli` on PATH, the user runtime folder, `vendor/whisper` beside
/// the executable, the development copy. The error says what to install or set.
Result<fs::path> locate_whisper_cli();

}  // namespace qv

#pragma once
// One run of the whisper.cpp recogniser: a 16 kHz mono WAV in, the SRT text it writes out.
//
// The run finds the recogniser and the model, builds the argument vector, starts the process
// with both outputs read line by line (progress and a bounded log), polls the process and the
// cancel flag every 250 ms, and either reads the SRT file back or says why there is none, quoting
// the end of the recogniser's log. The process is killed and reaped on every way out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"
#include "media/model_resolution.h"

namespace qv {

namespace fs = std::filesystem;

/// "Invalid language code: {}. Pick a language from the list." for a code the recogniser does
/// not know; none, empty and "auto" let it detect the language.
Status check_language(const std::optional<std::string>& language);

/// The options of one run; the retry ladder changes only `flash_attn` and `dtw_preset`.
struct WhisperOptions {
  /// DTW word alignment is asked for when set; the preset actually passed is derived from the
  /// model file in use (`dtw_preset_for_model`).
  std::optional<std::string> dtw_preset{};
  std::uint32_t threads = 1;    // "-t"; 0 is passed as 1
  std::uint32_t beam_size = 1;  // "-bs"; 0 is passed as 1
  std::uint32_t best_of = 1;    // "-bo"; 0 is passed as 1
  std::uint32_t max_len = 0;    // "-ml"; 0 passes nothing
  bool use_gpu = false;         // false passes "-ng"
  bool flash_attn = false;      // "-fa" or "-nfa"
  bool split_on_word = false;   // "-sow"
  bool translate = false;       // "-tr": translate the speech into English
};

struct WhisperRunResult {
  fs::path srt_path;
  std::string srt_text;  // the file as the recogniser wrote it
  std::optional<std::string> warning{};
  bool dtw_used = false;  // the options asked for DTW
  bool retried_without_dtw = false;
  /// The GPU device the recogniser said it used ("Vulkan0"); none when it ran on the processor,
  /// also when a GPU build found no usable device.
  std::optional<std::string> gpu_device{};
};

/// The back end a recogniser's device name belongs to: "Vulkan0" is "Vulkan".
std::string backend_of_device(std::string_view device);

/// A fraction from 0 to 1; called on the thread that runs the recogniser.
using WhisperProgressCallback = std::function<void(float)>;

/// Everything one run is given. Each attempt of the retry ladder gets the same request but for
/// its options.
struct WhisperRunRequest {
  fs::path wav;
  fs::path output_dir;
  /// A language code; none, empty or "auto" lets the recogniser detect the language.
  std::optional<std::string> language{};
  std::string base;  // the recogniser writes "<output_dir>/<base>.srt"
  fs::path model;    // an existing model file, or the front end's model text
  CancelFlag cancel{};
  WhisperProgressCallback on_progress{};
  WhisperOptions options{};
};

/// What a run needs from the speech engine runtime, handed in so tests and benchmarks can name
/// the recogniser and probe exactly.
struct WhisperRunServices {
  /// Seeds the user runtime folder and answers the recogniser to start, or the error text.
  std::function<Result<fs::path>()> locate_recogniser;
  /// Opens a model file and reads its first bytes.
  ModelProbe probe_model;
};

/// The recogniser discovery and model probe of the speech engine runtime.
WhisperRunServices default_whisper_run_services();

/// How often the run looks at the process and the cancel flag.
inline constexpr std::chrono::milliseconds kWhisperPollInterval{250};
/// Lines of the recogniser's output kept for error messages.
inline constexpr std::size_t kWhisperLogLines = 80;

/// The state the two output readers share with the polling thread.
class WhisperOutput {
 public:
  /// Progress in thousandths, 0 to 1000; later lines overwrite earlier ones.
  std::uint32_t progress_thousandths() const { return progress_.load(std::memory_order_relaxed); }
  void store_progress(std::uint32_t thousandths) { progress_.store(thousandths, std::memory_order_relaxed); }
  /// Keeps the line, dropping the oldest beyond `kWhisperLogLines`.
  void append_line(std::string_view line);
  std::deque<std::string> lines() const;
  /// The GPU device the recogniser named as the one it uses, kept apart from the bounded log.
  void store_gpu_device(std::string device);
  std::optional<std::string> gpu_device() const;

 private:
  std::atomic<std::uint32_t> progress_{0};
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
  std::optional<std::string> gpu_device_;
};

/// The line handler of both output streams: reads a progress percentage when the line has one
/// ("whisper_print_progress_callback: progress =  45%") and the GPU device the recogniser chose
/// ("whisper_backend_init_gpu: using Vulkan0 backend"), then keeps the line in the log.
void parse_whisper_progress_line(std::string_view line, WhisperOutput& output);

/// The line mentions an error ("error:", "failed", "unknown", "fatal", "cuda", "out of memory").
bool is_whisper_error_line(std::string_view line);
/// The last 20 error lines of the log, else its last 20 lines, joined by line feeds.
std::string whisper_error_tail(const std::deque<std::string>& log);

/// The language as the recogniser takes it: "auto" (detect) when none is given.
std::string whisper_language_argument(const std::optional<std::string>& language);

/// The recogniser's arguments, in a fixed order, each a separate item (no shell).
std::vector<std::string> whisper_cli_args(const fs::path& model, const fs::path& wav, const fs::path& output_base,
                                          const std::string& language, const WhisperOptions& options);
/// The arguments as an error message shows them: flags, and the file names of "-m" and "-f".
std::string whisper_display_command(const std::vector<std::string>& args);

/// Runs the recogniser once. Blocks until it ends or the cancel flag is seen (then the process
/// is killed and the error is "Transcription cancelled."). An SRT file left by an earlier run is
/// removed first, so a failed run can never hand back older text.
Result<WhisperRunResult> run_whisper_cli(const WhisperRunRequest& request,
                                         const WhisperRunServices& services = default_whisper_run_services());

}  // namespace qv

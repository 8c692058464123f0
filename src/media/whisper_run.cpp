#include "media/whisper_run.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.h"
#include "core/utf8.h"
#include "media/model_delete.h"
#include "media/whisper_discovery.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

constexpr std::size_t kTailLines = 20;

// The last piece of `text` between white space, ':' and '='.
std::string_view last_piece(std::string_view text) {
  const auto is_separator = [](char c) { return is_ascii_space(c) || c == ':' || c == '='; };
  std::size_t end = text.size();
  while (end > 0 && is_separator(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(text[start - 1])) --start;
  return text.substr(start, end - start);
}

std::optional<float> read_float(std::string_view text) {
  const bool had_plus = text.starts_with('+');
  if (had_plus) text.remove_prefix(1);
  if (had_plus && text.starts_with('-')) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint32_t thousandths_of_percent(float percent) {
  if (std::isnan(percent)) return 0;
  const float fraction = std::min(std::max(percent / 100.0f, 0.0f), 1.0f);
  return static_cast<std::uint32_t>(std::trunc(fraction * 1000.0f));
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (at > 0) joined.push_back('\n');
    joined.append(lines[at]);
  }
  return joined;
}

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

std::string at_least_one(std::uint32_t value) { return std::to_string(value == 0 ? 1 : value); }

// The recogniser runs from its own folder, where its back-end libraries lie.
Result<fs::path> recogniser_folder(const fs::path& recogniser) {
  fs::path folder = recogniser.parent_path();
  if (folder.empty()) return fail("Invalid whisper CLI path (no parent directory)");
  return folder;
}

// An existing file named by its full path is probed and used as it is; anything else is the
// front end's model text for the models folder. A relative text is never looked up in the working
// folder, which would put a stray copy there before the configured models folder.
Result<fs::path> model_to_use(const fs::path& model, const ModelProbe& probe) {
  std::error_code error;
  if (model.is_absolute() && fs::is_regular_file(model, error)) {
    if (auto probed = probe(model); !probed) return fail(probed.error());
    return model;
  }
  return resolve_model_path(model.string(), resolve_models_dir(), probe);
}


// The recogniser writes its SRT only at the very end; an older file would otherwise be read
// back as this run's result when this run fails without writing one.
Status remove_stale_srt(const fs::path& srt_path) {
  std::error_code error;
  fs::remove(srt_path, error);
  if (error) return fail("Could not remove old SRT " + platform::path_to_text(srt_path) + ": " + error.message());
  return {};
}

std::string start_error_detail(const std::string& spawn_error, const fs::path& program) {
  const std::string prefix = "Could not start " + platform::path_to_text(program) + ": ";
  return spawn_error.starts_with(prefix) ? spawn_error.substr(prefix.size()) : spawn_error;
}

// "exited with exit code: 3", "was killed by signal 11 (SIGSEGV)".
std::string ending_text(const platform::ExitStatus& status) {
  if (status.code) return "exited with exit code: " + std::to_string(*status.code);
  if (status.signal) return "was " + status.describe();
  return "ended with " + status.describe();
}

std::string failed_exit_text(const platform::ExitStatus& status, const std::string& tail,
                             const std::string& display_command) {
  std::string text = "whisper.cpp " + ending_text(status);
  if (!tail.empty()) {
    text += ":\n" + tail;
  } else {
    text += " (no log output \u2014 GPU or shared library crash?).\nCommand: " + display_command;
  }
  if (is_on_onedrive(resolve_models_dir())) {
    text += " \u00b7 Models folder is on OneDrive \u2014 use Models folder \u2192 Use app data folder.";
  } else if (tail.empty()) {
    text += " Try Models \u2192 Speed: Balanced, or Release file locks.";
  }
  return text;
}

Result<std::string> read_srt_text(const fs::path& srt_path) {
  auto bytes = platform::read_file_bytes(srt_path);
  if (!bytes) return fail("Could not read SRT: " + bytes.error());
  if (platform::lossy_utf8(*bytes) != *bytes) return fail("Could not read SRT: the file is not valid UTF-8 text");
  return std::move(*bytes);
}

void report_progress(const WhisperProgressCallback& on_progress, float fraction) {
  if (on_progress) on_progress(fraction);
}

}  // namespace

Status check_language(const std::optional<std::string>& language) {
  if (!language || language->empty() || *language == "auto" || is_valid_language_code(*language)) return {};
  return fail("Invalid language code: " + platform::lossy_utf8(*language) + ". Pick a language from the list.");
}

WhisperRunServices default_whisper_run_services() {
  return {.locate_recogniser = locate_whisper_cli, .probe_model = probe_model_file};
}

void WhisperOutput::append_line(std::string_view line) {
  std::lock_guard guard(lock_);
  lines_.emplace_back(line);
  while (lines_.size() > kWhisperLogLines) lines_.pop_front();
}

std::deque<std::string> WhisperOutput::lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

void WhisperOutput::store_gpu_device(std::string device) {
  std::lock_guard guard(lock_);
  gpu_device_ = std::move(device);
}

std::optional<std::string> WhisperOutput::gpu_device() const {
  std::lock_guard guard(lock_);
  return gpu_device_;
}

std::string backend_of_device(std::string_view device) {
  while (!device.empty() && device.back() >= '0' && device.back() <= '9') device.remove_suffix(1);
  return std::string(device.empty() ? "GPU" : device);
}

void parse_whisper_progress_line(std::string_view line, WhisperOutput& output) {
  const std::string_view trimmed = trim_ascii(line);
  if (const auto percent_sign = trimmed.find('%'); percent_sign != std::string_view::npos) {
    if (auto percent = read_float(last_piece(trim_ascii(trimmed.substr(0, percent_sign))))) {
      output.store_progress(thousandths_of_percent(*percent));
    }
  }
  // Only the GPU initialisation names its device this way; the accelerator back ends it adds
  // afterwards ("whisper_backend_init: using BLAS backend") are no GPU.
  constexpr std::string_view kGpuChoice = "whisper_backend_init_gpu: using ";
  constexpr std::string_view kBackendWord = " backend";
  if (const auto at = trimmed.find(kGpuChoice); at != std::string_view::npos && trimmed.ends_with(kBackendWord)) {
    const std::size_t start = at + kGpuChoice.size();
    if (trimmed.size() > start + kBackendWord.size()) {
      output.store_gpu_device(std::string(trimmed.substr(start, trimmed.size() - kBackendWord.size() - start)));
    }
  }
  output.append_line(line);
}

bool is_whisper_error_line(std::string_view line) {
  const std::string lowered = ascii_lower(line);
  for (const char* marker : {"error:", "failed", "unknown", "fatal", "cuda", "out of memory"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string whisper_error_tail(const std::deque<std::string>& log) {
  std::vector<std::string_view> error_lines;
  for (const auto& line : log) {
    if (is_whisper_error_line(line)) error_lines.push_back(line);
  }
  std::vector<std::string_view> chosen = error_lines;
  if (error_lines.empty()) chosen.assign(log.begin(), log.end());
  if (chosen.size() > kTailLines) chosen.erase(chosen.begin(), chosen.end() - kTailLines);
  return log_tail(join_lines(chosen));
}

std::string whisper_language_argument(const std::optional<std::string>& language) {
  if (!language || language->empty()) return "auto";
  return *language;
}

std::vector<std::string> whisper_cli_args(const fs::path& model, const fs::path& wav, const fs::path& output_base,
                                          const std::string& language, const WhisperOptions& options) {
  // Paths go over as their own bytes: the recogniser opens exactly the files we name.
  std::vector<std::string> args = {"-m",   model.native(),       "-f",  wav.native(),
                                   "-osrt", "-of", output_base.native(),
                                   "-t",   at_least_one(options.threads),
                                   "-bs",  at_least_one(options.beam_size),
                                   "-bo",  at_least_one(options.best_of)};
  if (options.translate) args.emplace_back("-tr");
  args.insert(args.end(), {"-l", language});
  if (!options.use_gpu) args.emplace_back("-ng");
  args.emplace_back(options.flash_attn ? "-fa" : "-nfa");
  if (options.max_len != 0) args.insert(args.end(), {"-ml", std::to_string(options.max_len)});
  if (options.split_on_word) args.emplace_back("-sow");
  if (options.dtw_preset) {
    if (auto preset = dtw_preset_for_model(model)) args.insert(args.end(), {"-dtw", *preset});
  }
  args.insert(args.end(), {"-pp", "-sns"});
  return args;
}

std::string whisper_display_command(const std::vector<std::string>& args) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& item = args[at];
    if ((item == "-m" || item == "-f") && at + 1 < args.size()) {
      const fs::path value(args[at + 1]);
      const fs::path name = value.filename();
      pieces.push_back(item + " " + platform::path_to_text(name.empty() ? value : name));
      ++at;
    } else if (item.starts_with('-')) {
      pieces.push_back(item);
    }
  }
  std::string command;
  for (const auto& piece : pieces) {
    if (!command.empty()) command.push_back(' ');
    command.append(piece);
  }
  return command;
}

Result<WhisperRunResult> run_whisper_cli(const WhisperRunRequest& request, const WhisperRunServices& services) {
  auto recogniser = services.locate_recogniser();
  if (!recogniser) return fail(recogniser.error());
  auto model = model_to_use(request.model, services.probe_model);
  if (!model) return fail(model.error());
  if (auto checked = check_language(request.language); !checked) return fail(checked.error());

  // The recogniser runs in its own folder, where a relative path would name another file.
  const fs::path output_dir = absolute_path(request.output_dir);
  const fs::path srt_path = output_dir / (request.base + ".srt");
  if (auto removed = remove_stale_srt(srt_path); !removed) return fail(removed.error());
  const auto args = whisper_cli_args(absolute_path(*model), absolute_path(request.wav), output_dir / request.base,
                                     whisper_language_argument(request.language), request.options);
  auto folder = recogniser_folder(*recogniser);
  if (!folder) return fail(folder.error());

  // Declared before the process, so the readers that write into it are joined before it goes.
  WhisperOutput output;
  platform::ProcessOptions process;
  process.program = *recogniser;
  process.args = args;
  process.working_dir = *folder;
  // A GPU build keeps its back-end libraries beside the recogniser (the installer checks it the
  // same way), and the loader does not look there by itself.
  process.env_overrides["LD_LIBRARY_PATH"] = folder->string();
  // Progress comes on standard error; standard output carries the transcript, whose text may
  // hold a "%" of its own ("About 75% of people agree").
  process.on_stdout_line = [&output](std::string_view line) { output.append_line(line); };
  process.on_stderr_line = [&output](std::string_view line) { parse_whisper_progress_line(line, output); };
  auto child = platform::ChildProcess::spawn(std::move(process));
  if (!child) {
    return fail("Failed to run whisper (" + platform::path_to_text(*recogniser) +
                "): " + start_error_detail(child.error(), *recogniser));
  }

  std::optional<platform::ExitStatus> status;
  while (!status) {
    if (is_cancelled(request.cancel)) {
      child->kill();
      child->wait();
      return fail("Transcription cancelled.");
    }
    report_progress(request.on_progress, static_cast<float>(output.progress_thousandths()) / 1000.0f);
    // Returns as soon as the process ends, so a finished run costs no extra poll interval.
    status = child->wait_for(kWhisperPollInterval);
  }
  child->wait();  // both streams read to their end

  if (!status->success()) {
    const std::string tail(trim_ascii(whisper_error_tail(output.lines())));
    return fail(failed_exit_text(*status, tail, whisper_display_command(args)));
  }

  report_progress(request.on_progress, 1.0f);
  std::error_code error;
  if (!fs::is_regular_file(srt_path, error)) {
    std::string text = "whisper.cpp did not produce SRT at " + platform::path_to_text(srt_path);
    // The recogniser exits 0 after several failures (unknown language, unreadable audio); its
    // log is the only place that says which.
    if (const std::string tail(trim_ascii(whisper_error_tail(output.lines()))); !tail.empty()) text += "\n" + tail;
    return fail(text);
  }
  auto srt_text = read_srt_text(srt_path);
  if (!srt_text) return fail(srt_text.error());

  WhisperRunResult result;
  result.srt_path = srt_path;
  result.srt_text = std::move(*srt_text);
  if (request.options.translate && !model_fits_translation(*model)) {
    result.warning =
        "The selected model may be too small for reliable translation. Use small, medium, or large for translating "
        "non-English speech to English.";
  }
  result.dtw_used = request.options.dtw_preset.has_value() && !request.options.flash_attn;
  if (request.options.use_gpu) result.gpu_device = output.gpu_device();
  return result;
}

}  // namespace qv

#include "translation/offline_translate.h"

#include <memory>
#include <system_error>

#include "core/unicode_text.h"
#include "core/utf8.h"
#include "platform/process.h"
#include "shell/child_watch.h"
#include "translation/language_codes.h"
#include "translation/time_limits.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Short enough that a cancel ends the run well within a second.
constexpr std::chrono::milliseconds kRunPollInterval{100};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

constexpr const char* kRunError = "Offline translate error: ";

/// Why a run failed, at most kMaxLogTextBytes: the signal that ended it first (an engine that
/// crashed may have said something unrelated before), then the end of what it wrote to standard
/// error.
std::string run_failure_text(const platform::ExitStatus& status, const std::string& said) {
  std::string text = kRunError;
  if (status.signal) {
    text += status.describe();
    if (said.empty()) return text;
    text += ": ";
  }
  const std::string reason = bounded_output_text(said, kMaxLogTextBytes - text.size());
  return text + (reason.empty() ? status.describe() : reason);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " ms";
  return std::to_string(limit.count() / 1000) + " seconds";
}

}  // namespace

std::vector<std::string> translator_args(const std::string& folder, const std::string& offline_source,
                                         const std::string& offline_target) {
  return {folder, "--src", offline_source, "--tgt", offline_target, "--device", "cpu"};
}

Result<std::string> run_translator(const fs::path& program, const fs::path& folder, const std::string& text,
                                   const std::string& offline_source, const std::string& offline_target,
                                   const CancelFlag& cancel, std::chrono::milliseconds time_limit) {
  if (!is_valid_utf8(folder.native())) return fail("Invalid model path");
  platform::ProcessOptions options;
  options.program = program;
  options.args = translator_args(folder.native(), offline_source, offline_target);
  options.keep_stdout = true;
  // Only the end of standard error is kept: a program that reports without end must not fill the
  // memory, and its last lines say why it failed.
  auto said = std::make_shared<LogTail>();
  options.on_stderr_line = [said](std::string_view line) { said->append_line(line); };
  options.stdin_data = text;
  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) return fail("Offline translate failed: " + child.error());

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  while (!child->wait_for(kRunPollInterval)) {
    if (is_cancelled(cancel)) return fail(kTranslationCancelled);  // the child is killed on the way out
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("Offline translate failed: the translator gave no answer within " + duration_text(time_limit));
    }
  }
  const platform::ExitStatus status = child->wait();
  // A child that failed before it read its input says why on standard error, which tells more
  // than the closed pipe; one that claims success without reading it all translated a part.
  if (!status.success()) return fail(run_failure_text(status, said->text()));
  if (auto stdin_error = child->stdin_error()) return fail("Offline translate stdin: " + *stdin_error);
  const std::string output = lossy_utf8(child->take_stdout_bytes());
  const std::string_view translation = trim_unicode(output);
  if (translation.empty()) return fail("Offline translate returned empty.");
  return std::string(translation);
}

Result<std::string> translate_offline(const std::string& text, std::string_view source, std::string_view target,
                                      const CancelFlag& cancel) {
  const std::string online_source = normalize_online_lang(source);
  const std::string online_target = normalize_online_lang(target);
  if (online_source == online_target) return text;
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::string();
  if (!offline_model_covers(online_source, online_target)) return fail(kOfflinePairRefused);

  const fs::path folder = translate_model_dir();
  const fs::path program = folder / kTranslatorProgram;
  if (!is_file(program)) {
    if (is_file(folder / kTranslatorWeights)) return fail("Offline translator binary missing. Re-download from Models.");
    return fail("Translation model not installed.");
  }
  return run_translator(program, folder, std::string(trimmed), normalize_offline_lang(online_source),
                        normalize_offline_lang(online_target), cancel, translation_time_limits().translator_run);
}

}  // namespace qv

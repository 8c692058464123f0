#include "media/run_options.h"

namespace qv {

namespace {

Result<WhisperRunResult> attempt(const WhisperRunRequest& request, const WhisperRunServices& services,
                                 bool flash_attn, std::optional<std::string> dtw_preset) {
  WhisperRunRequest changed = request;
  changed.options.flash_attn = flash_attn;
  changed.options.dtw_preset = std::move(dtw_preset);
  return run_whisper_cli(changed, services);
}

}  // namespace

Result<WhisperRunResult> run_whisper_with_retry(const WhisperRunRequest& request, const WhisperRunServices& services) {
  // No other option makes a bad language code good: it is reported once, with no retry.
  if (auto checked = check_language(request.language); !checked) return fail(checked.error());
  auto first = run_whisper_cli(request, services);
  if (first) return first;

  const bool asked_flash_attn = request.options.flash_attn;
  const bool asked_dtw = request.options.dtw_preset.has_value();
  if (!asked_flash_attn && !asked_dtw) return first;

  if (asked_flash_attn && asked_dtw) {
    if (is_cancelled(request.cancel)) return fail("Transcription cancelled.");
    // Some GPU builds fail only with flash attention; DTW needs it off anyway.
    auto without_flash_attn = attempt(request, services, false, request.options.dtw_preset);
    if (without_flash_attn) return without_flash_attn;
  }

  if (is_cancelled(request.cancel)) return fail("Transcription cancelled.");
  auto plain = attempt(request, services, false, std::nullopt);
  if (!plain) {
    return fail(first.error() + "\n\n\u2014 Retried without flash-attn / DTW \u2014\n" + plain.error());
  }
  plain->dtw_used = false;
  plain->retried_without_dtw = asked_dtw;
  return plain;
}

}  // namespace qv

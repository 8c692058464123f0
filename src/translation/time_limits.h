#pragma once
// How long each kind of translation work may take. Tests shorten them to watch them act.
#include <chrono>

namespace qv {

struct TranslationTimeLimits {
  /// One request to an online translation service.
  std::chrono::milliseconds online_request{std::chrono::seconds(45)};
  /// One request for a translator model file or the runtime archive.
  std::chrono::milliseconds install_request{std::chrono::seconds(300)};
  /// One run of the offline translator, start and model load included.
  std::chrono::milliseconds translator_run{std::chrono::seconds(120)};
};

TranslationTimeLimits translation_time_limits();
/// Replaces the limits until called again; `{}` restores the real ones.
void set_translation_time_limits_for_tests(TranslationTimeLimits limits);

}  // namespace qv

#pragma once
// How long each kind of translation work may take. Tests shorten them to watch them act.
#include <chrono>

namespace qv {

struct TranslationTimeLimits {
  /// One request to an online translation service.
  std::chrono::milliseconds online_request{std::chrono::seconds(45)};
  /// How long a download of the translator install may receive nothing before it fails (its
  /// partial file stays for the next install to resume). A whole download has no limit: a large
  /// model on a slow line may take an hour.
  std::chrono::seconds install_idle{60};
  /// One run of the offline translator, start and model load included.
  std::chrono::milliseconds translator_run{std::chrono::seconds(120)};
};

TranslationTimeLimits translation_time_limits();
/// Replaces the limits until called again; `{}` restores the real ones.
void set_translation_time_limits_for_tests(TranslationTimeLimits limits);

}  // namespace qv

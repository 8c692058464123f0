/*
 * Decides who translates a text. The offline translator is tried first, and its failure leads
 * either to an online service, when an environment variable allows that, or to an error that tells
 * the user what to do. Both variables are read again on each call that gets that far, so a change
 * in the environment needs no restart of this logic.
 */
#include "translation/translate_text.h"

#include "core/unicode_text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "translation/language_codes.h"
#include "translation/offline_translate.h"
#include "translation/online_translate.h"
#include "translation/translator_install.h"
#include "core/text.h"

namespace qv {
namespace {

constexpr const char* kNotInstalled = "Offline translation model not installed. Open Models \u2192 download Chinese\u2192English.";

// Without the online services the offline answer is the one the user sees: what went wrong when
// the translator is installed; else, where it cannot be installed, what the Models panel says
// about it and what works instead.
std::string offline_failure_text(const std::string& source, const std::string& target, const std::string& offline_error) {
  // Checked first, since no install would help with a pair the model does not cover.
  if (!offline_model_covers(source, target)) {
    return std::string(kOfflinePairRefused) + " Translating " + source + " \u2192 " + target +
           " needs the online services, which " + kAllowNetworkVariable + "=1 allows.";
  }
  if (is_translate_model_ready()) return offline_error;
  if (!translator_installable()) {
    // Here both the program and a source for it are missing, so the hint is one of the two that
    // say it was not built.
    return get_translate_model_status().hint;
  }
  return kNotInstalled;
}

}  // namespace

bool network_translation_allowed() {
  const auto value = platform::env_var(kAllowNetworkVariable);
  // An unset variable and values such as "yes" or "1 " leave the online services off.
  return value && (*value == "1" || equals_ignoring_ascii_case(*value, "true"));
}

std::optional<std::string> libretranslate_base() {
  const auto value = platform::env_var(kLibreTranslateVariable);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  std::string_view base = trim_unicode(*value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  // The view points into the local value, so a copy is returned.
  return std::string(base);
}

Result<std::string> translate_text(const std::string& text, const std::string& source, const std::string& target,
                                   const CancelFlag& cancel) {
  const std::string online_source = normalize_online_lang(source);
  const std::string online_target = normalize_online_lang(target);
  if (online_source == online_target) return text;
  const std::string trimmed(trim_unicode(text));
  if (trimmed.empty()) return std::string();

  auto offline = translate_offline(trimmed, online_source, online_target, cancel);
  if (offline) return offline;
  // Without this check a cancelled offline run would look like any other failure, and the text
  // would still go to an online service.
  if (is_cancelled(cancel)) return fail(kTranslationCancelled);
  if (!network_translation_allowed()) return fail(offline_failure_text(online_source, online_target, offline.error()));
  if (auto base = libretranslate_base()) {
    // The server's answer is final: when it fails, the text is not passed on to MyMemory.
    return translate_via_libretranslate(*base, trimmed, online_source, online_target);
  }
  return translate_via_mymemory(trimmed, online_source, online_target);
}

}  // namespace qv

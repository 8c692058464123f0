/*
 * Turns the POSIX locale variables into a language tag, trying each in turn until one names a
 * language.
 */
#include "platform/locale.h"

#include <algorithm>

#include "platform/env.h"

namespace qv::platform {

std::optional<std::string> locale_tag_from_posix(const std::string& value) {
  std::string tag = value.substr(0, value.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::optional<std::string> user_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env_var(name);
    if (!value) continue;
    // LC_ALL=C does not end the search: LANG=pt_BR.UTF-8 after it still gives pt-BR.
    if (auto tag = locale_tag_from_posix(*value)) return tag;
  }
  return std::nullopt;
}

}  // namespace qv::platform

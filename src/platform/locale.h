#pragma once
#include <optional>
#include <string>

namespace qv::platform {

/// The user's locale name in tag form ("pt-BR", "zh-Hans-CN"): the first of LC_ALL, LC_MESSAGES
/// and LANG that gives an answer, without its ".codeset" and "@modifier", with "_" turned into
/// "-". "C", "POSIX" and empty values give no answer.
std::optional<std::string> user_locale_name();

/// The same rule over one raw value (exposed for tests).
std::optional<std::string> locale_tag_from_posix(const std::string& value);

}  // namespace qv::platform

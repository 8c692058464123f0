#pragma once
// The two spellings of a language code: the one the online services and every comparison use,
// and the one the offline translator's command line takes.
#include <string>
#include <string_view>

namespace qv {

/// Trimmed and lower-cased; "zh", "zh-cn" and "zh-tw" become "zh-CN", "pt" becomes "pt-PT".
std::string normalize_online_lang(std::string_view code);

/// Trimmed and lower-cased; "zh-cn" becomes "zh", everything else stays ("zh-tw" included).
std::string normalize_offline_lang(std::string_view code);

/// The installed model translates Chinese into English and nothing else. Takes codes as
/// `normalize_online_lang` gives them.
bool offline_model_covers(std::string_view online_source, std::string_view online_target);

}  // namespace qv

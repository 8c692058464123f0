#pragma once
// One cue text from one language into another: the offline translator first, then, only when the
// user allows network translation, a LibreTranslate server of their own or else MyMemory.
#include <optional>
#include <string>

#include "core/registries.h"
#include "core/result.h"

namespace qv {

inline constexpr const char* kAllowNetworkVariable = "QUORVANE_ALLOW_NETWORK_TRANSLATE";
inline constexpr const char* kLibreTranslateVariable = "QUORVANE_LIBRETRANSLATE_URL";
/// Follows every text that says the offline translator cannot be installed here.
inline constexpr const char* kOnlineTranslationWorks = " Online translation works with QUORVANE_ALLOW_NETWORK_TRANSLATE=1.";

/// Exactly "1", or "true" in any mix of cases; nothing is trimmed.
bool network_translation_allowed();
/// The LibreTranslate base address: trimmed, every trailing "/" removed; none when nothing is left.
std::optional<std::string> libretranslate_base();

/// Equal languages give the text unchanged; a blank text gives the empty text. The offline
/// translator's own error is never shown: without network permission the error says what to
/// install (or, for a pair it does not cover, that the pair needs the online services). A cancel
/// seen after the offline attempt ends the call with "Translation cancelled.".
Result<std::string> translate_text(const std::string& text, const std::string& source, const std::string& target,
                                   const CancelFlag& cancel = {});

}  // namespace qv

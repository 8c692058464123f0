#pragma once
// The two online translation services: a LibreTranslate server the user names, and MyMemory.
// One blocking request per text, each on a client built for it alone; no retry, no cache.
#include <string>

#include "core/http.h"
#include "core/result.h"

namespace qv {

/// A client for one translation request: the online time limit, no User-Agent of our own, the
/// endpoints table's trust, and plain HTTP when the address is the user's own server.
/// Error: "HTTP client error: {}".
Result<HttpClient> build_translate_client(const HttpTrust& trust, bool allow_plain_http);

/// POST "{base}/translate" with {"format":"text","q":…,"source":…,"target":…}. An empty
/// translation is a success. `base` is trimmed and has no trailing "/".
Result<std::string> translate_via_libretranslate(const std::string& base, const std::string& text,
                                                 const std::string& source, const std::string& target);

/// GET the MyMemory endpoint with "q" and "langpair" ("{source}|{target}"). A reply whose
/// `responseStatus` is present and not 200 is a refusal (a spent quota answers with HTTP 200 and a
/// warning where the translation would be), and an empty translation is an error.
Result<std::string> translate_via_mymemory(const std::string& text, const std::string& source,
                                           const std::string& target);

}  // namespace qv

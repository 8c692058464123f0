#pragma once
// The small piece of HTTP the loopback media server speaks: the request head, byte ranges and
// the mapping between a local media file and its URL. The page's <video> element cannot play
// from the app's own scheme, so local files are served over http://127.0.0.1 instead; a random
// per-run token in every URL keeps other local programs and web pages out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

/// Decodes %XX escapes; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);
/// Escapes every byte of a path except unreserved characters and "/".
std::string percent_encode_path(std::string_view path);

/// The content type of a video or audio file by its extension; none for any other file, which
/// the media server never serves.
std::optional<std::string_view> media_content_type(std::string_view path);

struct HttpRequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case

  const std::string* header(std::string_view lower_name) const;
  bool wants_close() const;
};

/// Parses a request line and its header lines (the text before the blank line).
Result<HttpRequestHead> parse_request_head(std::string_view head);

/// What a Range header asks of a file of a given size.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // inclusive, for Partial
  std::uint64_t last = 0;   // inclusive, for Partial

  std::uint64_t length() const { return last - first + 1; }
};

/// Single ranges "bytes=a-b", "bytes=a-" and "bytes=-n" are honoured (the end is clamped to the
/// file). A header that is malformed or asks for several ranges is ignored (the whole file is
/// sent); a range that starts past the end is unsatisfiable.
ByteRange parse_byte_range(const std::string* header, std::uint64_t file_size);

/// "http://127.0.0.1:{port}/{token}/{escaped absolute path}".
std::string media_url(std::uint16_t port, std::string_view token, std::string_view absolute_path);

/// The absolute file path a request target names, or none when the token is wrong or the
/// path is not an absolute path of a media file. The token is compared in constant time.
std::optional<std::string> media_path_from_target(std::string_view target, std::string_view token);

/// Whether two texts are equal, taking the same time for every text of the same length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qv

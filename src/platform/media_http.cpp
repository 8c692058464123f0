/*
 * Handles the text side of serving local media over HTTP: it parses request heads and Range
 * headers, builds media URLs and turns request targets back into file paths. It works on strings
 * alone and touches neither sockets nor files. A URL from media_url carries the token as its first
 * segment and the encoded path after it; media_path_from_target undoes this and answers none
 * unless the token, the encoding and the file extension all pass.
 */
#include "platform/media_http.h"

#include <array>
#include <charconv>

#include "core/text.h"

namespace qv {

namespace {

struct MediaTypeRow {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions must be lower case with their dot, as media_content_type looks them up. The table
// also decides what may be requested: media_path_from_target refuses a path whose extension has no
// row.
constexpr std::array kMediaTypes{
    MediaTypeRow{".mp4", "video/mp4"},        MediaTypeRow{".m4v", "video/mp4"},
    MediaTypeRow{".mov", "video/quicktime"},  MediaTypeRow{".mkv", "video/x-matroska"},
    MediaTypeRow{".webm", "video/webm"},      MediaTypeRow{".avi", "video/x-msvideo"},
    MediaTypeRow{".wmv", "video/x-ms-wmv"},   MediaTypeRow{".flv", "video/x-flv"},
    MediaTypeRow{".ogv", "video/ogg"},        MediaTypeRow{".ts", "video/mp2t"},
    MediaTypeRow{".m2ts", "video/mp2t"},      MediaTypeRow{".mts", "video/mp2t"},
    MediaTypeRow{".mpg", "video/mpeg"},       MediaTypeRow{".mpeg", "video/mpeg"},
    MediaTypeRow{".3gp", "video/3gpp"},       MediaTypeRow{".mp3", "audio/mpeg"},
    MediaTypeRow{".m4a", "audio/mp4"},        MediaTypeRow{".aac", "audio/aac"},
    MediaTypeRow{".wav", "audio/wav"},        MediaTypeRow{".flac", "audio/flac"},
    MediaTypeRow{".ogg", "audio/ogg"},        MediaTypeRow{".oga", "audio/ogg"},
    MediaTypeRow{".opus", "audio/ogg"},
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The whole text must be digits: a sign, trailing characters or a number beyond 64 bits gives
// none.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both hex digits must be present, so a text ending in "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, so that bytes of 0x80 and above, as in UTF-8 names, give a valid index when shifted
  // below.
  for (unsigned char c : path) {
    // The slash stays so the path keeps its segments. "?" and "#" are encoded, so a file name
    // containing them is not cut short when media_path_from_target drops the query.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::optional<std::string_view> media_content_type(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A name that is only a dot and letters, such as ".mp4", is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension = ascii_lower(name.substr(dot));
  for (const auto& row : kMediaTypes) {
    if (row.extension == extension) return row.content_type;
  }
  return std::nullopt;
}

const std::string* HttpRequestHead::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? nullptr : &it->second;
}

bool HttpRequestHead::wants_close() const {
  const std::string* connection = header("connection");
  if (connection != nullptr) {
    std::string value = ascii_lower(*connection);
    if (value.find("close") != std::string::npos) return true;
    if (value.find("keep-alive") != std::string::npos) return false;
  }
  // HTTP/1.1 keeps a connection open unless told otherwise; HTTP/1.0 closes it.
  return version != "HTTP/1.1";
}

Result<HttpRequestHead> parse_request_head(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t second_space =
      first_space == std::string_view::npos ? first_space : request_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return fail("malformed request line");

  HttpRequestHead parsed;
  parsed.method = std::string(request_line.substr(0, first_space));
  parsed.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  parsed.version = std::string(request_line.substr(second_space + 1));
  if (parsed.method.empty() || parsed.target.empty() || !parsed.version.starts_with("HTTP/1.")) {
    return fail("malformed request line");
  }

  std::size_t start = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("malformed header line");
    parsed.headers[ascii_lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return parsed;
}

// Both ends of a range are inclusive. For a file of 1000 bytes, "bytes=-200" gives 800 to 999,
// "bytes=900-" gives 900 to 999 and "bytes=0-4999" is cut to 0 to 999. A header that is malformed,
// reversed or lists several ranges is ignored as if absent.
ByteRange parse_byte_range(const std::string* header, std::uint64_t file_size) {
  ByteRange whole;
  if (header == nullptr) return whole;
  std::string_view value = trim(*header);
  if (!value.starts_with("bytes=")) return whole;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return whole;
  std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(value.substr(0, dash));
  std::string_view last_text = trim(value.substr(dash + 1));

  ByteRange range{ByteRange::Kind::Partial, 0, 0};
  if (first_text.empty()) {
    auto suffix = parse_u64(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || file_size == 0) return ByteRange{ByteRange::Kind::Unsatisfiable};
    range.first = *suffix >= file_size ? 0 : file_size - *suffix;
    range.last = file_size - 1;
    return range;
  }
  auto first = parse_u64(first_text);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = parse_u64(last_text);
    if (!last || *last < *first) return whole;
  }
  // This also catches every start in an empty file, so file_size - 1 below cannot wrap around.
  if (*first >= file_size) return ByteRange{ByteRange::Kind::Unsatisfiable};
  range.first = *first;
  range.last = last && *last < file_size ? *last : file_size - 1;
  return range;
}

// The path must begin with a slash, which is what separates it from the token.
std::string media_url(std::uint16_t port, std::string_view token, std::string_view absolute_path) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  url.append(token);
  url += percent_encode_path(absolute_path);
  return url;
}

// Differences are gathered over the full length instead of stopping at the first, so the time
// taken does not tell how many leading bytes matched. The size check comes first because the loop
// indexes both texts by the length of `a`.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// With the token "abc", the target "/abc/home/My%20Film.mkv?t=5" gives "/home/My Film.mkv". The
// token is compared undecoded, just as media_url writes it.
std::optional<std::string> media_path_from_target(std::string_view target, std::string_view token) {
  std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);
  if (!target.starts_with('/')) return std::nullopt;
  target.remove_prefix(1);
  std::size_t slash = target.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!constant_time_equal(target.substr(0, slash), token)) return std::nullopt;
  auto path = percent_decode(target.substr(slash));
  // A decoded %00 would end the path early in a C call: "/notes%00.mkv" would pass the extension
  // check below yet name "/notes".
  if (!path || path->size() < 2 || path->find('\0') != std::string::npos) return std::nullopt;
  if (!media_content_type(*path)) return std::nullopt;
  return path;
}

}  // namespace qv

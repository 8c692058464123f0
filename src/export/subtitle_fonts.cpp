#include "export/subtitle_fonts.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "core/http.h"
#include "core/text.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/endpoints.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFontIdLength = 80;
constexpr std::uintmax_t kSmallestFontBytes = 1000;
constexpr std::chrono::seconds kFontDownloadLimit{60};
constexpr const char* kFontUserAgent = "Quorvane/0.1";
// Large CJK fonts run to a few tens of megabytes; a body beyond this is not a subtitle font.
constexpr std::uint64_t kMaxFontBytes = 128ull << 20;

bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_present(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  const auto size = fs::file_size(file, error);
  return !error && size >= kSmallestFontBytes;
}

// TrueType (version 1.0 and Apple's "true"), OpenType with CFF outlines, and collections.
bool starts_like_a_font(std::string_view body) {
  static constexpr std::array<std::string_view, 4> signatures{
      std::string_view("\x00\x01\x00\x00", 4), "OTTO", "true", "ttcf"};
  for (const auto signature : signatures) {
    if (body.starts_with(signature)) return true;
  }
  return false;
}

std::array<std::string, 2> font_addresses(const std::string& cdn_base, const std::string& id, int weight) {
  const std::string w = std::to_string(weight);
  return {cdn_base + "fontsource/fonts/" + id + "@latest/latin-" + w + "-normal.ttf",
          cdn_base + "npm/@fontsource/" + id + "@latest/files/" + id + "-latin-" + w + "-normal.ttf"};
}

// The body of a font file at `url`, or why there is none.
Result<std::string> fetch_font(const Endpoints& endpoints, const std::string& url) {
  auto client = HttpClient::create(
      {.time_limit = kFontDownloadLimit, .user_agent = kFontUserAgent, .trust = endpoints.trust});
  if (!client) return Error{client.error()};
  HttpOutcome outcome = client->fetch({.url = url}, kMaxFontBytes);
  if (!outcome.response) return fail("GET " + url + ": " + outcome.error);
  if (!outcome.response->success()) return fail("GET " + url + ": HTTP " + outcome.response->status_text());
  if (outcome.end != TransferEnd::complete) return fail("Read " + url + ": " + outcome.error);
  std::string body = std::move(outcome.response->body);
  if (body.size() < kSmallestFontBytes) return fail("File too small from " + url);
  if (!starts_like_a_font(body)) return fail("Not a font file from " + url);
  return body;
}

// Writes the body under the ".part" name, then gives it the font's name, so a font file is
// either whole or absent.
Status store_font(const fs::path& target, const std::string& body) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(error.message());
  fs::path part = target;
  part += ".part";
  auto file = platform::DownloadFile::create_empty(part);
  if (!file) return Error{file.error()};
  if (auto written = file->write_all(body); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  file->close();
  fs::rename(part, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(error.message());
  }
  return {};
}

}  // namespace

Result<std::string> font_id_from(std::string_view family) {
  std::string id;
  for (const char c : trim_ascii(family)) {
    // A character beyond ASCII gives one hyphen for its first byte and nothing for the others.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    if (!is_ascii_alphanumeric(c)) {
      id.push_back('-');
    } else {
      id.push_back(ascii_lower(c));
    }
  }
  const auto first = id.find_first_not_of('-');
  if (first == std::string::npos) return fail("Invalid font id");
  id = id.substr(first, id.find_last_not_of('-') - first + 1);
  if (id.size() > kMaxFontIdLength) return fail("Invalid font id");
  return id;
}

Status download_font_file(const std::string& font_id, int weight, const fs::path& target) {
  std::string last_error;
  auto endpoints = load_endpoints();
  if (!endpoints) {
    last_error = endpoints.error();
  } else {
    for (const auto& url : font_addresses(endpoints->font_cdn_base, font_id, weight)) {
      auto body = fetch_font(*endpoints, url);
      if (!body) {
        last_error = body.error();
        continue;
      }
      return store_font(target, *body);
    }
  }
  return fail("Could not download font '" + font_id + "' (" + std::to_string(weight) + "): " + last_error);
}

Result<std::string> ensure_subtitle_font(FontRegistry& fonts, const std::string& font_id) {
  auto id = font_id_from(font_id);
  if (!id) return Error{id.error()};
  const fs::path folder = ensure_fonts_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Could not create fonts dir: " + error.message());

  // A second request for the font waits here and then finds the files in place.
  auto fetching = fonts.fetching.lock();
  const fs::path regular = folder / (*id + "-400.ttf");
  if (!is_present(regular)) {
    if (auto fetched = download_font_file(*id, 400, regular); !fetched) return Error{fetched.error()};
  }
  const fs::path bold = folder / (*id + "-700.ttf");
  // The regular weight alone is enough to draw with; a missing bold is no failure.
  if (!is_present(bold)) (void)download_font_file(*id, 700, bold);
  return platform::path_to_text(folder);
}

}  // namespace qv

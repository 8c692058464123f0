#include "window/web_policy.h"

#include <array>

#include "core/text.h"

namespace qv {

namespace {

bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_app_url(std::string_view url) {
  if (!starts_with_ignoring_ascii_case(url, kAppOrigin)) return false;
  if (url.size() == kAppOrigin.size()) return true;
  char next = url[kAppOrigin.size()];
  // "quorvane://app.evil" or "quorvane://app@host" are other hosts, not the app.
  return next == '/' || next == '?' || next == '#';
}

bool is_openable_url(std::string_view url) {
  if (has_control_characters(url)) return false;
  constexpr std::array<std::string_view, 4> kAllowed{"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : kAllowed) {
    if (starts_with_ignoring_ascii_case(url, prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

NavigationVerdict classify_navigation(std::string_view url) {
  if (is_app_url(url)) return NavigationVerdict::Load;
  if (is_openable_url(url)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

std::string content_security_policy(const std::string& script_hashes, std::string_view media_origin) {
  std::string script_sources = "'self'";
  if (!script_hashes.empty()) script_sources += " " + script_hashes;
  std::string media_sources = "'self' blob: data:";
  if (!media_origin.empty()) media_sources += " " + std::string(media_origin);
  std::string connect_sources = "'self'";
  if (!media_origin.empty()) connect_sources += " " + std::string(media_origin);
  return "default-src 'self'; script-src " + script_sources +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src " +
         media_sources + "; connect-src " + connect_sources + "; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self' blob:; base-uri 'self'; "
         "form-action 'none'";
}

}  // namespace qv

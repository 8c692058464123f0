/*
 * Decides where the page may navigate and what it may load. Navigation is sorted by URL prefix
 * into loading, opening externally or refusing. For web fonts, configured addresses are reduced to
 * plain origins, and those that pass go into the style and font lists of the content security
 * policy. The stylesheet base goes through the same origin check, so an address refused for the
 * policy is not offered as a stylesheet either.
 */
#include "window/web_policy.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace qv {

namespace {

// The unsigned char matters: with a signed char, bytes of UTF-8 text from 0x80 up would be
// negative and count as below 0x20.
bool has_control_characters(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_app_url(std::string_view url) {
  if (!starts_with_ignoring_ascii_case(url, kAppOrigin)) return false;
  // This return also guards the index below, which would be out of range for the bare origin.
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

// Anything that is neither the app nor an openable scheme, such as "file:" or "javascript:", is
// refused.
NavigationVerdict classify_navigation(std::string_view url) {
  if (is_app_url(url)) return NavigationVerdict::Load;
  if (is_openable_url(url)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

namespace {

// Knows lower-case letters only, so the text has to go through `lower_case` first.
bool is_host_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::optional<std::string> style_and_font_origin(std::string_view address, bool allow_loopback_http) {
  // `rest` and the views cut from it point into this string, so it must stay alive and unchanged
  // until the return.
  const std::string lowered = lower_case(address);
  std::string_view rest(lowered);
  bool plain_http = false;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    plain_http = true;
  } else {
    return std::nullopt;
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t colon = authority.rfind(':');
  const bool bracketed = authority.starts_with('[');
  // Colons inside IPv6 brackets are not port separators. In "[::1]" the last colon is at 2, before
  // the bracket at 4, so there is no port. In "[::1]:8080" it is at 5 and the port is "8080".
  const std::size_t port_at = (colon != std::string_view::npos && (!bracketed || colon > authority.find(']')))
                                  ? colon
                                  : std::string_view::npos;
  const std::string_view host = authority.substr(0, port_at);
  const std::string_view port = port_at == std::string_view::npos ? std::string_view() : authority.substr(port_at + 1);
  // Only plain host names, dotted addresses and the IPv6 loopback: no user part, no wildcard, nothing
  // that could end the policy's source list or start a new directive.
  if (host.empty() || (host != "[::1]" && !std::ranges::all_of(host, is_host_character))) return std::nullopt;
  // A colon promises a port, so "host:" is refused, as is a port with a non-digit or more than
  // five characters.
  if (port_at != std::string_view::npos &&
      (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))) {
    return std::nullopt;
  }
  // Plain http needs both the caller's permission and a loopback host; https skips this test.
  if (plain_http && !(allow_loopback_http && is_loopback_host(host))) return std::nullopt;
  return lowered.substr(0, lowered.size() - rest.size()) + std::string(authority);
}

std::vector<std::string> web_font_origins(const Endpoints& endpoints) {
  std::vector<std::string> origins;
  for (const std::string* address : {&endpoints.web_font_css_base, &endpoints.web_font_files_base}) {
    auto origin = style_and_font_origin(*address, endpoints.trust.allow_loopback_http);
    // Refused addresses drop out silently, and when both share one origin it is listed once. The
    // result holds zero to two entries, stylesheet origin first.
    if (origin && std::ranges::find(origins, *origin) == origins.end()) origins.push_back(std::move(*origin));
  }
  return origins;
}

std::string web_font_stylesheet_base(const Endpoints& endpoints) {
  std::string_view base = endpoints.web_font_css_base;
  if (!style_and_font_origin(base, endpoints.trust.allow_loopback_http)) return {};
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// The arguments are inserted without escaping, so each must already be a valid source; a ';' in
// one would start a new directive. `web_font_origins` delivers origins in that form.
std::string content_security_policy(const std::string& script_hashes, std::string_view media_origin,
                                    const std::vector<std::string>& style_and_font_origins) {
  std::string web_fonts;
  for (const std::string& origin : style_and_font_origins) web_fonts += " " + origin;
  std::string script_sources = "'self'";
  // Each optional source brings its own leading blank, so an empty one leaves no trace in the
  // policy.
  if (!script_hashes.empty()) script_sources += " " + script_hashes;
  std::string media_sources = "'self' blob: data:";
  if (!media_origin.empty()) media_sources += " " + std::string(media_origin);
  std::string connect_sources = "'self'";
  // The media origin is listed for connections too, so that scripts may fetch from it as well as
  // play from it.
  if (!media_origin.empty()) connect_sources += " " + std::string(media_origin);
  return "default-src 'self'; script-src " + script_sources +
         "; style-src 'self' 'unsafe-inline'" + web_fonts + "; img-src 'self' data: blob:; font-src 'self' data:" +
         web_fonts + "; media-src " +
         media_sources + "; connect-src " + connect_sources + "; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self' blob:; base-uri 'self'; "
         "form-action 'none'";
}

}  // namespace qv

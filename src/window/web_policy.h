#pragma once
// What the web view may load and hand on. The page is the app's own code, served from its own
// scheme; anything else that gets into the view (a link, a redirect, a frame) must not reach the
// commands, which can read and write the user's files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/endpoints.h"

namespace qv {

/// The app's own origin: the scheme the embedded front end is served under and its host.
inline constexpr std::string_view kAppScheme = "quorvane";
inline constexpr std::string_view kAppOrigin = "quorvane://app";
/// The page the window opens.
inline constexpr std::string_view kAppStartUrl = "quorvane://app/index.html";

/// True for URLs of the app's own origin (scheme and host compared without regard to case).
bool is_app_url(std::string_view url);

/// True for addresses the URL opener hands to the user's browser or mail program: those that
/// begin with "mailto:", "tel:", "http://" or "https://" and hold no control characters.
bool is_openable_url(std::string_view url);

enum class NavigationVerdict {
  Load,            // the app's own pages
  OpenExternally,  // refused in the view, handed to the user's browser
  Refuse,
};

/// A navigation of the main frame or of a new window. Only the app's own pages load; links with
/// an address the opener allows go to the browser; everything else is refused.
NavigationVerdict classify_navigation(std::string_view url);

/// The origin ("https://host[:port]") of an address the page may take styles and fonts from,
/// in lower case. None when the address is not an http(s) URL of a plain host name or address
/// with an optional port and path, and for plain HTTP unless it is a loopback host and
/// `allow_loopback_http` is set (a test server): nothing else may put its styles into the app.
std::optional<std::string> style_and_font_origin(std::string_view address, bool allow_loopback_http);

/// The origins of the endpoints table's two web-font entries (the stylesheet service and its font
/// files) that `style_and_font_origin` accepts, without repeats.
std::vector<std::string> web_font_origins(const Endpoints& endpoints);

/// The address under which the page finds the web-font service's "/css2" stylesheets: the
/// configured `web_font_css_base` without its final "/", or "" when the policy would not allow it.
std::string web_font_stylesheet_base(const Endpoints& endpoints);

/// The content-security policy of the app's pages: scripts only from the app itself (plus the
/// hashes of the page's inline scripts), media also from the loopback media server, styles and
/// fonts also from `style_and_font_origins` (the preview's web fonts), no frames, no plug-ins.
std::string content_security_policy(const std::string& script_hashes, std::string_view media_origin,
                                    const std::vector<std::string>& style_and_font_origins = {});

}  // namespace qv

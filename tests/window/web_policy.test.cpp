/*
 * Pins how URLs are sorted and how the content security policy text is assembled. Navigation URLs
 * get one of three verdicts, while the opener has its own yes-or-no check. The policy tests pass
 * script sources, a media address and web font origins into one builder and search its output for
 * whole directives. The font origins are derived from the endpoint configuration, so changing an
 * address or the loopback setting there changes what the policy admits.
 */
#include "window/web_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

TEST(WebPolicy, OnlyTheAppsOwnPagesLoad) {
  // The app's scheme and host match in any letter case, and the host must match whole: "app.evil"
  // merely begins with "app", and in "app@evil" the host is "evil", with "app" as user
  // information. Web, mail and telephone links go outside, while other schemes and the empty
  // string are refused.
  const std::pair<std::string_view, NavigationVerdict> cases[] = {
      {"quorvane://app/index.html", NavigationVerdict::Load},
      {"quorvane://app/", NavigationVerdict::Load},
      {"QUORVANE://APP/index.html#x", NavigationVerdict::Load},
      {"quorvane://app", NavigationVerdict::Load},
      {"quorvane://app.evil/index.html", NavigationVerdict::Refuse},
      {"quorvane://app@evil/", NavigationVerdict::Refuse},
      {"quorvane://other/", NavigationVerdict::Refuse},
      {"https://example.org/help", NavigationVerdict::OpenExternally},
      {"HTTP://example.org", NavigationVerdict::OpenExternally},
      {"mailto:team@example.org", NavigationVerdict::OpenExternally},
      {"tel:+441234", NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"data:text/html,hi", NavigationVerdict::Refuse},
      {"about:blank", NavigationVerdict::Refuse},
      {"ftp://example.org", NavigationVerdict::Refuse},
      {"", NavigationVerdict::Refuse},
  };
  for (const auto& [url, verdict] : cases) EXPECT_EQ(classify_navigation(url), verdict) << url;
}

TEST(WebPolicy, TheUrlOpenerTakesOnlyMailTelAndWebAddresses) {
  for (std::string_view allowed : {"mailto:a@b.c", "tel:123", "http://example.org", "https://example.org/a?b"}) {
    EXPECT_TRUE(is_openable_url(allowed)) << allowed;
  }
  for (std::string_view refused : {"file:///home", "https://", "mailto:", "smb://host/share", "/usr/bin/ls",
                                   "https://example.org/\nfile:///etc", "x-scheme-handler:evil", "httpx://a"}) {
    EXPECT_FALSE(is_openable_url(refused)) << refused;
  }
}

TEST(WebPolicy, ThePolicyLimitsScriptsToTheAppAndMediaToTheLoopbackServer) {
  std::string policy = content_security_policy("'sha256-abc='", "http://127.0.0.1:4711");
  // The closing semicolon in the needle matters: it proves that the directive ends there, with no
  // further source after the expected ones.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc=';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' blob: data: http://127.0.0.1:4711;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);

  // Empty arguments must add nothing, not even a stray space before the semicolon, or these exact
  // matches fail.
  std::string without_media = content_security_policy("", "");
  EXPECT_NE(without_media.find("script-src 'self';"), std::string::npos) << without_media;
  EXPECT_NE(without_media.find("connect-src 'self';"), std::string::npos) << without_media;
  EXPECT_NE(without_media.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << without_media;
  EXPECT_NE(without_media.find("font-src 'self' data:;"), std::string::npos) << without_media;
}

TEST(WebPolicy, StylesAndFontsMayAlsoComeFromTheTwoWebFontOriginsAndNothingElse) {
  auto endpoints = default_endpoints();
  std::string policy = content_security_policy("", "", web_font_origins(endpoints));
  // The stylesheet origin comes before the font file origin, and both appear in style-src as well
  // as font-src.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' https://fonts.googleapis.com https://fonts.gstatic.com;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("font-src 'self' data: https://fonts.googleapis.com https://fonts.gstatic.com;"),
            std::string::npos)
      << policy;
  // Web font origins must not leak into the script or fallback directives, which still end right
  // after 'self'.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'self';"), std::string::npos) << policy;

  // The policy follows the configured addresses: a test server on the loopback interface.
  auto local = endpoints_with_overrides(R"({"web_font_css_base": "http://127.0.0.1:8123/css/",
                                            "web_font_files_base": "http://127.0.0.1:8124/",
                                            "allow_loopback_http": true})",
                                        "test");
  // A fatal assertion ends the test here if the overrides were rejected, so the dereferences below
  // are reached only with a value.
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(web_font_origins(*local), (std::vector<std::string>{"http://127.0.0.1:8123", "http://127.0.0.1:8124"}));
  EXPECT_EQ(web_font_stylesheet_base(*local), "http://127.0.0.1:8123/css");
  EXPECT_EQ(web_font_stylesheet_base(endpoints), "https://fonts.googleapis.com");
  // Both configured addresses use plain HTTP, so withdrawing the loopback permission empties the
  // origin list and the stylesheet base together.
  local->trust.allow_loopback_http = false;
  EXPECT_EQ(web_font_origins(*local), std::vector<std::string>{});
  EXPECT_EQ(web_font_stylesheet_base(*local), "");
  // The permission has to be restored first; otherwise the list would be empty and the duplicate
  // check below would show nothing. With both addresses equal, their shared origin is listed once.
  local->trust.allow_loopback_http = true;
  local->web_font_files_base = local->web_font_css_base;
  EXPECT_EQ(web_font_origins(*local), (std::vector<std::string>{"http://127.0.0.1:8123"}));
}

TEST(WebPolicy, AWebFontOriginIsAPlainHttpsOriginOrALoopbackTestServer) {
  // Accepted addresses are reduced to a lowercase scheme and host plus any explicit port. The
  // result is placed in a policy where a space separates sources and a semicolon ends a directive,
  // so an address holding either could add rules of its own and yields no origin. Wildcards, user
  // information, a non-numeric port and an empty host yield none either.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {"https://fonts.googleapis.com/", "https://fonts.googleapis.com"},
      {"HTTPS://Fonts.Example.org:8443/css", "https://fonts.example.org:8443"},
      {"https://fonts.example.org", "https://fonts.example.org"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://fonts.example.org/", std::nullopt},  // plain HTTP off the loopback interface
      {"https://*.example.org/", std::nullopt},
      {"https://user@fonts.example.org/", std::nullopt},
      {"https://fonts.example.org; script-src *", std::nullopt},
      {"https://fonts.example.org 'unsafe-eval'", std::nullopt},
      {"https://fonts.example.org:port/", std::nullopt},
      {"https:///", std::nullopt},
      {"ftp://fonts.example.org/", std::nullopt},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(style_and_font_origin(address, true), origin) << address;
  // The same address is accepted in the table above, where the flag is true, so the flag alone
  // decides this result.
  EXPECT_EQ(style_and_font_origin("http://127.0.0.1:9/", false), std::nullopt) << "loopback HTTP only when allowed";
}

}  // namespace
}  // namespace qv

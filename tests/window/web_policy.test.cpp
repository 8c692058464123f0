#include "window/web_policy.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WebPolicy, OnlyTheAppsOwnPagesLoad) {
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
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc=';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' blob: data: http://127.0.0.1:4711;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);

  std::string without_media = content_security_policy("", "");
  EXPECT_NE(without_media.find("script-src 'self';"), std::string::npos) << without_media;
  EXPECT_NE(without_media.find("connect-src 'self';"), std::string::npos) << without_media;
}

}  // namespace
}  // namespace qv

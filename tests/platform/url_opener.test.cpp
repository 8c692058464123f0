/*
 * Checks that open_with_default_handler returns a failed Status with a usable message when an
 * address cannot be opened, and that set_opener_for_tests diverts calls to a function of the
 * test's own.
 */
#include "platform/url_opener.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

// Only addresses that no desktop handles are opened for real here: anything else would start an
// application on the machine that runs the tests.
TEST(UrlOpener, ReportsWhyTheDesktopCannotOpenAnAddress) {
  testing::Sandbox sandbox;
  const Status unknown_scheme = open_with_default_handler("quorvane-test-no-handler:example");
  ASSERT_FALSE(unknown_scheme);
  EXPECT_FALSE(unknown_scheme.error().empty());

  const Status missing_file = open_with_default_handler((sandbox.root() / "no such file.txt").string());
  ASSERT_FALSE(missing_file);
  EXPECT_NE(missing_file.error().find("no such file.txt"), std::string::npos) << missing_file.error();

  const Status relative = open_with_default_handler("-relative/thing");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "\"-relative/thing\" is neither an absolute URI nor an absolute path");
}

TEST(UrlOpener, ATestOpenerTakesTheDesktopsPlaceUntilItIsRemoved) {
  std::string seen;
  set_opener_for_tests([&](const std::string& uri) -> Status {
    seen = uri;
    return fail("refused");
  });
  const Status replaced = open_with_default_handler("https://example.com/");
  // An empty function removes the replacement. This comes before the assertions because a failing
  // ASSERT leaves the test at once, and the opener holds a reference to the local `seen`.
  set_opener_for_tests({});
  EXPECT_EQ(seen, "https://example.com/");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "refused");

  EXPECT_FALSE(open_with_default_handler("quorvane-test-no-handler:again"));
  // Still the old address, so the second call did not reach the removed opener.
  EXPECT_EQ(seen, "https://example.com/");
}

}  // namespace
}  // namespace qv::platform

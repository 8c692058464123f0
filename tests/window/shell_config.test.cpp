/*
 * Builds the window configuration from JSON text and a list of script hashes, and checks both the
 * values and the failure messages. The direct builder throws a std::runtime_error on bad input,
 * while the variant that runs on its own thread returns the failure as a result with a fixed
 * opening. Helpers supply the shipped file or a small literal as the configuration text.
 */
#include "window/shell_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/thread.h"

namespace qv {
namespace {

// Reads the real file from the source tree, so an edit to it is tested directly. If it cannot be
// opened the text is empty, and the build then fails as invalid JSON.
std::string shipped_config() {
  std::ifstream file(std::string(QUORVANE_SOURCE_DIR) + "/shell/quorvane.conf.json");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

FrontendAssetTable table_with(const std::string& config, std::span<const std::string_view> hashes = {}) {
  return FrontendAssetTable{{}, hashes, config};
}

TEST(ShellConfig, TheShippedConfigurationDescribesTheMainWindow) {
  const std::string text = shipped_config();
  // The empty hash in the middle must be skipped, leaving exactly one space between the other two
  // in the joined text.
  const std::string_view hashes[] = {"'sha256-abc='", "", "'sha256-def='"};
  ShellConfig config = build_shell_config(table_with(text, hashes));
  EXPECT_EQ(config.product_name, "Quorvane");
  // The file's version has to match the one compiled in, so both must be raised together.
  EXPECT_EQ(config.version, QUORVANE_VERSION);
  EXPECT_EQ(config.identifier, "com.quorvane.app");
  EXPECT_EQ(config.dev_url, "http://localhost:1420");
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.title, "Quorvane");
  EXPECT_EQ(config.main_window.url, "index.html");
  EXPECT_EQ(config.main_window.width, 1280u);
  EXPECT_EQ(config.main_window.height, 800u);
  EXPECT_EQ(config.inline_script_hashes, "'sha256-abc=' 'sha256-def='");
}

TEST(ShellConfig, BrokenConfigurationsFailNamingTheValue) {
  // Several cases have an empty window list but expect the version or URL message, so those values
  // must be checked before the windows. Likewise the last case lacks nearly everything and expects
  // productName to be named first.
  const std::pair<std::string, std::string> cases[] = {
      {"{", "not valid JSON"},
      {R"({"productName":"Q","version":"0.2","identifier":"i","devUrl":"http://localhost:1420","windows":[]})",
       "`0.2` is not a semantic version"},
      {R"({"productName":"Q","version":"1.0.0","identifier":"i","devUrl":"localhost:1420","windows":[]})",
       "`localhost:1420` is not an http URL"},
      {R"({"productName":"Q","version":"1.0.0","identifier":"i","devUrl":"http://h:port","windows":[]})",
       "has no valid host and port"},
      {R"({"productName":"Q","version":"1.0.0","identifier":"i","devUrl":"http://h:1","windows":[]})",
       "no window `main`"},
      {R"({"productName":"Q","version":"1.0.0","identifier":"i","devUrl":"http://h:1",)"
       R"("windows":[{"label":"main","title":"Q","url":"index.html","width":-5,"height":800}]})",
       "`width` must be a whole number"},
      {R"({"version":"1.0.0"})", "needs the text `productName`"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      (void)build_shell_config(table_with(text));
      // Reached only when nothing was thrown, meaning a broken text was accepted.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

TEST(ShellConfig, BuildsOnItsOwnThreadAndReportsAFailureAsTheStartUpLine) {
  auto built = build_shell_config_on_own_thread(table_with(shipped_config()));
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->main_window.title, "Quorvane");

  // An empty array is valid JSON but not an object, so this fails after parsing.
  auto failed = build_shell_config_on_own_thread(table_with("[]"));
  ASSERT_FALSE(failed.ok());
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The cause follows it and is left open.
  EXPECT_EQ(failed.error().rfind("the generated shell configuration failed during its creation: ", 0), 0u)
      << failed.error();
}

TEST(ShellConfig, TheConfigurationThreadHasAnEightMebibyteStack) {
  std::size_t seen = 0;
  // The lambda writes seen on the other thread and it is read here without a lock, which relies on
  // the call returning only after that thread is done.
  Status ran = platform::run_on_sized_thread(kConfigThreadStackBytes, "shell-config-gen",
                                             [&] { seen = platform::current_thread_stack_size(); });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_GE(seen, kConfigThreadStackBytes);
  // The system may round a stack size up, so up to 1 MiB extra is allowed: from 8 MiB to just
  // under 9 MiB.
  EXPECT_LT(seen, kConfigThreadStackBytes + 1024 * 1024);
}

TEST(ShellConfig, SemanticVersions) {
  for (std::string_view good : {"0.2.3", "1.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5"}) {
    EXPECT_TRUE(is_semantic_version(good)) << good;
  }
  // Three numbers are required, without leading zeros, so 01.0.0 fails. A hyphen must be followed
  // by a pre-release name, and a leading v is not part of a version.
  for (std::string_view bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "v1.0.0"}) {
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv

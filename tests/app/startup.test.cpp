/*
 * Runs the start-up maintenance on a settings file that is broken, valid or absent, and reads the
 * result through take_startup_notices. The file must be written before
 * perform_startup_maintenance, which is where the notice arises; taking the notices also empties
 * the list.
 */
#include "app/startup.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

// A settings file that does not read is reset by the first change at start; the user is told once,
// and the old bytes stay beside it.
TEST(StartupNotices, UnreadableSettingsAreKeptAsideAndReportedOnce) {
  Sandbox sandbox;
  DispatchHarness harness;
  // Cut off after the "editor" key, so it does not parse, though the part before it still names a
  // models folder.
  const std::string broken = "{\"modelsDirectory\": \"/my/models\", \"editor\": ";
  sandbox.write_file(sandbox.app_data() / "settings.json", broken);
  std::ostringstream quiet;
  perform_startup_maintenance(harness.app(), quiet);

  const Json notices = harness.ok("take_startup_notices");
  ASSERT_EQ(notices.size(), 1U) << notices.dump();
  const std::string text = notices[0].get<std::string>();
  // The text is compared at its two ends, which leaves the reason given inside the brackets open.
  EXPECT_TRUE(text.starts_with("Settings could not be read (")) << text;
  EXPECT_TRUE(text.ends_with("; Quorvane started with default settings and kept the old file as " +
                             (sandbox.app_data() / "settings.json.corrupt").string() + "."))
      << text;
  EXPECT_EQ(sandbox.read_file(sandbox.app_data() / "settings.json.corrupt"), broken);
  EXPECT_EQ(harness.ok("take_startup_notices"), Json::array());
}

TEST(StartupNotices, ValidOrMissingSettingsSayNothing) {
  for (const bool present : {false, true}) {
    // A fresh sandbox and harness for each case, so that nothing from one round can be read in the
    // next.
    Sandbox sandbox;
    DispatchHarness harness;
    if (present) sandbox.write_file(sandbox.app_data() / "settings.json", "{\"modelsDirectory\": null}");
    std::ostringstream quiet;
    perform_startup_maintenance(harness.app(), quiet);
    EXPECT_EQ(harness.ok("take_startup_notices"), Json::array()) << "settings present: " << present;
    EXPECT_FALSE(std::filesystem::exists(sandbox.app_data() / "settings.json.corrupt"));
  }
}

}  // namespace
}  // namespace qv

/*
 * Checks the environment readers, the setter that gives way to an existing value, and the lookups
 * of the executable and working folder. Variables are changed through the sandbox, which restores
 * them.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

class EnvTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
};

TEST_F(EnvTest, BlankValuesCountAsUnsetOnlyForTheNonBlankReader) {
  sandbox_.set_env("QV_TEST_BLANK", " \t ");
  sandbox_.set_env("QV_TEST_VALUE", " value ");
  sandbox_.unset_env("QV_TEST_MISSING");

  EXPECT_EQ(env_var("QV_TEST_BLANK"), " \t ");
  EXPECT_EQ(env_var_nonblank("QV_TEST_BLANK"), std::nullopt);
  // Blankness is only tested, not trimmed away: the surrounding spaces come back.
  EXPECT_EQ(env_var_nonblank("QV_TEST_VALUE"), " value ");
  EXPECT_EQ(env_var("QV_TEST_MISSING"), std::nullopt);
  EXPECT_EQ(env_var_nonblank("QV_TEST_MISSING"), std::nullopt);
}

TEST_F(EnvTest, AVariableIsSetOnlyWhereTheUserGaveNone) {
  sandbox_.unset_env("QV_TEST_UNSET");  // the sandbox restores both afterwards
  sandbox_.set_env("QV_TEST_GIVEN", "0");

  EXPECT_TRUE(set_env_var_unless_set("QV_TEST_UNSET", "1"));
  // True here means that nothing failed, not that the value was written; the user's 0 stays.
  EXPECT_TRUE(set_env_var_unless_set("QV_TEST_GIVEN", "1"));

  EXPECT_EQ(env_var("QV_TEST_UNSET"), "1");
  EXPECT_EQ(env_var("QV_TEST_GIVEN"), "0");
}

TEST_F(EnvTest, ExecutablePathIsTheTestBinaryUnlessOverridden) {
  set_executable_path_for_tests(std::nullopt);  // the sandbox points it at its fake install
  auto real = executable_path();
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->filename(), "quorvane_tests");

  set_executable_path_for_tests(sandbox_.root() / "install" / "quorvane");
  EXPECT_EQ(executable_path(), sandbox_.root() / "install" / "quorvane");
  // Clearing the override brings back the real path, so the override must not have replaced any
  // remembered value.
  set_executable_path_for_tests(std::nullopt);
  EXPECT_EQ(executable_path(), real);
}

TEST_F(EnvTest, WorkingDirIsTheCurrentFolder) {
  EXPECT_EQ(working_dir(), std::filesystem::current_path());
}

}  // namespace
}  // namespace qv::platform

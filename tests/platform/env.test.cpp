#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/sandbox.h"

namespace qv::platform {
namespace {

using test::SandboxTest;

class EnvTest : public SandboxTest {};

TEST_F(EnvTest, BlankValuesCountAsUnsetOnlyForTheNonBlankReader) {
  env().set("QV_TEST_BLANK", " \t ");
  env().set("QV_TEST_VALUE", " value ");
  env().unset("QV_TEST_MISSING");

  EXPECT_EQ(env_var("QV_TEST_BLANK"), " \t ");
  EXPECT_EQ(env_var_nonblank("QV_TEST_BLANK"), std::nullopt);
  EXPECT_EQ(env_var_nonblank("QV_TEST_VALUE"), " value ");
  EXPECT_EQ(env_var("QV_TEST_MISSING"), std::nullopt);
  EXPECT_EQ(env_var_nonblank("QV_TEST_MISSING"), std::nullopt);
}

TEST_F(EnvTest, ExecutablePathIsTheTestBinaryUnlessOverridden) {
  auto real = executable_path();
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->filename(), "quorvane_tests");

  set_executable_path_for_tests(root() / "install" / "quorvane");
  EXPECT_EQ(executable_path(), root() / "install" / "quorvane");
  set_executable_path_for_tests(std::nullopt);
  EXPECT_EQ(executable_path(), real);
}

TEST_F(EnvTest, WorkingDirIsTheCurrentFolder) {
  EXPECT_EQ(working_dir(), std::filesystem::current_path());
}

}  // namespace
}  // namespace qv::platform

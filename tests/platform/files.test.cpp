#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;

class FilesTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
  const fs::path folder_ = sandbox_.sub("files");
};

TEST_F(FilesTest, WritesNewFileAndReplacesOldOneKeepingItsMode) {
  const auto target = folder_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  EXPECT_EQ(*read_file_bytes(target), "first");

  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_atomic(target, std::string("second\0with nul", 15)).ok());
  EXPECT_EQ(*read_file_bytes(target), std::string("second\0with nul", 15));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(*read_file_bytes(target), "");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, LargeContentRoundTrips) {
  std::string content(64 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto target = folder_ / "big.bin";
  ASSERT_TRUE(write_file_atomic(target, content).ok());
  auto read_back = read_file_bytes(target);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_TRUE(*read_back == content);
}

TEST_F(FilesTest, FailuresLeaveTheTargetAsItWasAndNoTempFile) {
  fs::create_directory(folder_ / "project.srt");
  std::ofstream(folder_ / "project.srt" / "inside") << "kept";
  auto onto_folder = write_file_atomic(folder_ / "project.srt", "text");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), "Is a directory");
  EXPECT_EQ(*read_file_bytes(folder_ / "project.srt" / "inside"), "kept");

  auto missing_parent = write_file_atomic(folder_ / "missing" / "file.json", "text");
  ASSERT_FALSE(missing_parent.ok());
  EXPECT_EQ(missing_parent.error(), "No such file or directory");

  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"project.srt"});
}

// A file size limit makes the write fail half-way, as a full disk would.
TEST_F(FilesTest, WriteFailingHalfWayKeepsOldContent) {
  const auto target = folder_ / "state.json";
  ASSERT_TRUE(write_file_atomic(target, "old content").ok());

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  rlimit previous_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit small_limit = previous_limit;
  small_limit.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);

  auto result = write_file_atomic(target, std::string(4 << 20, 'x'));

  setrlimit(RLIMIT_FSIZE, &previous_limit);
  sigaction(SIGXFSZ, &previous_action, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File too large");
  EXPECT_EQ(*read_file_bytes(target), "old content");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, ReadErrorsAreTheSystemText) {
  EXPECT_EQ(read_file_bytes(folder_ / "absent").error(), "No such file or directory");
  EXPECT_EQ(read_file_bytes(folder_).error(), "Is a directory");
  auto proc_file = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(proc_file.ok());
  EXPECT_NE(proc_file->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace qv::platform

/*
 * Exercises file writing, reading, locking and clean-up against a real folder. Writes go through a
 * temporary file beside the target, so the tests check both the target's content and the folder's
 * listing, which shows whether a temporary was left behind. Failures are provoked with real system
 * means, such as a size limit, a fifo and a second process, and the error is expected as the
 * system words it.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;

class FilesTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
  // Uses sandbox_, so it must be declared after it.
  const fs::path folder_ = sandbox_.sub("files");
};

TEST_F(FilesTest, WritesNewFileAndReplacesOldOneKeepingItsMode) {
  const auto target = folder_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  EXPECT_EQ(*read_file_bytes(target), "first");

  // Owner-only differs from the usual mode of a new file, so finding it again after the write
  // shows that the old file's mode was carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // The explicit length keeps the embedded NUL: 6 + 1 + 8 = 15 bytes. Without it the string would
  // end after "second".
  ASSERT_TRUE(write_file_atomic(target, std::string("second\0with nul", 15)).ok());
  EXPECT_EQ(*read_file_bytes(target), std::string("second\0with nul", 15));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(*read_file_bytes(target), "");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, LargeContentRoundTrips) {
  std::string content(64 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides no power of two. A block misplaced by 4096
  // bytes would be 80 bytes out of step and so be noticed.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto target = folder_ / "big.bin";
  ASSERT_TRUE(write_file_atomic(target, content).ok());
  auto read_back = read_file_bytes(target);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  // A plain truth check, so that a mismatch does not print 64 MiB twice.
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
  // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // the write returns an error instead.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  rlimit previous_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit small_limit = previous_limit;
  // Only the soft limit is lowered, to 1 MiB against a 4 MiB write; the hard limit stays, so the
  // old value can be restored.
  small_limit.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);

  auto result = write_file_atomic(target, std::string(4 << 20, 'x'));

  // Restored before any assertion, because a failing ASSERT leaves the test at once and the limit
  // would then hit later tests.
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
  // Files under /proc report a size of 0, so the reader has to go on to the end of the data rather
  // than rely on the size.
  auto proc_file = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(proc_file.ok());
  EXPECT_NE(proc_file->find("Name:"), std::string::npos);
}

TEST_F(FilesTest, TheTemporaryFileIsPrivateUntilItTakesItsFinalMode) {
  const auto target = folder_ / "recovery.qvproj";
  // Large enough to give the watcher time to catch the file while it is being written.
  constexpr off_t kSize = 128 << 20;
  std::atomic<bool> writing{true};
  std::atomic<int> temp_sightings{0};
  std::atomic<int> readable_sightings{0};
  std::thread watcher([&] {
    while (writing) {
      for (const auto& name : names_in(folder_)) {
        struct stat info {};
        // The temporary can be renamed between the listing and the stat; such a miss is skipped.
        if (name.find(".tmp-") == std::string::npos || ::stat((folder_ / name).c_str(), &info) != 0) continue;
        ++temp_sightings;
        // Only in its last moment, whole and flushed, does it take the final mode.
        if ((info.st_mode & 0077) != 0 && info.st_size < kSize) ++readable_sightings;
      }
    }
  });
  const auto written = write_file_atomic(target, std::string(kSize, 'p'));
  writing = false;
  watcher.join();
  ASSERT_TRUE(written.ok()) << written.error();
  // Without a sighting the next check would pass while proving nothing.
  ASSERT_GT(temp_sightings.load(), 0) << "the watcher saw the file while it was written";
  EXPECT_EQ(readable_sightings.load(), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask can be read only by setting it, so it is set and put straight back. With 022 a new
  // file gets 0644, with 077 it gets 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask) << "a new file gets the usual mode";
}

TEST_F(FilesTest, ReadExistingFileTellsAMissingFileFromAnUnreadableOne) {
  // A missing file is a success holding no value, unlike in read_regular_file, where it is an
  // error.
  EXPECT_EQ(read_existing_file(folder_ / "absent").value(), std::nullopt);
  ASSERT_TRUE(write_file_atomic(folder_ / "present", "bytes").ok());
  EXPECT_EQ(read_existing_file(folder_ / "present").value(), "bytes");
  // Nobody writes to this fifo, so a plain blocking open would hang; the refusal must come without
  // waiting.
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case refused[] = {{folder_ / "fifo", "it is not a regular file"},
                          {"/dev/zero", "it is not a regular file"},
                          {folder_ / "present", "it is larger than 0 MiB"},
                          {folder_ / "absent", "No such file or directory"}};
  for (const auto& c : refused) {
    // The limit is 4 bytes and "present" holds 5, one too many; as whole MiB the limit reads 0. A
    // limit of 5 is accepted below, so it is inclusive.
    auto read = read_regular_file(c.path, 4);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
  EXPECT_EQ(read_regular_file(folder_ / "present", 5).value(), "bytes");
}

TEST_F(FilesTest, TheLockExcludesOtherThreadsAndOtherProcesses) {
  const auto target = folder_ / "settings.json";
  // An optional lets the test release the lock at a chosen moment, with reset.
  std::optional<FileLock> held;
  {
    auto acquired = FileLock::acquire(target);
    ASSERT_TRUE(acquired.ok()) << acquired.error();
    held.emplace(std::move(*acquired));
  }

  std::atomic<bool> second_holds{false};
  std::thread other([&] {
    auto second = FileLock::acquire(target);
    second_holds = second.ok();
  });
  // Another process sees the lock taken (it asks without waiting).
  const pid_t child = ::fork();
  if (child == 0) {
    // The child opens the file itself, since an flock belongs to the open file and an inherited
    // descriptor would share the parent's lock. It leaves through _exit so that no test clean-up
    // runs twice.
    const int fd = ::open((folder_ / "settings.json.lock").c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could take the lock";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_holds.load()) << "the other thread waits";
  // Must come before the join: the other thread waits for this lock and would never finish.
  held.reset();
  other.join();
  EXPECT_TRUE(second_holds.load());
}

TEST_F(FilesTest, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  // Reaping the child matters, because until then its process id still exists.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".settings.json.tmp-" + std::to_string(gone) + "-123";
  // This process is alive, so its file stays. notes.tmp-1-2 stays too, as it lacks the leading dot
  // of a temporary name.
  const std::string live = ".settings.json.tmp-" + std::to_string(::getpid()) + "-456";
  for (const auto& name : {dead, live, std::string("notes.tmp-1-2"), std::string("settings.json")}) {
    std::ofstream(folder_ / name) << "x";
  }
  EXPECT_EQ(remove_stale_temp_files(folder_), 1u);
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{live, "notes.tmp-1-2", "settings.json"}));
}

}  // namespace
}  // namespace qv::platform

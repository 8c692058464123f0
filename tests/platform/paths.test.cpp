/*
 * Checks where the program keeps its data and its temporary job folders, and how those folders are
 * made, protected and swept. The tests steer the code through environment variables and real files
 * in a sandbox. Job folders sit inside one private base folder, so a base that is refused also
 * makes creating a job folder fail. The last tests cover how paths and system errors are turned
 * into text.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
};

TEST_F(PathsTest, AppDataDirPrefersLocalAppDataThenXdgDataHomeThenHome) {
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to nothing. The cases expect both, and a
    // value of blanks only, to fall through to the next choice.
    std::optional<std::string> local_app_data;
    std::optional<std::string> xdg_data_home;
    std::string expected;
  };
  const Case cases[] = {
      {"/la", "/xdg", "/la/Quorvane"},
      {"  ", "/xdg", "/xdg/Quorvane"},
      {std::nullopt, "/xdg", "/xdg/Quorvane"},
      {std::nullopt, "", "/home/user/.local/share/Quorvane"},
      {"", std::nullopt, "/home/user/.local/share/Quorvane"},
      // A folder whose name is not UTF-8 could not be named the same way in text and in bytes.
      {"/la\xff", "/xdg", "/xdg/Quorvane"},
      {"/la\xff", "/xdg\xfe", "/home/user/.local/share/Quorvane"},
  };
  sandbox_.set_env("HOME", "/home/user");
  for (const auto& c : cases) {
    // Variables keep their value from one case to the next, so each case has to set or unset both.
    if (c.local_app_data)
      sandbox_.set_env("LOCALAPPDATA", *c.local_app_data);
    else
      sandbox_.unset_env("LOCALAPPDATA");
    if (c.xdg_data_home)
      sandbox_.set_env("XDG_DATA_HOME", *c.xdg_data_home);
    else
      sandbox_.unset_env("XDG_DATA_HOME");
    EXPECT_EQ(app_data_dir(), fs::path(c.expected)) << c.expected;
  }
}

TEST_F(PathsTest, JobBaseIsPrivateInRuntimeDirOrTmpDir) {
  auto base = private_job_base();
  ASSERT_TRUE(base.ok()) << base.error();
  EXPECT_EQ(*base, sandbox_.root() / "runtime" / "quorvane");
  EXPECT_EQ(fs::status(*base).permissions(), fs::perms::owner_all);

  // Without a runtime folder the base moves to the temp folder. The user id in its name keeps
  // users apart there: id 1000 gives "quorvane-1000".
  sandbox_.unset_env("XDG_RUNTIME_DIR");
  base = private_job_base();
  ASSERT_TRUE(base.ok()) << base.error();
  EXPECT_EQ(*base, sandbox_.root() / "tmp" / ("quorvane-" + std::to_string(geteuid())));
  EXPECT_EQ(fs::status(*base).permissions(), fs::perms::owner_all);
}

TEST_F(PathsTest, JobBaseThatOthersCanReadIsMadePrivate) {
  fs::create_directories(sandbox_.root() / "runtime" / "quorvane");
  // Set explicitly, since the umask would hold back some bits on creation. The base must go from
  // 0777 to 0700.
  fs::permissions(sandbox_.root() / "runtime" / "quorvane", fs::perms::all);
  ASSERT_TRUE(private_job_base().ok());
  EXPECT_EQ(fs::status(sandbox_.root() / "runtime" / "quorvane").permissions(), fs::perms::owner_all);
}

TEST_F(PathsTest, JobBaseRefusesSymlinkFileAndForeignOwner) {
  const auto base = sandbox_.root() / "runtime" / "quorvane";
  fs::create_directories(sandbox_.root() / "elsewhere");
  fs::create_directory_symlink(sandbox_.root() / "elsewhere", base);
  auto refused = private_job_base();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("symbolic link"), std::string::npos) << refused.error();
  // The refusal must reach callers that make job folders, and nothing may be created through the
  // link.
  auto job = make_exclusive_job_dir("export");
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error().rfind("Could not create temp dir: ", 0), 0u) << job.error();
  EXPECT_TRUE(fs::is_empty(sandbox_.root() / "elsewhere"));

  // Removes the link itself, not the folder it points to.
  fs::remove(base);
  std::ofstream(base) << "not a folder";
  refused = private_job_base();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("not a folder"), std::string::npos) << refused.error();

  // Giving a folder away needs root, so other users stop here, after the checks for a link and a
  // file have run.
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  fs::remove(base);
  fs::create_directory(base);
  ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
  refused = private_job_base();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("another user"), std::string::npos) << refused.error();
}

TEST_F(PathsTest, JobDirsMadeAtOnceAreAllDistinct) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::mutex lock;
  std::set<fs::path> made;
  std::vector<std::string> errors;
  {
    // Leaving this block joins the threads, so `made` and `errors` can be read below without the
    // lock.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
          auto dir = make_exclusive_job_dir("transcribe");
          // Taken only after the folder was made, so that the creations themselves run side by
          // side.
          std::lock_guard guard(lock);
          if (dir.ok())
            made.insert(*dir);
          else
            errors.push_back(dir.error());
        }
      });
    }
  }
  // The message is built only on failure, when the list has a first element.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // The optional "-number" lets folders share the same 13 digits and still have names of their
  // own.
  const std::regex name_form(R"(transcribe_\d{13}(-\d+)?)");
  for (const auto& dir : made) {
    EXPECT_TRUE(std::regex_match(dir.filename().string(), name_form)) << dir;
    EXPECT_EQ(dir.parent_path(), sandbox_.root() / "runtime" / "quorvane");
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

// Folders of a program that died are swept at start; a folder that lost its owner mark in a
// power cut (the mark is written without waiting for the disk) is swept once the system restarted.
TEST_F(PathsTest, OrphanedJobDirsAreThoseOfGoneOwnersOrFromBeforeTheSystemStarted) {
  auto base = private_job_base();
  ASSERT_TRUE(base.ok()) << base.error();
  auto live = make_exclusive_job_dir("export");
  ASSERT_TRUE(live.ok()) << live.error();
  auto folder = [&](const std::string& name, std::optional<std::string> mark, bool before_boot) {
    const fs::path dir = *base / name;
    fs::create_directory(dir);
    if (mark) std::ofstream(dir / ".owner") << *mark;
    // Done last, because writing the mark into the folder would set its modification time to now.
    // UTIME_OMIT leaves the access time alone.
    if (before_boot) {
      const timespec long_ago[2] = {{0, UTIME_OMIT}, {86400, 0}};  // 2 January 1970
      EXPECT_EQ(::utimensat(AT_FDCWD, dir.c_str(), long_ago, 0), 0);
    }
    return dir;
  };
  // This folder is new, so only its mark can get it removed.
  const fs::path dead_owner = folder("dead_owner", "999999999 12345", false);
  const fs::path unmarked_old = folder("unmarked_old", std::nullopt, true);
  const fs::path empty_mark_old = folder("empty_mark_old", "", true);
  // As new as the first but without a mark, like a folder caught between its creation and its
  // marking. It must be kept.
  const fs::path being_made = folder("being_made", std::nullopt, false);

  // The three are the dead owner's folder and the two old ones; an empty mark counts like a
  // missing one.
  EXPECT_EQ(remove_orphaned_job_dirs(), 3u);
  EXPECT_TRUE(fs::exists(*live / ".owner"));
  EXPECT_TRUE(fs::exists(being_made));
  for (const auto& gone : {dead_owner, unmarked_old, empty_mark_old}) EXPECT_FALSE(fs::exists(gone)) << gone;
}

TEST_F(PathsTest, JobDirFailureNamesTheSystemError) {
  // A file name on Linux may have at most 255 bytes, so these 300 make the creation fail with a
  // known error.
  auto job = make_exclusive_job_dir(std::string(300, 'x'));
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error(), "Could not create temp dir: File name too long");
}

TEST(PathText, InvalidUtf8IsReplaced) {
  // The byte ff never occurs in UTF-8 and becomes U+FFFD, while the valid "é" stays. The literal
  // is split because "\xffb" would be read as one longer escape.
  EXPECT_EQ(path_to_text(fs::path("/a/\xff"
                                  "b/c\xc3\xa9")),
            "/a/\xef\xbf\xbd"
            "b/c\xc3\xa9");
}

TEST(SystemErrorText, IsTheSystemSentence) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace qv::platform

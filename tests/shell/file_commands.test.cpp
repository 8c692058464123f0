/*
 * Sends shell commands by name with JSON arguments and checks the answers, the exact error texts
 * and what is left on disk. A Sandbox is built before the DispatchHarness that works in it, and a
 * command comes back as a JSON value on success or as a message on failure. Effects are then read
 * straight from the file system, so a command cannot vouch for itself. In the recovery tests the
 * lifetime of a harness stands for one running copy: while it lives it holds its claim on a draft
 * file, and destroying it gives the claim up. The folder-opening tests put a recorder in place of
 * the platform's opener.
 */
#include "shell/file_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/url_opener.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;
using testing::WorkingFolder;
using testing::names_in;
namespace fs = std::filesystem;

// Expected after the system error text and ". " when a file cannot be deleted. The whole message
// is compared byte for byte, arrows included, so a change of wording in the command has to be made
// here too.
const std::string kLockHint =
    "In Models: Cancel downloads \u2192 Release file locks. If the folder is on OneDrive, use Models folder "
    "\u2192 Use app data folder (sync can change a model while whisper.cpp reads it).";

TEST(TextFiles, WriteCreatesMissingFoldersAndReadGivesBackEveryByte) {
  Sandbox sandbox;
  DispatchHarness harness;
  // Neither `new` nor `deeper` exists yet, so the write has to create both levels. The blank and
  // the ü check that the name reaches the disk unchanged.
  const fs::path file = sandbox.root() / "new" / "deeper" / "projekt ü.qvproj";
  // Mixes a byte-order mark, a CRLF, a bare LF and characters of three and four bytes, so
  // converting line ends, stripping the mark or encoding the text again would change the result.
  const std::string content = "\xEF\xBB\xBFline one\r\nzwei\n\xE5\xAD\x97\xE5\xB9\x95 \xF0\x9F\x8E\xAC";
  // Success without a value is JSON null, which is why the answer is compared with nullptr.
  EXPECT_EQ(harness.ok("write_text_file", {{"path", file.string()}, {"content", content}}), nullptr);
  EXPECT_EQ(sandbox.read_file(file), content) << "line ends and the byte-order mark are the caller's";
  EXPECT_EQ(harness.ok("read_text_file", {{"path", file.string()}}), content)
      << "a byte-order mark stays as the first character";

  // Empty content is a real write: it must cut the old text down to zero bytes, not be taken for a
  // missing argument.
  EXPECT_EQ(harness.ok("write_text_file", {{"path", file.string()}, {"content", ""}}), nullptr);
  EXPECT_EQ(sandbox.read_file(file), "");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"projekt ü.qvproj"}) << "no temporary file stays";

  // Relative paths are the working folder's.
  WorkingFolder inside(sandbox.root());
  EXPECT_EQ(harness.ok("write_text_file", {{"path", "rel/a.srt"}, {"content", "1\n"}}), nullptr);
  EXPECT_EQ(harness.ok("read_text_file", {{"path", "rel/a.srt"}}), "1\n");
  // A bare name has an empty parent path, so the step that creates missing folders must cope with
  // having nothing to create.
  EXPECT_EQ(harness.ok("write_text_file", {{"path", "b.srt"}, {"content", "2\n"}}), nullptr);
  EXPECT_EQ(sandbox.read_file(sandbox.root() / "b.srt"), "2\n");
}

TEST(TextFiles, FailuresNameThePathAndTheSystemError) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path latin1 = sandbox.root() / "latin1.srt";
  // The literal is in two pieces because a hex escape takes in every hex digit after it: written
  // as one, \xDF would swallow the `e`. FC and DF followed by these bytes are not valid UTF-8,
  // which is what the read must refuse.
  sandbox.write_file(latin1, "Gr\xFC\xDF" "e");
  EXPECT_EQ(harness.error("read_text_file", {{"path", latin1.string()}}),
            "Could not read " + latin1.string() + ": stream did not contain valid UTF-8");
  // The message repeats the path as the caller gave it; a relative path is not made absolute
  // first.
  EXPECT_EQ(harness.error("read_text_file", {{"path", "missing.srt"}}),
            "Could not read missing.srt: No such file or directory");
  EXPECT_EQ(harness.error("read_text_file", {{"path", sandbox.root().string()}}),
            "Could not read " + sandbox.root().string() + ": Is a directory");
  // A FIFO would block the read for ever and a device never ends; a huge file is refused whole.
  const fs::path fifo = sandbox.root() / "pipe.srt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = sandbox.root() / "huge.srt";
  // The comma expression creates the empty file first and then passes its path on, since
  // resize_file needs an existing file. The size is 268435457 bytes, one past the limit, reached
  // without writing that much data.
  fs::resize_file((sandbox.write_file(huge, ""), huge), (256ull << 20) + 1);
  // A size check alone would not stop the first two: a FIFO with nothing in it and /dev/zero both
  // report a size of zero, so the kind of file has to be checked as well.
  const std::pair<std::string, std::string> refused[] = {
      {fifo.string(), "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {huge.string(), "it is larger than 256 MiB"},
  };
  for (const auto& [path, reason] : refused) {
    EXPECT_EQ(harness.error("read_text_file", {{"path", path}}), "Could not read " + path + ": " + reason);
  }
  // The page may ask for a smaller bound: a project past it is refused without being read.
  const fs::path project = sandbox.root() / "big.qvproj";
  // 67108865 bytes is one past the bound asked for but far below 256 MiB, so the refusal can come
  // from `maxBytes` alone, and the message has to name the caller's bound.
  fs::resize_file((sandbox.write_file(project, ""), project), (64ull << 20) + 1);
  EXPECT_EQ(harness.error("read_text_file", {{"path", project.string()}, {"maxBytes", 64u << 20}}),
            "Could not read " + project.string() + ": it is larger than 64 MiB");
  sandbox.write_file(project, std::string(1u << 20, 'a'));
  // The bound is inclusive: 1048576 bytes pass a limit of 1048576. The reference from get_ref
  // points into the temporary answer, so its size is taken within the same expression.
  EXPECT_EQ(harness.ok("read_text_file", {{"path", project.string()}, {"maxBytes", 1u << 20}}).get_ref<const std::string&>().size(),
            1u << 20);

  const fs::path blocker = sandbox.root() / "blocker";
  sandbox.write_file(blocker, "a file");
  // `blocker` is a file, so creating `blocker/sub` fails before any write is tried. This error
  // carries its own prefix and, unlike the write errors, no path.
  EXPECT_EQ(harness.error("write_text_file", {{"path", (blocker / "sub" / "x.srt").string()}, {"content", "x"}}),
            "Could not create parent dir: Not a directory");

  const fs::path folder = sandbox.root() / "folder.srt";
  sandbox.write_file(folder / "inside", "kept");
  // The target is a folder with something in it; the write must fail without removing or emptying
  // it.
  EXPECT_EQ(harness.error("write_text_file", {{"path", folder.string()}, {"content", "x"}}),
            "Could not write " + folder.string() + ": Is a directory");
  EXPECT_EQ(sandbox.read_file(folder / "inside"), "kept");
}

TEST(TextFiles, AFailedWriteLeavesTheOldFileWhole) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path file = sandbox.root() / "recovery.qvproj";
  sandbox.write_file(file, "the old project");

  // The file-size limit makes the write fail part-way, as a full disk would.
  struct sigaction ignore {}, previous_action {};
  // Crossing the file-size limit raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with EFBIG instead, the "File too large" expected below.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit previous_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit small_limit = previous_limit;
  // Lowers just the soft limit, to 65536 bytes, because a process without privilege could not
  // raise a lowered hard limit again. The content below is 1048576 bytes, so the write gets part
  // of the way before it fails.
  small_limit.rlim_cur = 1 << 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
  // The reply is only stored here and judged after the limit and the signal handler are back. Both
  // apply to the whole process, so anything else written to a file in between would be limited
  // too.
  auto reply = harness.call("write_text_file", {{"path", file.string()}, {"content", std::string(1 << 20, 'x')}});
  setrlimit(RLIMIT_FSIZE, &previous_limit);
  sigaction(SIGXFSZ, &previous_action, nullptr);

  ASSERT_TRUE(reply && !reply->ok);
  EXPECT_EQ(reply->value, "Could not write " + file.string() + ": File too large");
  EXPECT_EQ(sandbox.read_file(file), "the old project");
  // The test itself put just `recovery.qvproj` here, so a half-written temporary file left beside
  // it would show as an extra name.
  EXPECT_EQ(names_in(sandbox.root()), (std::vector<std::string>{"home", "localappdata", "project", "recovery.qvproj",
                                                                 "runtime", "tmp"}));
}

TEST(TextFiles, AWriteThroughALinkReplacesTheLinkedFileAndKeepsTheLink) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path real = sandbox.root() / "real" / "subs.srt";
  sandbox.write_file(real, "old");
  const fs::path link = sandbox.root() / "link.srt";
  fs::create_symlink(real, link);
  // Renaming a finished temporary file onto the link's own path would turn the link into a plain
  // file and leave the target old. That is why both the link and the file it names are checked.
  EXPECT_EQ(harness.ok("write_text_file", {{"path", link.string()}, {"content", "new"}}), nullptr);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(sandbox.read_file(real), "new");
}

TEST(TextFiles, HundredsOfMegabytesRoundTrip) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path file = sandbox.root() / "big.qvproj";
  // 200 MiB stays below the 256 MiB read limit, so the round trip has to succeed.
  std::string content(200u << 20, 'a');
  // A three-byte character replaces three bytes in each 4096, so the size stays 209715200 while
  // the UTF-8 check meets multi-byte text all the way through. The last one starts at 209711104,
  // so the newline put in the final byte splits no character.
  for (std::size_t index = 0; index < content.size(); index += 4096) content.replace(index, 3, "\xE5\xAD\x97");
  content.back() = '\n';
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.ok("write_text_file", {{"path", file.string()}, {"content", content}}), nullptr);
  ASSERT_EQ(fs::file_size(file), content.size());
  Json read = harness.ok("read_text_file", {{"path", file.string()}});
  ASSERT_TRUE(read.is_string());
  // Compared inside EXPECT_TRUE so that a mismatch does not make the test framework print two
  // strings of 200 MiB.
  EXPECT_TRUE(read.get_ref<const std::string&>() == content);
  // Far above what a few whole copies take on a slow machine; growth by re-copying in small
  // steps would not finish within it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(RemovePath, RemovesFilesAndLinksAndNothingElse) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path file = sandbox.root() / "old.srt";
  sandbox.write_file(file, "x");
  EXPECT_EQ(harness.ok("remove_path_if_exists", {{"path", file.string()}}), nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(harness.ok("remove_path_if_exists", {{"path", file.string()}}), nullptr) << "missing is not an error";

  const fs::path folder = sandbox.root() / "folder";
  sandbox.write_file(folder / "inside", "kept");
  EXPECT_EQ(harness.error("remove_path_if_exists", {{"path", folder.string()}}),
            "Refusing to remove directory: " + folder.string());
  const fs::path folder_link = sandbox.root() / "folder-link";
  fs::create_directory_symlink(folder, folder_link);
  // A link to a folder is judged by what it names, so it is refused just like the folder.
  EXPECT_EQ(harness.error("remove_path_if_exists", {{"path", folder_link.string()}}),
            "Refusing to remove directory: " + folder_link.string());
  EXPECT_EQ(sandbox.read_file(folder / "inside"), "kept");

  // A link to a file goes, the file stays; a broken link reads as nothing there.
  const fs::path target = sandbox.root() / "target.srt";
  sandbox.write_file(target, "kept");
  fs::create_symlink(target, sandbox.root() / "link.srt");
  EXPECT_EQ(harness.ok("remove_path_if_exists", {{"path", (sandbox.root() / "link.srt").string()}}), nullptr);
  // symlink_status looks at the link itself. Plain fs::exists follows links, and would also answer
  // false for a link left behind after its target was deleted by mistake.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.root() / "link.srt")));
  EXPECT_EQ(sandbox.read_file(target), "kept");
  fs::create_symlink(sandbox.root() / "gone", sandbox.root() / "broken");
  EXPECT_EQ(harness.ok("remove_path_if_exists", {{"path", (sandbox.root() / "broken").string()}}), nullptr);

  // A file the system will not let go of (procfs refuses even root).
  EXPECT_EQ(harness.error("remove_path_if_exists", {{"path", "/proc/version"}}),
            "Could not delete /proc/version: Operation not permitted. " + kLockHint);
}

// Records the folders it is asked to show instead of starting a file manager.
class RecordingOpener {
 public:
  // The folder is recorded before the failure is looked at, so a failed request shows up in
  // opened() too. Holding the lock allows a command to call this from a thread other than the
  // test's.
  Status open(const std::string& folder) {
    std::lock_guard guard(lock_);
    opened_.push_back(folder);
    if (failure_) return fail(*failure_);
    return {};
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything. The
  // entries are paths, which lets tests compare them with paths directly.
  std::vector<fs::path> opened() const {
    std::lock_guard guard(lock_);
    return opened_;
  }
  // Makes each later open() fail with this text. It takes no lock, so call it between commands,
  // not while one may be running.
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  // Mutable so that the const opened() can lock it too.
  mutable std::mutex lock_;
  std::vector<fs::path> opened_;
  // While this is empty, open() succeeds.
  std::optional<std::string> failure_;
};

// Routes folder opening into `opener_` for one test. The framework builds a new fixture for each
// test, so neither recorded folders nor a failure set by fail_with() carry over to the next.
class OpenFolderTest : public ::testing::Test {
 protected:
  OpenFolderTest() {
    // Members are initialized before this body runs, so `opener_` is already set. The lambda holds
    // its own shared_ptr, which keeps the recorder alive for as long as the hook may call it.
    platform::set_opener_for_tests([opener = opener_](const std::string& folder) { return opener->open(folder); });
  }
  // This body runs before the members are destroyed, so the hook is gone before the harness, the
  // recorder and the sandbox are.
  ~OpenFolderTest() override { platform::set_opener_for_tests(nullptr); }

  // The order of declaration matters: the sandbox is built first and destroyed last, so the
  // harness lives inside it from start to end.
  Sandbox sandbox_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  DispatchHarness harness_;
};

TEST_F(OpenFolderTest, AFileShowsItsFolderAndAFolderShowsItself) {
  const fs::path video = sandbox_.root() / "videos" / "clip.mp4";
  sandbox_.write_file(video, "x");
  EXPECT_EQ(harness_.ok("open_in_explorer", {{"path", video.string()}}), nullptr);
  EXPECT_EQ(harness_.ok("open_in_explorer", {{"path", sandbox_.root().string()}}), nullptr);
  {
    WorkingFolder inside(video.parent_path());
    // A bare file name has no parent part, so its folder has to come from the working folder. The
    // third recorded entry must still be the full path.
    EXPECT_EQ(harness_.ok("open_in_explorer", {{"path", "clip.mp4"}}), nullptr);
  }
  // Order and repeats count: three requests give three entries, with the videos folder first and
  // last.
  EXPECT_EQ(opener_->opened(), (std::vector<fs::path>{video.parent_path(), sandbox_.root(), video.parent_path()}));
}

TEST_F(OpenFolderTest, MissingPathsStartNothingAndOpenerFailuresAreWrapped) {
  const fs::path missing = sandbox_.root() / "gone" / "clip.mp4";
  // Even the parent `gone` is missing; the command does not fall back to the nearest folder that
  // exists.
  EXPECT_EQ(harness_.error("open_in_explorer", {{"path", missing.string()}}), "Path not found: " + missing.string());
  // An empty path is an error and does not stand for the working folder.
  EXPECT_EQ(harness_.error("open_in_explorer", {{"path", ""}}), "Path not found: ");
  // Checked before the failing request below, because the recorder also notes folders it fails to
  // open.
  EXPECT_TRUE(opener_->opened().empty());

  opener_->fail_with("No such file or directory");
  EXPECT_EQ(harness_.error("open_in_explorer", {{"path", sandbox_.root().string()}}),
            "Could not open the file manager: No such file or directory");
}

TEST_F(OpenFolderTest, TheModelsFolderIsCreatedShownAndAnswered) {
  const fs::path models = sandbox_.project() / "vendor" / "models";
  // Without this, the is_directory check below would prove nothing: the command has to be what
  // creates the folder.
  ASSERT_FALSE(fs::exists(models));
  EXPECT_EQ(harness_.ok("open_whisper_models_folder"), models.string());
  EXPECT_TRUE(fs::is_directory(models));
  EXPECT_EQ(opener_->opened(), std::vector<fs::path>{models});
  // Asked after the list of opened folders was compared; both commands must agree on the path.
  EXPECT_EQ(harness_.ok("whisper_models_dir"), models.string());

  opener_->fail_with("Permission denied");
  // The folder exists by now, so the failure is the opener's alone, and it takes the place of the
  // path as the answer.
  EXPECT_EQ(harness_.error("open_whisper_models_folder"), "Could not open the file manager: Permission denied");
}

TEST(VideosFolder, TheDesktopsVideosFolderThenVideosThenHome) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path home = sandbox.root() / "home";
  // With this unset, the lookup uses `.config` under HOME, where the test puts `user-dirs.dirs`
  // further down.
  sandbox.set_env("XDG_CONFIG_HOME", std::nullopt);
  // The fallbacks are tested from the last one up: with no config and no `Videos`, home itself is
  // the answer.
  EXPECT_EQ(harness.ok("default_videos_dir"), home.string());
  EXPECT_FALSE(fs::exists(home / "Videos")) << "nothing is created";

  fs::create_directories(home / "Videos");
  EXPECT_EQ(harness.ok("default_videos_dir"), (home / "Videos").string());

  const fs::path user_dirs = home / ".config" / "user-dirs.dirs";
  // The comment line has to be skipped and `$HOME` replaced by the home folder. `Filme` does not
  // exist yet, so the first lookup falls through to `Videos`.
  sandbox.write_file(user_dirs, "# written by the desktop\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(harness.ok("default_videos_dir"), (home / "Videos").string()) << "a named folder that is missing";
  fs::create_directories(home / "Filme");
  EXPECT_EQ(harness.ok("default_videos_dir"), (home / "Filme").string());

  // By desktop convention an entry equal to `$HOME` means the folder is turned off. Home exists,
  // so taking the entry literally would answer home; `Videos` shows it was passed over.
  sandbox.write_file(user_dirs, "XDG_VIDEOS_DIR=\"$HOME\"\n");
  EXPECT_EQ(harness.ok("default_videos_dir"), (home / "Videos").string()) << "a folder the user turned off";

  const fs::path elsewhere = sandbox.root() / "media \"store\"";
  fs::create_directories(elsewhere);
  const fs::path config = sandbox.root() / "config";
  // On disk the line has two leading blanks, backslashes before the inner quotes and a CRLF end.
  // The parser has to skip the blanks, undo the escapes and drop the carriage return to arrive at
  // `media "store"`; the path is absolute, so no `$HOME` is involved.
  sandbox.write_file(config / "user-dirs.dirs", "  XDG_VIDEOS_DIR=\"" + sandbox.root().string() + "/media \\\"store\\\"\"\r\n");
  sandbox.set_env("XDG_CONFIG_HOME", config.string());
  // The file under `.config` still names `$HOME`, so this answer shows that XDG_CONFIG_HOME takes
  // its place.
  EXPECT_EQ(harness.ok("default_videos_dir"), elsewhere.string());

  sandbox.set_env("HOME", std::nullopt);
  // The config still names a folder that exists, yet the answer is the working folder: without
  // HOME the config does not decide.
  EXPECT_EQ(harness.ok("default_videos_dir"), ".");
}

TEST(RecoveryFile, ItsPathIsFixedAndClearingIsIdempotent) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path recovery = sandbox.app_data() / "recovery.qvproj";
  EXPECT_EQ(harness.ok("get_recovery_project_path"), recovery.string());
  EXPECT_FALSE(fs::exists(recovery)) << "claiming the draft writes none";
  EXPECT_EQ(harness.ok("clear_recovery_project"), nullptr);

  // The draft is saved with the ordinary write command, at the path answered above.
  EXPECT_EQ(harness.ok("write_text_file", {{"path", recovery.string()}, {"content", "{}"}}), nullptr);
  EXPECT_EQ(harness.ok("clear_recovery_project"), nullptr);
  EXPECT_FALSE(fs::exists(recovery));
  EXPECT_EQ(harness.ok("clear_recovery_project"), nullptr);

  // Puts a folder where the draft would be. Clearing still answers null, but must not delete it.
  fs::create_directories(recovery);
  EXPECT_EQ(harness.ok("clear_recovery_project"), nullptr);
  EXPECT_TRUE(fs::is_directory(recovery)) << "a folder of that name is left alone";
}

TEST(RecoveryFile, TwoRunningCopiesNeverTouchEachOthersDraft) {
  Sandbox sandbox;
  const fs::path first_draft = sandbox.app_data() / "recovery.qvproj";
  const fs::path second_draft = sandbox.app_data() / "recovery-2.qvproj";
  {
    DispatchHarness first;
    EXPECT_EQ(first.ok("get_recovery_project_path"), first_draft.string());
    EXPECT_EQ(first.ok("write_text_file", {{"path", first_draft.string()}, {"content", "first's work"}}), nullptr);

    DispatchHarness second;  // a second copy, started while the first runs
    EXPECT_EQ(second.ok("get_recovery_project_path"), second_draft.string());
    EXPECT_EQ(second.ok("write_text_file", {{"path", second_draft.string()}, {"content", "second's work"}}), nullptr);
    // Clearing takes no path; it acts on the caller's own claim, so the first copy's draft must
    // survive it.
    EXPECT_EQ(second.ok("clear_recovery_project"), nullptr);
    EXPECT_EQ(sandbox.read_file(first_draft), "first's work");
    EXPECT_FALSE(fs::exists(second_draft));
    EXPECT_EQ(first.ok("get_recovery_project_path"), first_draft.string()) << "the claim lasts the whole run";
  }
  // The first copy has ended, as a crash would end it: the next start finds its draft.
  DispatchHarness next;
  // The first copy never cleared its draft, so the file is still there and no running copy holds
  // it. The second cleared its own, which leaves one entry.
  EXPECT_EQ(next.ok("list_recovery_drafts"), Json::array({first_draft.string()}));
  EXPECT_EQ(next.ok("read_text_file", {{"path", first_draft.string()}}), "first's work");
}

TEST(RecoveryFile, ACopyNeverDraftsIntoAFileADraftWasLeftInNorThroughALink) {
  Sandbox sandbox;
  // The first slot has the bare name and later ones carry their number: slot(3) is
  // `recovery-3.qvproj`.
  auto slot = [&](int copy) {
    return sandbox.app_data() / (copy == 1 ? std::string("recovery.qvproj") : "recovery-" + std::to_string(copy) + ".qvproj");
  };
  // Two copies ended with drafts, the second later; a third slot is a link to the user's project.
  sandbox.write_file(slot(1), "A's work");
  sandbox.write_file(slot(2), "B's work");
  // The listing is ordered by modification time, and two writes this close together could carry
  // equal times, so they are set five minutes apart.
  fs::last_write_time(slot(2), fs::last_write_time(slot(1)) + std::chrono::minutes(5));
  const fs::path important = sandbox.root() / "important.qvproj";
  sandbox.write_file(important, "the user's project");
  fs::create_symlink(important, slot(3));

  DispatchHarness next;
  // Slots 1 and 2 hold drafts that were left behind and are passed over, so the claim lands on 3.
  // The link there does not count as a draft.
  EXPECT_EQ(next.ok("get_recovery_project_path"), slot(3).string());
  // An ordinary write follows a link and would overwrite the user's project here. The claimed slot
  // must therefore have stopped being a link by the time the content lands.
  EXPECT_EQ(next.ok("write_text_file", {{"path", slot(3).string()}, {"content", "C's work"}}), nullptr);
  EXPECT_EQ(sandbox.read_file(important), "the user's project");
  EXPECT_FALSE(fs::is_symlink(slot(3)));
  EXPECT_EQ(sandbox.read_file(slot(1)), "A's work");
  // A link in another slot is no draft to offer: it goes, what it names stays.
  fs::create_symlink(important, slot(4));
  // C's draft becomes the newest, five minutes after B's, which gives the order 3, 2, 1. The list
  // includes this copy's own draft.
  fs::last_write_time(slot(3), fs::last_write_time(slot(2)) + std::chrono::minutes(5));
  EXPECT_EQ(next.ok("list_recovery_drafts"), (Json{slot(3).string(), slot(2).string(), slot(1).string()}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(slot(4))));
  EXPECT_EQ(sandbox.read_file(important), "the user's project");

  // B's draft restored: it becomes this copy's own, and what this copy drafted before stays to be offered.
  EXPECT_EQ(next.ok("take_over_recovery_draft", {{"path", slot(2).string()}}), nullptr);
  EXPECT_EQ(next.ok("get_recovery_project_path"), slot(2).string());
  // Clearing follows the switched claim: it deletes slot 2, not slot 3, although this copy wrote
  // slot 3.
  EXPECT_EQ(next.ok("clear_recovery_project"), nullptr);
  EXPECT_FALSE(fs::exists(slot(2)));
  EXPECT_EQ(next.ok("list_recovery_drafts"), (Json{slot(3).string(), slot(1).string()}));
  // Slot 2 is this copy's own already and its file is gone; `important` exists but is no draft
  // slot. Both get the same refusal, and nothing changes on disk.
  for (const fs::path& refused : {slot(2), important}) {
    EXPECT_EQ(next.error("take_over_recovery_draft", {{"path", refused.string()}}),
              "Could not take over " + refused.string() + ": it is not a draft this copy took over");
  }
  EXPECT_EQ(sandbox.read_file(slot(1)), "A's work");
  EXPECT_EQ(sandbox.read_file(slot(3)), "C's work");
}

TEST(RecoveryFile, DraftsOfCopiesThatEndedInAnotherSlotAreOfferedNewestFirstOnce) {
  Sandbox sandbox;
  auto slot = [&](int copy) {
    return sandbox.app_data() / (copy == 1 ? std::string("recovery.qvproj") : "recovery-" + std::to_string(copy) + ".qvproj");
  };
  // Held by pointer so that this copy can be ended in the middle of the test with reset().
  auto first = std::make_unique<DispatchHarness>();
  EXPECT_EQ(first->ok("get_recovery_project_path"), slot(1).string());
  {
    // Two more copies start while the first runs, write drafts and are killed: their slots stay behind.
    DispatchHarness second;
    DispatchHarness third;
    EXPECT_EQ(second.ok("get_recovery_project_path"), slot(2).string());
    EXPECT_EQ(third.ok("get_recovery_project_path"), slot(3).string());
    sandbox.write_file(slot(2), "second's work");
    sandbox.write_file(slot(3), "third's work");
    EXPECT_EQ(first->ok("list_recovery_drafts"), Json::array()) << "drafts of running copies are theirs";
  }
  fs::last_write_time(slot(3), fs::last_write_time(slot(2)) + std::chrono::minutes(5));
  first.reset();  // closes cleanly, with no draft

  DispatchHarness next;  // claims the first slot, which holds nothing
  EXPECT_EQ(next.ok("get_recovery_project_path"), slot(1).string());
  EXPECT_EQ(next.ok("list_recovery_drafts"), (Json{slot(3).string(), slot(2).string()}));
  {
    DispatchHarness meanwhile;  // started while `next` offers them: neither claims nor offers those slots
    // `next` holds slot 1 as its own and keeps 2 and 3 since listing them, so the first free
    // number is 4.
    EXPECT_EQ(meanwhile.ok("get_recovery_project_path"), slot(4).string());
    EXPECT_EQ(meanwhile.ok("list_recovery_drafts"), Json::array());
    EXPECT_EQ(meanwhile.error("discard_recovery_draft", {{"path", slot(3).string()}}),
              "Could not clear recovery: " + slot(3).string() + " is not a draft this copy took over");
  }
  sandbox.write_file(slot(1), "next's own work");
  // Slot 2 is five minutes older than slot 3, so one minute older puts slot 1 between them. The
  // copy's own draft is sorted by time like the others, neither first nor last by rule.
  fs::last_write_time(slot(1), fs::last_write_time(slot(3)) - std::chrono::minutes(1));
  EXPECT_EQ(next.ok("list_recovery_drafts"), (Json{slot(3).string(), slot(1).string(), slot(2).string()}));

  EXPECT_EQ(next.ok("discard_recovery_draft", {{"path", slot(3).string()}}), nullptr);
  EXPECT_FALSE(fs::exists(slot(3)));
  // Three ways to be refused: the copy's own slot, a draft already discarded, and a path that is
  // no slot at all.
  for (const fs::path& refused : {slot(1), slot(3), sandbox.root() / "elsewhere.qvproj"}) {
    EXPECT_EQ(next.error("discard_recovery_draft", {{"path", refused.string()}}),
              "Could not clear recovery: " + refused.string() + " is not a draft this copy took over");
  }
  EXPECT_EQ(sandbox.read_file(slot(1)), "next's own work");
  EXPECT_EQ(next.ok("list_recovery_drafts"), (Json{slot(1).string(), slot(2).string()}));
}

TEST(TextFiles, AFileThatIsNotThereIsAnAnswerNotAnError) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path file = sandbox.root() / "movie.srt";
  EXPECT_EQ(harness.ok("read_text_file_if_exists", {{"path", file.string()}}), nullptr);
  // A missing parent folder counts as absence just as a missing file does.
  EXPECT_EQ(harness.ok("read_text_file_if_exists", {{"path", (sandbox.root() / "no" / "movie.srt").string()}}), nullptr);
  sandbox.write_file(file, "1\n");
  EXPECT_EQ(harness.ok("read_text_file_if_exists", {{"path", file.string()}}), "1\n");
  // Something there that cannot be read is no absence: a caller about to replace it must ask first.
  const fs::path dangling = sandbox.root() / "link.srt";
  // Opening a dangling link reports the same system error as a file that is absent, so that error
  // alone cannot decide; the link itself has to be noticed.
  fs::create_symlink(sandbox.root() / "gone.srt", dangling);
  EXPECT_EQ(harness.error("read_text_file_if_exists", {{"path", dangling.string()}}),
            "Could not read " + dangling.string() + ": No such file or directory");
  EXPECT_EQ(harness.error("read_text_file_if_exists", {{"path", sandbox.root().string()}}),
            "Could not read " + sandbox.root().string() + ": Is a directory");
}

TEST(AppVersion, IsTheProgramsVersion) {
  DispatchHarness harness;
  // The number is written out here, so raising the version means changing this line as well.
  EXPECT_EQ(harness.ok("get_app_version"), "0.2.3");
}

}  // namespace
}  // namespace qv

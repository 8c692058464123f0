/*
 * Tests the deletion of model files while other processes hold them open, with real processes in
 * place of a recogniser. A copy of `tail` is started on a file, found again in the process list,
 * and looked up once more after the call under test to see whether it was ended. The later tests
 * send the same work through the command dispatcher and compare status, error text and files left
 * on disk. Where retries are tested, the delete and pause steps are swapped for recorders, so the
 * waits are checked without being spent.
 */
#include "media/model_delete.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "media/whisper_discovery.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::DispatchHarness;
using testing::Sandbox;

// Ends the delete and probe errors alike; the tests compare whole messages, so a change of wording
// in either place shows up.
const std::string kHint = kModelLockHint;

// Sets the length with a resize instead of writing, so a 60,000,000 byte model costs next to
// nothing. `resize_file` needs an existing file, hence the stream opened first; it also empties a
// file that was already there.
void sized_file(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, bytes);
}

// A stand-in recogniser: a copy of `tail` under a recogniser name. `tail -f` holds the file it
// follows open, as a recognition run holds its model.
fs::path install_holder(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Overwriting lets one path be installed twice. The copy keeps the permissions of `tail`, so it
  // can be run.
  fs::copy_file("/usr/bin/tail", path, fs::copy_options::overwrite_existing);
  return path;
}

// Polls because a detached program appears in the list some time after its starter returns. 300
// tries with 10 ms between them give it at least three seconds before `nullopt`.
std::optional<platform::ProcessEntry> running_from(const fs::path& executable) {
  for (int tries = 0; tries < 300; ++tries) {
    for (const auto& entry : platform::list_processes()) {
      if (entry.executable == executable) return entry;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Compares the start time as well as the pid, since the system may hand a freed pid to a new
// process.
bool still_running(const platform::ProcessEntry& entry) {
  for (const auto& now : platform::list_processes()) {
    if (now.pid == entry.pid && now.start_time == entry.start_time) return true;
  }
  return false;
}

// A holder that this process did not start (`setsid --fork` hands it to another parent), so only
// the folder it runs from can make it one of ours. Ended at the end of the test if still there.
class DetachedHolder {
 public:
  DetachedHolder(const fs::path& executable, const fs::path& held_file) {
    // `-n 0` prints nothing of the file's present content and `-f` keeps following it, so the
    // holder stays alive with the file open.
    auto starter = platform::ChildProcess::spawn(
        {.program = "setsid", .args = {"--fork", executable.string(), "-n", "0", "-f", held_file.string()}});
    if (!starter.ok()) throw std::runtime_error(starter.error());
    // `setsid --fork` exits once it has forked. Whether the holder itself came up is settled by
    // the search below, not by this wait.
    starter->wait_for(5s);
    // The holder writes into the starter's output pipes, and `tail -f` ends once their reader
    // goes; the starter's readers stay until the holder has ended.
    starter_.emplace(std::move(*starter));
    auto found = running_from(executable);
    if (!found) throw std::runtime_error("the holder " + executable.string() + " did not start");
    entry_ = *found;
  }
  // Runs before the members are destroyed, so the starter's pipe readers are still there while the
  // holder is ended. Holders declared after the sandbox also end before it goes.
  ~DetachedHolder() { platform::end_process(entry_, 2s); }
  bool running() const { return still_running(entry_); }

 private:
  std::optional<platform::ChildProcess> starter_;
  platform::ProcessEntry entry_;
};

// The cases vary three things: the folder a program runs from, its file name, and whether this
// process started it.
TEST(KillWhisperProcesses, EndsOnlyTheRecognisersOfThisSystem) {
  Sandbox sandbox;
  const fs::path held = sandbox.root() / "held.bin";
  sized_file(held, 10);
  const fs::path runtime = ensure_whisper_runtime_dir();
  const fs::path elsewhere = sandbox.root() / "someone-elses";

  DetachedHolder in_runtime(install_holder(runtime / "whisper-cli"), held);
  DetachedHolder in_seed_source(install_holder(sandbox.project() / "vendor" / "whisper" / "whisper-main"), held);
  DetachedHolder foreign_main(install_holder(elsewhere / "main"), held);
  DetachedHolder not_a_recogniser_name(install_holder(runtime / "tail"), held);
  // The holder must be up and found by its path before the rename below, or the search would look
  // for a file that has already been replaced.
  DetachedHolder replaced_since(install_holder(runtime / "whisper-whisper-cli"), held);
  // A newer runtime renamed over the running program's file, as seeding does.
  install_holder(runtime / "staged");
  // The rename gives the name to a new file, while the running process keeps the old one. Its
  // executable path therefore no longer leads to the file it runs.
  fs::rename(runtime / "staged", runtime / "whisper-whisper-cli");
  // Shares the foreign folder tree with `foreign_main`, which must survive. Only being a child of
  // this process sets it apart.
  auto own_child = platform::ChildProcess::spawn(
      {.program = install_holder(elsewhere / "bin" / "Main"), .args = {"-n", "0", "-f", held.string()}});
  ASSERT_TRUE(own_child.ok()) << own_child.error();
  // Waits until the child is listed under its own path, so the kill below cannot miss it by
  // running too early.
  ASSERT_TRUE(running_from(elsewhere / "bin" / "Main").has_value());

  kill_whisper_processes();
  EXPECT_FALSE(in_runtime.running()) << "runs from the user runtime folder";
  EXPECT_FALSE(in_seed_source.running()) << "runs from a folder the runtime is seeded from";
  EXPECT_FALSE(replaced_since.running()) << "its file was replaced while it ran";
  // Waiting on the child also collects its exit; an ended child that nobody has waited for can
  // still stand in the process list.
  EXPECT_TRUE(own_child->wait_for(2s).has_value()) << "started by this process (name compared without case)";
  EXPECT_TRUE(foreign_main.running()) << "a `main` of someone else's is never ended";
  // Runs from the runtime folder but is named `tail`: the folder alone is not enough, the name
  // must match too.
  EXPECT_TRUE(not_a_recogniser_name.running());
}

TEST(RemoveFileWithRetries, RetriesOnlyWhileTheFileIsInUseAndEndsTheRecognisersBetween) {
  Sandbox sandbox;
  const fs::path target = sandbox.root() / "models" / "ggml-tiny.bin";
  sized_file(target, 10);
  DetachedHolder holder(install_holder(ensure_whisper_runtime_dir() / "whisper-cli"), target);

  std::vector<std::chrono::milliseconds> pauses;
  int attempts = 0;
  // Reports the file as busy on the first try and really deletes it on the second. That forces
  // exactly one round of ending recognisers and pausing.
  FileRemovalSteps busy_once{
      .delete_file =
          [&](const fs::path& path) {
            if (++attempts == 1) return platform::DeleteAttempt{.in_use = true, .error_text = "Device or resource busy"};
            return platform::delete_file(path);
          },
      .pause = [&](std::chrono::milliseconds wait) { pauses.push_back(wait); }};
  EXPECT_TRUE(remove_file_with_retries(target, 6, busy_once).ok());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{350ms});
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(holder.running()) << "the recogniser holding the file was ended before the second try";

  // The first part deleted the target. The refusing step below never touches it, so one new file
  // serves all the cases.
  sized_file(target, 10);
  // The pause after try n is n times 350 ms, with none after the last try. Six tries thus give
  // five pauses, 350 up to 1750 ms, and four tries give three.
  struct Case {
    bool in_use;
    int tries;
    int attempts;
    std::vector<std::chrono::milliseconds> pauses;
    std::string system_error;
  };
  const Case cases[] = {
      {true, 6, 6, {350ms, 700ms, 1050ms, 1400ms, 1750ms}, "Device or resource busy"},
      {true, 4, 4, {350ms, 700ms, 1050ms}, "Device or resource busy"},
      {false, 6, 1, {}, "Permission denied"},  // any other failure comes at once
  };
  for (const auto& c : cases) {
    // Both recorders are shared between the cases and must start empty for each.
    pauses.clear();
    attempts = 0;
    FileRemovalSteps refusing{
        .delete_file =
            [&](const fs::path&) {
              ++attempts;
              return platform::DeleteAttempt{.in_use = c.in_use, .error_text = c.system_error};
            },
        .pause = [&](std::chrono::milliseconds wait) { pauses.push_back(wait); }};
    auto removed = remove_file_with_retries(target, c.tries, refusing);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), "Could not delete " + target.string() + ": " + c.system_error + ". " + kHint);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
  }

  // Uses the default steps: the real system error for a folder ends up in the message.
  const fs::path folder = sandbox.root() / "a-folder";
  fs::create_directories(folder);
  auto refused = remove_file_with_retries(folder, 6);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not delete " + folder.string() + ": Is a directory. " + kHint);
  // A file that is already gone counts as deleted, even with a single try.
  EXPECT_TRUE(remove_file_with_retries(sandbox.root() / "nothing-here", 1).ok());
}

TEST(ProbeModelFile, OpensAndReadsOneBlock) {
  Sandbox sandbox;
  sized_file(sandbox.root() / "empty.bin", 0);
  sized_file(sandbox.root() / "model.bin", 100'000);
  fs::create_directories(sandbox.root() / "folder.bin");
  // Reading zero bytes at the end of an empty file is not a failure; the probe asks whether the
  // file can be read, not whether it is complete.
  EXPECT_TRUE(probe_model_file(sandbox.root() / "empty.bin").ok());
  EXPECT_TRUE(probe_model_file(sandbox.root() / "model.bin").ok());
  EXPECT_EQ(probe_model_file(sandbox.root() / "missing.bin").error(),
            "Cannot open model file " + (sandbox.root() / "missing.bin").string() + ": No such file or directory. " + kHint);
  // On Linux a folder can be opened for reading and fails only at the read, hence "Cannot read"
  // here and "Cannot open" for the missing file.
  EXPECT_EQ(probe_model_file(sandbox.root() / "folder.bin").error(),
            "Cannot read model file " + (sandbox.root() / "folder.bin").string() + ": Is a directory. " + kHint);
}

TEST(DeleteWhisperModel, DeletesAModelThatARecogniserHoldsAndAnswersItsFreshStatus) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path models = resolve_models_dir();
  sized_file(models / "ggml-tiny.bin", 60'000'000);
  sized_file(models / "ggml-tiny.bin.part", 1000);
  DetachedHolder holder(install_holder(ensure_whisper_runtime_dir() / "whisper-cli"), models / "ggml-tiny.bin");

  Json status = harness.ok("delete_whisper_model", {{"modelId", "tiny"}});
  EXPECT_EQ(status["id"], "tiny");
  EXPECT_FALSE(status["installed"]);
  EXPECT_FALSE(status["incomplete"]);
  EXPECT_TRUE(status["sizeMb"].is_null());
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin"));
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
  EXPECT_FALSE(holder.running());

  // Deleting a model that was never there succeeds and answers a normal status.
  Json nothing_there = harness.ok("delete_whisper_model", {{"modelId", "base"}});
  EXPECT_FALSE(nothing_there["installed"]);
}

TEST(DeleteWhisperModel, AnUnknownIdStillEndsTheRecognisersThenFails) {
  Sandbox sandbox;
  DispatchHarness harness;
  sized_file(sandbox.root() / "held.bin", 10);
  DetachedHolder holder(install_holder(ensure_whisper_runtime_dir() / "whisper-cli"), sandbox.root() / "held.bin");
  // Model ids are matched with case, so "Tiny" is unknown although "tiny" exists.
  EXPECT_EQ(harness.error("delete_whisper_model", {{"modelId", "Tiny"}}), "Unknown model id: Tiny");
  EXPECT_FALSE(holder.running());
}

TEST(DeleteWhisperModel, AModelFileThatCannotGoKeepsThePartialFile) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path models = resolve_models_dir();
  // Creating the parent folders turns `ggml-base.bin` into a folder with a file in it, which a
  // file deletion refuses.
  sized_file(models / "ggml-base.bin" / "inside", 1);  // a folder where the model file should be
  sized_file(models / "ggml-base.bin.part", 1000);
  EXPECT_EQ(harness.error("delete_whisper_model", {{"modelId", "base"}}),
            "Could not delete " + (models / "ggml-base.bin").string() + ": Is a directory. " + kHint);
  // Shows the order of the deletion: the model file goes first, and a failure there stops before
  // the partial file.
  EXPECT_TRUE(fs::exists(models / "ggml-base.bin.part"));
}

TEST(DeleteWhisperModel, CancelsTheModelsDownloadAndLetsItSettle) {
  Sandbox sandbox;
  DispatchHarness harness;
  CancelFlag download = make_cancel_flag();
  CancelFlag other = make_cancel_flag();
  // No worker stands behind these flags, so nothing unregisters them and the command has to sit
  // out its settling time.
  harness.app().registries().downloads.register_download("small", download);
  harness.app().registries().downloads.register_download("tiny", other);
  const auto started = std::chrono::steady_clock::now();
  harness.ok("delete_whisper_model", {{"modelId", "small"}});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
  EXPECT_TRUE(download->load());
  // Only the download of the deleted model is cancelled.
  EXPECT_FALSE(other->load());
}

TEST(ReleaseWhisperLocks, CancelsEveryDownloadAndEndsTheRecognisers) {
  Sandbox sandbox;
  DispatchHarness harness;
  EXPECT_TRUE(harness.ok("release_whisper_locks_cmd").is_null()) << "nothing running: nothing changes";

  CancelFlag small = make_cancel_flag();
  CancelFlag tiny = make_cancel_flag();
  harness.app().registries().downloads.register_download("small", small);
  harness.app().registries().downloads.register_download("tiny", tiny);
  sized_file(sandbox.root() / "held.bin", 10);
  // In the runtime folder even the common name `main` is ended, unlike the foreign `main` in the
  // first test.
  DetachedHolder holder(install_holder(ensure_whisper_runtime_dir() / "main"), sandbox.root() / "held.bin");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(harness.ok("release_whisper_locks_cmd").is_null());
  // The limit is the shortest time the delete command takes when it cancels a download, so a
  // settling wait added here would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 800ms) << "does not wait for the downloads";
  EXPECT_TRUE(small->load());
  EXPECT_TRUE(tiny->load());
  EXPECT_FALSE(holder.running());
}

}  // namespace
}  // namespace qv

/*
 * Starts real system tools as child processes and checks what comes back from them: lines, raw
 * bytes, exit status and error texts. Output reaches a test through handlers called while the
 * child runs, or as kept bytes read after it ended. Further tests cover the helpers that repair
 * invalid UTF-8 and shorten logs. The lifetime tests check that children are ended and reaped, and
 * that waiting does not hang on pipes held by other processes. The isolation tests check which
 * descriptors and signal settings a child gets.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct CollectedLines {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs a program and gathers the lines of both streams as the handlers saw them.
ExitStatus run_collecting(ProcessOptions options, CollectedLines& lines) {
  // The handlers refer to `lines`, which must outlive the child; the child is local here, so it is
  // gone before the caller reads the result. Each line is copied out of its view.
  options.on_stdout_line = [&](std::string_view line) { lines.out.emplace_back(line); };
  options.on_stderr_line = [&](std::string_view line) { lines.err.emplace_back(line); };
  auto child = ChildProcess::spawn(std::move(options));
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child.ok()) return {};
  return child->wait();
}

// A zombie still has its entry in /proc, so false means the process has ended and has also been
// reaped.
bool process_exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Running, as opposed to gone or a zombie that nobody has reaped yet (an orphan's reaper in a
// container may be slow or absent).
bool process_runs(int pid) {
  // The line looks like "123 (name) S ...". The name may itself contain spaces or brackets, so the
  // last ')' is used, and the state letter stands two characters after it. If the process is gone
  // the file cannot be read, the text is empty and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] != 'Z';
}

// Waits up to five seconds for `pid` to stop running.
bool ends_soon(int pid) {
  // At most 500 waits of 10 ms. The state is read once more at the end, so a process that stops
  // during the last wait still counts.
  for (int i = 0; i < 500 && process_runs(pid); ++i) std::this_thread::sleep_for(10ms);
  return !process_runs(pid);
}

class ProcessTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
};

// \r\n is one line ending, but \r and \n alone are one each, so "c\r\rd" has an empty line in the
// middle. No output gives no lines, while a single "\n" gives one empty line.
TEST(ProcessLines, SplitAtEveryLineEndingAndKeepTheLastUnterminatedLine) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
      {"a\n\nb\r\n\r\nc\r\rd\n", {"a", "", "b", "", "c", "", "d"}},
      {"frame=1\rframe=2\rdone\r\n", {"frame=1", "frame=2", "done"}},
      {"", {}},
      {"\n", {""}},
      {"ok\xff\xfe end\n\xe2\x82\nlast\xf0\x9f\x98",
       {std::string("ok") + kReplacement + kReplacement + " end", kReplacement,
        std::string("last") + kReplacement}},
  };
  for (const auto& c : cases) {
    CollectedLines lines;
    // The "%s" format passes the bytes on as they are; a '%' or backslash in the output would
    // otherwise be interpreted.
    auto status = run_collecting({.program = "printf", .args = {"%s", c.output}}, lines);
    EXPECT_TRUE(status.success()) << status.describe();
    EXPECT_EQ(lines.out, c.lines) << ::testing::PrintToString(c.output);
    EXPECT_TRUE(lines.err.empty());
  }
}

TEST(ProcessLines, CarriageReturnLineFeedSplitAcrossReadsIsOneLineEnding) {
  // cat passes its input on in pieces, so the ending falls across reads at many offsets.
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("line " + std::to_string(i));
    input += expected.back() + "\r\n";
  }
  CollectedLines lines;
  auto status = run_collecting({.program = "cat", .stdin_data = input}, lines);
  EXPECT_TRUE(status.success());
  EXPECT_EQ(lines.out, expected);
}

// The longest start of a valid character counts as one error; a byte that cannot continue it
// begins a new one. In the standard's example F1 80 80, E1 80 and C2 are cut short and give one
// mark each, while the lone 80 and BF bytes give one each. E0 80 AF gives three, because 80 may
// not follow E0.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = kReplacement;
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xF0\x9F\x98", r},  // cut short at the end
      {"\xE2\x82x", r + "x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
}

// The ellipsis comes on top of the limit: "t contain any stream" alone has 20 bytes. In the last
// case the final 3 bytes of "abécd" are the second byte of "é" and "cd"; the lone byte is dropped,
// leaving "cd".
TEST(LogTail, KeepsTheEndOfALongLogAtACharacterBoundary) {
  struct Case {
    std::string log;
    std::size_t max;
    std::string text;
  };
  const Case cases[] = {
      {"short", 16, "short"},
      {"first line\nOutput file #0 does not contain any stream", 20, "\u2026t contain any stream"},
      {"ab\u00e9cd", 3, "\u2026cd"},  // the cut falls inside "é": the whole character goes
  };
  for (const auto& c : cases) EXPECT_EQ(log_tail(c.log, c.max), c.text) << c.log;
}

// Here the ellipsis counts towards the limit. With 15 its three bytes leave 12, which is exactly
// "second\nthird", so that case keeps both lines. In the case before it the last 12 bytes are "d
// line\nthird", whose first whole line is "third". Replaced bytes grow from one to three, so a
// limit of 9 leaves room for two marks.
TEST(BoundedOutputText, KeepsTheLastWholeLinesWithoutTheFinalLineBreak) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::size_t max;
    std::string text;
  } cases[] = {
      {"short, line breaks at the end trimmed", "model failed to load\r\n\n", 32, "model failed to load"},
      {"cut at the first line start in the kept part", "first line\nsecond line\nthird", 15, "\u2026third"},
      {"a line start right at the cut", "0123456\nsecond\nthird", 15, "\u2026second\nthird"},
      {"one long line: cut at a character boundary", "\u00e9\u00e9\u00e9\u00e9\u00e9", 7, "\u2026\u00e9\u00e9"},
      {"invalid bytes that grow when replaced", std::string(4, '\xff'), 9, "\u2026" + r + r},
      {"a long text of invalid bytes", std::string(100, '\xff'), 9, "\u2026" + r + r},
  };
  for (const auto& c : cases) {
    const std::string text = bounded_output_text(c.bytes, c.max);
    EXPECT_EQ(text, c.text) << c.name;
    // The limit must hold for the finished text, after replacement and with the ellipsis, not just
    // for the bytes taken from the input.
    EXPECT_LE(text.size(), c.max) << c.name;
    EXPECT_TRUE(is_valid_utf8(text)) << c.name;
  }
}

TEST(ProcessOutput, SeveralMegabytesOnBothStreamsAtOnceDoNotDeadlock) {
  // tee writes each block to standard output and then to standard error, so a parent that
  // read one stream to its end before the other would leave it blocked on a full pipe.
  std::string input;
  for (int i = 0; input.size() < (8u << 20); ++i) input += "row " + std::to_string(i) + "\n";
  // Atomic because the two handlers may run on different threads.
  std::atomic<std::size_t> out_lines{0};
  std::atomic<std::size_t> err_lines{0};
  auto child = ChildProcess::spawn({.program = "tee",
                                    .args = {"/dev/stderr"},
                                    .on_stdout_line = [&](std::string_view) { ++out_lines; },
                                    .on_stderr_line = [&](std::string_view) { ++err_lines; },
                                    .keep_stdout = true,
                                    .keep_stderr = true,
                                    .stdin_data = input});
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  EXPECT_TRUE(status.success()) << status.describe();
  const auto expected_lines =
      static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  EXPECT_EQ(out_lines, expected_lines);
  EXPECT_EQ(err_lines, expected_lines);
  // Compared inside EXPECT_TRUE so that a failure does not print eight megabytes.
  EXPECT_TRUE(child->stdout_bytes() == input);
  // Taking the bytes moves them out, so the check after this one finds nothing left.
  EXPECT_TRUE(child->take_stderr_bytes() == input);
  EXPECT_TRUE(child->stderr_bytes().empty());
}

TEST(ProcessOutput, HandlerThatThrowsDoesNotStopTheDraining) {
  std::string input(4 << 20, 'x');
  // The line breaks stand at 100, 200 and so on up to 4194300. Three bytes follow the last one, an
  // unterminated line that accounts for the extra call expected at the end.
  for (std::size_t i = 100; i < input.size(); i += 100) input[i] = '\n';
  int calls = 0;
  auto child = ChildProcess::spawn({.program = "cat",
                                    .on_stdout_line =
                                        [&](std::string_view) {
                                          // Counted before throwing, so the total shows that the
                                          // handler is still called for later lines after it has
                                          // failed.
                                          ++calls;
                                          throw std::runtime_error("handler failed");
                                        },
                                    .keep_stdout = true,
                                    .stdin_data = input});
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child->wait().success());
  EXPECT_TRUE(child->stdout_bytes() == input);
  EXPECT_EQ(calls, static_cast<int>(std::count(input.begin(), input.end(), '\n')) + 1);
}

TEST(ProcessOutput, ChunkHandlerSeesEveryByteInOrderAndMayThrow) {
  std::string input;
  // Some numbers are followed by \r, which would get lost if the chunks were split into lines
  // first.
  for (int i = 0; input.size() < (3u << 20); ++i) input += std::to_string(i) + (i % 7 == 0 ? "\r" : " ");
  std::string seen;
  int calls = 0;
  auto child = ChildProcess::spawn({.program = "cat",
                                    .on_stdout_chunk =
                                        [&](std::string_view bytes) {
                                          seen.append(bytes);
                                          // Throws once only. The bytes were stored before that,
                                          // so a complete copy shows that neither this chunk nor a
                                          // later one was dropped.
                                          if (++calls == 2) throw std::runtime_error("handler failed");
                                        },
                                    .stdin_data = input});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(child->wait().success());
  EXPECT_TRUE(seen == input) << "got " << seen.size() << " of " << input.size() << " bytes";
  EXPECT_GT(calls, 2);
  EXPECT_TRUE(child->stdout_bytes().empty()) << "nothing is kept unless asked";
}

TEST(ProcessInput, ChildThatNeverReadsItsInputStillEnds) {
  // Sixteen megabytes do not fit into a pipe, so writing is still under way when the child exits.
  // The writer has to give up at that point without a SIGPIPE ending this process. If it hung
  // instead, the limit of 10 seconds would kill the run and the status would not be a success.
  auto done = run_to_end({.program = "true", .stdin_data = std::string(16 << 20, 'x')}, 10s);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->status.success()) << done->status.describe();
}

TEST_F(ProcessTest, WorkingFolderAndEnvironmentOverridesReachTheChild) {
  sandbox_.set_env("QV_TEST_REPLACED", "parent value");
  sandbox_.set_env("QV_TEST_INHERITED", "inherited");
  auto pwd = run_to_end({.program = "pwd", .working_dir = sandbox_.root()});
  ASSERT_TRUE(pwd.ok()) << pwd.error();
  EXPECT_EQ(pwd->stdout_text, sandbox_.root().string() + "\n");

  // printenv prints the values in the order asked for, one per line: one replaced, one added and
  // one simply inherited.
  auto printed = run_to_end(
      {.program = "printenv",
       .args = {"QV_TEST_REPLACED", "QV_TEST_ADDED", "QV_TEST_INHERITED"},
       .env_overrides = {{"QV_TEST_REPLACED", "child value"}, {"QV_TEST_ADDED", "added"}}});
  ASSERT_TRUE(printed.ok()) << printed.error();
  EXPECT_EQ(printed->stdout_text, "child value\nadded\ninherited\n");
}

TEST_F(ProcessTest, RelativeProgramPathIsResolvedAgainstOurFolderNotTheChildsOne) {
  const auto cwd = fs::current_path();
  fs::create_directories(sandbox_.root() / "bin");
  fs::copy_file("/usr/bin/echo", sandbox_.root() / "bin" / "qv-echo");
  fs::current_path(sandbox_.root());
  // "bin/qv-echo" exists below our current folder but not below "/", so the program starts only if
  // its path is resolved before the child changes folder.
  auto done = run_to_end({.program = "bin/qv-echo", .args = {"hi"}, .working_dir = "/"});
  // The current folder belongs to the whole process, so it is put back before an ASSERT can leave
  // the test.
  fs::current_path(cwd);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->stdout_text, "hi\n");
}

TEST(ProcessStatus, ExitCodesAndSignalsAreDescribed) {
  // GNU ls exits with 2 when an entry named on its command line cannot be accessed.
  auto failed = run_to_end({.program = "ls", .args = {"/qv-no-such-entry"}});
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->status.code, 2);
  EXPECT_FALSE(failed->status.success());
  EXPECT_NE(failed->stderr_text.find("qv-no-such-entry"), std::string::npos);

  struct Case {
    ExitStatus status;
    std::string text;
  };
  const Case cases[] = {
      {{.code = 0}, "exit code 0"},
      {{.code = 2}, "exit code 2"},
      {{.signal = 11}, "killed by signal 11 (SIGSEGV)"},
      {{.signal = 9}, "killed by signal 9 (SIGKILL)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.describe(), c.text);
}

// A missing program is an error of the start itself, not a child with a special exit code. The
// text repeats the name as it was given, with or without a path.
TEST(ProcessStart, MissingProgramIsReportedWithTheSystemText) {
  auto by_name = ChildProcess::spawn({.program = "qv-no-such-program"});
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), "Could not start qv-no-such-program: No such file or directory");

  auto by_path = run_to_end({.program = "/qv/no/such/program"});
  ASSERT_FALSE(by_path.ok());
  EXPECT_EQ(by_path.error(), "Could not start /qv/no/such/program: No such file or directory");
}

TEST_F(ProcessTest, PathLookupSkipsRelativeEntriesAndNonExecutables) {
  fs::create_directories(sandbox_.root() / "bin");
  fs::copy_file("/usr/bin/true", sandbox_.root() / "bin" / "qv-tool");
  std::ofstream(sandbox_.root() / "bin" / "qv-data") << "not a program";
  const auto cwd = fs::current_path();
  fs::current_path(sandbox_.root());

  // An empty entry in PATH traditionally means the current folder. The tool can be reached from
  // here as bin/qv-tool, so a lookup that followed the relative entry "bin" would find it.
  sandbox_.set_env("PATH", "bin::relative");
  EXPECT_EQ(find_on_path("qv-tool"), std::nullopt);
  // The relative "bin" comes first, yet the result must be the absolute path from the second
  // entry.
  sandbox_.set_env("PATH", "bin:" + (sandbox_.root() / "bin").string() + ":/usr/bin");
  EXPECT_EQ(find_on_path("qv-tool"), sandbox_.root() / "bin" / "qv-tool");
  // This file was written as plain text and has no execute permission.
  EXPECT_EQ(find_on_path("qv-data"), std::nullopt);
  EXPECT_EQ(find_on_path("true"), fs::path("/usr/bin/true"));
  fs::current_path(cwd);
}

TEST(ProcessLifetime, KillEndsASleepingChildAndReapsIt) {
  auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  // No value means the child is still running; a wait with a limit leaves it alone when the time
  // is up.
  EXPECT_EQ(child->try_wait(), std::nullopt);
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  child->kill();
  auto status = child->wait();
  EXPECT_EQ(status.signal, 9);
  EXPECT_EQ(status.describe(), "killed by signal 9 (SIGKILL)");
  // The handle keeps its pid after the child was reaped, so the number can still be looked up.
  EXPECT_FALSE(process_exists(child->pid()));
  child->kill();  // once reaped, nothing is signalled
  // The status is remembered, so asking again gives the same answer although the system has
  // already forgotten the process.
  auto again = child->try_wait();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->signal, 9);
}

TEST(ProcessLifetime, DestructorKillsAndReapsARunningChild) {
  const auto started = std::chrono::steady_clock::now();
  // Kept outside the block, because the handle is destroyed at its end and the pid is checked
  // after that.
  int pid = -1;
  {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    EXPECT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ProcessLifetime, DestructorDoesNotWaitForAGrandchildHoldingTheStreams) {
  // timeout starts sleep as its own child; killing timeout leaves sleep holding both pipes.
  const auto started = std::chrono::steady_clock::now();
  {
    auto child = ChildProcess::spawn({.program = "timeout", .args = {"3", "sleep", "3"}});
    ASSERT_TRUE(child.ok()) << child.error();
    // Gives timeout a moment to start sleep; killed earlier, it would leave no grandchild behind.
    std::this_thread::sleep_for(100ms);
  }
  // The bound lies below the 3 seconds of sleep, so a destructor that waited for the pipes to
  // close would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A child that leaves a process of its own behind, holding both pipes: "sh" starts "sleep" in
// the background and prints its id.
struct Abandoning {
  std::string script;
  bool kill_first;
  // Whether the background process should be gone shortly after the child was waited for.
  bool grandchild_ends;
};

TEST(ProcessLifetime, WaitingNeverDependsOnAGrandchildHoldingThePipes) {
  const Abandoning cases[] = {
      {"sleep 30 & echo $!", false, false},      // the child exits on its own; what it started may go on
      {"sleep 30 & echo $!; wait", true, true},  // killing the child ends its whole group
  };
  for (const auto& c : cases) {
    std::atomic<int> grandchild{0};
    auto child = ChildProcess::spawn({.program = "sh",
                                      .args = {"-c", c.script},
                                      .on_stdout_line = [&](std::string_view line) { grandchild = std::stoi(std::string(line)); }});
    ASSERT_TRUE(child.ok()) << child.error();
    // The id arrives through the line handler while the child is running, so it is polled for up
    // to five seconds.
    for (int i = 0; i < 500 && grandchild == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(grandchild.load(), 0) << c.script;
    const auto started = std::chrono::steady_clock::now();
    if (c.kill_first) child->kill();
    child->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.script;
    // For the case that expects the process to go on, this check uses up its whole five seconds.
    EXPECT_EQ(ends_soon(grandchild), c.grandchild_ends) << c.script;
    ::kill(grandchild, SIGKILL);
  }

  // The time limit of a run applies although the pipes stay open.
  const auto started = std::chrono::steady_clock::now();
  // The shell and the sleep in the background both hold the pipes for 30 seconds, so finishing
  // within the bound shows that the limit works without an end of the output.
  auto run = run_to_end({.program = "sh", .args = {"-c", "sleep 30 & sleep 30"}}, 300ms);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ProcessLifetime, ChildrenDieWithTheProgramThatStartedThem) {
  // A stand-in for the program: a forked process starts a child, reports its id and is killed.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
    // -1 stands for a child that could not be started; the parent's check for a positive id then
    // fails.
    const int pid = child.ok() ? child->pid() : -1;
    [[maybe_unused]] auto written = ::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  int child_pid = -1;
  // The parent closed its writing end first. If the forked process ended without reporting, the
  // read would then return at once instead of waiting forever.
  ASSERT_EQ(::read(report[0], &child_pid, sizeof child_pid), static_cast<ssize_t>(sizeof child_pid));
  ::close(report[0]);
  ASSERT_GT(child_pid, 0);
  EXPECT_TRUE(process_runs(child_pid));
  ::kill(program, SIGKILL);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  EXPECT_TRUE(ends_soon(child_pid)) << "the child outlived the program";
  ::kill(child_pid, SIGKILL);
}

TEST(ProcessOutput, ALineWithoutBreaksIsCutNotHeldWhole) {
  CollectedLines lines;
  // Twenty million zero bytes hold no line break. The handler gets a single line cut to 65536
  // bytes, and the rest must still be drained for head to succeed.
  const auto status = run_collecting({.program = "head", .args = {"-c", "20000000", "/dev/zero"}}, lines);
  EXPECT_TRUE(status.success());
  ASSERT_EQ(lines.out.size(), 1u);
  EXPECT_EQ(lines.out[0].size(), 64u * 1024u);
}

TEST(ProcessLifetime, MovingHandsOverTheChildAndAssigningOverOneEndsIt) {
  auto first = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  auto second = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(first.ok() && second.ok());
  const int first_pid = first->pid();
  ChildProcess owner = std::move(*first);
  // The process itself goes on unchanged; only the handle moves, and the one moved from reports
  // -1.
  EXPECT_EQ(owner.pid(), first_pid);
  EXPECT_EQ(first->pid(), -1);
  owner = std::move(*second);
  // Assigning over a handle behaves like destroying it: the first child has been killed and reaped
  // when the assignment returns.
  EXPECT_FALSE(process_exists(first_pid));
  EXPECT_TRUE(process_exists(owner.pid()));
}

TEST(ProcessLifetime, TimeoutKillsTheChild) {
  const auto started = std::chrono::steady_clock::now();
  auto done = run_to_end({.program = "sleep", .args = {"30"}}, 200ms);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->status.signal, 9);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A limit that is not reached must change neither the status nor the output.
  auto quick = run_to_end({.program = "echo", .args = {"in time"}}, 10s);
  ASSERT_TRUE(quick.ok());
  EXPECT_TRUE(quick->status.success());
  EXPECT_EQ(quick->stdout_text, "in time\n");
}

// A child that prints without end (a broken driver tool, a chatty error loop) must not fill memory:
// what is kept is the end of each stream, which is where the reason for a failure stands.
TEST(ProcessOutput, RunToEndKeepsOnlyTheLastBytesOfEachStreamOnWholeCharacters) {
  // Three million bytes of "é\n" and a last line, on both streams; the cut falls inside an "é".
  const std::string flood = "yes \u00e9 | head -n 1000000; echo E";
  auto done = run_to_end({.program = "sh", .args = {"-c", flood + "; (" + flood + ") >&2"}}, 60s);
  ASSERT_TRUE(done.ok()) << done.error();
  for (const std::string* text : {&done->stdout_text, &done->stderr_text}) {
    EXPECT_LE(text->size(), kRunToEndKeptBytes);
    // Starting on a whole character may cost up to three bytes, since a UTF-8 character has at
    // most four.
    EXPECT_GE(text->size(), kRunToEndKeptBytes - 3);
    EXPECT_TRUE(text->ends_with("\u00e9\nE\n"));
    EXPECT_EQ(text->find("\uFFFD"), std::string::npos) << "the cut starts on a whole character";
  }
  // A caller that wants less says so.
  auto small = run_to_end({.program = "sh", .args = {"-c", flood}, .keep_last_bytes = 4}, 60s);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->stdout_text, "\nE\n");
}

TEST(ProcessIsolation, ChildInheritsOnlyItsThreeStreamsAndDefaultSignals) {
  // A running sibling holds pipes open in this process, and fopen leaves close-on-exec off.
  auto sibling = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(sibling.ok());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> open_file(std::fopen("/proc/self/status", "r"),
                                                            &std::fclose);
  ASSERT_NE(open_file, nullptr);

  auto listed = run_to_end({.program = "ls", .args = {"/proc/self/fd"}});
  ASSERT_TRUE(listed.ok());
  // ls itself holds the listed folder open as descriptor 3.
  EXPECT_EQ(listed->stdout_text, "0\n1\n2\n3\n");

  auto status = run_to_end({.program = "cat", .args = {"/proc/self/status"}});
  ASSERT_TRUE(status.ok());
  // Reads a line such as "SigIgn:\t" followed by 16 hexadecimal digits. A missing field gives all
  // bits set, so the checks below fail instead of passing by accident.
  const auto signal_mask = [&](const std::string& field) {
    const auto at = status->stdout_text.find(field + ":\t");
    return at == std::string::npos
               ? ~0ULL
               : std::stoull(status->stdout_text.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n - 1 in these masks, so SIGPIPE, number 13, is 0x1000.
  constexpr unsigned long long kSigpipeBit = 1ULL << (13 - 1);
  // Only SIGPIPE is tested among the ignored signals, as others may have been ignored before this
  // program started. The blocked set has to be empty altogether.
  EXPECT_EQ(signal_mask("SigIgn") & kSigpipeBit, 0u) << status->stdout_text;
  EXPECT_EQ(signal_mask("SigBlk"), 0u) << status->stdout_text;
}

TEST(ProcessIsolation, ChildrenStartedFromManyThreadsDoNotHoldEachOthersPipes) {
  std::atomic<int> failures{0};
  std::atomic<bool> slow{false};
  {
    std::vector<std::jthread> workers;
    // Long-lived children started while the others start: one that inherited a pipe would keep
    // another run's stream open until it ends.
    workers.emplace_back([] {
      // The handles end their children when this thread finishes, so the test does not last the 30
      // seconds the sleepers were given.
      std::vector<ChildProcess> sleepers;
      for (int i = 0; i < 20; ++i) {
        if (auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}})) {
          sleepers.push_back(std::move(*child));
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          const auto started = std::chrono::steady_clock::now();
          // Each run prints a word of its own, so output that ended up in another run shows as a
          // mismatch.
          const std::string word = std::to_string(t) + "-" + std::to_string(i);
          auto done = run_to_end({.program = "echo", .args = {word}});
          if (!done.ok() || done->stdout_text != word + "\n") ++failures;
          if (std::chrono::steady_clock::now() - started > 5s) slow = true;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(slow);
}

}  // namespace
}  // namespace qv::platform

#pragma once
// The one way Quorvane runs another program: an argument vector (never a shell), standard input
// from /dev/null, both output pipes drained at once by reader threads, and an owner that kills
// and reaps the child on every way out. Each child leads a process group of its own, so ending
// it ends whatever it started too, and it is killed by the system when this program dies (the
// parent-death signal belongs to the thread that started it, which must outlive the child: the
// owners here wait for their children on the thread that started them).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/utf8.h"

namespace qv::platform {

/// How a child ended.
struct ExitStatus {
  std::optional<int> code{};    // set when it exited
  std::optional<int> signal{};  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  /// "exit code 2", "killed by signal 11 (SIGSEGV)".
  std::string describe() const;
};

/// Called with each line of one output stream, without its line ending ("\n" or "\r\n"; a lone
/// "\r" also ends a line, as progress meters use it), invalid UTF-8 replaced by U+FFFD. The last
/// line is delivered even without a line ending. A line is cut at 64 KiB and the rest of it
/// dropped. Runs on the stream's reader thread.
using LineHandler = std::function<void(std::string_view line)>;

/// Called with each piece of one output stream's raw bytes as it is read, on the stream's reader
/// thread. The child waits while the handler runs, so a consumer that works through the bytes as
/// they come keeps its memory flat however long the output is.
using ChunkHandler = std::function<void(std::string_view bytes)>;

struct ProcessOptions {
  std::filesystem::path program{};        // absolute, or a bare name looked up on PATH
  std::vector<std::string> args{};        // arguments after the program name
  std::optional<std::filesystem::path> working_dir{};
  std::map<std::string, std::string> env_overrides{};  // added to (or replacing in) the environment
  LineHandler on_stdout_line{};           // may be empty: the stream is still drained
  LineHandler on_stderr_line{};
  ChunkHandler on_stdout_chunk{};         // may be empty; independent of the line handler
  bool keep_stdout = false;               // also collect the raw bytes (see ChildProcess)
  bool keep_stderr = false;
  /// Keeps only the last this many bytes of each collected stream (starting on a whole UTF-8
  /// character), so a child that prints without end cannot fill memory; zero keeps all.
  std::size_t keep_last_bytes = 0;
  /// Written to standard input, which is then closed (programs that read their input from it);
  /// when unset, standard input is /dev/null.
  std::optional<std::string> stdin_data{};
};

/// A running child process. Move-only; the destructor kills the child (SIGKILL) if it still runs,
/// reaps it and joins the reader threads.
class ChildProcess {
 public:
  /// Starts the program. Error: "Could not start {program}: {system error}".
  static Result<ChildProcess> spawn(ProcessOptions options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const;
  /// The exit status when the child has ended (reaps it), else none. Never blocks.
  std::optional<ExitStatus> try_wait();
  /// Waits up to `timeout` for the child to end; then as try_wait.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  /// Blocks until the child ends, then takes what its pipes already hold. It never waits for
  /// the pipes to close: a process the child left behind may hold them open.
  ExitStatus wait();
  /// Sends SIGKILL to the child and its process group (no-op once reaped).
  void kill();
  /// Raw bytes collected when keep_stdout / keep_stderr was set; complete after wait().
  std::string stdout_bytes() const;
  std::string stderr_bytes() const;
  /// As above, but moves the bytes out (large outputs are not copied); call after wait().
  std::string take_stdout_bytes();
  std::string take_stderr_bytes();
  /// Why standard input could not be written whole (the child closed it early), as the system
  /// error's text; none when it was, or when there was none to write. Complete after wait().
  std::optional<std::string> stdin_error() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// What `run_to_end` collected.
struct CompletedProcess {
  ExitStatus status{};
  std::string stdout_text{};  // lossy UTF-8
  std::string stderr_text{};
};

/// What `run_to_end` keeps of each output unless told otherwise: the end of a long output.
inline constexpr std::size_t kRunToEndKeptBytes = 1 << 20;
/// How long `run_to_end` lets a child run unless told otherwise.
inline constexpr std::chrono::milliseconds kRunToEndTimeLimit = std::chrono::minutes(10);

/// Runs the program to its end, collecting both outputs as text (the last `keep_last_bytes` of
/// each, kRunToEndKeptBytes when the options leave it zero). The child is killed once it has run
/// for `timeout` (status then reports the signal).
Result<CompletedProcess> run_to_end(ProcessOptions options, std::chrono::milliseconds timeout = kRunToEndTimeLimit);

using qv::lossy_utf8;

/// Looks a bare program name up on PATH, skipping empty and relative entries.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace qv::platform

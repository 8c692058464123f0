#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace qv::platform {
namespace {

constexpr std::size_t kPipeChunk = 1 << 16;
// A line longer than this is cut there and the rest of it dropped: a child printing hundreds of
// megabytes without a line break must not hold them all in memory.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// After the owner gives up on a stream, what is already in the pipe is still read, but a
// grandchild that keeps writing cannot hold the owner's destructor forever.
constexpr int kMaxReadsAfterStop = 64;
// Used to wait for a child only when the kernel offers no pidfd.
constexpr std::chrono::milliseconds kPollInterval{10};

// A closed reader makes a write fail with EPIPE rather than end the whole program.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
  });
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// What is kept of one stream: everything, or only its last `limit` bytes, starting on a whole
// UTF-8 character.
struct KeptBytes {
  mutable std::mutex lock;
  std::string bytes;
  std::size_t limit = 0;  // zero keeps everything

  void append(std::string_view chunk) {
    std::lock_guard guard(lock);
    bytes.append(chunk);
    // Cut only now and then, so a long stream is not moved with every piece.
    if (limit != 0 && bytes.size() > 2 * limit) cut_to_limit(bytes);
  }
  std::string copy() const {
    std::lock_guard guard(lock);
    std::string kept = bytes;
    cut_to_limit(kept);
    return kept;
  }
  std::string take() {
    std::lock_guard guard(lock);
    cut_to_limit(bytes);
    return std::exchange(bytes, std::string());
  }

 private:
  void cut_to_limit(std::string& text) const {
    if (limit == 0 || text.size() <= limit) return;
    std::size_t start = text.size() - limit;
    for (int spare = 0; spare < 3 && start < text.size() && is_utf8_continuation(text[start]); ++spare) ++start;
    text.erase(0, start);
  }
};

// Cuts a byte stream into lines at "\n", "\r\n" and a lone "\r".
class LineSplitter {
 public:
  explicit LineSplitter(LineHandler handler) : handler_(std::move(handler)) {}

  void feed(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
      // A "\r" already ended its line; the "\n" of a "\r\n" split across reads ends nothing.
      if (after_carriage_return_) {
        after_carriage_return_ = false;
        if (bytes[position] == '\n') {
          ++position;
          continue;
        }
      }
      const auto line_end = bytes.find_first_of("\r\n", position);
      if (line_end == std::string_view::npos) {
        append_capped(bytes.substr(position));
        return;
      }
      append_capped(bytes.substr(position, line_end - position));
      after_carriage_return_ = bytes[line_end] == '\r';
      deliver_pending();
      position = line_end + 1;
    }
  }

  void finish() {
    if (!pending_.empty()) deliver_pending();
  }

 private:
  void append_capped(std::string_view piece) {
    if (pending_.size() < kMaxLineBytes) pending_.append(piece.substr(0, kMaxLineBytes - pending_.size()));
  }

  void deliver_pending() {
    const std::string line = lossy_utf8(pending_);
    pending_.clear();
    // The stream must be drained whatever the handler does, or the child blocks on a full pipe.
    try {
      handler_(line);
    } catch (...) {
    }
  }

  LineHandler handler_;
  std::string pending_;
  bool after_carriage_return_ = false;
};

void deliver_chunk(const ChunkHandler& on_chunk, std::string_view chunk) {
  // As with lines: the stream is drained whatever the handler does.
  try {
    on_chunk(chunk);
  } catch (...) {
  }
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads one output pipe to its end (or until the owner stops it), passing lines on and keeping
// the raw bytes when asked.
void drain_stream(UniqueFd pipe, int stop_event, LineHandler handler, ChunkHandler on_chunk,
                  KeptBytes* kept) {
  std::optional<LineSplitter> splitter;
  if (handler) splitter.emplace(std::move(handler));
  std::string buffer(kPipeChunk, '\0');
  bool stopping = false;
  int reads_after_stop = 0;
  for (;;) {
    if (!stopping) {
      pollfd watched[2] = {{pipe.get(), POLLIN, 0}, {stop_event, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((watched[1].revents & POLLIN) != 0) {
        stopping = true;
        if (!set_nonblocking(pipe.get())) break;
      }
    }
    const auto count = read(pipe.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    if (kept != nullptr) kept->append(chunk);
    if (on_chunk) deliver_chunk(on_chunk, chunk);
    if (splitter) splitter->feed(chunk);
    if (stopping && ++reads_after_stop >= kMaxReadsAfterStop) break;
  }
  if (splitter) splitter->finish();
}

// Feeds standard input and closes it. A child that stops reading ends the feed; why is kept in
// `failure` for owners that must know whether the whole input arrived.
void feed_stdin(UniqueFd pipe, std::string data, int stop_event, KeptBytes* failure) {
  std::string_view rest = data;
  while (!rest.empty()) {
    pollfd watched[2] = {{pipe.get(), POLLOUT, 0}, {stop_event, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure->append(system_error_text(errno));
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) return;
    if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      failure->append(system_error_text(EPIPE));
      return;
    }
    const auto count = write(pipe.get(), rest.data(), std::min(rest.size(), kPipeChunk));
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure->append(system_error_text(errno));
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(count));
  }
}

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat info {};
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(candidate.c_str(), X_OK) == 0;
}

// A name without '/' is looked up on PATH here rather than by the spawn call, so a relative
// PATH entry can never pick a program from whatever folder the process happens to be in.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (text.empty()) return std::nullopt;
  if (text.find('/') == std::string::npos) return find_on_path(text);
  // The child changes folder before exec, which would change what a relative path names.
  std::error_code error;
  auto absolute = std::filesystem::absolute(program, error);
  if (error) return std::nullopt;
  return absolute;
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string key(text.substr(0, text.find('=')));
    if (overrides.find(key) == overrides.end()) entries.emplace_back(text);
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> c_string_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends are close-on-exec so a child started at the same moment from another thread
// cannot inherit them (and hold a stream open after its own child has ended).
std::optional<Pipe> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// What the forked child needs, prepared before the fork: between fork and exec a child of a
// threaded program may only make system calls, never allocate.
struct ChildSetup {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* working_dir = nullptr;  // none: stays in the parent's folder
  int stdin_fd = -1;                  // -1: /dev/null
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;  // close-on-exec; receives errno when the child cannot exec
  pid_t parent = 0;
};

[[noreturn]] void fail_in_child(int report_fd, int error_number) {
  [[maybe_unused]] auto ignored = ::write(report_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

// Runs in the forked child. Its own process group lets the owner end it together with anything
// it starts; the parent-death signal ends it when this program dies, even by SIGKILL.
[[noreturn]] void become_child(const ChildSetup& setup) {
  if (::setpgid(0, 0) != 0) fail_in_child(setup.report_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.report_fd, errno);
  // The program may have died between the fork and the line above.
  if (::getppid() != setup.parent) ::_exit(127);
  // Default signal handling and nothing blocked: an ignored SIGPIPE would survive exec, and
  // programs writing into a closed pipe expect to die of it.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) ::signal(signal_number, SIG_DFL);
  }
  sigset_t nothing_blocked;
  sigemptyset(&nothing_blocked);
  ::sigprocmask(SIG_SETMASK, &nothing_blocked, nullptr);

  const int stdin_fd = setup.stdin_fd >= 0 ? setup.stdin_fd : ::open("/dev/null", O_RDONLY);
  if (stdin_fd < 0) fail_in_child(setup.report_fd, errno);
  if (::dup2(stdin_fd, 0) < 0 || ::dup2(setup.stdout_fd, 1) < 0 || ::dup2(setup.stderr_fd, 2) < 0) {
    fail_in_child(setup.report_fd, errno);
  }
  if (setup.working_dir != nullptr && ::chdir(setup.working_dir) != 0) fail_in_child(setup.report_fd, errno);
  // Descriptors other parts of the program opened without close-on-exec stay ours; the report
  // pipe closes itself at exec.
  ::syscall(SYS_close_range, 3U, static_cast<unsigned>(setup.report_fd - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(setup.report_fd + 1), ~0U, 0U);
  ::execve(setup.program, setup.argv, setup.envp);
  fail_in_child(setup.report_fd, errno);
}

// The child's pid, or the errno of what failed (the fork, or the child before its exec).
struct Started {
  pid_t pid = -1;
  int error = 0;
};

Started fork_exec(ChildSetup setup) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {.error = errno};
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  setup.report_fd = report_write.get();
  setup.parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return {.error = errno};
  if (pid == 0) become_child(setup);
  report_write.reset();
  int child_error = 0;
  ssize_t count;
  do {
    count = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return {.pid = pid};  // the exec closed the pipe: the program runs
  int ignored_status = 0;
  while (::waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR) {
  }
  return {.error = child_error};
}

ExitStatus decode_wait_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;       // invalid when the kernel has none; waits then poll
  UniqueFd stop_event;  // readable once the owner no longer wants the streams
  std::mutex status_lock;
  bool reaped = false;
  ExitStatus status;
  KeptBytes kept_stdout;
  KeptBytes kept_stderr;
  KeptBytes stdin_failure;
  std::mutex join_lock;
  std::jthread stdout_reader;
  std::jthread stderr_reader;
  std::jthread stdin_writer;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (pid > 0) {
      if (!reap_if_ended()) send_kill();
      wait_until_reaped();
    }
    stop_streams();
    join_workers();
  }

  // The readers take what is already in the pipes and stop: a process the child started may
  // hold the pipes open long after the child itself has ended.
  void stop_streams() {
    if (!stop_event.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(stop_event.get(), &one, sizeof one);
  }

  // The only place that reaps, under the lock, so kill() never signals a pid that is gone.
  std::optional<ExitStatus> reap_if_ended() {
    std::lock_guard guard(status_lock);
    if (reaped) return status;
    int raw = 0;
    pid_t result;
    do {
      result = waitpid(pid, &raw, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;
    reaped = true;
    // ECHILD: someone else reaped it (SIGCHLD ignored); the status is then unknown.
    if (result == pid) status = decode_wait_status(raw);
    return status;
  }

  // Ends the child and every process of its group. While the child is not reaped its id, and so
  // its group's, cannot pass to another process.
  void send_kill() {
    std::lock_guard guard(status_lock);
    if (reaped) return;
    ::kill(-pid, SIGKILL);
    if (pidfd.valid()) {
      pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
    } else {
      ::kill(pid, SIGKILL);
    }
  }

  // Waits for the child to end without reaping it (it stays a zombie, so its pid stays ours).
  // False when the time ran out.
  bool wait_for_end(std::optional<std::chrono::milliseconds> timeout) {
    if (pidfd.valid()) {
      pollfd watched{pidfd.get(), POLLIN, 0};
      const int wait_ms =
          timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
      int ready;
      do {
        ready = poll(&watched, 1, wait_ms);
      } while (ready < 0 && errno == EINTR);
      return ready != 0;
    }
    if (!timeout) {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
      if (info.si_pid != 0) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  ExitStatus wait_until_reaped() {
    for (;;) {
      if (auto ended = reap_if_ended()) return *ended;
      wait_for_end(std::nullopt);
    }
  }

  void start_workers(ProcessOptions& options, UniqueFd stdout_pipe, UniqueFd stderr_pipe,
                     UniqueFd stdin_pipe) {
    const int stop = stop_event.get();
    kept_stdout.limit = options.keep_last_bytes;
    kept_stderr.limit = options.keep_last_bytes;
    stdout_reader =
        std::jthread(drain_stream, std::move(stdout_pipe), stop, std::move(options.on_stdout_line),
                     std::move(options.on_stdout_chunk), options.keep_stdout ? &kept_stdout : nullptr);
    stderr_reader =
        std::jthread(drain_stream, std::move(stderr_pipe), stop, std::move(options.on_stderr_line),
                     ChunkHandler{}, options.keep_stderr ? &kept_stderr : nullptr);
    if (stdin_pipe.valid()) {
      set_nonblocking(stdin_pipe.get());
      stdin_writer =
          std::jthread(feed_stdin, std::move(stdin_pipe), std::move(*options.stdin_data), stop, &stdin_failure);
    }
  }

  void join_workers() {
    std::lock_guard guard(join_lock);
    for (auto* worker : {&stdout_reader, &stderr_reader, &stdin_writer}) {
      if (worker->joinable()) worker->join();
    }
  }
};

Result<ChildProcess> ChildProcess::spawn(ProcessOptions options) {
  ignore_sigpipe();
  const std::string shown_program = path_to_text(options.program);
  auto start_failure = [&](int error_number) {
    return fail("Could not start " + shown_program + ": " + system_error_text(error_number));
  };

  const auto program = resolve_program(options.program);
  if (!program) return start_failure(ENOENT);

  auto out = make_pipe();
  auto err = make_pipe();
  std::optional<Pipe> in;
  if (options.stdin_data) in = make_pipe();
  if (!out || !err || (options.stdin_data && !in)) return start_failure(errno);

  std::vector<std::string> argv_texts{options.program.native()};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto argv = c_string_array(argv_texts);
  auto env_texts = merged_environment(options.env_overrides);
  auto envp = c_string_array(env_texts);

  auto state = std::make_unique<State>();
  state->stop_event = UniqueFd(eventfd(0, EFD_CLOEXEC));
  if (!state->stop_event.valid()) return start_failure(errno);

  const Started started = fork_exec({.program = program->c_str(),
                                      .argv = argv.data(),
                                      .envp = envp.data(),
                                      .working_dir = options.working_dir ? options.working_dir->c_str() : nullptr,
                                      .stdin_fd = in ? in->read_end.get() : -1,
                                      .stdout_fd = out->write_end.get(),
                                      .stderr_fd = err->write_end.get()});
  if (started.pid < 0) return start_failure(started.error);
  const pid_t pid = started.pid;
  // From here the child runs and the State owns it: every way out kills and reaps it.
  state->pid = pid;
  state->pidfd = UniqueFd(pidfd_open(pid, 0));
  out->write_end.reset();
  err->write_end.reset();
  if (in) in->read_end.reset();

  try {
    state->start_workers(options, std::move(out->read_end), std::move(err->read_end),
                         in ? std::move(in->write_end) : UniqueFd());
  } catch (const std::system_error& error) {
    return start_failure(error.code().value());
  }
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return state_ ? state_->pid : -1; }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!state_) return std::nullopt;
  return state_->reap_if_ended();
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!state_) return std::nullopt;
  if (auto ended = state_->reap_if_ended()) return ended;
  state_->wait_for_end(timeout);
  return state_->reap_if_ended();
}

ExitStatus ChildProcess::wait() {
  if (!state_) return {};
  auto status = state_->wait_until_reaped();
  state_->stop_streams();
  state_->join_workers();
  return status;
}

void ChildProcess::kill() {
  if (state_) state_->send_kill();
}

std::string ChildProcess::stdout_bytes() const { return state_ ? state_->kept_stdout.copy() : ""; }
std::string ChildProcess::stderr_bytes() const { return state_ ? state_->kept_stderr.copy() : ""; }
std::string ChildProcess::take_stdout_bytes() { return state_ ? state_->kept_stdout.take() : ""; }
std::string ChildProcess::take_stderr_bytes() { return state_ ? state_->kept_stderr.take() : ""; }
std::optional<std::string> ChildProcess::stdin_error() const {
  if (!state_) return std::nullopt;
  std::string error = state_->stdin_failure.copy();
  if (error.empty()) return std::nullopt;
  return error;
}

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) {
    std::string text = "killed by signal " + std::to_string(*signal);
    if (const char* abbreviation = sigabbrev_np(*signal)) {
      text += std::string(" (SIG") + abbreviation + ")";
    }
    return text;
  }
  return "unknown exit status";
}

Result<CompletedProcess> run_to_end(ProcessOptions options, std::chrono::milliseconds timeout) {
  options.keep_stdout = true;
  options.keep_stderr = true;
  if (options.keep_last_bytes == 0) options.keep_last_bytes = kRunToEndKeptBytes;
  auto child = ChildProcess::spawn(std::move(options));
  if (!child) return fail(child.error());
  if (!child->wait_for(timeout)) child->kill();
  CompletedProcess completed;
  completed.status = child->wait();
  completed.stdout_text = lossy_utf8(child->take_stdout_bytes());
  completed.stderr_text = lossy_utf8(child->take_stderr_bytes());
  return completed;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const auto search_path = env_var("PATH");
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  for (;;) {
    const auto separator = rest.find(':');
    const std::filesystem::path folder(rest.substr(0, separator));
    if (folder.is_absolute()) {
      auto candidate = folder / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (separator == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(separator + 1);
  }
}

}  // namespace qv::platform

// quorvane-invoke: runs commands through the real dispatcher, JSON in and JSON out, without a
// window. Events the commands emit are printed to standard error, one JSON line each.
//
//   quorvane-invoke <command> ['{"jsonKey": value}']
//   quorvane-invoke <command> '{...}' <command> '{...}' ...
//
// Several commands run one after the other in one process, as the window sends them (what one
// remembers, such as a probe of a video, the next can use). Prints {"ok": true|false, "value": ...}
// on standard output for each; exits 0 when every command resolved, 1 at the first that was
// rejected, 2 when no command has a name or the arguments are not JSON. A
// command whose work goes on after its answer (a model download) is waited for until that work
// sends its final event; the exit code then says whether it ended well. SIGTERM and SIGINT
// cancel the running work, which stops its child processes and removes its folders, and end
// the tool.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/command_table.h"
#include "app/startup.h"
#include "framework/dispatcher.h"
#include "shell/app_paths.h"

namespace {

// The event that ends a command's background work, and whether that end is a success.
struct FinalEvent {
  const char* command;
  const char* event;
  const char* id_key;  // the argument and payload key that tie the event to the call
};
constexpr FinalEvent kFinalEvents[] = {
    {"download_whisper_model", "whisper-model-download", "modelId"},
};

bool is_final_phase(const qv::Json& payload) {
  const auto phase = payload.value("phase", std::string());
  return phase == "done" || phase == "error" || phase == "cancelled";
}

class StderrEvents : public qv::EventSink {
 public:
  void emit(const std::string& event, const qv::Json& payload) override {
    std::lock_guard lock(mutex_);
    std::cerr << qv::to_compact_json(qv::Json{{"event", event}, {"payload", payload}}) << '\n';
    if (awaited_ && event == awaited_->event && is_final_phase(payload) &&
        payload.value(awaited_->id_key, qv::Json()) == awaited_id_) {
      final_payload_ = payload;
      ended_.notify_all();
    }
  }

  void await(const FinalEvent& final_event, qv::Json id) {
    std::lock_guard lock(mutex_);
    awaited_ = &final_event;
    awaited_id_ = std::move(id);
    final_payload_.reset();
  }

  // Blocks until the awaited event arrived; answers its payload.
  qv::Json wait_for_final() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return final_payload_.has_value(); });
    return *final_payload_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  const FinalEvent* awaited_ = nullptr;
  qv::Json awaited_id_;
  std::optional<qv::Json> final_payload_;
};

const FinalEvent* final_event_of(const std::string& command) {
  for (const auto& entry : kFinalEvents) {
    if (command == entry.command) return &entry;
  }
  return nullptr;
}

// SIGTERM and SIGINT are taken by a thread of their own (blocked everywhere else, before any
// other thread starts), which cancels the work and ends the tool.
sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

void end_on_signal(const qv::AppHandle& app) {
  std::thread([app, signals = ending_signals()] {
    int received = 0;
    if (sigwait(&signals, &received) != 0) return;
    qv::end_running_jobs(app, std::chrono::seconds(5));
    std::cout.flush();
    ::_exit(128 + received);
  }).detach();
}

struct Call {
  std::string command;
  qv::Json args = qv::Json::object();
};

// The calls the command line asks for; none when it is not a command with optional JSON or
// pairs of command and JSON.
std::optional<std::vector<Call>> read_calls(int argc, char** argv) {
  if (argc < 2 || (argc > 3 && (argc - 1) % 2 != 0)) {
    std::cerr << "usage: quorvane-invoke <command> ['<json arguments>'] [<command> '<json arguments>' ...]\n";
    return std::nullopt;
  }
  std::vector<Call> calls;
  for (int at = 1; at < argc; at += 2) {
    Call call{argv[at]};
    if (at + 1 < argc) {
      auto parsed = qv::parse_json_strict(argv[at + 1]);
      if (!parsed) {
        std::cerr << "The arguments of " << call.command << " are not valid JSON: " << parsed.error() << '\n';
        return std::nullopt;
      }
      call.args = std::move(*parsed);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Runs one call to its end; answers the exit code it asks for, 0 to go on.
int run_call(qv::Dispatcher& dispatcher, StderrEvents& events, const Call& call) {
  const FinalEvent* final_event = final_event_of(call.command);
  if (final_event != nullptr) events.await(*final_event, call.args.value(final_event->id_key, qv::Json()));
  std::promise<qv::Reply> answer;
  auto reply_future = answer.get_future();
  bool handled = dispatcher.invoke(qv::Request{call.command, call.args, false},
                                   [&answer](qv::Reply reply) { answer.set_value(std::move(reply)); });
  if (!handled) {
    std::cerr << "No command is named " << call.command << '\n';
    return 2;
  }
  qv::Reply reply = reply_future.get();
  std::cout << qv::to_compact_json(qv::Json{{"ok", reply.ok}, {"value", reply.value}}) << std::endl;
  if (!reply.ok) return 1;
  // Ending here would end the work the command started.
  if (final_event != nullptr) return events.wait_for_final().value("phase", std::string()) == "done" ? 0 : 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto calls = read_calls(argc, argv);
  if (!calls) return 2;
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto events = std::make_shared<StderrEvents>();
  // The models folder the program itself uses, chosen as its start does: the user's data folder
  // unless one is configured, never a folder in the checkout the tool was built in.
  (void)qv::ensure_models_dir();
  qv::Dispatcher dispatcher(qv::AppHandle(events), qv::build_command_table());
  end_on_signal(dispatcher.app());
  for (const auto& call : *calls) {
    if (const int code = run_call(dispatcher, *events, call); code != 0) return code;
  }
  return 0;
}

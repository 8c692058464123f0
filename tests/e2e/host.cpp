// The desktop program with three extra commands that the end-to-end tests need and the program
// has no use for: one that emits an event on demand, and a pair that holds a command back until
// the test lets it go. Everything else is the real shell.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "core/app_handle.h"
#include "platform/gtk/shell.h"

namespace {

struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
};

Gates& gates() {
  static Gates shared;
  return shared;
}

qv::Status e2e_emit(const qv::AppHandle& app, std::string event, std::string message) {
  qv::Json payload = qv::Json::object();
  payload["message"] = message;
  app.emit(event, payload);
  return {};
}

/// Answers once `e2e_release` was called with the same key, or fails after 60 s.
qv::Result<std::string> e2e_hold(std::string key) {
  std::unique_lock lock(gates().mutex);
  bool released = gates().changed.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return gates().released.contains(key); });
  if (!released) return qv::fail("hold " + key + " was never released");
  return "released " + key;
}

qv::Status e2e_release(std::string key) {
  {
    std::lock_guard lock(gates().mutex);
    gates().released.insert(key);
  }
  gates().changed.notify_all();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  qv::gtk::ShellOptions options = qv::gtk::parse_command_line(argc, argv);
  options.extra_commands = [](qv::CommandTable& table) {
    table.add("e2e_emit", e2e_emit, {"event", "message"});
    table.add("e2e_hold", e2e_hold, {"key"});
    table.add("e2e_release", e2e_release, {"key"});
  };
  qv::gtk::run_shell(argc, argv, std::move(options));
}

// quorvane-invoke: runs one command through the real dispatcher, JSON in and JSON out, without
// a window. Events the command emits are printed to standard error, one JSON line each.
//
//   quorvane-invoke <command> ['{"jsonKey": value}']
//
// Prints {"ok": true|false, "value": ...} on standard output; exits 0 when the command resolved,
// 1 when it was rejected, 2 when no command has that name or the arguments are not JSON.
#include <future>
#include <iostream>
#include <mutex>

#include "app/command_table.h"
#include "framework/dispatcher.h"

namespace {

class StderrEvents : public qv::EventSink {
 public:
  void emit(const std::string& event, const qv::Json& payload) override {
    std::lock_guard lock(mutex_);
    std::cerr << qv::to_compact_json(qv::Json{{"event", event}, {"payload", payload}}) << '\n';
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quorvane-invoke <command> ['<json arguments>']\n";
    return 2;
  }
  qv::Json args = qv::Json::object();
  if (argc == 3) {
    auto parsed = qv::parse_json_strict(argv[2]);
    if (!parsed) {
      std::cerr << "The arguments are not valid JSON: " << parsed.error() << '\n';
      return 2;
    }
    args = std::move(*parsed);
  }
  qv::Dispatcher dispatcher(qv::AppHandle(std::make_shared<StderrEvents>()), qv::build_command_table());
  std::promise<qv::Reply> answer;
  auto reply_future = answer.get_future();
  bool handled = dispatcher.invoke(qv::Request{argv[1], args, false},
                                   [&answer](qv::Reply reply) { answer.set_value(std::move(reply)); });
  if (!handled) {
    std::cerr << "No command is named " << argv[1] << '\n';
    return 2;
  }
  qv::Reply reply = reply_future.get();
  std::cout << qv::to_compact_json(qv::Json{{"ok", reply.ok}, {"value", reply.value}}) << std::endl;
  return reply.ok ? 0 : 1;
}

#pragma once
// The single handler of the page's commands: selects the command by its exact name, takes its
// arguments, runs it inline or on the blocking pool, and answers exactly once.
#include <functional>

#include "core/blocking_pool.h"
#include "framework/command_table.h"

namespace qv {

/// Called once per handled request, from the thread that finished it.
using Responder = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(AppHandle app, CommandTable table);

  /// False when no command has that name: nothing is answered then. Inline commands have
  /// answered when this returns; commands that run on the blocking pool answer later.
  bool invoke(Request request, Responder respond);

  const CommandTable& table() const { return table_; }
  const AppHandle& app() const { return app_; }

 private:
  AppHandle app_;
  CommandTable table_;
  BlockingPool pool_;  // last: joined before the table it runs commands from goes away
};

}  // namespace qv

/*
 * Looks up a request's command by name, runs it on the caller's thread or on the blocking pool,
 * and hands the reply to the responder. The texts for argument errors and argument kinds used by
 * the command table are built here too.
 */
#include "framework/dispatcher.h"

namespace qv {

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional text";
    case ArgKind::OptionalTextList: return "optional text list";
    case ArgKind::OptionalNumber: return "optional number";
    case ArgKind::U32: return "32-bit unsigned";
    case ArgKind::OptionalU32: return "optional 32-bit unsigned";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::OptionalBoolean: return "optional boolean";
    case ArgKind::Object: return "object";
  }
  return "unknown";
}

// The pointer leads into the table's vector, so a later add may invalidate it.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

namespace {
// Only the command runs inside the try. The responder is called outside it, so an exception from
// the responder cannot cause a second answer.
Reply run_guarded(const CommandEntry& entry, const Request& request, const AppHandle& app) {
  // A command that throws is a bug; the page still gets an answer instead of waiting forever.
  try {
    return entry.run(request, app);
  } catch (const std::exception& error) {
    return Reply::reject("Command " + entry.name + " failed: " + error.what());
  }
}
}  // namespace

Dispatcher::Dispatcher(AppHandle app, CommandTable table) : app_(std::move(app)), table_(std::move(table)) {}

bool Dispatcher::invoke(Request request, Responder respond) {
  const CommandEntry* entry = table_.find(request.command);
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Inline) {
    respond(run_guarded(*entry, request, app_));
    return true;
  }
  // The task keeps a bare pointer to the entry. That holds because the table is not changed after
  // construction and the pool is destroyed before it.
  pool_.spawn([entry, request = std::move(request), respond = std::move(respond), app = app_] {
    respond(run_guarded(*entry, request, app));
  });
  return true;
}

}  // namespace qv

/*
 * Sends named commands through a Dispatcher and turns its callback answers into values a test can
 * check at once. The calling methods build a Request for send, which blocks until the callback
 * fills a promise or the time runs out; ok and error add test failures when the outcome is the
 * wrong one. Emitted events collect in a shared sink in order of arrival.
 */
#include "support/dispatch_harness.h"

#include <future>

#include <gtest/gtest.h>

namespace qv::testing {

void RecordingEventSink::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
}

// Answers a copy, so the caller can walk it while emit goes on appending.
std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> RecordingEventSink::payloads(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> found;
  for (const auto& event : events_) {
    if (event.name == name) found.push_back(event.payload);
  }
  return found;
}

// events_ is declared before dispatcher_, so the sink exists when the AppHandle takes it.
DispatchHarness::DispatchHarness(CommandTable table)
    : events_(std::make_shared<RecordingEventSink>()),
      dispatcher_(std::make_unique<Dispatcher>(AppHandle(events_), std::move(table))) {}

std::optional<Reply> DispatchHarness::send(Request request, std::chrono::milliseconds timeout) {
  // The callback shares ownership of the promise, so an answer after the timeout still finds it
  // alive.
  auto answer = std::make_shared<std::promise<Reply>>();
  auto future = answer->get_future();
  bool handled = dispatcher_->invoke(std::move(request), [answer](Reply reply) { answer->set_value(std::move(reply)); });
  if (!handled) return std::nullopt;
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "command did not answer in time";
    return std::nullopt;
  }
  return future.get();
}

std::optional<Reply> DispatchHarness::call(const std::string& command, const Json& args,
                                           std::chrono::milliseconds timeout) {
  return send(Request{command, args, false}, timeout);
}

std::optional<Reply> DispatchHarness::call_with_bytes(const std::string& command) {
  return send(Request{command, Json(), true}, std::chrono::seconds(120));
}

Json DispatchHarness::ok(const std::string& command, const Json& args) {
  auto reply = call(command, args);
  if (!reply) {
    ADD_FAILURE() << command << " was not handled";
    return nullptr;
  }
  // EXPECT does not stop the test, so a rejection's value is still returned.
  EXPECT_TRUE(reply->ok) << command << " rejected: " << reply->value.dump();
  return reply->value;
}

std::string DispatchHarness::error(const std::string& command, const Json& args) {
  auto reply = call(command, args);
  if (!reply) {
    ADD_FAILURE() << command << " was not handled";
    return {};
  }
  EXPECT_FALSE(reply->ok) << command << " resolved: " << reply->value.dump();
  return reply->value.is_string() ? reply->value.get<std::string>() : reply->value.dump();
}

}  // namespace qv::testing

#pragma once
// Drives the real dispatcher by command name with JSON in and JSON out, exactly as the page
// does, and records the events the commands emit.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "framework/dispatcher.h"

namespace qv::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingEventSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override;
  std::vector<RecordedEvent> events() const;
  std::vector<Json> payloads(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class DispatchHarness {
 public:
  explicit DispatchHarness(CommandTable table = build_command_table());

  /// Sends the command and waits for its answer. None when the name is not handled.
  std::optional<Reply> call(const std::string& command, const Json& args = Json::object(),
                            std::chrono::milliseconds timeout = std::chrono::seconds(120));
  /// Sends a raw byte body instead of a JSON object.
  std::optional<Reply> call_with_bytes(const std::string& command);

  /// Resolves or fails the test with the rejection text.
  Json ok(const std::string& command, const Json& args = Json::object());
  /// Rejects or fails the test with the resolved value; answers the error text.
  std::string error(const std::string& command, const Json& args = Json::object());

  Dispatcher& dispatcher() { return *dispatcher_; }
  const AppHandle& app() const { return dispatcher_->app(); }
  RecordingEventSink& events() { return *events_; }

 private:
  std::optional<Reply> send(Request request, std::chrono::milliseconds timeout);

  std::shared_ptr<RecordingEventSink> events_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace qv::testing

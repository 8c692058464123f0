#pragma once
// What a command or a worker holds of the running application: the registries and the way to
// send events to every window. Copies are cheap and share one application.
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/registries.h"

namespace qv {

/// Receives the back end's events. The desktop shell posts them to the window; tests record them.
/// Called from any thread; must not block.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<EventSink> events)
      : state_(std::make_shared<State>(std::move(events))) {}

  /// Fire and forget: a failure to deliver is not the sender's concern.
  void emit(const std::string& event, const Json& payload) const {
    if (state_->events) state_->events->emit(event, payload);
  }
  Registries& registries() const { return state_->registries; }

 private:
  struct State {
    explicit State(std::shared_ptr<EventSink> sink) : events(std::move(sink)) {}
    Registries registries;
    std::shared_ptr<EventSink> events;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv

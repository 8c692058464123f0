#pragma once
// A value that tests put in place of a real dependency (a clock, an opener, the program's own
// path). Reads and writes are locked because commands read it from their worker threads.
#include <mutex>
#include <utility>

namespace qv {

template <class T>
class TestHook {
 public:
  T get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

}  // namespace qv

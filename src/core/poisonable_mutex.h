#pragma once
// A mutex that remembers when a holder failed while holding it. Acquiring it still succeeds and
// tells the acquirer about the mark, so each registry operation can decide what a poisoned lock
// means for it (usually: act as if no job ran). The mark is never cleared.
#include <atomic>
#include <exception>
#include <mutex>

namespace qv {

class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    ~Guard() {
      // Leaving the locked region by an exception is the failure that poisons the lock.
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poison();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return owner_.poisoned(); }

   private:
    PoisonableMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

/// A value behind a poisonable mutex.
template <class T>
class Guarded {
 public:
  template <class F>
  auto with(F&& work) {
    auto guard = mutex_.lock();
    return work(value_, guard.poisoned());
  }
  PoisonableMutex& mutex() { return mutex_; }

 private:
  PoisonableMutex mutex_;
  T value_{};
};

}  // namespace qv

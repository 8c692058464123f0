#pragma once
// The loopback HTTP server that lets the page's <video> element play local files. It listens on
// 127.0.0.1 only, on a port the system picks, and answers only URLs that carry this run's random
// token and name an existing regular video or audio file by its absolute path.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"

namespace qv::platform {

/// Starts a thread that runs `work`; like std::thread, throws std::system_error when the system
/// cannot start one.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

/// The system's threads.
std::thread start_system_thread(std::function<void()> work);

class MediaServer {
 public:
  /// Binds and starts serving: a pool of worker threads, then the thread that accepts, each from
  /// `start_thread`. A worker that cannot start makes the pool smaller; without any worker, or
  /// without the accepting thread, the start fails.
  static Result<std::unique_ptr<MediaServer>> start(const ThreadStarter& start_thread = start_system_thread);
  /// Stops accepting, ends open connections and joins every thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:{port}" - what the page's content-security policy allows media from.
  std::string origin() const;
  /// The URL that plays `path`. Fails for a path that is not absolute or not a video or audio
  /// file; whether the file exists is checked when it is fetched.
  Result<std::string> url_for(const std::string& path) const;

  struct State;

 private:
  explicit MediaServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// A random token of 32 hexadecimal digits from the system's random source.
Result<std::string> random_token();

}  // namespace qv::platform

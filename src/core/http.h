#pragma once
// The back end's one HTTP client: blocking, built for one network operation and dropped after it.
//
// Certificates are always verified against the system's CA store. Redirects are followed up to
// ten times and only to HTTPS. Plain HTTP is reachable only when the client was told to allow
// it for loopback addresses, which the endpoints override file does for test servers; nothing
// here can switch verification off.
//
// Error texts are the transport's own description ("Timeout was reached: Operation timed out
// after 1000 milliseconds with 0 bytes received"); callers put them into their own sentences.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv {

/// The status with its standard reason phrase ("404 Not Found"), or "599 <unknown status code>"
/// for a number without one. The server's own phrase is never used.
std::string http_status_text(int status);

/// True for 127.0.0.0/8 and ::1 (also in their IPv4-mapped IPv6 form), given as numeric text.
bool is_loopback_address(std::string_view numeric_address);

struct HttpHeader {
  std::string name{};
  std::string value{};
};

/// What a client may trust beyond the public HTTPS web. Empty in production; only the endpoints
/// override file fills it, so a test can reach its server on 127.0.0.1.
struct HttpTrust {
  /// Plain HTTP to an address on the loopback interface (the connected peer address is checked,
  /// on the first request and after every redirect).
  bool allow_loopback_http = false;
  /// A PEM file of certificate authorities trusted in addition to the system store, for a test
  /// server's certificate made at test time. It adds trust; it never replaces the store.
  std::optional<std::filesystem::path> extra_ca_file{};
};

struct HttpClientOptions {
  /// The longest one request may take, from connecting to the last body byte; zero means none.
  std::chrono::milliseconds time_limit{0};
  /// Gives up when no byte arrives for this long (whole seconds); zero means none. Meant for
  /// large downloads where a whole-transfer limit would cut off a slow but healthy transfer.
  /// libcurl judges the speed over its last few seconds, so a stall is noticed up to about five
  /// seconds after the limit. Without a time limit it also bounds connecting.
  std::chrono::seconds idle_limit{0};
  /// None sends no User-Agent header at all.
  std::optional<std::string> user_agent{};
  HttpTrust trust{};
  /// Asked about once a second while a transfer waits, and with every piece that arrives; when it
  /// answers true the transfer ends with TransferEnd::cancelled. Called on the transferring
  /// thread, so it must be cheap and thread-safe (an atomic flag). Optional.
  std::function<bool()> cancel_requested{};
};

enum class HttpMethod { get, head, post };

/// "bytes={first}-" or "bytes={first}-{last}".
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last{};
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url{};
  std::vector<HttpHeader> headers{};
  std::optional<ByteRange> range{};
  std::string body{};          // sent with post
  std::string content_type{};  // of the post body; empty sends none
};

/// The final answer (after redirects): status line, headers and, from `fetch`, the body.
struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers{};  // in the order received
  std::string body{};

  bool success() const { return status >= 200 && status <= 299; }
  std::string status_text() const { return http_status_text(status); }
  /// The first header of that name, compared without regard to letter case.
  const std::string* header(std::string_view name) const;
  /// Content-Length when present and a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
};

enum class TransferEnd {
  complete,  // the whole body arrived
  stopped,    // a callback of the caller stopped it
  cancelled,  // the cancel hook of the options asked for it
  failed,     // the transport failed, or the body passed the size cap; `error` says why
};

/// How one request ended. `response` is set once the head of the final answer arrived, so a
/// caller can tell "no answer at all" (no response) from "the body broke off" (response set).
struct HttpOutcome {
  TransferEnd end = TransferEnd::failed;
  std::optional<HttpResponse> response{};
  std::string error{};
};

enum class Flow { proceed, stop };

struct StreamHandlers {
  /// Called once with the final answer's status and headers, before any body byte. Optional.
  std::function<Flow(const HttpResponse& head)> on_head{};
  /// Called with each piece of the body as it arrives (pieces of up to 256 KiB).
  std::function<Flow(std::string_view chunk)> on_chunk{};
};

class HttpClient {
 public:
  /// Fails with the transport's text when the client cannot be set up, or when an extra CA file
  /// is named that cannot be read.
  static Result<HttpClient> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  /// Sends the request and reads the whole body into `response->body`. A body longer than
  /// `max_body_bytes` fails the transfer rather than growing without bound.
  HttpOutcome fetch(const HttpRequest& request, std::uint64_t max_body_bytes);

  /// Sends the request and hands the body to `handlers` piece by piece, never holding it whole.
  /// When a handler answers Flow::stop the transfer ends at once with TransferEnd::stopped.
  /// An exception thrown by a handler ends the transfer and is rethrown here.
  HttpOutcome stream(const HttpRequest& request, const StreamHandlers& handlers);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv

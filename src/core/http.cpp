/*
 * Runs one blocking HTTP request at a time on a libcurl handle that the client keeps between
 * requests. `stream` resets the handle, sets the client's options and then the request's, and
 * points libcurl's callbacks at a TransferContext on its stack. The callbacks pass the final head
 * and the body pieces to the caller's handlers and note in the context why they stopped the
 * transfer; `outcome_of` reads those notes together with libcurl's code to name the ending.
 * `fetch` is `stream` with handlers that collect the body under a size cap. Exceptions from
 * handlers wait in the context until libcurl has returned.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "core/text.h"

namespace qv {
namespace {

// The eleventh redirect ends the transfer with an error, and the outcome then has no response,
// because the head of a followed redirect is not kept.
constexpr long kMaxRedirects = 10;
constexpr long kChunkBytes = 256 * 1024;

struct ReasonPhrase {
  int status;
  std::string_view text;
};

constexpr std::array kReasonPhrases{
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Payload Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{418, "I'm a teapot"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Entity"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Accepts decimal digits only, and they must fill the whole text: "12a", "-1", empty text and a
// number too large for 64 bits all give nullopt.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The length test is needed beside the range test because leading zeros do not change the value:
// "0127" is 127 but has four characters and is refused, while "007" passes as 7.
std::optional<std::uint8_t> parse_octet(std::string_view text) {
  const auto value = parse_decimal(text);
  if (!value || *value > 255 || text.size() > 3) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// Four dotted decimal octets, the first of them 127.
bool is_loopback_ipv4(std::string_view address) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t count = 0;
  while (true) {
    const auto dot = address.find('.');
    const auto octet = parse_octet(address.substr(0, dot));
    if (!octet || count == octets.size()) return false;
    octets[count++] = *octet;
    if (dot == std::string_view::npos) break;
    address.remove_prefix(dot + 1);
  }
  return count == octets.size() && octets[0] == 127;
}

// A 3xx answer that names a Location is followed, so its head is not the answer the caller gets.
bool is_followed_redirect(const HttpResponse& head) {
  const bool redirect_status = head.status == 300 || head.status == 301 || head.status == 302 || head.status == 303 ||
                               head.status == 307 || head.status == 308;
  // A redirect status without a Location has nowhere to lead, so it counts as the final answer and
  // reaches the caller.
  return redirect_status && head.header("Location") != nullptr;
}

// Interim answers such as 100 lie below 200 and are passed over, so they never reach the caller's
// on_head.
bool is_final_head(const HttpResponse& head) { return head.status >= 200 && !is_followed_redirect(head); }

// "HTTP/1.1 206 Partial Content" or "HTTP/2 200": the number after the first blank.
int parse_status_line(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  // Takes at most three characters, so the phrase after the number does not matter. An unreadable
  // number gives 0, which `is_final_head` does not accept.
  const auto code = parse_decimal(line.substr(blank + 1, 3));
  return code ? static_cast<int>(*code) : 0;
}

// libcurl's general text comes first; the detail is added only when it is not blank and does not
// merely repeat that text.
std::string transport_error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  const std::string_view detail_text = trim_blanks(detail);
  if (!detail_text.empty() && detail_text != text) {
    text += ": ";
    text += detail_text;
  }
  return text;
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void append_header(HeaderList& list, const std::string& line) {
  // On failure curl_slist_append returns null and leaves the old list as it was, so `list` still
  // owns and frees it when bad_alloc is thrown.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  // Appending to a list that is not empty returns the same head pointer. Ownership is therefore
  // released first; a plain reset would free the very list it had just been given.
  list.reset(grown);
}

Status ensure_curl_initialised() {
  // libcurl's global set-up runs once for the process and is never torn down.
  static const CURLcode init_code = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The result is remembered for the process, so after a failed set-up each later client gets the
  // same error without another try.
  if (init_code != CURLE_OK) return fail(curl_easy_strerror(init_code));
  return {};
}

// Everything one transfer's callbacks share; lives on the stack of `run_transfer`.
struct TransferContext {
  CURL* handle = nullptr;
  const StreamHandlers* handlers = nullptr;
  const std::function<bool()>* cancel_requested = nullptr;
  bool cancelled = false;
  // Started afresh for each head that arrives, interim answers and redirects included; a final one
  // is copied to `final_head`.
  HttpResponse head_in_progress;
  std::optional<HttpResponse> final_head;
  bool stopped_by_caller = false;
  bool allow_loopback_http = false;
  bool allow_plain_http = false;
  // Set by the peer check when a request goes out over HTTPS and not cleared during the transfer,
  // so later hops know what came before them.
  bool went_https = false;
  // Whether the request itself asked for HTTPS: after a redirect the effective address is the
  // redirect's, so a refused downgrade is told apart from a plain-HTTP request by this.
  bool asked_https = false;
  // Filled by the peer check before it aborts; `outcome_of` prefers it to libcurl's text, which
  // knows nothing of the reason.
  std::string refusal;
  // An exception must not unwind through libcurl's C frames, so the callbacks park it here and
  // `outcome_of` rethrows it after the transfer.
  std::exception_ptr handler_exception;
};

void add_header_line(HttpResponse& head, std::string_view line) {
  // Splits at the first colon only, so "X-Time: 10:30" gives the name "X-Time" and the value
  // "10:30".
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;  // folded continuation lines carry nothing we read
  head.headers.push_back(
      HttpHeader{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
}

// Returns false to stop the transfer.
bool finish_head(TransferContext& context) {
  if (!is_final_head(context.head_in_progress)) return true;
  context.final_head = context.head_in_progress;
  if (!context.handlers->on_head) return true;
  if (context.handlers->on_head(*context.final_head) == Flow::proceed) return true;
  context.stopped_by_caller = true;
  return false;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& context = *static_cast<TransferContext*>(user);
  const std::size_t length = size * count;
  const std::string_view raw(data, length);
  // libcurl passes the line ending along. In a bare "\r\n" no other character is found, npos + 1
  // wraps to 0 and the line becomes empty, which marks the end of a head.
  const std::string_view line = raw.substr(0, raw.find_last_not_of("\r\n") + 1);
  try {
    // A status line starts a new head, so the headers of an interim answer or a redirect do not
    // mix with those of the next one.
    if (starts_with_ignoring_ascii_case(line, "HTTP/")) {
      context.head_in_progress = HttpResponse{};
      context.head_in_progress.status = parse_status_line(line);
    } else if (trim_blanks(line).empty()) {
      // Returning 0 for a line that has bytes makes libcurl end with CURLE_WRITE_ERROR, the code
      // `outcome_of` expects when the caller stopped the transfer.
      if (!finish_head(context)) return 0;
    } else {
      add_header_line(context.head_in_progress, line);
    }
  } catch (...) {
    context.handler_exception = std::current_exception();
    return 0;
  }
  return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& context = *static_cast<TransferContext*>(user);
  const std::size_t length = size * count;
  if (!context.handlers->on_chunk) return length;
  try {
    if (context.handlers->on_chunk(std::string_view(data, length)) == Flow::proceed) return length;
    context.stopped_by_caller = true;
  } catch (...) {
    context.handler_exception = std::current_exception();
  }
  return 0;
}

// Runs before every request is sent, on the first connection and after each redirect: plain
// HTTP may only go to a peer on the loopback interface.
int check_plain_http_peer(void* user, char* peer_address, char*, int, int) {
  auto& context = *static_cast<TransferContext*>(user);
  // The effective URL is that of the request about to be sent, so after a redirect the new address
  // is judged and not the one first asked for.
  const char* url = nullptr;
  curl_easy_getinfo(context.handle, CURLINFO_EFFECTIVE_URL, &url);
  const std::string_view current_url = url != nullptr ? url : "";
  if (!starts_with_ignoring_ascii_case(current_url, "http://")) {
    context.went_https = true;
    return CURL_PREREQFUNC_OK;
  }
  // Judges the address actually connected to, so a host name counts as loopback only by where it
  // led. This test precedes the HTTPS one: with the loopback switch on, such a hop passes even
  // after HTTPS.
  const bool loopback_peer = peer_address != nullptr && is_loopback_address(peer_address);
  if (context.allow_loopback_http && loopback_peer) return CURL_PREREQFUNC_OK;
  // What went over HTTPS once must not be handed on in the clear.
  if (context.went_https) {
    context.refusal = "A redirect from HTTPS to plain HTTP is refused: " + std::string(current_url);
    return CURL_PREREQFUNC_ABORT;
  }
  if (context.allow_plain_http) return CURL_PREREQFUNC_OK;
  context.refusal = "Plain HTTP is allowed only to a loopback address, not to " + std::string(current_url) + " (" +
                    (peer_address != nullptr ? peer_address : "unknown address") + ")";
  return CURL_PREREQFUNC_ABORT;
}

// libcurl calls this at least once a second even when nothing moves, so a stalled transfer
// still notices a cancel promptly; a non-zero answer ends it with CURLE_ABORTED_BY_CALLBACK.
int poll_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& context = *static_cast<TransferContext*>(user);
  if (!(*context.cancel_requested)()) return 0;
  // Recorded because a refused plain-HTTP peer ends with CURLE_ABORTED_BY_CALLBACK as well; the
  // code alone could not tell the two apart.
  context.cancelled = true;
  return 1;
}

}  // namespace

std::string http_status_text(int status) {
  const auto found = std::find_if(kReasonPhrases.begin(), kReasonPhrases.end(),
                                  [status](const ReasonPhrase& phrase) { return phrase.status == status; });
  const std::string_view reason = found != kReasonPhrases.end() ? found->text : "<unknown status code>";
  return std::to_string(status) + " " + std::string(reason);
}

bool is_loopback_address(std::string_view numeric_address) {
  std::string_view address = numeric_address;
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  if (address == "::1" || address == "0:0:0:0:0:0:0:1") return true;
  if (starts_with_ignoring_ascii_case(address, "::ffff:")) address.remove_prefix(7);
  return is_loopback_ipv4(address);
}

// The pointer leads into `headers` and holds only while that vector is unchanged; null means there
// is no such header.
const std::string* HttpResponse::header(std::string_view name) const {
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [name](const HttpHeader& header) { return equals_ignoring_ascii_case(header.name, name); });
  return found != headers.end() ? &found->value : nullptr;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  const std::string* value = header("Content-Length");
  return value != nullptr ? parse_decimal(*value) : std::nullopt;
}

// Kept behind a pointer so that the address of `error_detail`, which libcurl stores, stays the
// same when the client is moved.
struct HttpClient::State {
  HttpClientOptions options;
  CurlHandle handle;
  std::array<char, CURL_ERROR_SIZE> error_detail{};
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because the unique_ptr needs the complete State
// to destroy it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  if (auto initialised = ensure_curl_initialised(); !initialised) return fail(initialised.error());
  if (options.trust.extra_ca_file) {
    // With an error_code the check answers false for a missing or unreachable path instead of
    // throwing, so `create` fails before any request is made.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*options.trust.extra_ca_file, error)) {
      return fail("CA file " + options.trust.extra_ca_file->string() + " is not a readable file");
    }
  }
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("libcurl could not create a transfer handle");
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->handle = std::move(handle);
  return HttpClient(std::move(state));
}

namespace {

// Options that hold for every request of a client; set again after each reset of the handle.
void apply_client_options(CURL* handle, const HttpClientOptions& options, char* error_detail) {
  // libcurl keeps this pointer and writes through it during the transfer, so the buffer must
  // outlive the transfer.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail);
  // Keeps libcurl from using signals for its timeouts, which do not mix with a program of several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kChunkBytes);
  // Otherwise a proxy's 200 answer to CONNECT would reach `on_header_line` and be taken for the
  // final head.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Loopback never goes through a user's proxy: the plain-HTTP peer check needs the real peer.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The system store stays in place through its folder (CAPATH); the extra file is added to it.
  if (options.trust.extra_ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.trust.extra_ca_file->c_str());
  }

  // Either switch opens "http" for the first address and for redirects alike;
  // `check_plain_http_peer` then decides which peers it may reach. With neither, libcurl refuses
  // the scheme itself and `plain_http_refusal` words the error.
  const char* protocols = options.trust.allow_loopback_http || options.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);

  if (options.time_limit.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  }
  if (options.idle_limit.count() > 0) {
    // The two options work as a pair: the transfer ends when its speed stays below 1 byte per
    // second for `idle_limit` seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idle_limit.count()));
    // A time limit already covers connecting, so the idle limit bounds it only when there is none;
    // 30 seconds becomes 30000 milliseconds.
    if (options.time_limit.count() == 0) {
      const auto connect_limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.idle_limit);
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    }
  }
  if (options.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent->c_str());
}

// Both ends are inclusive and libcurl puts "bytes=" in front itself: first 0 with last 99 gives
// "0-99", and first 500 without a last gives "500-", the rest of the resource.
std::string range_text(const ByteRange& range) {
  std::string text = std::to_string(range.first) + "-";
  if (range.last) text += std::to_string(*range.last);
  return text;
}

HeaderList build_header_list(const HttpRequest& request) {
  HeaderList list;
  for (const auto& header : request.headers) append_header(list, header.name + ": " + header.value);
  if (request.method == HttpMethod::post) {
    // "Content-Type:" with nothing after it makes curl send no such header at all.
    append_header(list, "Content-Type: " + request.content_type);
    // Stops curl from adding "Expect: 100-continue" for a larger body and waiting for an interim
    // answer before sending it.
    append_header(list, "Expect:");
  }
  return list;
}

// libcurl copies the URL and the range text, so the temporary string below may go at once. It does
// not copy the post body or the header list; both must live until the transfer has ended.
void apply_request(CURL* handle, const HttpRequest& request, curl_slist* headers) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  switch (request.method) {
    case HttpMethod::get:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::head:
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::post:
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      // With an explicit size the body may contain zero bytes; without it libcurl would measure
      // the body as a C string.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      break;
  }
  if (request.range) curl_easy_setopt(handle, CURLOPT_RANGE, range_text(*request.range).c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
}

void attach_callbacks(CURL* handle, TransferContext& context, bool check_plain_http) {
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
  if (check_plain_http) {
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &check_plain_http_peer);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &context);
  }
  // An empty hook is not installed, so `poll_cancel` can call it without a test. NOPROGRESS must
  // be switched off, since libcurl makes no progress calls by default.
  if (context.cancel_requested != nullptr && *context.cancel_requested) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &poll_cancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
}

// A client without the loopback switch lets libcurl refuse "http" before any connection, in words
// ("Unsupported protocol") that tell the user neither why nor what would be allowed.
std::optional<std::string> plain_http_refusal(CURLcode code, TransferContext& context) {
  // The addresses below are read from the handle, so this must run before the next request resets
  // it.
  if (code != CURLE_UNSUPPORTED_PROTOCOL) return std::nullopt;
  const char* url = nullptr;
  curl_easy_getinfo(context.handle, CURLINFO_EFFECTIVE_URL, &url);
  const std::string_view refused_url = url != nullptr ? url : "";
  const char* redirect = nullptr;
  curl_easy_getinfo(context.handle, CURLINFO_REDIRECT_URL, &redirect);
  if (context.asked_https) {
    // libcurl names the refused address as the effective one or as the redirect not followed.
    const std::string_view target =
        starts_with_ignoring_ascii_case(refused_url, "http://") ? refused_url : (redirect != nullptr ? redirect : "");
    if (!starts_with_ignoring_ascii_case(target, "http://")) return std::nullopt;
    return "A redirect from HTTPS to plain HTTP is refused: " + std::string(target);
  }
  if (!starts_with_ignoring_ascii_case(refused_url, "http://")) return std::nullopt;
  return "Plain HTTP is allowed only to 127.0.0.1, and only when the endpoints override file sets "
         "allow_loopback_http; use an https:// address in place of " +
         std::string(refused_url);
}

HttpOutcome outcome_of(CURLcode code, TransferContext& context, const char* error_detail) {
  if (context.handler_exception) std::rethrow_exception(context.handler_exception);
  // `end` starts as failed, so the branches below that set only `error` report a failure.
  HttpOutcome outcome;
  outcome.response = std::move(context.final_head);
  if (code == CURLE_OK) {
    outcome.end = TransferEnd::complete;
  } else if (context.cancelled) {
    outcome.end = TransferEnd::cancelled;
  } else if (code == CURLE_WRITE_ERROR && context.stopped_by_caller) {
    outcome.end = TransferEnd::stopped;
  } else if (code == CURLE_ABORTED_BY_CALLBACK && !context.refusal.empty()) {
    outcome.error = std::move(context.refusal);
  } else if (auto refusal = plain_http_refusal(code, context)) {
    outcome.error = std::move(*refusal);
  } else {
    outcome.error = transport_error_text(code, error_detail);
  }
  return outcome;
}

}  // namespace

HttpOutcome HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers) {
  CURL* handle = state_->handle.get();
  // Clears what the previous request set, such as NOBODY or a range, but keeps open connections
  // for reuse. The client's options are therefore applied anew each time.
  curl_easy_reset(handle);
  // Without this, the detail of an earlier failure could be added to the error text of this
  // request.
  state_->error_detail.fill('\0');
  apply_client_options(handle, state_->options, state_->error_detail.data());
  const HeaderList headers = build_header_list(request);
  apply_request(handle, request, headers.get());

  TransferContext context;
  context.handle = handle;
  context.handlers = &handlers;
  context.cancel_requested = &state_->options.cancel_requested;
  context.allow_loopback_http = state_->options.trust.allow_loopback_http;
  context.allow_plain_http = state_->options.allow_plain_http;
  context.asked_https = starts_with_ignoring_ascii_case(request.url, "https://");
  attach_callbacks(handle, context, state_->options.trust.allow_loopback_http || state_->options.allow_plain_http);
  // Blocks until the transfer ends. The callbacks run inside this call on the same thread, so they
  // share `context` without a lock.
  const CURLcode code = curl_easy_perform(handle);
  return outcome_of(code, context, state_->error_detail.data());
}

HttpOutcome HttpClient::fetch(const HttpRequest& request, std::uint64_t max_body_bytes) {
  std::string body;
  std::string cap_error;
  const auto refuse_oversize = [&] {
    cap_error = "the response body is larger than the limit of " + std::to_string(max_body_bytes) + " bytes";
    return Flow::stop;
  };
  StreamHandlers handlers;
  handlers.on_head = [&](const HttpResponse& head) {
    // A HEAD answer announces the length of a body it does not send.
    if (request.method == HttpMethod::head) return Flow::proceed;
    const auto announced = head.content_length();
    // Refuses before any of the body is stored; a length equal to the limit passes. Without a
    // readable Content-Length only `on_chunk` guards the cap.
    return announced && *announced > max_body_bytes ? refuse_oversize() : Flow::proceed;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // `body` never grows past the cap, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 exceeds the 2 left and is refused whole.
    if (chunk.size() > max_body_bytes - body.size()) return refuse_oversize();
    body.append(chunk);
    return Flow::proceed;
  };
  HttpOutcome outcome = stream(request, handlers);
  // `stream` reports the refusal as stopped, since it sees only a handler that answered stop; here
  // it becomes a failure with its own text.
  if (!cap_error.empty()) {
    outcome.end = TransferEnd::failed;
    outcome.error = std::move(cap_error);
  }
  // After a broken transfer this is the part that had arrived; without a final head there is no
  // response to hold it and it is dropped.
  if (outcome.response) outcome.response->body = std::move(body);
  return outcome;
}

}  // namespace qv

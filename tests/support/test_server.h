#pragma once
// A scriptable HTTP or HTTPS server on 127.0.0.1 for tests (tests/support/http_server.py).
//
//   qv::test::TestServer server(sandbox.sub("server"), qv::test::TestServer::Scheme::https);
//   server.serve("/model.bin", {.body = bytes});
//   server.serve("/slow", {.body = bytes, .bytes_per_second = 20'000});
//   server.serve("/hops", {.redirect = qv::test::Redirect{.to = "/model.bin", .count = 3}});
//   ... client with HttpTrust{.extra_ca_file = server.ca_file()} requests server.url("/model.bin")
//   server.requests()  // what arrived: method, path, headers (Range, User-Agent), body
//
// The constructor returns once the server listens on a port the system picked; the destructor
// stops it. Failures throw std::runtime_error, which GoogleTest reports with its text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

/// `count` redirects in a row (through "{path}?hop=1" ... "{path}?hop={count-1}"), the last one to
/// `to`: a path on this server or a whole URL (e.g. on another TestServer).
struct Redirect {
  std::string to{};
  int count = 1;
  int status = 302;
};

/// How the server answers one path. The defaults answer 200 with `body`, Range requests with 206.
struct Route {
  int status = 200;
  std::string body{};                           // any bytes
  std::optional<std::filesystem::path> file{};  // served instead of `body` when set
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers{};  // added to the answer
  bool prefix = false;                                         // also answer every path below this one
  bool ignore_range = false;                                   // answer 200 with the whole body to a Range
  std::optional<std::uint64_t> range_start{};                  // answer 206 from here, whatever was asked
  std::optional<std::uint64_t> bytes_per_second{};             // pace of the body
  std::optional<std::uint64_t> stall_after{};                  // body bytes sent before it goes silent
  std::optional<std::uint64_t> close_after{};                  // body bytes sent before it hangs up
  bool no_content_length = false;                              // no length; the connection closes at the end
  std::optional<Redirect> redirect{};                          // answer with redirects instead of a body
};

struct LoggedRequest {
  std::string method{};
  std::string path{};  // with the query
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};

  /// The first header of that name (letter case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class TestServer {
 public:
  enum class Scheme { http, https };

  /// `work_dir` is a folder of the test's own sandbox; an HTTPS server keeps its certificates in
  /// `work_dir`/tls, made with openssl at start.
  explicit TestServer(const std::filesystem::path& work_dir, Scheme scheme = Scheme::http);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// Serves `path` (without query) as `route`, replacing an earlier route of that path.
  void serve(const std::string& path, const Route& route);

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", followed by `path`.
  std::string url(std::string_view path = "/") const;
  /// The certificate authority that signed the HTTPS server's certificate (empty for HTTP).
  const std::filesystem::path& ca_file() const { return ca_file_; }

  /// Every request received so far, oldest first.
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  std::string command(const std::string& json_line) const;

  Scheme scheme_;
  int pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  mutable std::string pending_output_;
  std::uint16_t port_ = 0;
  std::filesystem::path ca_file_;
};

}  // namespace qv::test

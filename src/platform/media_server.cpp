#include "platform/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/matroska_tracks.h"
#include "platform/media_http.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// The whole head of a request must arrive within this, however slowly its bytes trickle in.
constexpr auto kHeadDeadline = 10s;
// A send that the peer does not take within this ends the connection.
constexpr int kSendSeconds = 30;
// Connections served at once, and accepted ones waiting for a worker; beyond both, a new
// connection is closed at once. The page's <video> element uses a handful.
constexpr std::size_t kWorkers = 8;
constexpr std::size_t kMaxWaiting = 32;
// When accepting fails (no descriptors left), the next attempt waits this long.
constexpr auto kAcceptBackOff = 200ms;

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool send_text(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

/// Reads up to the blank line that ends a request head, within the head deadline; whatever
/// follows it stays in `buffer`.
std::optional<std::string> read_head(int fd, std::string& buffer) {
  const auto deadline = Clock::now() + kHeadDeadline;
  for (;;) {
    std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      return head;
    }
    if (buffer.size() > kMaxHeadBytes) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::array<char, 4096> chunk{};
    ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string status_head(int status, std::string_view reason, const std::string& extra_headers,
                        std::uint64_t content_length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += extra_headers;
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool send_error(int fd, int status, std::string_view reason, bool keep_alive, const std::string& extra = {}) {
  return send_text(fd, status_head(status, reason, extra, 0, keep_alive));
}

std::size_t read_at(int file, std::uint64_t offset, unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::pread(file, out + filled, size - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// The bytes that hide a Matroska file's subtitle tracks from the player (none for other files).
std::vector<std::uint64_t> hidden_track_bytes(int file, std::uint64_t size, std::string_view content_type) {
  if (content_type != "video/x-matroska" && content_type != "video/webm") return {};
  return matroska_subtitle_type_offsets(
      [file](std::uint64_t offset, unsigned char* out, std::size_t length) { return read_at(file, offset, out, length); },
      size);
}

bool send_file_range(int client, int file, std::uint64_t offset, std::uint64_t length,
                     const std::vector<std::uint64_t>& hidden_tracks) {
  std::array<char, 64 * 1024> chunk{};
  while (length > 0) {
    std::size_t want = length < chunk.size() ? static_cast<std::size_t>(length) : chunk.size();
    ssize_t got = ::pread(file, chunk.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank or failed: the client sees a short body
    for (std::uint64_t hidden : hidden_tracks) {
      if (hidden >= offset && hidden < offset + static_cast<std::uint64_t>(got)) {
        chunk[static_cast<std::size_t>(hidden - offset)] = static_cast<char>(kHiddenTrackType);
      }
    }
    if (!send_all(client, chunk.data(), static_cast<std::size_t>(got))) return false;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// The file a media path names once its links are followed, when that is a video or audio file.
std::optional<std::string> resolved_media_file(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::canonical(path, error);
  if (error || !media_content_type(real.string())) return std::nullopt;
  return real.string();
}

/// Answers one request; false when the connection must end.
bool answer(int client, const HttpRequestHead& request, const std::string& token) {
  bool keep_alive = !request.wants_close();
  bool head_only = request.method == "HEAD";
  if (request.method != "GET" && !head_only) {
    send_error(client, 405, "Method Not Allowed", false, "Allow: GET, HEAD\r\n");
    return false;
  }
  auto path = media_path_from_target(request.target, token);
  // The file itself, after links, must be a video or audio file: a link named "x.mp4" to any
  // other file is not served.
  const auto target = path ? resolved_media_file(*path) : std::nullopt;
  if (!target) return send_error(client, 404, "Not Found", keep_alive) && keep_alive;

  // O_NONBLOCK keeps a FIFO from stalling the open; only regular files are served.
  UniqueFd file(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return send_error(client, 404, "Not Found", keep_alive) && keep_alive;
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  std::string type_header = "Content-Type: " + std::string(*media_content_type(*target)) + "\r\n";
  std::string common = type_header + "Accept-Ranges: bytes\r\n";

  ByteRange range = parse_byte_range(request.header("range"), size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    return send_error(client, 416, "Range Not Satisfiable", keep_alive,
                      "Content-Range: bytes */" + std::to_string(size) + "\r\n") &&
           keep_alive;
  }
  std::uint64_t first = 0;
  std::uint64_t length = size;
  std::string head;
  if (range.kind == ByteRange::Kind::Partial) {
    first = range.first;
    length = range.length();
    head = status_head(206, "Partial Content",
                       common + "Content-Range: bytes " + std::to_string(range.first) + "-" +
                           std::to_string(range.last) + "/" + std::to_string(size) + "\r\n",
                       length, keep_alive);
  } else {
    head = status_head(200, "OK", common, length, keep_alive);
  }
  if (!send_text(client, head)) return false;
  if (head_only) return keep_alive;
  const auto hidden_tracks = hidden_track_bytes(file.get(), size, *media_content_type(*target));
  return send_file_range(client, file.get(), first, length, hidden_tracks) && keep_alive;
}

void serve_connection(int client, const std::string& token) {
  timeval send_limit{kSendSeconds, 0};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  std::string buffer;
  for (;;) {
    auto head = read_head(client, buffer);
    if (!head) return;
    auto request = parse_request_head(*head);
    if (!request) {
      send_error(client, 400, "Bad Request", false);
      return;
    }
    // Bodies are never expected; a request that carries one ends the connection after its answer.
    const std::string* body_length = request->header("content-length");
    bool has_body = (body_length != nullptr && *body_length != "0") || request->header("transfer-encoding") != nullptr;
    if (!answer(client, *request, token) || has_body) return;
  }
}

}  // namespace

struct MediaServer::State {
  UniqueFd listener;
  UniqueFd wake;  // eventfd that ends the accept loop
  std::uint16_t port = 0;
  std::string token;
  std::thread acceptor;
  std::vector<std::thread> workers;

  std::mutex mutex;
  std::condition_variable work_arrived;
  std::deque<UniqueFd> waiting;  // accepted, not yet taken by a worker
  std::set<int> serving;         // descriptors the workers serve now, shut down by stop()
  bool stopping = false;

  // Hands an accepted connection to the pool, or closes it when the pool is full.
  void enqueue(UniqueFd client) {
    std::lock_guard lock(mutex);
    if (waiting.size() >= kMaxWaiting) return;
    waiting.push_back(std::move(client));
    work_arrived.notify_one();
  }

  void work() {
    for (;;) {
      UniqueFd client;
      {
        std::unique_lock lock(mutex);
        work_arrived.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping) return;
        client = std::move(waiting.front());
        waiting.pop_front();
        serving.insert(client.get());
      }
      serve_connection(client.get(), token);
      std::lock_guard lock(mutex);
      serving.erase(client.get());
      // Closed here, at once, under the lock, so stop() never shuts down a reused number.
      client.reset();
    }
  }

  // Waits for the listener or the wake-up; false when the server stops.
  bool wait_for_listener(int timeout_ms) {
    std::array<pollfd, 2> watched{pollfd{listener.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
    while (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
      if (errno != EINTR) return false;
    }
    return watched[1].revents == 0;
  }

  void accept_loop() {
    while (wait_for_listener(-1)) {
      int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        enqueue(UniqueFd(client));
        continue;
      }
      // Out of descriptors or memory the listener stays readable: retrying at once would spin.
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && !pause_unless_woken()) return;
    }
  }

  // Waits the back-off time; false when the server is told to stop meanwhile.
  bool pause_unless_woken() {
    pollfd watched{wake.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(kAcceptBackOff.count()));
    return ready <= 0;
  }

  // Starts the workers; a thread that cannot start leaves a smaller pool, none fails the start.
  Status start_workers(const ThreadStarter& start_thread) {
    std::string failure;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      try {
        workers.push_back(start_thread([this] { work(); }));
      } catch (const std::system_error& error) {
        failure = error.what();
        break;
      }
    }
    if (workers.empty()) return fail("Could not start the media server: " + failure);
    return {};
  }

  void stop() {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
    if (acceptor.joinable()) acceptor.join();
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (int fd : serving) ::shutdown(fd, SHUT_RDWR);
      waiting.clear();
    }
    work_arrived.notify_all();
    for (auto& worker : workers) worker.join();
  }
};

Result<std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("Could not read the system's random source: " + system_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

std::thread start_system_thread(std::function<void()> work) { return std::thread(std::move(work)); }

Result<std::unique_ptr<MediaServer>> MediaServer::start(const ThreadStarter& start_thread) {
  auto state = std::make_unique<State>();
  auto token = random_token();
  if (!token) return fail(token.error());
  state->token = std::move(*token);

  state->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener.valid()) return fail("Could not start the media server: " + system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener.get(), 64) != 0) {
    return fail("Could not start the media server on 127.0.0.1: " + system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("Could not start the media server: " + system_error_text(errno));
  }
  state->port = ntohs(address.sin_port);
  state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake.valid()) return fail("Could not start the media server: " + system_error_text(errno));

  State* raw = state.get();
  if (auto started = state->start_workers(start_thread); !started) return fail(started.error());
  try {
    state->acceptor = start_thread([raw] { raw->accept_loop(); });
  } catch (const std::system_error& error) {
    state->stop();
    return fail(std::string("Could not start the media server: ") + error.what());
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::MediaServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaServer::~MediaServer() { state_->stop(); }

std::uint16_t MediaServer::port() const { return state_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

Result<std::string> MediaServer::url_for(const std::string& path) const {
  if (path.empty() || path.front() != '/') {
    return fail("Cannot play " + path + ": the path is not absolute. Open the file again from the File menu.");
  }
  if (!media_content_type(path)) {
    return fail("Cannot play " + path + ": only video and audio files can be played.");
  }
  return media_url(state_->port, state_->token, path);
}

}  // namespace qv::platform

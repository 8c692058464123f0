/*
 * Runs a Python HTTP server as a child process and steers it over two pipes: one JSON command per
 * line goes to its stdin, and one answer line comes back on its stdout. The constructor spawns it
 * and waits for a first line that holds the port; later calls go through command, which reads the
 * answer before it returns. Answers carry no number to match them to commands and nothing is
 * locked, so one server object must not be used from two threads at once.
 */
#include "support/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qv::test {
namespace {

using nlohmann::json;

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The message in read_line names this limit as 60 s, so change both together.
constexpr int kReplyTimeoutMs = 60'000;

// Bodies travel as base64 because JSON strings cannot hold arbitrary bytes. Three bytes become
// four characters, and a short last group is padded: "Hi" makes the group 0x486900 and the text
// "SGk=".
std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
  }
  return text;
}

std::string base64_decode(std::string_view text) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const auto value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    // Old bits drop off the top of the unsigned group and only the lowest bits count. For "SGk=",
    // S and G give 12 bits, so H comes out and 4 stay; k makes 10, so i comes out and the last 2
    // are dropped.
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

[[noreturn]] void throw_system_error(const std::string& what) {
  throw std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

// A pipe may take only part of the data, so the written part is cut off and the rest is tried
// again.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw_system_error("writing a command");
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Answers one line without its newline. Bytes read beyond it stay in pending for the next call, so
// the same buffer must be passed each time.
std::string read_line(int fd, std::string& pending) {
  while (true) {
    const auto newline = pending.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    // The limit starts anew with each poll: it bounds the silence between pieces, not the wait for
    // a whole line.
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kReplyTimeoutMs);
    if (ready == 0) throw std::runtime_error("test server: no answer within 60 s");
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw_system_error("waiting for an answer");
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_system_error("reading an answer");
    if (got == 0) throw std::runtime_error("test server: ended unexpectedly (see its standard error above)");
    pending.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

json route_command(const std::string& path, const Route& route) {
  json command{{"op", "route"}, {"path", path}, {"status", route.status}, {"content_type", route.content_type}};
  if (route.file) {
    command["file"] = route.file->string();
  } else {
    command["body_b64"] = base64_encode(route.body);
  }
  json headers = json::array();
  for (const auto& [name, value] : route.headers) headers.push_back({name, value});
  command["headers"] = headers;
  command["prefix"] = route.prefix;
  command["ignore_range"] = route.ignore_range;
  command["no_length"] = route.no_content_length;
  // These keys are sent when the optional is set, whatever its value, so a stall_after of 0 still
  // reaches the server.
  if (route.range_start) command["range_start"] = *route.range_start;
  if (route.bytes_per_second) command["rate"] = *route.bytes_per_second;
  if (route.stall_after) command["stall_after"] = *route.stall_after;
  if (route.close_after) command["close_after"] = *route.close_after;
  if (route.redirect) {
    command["redirect"] = {
        {"to", route.redirect->to}, {"count", route.redirect->count}, {"status", route.redirect->status}};
  }
  return command;
}

// Comparing sizes first keeps std::equal from reading past the end of b.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Closes stdin (the server's signal to stop), then reaps it, killing it if it lingers.
void stop_server(int pid, int to_server) {
  if (to_server >= 0) ::close(to_server);
  // A pid of 0 or -1 would make kill and waitpid address a group of processes instead of one
  // child.
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

TestServer::TestServer(const std::filesystem::path& work_dir, Scheme scheme) : scheme_(scheme) {
  // A server that died mid-test must fail the test, not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> input{-1, -1};
  std::array<int, 2> output{-1, -1};
  // The child keeps only the copies that dup2 puts on its stdin and stdout. Without O_CLOEXEC it
  // would also inherit the write end of its own stdin and would not see it close.
  if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0) throw_system_error("pipe");

  const std::string script = std::string(QUORVANE_SOURCE_DIR) + "/tests/support/http_server.py";
  std::vector<std::string> args{"python3", "-I", "-B", script, "--dir", work_dir.string()};
  if (scheme == Scheme::https) args.emplace_back("--https");
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  to_server_ = input[1];
  from_server_ = output[0];
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno, which throw_system_error
    // reads.
    errno = spawned;
    pid_ = -1;
    stop_server(pid_, to_server_);
    ::close(from_server_);
    throw_system_error("starting python3");
  }

  // A constructor that throws gets no destructor call, so the child and the pipes are cleaned up
  // here.
  try {
    const json ready = json::parse(read_line(from_server_, pending_output_));
    port_ = ready.at("port").get<std::uint16_t>();
    if (ready.contains("ca_file")) ca_file_ = ready.at("ca_file").get<std::string>();
  } catch (...) {
    stop_server(pid_, to_server_);
    ::close(from_server_);
    throw;
  }
}

TestServer::~TestServer() {
  stop_server(pid_, to_server_);
  ::close(from_server_);
}

std::string TestServer::command(const std::string& json_line) const {
  // dump escapes newlines inside strings, so the one added here is the only one and ends the
  // command.
  write_all(to_server_, json_line + "\n");
  std::string answer = read_line(from_server_, pending_output_);
  const json parsed = json::parse(answer);
  // An answer without "ok" counts as a refusal too.
  if (!parsed.value("ok", false)) throw std::runtime_error("test server refused a command: " + answer);
  return answer;
}

void TestServer::serve(const std::string& path, const Route& route) { command(route_command(path, route).dump()); }

std::string TestServer::url(std::string_view path) const {
  const char* scheme = scheme_ == Scheme::https ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<LoggedRequest> TestServer::requests() const {
  const json answer = json::parse(command(json{{"op", "requests"}}.dump()));
  std::vector<LoggedRequest> requests;
  for (const auto& entry : answer.at("requests")) {
    LoggedRequest request;
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    // Headers arrive as name and value pairs, which keeps their order and any repeated names.
    for (const auto& header : entry.at("headers")) {
      request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    request.body = base64_decode(entry.at("body_b64").get<std::string>());
    requests.push_back(std::move(request));
  }
  return requests;
}

void TestServer::clear_requests() { command(json{{"op", "clear"}}.dump()); }

}  // namespace qv::test

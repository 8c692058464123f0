/*
 * Runs a media server on the loopback address and checks its answers byte for byte through a plain
 * socket client. Before each test the fixture starts a server and writes a 1000-byte video file. A
 * test turns a path into a request target by cutting the origin off the URL the server makes, then
 * sends it over a connection that can carry several requests. Other tests replace the fixture's
 * server or start a second one, to check thread failures and tokens. The Matroska test needs
 * ffmpeg and ffprobe, and compares the served bytes with those on disk.
 */
#include "platform/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status stays 0 when no complete head arrived, so a dropped connection shows up as a wrong
// status in the test that asked.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

/// A plain HTTP/1.1 client over one connection, so keep-alive and exact bytes can be checked.
class Connection {
 public:
  // A failure is recorded, not thrown. If no descriptor is left, socket() gives -1 and connect()
  // on it fails too, so connected() covers both cases; the flood test relies on this to know when
  // to stop.
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // After ten seconds without data recv() fails, so a server that never answers makes a test
    // fail instead of hang.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends one request and takes exactly one answer off the stream. Each line in `extra_headers`
  // must end in \r\n, because the blank line that closes the head is appended straight after it.
  // The result of sending is ignored: if it failed, no head comes back and the status stays 0.
  Answer request(const std::string& method, const std::string& target, const std::string& extra_headers = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
    (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    Answer answer;
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    // The kept head includes the \r\n of its last header line, so a test can search for "Name:
    // value\r\n" wherever the header stands. All four bytes of the separator leave the buffer,
    // which then begins with the body.
    answer.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits after it are the status: "HTTP/1.1
    // 206 ..." gives 206.
    answer.status = std::stoi(answer.head.substr(9, 3));
    // An answer without this header counts as having an empty body. The header is matched by exact
    // spelling, and stoul stops at the \r after the digits.
    std::size_t length = 0;
    std::size_t at = answer.head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
    // The answer to HEAD announces a length but carries no body; waiting for those bytes would
    // last until the receive limit.
    if (method == "HEAD") length = 0;
    while (buffer_.size() < length && fill()) {
    }
    answer.body = buffer_.substr(0, length);
    // Only this body is removed. Surplus bytes stay and would be read as the start of the next
    // answer, so a wrong length in one answer breaks the following one.
    buffer_.erase(0, length);
    return answer;
  }

  // Blocks until data, the end of the stream or the receive limit. Only an orderly end gives 0; a
  // timeout gives -1 and counts as still open. It reads the socket and not `buffer_`, so take the
  // whole answer first.
  bool closed_by_server() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

  // With MSG_NOSIGNAL, writing to a connection the server has closed returns an error instead of
  // ending the test program with SIGPIPE.
  bool send_raw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // True when the server closes the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    // No event within the time means still open. A readable socket is closed only if recv() then
    // gives no byte, which covers both an orderly end and a reset; a byte that does arrive is
    // consumed.
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  // End of stream, timeout and error all give false, which is what ends the reading loops in
  // request().
  bool fill() {
    char chunk[4096];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  // Bytes received but not yet handed out; they carry over from one request to the next on the
  // same connection.
  std::string buffer_;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = MediaServer::start();
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    // Byte i is 'a' + i % 26, so byte 10 is 'k' and byte 26 is 'a' again. A range that is off by
    // one therefore compares unequal.
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
    // The space cannot stand as it is in a request line, so each test that uses this file also
    // covers a path that needs escaping.
    video_ = (sandbox_.root() / "my video.mp4").string();
    sandbox_.write_file(video_, content_);
  }
  // The origin has no slash at its end, so what remains starts with one: "/", the token, then the
  // path.
  std::string target_for(const std::string& path) {
    auto url = server_->url_for(path);
    EXPECT_TRUE(url.ok()) << url.error();
    return url->substr(server_->origin().size());
  }

  testing::Sandbox sandbox_;
  // Declared after the sandbox and so destroyed before it: the server is gone by the time its
  // files are. A test may assign another server here, which destroys the fixture's one.
  std::unique_ptr<MediaServer> server_;
  std::string content_;
  std::string video_;
};

TEST_F(MediaServerTest, ServesTheWholeFileAndRangesOnOneConnection) {
  Connection connection(server_->port());
  ASSERT_TRUE(connection.connected());
  const std::string target = target_for(video_);

  Answer whole = connection.request("GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content_);
  EXPECT_NE(whole.head.find("Content-Type: video/mp4\r\n"), std::string::npos);
  EXPECT_NE(whole.head.find("Accept-Ranges: bytes\r\n"), std::string::npos);

  // Both ends of a range are inclusive, so 10-19 is ten bytes.
  Answer middle = connection.request("GET", target, "Range: bytes=10-19\r\n");
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(middle.body, content_.substr(10, 10));
  EXPECT_NE(middle.head.find("Content-Range: bytes 10-19/1000\r\n"), std::string::npos);

  Answer open_ended = connection.request("GET", target, "Range: bytes=990-\r\n");
  EXPECT_EQ(open_ended.status, 206);
  EXPECT_EQ(open_ended.body, content_.substr(990));

  // A range without a start counts from the end: the last 5 of 1000 bytes are 995 to 999.
  Answer suffix = connection.request("GET", target, "Range: bytes=-5\r\n");
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, content_.substr(995));
  EXPECT_NE(suffix.head.find("Content-Range: bytes 995-999/1000\r\n"), std::string::npos);

  Answer past_end = connection.request("GET", target, "Range: bytes=1000-\r\n");
  EXPECT_EQ(past_end.status, 416);
  EXPECT_NE(past_end.head.find("Content-Range: bytes */1000\r\n"), std::string::npos);

  Answer head = connection.request("HEAD", target, "Range: bytes=0-9\r\n");
  EXPECT_EQ(head.status, 206);
  EXPECT_NE(head.head.find("Content-Length: 10\r\n"), std::string::npos);

  // The smallest range, a single byte. The request also asks for the connection to end, which the
  // check after it waits for.
  Answer last = connection.request("GET", target, "Range: bytes=0-0\r\nConnection: close\r\n");
  EXPECT_EQ(last.body, "a");
  EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(MediaServerTest, ServesNothingButExistingRegularMediaFilesWithTheToken) {
  sandbox_.write_file(sandbox_.root() / "notes.txt", "secret");
  fs::create_directories(sandbox_.root() / "folder.mp4");
  // Opening a FIFO for reading normally blocks until a writer comes. A server that did so would
  // never answer this request.
  const std::string fifo = (sandbox_.root() / "pipe.mp4").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A media name on a link to any other file serves nothing; a link to a video plays it.
  fs::create_symlink(sandbox_.root() / "notes.txt", sandbox_.root() / "disguised.mp4");
  fs::create_symlink(video_, sandbox_.root() / "shortcut.webm");

  const std::string good = target_for(video_);
  // The target looks like "/token/path". For "/abc/x" the second slash is at 4, so substr(1, 3)
  // gives "abc".
  const std::string token = good.substr(1, good.find('/', 1) - 1);
  // Zeros of the same length, followed by the unchanged rest, so that only the value of the token
  // is wrong.
  const std::string wrong_token = "/" + std::string(token.size(), '0') + good.substr(1 + token.size());
  // Put together by hand because url_for() refuses this name; the server must refuse it again when
  // it is asked for.
  const std::string not_media = "/" + token + (sandbox_.root() / "notes.txt").string();

  Connection connection(server_->port());
  // These requests share one connection, so each 404 must also leave it usable: after a close, the
  // next status would be 0.
  for (const std::string& target : {wrong_token, not_media, target_for((sandbox_.root() / "missing.mp4").string()),
                                    target_for((sandbox_.root() / "folder.mp4").string()), target_for(fifo),
                                    target_for((sandbox_.root() / "disguised.mp4").string()),
                                    std::string("/") + token, std::string("/")}) {
    Answer answer = connection.request("GET", target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, "") << target;
  }
  EXPECT_EQ(connection.request("POST", good).status, 405);
  // A new connection, so that this check does not depend on what the server does with one after
  // refusing a method.
  Connection again(server_->port());
  const Answer linked = again.request("GET", target_for((sandbox_.root() / "shortcut.webm").string()));
  EXPECT_EQ(linked.status, 200);
  EXPECT_NE(linked.head.find("Content-Type: video/mp4\r\n"), std::string::npos) << "the type of the file itself";
}

// User and system time of the whole process. The server's threads run inside it, so their work is
// included.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(MediaServerTest, AFloodOfConnectionsNeitherSpinsNorStopsTheServer) {
  // Every descriptor is taken by connections nobody answers, so accepting fails.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges.
  rlimit small = previous;
  small.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  std::vector<std::unique_ptr<Connection>> flood;
  // Both ends of a connection live in this process, so an accepted one costs two descriptors. The
  // limit of 256 is thus reached well before 400 rounds, and the loop stops at the first failed
  // connection.
  for (int i = 0; i < 400; ++i) {
    auto connection = std::make_unique<Connection>(server_->port());
    if (!connection->connected()) break;
    flood.push_back(std::move(connection));
  }
  // This thread sleeps during the measured second, so the time used is that of the other threads.
  // One that retried without a pause would use about a full second, twice the bound of 0.5.
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  const double cpu_used = cpu_seconds() - cpu_before;
  // The descriptors are freed and the limit restored before the checks, because the limit holds
  // for the whole process and the connection below needs a descriptor.
  flood.clear();
  ::setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_LT(cpu_used, 0.5) << "accepting was retried without a pause";

  Connection after(server_->port());
  ASSERT_TRUE(after.connected());
  EXPECT_EQ(after.request("GET", target_for(video_)).body, content_);
}

TEST_F(MediaServerTest, AHeadTricklingInIsCutOffAtItsDeadline) {
  Connection slow(server_->port());
  ASSERT_TRUE(slow.connected());
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(100, 'x');
  bool closed = false;
  // One byte a second never completes a head: the server ends the connection after its deadline
  // instead of waiting anew after every byte.
  for (std::size_t i = 0; i < 25 && !closed; ++i) {
    // A send that fails also means closed. Waiting for the close doubles as the one-second pause
    // between bytes, so the deadline has about 25 seconds to take effect.
    closed = !slow.send_raw(head.substr(i, 1)) || slow.closed_within(1s);
  }
  EXPECT_TRUE(closed);
}

/// Starts real threads, except the starts (counted from 0) that `fails` picks: those fail the way
/// std::thread does when the system has no thread left for the process.
ThreadStarter failing_starts(std::function<bool(int)> fails) {
  // Copies of the returned function share this count, so the numbering goes on whichever copy is
  // called.
  auto count = std::make_shared<int>(0);
  return [count, fails = std::move(fails)](std::function<void()> work) {
    if (fails((*count)++)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
}

TEST_F(MediaServerTest, WorkersThatCannotStartOnlyMakeThePoolSmaller) {
  // Starts 1, 3, 5 and so on fail while 0, 2, 4 succeed, so failures and successes alternate.
  auto started = MediaServer::start(failing_starts([](int start) { return start % 2 == 1; }));
  ASSERT_TRUE(started.ok()) << started.error();
  server_ = std::move(*started);
  for (int round = 0; round < 2; ++round) {
    Connection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    EXPECT_EQ(connection.request("GET", target_for(video_), "Connection: close\r\n").body, content_);
  }
}

TEST_F(MediaServerTest, AServerLeftWithoutThreadsFailsToStartWithAClearError) {
  const std::vector<std::pair<const char*, std::function<bool(int)>>> cases = {
      {"no thread starts", [](int) { return true; }},
      // One worker runs, then the thread that accepts cannot start: the worker must be ended.
      {"only the first thread starts", [](int start) { return start > 0; }},
  };
  for (const auto& [name, fails] : cases) {
    auto started = MediaServer::start(failing_starts(fails));
    ASSERT_FALSE(started.ok()) << name;
    EXPECT_EQ(started.error(), "Could not start the media server: " +
                                   std::make_error_code(std::errc::resource_unavailable_try_again).message())
        << name;
  }
}

TEST_F(MediaServerTest, UrlsAreOnlyMadeForAbsoluteMediaPaths) {
  auto url = server_->url_for(video_);
  ASSERT_TRUE(url.ok());
  // rfind with position 0 looks for a match only at the start, so this checks a prefix.
  EXPECT_EQ(url->rfind(server_->origin() + "/", 0), 0u);
  EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(server_->port()));

  // Each refused path breaks one rule only: this one has a media name but is relative, the next is
  // absolute but names a text file. Whether a file exists plays no part here, as a missing one
  // gets a URL and then a 404.
  auto relative = server_->url_for("videos/a.mp4");
  ASSERT_FALSE(relative.ok());
  EXPECT_NE(relative.error().find("not absolute"), std::string::npos);
  auto text = server_->url_for("/home/me/notes.txt");
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("only video and audio files"), std::string::npos);
}

// Lists the kinds of a file's tracks in the order ffprobe reports them, with "?" for a track that
// has none. The list is empty if ffprobe could not be run.
std::vector<std::string> stream_types(const fs::path& file) {
  auto run = run_to_end({.program = "ffprobe", .args = {"-v", "error", "-show_streams", "-of", "json", file.string()}});
  EXPECT_TRUE(run && run->status.success()) << file;
  std::vector<std::string> types;
  if (!run) return types;
  const Json answer = Json::parse(run->stdout_text);
  for (const auto& stream : answer["streams"]) types.push_back(stream.value("codec_type", "?"));
  return types;
}

// The preview's player fails a whole Matroska file over a subtitle track it cannot take (a picture
// format such as PGS); the preview draws its own subtitles, so the file's are served hidden.
TEST_F(MediaServerTest, MatroskaSubtitleTracksAreServedHiddenAndEverythingElseAsItIs) {
  const fs::path folder = sandbox_.root();
  sandbox_.write_file(folder / "a.srt", "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
  sandbox_.write_file(folder / "b.ass",
                      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                      "Style: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                      "Dialogue: 0,0:00:00.00,0:00:00.50,Default,Hello\n");
  const fs::path video = folder / "film.mkv";
  // Inputs 0 to 4 are the picture, two tones, a.srt and b.ass. Mapping them as 0, 1, 3, 2, 4 puts
  // one subtitle track between the audio tracks and one at the end.
  auto made = run_to_end({.program = "ffmpeg",
                          .args = {"-v", "error", "-f", "lavfi", "-i", "color=s=64x48:r=10:d=1", "-f", "lavfi", "-i",
                                   "sine=f=440:d=1", "-f", "lavfi", "-i", "sine=f=660:d=1", "-i",
                                   (folder / "a.srt").string(), "-i", (folder / "b.ass").string(), "-map", "0", "-map",
                                   "1", "-map", "3", "-map", "2", "-map", "4", "-c:v", "mpeg4", "-c:a", "aac",
                                   "-c:s:0", "srt", "-c:s:1", "ass", video.string()}});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  ASSERT_EQ(stream_types(video), (std::vector<std::string>{"video", "audio", "subtitle", "audio", "subtitle"}));
  const std::string original = sandbox_.read_file(video);

  Connection connection(server_->port());
  const std::string target = target_for(video.string());
  const Answer whole = connection.request("GET", target);
  ASSERT_EQ(whole.status, 200);
  // Hiding a track must not change the length, or offsets in ranges would no longer fit the file.
  // The comparison loop below also indexes both strings with one counter.
  ASSERT_EQ(whole.body.size(), original.size());
  sandbox_.write_file(folder / "served.mkv", whole.body);
  // ffprobe gives no codec type for a track of the kind it is served as.
  EXPECT_EQ(stream_types(folder / "served.mkv"), (std::vector<std::string>{"video", "audio", "?", "audio", "?"}));
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (whole.body[i] != original[i]) differing.push_back(i);
  }
  ASSERT_EQ(differing.size(), 2u) << "one byte per subtitle track, nothing else";

  // A range holds the same bytes as the whole answer, whether it starts before, on or after one.
  for (std::size_t first : {differing[0] - 1, differing[0], differing[0] + 1}) {
    const Answer part = connection.request("GET", target, "Range: bytes=" + std::to_string(first) + "-\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(first)) << first;
  }
  EXPECT_EQ(sandbox_.read_file(video), original) << "the file itself is never changed";

  // Another format is served byte for byte.
  EXPECT_EQ(connection.request("GET", target_for(video_)).body, content_);
}

TEST_F(MediaServerTest, EveryRunHasItsOwnToken) {
  auto other = MediaServer::start();
  ASSERT_TRUE(other.ok());
  std::string mine = *server_->url_for(video_);
  std::string theirs = *(*other)->url_for(video_);
  EXPECT_NE(mine.substr(mine.find('/', 8)), theirs.substr(theirs.find('/', 8)));
}

}  // namespace
}  // namespace qv::platform

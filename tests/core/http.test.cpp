/*
 * Runs the HTTP client against real servers on this machine and checks both sides of each
 * exchange. A test registers routes, builds a client from a set of options, and calls fetch for a
 * whole body under a size cap or stream for chunks passed to handlers. The outcome keeps how the
 * transfer ended apart from the response, so a 404 can be a complete transfer, while a broken one
 * can still carry the head that arrived. Several tests then read the server's request log, which
 * is in order of arrival, to see what was really sent.
 */
#include "core/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Redirect;
using test::Route;
using test::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 64 MiB, or 67,108,864 bytes. The largest body fetched under it is 100,000 bytes, so this cap
// doesn't decide any result here.
constexpr std::uint64_t kNoCap = 64 * 1024 * 1024;

// Bytes that depend on their position, so lost, repeated or swapped pieces show up in a
// comparison. The first term alone repeats after 256 bytes; the second shifts it. Byte 0 is 0,
// while byte 256 is (1792 + 1) & 0xFF = 1.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Turns a failed creation into an exception, which GoogleTest reports as a failure of the running
// test along with the client's own error text.
HttpClient make_client(HttpClientOptions options) {
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

// The fixture's server speaks plain HTTP, so its clients need the loopback permission. The 20
// second limit makes a hung transfer fail instead of blocking the test run.
HttpClientOptions loopback_options() {
  HttpClientOptions options;
  options.time_limit = seconds(20);
  options.trust.allow_loopback_http = true;
  return options;
}

// Trusts the given server's own authority but leaves allow_loopback_http at its default. The plain
// HTTP test relies on that default being off.
HttpClientOptions trusting(const TestServer& server) {
  HttpClientOptions options;
  options.time_limit = seconds(20);
  options.trust.extra_ca_file = server.ca_file();
  return options;
}

HttpRequest get(std::string url) { return HttpRequest{.url = std::move(url)}; }

// Clock can't be deduced from the argument, so plain calls use the default. A steady clock keeps
// the measured time right when the system time is adjusted.
template <class Clock = std::chrono::steady_clock>
double seconds_since(typename Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Member order matters: the directory comes from the sandbox and the server is built on the
// directory. Destruction runs in reverse, so the server goes before the sandbox it uses.
class HttpTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox_;
  const std::filesystem::path server_dir_ = sandbox_.sub("server");
  TestServer server_{server_dir_};
};

TEST(HttpStatusText, UsesTheStandardPhraseOrSaysItIsUnknown) {
  // The last two codes have no standard phrase. The number must still appear in the text, so that
  // an odd answer can be recognised from a message.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {405, "405 Method Not Allowed"},
      {416, "416 Range Not Satisfiable"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http_status_text(status), text);
}

TEST(LoopbackAddress, AcceptsOnlyTheLoopbackRanges) {
  for (const char* address : {"127.0.0.1", "127.255.3.4", "::1", "[::1]", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(is_loopback_address(address)) << address;
  }
  // These are near misses: too few or too many parts, a part above 255, and "1270.0.0.1", which a
  // simple check for a leading "127" would let through. "localhost" fails because it is a name,
  // not an address.
  for (const char* address : {"", "128.0.0.1", "10.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "::2",
                              "::ffff:10.0.0.1", "localhost", "1270.0.0.1"}) {
    EXPECT_FALSE(is_loopback_address(address)) << address;
  }
}

TEST_F(HttpTest, GetReadsTheBodyAndSendsTheUserAgentOnlyWhenOneIsGiven) {
  server_.serve("/feed.json", Route{.body = R"({"version":"0.3.0"})", .content_type = "application/json"});

  HttpClientOptions with_agent = loopback_options();
  with_agent.user_agent = "Quorvane/0.1 (mirror-probe)";
  // The user agent belongs to the client's options, not to the request, so comparing the two cases
  // takes two clients.
  const HttpOutcome named = make_client(with_agent).fetch(get(server_.url("/feed.json")), kNoCap);
  const HttpOutcome anonymous = make_client(loopback_options()).fetch(get(server_.url("/feed.json")), kNoCap);

  for (const HttpOutcome* outcome : {&named, &anonymous}) {
    ASSERT_EQ(outcome->end, TransferEnd::complete) << outcome->error;
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->status, 200);
    EXPECT_EQ(outcome->response->body, R"({"version":"0.3.0"})");
    // The JSON text is 19 bytes long.
    EXPECT_EQ(outcome->response->content_length(), 19u);
    // A lookup gives a null pointer when the header is absent, so this has to be asserted before
    // the next line dereferences it. The lower-case name also has to match whatever case the
    // server sent.
    ASSERT_NE(outcome->response->header("content-type"), nullptr);
    EXPECT_EQ(*outcome->response->header("content-type"), "application/json");
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/feed.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quorvane/0.1 (mirror-probe)");
  EXPECT_EQ(requests[1].header("User-Agent"), std::nullopt);
}

TEST_F(HttpTest, HeadGivesTheHeadersOfTheBodyWithoutTheBody) {
  const auto model_file = server_dir_ / "ggml-tiny.bin";
  // The stream is a temporary that closes at the end of this statement, so all 5000 bytes are
  // written before the server is asked for the file.
  std::ofstream(model_file, std::ios::binary) << pattern_bytes(5000);
  server_.serve("/models", Route{.file = model_file, .prefix = true});

  // The cap of 10 is far below the announced 5000 bytes. A HEAD answer has no body, so its
  // Content-Length must not count against the cap.
  const HttpOutcome outcome =
      make_client(loopback_options())
          .fetch(HttpRequest{.method = HttpMethod::head, .url = server_.url("/models/ggml-tiny.bin")}, 10);

  ASSERT_EQ(outcome.end, TransferEnd::complete) << outcome.error;
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_EQ(outcome.response->content_length(), 5000u);
  EXPECT_EQ(outcome.response->body, "");
  EXPECT_EQ(server_.requests().at(0).method, "HEAD");
}

TEST_F(HttpTest, PostSendsTheBodyWithItsContentTypeOrNone) {
  server_.serve("/translate", Route{.body = R"({"translatedText":"hello"})"});
  auto client = make_client(loopback_options());

  const HttpOutcome form = client.fetch(HttpRequest{.method = HttpMethod::post,
                                                    .url = server_.url("/translate"),
                                                    .body = "q=%E4%BD%A0%E5%A5%BD&source=zh&target=en",
                                                    .content_type = "application/x-www-form-urlencoded"},
                                        kNoCap);
  const HttpOutcome bare =
      client.fetch(HttpRequest{.method = HttpMethod::post, .url = server_.url("/translate"), .body = "raw"}, kNoCap);

  ASSERT_EQ(form.end, TransferEnd::complete) << form.error;
  EXPECT_EQ(form.response->body, R"({"translatedText":"hello"})");
  ASSERT_EQ(bare.end, TransferEnd::complete) << bare.error;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // The percent escapes arrive exactly as given: the client neither decodes nor encodes the body
  // again.
  EXPECT_EQ(requests[0].body, "q=%E4%BD%A0%E5%A5%BD&source=zh&target=en");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // libcurl can add "Expect: 100-continue" to a POST and then wait for an interim answer before it
  // sends the body. The client must not send that header.
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[1].body, "raw");
  // libcurl labels a POST body as form data unless told otherwise, so sending no type at all is
  // something the client has to arrange.
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
}

TEST_F(HttpTest, RangeRequestsResumeFromAnOffset) {
  server_.serve("/model.bin", Route{.body = "0123456789"});
  server_.serve("/no-ranges.bin", Route{.body = "0123456789", .ignore_range = true});
  server_.serve("/misplaced.bin", Route{.body = "0123456789", .range_start = 2});
  auto client = make_client(loopback_options());

  // An empty end means "to the end of the file": from offset 4, a ten-byte body leaves bytes 4 to
  // 9, which is six bytes.
  const HttpOutcome tail =
      client.fetch(HttpRequest{.url = server_.url("/model.bin"), .range = ByteRange{4, {}}}, kNoCap);
  // Both ends are inclusive, so 0 to 0 asks for one byte, not none.
  const HttpOutcome probe =
      client.fetch(HttpRequest{.url = server_.url("/model.bin"), .range = ByteRange{0, 0}}, kNoCap);
  // This server ignores the range and answers 200 with the whole body. Whoever resumes a download
  // must check for 206 before appending, or the first four bytes would be written twice.
  const HttpOutcome ignored =
      client.fetch(HttpRequest{.url = server_.url("/no-ranges.bin"), .range = ByteRange{4, {}}}, kNoCap);
  // The last byte is at offset 9, so 10 is the first offset past the end. Resuming a file that is
  // already whole leads to this 416.
  const HttpOutcome beyond =
      client.fetch(HttpRequest{.url = server_.url("/model.bin"), .range = ByteRange{10, {}}}, kNoCap);
  // The answer starts at byte 2 although byte 4 was asked for. The client passes it on unchanged,
  // so a caller has to compare Content-Range with its own offset.
  const HttpOutcome misplaced =
      client.fetch(HttpRequest{.url = server_.url("/misplaced.bin"), .range = ByteRange{4, {}}}, kNoCap);

  ASSERT_EQ(tail.end, TransferEnd::complete) << tail.error;
  EXPECT_EQ(tail.response->status, 206);
  EXPECT_EQ(tail.response->body, "456789");
  EXPECT_EQ(tail.response->content_length(), 6u);
  EXPECT_EQ(*tail.response->header("Content-Range"), "bytes 4-9/10");
  EXPECT_EQ(probe.response->status, 206);
  EXPECT_EQ(probe.response->body, "0");
  EXPECT_EQ(ignored.response->status, 200);
  EXPECT_EQ(ignored.response->body, "0123456789");
  EXPECT_EQ(beyond.response->status_text(), "416 Range Not Satisfiable");
  EXPECT_EQ(*misplaced.response->header("Content-Range"), "bytes 2-9/10");
  EXPECT_EQ(misplaced.response->body, "23456789");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=4-");
  EXPECT_EQ(requests[1].header("Range"), "bytes=0-0");
}

TEST_F(HttpTest, ErrorStatusesAreAnswersWithTheirStatusText) {
  server_.serve("/busy", Route{.status = 599, .body = "try later"});
  auto client = make_client(loopback_options());

  // No route is registered for this path, so the server answers 404. That is a complete transfer
  // with an unsuccessful status, not a failed one.
  const HttpOutcome missing = client.fetch(get(server_.url("/nothing-here")), kNoCap);
  const HttpOutcome busy = client.fetch(get(server_.url("/busy")), kNoCap);

  ASSERT_EQ(missing.end, TransferEnd::complete) << missing.error;
  EXPECT_FALSE(missing.response->success());
  EXPECT_EQ(missing.response->status_text(), "404 Not Found");
  ASSERT_EQ(busy.end, TransferEnd::complete) << busy.error;
  EXPECT_EQ(busy.response->status_text(), "599 <unknown status code>");
  EXPECT_EQ(busy.response->body, "try later");
}

TEST_F(HttpTest, FollowsTenRedirectsButNotEleven) {
  server_.serve("/final.json", Route{.body = "{}"});
  server_.serve("/ten", Route{.redirect = Redirect{.to = "/final.json", .count = 10}});
  server_.serve("/eleven", Route{.redirect = Redirect{.to = "/final.json", .count = 11, .status = 301}});
  auto client = make_client(loopback_options());

  const HttpOutcome ten = client.fetch(get(server_.url("/ten")), kNoCap);
  ASSERT_EQ(ten.end, TransferEnd::complete) << ten.error;
  EXPECT_EQ(ten.response->status, 200);
  EXPECT_EQ(ten.response->body, "{}");
  EXPECT_EQ(ten.response->header("Location"), nullptr) << "headers must be the final answer's";
  // Ten redirect answers and the final one make 11 requests. The count is taken before the second
  // fetch adds its own.
  EXPECT_EQ(server_.requests().size(), 11u);

  const HttpOutcome eleven = client.fetch(get(server_.url("/eleven")), kNoCap);
  EXPECT_EQ(eleven.end, TransferEnd::failed);
  // The last redirect does arrive, but handing it over as a response could make a caller take it
  // for the real answer.
  EXPECT_FALSE(eleven.response) << "a redirect that is not followed is no answer";
  EXPECT_THAT(eleven.error, HasSubstr("redirects"));
}

TEST_F(HttpTest, PlainHttpIsRefusedUnlessAllowedForLoopback) {
  TestServer secure(server_dir_, TestServer::Scheme::https);
  server_.serve("/feed.json", Route{.body = "{}"});
  // The first hop is HTTPS and its redirect points at the plain server, so one fetch covers the
  // downgrade in the middle of a chain.
  secure.serve("/feed.json", Route{.redirect = Redirect{.to = server_.url("/feed.json")}});

  const HttpOutcome downgraded = make_client(trusting(secure)).fetch(get(secure.url("/feed.json")), kNoCap);
  EXPECT_EQ(downgraded.end, TransferEnd::failed);
  EXPECT_FALSE(downgraded.response);
  EXPECT_EQ(downgraded.error, "A redirect from HTTPS to plain HTTP is refused: " + server_.url("/feed.json"));

  const HttpOutcome direct = make_client(trusting(secure)).fetch(get(server_.url("/feed.json")), kNoCap);
  EXPECT_EQ(direct.end, TransferEnd::failed);
  // The log is still empty after both attempts, which shows that the redirect and the direct
  // request were each refused before anything reached the plain server.
  EXPECT_TRUE(server_.requests().empty()) << "nothing may be sent over plain HTTP";
  // Said so that a user can tell what would be allowed.
  EXPECT_EQ(direct.error,
            "Plain HTTP is allowed only to 127.0.0.1, and only when the endpoints override file sets "
            "allow_loopback_http; use an https:// address in place of " +
                server_.url("/feed.json"));

  // The same URL and authority as in the first attempt, with just the loopback permission added,
  // so the flag alone accounts for the different result.
  HttpClientOptions test_client = trusting(secure);
  test_client.trust.allow_loopback_http = true;
  const HttpOutcome allowed = make_client(test_client).fetch(get(secure.url("/feed.json")), kNoCap);
  ASSERT_EQ(allowed.end, TransferEnd::complete) << allowed.error;
  EXPECT_EQ(allowed.response->body, "{}");
}

TEST_F(HttpTest, HttpsNeedsTheTestAuthorityToTrustTheServer) {
  TestServer secure(server_dir_, TestServer::Scheme::https);
  secure.serve("/feed.json", Route{.body = "{}"});

  // Without the extra authority file there is just the system's store, which doesn't know the
  // authority that signed the test server's certificate.
  HttpClientOptions system_store_only;
  system_store_only.time_limit = seconds(20);
  const HttpOutcome refused = make_client(system_store_only).fetch(get(secure.url("/feed.json")), kNoCap);
  EXPECT_EQ(refused.end, TransferEnd::failed);
  EXPECT_FALSE(refused.response);
  EXPECT_THAT(refused.error, HasSubstr("certificate"));

  const HttpOutcome trusted = make_client(trusting(secure)).fetch(get(secure.url("/feed.json")), kNoCap);
  ASSERT_EQ(trusted.end, TransferEnd::complete) << trusted.error;
  EXPECT_EQ(trusted.response->body, "{}");

  HttpClientOptions missing_authority;
  missing_authority.trust.extra_ca_file = server_dir_ / "no-such-ca.pem";
  // Calls create directly, because make_client would throw. A missing authority file is reported
  // here with its name, before any request is made.
  const auto not_built = HttpClient::create(missing_authority);
  ASSERT_FALSE(not_built);
  EXPECT_THAT(not_built.error(), HasSubstr("no-such-ca.pem"));
}

TEST_F(HttpTest, TimeLimitEndsATransferThatStalls) {
  // The server sends 100 of the 1000 bytes and then goes quiet, so the limit runs out after the
  // head has been received.
  server_.serve("/feed.json", Route{.body = pattern_bytes(1000), .stall_after = 100});
  HttpClientOptions options = loopback_options();
  options.time_limit = milliseconds(1000);

  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome outcome = make_client(options).fetch(get(server_.url("/feed.json")), kNoCap);

  // The limit is 1 second. The wider bound allows for a slow machine yet stays well under the
  // usual 20 seconds, so it still shows that the shorter limit was applied.
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(outcome.end, TransferEnd::failed);
  ASSERT_TRUE(outcome.response) << "the head arrived before the body stalled";
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_THAT(outcome.error, StartsWith("Timeout was reached: "));
}

TEST_F(HttpTest, IdleLimitEndsAStallButLetsASlowSteadyBodyFinish) {
  server_.serve("/stalls.bin", Route{.body = pattern_bytes(100'000), .stall_after = 1000});
  server_.serve("/slow.bin", Route{.body = pattern_bytes(30'000), .bytes_per_second = 15'000});
  HttpClientOptions options = loopback_options();
  // Zero must switch the total limit off, so that the idle limit alone decides how both transfers
  // end.
  options.time_limit = milliseconds(0);
  options.idle_limit = seconds(1);
  auto client = make_client(options);

  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome stalled = client.fetch(get(server_.url("/stalls.bin")), kNoCap);
  EXPECT_LT(seconds_since(start), 12.0) << "libcurl averages the speed over about five seconds";
  EXPECT_EQ(stalled.end, TransferEnd::failed);
  EXPECT_THAT(stalled.error, HasSubstr("too slow"));

  // 30,000 bytes at 15,000 a second take about 2 seconds. That is longer than the idle limit of 1
  // second, but data keeps arriving, so the transfer may finish.
  const HttpOutcome slow = client.fetch(get(server_.url("/slow.bin")), kNoCap);
  ASSERT_EQ(slow.end, TransferEnd::complete) << slow.error;
  EXPECT_EQ(slow.response->body, pattern_bytes(30'000));
}

TEST_F(HttpTest, CancelEndsAStalledTransferPromptlyAsCancelled) {
  server_.serve("/stalls.bin", Route{.body = pattern_bytes(100'000), .stall_after = 1000});
  server_.serve("/whole.bin", Route{.body = pattern_bytes(5000)});
  // Atomic because the canceller thread sets it while the transfer reads it through the hook. The
  // hook holds a reference, so the flag is declared before the client and outlives it.
  std::atomic<bool> cancel{false};
  HttpClientOptions options = loopback_options();
  options.time_limit = milliseconds(0);
  options.idle_limit = seconds(60);
  options.cancel_requested = [&] { return cancel.load(); };
  auto client = make_client(options);

  const HttpOutcome untouched = client.fetch(get(server_.url("/whole.bin")), kNoCap);
  ASSERT_EQ(untouched.end, TransferEnd::complete) << "an unused hook changes nothing: " << untouched.error;

  // A plain variable is enough: the thread writes it before it ends, and the test reads it after
  // join, which orders the two.
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Half a second gives the head time to arrive and the body time to stall, so the cancel lands
    // in the middle of a transfer.
    std::this_thread::sleep_for(milliseconds(500));
    cancelled_at = std::chrono::steady_clock::now();
    cancel = true;
  });
  // Fetch and stream both honour the hook; the stall gives libcurl nothing to wake it but its
  // own once-a-second poll.
  const HttpOutcome stalled = client.stream(get(server_.url("/stalls.bin")),
                                            StreamHandlers{.on_chunk = [](std::string_view) { return Flow::proceed; }});
  // The join has to come before cancelled_at is read, and also before the thread object is
  // destroyed, since destroying a joinable thread ends the program.
  canceller.join();
  EXPECT_LT(seconds_since(cancelled_at), 3.0) << "well before the 60 s idle limit";
  EXPECT_EQ(stalled.end, TransferEnd::cancelled);
  EXPECT_EQ(stalled.error, "");
  EXPECT_TRUE(stalled.response) << "the head had arrived";

  // The flag is still set, so a route that worked a moment ago now ends as cancelled. The caller
  // has to clear the flag before using the client again.
  const HttpOutcome already = client.fetch(get(server_.url("/whole.bin")), kNoCap);
  EXPECT_EQ(already.end, TransferEnd::cancelled);
}

TEST_F(HttpTest, StreamHandsOverChunksAndStopsWhenTheCallerSays) {
  // 3 MiB at no more than 256 KiB a chunk needs at least 12 chunks, so the pieces really do have
  // to be joined in order.
  const std::string model = pattern_bytes(3 * 1024 * 1024);
  server_.serve("/model.bin", Route{.body = model});
  server_.serve("/missing.bin", Route{.status = 404, .body = "gone"});
  server_.serve("/broken.bin", Route{.body = model, .close_after = 1000});
  auto client = make_client(loopback_options());

  std::string received;
  int heads = 0;
  const HttpOutcome whole =
      client.stream(get(server_.url("/model.bin")), StreamHandlers{.on_head =
                                                                       [&](const HttpResponse&) {
                                                                         ++heads;
                                                                         return Flow::proceed;
                                                                       },
                                                                   .on_chunk =
                                                                       [&](std::string_view chunk) {
                                                                         EXPECT_LE(chunk.size(), 256u * 1024u);
                                                                         received.append(chunk);
                                                                         return Flow::proceed;
                                                                       }});
  ASSERT_EQ(whole.end, TransferEnd::complete) << whole.error;
  EXPECT_EQ(heads, 1);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 3 MiB strings.
  EXPECT_TRUE(received == model);

  std::size_t chunks = 0;
  const HttpOutcome cancelled =
      client.stream(get(server_.url("/model.bin")), StreamHandlers{.on_chunk = [&](std::string_view) {
                      ++chunks;
                      return Flow::stop;
                    }});
  EXPECT_EQ(cancelled.end, TransferEnd::stopped);
  EXPECT_EQ(cancelled.error, "");
  // Stopping on the first chunk must hold even though more data is on its way: the handler isn't
  // called again.
  EXPECT_EQ(chunks, 1u);

  bool body_seen = false;
  // The head handler sees the status before any body. Stopping there keeps the text of an error
  // page from being written out as if it were the file.
  const HttpOutcome refused = client.stream(
      get(server_.url("/missing.bin")),
      StreamHandlers{.on_head = [](const HttpResponse& head) { return head.success() ? Flow::proceed : Flow::stop; },
                     .on_chunk =
                         [&](std::string_view) {
                           body_seen = true;
                           return Flow::proceed;
                         }});
  EXPECT_EQ(refused.end, TransferEnd::stopped);
  EXPECT_EQ(refused.response->status_text(), "404 Not Found");
  EXPECT_FALSE(body_seen);

  // The connection closes after 1000 bytes of a 3 MiB body. The outcome keeps the head it
  // received, but the end and the error text show that the body is incomplete.
  const HttpOutcome broken = client.stream(get(server_.url("/broken.bin")),
                                           StreamHandlers{.on_chunk = [](std::string_view) { return Flow::proceed; }});
  EXPECT_EQ(broken.end, TransferEnd::failed) << "a server hanging up is a transport failure, not a stop";
  EXPECT_TRUE(broken.response);
  EXPECT_NE(broken.error, "");
}

TEST_F(HttpTest, AnExceptionInAHandlerEndsTheTransferAndReachesTheCaller) {
  server_.serve("/model.bin", Route{.body = pattern_bytes(10'000)});
  auto client = make_client(loopback_options());
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which doesn't fit a chunk handler.
  const StreamHandlers throwing{.on_chunk = [](std::string_view) -> Flow { throw std::runtime_error("disk full"); }};

  // The caller gets the handler's own exception type, not an outcome marked as failed, so a write
  // error can't be mistaken for a network one.
  EXPECT_THROW(client.stream(get(server_.url("/model.bin")), throwing), std::runtime_error);
}

TEST_F(HttpTest, FetchRefusesABodyLargerThanItsCap) {
  server_.serve("/sized.json", Route{.body = pattern_bytes(1000)});
  server_.serve("/unsized.json", Route{.body = pattern_bytes(1000), .no_content_length = true});
  auto client = make_client(loopback_options());

  // The cap is inclusive: 1000 bytes fit a cap of 1000, and 999 below is the first value that
  // refuses them.
  const HttpOutcome fits = client.fetch(get(server_.url("/sized.json")), 1000);
  ASSERT_EQ(fits.end, TransferEnd::complete) << fits.error;
  EXPECT_EQ(fits.response->body.size(), 1000u);

  // One route announces its length and the other doesn't, so the second excess can be found only
  // by counting the bytes as they arrive. Both must give the same error and keep the response.
  for (const char* path : {"/sized.json", "/unsized.json"}) {
    const HttpOutcome too_big = client.fetch(get(server_.url(path)), 999);
    EXPECT_EQ(too_big.end, TransferEnd::failed) << path;
    EXPECT_TRUE(too_big.response) << path;
    EXPECT_EQ(too_big.error, "the response body is larger than the limit of 999 bytes") << path;
  }
}

}  // namespace
}  // namespace qv

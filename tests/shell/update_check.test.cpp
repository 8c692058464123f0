/*
 * Tests the update check first as pure functions over preferences, versions and feeds, then as
 * commands sent through the dispatch harness. Feed text is parsed, its version compared with the
 * running one, and the outcome returned as a JSON answer, where a failed check is an error text
 * and not a failed command. The command fixtures swap in a movable clock and a recording opener,
 * and the feed fixture adds a local HTTPS server reached through an endpoints file. Successive
 * commands in a test share the stored preferences, so their order matters. The replaced hooks
 * point into the fixture and are cleared before it goes away.
 */
#include "shell/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/url_opener.h"
#include "shell/endpoints.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::DispatchHarness;
using testing::Sandbox;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kNow = 1'800'000'000;  // a Unix second in 2027

// Keeps a null pointer apart from an empty string, so a table can expect a link that is absent or
// one that is present but empty.
std::optional<std::string> text(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// ---- pure parts ------------------------------------------------------------------------------

TEST(UpdatePrefs, AreWrittenInTheirFixedFormAndReadStrictly) {
  // Key order, two-space indent and the missing final line feed are all part of the form.
  EXPECT_EQ(format_update_prefs({.snooze_until_unix = 5, .last_check_unix = 7, .auto_check = false}),
            "{\n  \"snooze_until_unix\": 5,\n  \"last_check_unix\": 7,\n  \"auto_check\": false\n}");

  // Missing numbers read as 0 and a missing switch as false, while unknown keys are skipped. The
  // last row holds the largest unsigned 64-bit value, which must survive without passing through a
  // double.
  const std::pair<const char*, UpdatePrefs> valid[] = {
      {R"({"snooze_until_unix": 1, "last_check_unix": 2, "auto_check": true})", {1, 2, true}},
      {R"({"snooze_until_unix": 1, "last_check_unix": 2})", {1, 2, false}},
      {R"({"auto_check": true, "other": [1, {"x": null}]})", {0, 0, true}},
      {R"({"last_check_unix": 18446744073709551615, "auto_check": false})", {0, 18446744073709551615ULL, false}},
  };
  for (const auto& [json, expected] : valid) {
    auto parsed = parse_update_prefs(json);
    ASSERT_TRUE(parsed) << json << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << json;
  }

  // Numbers must be written as plain unsigned integers: 1.0 and 1e3 are refused although their
  // values are whole, and 18446744073709551616 is one past the 64-bit limit. Bad UTF-8 is refused
  // even under a key that would be ignored.
  const char* invalid[] = {
      R"({"auto_check": null})",
      R"({"auto_check": 1})",
      R"({"last_check_unix": -1})",
      R"({"last_check_unix": 1.0})",
      R"({"last_check_unix": 1e3})",
      R"({"last_check_unix": 18446744073709551616})",
      R"({"last_check_unix": "5"})",
      R"({"last_check_unix": 1, "last_check_unix": 2})",
      R"([1, 2, true])",
      "{\"x\": \"\xff\"}",
      R"({"auto_check": true} x)",
  };
  for (const char* json : invalid) EXPECT_FALSE(parse_update_prefs(json)) << json;
}

TEST(UpdatePrefs, AMissingOrInvalidFileReadsAsTheDefaults) {
  Sandbox sandbox;
  EXPECT_EQ(load_update_prefs(), (UpdatePrefs{0, 0, true}));
  // The snooze of 9 is valid by itself but is dropped with the rest, since one bad field rejects
  // the whole file.
  sandbox.write_file(update_prefs_file_path(), R"({"snooze_until_unix": 9, "auto_check": null})");
  EXPECT_EQ(load_update_prefs(), (UpdatePrefs{0, 0, true}));
  // Without the bad switch the file is valid, so 9 is kept and the missing switch reads as false,
  // the opposite of the default for a missing file.
  sandbox.write_file(update_prefs_file_path(), R"({"snooze_until_unix": 9})");
  EXPECT_EQ(load_update_prefs(), (UpdatePrefs{9, 0, false}));
}

TEST(ParseVersion, ReadsMajorMinorAndTheLeadingDigitsOfThePatch) {
  using V = VersionNumber;
  // Outer whitespace, Unicode spaces included, and leading lowercase v's are dropped before the
  // text is split at dots. The major part must be a whole number; an unreadable minor becomes 0,
  // so "0.3-beta" gives 0.0.0. The patch takes leading digits only, so "+3" gives 0 although a
  // plus sign is accepted in the first two parts.
  const std::pair<const char*, std::optional<V>> cases[] = {
      {"0.2.3", V{0, 2, 3}},
      {" \t0.2.3\n", V{0, 2, 3}},
      {"\u3000\u00A00.2.3\u2003", V{0, 2, 3}},
      {"v0.3.0", V{0, 3, 0}},
      {"vv0.3.0", V{0, 3, 0}},
      {"0.2.3-beta", V{0, 2, 3}},
      {"0.2.3+build", V{0, 2, 3}},
      {"0.2.3.9", V{0, 2, 3}},
      {"1", V{1, 0, 0}},
      {"+1.+2.+3", V{1, 2, 0}},
      {"0.3-beta", V{0, 0, 0}},
      {"1..4", V{1, 0, 4}},
      {"2.x.3", V{2, 0, 3}},
      // A part too large for 64 bits is no number at all, wherever it stands.
      {"2.x.99999999999999999999", std::nullopt},
      {"0.99999999999999999999999.0", std::nullopt},
      {"0.+99999999999999999999999.0", std::nullopt},
      {"0.2.99999999999999999999999", std::nullopt},
      {"0.2.99999999999999999999999-beta", std::nullopt},
      {"18446744073709551615.1", V{18446744073709551615ULL, 1, 0}},
      {"18446744073709551616.1", std::nullopt},
      {"V0.3.0", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"1-rc.2", std::nullopt},
      {".1.2", std::nullopt},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(parse_version(version), expected) << '"' << version << '"';
}

TEST(UpdateAvailable, ComparesNumbersAndAFeedVersionThatCannotBeReadIsNoUpdate) {
  // 5000 digits serve both as a number far beyond 64 bits and as a text long enough to be
  // shortened in the error.
  const std::string ones(5000, '1');
  // The running version is 0.2.3. "0.10.0" is newer because parts compare as numbers, not as text.
  // "0.2.4-rc.1" has higher numbers but is a pre-release, which a running release is not offered;
  // in "0.2.4+build-5" the hyphen belongs to the build part, so it is offered.
  const std::pair<std::string, bool> cases[] = {
      {"v0.3.0", true},        {"vv0.3.0", true},   {"V0.3.0", false},    {" 0.2.3 ", false},
      {"0.2.3-beta", false},   {"0.2.3.9", false},  {"0.2.4.1", true},    {"1", true},
      {"0.3-beta", false},     {"0.2.2", false},    {"0.10.0", true},     {"", false},
      {"   ", false},          {"99999999999999999999.0", false},         {"99999999999999999999999.0.0", false},
      {ones, false},           {"0.99999999999999999999999.0", false},    {"0.2.99999999999999999999999", false},
      {"0.2.4-rc.1", false},   {"v1.0.0-beta", false},                    {"0.2.4+build-5", true},
  };
  for (const auto& [feed, expected] : cases) {
    EXPECT_EQ(is_update_available(feed, "0.2.3"), expected) << '"' << feed.substr(0, 40) << '"';
  }
  // A running pre-release is offered newer pre-releases and its own release.
  const std::tuple<const char*, const char*, bool> pre_release_cases[] = {
      {"0.2.5-rc.1", "0.2.4-rc.1", true},
      {"0.2.4", "0.2.4-rc.1", true},
      {"0.2.4-rc.1", "0.2.4-rc.1", false},
      {"0.2.3", "0.2.4-rc.1", false},
  };
  // 0.2.4 has the same three numbers as the running 0.2.4-rc.1, so the pre-release mark has to
  // decide that the release is newer.
  for (const auto& [feed, current, expected] : pre_release_cases) {
    EXPECT_EQ(is_update_available(feed, current), expected) << feed << " for " << current;
  }
  for (const char* overflowing : {"0.99999999999999999999999.0", "0.2.99999999999999999999999"}) {
    // Parsing the feed succeeds because the version is still plain text there; update_found is
    // what rejects it as a number.
    auto read = parse_update_feed(std::string(R"({"version":")") + overflowing + R"("})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(update_found(*read, "feed").error,
              "The update feed's version \"" + std::string(overflowing) + "\" is not a version number, so no update is offered.");
  }

  // The answer says why there is no update, showing only the start of a long version.
  auto feed = parse_update_feed(R"({"version":")" + ones + R"("})");
  ASSERT_TRUE(feed) << feed.error();
  const UpdateCheckResult long_version = update_found(*feed, "feed");
  EXPECT_FALSE(long_version.update_available);
  // Of the 5000 digits the first 40 are shown, followed by one ellipsis character.
  EXPECT_EQ(long_version.error, "The update feed's version \"" + std::string(40, '1') +
                                    "\u2026\" is not a version number, so no update is offered.");
  feed = parse_update_feed(R"({"version":"99.0.0"})");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_TRUE(update_found(*feed, "feed").update_available);
  EXPECT_EQ(update_found(*feed, "feed").error, std::nullopt);
  // Neither has a numeric form: equal texts once trimmed are no update.
  EXPECT_FALSE(is_update_available(" nightly ", "nightly"));
  // With no numbers to compare, a trimmed text that differs from the running one counts as an
  // update.
  EXPECT_TRUE(is_update_available("nightly-2", "nightly"));
}

TEST(UpdateFeed, ChannelLinksWinByBeingPresentAndTheDebDigestIsNeverUsed) {
  struct Case {
    const char* feed;
    // nsis_url carries the AppImage link and msi_url the deb link; nullptr in these columns
    // expects no value.
    const char* nsis;
    const char* msi;
    const char* sha;
  };
  // A channel's url wins as soon as it is a string, so the empty one in the first row hides "L",
  // while a missing or null url falls back to the top-level link. The digest comes from the
  // AppImage channel, then from the top level: the third row gives "t", not the deb channel's "x".
  const Case cases[] = {
      {R"({"version":"1","channels":{"appimage":{"url":"","sha256":"c"}},"appimage_url":"L"})", "", nullptr, "c"},
      {R"({"version":"1","channels":{"appimage":{"sha256":"c"}},"appimage_url":"L","sha256":"t"})", "L", nullptr, "c"},
      {R"({"version":"1","channels":{"appimage":{"url":"A"},"deb":{"url":"D","sha256":"x"}},"sha256":"t"})", "A",
       "D", "t"},
      {R"({"version":"1","channels":{"appimage":null,"deb":{"url":null}},"appimage_url":"L","deb_url":"M"})", "L", "M",
       nullptr},
      {R"({"version":"1","channels":null,"appimage_url":"L","deb_url":"M","sha256":"t"})", "L", "M", "t"},
      {R"({"version":"1","notes":null})", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto feed = parse_update_feed(c.feed);
    ASSERT_TRUE(feed) << c.feed << ": " << feed.error();
    const UpdateCheckResult result = update_found(*feed, "feed");
    EXPECT_EQ(result.nsis_url, text(c.nsis)) << c.feed;
    EXPECT_EQ(result.msi_url, text(c.msi)) << c.feed;
    EXPECT_EQ(result.sha256, text(c.sha)) << c.feed;
  }
}

TEST(UpdateFeed, IsInvalidForAMissingVersionAWrongTypeOrAKeyGivenTwice) {
  // Type errors carry the full path to the field, such as channels.appimage.url, while a duplicate
  // is named by its key alone even when nested. A wrong type at the root has no path to show.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":3})", "`version`: invalid type: integer `3`, expected a string"},
      {R"({"version":null})", "`version`: invalid type: null, expected a string"},
      {R"({"version":"1","version":"2"})", "duplicate key `version`"},
      {R"({"version":"1","channels":{"deb":{"url":"a","url":"b"}}})", "duplicate key `url`"},
      {R"({"version":"1","channels":[]})", "`channels`: invalid type: sequence, expected an object"},
      {R"({"version":"1","channels":{"appimage":{"url":5}}})",
       "`channels.appimage.url`: invalid type: integer `5`, expected a string"},
      {R"({"version":"1","deb_url":false})", "`deb_url`: invalid type: boolean `false`, expected a string"},
      {R"(["1"])", "invalid type: sequence, expected struct UpdateFeed"},
  };
  for (const auto& [feed, error] : cases) {
    auto parsed = parse_update_feed(feed);
    ASSERT_FALSE(parsed) << feed;
    EXPECT_EQ(parsed.error(), error) << feed;
  }
  // Unknown keys are ignored at every level shown here, including an unknown channel, and a
  // channel without a url is valid.
  EXPECT_TRUE(parse_update_feed(R"({"version":"1","extra":{"a":[1]},"channels":{"win":{},"deb":{"size":3}}})"));
}

// ---- commands --------------------------------------------------------------------------------

// A sandbox with a clock the test moves, a short feed time limit and an opener that records.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears a value inherited from the machine, which could otherwise send the commands to other
    // addresses.
    sandbox_.set_env(kEndpointsFileVariable, std::nullopt);
    // The clock reads now_ at each call, so a test moves time by assigning to it. Two seconds keep
    // the slow-feed case short.
    set_update_check_overrides_for_tests(UpdateCheckOverrides{
        .clock = [this] { return std::chrono::system_clock::time_point(seconds(now_.load())); },
        .time_limit = seconds(2)});
    // The address is recorded before the outcome is chosen, so a failed open also appears in the
    // list.
    platform::set_opener_for_tests([this](const std::string& uri) -> Status {
      std::lock_guard guard(opened_lock_);
      opened_.push_back(uri);
      if (opener_error_.empty()) return {};
      return fail(opener_error_);
    });
  }
  // Both hooks capture this fixture, so they must be gone before its members are destroyed.
  void TearDown() override {
    set_update_check_overrides_for_tests({});
    platform::set_opener_for_tests({});
  }

  // Needs a preferences file that already exists and parses, so call it after a command that
  // writes one.
  UpdatePrefs stored_prefs() { return parse_update_prefs(sandbox_.read_file(update_prefs_file_path())).value(); }
  // Returns a copy made under the lock the opener takes, so the caller's list cannot change while
  // it is read.
  std::vector<std::string> opened() {
    std::lock_guard guard(opened_lock_);
    return opened_;
  }
  // Each call replaces the whole file; roots set by an earlier call are not merged in.
  void write_endpoints(const Json& overrides) {
    const auto file = sandbox_.root() / "endpoints.json";
    sandbox_.write_file(file, to_pretty_json(overrides));
    sandbox_.set_env(kEndpointsFileVariable, file.string());
  }

  Sandbox sandbox_;
  DispatchHarness harness_;
  // Atomic so the clock can be read from whichever thread runs a command while the test moves it.
  std::atomic<std::int64_t> now_{kNow};
  std::mutex opened_lock_;
  std::vector<std::string> opened_;
  // Empty lets the opener succeed; other text is the error it returns.
  std::string opener_error_;
};

// The same, with the maker's site and the code host on a local HTTPS server.
class UpdateFeedTest : public UpdateCommandsTest {
 protected:
  // The base must run first: it clears the endpoints variable that write_endpoints then sets, so
  // the reverse order would lose the local server's address.
  void SetUp() override {
    UpdateCommandsTest::SetUp();
    write_endpoints(Json{{"update_site_root", server_.url("/site/")},
                         {"code_host_root", server_.url("/code/")},
                         {"extra_ca_file", server_.ca_file().string()}});
  }

  std::string feed_url() const { return server_.url("/site/updates/linux.json"); }
  void serve_feed(const test::Route& route) { server_.serve("/site/updates/linux.json", route); }
  void serve_feed(const std::string& body) {
    serve_feed(test::Route{.body = body, .content_type = "application/json"});
  }
  // Counts what the server recorded without looking at the path.
  std::size_t feed_requests() const { return server_.requests().size(); }

  // The complete answer expected from a failed check. Comparing all of it also catches a version
  // or link left over from a feed that was partly read.
  Json failure(const std::string& error) const {
    return Json{{"currentVersion", "0.2.3"}, {"latestVersion", nullptr}, {"updateAvailable", false},
                {"notes", nullptr},          {"nsisUrl", nullptr},       {"msiUrl", nullptr},
                {"sha256", nullptr},         {"feedUrl", feed_url()},    {"error", error},
                {"skippedSnooze", false}};
  }
  // One shape serves each reason for skipping, whether a snooze, the six-hour limit or the switch;
  // the answer does not tell them apart.
  Json skipped() const {
    Json answer = failure("");
    answer["error"] = nullptr;
    answer["skippedSnooze"] = true;
    return answer;
  }

  // As a member of the derived class it is built after sandbox_, whose folder it uses, and
  // destroyed before it.
  test::TestServer server_{sandbox_.root() / "server", test::TestServer::Scheme::https};
};

TEST_F(UpdateFeedTest, AFeedWithChannelsAnswersEveryFieldAndRecordsTheTimeOfAsking) {
  // The top-level link and digest differ from the channel's on purpose, so an answer holding
  // old.AppImage or "cc" would show the wrong source was taken.
  serve_feed(R"({"version": "0.3.0", "notes": "Faster export.", "extra": 1,
                 "channels": {"appimage": {"url": "https://x/q.AppImage", "sha256": "aa"},
                              "deb": {"url": "https://x/q.deb", "sha256": "bb"}},
                 "appimage_url": "https://x/old.AppImage", "sha256": "cc"})");
  const Json answer = harness_.ok("check_for_updates");
  EXPECT_EQ(to_compact_json(answer),
            R"({"currentVersion":"0.2.3","latestVersion":"0.3.0","updateAvailable":true,"notes":"Faster export.",)"
            R"("nsisUrl":"https://x/q.AppImage","msiUrl":"https://x/q.deb","sha256":"aa","feedUrl":")" +
                feed_url() + R"(","error":null,"skippedSnooze":false})");

  const auto requests = server_.requests();
  // Stops here on a wrong count, because the next lines index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/site/updates/linux.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quorvane/0.2.3");
  // No file existed before, so the defaults are written out with just the time of the check filled
  // in.
  EXPECT_EQ(sandbox_.read_file(update_prefs_file_path()),
            "{\n  \"snooze_until_unix\": 0,\n  \"last_check_unix\": 1800000000,\n  \"auto_check\": true\n}");
}

TEST_F(UpdateFeedTest, AFeedWithoutChannelsTakesTheTopLevelLinksAndTheVersionAsReceived) {
  serve_feed(R"({"version": " 0.2.3 ", "appimage_url": "https://x/a", "deb_url": "https://x/d", "sha256": "t"})");
  Json answer = harness_.ok("check_for_updates");
  // The spaces stay in the reported version, although the comparison trims them and finds 0.2.3
  // equal to the running one.
  EXPECT_EQ(answer["latestVersion"], " 0.2.3 ");
  EXPECT_EQ(answer["updateAvailable"], false);
  EXPECT_EQ(answer["notes"], nullptr);
  EXPECT_EQ(answer["nsisUrl"], "https://x/a");
  EXPECT_EQ(answer["msiUrl"], "https://x/d");
  EXPECT_EQ(answer["sha256"], "t");
  EXPECT_EQ(answer["error"], nullptr);

  // Ten redirects are followed to the feed.
  server_.serve("/feed.json", test::Route{.body = R"({"version": "1.0.0"})"});
  serve_feed(test::Route{.redirect = test::Redirect{.to = "/feed.json", .count = 10}});
  answer = harness_.ok("check_for_updates");
  EXPECT_EQ(answer["latestVersion"], "1.0.0");
  // The answer gives the address that was asked for, not the one the redirects led to.
  EXPECT_EQ(answer["feedUrl"], feed_url());
}

TEST_F(UpdateFeedTest, EveryFailureIsAnAnswerWithItsTextAndStillMovesTheLastCheck) {
  // The redirect target is a valid feed, so the case with 11 redirects can fail only by passing
  // the limit of ten.
  server_.serve("/feed.json", test::Route{.body = R"({"version": "1.0.0"})"});
  struct Case {
    test::Route route;
    std::string error_start;
    // An empty part matches any text; it is filled in where the words after the fixed start matter
    // too.
    std::string error_part;
  };
  // The 599 case carries a valid feed to show that the status is judged before the body. The last
  // body has over 230 bytes and would need more than 11 seconds at 20 bytes a second, so the
  // two-second limit cuts it off; as the answer had begun, the timeout is reported as invalid JSON
  // and not as an unreachable server.
  const Case cases[] = {
      {test::Route{.status = 404, .body = "gone"}, "Update feed returned HTTP 404 Not Found — try again later.", ""},
      {test::Route{.status = 599, .body = R"({"version": "9"})"},
       "Update feed returned HTTP 599 <unknown status code> — try again later.", ""},
      {test::Route{.body = R"({"version": "1.0.0",)"}, "Update feed JSON invalid: ", ""},
      {test::Route{.body = R"({"version": "1.0.0", "version": "2.0.0"})"},
       "Update feed JSON invalid: duplicate key `version`", ""},
      {test::Route{.body = R"({"version": 1})"}, "Update feed JSON invalid: `version`: invalid type", ""},
      {test::Route{.redirect = test::Redirect{.to = "/feed.json", .count = 11}}, "Could not reach update server: ",
       "redirect"},
      {test::Route{.body = std::string(R"({"version": "1.0.0", "notes": ")") + std::string(200, 'n') + "\"}",
                   .bytes_per_second = 20},
       "Update feed JSON invalid: ", "Timeout"},
  };
  for (const auto& c : cases) {
    serve_feed(c.route);
    // Gives each case its own time, so a last check left by the previous case cannot pass for a
    // new one.
    now_ += 60;
    const auto started = std::chrono::steady_clock::now();
    Json answer = harness_.ok("check_for_updates");
    const std::string error = answer["error"].get<std::string>();
    EXPECT_THAT(error, StartsWith(c.error_start));
    EXPECT_THAT(error, HasSubstr(c.error_part));
    // The error is taken from the answer because its tail can vary; the other fields must match
    // exactly.
    EXPECT_EQ(answer, failure(error));
    // Eight seconds lie between the two-second limit and the eleven the slow body would take, so
    // passing proves the transfer was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(8)) << error;
    EXPECT_EQ(stored_prefs().last_check_unix, static_cast<std::uint64_t>(now_.load())) << error;
  }
}

TEST_F(UpdateFeedTest, ANetworkFailureBeforeAnAnswerSaysTheServerWasNotReached) {
  // Nothing listens on the discard port of 127.0.0.1 in the sandboxes we run in.
  write_endpoints(Json{{"update_site_root", "https://127.0.0.1:9/site/"}});
  Json answer = harness_.ok("check_for_updates");
  EXPECT_THAT(answer["error"].get<std::string>(), StartsWith("Could not reach update server: "));
  EXPECT_EQ(answer["feedUrl"], "https://127.0.0.1:9/site/updates/linux.json");

  // An endpoints file that cannot be read stops the check before any request.
  write_endpoints(Json{{"update_site_root", 5}});
  answer = harness_.ok("check_for_updates");
  EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("update_site_root"));
  // With no readable endpoints file, the answer falls back to the built-in feed address.
  EXPECT_EQ(answer["feedUrl"], "https://quorvane.app/updates/linux.json");
  EXPECT_EQ(feed_requests(), 0u);
}

TEST_F(UpdateFeedTest, TheAutomaticCheckRunsEverySixHoursAtMost) {
  serve_feed(R"({"version": "0.3.0"})");
  // The stored last check is 0, so the time passed is all of kNow, far more than six hours.
  EXPECT_EQ(harness_.ok("check_for_updates_auto")["latestVersion"], "0.3.0") << "never checked before";
  EXPECT_EQ(feed_requests(), 1u);

  // One second short of six hours, which is 21,600 seconds; the single second added later makes
  // the check due.
  now_ += 21'599;
  const std::string before = sandbox_.read_file(update_prefs_file_path());
  EXPECT_EQ(harness_.ok("check_for_updates_auto"), skipped());
  EXPECT_EQ(sandbox_.read_file(update_prefs_file_path()), before) << "a skipped check writes nothing";
  EXPECT_EQ(feed_requests(), 1u);

  now_ += 1;
  EXPECT_EQ(harness_.ok("check_for_updates_auto")["skippedSnooze"], false);
  EXPECT_EQ(feed_requests(), 2u);

  // A clock that went back counts as no time passed.
  now_ -= 100'000;
  // The clock now stands before the stored last check. Taken as an unsigned difference, that would
  // wrap to a huge interval and wrongly allow the check.
  EXPECT_EQ(harness_.ok("check_for_updates_auto"), skipped());

  // A failed manual check counts as a check too.
  now_ = kNow + 500'000;
  serve_feed(test::Route{.status = 500});
  EXPECT_THAT(harness_.ok("check_for_updates")["error"].get<std::string>(), HasSubstr("500 Internal Server Error"));
  // 21,000 seconds is still under six hours from the failed check, though well over from the last
  // successful one, so the skip proves the failure was recorded.
  now_ += 21'000;
  EXPECT_EQ(harness_.ok("check_for_updates_auto"), skipped());
  EXPECT_EQ(feed_requests(), 3u);
}

TEST_F(UpdateFeedTest, TheAutoCheckSwitchComesFromTheFileAlone) {
  serve_feed(R"({"version": "0.3.0"})");
  // A file without the switch turns automatic checks off; every write keeps it off.
  sandbox_.write_file(update_prefs_file_path(), R"({"snooze_until_unix": 0, "last_check_unix": 0})");
  EXPECT_EQ(harness_.ok("check_for_updates_auto"), skipped());
  EXPECT_EQ(harness_.ok("check_for_updates")["latestVersion"], "0.3.0");
  // The manual check ignores the switch but writes it back as it was read.
  EXPECT_EQ(stored_prefs(), (UpdatePrefs{0, kNow, false}));
  EXPECT_EQ(harness_.ok("snooze_update_check"), nullptr);
  EXPECT_FALSE(stored_prefs().auto_check);

  // An invalid switch makes the whole file invalid: the defaults turn automatic checks on.
  sandbox_.write_file(update_prefs_file_path(),
                      R"({"snooze_until_unix": 0, "last_check_unix": 0, "auto_check": null})");
  // The defaults also set the last check to 0, so the check is due at once, and saving it replaces
  // the invalid file with a valid one.
  EXPECT_EQ(harness_.ok("check_for_updates_auto")["latestVersion"], "0.3.0");
  EXPECT_EQ(stored_prefs(), (UpdatePrefs{0, kNow, true}));
}

TEST_F(UpdateFeedTest, ASnoozeQuietsAutomaticChecksForOneDayButNotManualOnes) {
  serve_feed(R"({"version": "0.3.0"})");
  EXPECT_EQ(harness_.ok("snooze_update_check"), nullptr);
  EXPECT_EQ(stored_prefs(), (UpdatePrefs{kNow + 86'400, 0, true})) << "written from the defaults";

  // One second before the snooze ends: 86,400 seconds make a day.
  now_ += 86'399;
  EXPECT_EQ(harness_.ok("check_for_updates_auto"), skipped());
  EXPECT_EQ(feed_requests(), 0u);

  EXPECT_EQ(harness_.ok("check_for_updates")["latestVersion"], "0.3.0");
  // The manual check moves only the last check and leaves the snooze's end alone.
  EXPECT_EQ(stored_prefs(), (UpdatePrefs{kNow + 86'400, kNow + 86'399, true})) << "the snooze stays";

  // A second snooze starts from now; it does not add to the first.
  EXPECT_EQ(harness_.ok("snooze_update_check"), nullptr);
  EXPECT_EQ(stored_prefs().snooze_until_unix, static_cast<std::uint64_t>(kNow + 86'399 + 86'400));

  // Equal to the snooze's end is past it; then the six-hour rule applies again.
  now_ = kNow + 86'399 + 86'400;
  // The last manual check is exactly a day old here, so the six-hour rule lets this one through
  // and only the snooze's boundary is tested.
  EXPECT_EQ(harness_.ok("check_for_updates_auto")["skippedSnooze"], false);
  EXPECT_EQ(feed_requests(), 2u);
}

TEST_F(UpdateCommandsTest, AClockBefore1970ReadsAsZero) {
  // Converted straight to unsigned, -5 would become a time in the far future; read as 0 it gives a
  // snooze ending at 86,400.
  now_ = -5;
  EXPECT_EQ(harness_.ok("snooze_update_check"), nullptr);
  EXPECT_EQ(stored_prefs(), (UpdatePrefs{86'400, 0, true}));
}

TEST_F(UpdateCommandsTest, ASnoozeThatCannotBeSavedFailsButACheckGoesOn) {
  // The application-data folder's place is taken by a file.
  std::filesystem::remove_all(sandbox_.app_data());
  // The folder had to be removed first, since a file cannot be written over an existing folder.
  sandbox_.write_file(sandbox_.app_data(), "not a folder");
  const std::string error = harness_.error("snooze_update_check");
  EXPECT_FALSE(error.empty());
  EXPECT_THAT(error, ::testing::Not(HasSubstr("Quorvane")));

  write_endpoints(Json{{"update_site_root", "https://127.0.0.1:9/"}});
  // The last check cannot be saved here either, yet the error is about the network, so the failed
  // save did not end the check.
  EXPECT_THAT(harness_.ok("check_for_updates")["error"].get<std::string>(),
              StartsWith("Could not reach update server: "));
}

TEST_F(UpdateCommandsTest, OpensOnlyHttpsAddressesUnderTheMakersSiteOrTheCodeHost) {
  // The second value is the text the opener must receive: the address with outer whitespace
  // removed, Unicode spaces included.
  const std::pair<const char*, const char*> allowed[] = {
      {"https://quorvane.app/downloads/Quorvane.AppImage", "https://quorvane.app/downloads/Quorvane.AppImage"},
      {"  https://github.com/quorvane/releases \t\n", "https://github.com/quorvane/releases"},
      {"\u3000https://github.com/x\u00A0", "https://github.com/x"},
      {"https://quorvane.app/", "https://quorvane.app/"},
  };
  for (const auto& [url, expected] : allowed) {
    EXPECT_EQ(harness_.ok("open_update_download", Json{{"url", url}}), nullptr) << url;
    // back() on an empty list is undefined, so the test stops here if nothing was opened.
    ASSERT_FALSE(opened().empty());
    EXPECT_EQ(opened().back(), expected);
  }

  // An address must begin with a root exactly, letter case and closing slash included. The slash
  // is what keeps out a longer host name that merely starts with an allowed one, and it is also
  // why the bare host without a slash is refused.
  const char* refused[] = {
      "",
      "   ",
      "HTTPS://QUORVANE.APP/x",
      "https://Quorvane.app/x",
      "http://quorvane.app/x",
      "https://quorvane.app",
      "https://quorvane.app.example.com/x",
      "https://github.com.example.com/x",
      "https://example.com/https://github.com/",
      "file:///etc/passwd",
      "xhttps://github.com/",
  };
  const std::size_t opened_before = opened().size();
  for (const char* url : refused) {
    EXPECT_EQ(harness_.error("open_update_download", Json{{"url", url}}), "Download URL not allowed.") << url;
  }
  // An unchanged count shows that a refused address never reached the opener, not just that an
  // error came back.
  EXPECT_EQ(opened().size(), opened_before);

  // The address used next is allowed, so this text comes from the opener and is appended to the
  // command's own message.
  opener_error_ = "No application is registered as handling this file";
  EXPECT_EQ(harness_.error("open_update_download", Json{{"url", "https://github.com/a"}}),
            "Could not open download: No application is registered as handling this file");
}

TEST_F(UpdateCommandsTest, TheAllowedRootsFollowTheEndpointsFileButStayHttps) {
  write_endpoints(
      Json{{"update_site_root", "https://127.0.0.1:8443/site/"}, {"code_host_root", "http://127.0.0.1:9/"}});
  // The configured root replaces the built-in one instead of joining it, so the usual site is
  // refused right after this.
  EXPECT_EQ(harness_.ok("open_update_download", Json{{"url", "https://127.0.0.1:8443/site/a"}}), nullptr);
  EXPECT_EQ(harness_.error("open_update_download", Json{{"url", "https://quorvane.app/a"}}),
            "Download URL not allowed.");
  // This address lies under the configured code host root, but that root is plain HTTP, so it
  // allows nothing.
  EXPECT_EQ(harness_.error("open_update_download", Json{{"url", "http://127.0.0.1:9/a"}}),
            "Download URL not allowed.");
  EXPECT_EQ(opened(), std::vector<std::string>{"https://127.0.0.1:8443/site/a"});
}

}  // namespace
}  // namespace qv

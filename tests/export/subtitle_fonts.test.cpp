/*
 * Runs the ensure_subtitle_font command against a local test server in place of the font CDN, then
 * checks the files in the sandbox's fonts folder and the requests the server saw. For each of the
 * weights 400 and 700 the command tries a first address and falls back to a second. The request
 * list therefore shows both the order of attempts and what was skipped. font_id_from, which turns
 * a family name into the id used in addresses and file names, is also tested directly.
 */
#include "export/subtitle_fonts.h"

#include <thread>

#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "platform/files.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Route;
using test::TestServer;
using testing::DispatchHarness;
using testing::Sandbox;

// Debian's DejaVu fonts stand in for the CDN's files.
const fs::path kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The path the command asks for first, for example
// "/cdn/fontsource/fonts/inter@latest/latin-400-normal.ttf". The "/cdn" part comes from
// font_cdn_base in the fixture.
std::string first_address(const std::string& id, int weight) {
  return "/cdn/fontsource/fonts/" + id + "@latest/latin-" + std::to_string(weight) + "-normal.ttf";
}
// The fallback path, requested when the first address gives no usable font. Errors name this one,
// as the last address tried.
std::string second_address(const std::string& id, int weight) {
  return "/cdn/npm/@fontsource/" + id + "@latest/files/" + id + "-latin-" + std::to_string(weight) + "-normal.ttf";
}

class SubtitleFonts : public ::testing::Test {
 protected:
  // Points the program at the test server through an endpoints file. harness_ is already built
  // when this body runs, so the tests depend on the endpoints being read when a command is called.
  SubtitleFonts() : server_(sandbox_.sub("server")) {
    const Json overrides = {{"font_cdn_base", server_.url("/cdn/")}, {"allow_loopback_http", true}};
    const fs::path file = sandbox_.root() / "endpoints.json";
    sandbox_.write_file(file, overrides.dump());
    sandbox_.set_env(kEndpointsFileVariable, file.string());
  }

  fs::path fonts() const { return sandbox_.app_data() / "fonts"; }
  std::string bytes_of(const fs::path& file) const { return *platform::read_file_bytes(file); }
  // Paths in the order the server recorded them, so tests can compare the sequence of attempts and
  // not just their number.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }

  // Must be declared before server_, which is constructed from one of its folders; members are
  // built in this order and destroyed in reverse.
  Sandbox sandbox_;
  TestServer server_;
  DispatchHarness harness_;
};

TEST(FontId, FromTheFamilyName) {
  const std::pair<std::string, std::string> cases[] = {
      {" Open Sans ", "open-sans"},
      {"Noto Sans JP", "noto-sans-jp"},
      {"foo  bar", "foo--bar"},
      {"\u00dcbung Sans", "bung-sans"},
      {"Caf\u00e9 Bold", "caf--bold"},
      {"M+ 1p", "m--1p"},
      {std::string(80, 'a'), std::string(80, 'a')},
  };
  for (const auto& [family, id] : cases) {
    auto made = font_id_from(family);
    ASSERT_TRUE(made.ok()) << family;
    EXPECT_EQ(*made, id) << family;
  }
  // The first four leave nothing once hyphens and blanks are stripped; the last is one character
  // over the limit.
  for (const std::string& family : std::vector<std::string>{"---", "", "  ", "\u4e2d\u6587", std::string(81, 'a')}) {
    auto made = font_id_from(family);
    ASSERT_FALSE(made.ok()) << family;
    EXPECT_EQ(made.error(), "Invalid font id");
  }
}

TEST_F(SubtitleFonts, FetchesBothWeightsFromTheSecondAddressWhenTheFirstHasNone) {
  // Only the fallback addresses are served, so each first attempt ends in a 404.
  server_.serve(second_address("open-sans", 400), Route{.file = kRegularFont});
  server_.serve(second_address("open-sans", 700), Route{.file = kBoldFont});

  EXPECT_EQ(harness_.ok("ensure_subtitle_font", {{"fontId", " Open Sans "}}), fonts().string());
  EXPECT_EQ(bytes_of(fonts() / "open-sans-400.ttf"), bytes_of(kRegularFont));
  EXPECT_EQ(bytes_of(fonts() / "open-sans-700.ttf"), bytes_of(kBoldFont));
  EXPECT_EQ(testing::names_in(fonts()), (std::vector<std::string>{"open-sans-400.ttf", "open-sans-700.ttf"}))
      << "no partial file stays behind";
  // The first address is tried again for weight 700, although it already failed for 400.
  EXPECT_EQ(requested_paths(),
            (std::vector<std::string>{first_address("open-sans", 400), second_address("open-sans", 400),
                                      first_address("open-sans", 700), second_address("open-sans", 700)}));
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("User-Agent"), "Quorvane/0.1");

  // Forgets the earlier four requests, so the check below sees only those of the second call.
  server_.clear_requests();
  EXPECT_EQ(harness_.ok("ensure_subtitle_font", {{"fontId", "Open Sans"}}), fonts().string());
  EXPECT_TRUE(server_.requests().empty()) << "present files are not fetched again";
}

TEST_F(SubtitleFonts, AFileUnderAThousandBytesCountsAsMissing) {
  server_.serve(first_address("inter", 400), Route{.file = kRegularFont});
  // The limit is 1000 bytes: the 999-byte file is fetched again and overwritten, while the
  // 1000-byte one is kept. A file already present is judged by size alone, so its filler content
  // does not matter.
  sandbox_.write_file(fonts() / "inter-400.ttf", std::string(999, 'x'));
  sandbox_.write_file(fonts() / "inter-700.ttf", std::string(1000, 'x'));
  harness_.ok("ensure_subtitle_font", {{"fontId", "Inter"}});
  EXPECT_EQ(requested_paths(), std::vector<std::string>{first_address("inter", 400)});
  EXPECT_EQ(bytes_of(fonts() / "inter-400.ttf"), bytes_of(kRegularFont));
  EXPECT_EQ(bytes_of(fonts() / "inter-700.ttf"), std::string(1000, 'x'));
}

TEST_F(SubtitleFonts, BodiesThatAreNotFontsAreRefused) {
  const std::string regular = bytes_of(kRegularFont);
  // The size is checked before the signature: 500 zero bytes are reported as too small, not as
  // something other than a font. The page is over 1000 bytes and so reaches the signature check.
  // The last three replace the first four bytes of a real font with other accepted signatures; an
  // empty failure text means success.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"tiny", std::string(500, '\0'), "File too small from "},
      {"html", "<!doctype html>" + std::string(2000, ' '), "Not a font file from "},
      {"otto", "OTTO" + regular.substr(4), ""},
      {"ttc", "ttcf" + regular.substr(4), ""},
      {"apple", "true" + regular.substr(4), ""},
  };
  for (const auto& [id, body, failure] : cases) {
    // Both addresses serve the same body, so the fallback cannot rescue a refused one. Weight 700
    // is not served, which does not stop the accepted cases from succeeding.
    server_.serve(first_address(id, 400), Route{.body = body});
    server_.serve(second_address(id, 400), Route{.body = body});
    auto reply = harness_.call("ensure_subtitle_font", {{"fontId", id}});
    ASSERT_TRUE(reply.has_value());
    if (failure.empty()) {
      EXPECT_TRUE(reply->ok) << id << ": " << reply->value;
      continue;
    }
    EXPECT_EQ(reply->value, "Could not download font '" + id + "' (400): " + failure + server_.url(second_address(id, 400)));
    EXPECT_FALSE(fs::exists(fonts() / (id + "-400.ttf"))) << id;
    EXPECT_FALSE(fs::exists(fonts() / (id + "-400.ttf.part"))) << id;
  }
}

TEST_F(SubtitleFonts, AMissingRegularFailsWhileAMissingBoldDoesNot) {
  EXPECT_EQ(harness_.error("ensure_subtitle_font", {{"fontId", "gone"}}),
            "Could not download font 'gone' (400): GET " + server_.url(second_address("gone", 400)) +
                ": HTTP 404 Not Found");
  // The two requests are the two addresses for weight 400.
  EXPECT_EQ(requested_paths().size(), 2U) << "the bold weight is not tried";

  server_.serve(first_address("gone", 400), Route{.file = kRegularFont});
  // The bold weight now fails at both addresses, with a 500 and then a 404, yet the command
  // succeeds and leaves only the regular file.
  server_.serve(first_address("gone", 700), Route{.status = 500, .body = std::string(2000, 'x')});
  EXPECT_EQ(harness_.ok("ensure_subtitle_font", {{"fontId", "gone"}}), fonts().string());
  EXPECT_EQ(testing::names_in(fonts()), std::vector<std::string>{"gone-400.ttf"});
}

TEST_F(SubtitleFonts, TwoRequestsAtOnceFetchTheFontOnce) {
  // Slowed down so that the two calls overlap while the first file is still being fetched.
  server_.serve(first_address("slow", 400), Route{.file = kRegularFont, .bytes_per_second = 400'000});
  server_.serve(first_address("slow", 700), Route{.file = kBoldFont});
  std::optional<Reply> first;
  // Writes first from another thread, so it may be read only after the join. Since other is
  // declared after first, it would also be joined before first is destroyed.
  std::jthread other([&] { first = harness_.call("ensure_subtitle_font", {{"fontId", "slow"}}); });
  auto second = harness_.call("ensure_subtitle_font", {{"fontId", "slow"}});
  other.join();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ok && second->ok);
  // One request for each weight. If both calls had fetched the font there would be more.
  EXPECT_EQ(requested_paths().size(), 2U);
  EXPECT_EQ(bytes_of(fonts() / "slow-400.ttf"), bytes_of(kRegularFont));
}

TEST(SubtitleFontsFailure, InvalidIdAndUnreadableEndpoints) {
  Sandbox sandbox;
  DispatchHarness harness;
  EXPECT_EQ(harness.error("ensure_subtitle_font", {{"fontId", " - "}}), "Invalid font id");
  // With the endpoints file missing no address can be formed, yet the failure is still reported as
  // a download error for weight 400. Only the start of the message is compared.
  sandbox.set_env(kEndpointsFileVariable, (sandbox.root() / "missing.json").string());
  EXPECT_TRUE(harness.error("ensure_subtitle_font", {{"fontId", "x"}}).starts_with("Could not download font 'x' (400): "));
}

}  // namespace
}  // namespace qv

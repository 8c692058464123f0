// The online services and the choice between them, against local stand-ins that record what
// they were sent.
#include "translation/online_translate.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "core/json.h"
#include "core/utf8.h"
#include "support/sandbox.h"
#include "support/test_server.h"
#include "support/translator_fixtures.h"
#include "translation/time_limits.h"
#include "translation/translate_text.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::Route;
using test::TestServer;

// Gives each test a local HTTPS server that takes the place of both services. MyMemory is reached
// through the endpoints file, which also names the server's certificate file, while
// LibreTranslate's address is passed by the test or set in the environment. Both variables start
// unset, so the settings of the machine running the tests don't decide the outcome.
class OnlineTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.unset_env(kAllowNetworkVariable);
    sandbox.unset_env(kLibreTranslateVariable);
    write_endpoints({{"mymemory_url", server.url("/get")}, {"extra_ca_file", server.ca_file().string()}});
  }
  // Puts the default limits back, so that a shortened one doesn't carry over into the next test.
  void TearDown() override { set_translation_time_limits_for_tests({}); }

  // The file holds only the overrides of this call, so a test that calls it again has to repeat
  // any entry from SetUp it still needs.
  void write_endpoints(const Json& overrides) {
    const fs::path file = sandbox.root() / "endpoints.json";
    sandbox.write_file(file, to_pretty_json(overrides));
    sandbox.set_env(kEndpointsFileVariable, file.string());
  }
  // Tests call this again for the same path and count on the newest reply being served.
  void answer_mymemory(const std::string& body, int status = 200) {
    server.serve("/get", Route{.status = status, .body = body, .content_type = "application/json"});
  }
  void answer_libretranslate(const std::string& body, int status = 200) {
    server.serve("/lt/translate", Route{.status = status, .body = body, .content_type = "application/json"});
  }

  // Declared before the server, whose folder it provides. Members are destroyed in reverse order,
  // so the server is gone before the sandbox.
  testing::Sandbox sandbox;
  TestServer server{sandbox.sub("server"), TestServer::Scheme::https};
};

TEST_F(OnlineTranslate, LibreTranslateGetsOnePostWithSortedKeysAndAnEmptyAnswerIsAFailure) {
  // The unknown `alternatives` key must do no harm, and the blanks around the translation must go.
  // In a raw string "\n" stays two characters, a JSON escape that becomes a line feed only when
  // parsed.
  answer_libretranslate(R"({"translatedText": "  Hallo Welt \n", "alternatives": []})");
  auto translated = translate_via_libretranslate(server.url("/lt"), "hello & \"world\"", "en", "de");
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(*translated, "Hallo Welt");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/lt/translate");
  // Comparing the whole body fixes the key order as well as the escaping: the quotes gain a
  // backslash, the ampersand stays as it is.
  EXPECT_EQ(requests[0].body, R"({"format":"text","q":"hello & \"world\"","source":"en","target":"de"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("User-Agent")) << "no user agent of our own";

  // Nothing but blanks is left after trimming, so this counts as empty although the field is
  // present.
  answer_libretranslate(R"({"translatedText": " \n "})");
  EXPECT_EQ(translate_via_libretranslate(server.url("/lt"), "hello", "en", "de").error(),
            "LibreTranslate returned empty text.");
}

// Without the translator the text agrees with the Models panel: where no build can be
// installed it says so and names what works instead; where one can, it says where to get it.
TEST_F(OnlineTranslate, WithoutTheTranslatorTheTextAgreesWithItsStatusAndPointsToWhatWorks) {
  // The endpoints from SetUp name no translator runtime, which gives the first of the two texts.
  const std::string hint = get_translate_model_status().hint;
  EXPECT_THAT(hint, HasSubstr("cannot be installed"));
  EXPECT_THAT(hint, EndsWith(" Online translation works with QUORVANE_ALLOW_NETWORK_TRANSLATE=1."));
  EXPECT_EQ(translate_text("\u4f60\u597d", "zh", "en").error(), hint);

  // Naming a runtime address is what turns the answer from "cannot be installed" into the way to
  // the download. The address is not fetched for this, as the empty request list shows.
  write_endpoints({{"translator_runtime_url", server.url("/rt/ct2.zip")}});
  EXPECT_EQ(translate_text("\u4f60\u597d", "zh", "en").error(),
            "Offline translation model not installed. Open Models \u2192 download Chinese\u2192English.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OnlineTranslate, MyMemoryGetsTheTextAndPairEncodedAsQueryValues) {
  answer_mymemory(R"({"responseData": {"translatedText": " Hallo &amp; Welt "}, "responseStatus": 200})");
  auto translated = translate_via_mymemory("a b&c=d\n+e", "zh-CN", "en");
  ASSERT_TRUE(translated) << translated.error();
  // Only the outer blanks are removed; the HTML entity comes through undecoded.
  EXPECT_EQ(*translated, "Hallo &amp; Welt");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Form encoding: a space becomes "+", so a real plus has to become %2B to stay distinct. "&" and
  // "=" become %26 and %3D, or they would split the query, and the bar between the languages
  // becomes %7C.
  EXPECT_EQ(requests[0].path, "/get?q=a+b%26c%3Dd%0A%2Be&langpair=zh-CN%7Cen");
  EXPECT_FALSE(requests[0].header("User-Agent"));
}

TEST_F(OnlineTranslate, RepliesThatAreNoTranslationAreErrors) {
  // Closes the outer object that the bodies using it leave open after `responseData`.
  const std::string ok_status = R"(, "responseStatus": 200})";
  // 1.5 MiB without a line break, for replies far longer than an error text may be.
  const std::string flood(1536 * 1024, 'A');
  // The services differ in what an HTTP error shows: LibreTranslate's text includes the body,
  // MyMemory's gives the status alone. MyMemory can also refuse inside an HTTP 200 reply through
  // `responseStatus`, as a number or as text, and then the supposed translation is the reason
  // shown. The final case floods that reason and the status together, about 3 MiB in all.
  const struct {
    const char* name;
    bool libre;
    int status;
    std::string body;
    std::string error;  // the whole text, or its start when it ends with "…"
  } cases[] = {
      {"libre 400 keeps the body as received", true, 400, R"({"error":"bad source"})",
       R"(LibreTranslate error (400 Bad Request): {"error":"bad source"})"},
      {"libre null translation", true, 200, R"({"translatedText": null})", "Invalid LibreTranslate JSON: invalid type: null"},
      {"libre not JSON", true, 200, "<html>", "Invalid LibreTranslate JSON: "},
      {"mymemory 429 ignores the body", false, 429, "slow down", "Translation service returned 429 Too Many Requests"},
      {"mymemory blank translation", false, 200, R"({"responseData": {"translatedText": "  "})" + ok_status,
       "Translation returned empty text."},
      {"mymemory missing translation", false, 200, R"({"responseData": {"match": 1})" + ok_status,
       "Invalid translation JSON: missing field `translatedText`"},
      {"mymemory null translation", false, 200, R"({"responseData": {"translatedText": null})" + ok_status,
       "Invalid translation JSON: invalid type: null"},
      {"mymemory no data", false, 200, R"({"responseStatus": 200})", "Invalid translation JSON: missing field `responseData`"},
      {"mymemory key twice", false, 200, R"({"responseData": {"translatedText": "a", "translatedText": "b"}})",
       "Invalid translation JSON: "},
      {"mymemory spent quota answers 200 with a warning", false, 200,
       R"({"responseData": {"translatedText": "MYMEMORY WARNING: YOU USED ALL AVAILABLE FREE TRANSLATIONS"}, "responseStatus": 429})",
       "Translation service refused the request (status 429): MYMEMORY WARNING: YOU USED ALL AVAILABLE FREE TRANSLATIONS"},
      {"mymemory refusal as text", false, 200,
       R"({"responseData": {"translatedText": "INVALID LANGUAGE PAIR"}, "responseStatus": "403"})",
       "Translation service refused the request (status 403): INVALID LANGUAGE PAIR"},
      {"libre error page without end: its last lines", true, 500, flood + "\nout of memory\n",
       "LibreTranslate error (500 Internal Server Error): \u2026out of memory"},
      {"libre reply without end", true, 200, R"({"translatedText": ")" + flood, "Invalid LibreTranslate JSON: [json."},
      {"mymemory refusal without end", false, 200,
       R"({"responseData": {"translatedText": ")" + flood + R"("}, "responseStatus": [")" + flood + R"("]})",
       "Translation service refused the request (status [\"AAA"},
  };
  for (const auto& c : cases) {
    if (c.libre) {
      answer_libretranslate(c.body, c.status);
    } else {
      answer_mymemory(c.body, c.status);
    }
    auto translated = c.libre ? translate_via_libretranslate(server.url("/lt"), "hello", "en", "de")
                              : translate_via_mymemory("hello", "en", "de");
    ASSERT_FALSE(translated) << c.name << ": " << *translated;
    // A prefix match, because some expected texts stop where the JSON parser's own wording or a
    // cut begins.
    EXPECT_THAT(translated.error(), StartsWith(c.error)) << c.name;
    // Counted in bytes and checked for each case, though it is the flooded replies that put it to
    // the test.
    EXPECT_LE(translated.error().size(), kMaxLogTextBytes) << c.name;
  }
  // The counterpart of the "403" case: a status given as text is read for its value, so being text
  // is not in itself a refusal.
  answer_mymemory(R"({"responseData": {"translatedText": "Hallo"}, "responseStatus": "200"})");
  EXPECT_EQ(*translate_via_mymemory("hello", "en", "de"), "Hallo") << "200 as text is no refusal";
}

TEST_F(OnlineTranslate, AServerThatDoesNotAnswerInTimeFailsWithTheTransportError) {
  // One limit covers both services, and half a second keeps the two waits short.
  set_translation_time_limits_for_tests({.online_request = 500ms});
  // The server stalls before the first byte of the body, so only the time limit can end the
  // request.
  server.serve("/get", Route{.body = std::string(1000, 'x'), .stall_after = 0});
  server.serve("/lt/translate", Route{.body = std::string(1000, 'x'), .stall_after = 0});

  auto mymemory = translate_via_mymemory("hello", "en", "de");
  ASSERT_FALSE(mymemory);
  EXPECT_THAT(mymemory.error(), StartsWith("Translation request failed: "));
  EXPECT_THAT(mymemory.error(), HasSubstr("Timeout"));
  auto libre = translate_via_libretranslate(server.url("/lt"), "hello", "en", "de");
  ASSERT_FALSE(libre);
  EXPECT_THAT(libre.error(), StartsWith("LibreTranslate request failed: "));
}

TEST_F(OnlineTranslate, TheUsersOwnServerMayBePlainHttpButNoRedirectGoesFromHttpsToHttp) {
  // A second server with its own request list, so that what arrives unencrypted can be counted
  // apart.
  TestServer plain(sandbox.sub("plain"), TestServer::Scheme::http);
  plain.serve("/lt/translate", Route{.body = R"({"translatedText": "Hallo"})"});
  EXPECT_EQ(*translate_via_libretranslate(plain.url("/lt"), "hello", "en", "de"), "Hallo");

  // Status 307 keeps the method and body, so following it would send the text once more, this time
  // over plain HTTP.
  server.serve("/lt/translate", Route{.redirect = test::Redirect{.to = plain.url("/lt/translate"), .status = 307}});
  auto downgraded = translate_via_libretranslate(server.url("/lt"), "hello", "en", "de");
  ASSERT_FALSE(downgraded);
  EXPECT_THAT(downgraded.error(), HasSubstr("A redirect from HTTPS to plain HTTP is refused"));
  // The one request is the direct call above; a second would mean that the redirect had been
  // followed.
  EXPECT_EQ(plain.requests().size(), 1u) << "the text never went out in the clear after HTTPS";

  // The same plain server that was accepted as a LibreTranslate address is refused as the MyMemory
  // address.
  write_endpoints({{"mymemory_url", plain.url("/get")}});
  EXPECT_FALSE(translate_via_mymemory("hello", "en", "de")) << "the public service is reached over HTTPS only";
}

// ---- translate_text --------------------------------------------------------------------------

TEST_F(OnlineTranslate, NetworkPermissionAndTheLibreTranslateAddressAreReadExactly) {
  // Letter case is ignored but blanks are not: " 1" and "true " allow nothing, nor does a word
  // such as "yes".
  const struct {
    const char* value;
    bool allows;
  } permissions[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"tRuE", true}, {" 1", false},
                     {"1 ", false}, {"yes", false}, {"true ", false}, {"", false}, {"0", false}};
  for (const auto& p : permissions) {
    sandbox.set_env(kAllowNetworkVariable, p.value);
    EXPECT_EQ(network_translation_allowed(), p.allows) << "'" << p.value << "'";
  }
  // A missing variable is a case apart from the empty value in the table, and it too means no.
  sandbox.unset_env(kAllowNetworkVariable);
  EXPECT_FALSE(network_translation_allowed());

  // Unlike the permission, the address is trimmed, first of blanks and then of slashes at its end,
  // so that "/translate" can follow with a single slash. " / " leaves nothing and counts as unset,
  // as does the byte 0xff, which is not UTF-8.
  const struct {
    const char* value;
    std::optional<std::string> base;
  } bases[] = {{" https://lt.example/api/// ", "https://lt.example/api"},
               {"http://192.168.1.5:5000", "http://192.168.1.5:5000"},
               {" / ", std::nullopt},
               {"", std::nullopt},
               {"\xff", std::nullopt}};
  for (const auto& b : bases) {
    sandbox.set_env(kLibreTranslateVariable, b.value);
    EXPECT_EQ(libretranslate_base(), b.base) << "'" << b.value << "'";
  }
}

TEST_F(OnlineTranslate, TranslateTextTriesOfflineFirstThenOnlyTheServiceThePermissionAllows) {
  testing::install_fake_translator(sandbox);
  // Each source answers with a different word, so the result alone tells which was used: "hello"
  // is the offline program, "Hallo" MyMemory and "Salut" LibreTranslate.
  testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}});
  answer_mymemory(R"({"responseData": {"translatedText": "Hallo"}, "responseStatus": 200})");
  answer_libretranslate(R"({"translatedText": "Salut"})");

  EXPECT_EQ(*translate_text(" \u4f60\u597d ", "ZH", "en"), "hello") << "offline, no request";
  // The target " ZH-tw" is tidied before the languages are compared, but the text itself is
  // returned with its blanks.
  EXPECT_EQ(*translate_text(" \u4f60\u597d ", "zh", " ZH-tw"), " \u4f60\u597d ") << "same language, untouched";
  EXPECT_EQ(*translate_text(" \n ", "en", "de"), "");
  EXPECT_TRUE(server.requests().empty());

  // Without permission an installed translator that fails says what happened.
  testing::set_translator_mode(sandbox, "fail");
  EXPECT_EQ(translate_text("\u4f60\u597d", "zh", "en").error(), "Offline translate error: model failed to load");
  set_translation_time_limits_for_tests({.translator_run = 300ms});
  testing::set_translator_mode(sandbox, "hang");
  EXPECT_EQ(translate_text("\u4f60\u597d", "zh", "en").error(),
            "Offline translate failed: the translator gave no answer within 300 ms");
  set_translation_time_limits_for_tests({});
  EXPECT_EQ(translate_text("hello", "en", "de").error(),
            "Offline translation covers Chinese \u2192 English only. Translating en \u2192 de needs the online "
            "services, which QUORVANE_ALLOW_NETWORK_TRANSLATE=1 allows.");
  // The leading blank makes this no permission, so the pair still fails and nothing is sent.
  sandbox.set_env(kAllowNetworkVariable, " 1");
  EXPECT_FALSE(translate_text("hello", "en", "de"));
  // Speaks for every call so far, since none of them had permission to use the network.
  EXPECT_TRUE(server.requests().empty());

  // "TRUE" allows; a LibreTranslate address of only "/" is no address, so MyMemory answers.
  sandbox.set_env(kAllowNetworkVariable, "TRUE");
  sandbox.set_env(kLibreTranslateVariable, " / ");
  EXPECT_EQ(*translate_text(" hello ", "en", "pt"), "Hallo");
  ASSERT_EQ(server.requests().size(), 1u);
  // The text goes out trimmed, and the bare pt reaches the service as pt-PT.
  EXPECT_EQ(server.requests()[0].path, "/get?q=hello&langpair=en%7Cpt-PT");

  // Emptied so that index 0 below is the request of the next call.
  server.clear_requests();
  sandbox.set_env(kLibreTranslateVariable, server.url("/lt///"));
  // The source is Chinese, but French is outside the offline model, so the text goes online
  // although a translator is installed. The three slashes at the end of the address must shrink to
  // the one in "/lt/translate", and the service sees zh-CN for zh.
  EXPECT_EQ(*translate_text("\u4f60\u597d", "zh", "fr"), "Salut");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/lt/translate");
  EXPECT_THAT(server.requests()[0].body, HasSubstr(R"("source":"zh-CN","target":"fr")"));

  // LibreTranslate failing is the answer: MyMemory is not asked next.
  server.clear_requests();
  answer_libretranslate("down", 503);
  EXPECT_EQ(translate_text("hello", "en", "de").error(), "LibreTranslate error (503 Service Unavailable): down");
  // Both services share this server, so a second attempt with MyMemory would show up as a second
  // request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OnlineTranslate, ACancelDuringTheOfflineRunAsksNoServiceAfterIt) {
  testing::install_fake_translator(sandbox);
  testing::set_translator_mode(sandbox, "hang");
  // With permission given, only the cancel stands between the ended offline run and an online
  // request; without it the empty request list would prove nothing.
  sandbox.set_env(kAllowNetworkVariable, "1");
  CancelFlag cancel = make_cancel_flag();
  // The delay lets the offline run start, so that the cancel meets a hanging program and not a
  // call that has yet to begin.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  auto translated = translate_text("\u4f60\u597d", "zh", "en", cancel);
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error(), "Translation cancelled.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qv

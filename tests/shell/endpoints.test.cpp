/*
 * Checks how the table of network addresses is built: entries start from built-in defaults, and a
 * JSON file named by an environment variable can replace some of them. The tests call
 * load_endpoints() again after changing the variable or the file and expect the new state to show,
 * so a result must not be kept from one call to the next. A load gives either a table or an error
 * text. The last test carries a loaded table into an HttpClient and fetches from a local server,
 * which ties the addresses and the trust settings together.
 */
#include "shell/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class EndpointsTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so one left set would steer load_endpoints() in the
  // next test.
  void TearDown() override { ::unsetenv(kEndpointsFileVariable); }

  // Each call overwrites the same endpoints.json and points the variable at it. The path comes
  // back so that a test can look for it in an error text.
  std::string write_override_file(const std::string& text) {
    const auto path = sandbox_.root() / "endpoints.json";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
    ::setenv(kEndpointsFileVariable, path.c_str(), 1);
    return path.string();
  }

  testing::Sandbox sandbox_;
};

TEST_F(EndpointsTest, WithoutAnOverrideFileEveryEntryIsItsPublicHttpsDefault) {
  ::unsetenv(kEndpointsFileVariable);
  const auto endpoints = load_endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();

  EXPECT_EQ(endpoints->model_hub_base, "https://huggingface.co/");
  EXPECT_EQ(endpoints->update_feed_url(), endpoints->update_site_root + "updates/linux.json");
  for (const std::string* address :
       {&endpoints->model_hub_base, &endpoints->model_mirror_base, &endpoints->code_host_root,
        &endpoints->gpu_build_proxy_prefix, &endpoints->vad_model_url,
        &endpoints->font_cdn_base, &endpoints->web_font_css_base, &endpoints->web_font_files_base,
        &endpoints->update_site_root, &endpoints->translator_model_base,
        &endpoints->translator_runtime_url, &endpoints->mymemory_url}) {
    EXPECT_THAT(*address, StartsWith("https://"));
  }
  EXPECT_FALSE(endpoints->trust.allow_loopback_http);
  EXPECT_FALSE(endpoints->trust.extra_ca_file);
  EXPECT_TRUE(endpoints->gpu_builds.empty()) << "no GPU build is offered until one is configured";

  ::setenv(kEndpointsFileVariable, "  ", 1);
  // The variable is set here but holds two spaces; taken as a file name it would make the load
  // fail.
  EXPECT_EQ(load_endpoints()->model_hub_base, "https://huggingface.co/") << "a blank variable means no file";
}

TEST_F(EndpointsTest, OverrideFileReplacesTheEntriesItNamesAndKeepsTheRest) {
  write_override_file(R"({
    "model_hub_base": "http://127.0.0.1:9/hub/",
    "update_site_root": "https://127.0.0.1:9/site/",
    "allow_loopback_http": true,
    "extra_ca_file": "/scratch/tls/ca.pem",
    "gpu_builds": {"github-vulkan": {"url": "http://127.0.0.1:9/v.zip", "expected_bytes": 1234,
                                     "size_label": "~1 KB", "sha256": "AB"}}
  })");

  const auto endpoints = load_endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();
  EXPECT_EQ(endpoints->model_hub_base, "http://127.0.0.1:9/hub/");
  // The overridden root ends in /site/ and the feed adds updates/linux.json, so replacing the root
  // alone moves the feed.
  EXPECT_EQ(endpoints->update_feed_url(), "https://127.0.0.1:9/site/updates/linux.json");
  // This key is absent from the file, so it has to equal the default rather than come out empty.
  EXPECT_EQ(endpoints->model_mirror_base, default_endpoints().model_mirror_base);
  EXPECT_TRUE(endpoints->trust.allow_loopback_http);
  EXPECT_EQ(endpoints->trust.extra_ca_file, std::filesystem::path("/scratch/tls/ca.pem"));
  ASSERT_EQ(endpoints->gpu_builds.size(), 1U);
  // at() throws on an absent key, so a build stored under another name fails the test instead of
  // being created empty.
  const GpuBuildSetting& build = endpoints->gpu_builds.at("github-vulkan");
  EXPECT_EQ(build.url, "http://127.0.0.1:9/v.zip");
  EXPECT_EQ(build.expected_bytes, 1234U);
  EXPECT_EQ(build.size_label, "~1 KB");
  EXPECT_EQ(build.sha256, "AB") << "the digest's form is judged where the build is used";
}

TEST_F(EndpointsTest, AnInvalidOverrideFileIsAnErrorThatSaysWhatToFix) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // A text appears twice where two separate parts of its message are checked. A repeated key
  // counts as invalid JSON instead of the last value winning, and a gpu_builds entry must be
  // complete and without unknown members.
  const Case cases[] = {
      {R"({"model_hub": "https://127.0.0.1/"})", "Unknown key `model_hub` in endpoints file "},
      {R"({"model_hub": "https://127.0.0.1/"})", "Known keys: model_hub_base, model_mirror_base,"},
      {R"({"font_cdn_base": "https://a/", "font_cdn_base": "https://b/"})", " is not valid JSON: "},
      {R"({"font_cdn_base": "https://a/", "font_cdn_base": "https://b/"})", "`font_cdn_base`"},
      {R"({"font_cdn_base": "https://a/"} trailing)", " is not valid JSON: "},
      {R"({"font_cdn_base": 7})", "`font_cdn_base` in endpoints file "},
      {R"({"font_cdn_base": 7})", "expected a string"},
      {R"({"font_cdn_base": "ftp://127.0.0.1/"})", "must start with https:// or http://, not \"ftp://127.0.0.1/\""},
      {R"({"allow_loopback_http": "yes"})", "expected a boolean"},
      {R"({"extra_ca_file": "tls/ca.pem"})", "must be an absolute path"},
      {R"(["https://127.0.0.1/"])", " must hold a JSON object"},
      {R"({"gpu_builds": {"github-vulkan": {"url": "https://a/v.zip", "expected_bytes": 1, "size_label": "1"}}})",
       "`gpu_builds.github-vulkan` in endpoints file "},
      {R"({"gpu_builds": {"github-vulkan": {"url": "https://a/v.zip", "expected_bytes": 1, "size_label": "1"}}})",
       "needs all of url, expected_bytes, size_label and sha256"},
      {R"({"gpu_builds": {"x": {"url": "https://a/", "expected_bytes": -1, "size_label": "1", "sha256": ""}}})",
       "`expected_bytes`: invalid value"},
      {R"({"gpu_builds": {"x": {"url": "file:///v.zip", "expected_bytes": 1, "size_label": "1", "sha256": ""}}})",
       "`url` must start with https:// or http://"},
      {R"({"gpu_builds": {"x": {"url": "https://a/", "expected_bytes": 1, "size_label": "1", "sha256": "",
          "sha": ""}}})",
       "unknown key `sha`"},
  };
  for (const auto& [text, error_part] : cases) {
    const std::string path = write_override_file(text);
    const auto endpoints = load_endpoints();
    ASSERT_FALSE(endpoints) << text;
    EXPECT_THAT(endpoints.error(), HasSubstr(error_part)) << text;
    EXPECT_THAT(endpoints.error(), HasSubstr(path)) << text;
  }

  ::setenv(kEndpointsFileVariable, (sandbox_.root() / "missing.json").c_str(), 1);
  const auto missing = load_endpoints();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(),
              StartsWith("Could not read endpoints file " + (sandbox_.root() / "missing.json").string() + ": "));
}

TEST_F(EndpointsTest, AClientBuiltFromTheOverriddenTableReachesTheTestServer) {
  test::TestServer server(sandbox_.sub("server"), test::TestServer::Scheme::https);
  // The route must equal the path of update_site_root plus updates/linux.json, so /site/ here and
  // in the override file have to change together.
  server.serve("/site/updates/linux.json", test::Route{.body = R"({"version":"0.3.0"})"});
  // The server's own CA file goes in through extra_ca_file and reaches the client as
  // endpoints->trust, which is how the client comes to accept the server's certificate.
  write_override_file(R"({"update_site_root": ")" + server.url("/site/") + R"(", "extra_ca_file": ")" +
                      server.ca_file().string() + R"("})");

  const auto endpoints = load_endpoints();
  ASSERT_TRUE(endpoints) << endpoints.error();
  auto client =
      HttpClient::create(HttpClientOptions{.time_limit = std::chrono::seconds(20), .trust = endpoints->trust});
  ASSERT_TRUE(client) << client.error();
  const HttpOutcome outcome = client->fetch(HttpRequest{.url = endpoints->update_feed_url()}, 1 << 20);

  // Stops on a broken transfer, before the response is dereferenced below.
  ASSERT_EQ(outcome.end, TransferEnd::complete) << outcome.error;
  EXPECT_EQ(outcome.response->body, R"({"version":"0.3.0"})");
}

}  // namespace
}  // namespace qv

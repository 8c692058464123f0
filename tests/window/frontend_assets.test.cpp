/*
 * Checks how a request path leads to a page file: the path is turned into a key, the key finds an
 * asset, and the extension gives its content type. The assets are Brotli data that is decompressed
 * up front into a lookup object. The fixture makes that data with the command line tool in a
 * sandbox directory, and the tests that need it skip when the tool is not installed.
 */
#include "window/frontend_assets.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace qv {
namespace {

TEST(FrontendAssets, ContentTypeFollowsTheExtensionWhateverItsCase) {
  // The dot in "/assets.d/readme" belongs to a directory, so that file has no extension and gets
  // the general type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-9zWGkkDM.js", "text/javascript; charset=utf-8"},
      {"/assets/index-05OoX_FV.CSS", "text/css; charset=utf-8"},
      {"/icon.png", "image/png"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/assets.d/readme", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(FrontendAssets, RequestPathsMapToAssetKeys) {
  // An empty key means the path is refused. The query and fragment are cut off, and escapes are
  // decoded before the ".." check, so %2e%2e is refused just like the plain form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?v=1", "/index.html"},
      {"/index.html#top", "/index.html"},
      {"/assets/a%20b.js?x", "/assets/a b.js"},
      {"/assets/../index.html", ""},
      {"/assets/%2e%2e/index.html", ""},
      {"/bad%zz", ""},
      {"/nul%00.js", ""},
      {"relative.js", ""},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(asset_key_for(request), key) << request;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own sandbox.
class DecodedFrontendTest : public ::testing::Test {
 protected:
  /// Compresses with the same tool the build uses.
  std::string compress(const std::string& name, const std::string& content) {
    auto brotli = platform::find_on_path("brotli");
    // Without the tool the result is empty, which is not a Brotli stream. Tests therefore check
    // for the tool and skip before they call this.
    if (!brotli) return {};
    sandbox_.write_file(sandbox_.root() / name, content);
    // The --force option lets the tool overwrite an output file left by an earlier call with the
    // same name.
    auto done = platform::run_to_end({.program = *brotli,
                                      .args = {"--force", "--quality=11", "-o", (sandbox_.root() / (name + ".br")).string(),
                                               (sandbox_.root() / name).string()}});
    EXPECT_TRUE(done.ok());
    return *platform::read_file_bytes(sandbox_.root() / (name + ".br"));
  }
  // The span only points into the text, so the string has to outlive it. That is why callers keep
  // compressed data in named variables.
  static std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }

  testing::Sandbox sandbox_;
};

TEST_F(DecodedFrontendTest, DecompressesEveryAssetOnceAndFindsItByRequestPath) {
  if (!platform::find_on_path("brotli")) GTEST_SKIP() << "the brotli tool is not installed";
  const std::string page = "<!doctype html><title>Quorvane</title>";
  const std::string script(200000, 'x');  // larger than one decoder output chunk
  const std::string page_br = compress("index.html", page);
  const std::string script_br = compress("index.js", script);
  const FrontendAsset assets[] = {{"/index.html", bytes(page_br)}, {"/assets/index-1.js", bytes(script_br)}};
  auto decoded = DecodedFrontend::decode(FrontendAssetTable{assets, {}, {}});
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->size(), 2u);

  const ServedAsset* root = decoded->find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->bytes, page);
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
  // The query is dropped before the lookup, so "?import" finds the same asset.
  const ServedAsset* js = decoded->find("/assets/index-1.js?import");
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->bytes, script);
  // A null pointer answers both an unknown key and a refused path.
  EXPECT_EQ(decoded->find("/assets/missing.js"), nullptr);
  EXPECT_EQ(decoded->find("/assets/../index.html"), nullptr);
}

TEST_F(DecodedFrontendTest, CorruptOrTruncatedDataNamesTheAsset) {
  if (!platform::find_on_path("brotli")) GTEST_SKIP() << "the brotli tool is not installed";
  const std::string whole = compress("index.html", std::string(5000, 'a') + "end");
  // Half of the stream starts out as valid data and then stops, so the decoder has to notice that
  // the input ended before the stream did.
  const std::string truncated = whole.substr(0, whole.size() / 2);
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  // The braces hold copies of both strings that live until the loop ends, so the span taken from
  // data stays valid in the body.
  for (const std::string& data : {truncated, garbage}) {
    const FrontendAsset assets[] = {{"/assets/broken.js", bytes(data)}};
    auto decoded = DecodedFrontend::decode(FrontendAssetTable{assets, {}, {}});
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find("/assets/broken.js"), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace qv

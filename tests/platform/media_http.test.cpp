/*
 * Tests the text side of serving media over local HTTP, with no socket involved: reading a request
 * head, choosing the byte range, and mapping between a file path and a URL that carries a token.
 * Mapping back must undo the escaping exactly, and refuses a target with the wrong token, a broken
 * escape or a type that is not media.
 */
#include "platform/media_http.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = ByteRange::Kind;

TEST(MediaHttp, ByteRanges) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t last;
  };
  // The last byte is inclusive, so 0-99 means 100 bytes. A start at or past the end cannot be
  // satisfied, while a header that does not parse is treated as if absent.
  const Case cases[] = {
      {std::nullopt, 1000, Kind::Whole, 0, 0},
      {"bytes=0-99", 1000, Kind::Partial, 0, 99},
      {"bytes=100-", 1000, Kind::Partial, 100, 999},
      {"bytes=900-5000", 1000, Kind::Partial, 900, 999},   // end clamped to the file
      {"bytes=-100", 1000, Kind::Partial, 900, 999},       // the last 100 bytes
      {"bytes=-5000", 1000, Kind::Partial, 0, 999},        // more than the file: all of it
      {"bytes=999-999", 1000, Kind::Partial, 999, 999},
      {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, Kind::Whole, 0, 0},              // malformed ranges are ignored
      {"bytes=0-1,5-6", 1000, Kind::Whole, 0, 0},          // several ranges: the whole file
      {"items=0-1", 1000, Kind::Whole, 0, 0},
      {"bytes=a-b", 1000, Kind::Whole, 0, 0},
      {"bytes=-", 1000, Kind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    // A null pointer stands for a request without the header.
    const std::string* header = c.header ? &*c.header : nullptr;
    ByteRange range = parse_byte_range(header, c.size);
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(range.kind, c.kind);
    // For the other kinds the table's first and last are mere fillers and are not compared.
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

TEST(MediaHttp, UrlsCarryTheTokenAndTheEscapedPathAndMapBack) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const std::string path = "/home/me/Videos/My clip #1 (final)%.MP4";
  std::string url = media_url(8080, token, path);
  EXPECT_EQ(url, "http://127.0.0.1:8080/00112233445566778899aabbccddeeff/home/me/Videos/"
                 "My%20clip%20%231%20%28final%29%25.MP4");
  // Cuts off scheme, host and port, leaving the target as it stands in a request line.
  std::string target = url.substr(std::string("http://127.0.0.1:8080").size());
  EXPECT_EQ(media_path_from_target(target, token), path);
  // The query is dropped before the path is decoded; a question mark belonging to a file name
  // would arrive escaped.
  EXPECT_EQ(media_path_from_target(target + "?t=1", token), path);

  const std::string wrong_token = "/00112233445566778899aabbccddeeff0/home/a.mp4";
  // In order: a token one character too long, another token, no path, a type that is not media, an
  // encoded NUL, a malformed escape, and no leading slash.
  for (std::string_view refused : {std::string_view(wrong_token), std::string_view("/ffffffff/home/a.mp4"),
                                   std::string_view("/00112233445566778899aabbccddeeff"),
                                   std::string_view("/00112233445566778899aabbccddeeff/etc/passwd"),
                                   std::string_view("/00112233445566778899aabbccddeeff/a%00.mp4"),
                                   std::string_view("/00112233445566778899aabbccddeeff/bad%zz.mp4"),
                                   std::string_view("00112233445566778899aabbccddeeff/a.mp4")}) {
    EXPECT_FALSE(media_path_from_target(refused, token).has_value()) << refused;
  }
}

TEST(MediaHttp, OnlyVideoAndAudioFilesHaveAMediaType) {
  EXPECT_EQ(media_content_type("/v/a.mp4"), "video/mp4");
  EXPECT_EQ(media_content_type("/v/A.WEBM"), "video/webm");
  EXPECT_EQ(media_content_type("/v/a.mkv"), "video/x-matroska");
  EXPECT_EQ(media_content_type("/v/a.wav"), "audio/wav");
  // The extension must belong to the last path component and follow a name, so neither a bare .mp4
  // nor a folder called v.mp4 counts.
  for (std::string_view other : {"/v/a.txt", "/v/.mp4", "/v/mp4", "/v.mp4/settings.json", "/home/me/.ssh/id_rsa"}) {
    EXPECT_FALSE(media_content_type(other).has_value()) << other;
  }
}

TEST(MediaHttp, RequestHeads) {
  // Header names are found whatever their case, and the spaces around the value are removed.
  auto head = parse_request_head("GET /t/a.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange:  bytes=0-1 \r\n\r\n");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/t/a.mp4");
  ASSERT_NE(head->header("range"), nullptr);
  EXPECT_EQ(*head->header("range"), "bytes=0-1");
  EXPECT_FALSE(head->wants_close());

  // The head also parses without its closing blank line, and the value Close is matched without
  // regard to case.
  auto closing = parse_request_head("GET / HTTP/1.1\r\nConnection: Close\r\n");
  ASSERT_TRUE(closing.ok());
  EXPECT_TRUE(closing->wants_close());
  // HTTP/1.0 closes by default, so no Connection header is needed.
  auto old = parse_request_head("GET / HTTP/1.0\r\n");
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(old->wants_close());

  for (std::string_view bad : {"GET\r\n", "GET /\r\n", "GET / SPDY/3\r\n", "GET / HTTP/1.1\r\nno colon\r\n"}) {
    EXPECT_FALSE(parse_request_head(bad).ok()) << bad;
  }
}

TEST(MediaHttp, PercentCoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_FALSE(percent_decode("%").has_value());
  EXPECT_FALSE(percent_decode("%4").has_value());
  EXPECT_FALSE(percent_decode("%G0").has_value());
  // Slashes stay as separators, while other characters are escaped byte by byte: the umlaut is two
  // bytes in UTF-8 and gives two escapes.
  EXPECT_EQ(percent_encode_path("/ä b"), "/%C3%A4%20b");
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // A shared prefix is not enough; lengths must match as well.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

}  // namespace
}  // namespace qv

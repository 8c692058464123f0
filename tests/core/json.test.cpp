/*
 * Pins down the JSON layer: the strict parser, the compact and pretty writers, and the typed
 * readers. The parser returns a result that holds either a value or an error text, and the
 * accepting test passes its value on to the compact writer, so it covers both directions. Many
 * expectations compare exact bytes, so a change of wording or spacing in the code shows up here.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StrictJson, RejectsWhatALenientReaderWouldAccept) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case rejected[] = {
      {R"({"a": 1, "a": 2})", "duplicate key"},
      {R"({"outer": {"k": 1, "k": 1}})", "duplicate key in a nested object"},
      {R"({"a": 1} x)", "text after the value"},
      {R"({"a": 1}{})", "a second value"},
      {"{\"a\": \"\xff\"}", "invalid UTF-8 in a string"},
      {"{\"a\": \"\xc3\x28\"}", "broken two-byte sequence"},
      {"", "empty input"},
      {"{\"a\": 1,}", "trailing comma"},
      {"[1, 2", "unterminated array"},
  };
  for (const auto& c : rejected) {
    EXPECT_FALSE(parse_json_strict(c.text).ok()) << c.why << ": " << c.text;
  }
}

TEST(StrictJson, AnErrorQuotesOnlyTheStartOfWhatItRead) {
  // An error that quoted all of these 4 MiB would be far over the limit, so a missing cut fails
  // the size check.
  const std::string flood(4 * 1024 * 1024, 'A');
  const struct {
    const char* name;
    std::string text;
    const char* starts;
  } cases[] = {
      {"a string without its closing quote", "{\"eos_token\": \"" + flood, "[json.exception.parse_error.101]"},
      {"a repeated key", "{\"" + flood + "\": 1, \"" + flood + "\": 2}", "duplicate key `AAA"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    ASSERT_FALSE(parsed) << c.name;
    // size() counts bytes, and the ellipsis takes three of them in UTF-8.
    EXPECT_LE(parsed.error().size(), kMaxJsonErrorBytes + 3) << c.name;  // and the "…"
    // rfind with position 0 can match only at the very start, so this is a prefix test that never
    // searches the long text.
    EXPECT_EQ(parsed.error().rfind(c.starts, 0), 0U) << c.name << ": " << parsed.error().substr(0, 80);
  }
}

TEST(StrictJson, AcceptsValidDocumentsAndKeepsKeyOrder) {
  auto parsed = parse_json_strict(" {\"z\": 1, \"a\": [true, null, \"\xc3\xa9\"], \"m\": {\"x\": -2.5}} \n\t\r");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(to_compact_json(*parsed), "{\"z\":1,\"a\":[true,null,\"\xc3\xa9\"],\"m\":{\"x\":-2.5}}");
  // The same key in two different objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k": 1}, {"k": 2}])").ok());
}

TEST(JsonWriters, PrettyUsesTwoSpacesAndNoFinalLineFeed) {
  Json value = Json::object();
  value["a"] = nullptr;
  value["b"] = Json::object({{"c", 1}});
  EXPECT_EQ(to_pretty_json(value), "{\n  \"a\": null,\n  \"b\": {\n    \"c\": 1\n  }\n}");
}

TEST(JsonWriters, NonFiniteNumbersAreNullAndFloatsAreShortest) {
  // 0.1f widened to double would print as 0.10000000149011612; json_f32 has to yield the shortest
  // text that suits the float.
  Json value = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            json_f32(0.1f), json_f32(std::nanf(""))});
  EXPECT_EQ(to_compact_json(value), "[null,null,0.1,null]");
}

TEST(JsonWriters, MapBuiltObjectsAreSorted) {
  std::map<std::string, int> entries{{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(to_compact_json(sorted_object(entries)), R"({"a":1,"b":2,"c":3})");
}

TEST(JsonWriters, AStringIsQuotedAsTheLibraryQuotesIt) {
  std::string every_byte;
  // The loop leaves out byte 0, which the third text covers; that one needs its explicit length,
  // or the string would end at the NUL.
  for (int byte = 1; byte < 0x80; ++byte) every_byte.push_back(static_cast<char>(byte));
  const std::string texts[] = {
      "",
      every_byte,
      std::string("a\0b", 3),
      "\"quoted\" \\back\\ </script> __proto__",
      "line\nfeed\r\ttab\b\f\x1f\x7f",
      "\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xf0\x9f\x8e\xac \xef\xbf\xbf",
      "\xff broken \xc3\x28 \xed\xa0\x80 lone surrogate \xf4\x90\x80\x80 \xe2\x82",
  };
  for (const std::string& text : texts) EXPECT_EQ(json_string_text(text), to_compact_json(Json(text))) << text;
}

TEST(JsonReaders, DescribeMismatchesLikeTheFrontEndExpects) {
  EXPECT_EQ(json_text(Json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(json_u32(Json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json_u32(Json(4294967296ULL)).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_u32(Json(23.5)).error(), "invalid type: floating point `23.5`, expected u32");
  // A whole-numbered float is refused for its type, and the message shows it without a fraction.
  EXPECT_EQ(json_u32(Json(23.0)).error(), "invalid type: floating point `23`, expected u32");
  EXPECT_EQ(json_bool(Json("yes")).error(), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(*json_u32(Json(4294967295ULL)), 4294967295U);
  EXPECT_EQ(*json_u32(Json(0)), 0U);
}

}  // namespace
}  // namespace qv

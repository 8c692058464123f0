#include "core/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AsciiText, TrimTakesOnlyAsciiWhiteSpaceFromTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\v\f x\v", "x"},
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"a", "a"},
      // A no-break space (U+00A0) and a lone 0x85 byte are not ASCII white space: UTF-8 stays whole.
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
      {"x\x85", "x\x85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii(c.text), c.trimmed) << "'" << c.text << "'";
  }
}

TEST(AsciiText, LowerCaseChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("MiXeD-123_Z"), "mixed-123_z");
  // The neighbours of A and Z, and UTF-8 capitals, are left as they are.
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");
  EXPECT_EQ(ascii_lower("\xc3\x84\xc3\x96"), "\xc3\x84\xc3\x96");
  EXPECT_EQ(ascii_lower('Q'), 'q');
}

TEST(AsciiText, CaseBlindComparisons) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"EN", "en", true},  {"", "", true},      {"en", "en ", false}, {"en ", "en", false},
      {"@", "`", false},   {"[", "{", false},   {"\xc3\x84", "\xc3\xa4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << "'" << c.a << "' vs '" << c.b << "'";
  }

  EXPECT_TRUE(starts_with_ignoring_ascii_case("FILE:///tmp/a", "file://"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("Http/1.1 200 OK", "HTTP/"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("fil", "file://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("files://x", "file://"));
}

}  // namespace
}  // namespace qv

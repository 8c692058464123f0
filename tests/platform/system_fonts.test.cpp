/*
 * Checks that installed_font_families lists each family once, sorted without regard to case, and
 * tells whether a family draws its own name. The first test reads the machine's fonts; the others
 * first call own_font_folder, which points fontconfig at a folder they fill themselves. Real files
 * are copied from kDejaVu, and truetype_font assembles faces with chosen glyph names byte by byte,
 * using Bytes.
 */
#include "platform/system_fonts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The DejaVu fonts must be installed here: copy_file throws when its source is missing.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

std::vector<std::string> names_of(const std::vector<InstalledFontFamily>& families) {
  std::vector<std::string> names;
  for (const auto& family : families) names.push_back(family.family);
  return names;
}

bool contains(const std::vector<std::string>& families, const std::string& family) {
  return std::find(families.begin(), families.end(), family) != families.end();
}

// A fontconfig configuration of the test's own, whose only font folder is the one returned.
fs::path own_font_folder(testing::Sandbox& sandbox) {
  const fs::path fonts = sandbox.sub("fonts");
  const fs::path config = sandbox.root() / "fonts.conf";
  sandbox.write_file(config, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.string() + "</dir><cachedir>" +
                                 (sandbox.root() / "fontcache").string() + "</cachedir></fontconfig>\n");
  // fontconfig takes its configuration file from this variable, so it has to be set before a
  // test's first listing.
  sandbox.set_env("FONTCONFIG_FILE", config.string());
  return fonts;
}

// Big-endian bytes, the way a TrueType file holds its numbers.
struct Bytes {
  std::string data;
  // Keeps the low 16 bits, high byte first, so negative values come out in two's complement: -200
  // becomes FF 38.
  Bytes& u16(int value) {
    data += static_cast<char>((value >> 8) & 0xff);
    data += static_cast<char>(value & 0xff);
    return *this;
  }
  Bytes& u32(std::uint32_t value) { return u16(static_cast<int>(value >> 16)).u16(static_cast<int>(value & 0xffff)); }
  Bytes& text(const std::string& value) {
    data += value;
    return *this;
  }
};

// A TrueType font of one face named `family`, each of the `count` code points from `first` drawn by a
// triangle whose glyph is named `glyph_name` (code point).
std::string truetype_font(const std::string& family, int first, int count,
                          const std::function<std::string(int)>& glyph_name) {
  // Glyph 0 stands for missing characters, so code point first + i maps to glyph i + 1; 95 code
  // points give 96 glyphs.
  const int glyphs = count + 1;
  Bytes head;
  head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0).u16(1000).u32(0).u32(0).u32(0).u32(0);
  head.u16(0).u16(0).u16(500).u16(700).u16(0).u16(8).u16(2).u16(0).u16(0);
  Bytes hhea;
  hhea.u32(0x00010000).u16(800).u16(-200).u16(0).u16(600).u16(0).u16(0).u16(500).u16(1).u16(0).u16(0);
  hhea.u16(0).u16(0).u16(0).u16(0).u16(0).u16(glyphs);
  Bytes maxp;
  maxp.u32(0x00010000).u16(glyphs).u16(3).u16(1).u16(0).u16(0).u16(2);
  for (int i = 0; i < 8; ++i) maxp.u16(0);
  Bytes hmtx, glyf, loca, post;
  post.u32(0x00020000).u32(0).u16(-100).u16(50).u32(0).u32(0).u32(0).u32(0).u32(0).u16(glyphs).u16(0);
  Bytes post_names;
  for (int glyph = 0; glyph < glyphs; ++glyph) {
    hmtx.u16(600).u16(0);
    // Offsets are stored in units of two bytes. A glyph takes 30 bytes, so the entries run 0, 15,
    // 30 and so on.
    loca.u16(static_cast<int>(glyf.data.size() / 2));
    // One contour of three on-curve points, then a byte that keeps the next glyph at an even offset.
    glyf.u16(1).u16(0).u16(0).u16(500).u16(700).u16(2).u16(0).text("\x01\x01\x01");
    // The padding byte is built with an explicit length because a literal holding just a zero byte
    // would convert to an empty string.
    glyf.u16(0).u16(500).u16(-250).u16(0).u16(0).u16(700).text(std::string(1, '\0'));
    if (glyph > 0) {
      // Indexes below 258 mean standard names; from 258 on they count the length-prefixed strings
      // in post_names, so both must grow in the same order.
      post.u16(258 + glyph - 1);
      const std::string name = glyph_name(first + glyph - 1);
      post_names.text(std::string(1, static_cast<char>(name.size()))).text(name);
    }
  }
  // A glyph's length is the difference between neighbouring entries, so the last glyph needs this
  // closing one.
  loca.u16(static_cast<int>(glyf.data.size() / 2));
  post.text(post_names.data);
  Bytes cmap;
  cmap.u16(0).u16(1).u16(3).u16(1).u32(12).u16(6).u16(10 + 2 * count).u16(0).u16(first).u16(count);
  for (int glyph = 1; glyph < glyphs; ++glyph) cmap.u16(glyph);
  const std::pair<int, std::string> names[] = {{1, family}, {2, "Regular"}, {4, family}, {6, "Fixture"}};
  Bytes name_table, strings;
  // The strings start after a 6-byte header and four 12-byte records, at 54, and offsets in the
  // records count from there. For "Greek Face" the family takes 20 bytes at 0 and "Regular" 14
  // bytes at 20.
  name_table.u16(0).u16(4).u16(6 + 12 * 4);
  for (const auto& [id, value] : names) {
    Bytes utf16;
    for (const char c : value) utf16.u16(static_cast<unsigned char>(c));
    name_table.u16(3).u16(1).u16(0x409).u16(id).u16(static_cast<int>(utf16.data.size())).u16(static_cast<int>(strings.data.size()));
    strings.text(utf16.data);
  }
  name_table.text(strings.data);

  // The directory has to be sorted by tag. Adding a table also means changing the count 9 in the
  // header, the three search values after it and both offset sums.
  const std::pair<std::string, std::string> tables[] = {{"cmap", cmap.data}, {"glyf", glyf.data}, {"head", head.data},
                                                        {"hhea", hhea.data}, {"hmtx", hmtx.data}, {"loca", loca.data},
                                                        {"maxp", maxp.data}, {"name", name_table.data}, {"post", post.data}};
  Bytes font;
  font.u32(0x00010000).u16(9).u16(128).u16(3).u16(16);
  std::uint32_t offset = 12 + 16 * 9;
  Bytes body;
  for (const auto& [tag, data] : tables) {
    font.text(tag).u32(0).u32(offset).u32(static_cast<std::uint32_t>(data.size()));
    // Tables start on four-byte boundaries, but the recorded length leaves the padding out: 95
    // code points give a loca of 194 bytes, followed by two zeros.
    body.text(data).text(std::string((4 - data.size() % 4) % 4, '\0'));
    offset = static_cast<std::uint32_t>(12 + 16 * 9 + body.data.size());
  }
  return font.data + body.data;
}

TEST(SystemFonts, TheInstalledFamiliesEachOnceInOrderIgnoringCase) {
  const auto listed = installed_font_families();
  ASSERT_TRUE(listed) << listed.error();
  const auto families = names_of(*listed);
  EXPECT_TRUE(contains(families, "DejaVu Sans"));
  EXPECT_TRUE(contains(families, "DejaVu Sans Mono"));
  // One family has regular and bold files; it is one entry.
  EXPECT_EQ(std::count(families.begin(), families.end(), "DejaVu Sans"), 1);
  // Strictly less, so two names that differ only in case fail as well.
  for (std::size_t i = 1; i < families.size(); ++i) {
    EXPECT_LT(ascii_lower(families[i - 1]), ascii_lower(families[i])) << "at " << i;
  }
}

// The test's own font folder starts with one family.
TEST(SystemFonts, AFontInstalledWhileTheProgramRunsIsListedAtTheNextCall) {
  testing::Sandbox sandbox;
  const fs::path fonts = own_font_folder(sandbox);
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", fonts / "DejaVuSerif.ttf");
  fs::copy_file(kDejaVu / "DejaVuSerif-Bold.ttf", fonts / "DejaVuSerif-Bold.ttf");
  EXPECT_EQ(names_of(*installed_font_families()), (std::vector<std::string>{"DejaVu Serif"}));

  fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", fonts / "DejaVuSansMono.ttf");
  EXPECT_EQ(names_of(*installed_font_families()), (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Serif"}));
}

// A symbol font puts its dingbats at the letters' code points under names of their own, so its
// character set holds every letter of its name; a font for another script holds none of them.
TEST(SystemFonts, SaysWhichFamiliesDrawTheirOwnName) {
  testing::Sandbox sandbox;
  const fs::path fonts = own_font_folder(sandbox);
  const auto as_itself = [](int c) {
    const bool alnum = std::isalnum(c) != 0;
    char name[16];
    std::snprintf(name, sizeof name, "uni%04X", static_cast<unsigned>(c));
    return alnum && !std::isdigit(c) ? std::string(1, static_cast<char>(c)) : std::string(name);
  };
  // 'D' is code point 68, so its glyph is called "a68", which says nothing of the letter.
  const auto dingbat = [](int c) { return "a" + std::to_string(c); };
  sandbox.write_file(fonts / "dingbats.ttf", truetype_font("Dingbat Face", 0x20, 95, dingbat));
  // Letters carry their own names here, while the 2 in the family name is drawn by a glyph called
  // "uni0032"; the family is still expected to count as drawing its name.
  sandbox.write_file(fonts / "letters.ttf", truetype_font("Letter Face 2", 0x20, 95, as_itself));
  sandbox.write_file(fonts / "greek.ttf", truetype_font("Greek Face", 0x391, 25, as_itself));
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", fonts / "DejaVuSerif.ttf");

  const auto families = installed_font_families();
  ASSERT_TRUE(families) << families.error();
  std::vector<std::pair<std::string, bool>> drawn;
  for (const auto& family : *families) drawn.emplace_back(family.family, family.draws_own_name);
  EXPECT_EQ(drawn, (std::vector<std::pair<std::string, bool>>{
                       {"DejaVu Serif", true}, {"Dingbat Face", false}, {"Greek Face", false}, {"Letter Face 2", true}}));
}

}  // namespace
}  // namespace qv::platform

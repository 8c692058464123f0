#include "platform/system_fonts.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

bool contains(const std::vector<std::string>& families, const std::string& family) {
  return std::find(families.begin(), families.end(), family) != families.end();
}

TEST(SystemFonts, TheInstalledFamiliesEachOnceInOrderIgnoringCase) {
  const auto families = installed_font_families();
  ASSERT_TRUE(families) << families.error();
  EXPECT_TRUE(contains(*families, "DejaVu Sans"));
  EXPECT_TRUE(contains(*families, "DejaVu Sans Mono"));
  // One family has regular and bold files; it is one entry.
  EXPECT_EQ(std::count(families->begin(), families->end(), "DejaVu Sans"), 1);
  for (std::size_t i = 1; i < families->size(); ++i) {
    EXPECT_LT(ascii_lower((*families)[i - 1]), ascii_lower((*families)[i])) << "at " << i;
  }
}

// A fontconfig configuration of the test's own, whose only font folder starts with one family.
TEST(SystemFonts, AFontInstalledWhileTheProgramRunsIsListedAtTheNextCall) {
  testing::Sandbox sandbox;
  const fs::path fonts = sandbox.sub("fonts");
  const fs::path config = sandbox.root() / "fonts.conf";
  sandbox.write_file(config, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.string() + "</dir><cachedir>" +
                                 (sandbox.root() / "fontcache").string() + "</cachedir></fontconfig>\n");
  sandbox.set_env("FONTCONFIG_FILE", config.string());
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", fonts / "DejaVuSerif.ttf");
  fs::copy_file(kDejaVu / "DejaVuSerif-Bold.ttf", fonts / "DejaVuSerif-Bold.ttf");
  EXPECT_EQ(*installed_font_families(), (std::vector<std::string>{"DejaVu Serif"}));

  fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", fonts / "DejaVuSansMono.ttf");
  EXPECT_EQ(*installed_font_families(), (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Serif"}));
}

}  // namespace
}  // namespace qv::platform

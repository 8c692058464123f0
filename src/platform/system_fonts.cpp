#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"

namespace qv::platform {
namespace {

struct ConfigDestroy {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDestroy {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDestroy {
  void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
};
struct FontSetDestroy {
  void operator()(FcFontSet* fonts) const { FcFontSetDestroy(fonts); }
};

std::string_view text_of(const FcChar8* text) { return reinterpret_cast<const char*>(text); }

// A font may carry its family in several languages; the English name is the one people type and
// the one other programs show, so it wins over the order the font file happens to list them in.
std::optional<std::string> family_of(const FcPattern* font) {
  FcChar8* family = nullptr;
  FcChar8* language = nullptr;
  for (int index = 0; FcPatternGetString(font, FC_FAMILY, index, &family) == FcResultMatch; ++index) {
    if (FcPatternGetString(font, FC_FAMILYLANG, index, &language) == FcResultMatch && text_of(language) == "en") {
      return std::string(text_of(family));
    }
  }
  if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) return std::nullopt;
  return std::string(text_of(family));
}

// A comma would split the style line's fields and a control character its lines.
bool style_line_can_name(std::string_view family) {
  if (family.empty() || !is_valid_utf8(family)) return false;
  return std::none_of(family.begin(), family.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ',' || byte < 0x20 || byte == 0x7f;
  });
}

bool before_ignoring_case(const std::string& a, const std::string& b) {
  const std::string lower_a = ascii_lower(a);
  const std::string lower_b = ascii_lower(b);
  return lower_a != lower_b ? lower_a < lower_b : a < b;
}

}  // namespace

Result<std::vector<std::string>> installed_font_families() {
  // A configuration of this call's own, so that fonts installed while the program runs are listed
  // and nothing of fontconfig's process-wide state is kept or shared.
  std::unique_ptr<FcConfig, ConfigDestroy> config(FcInitLoadConfigAndFonts());
  if (!config) return fail("Could not list the installed fonts: fontconfig could not load its configuration");
  // Bitmap-only fonts draw at their fixed sizes only, which a subtitle scaled to the picture cannot use.
  std::unique_ptr<FcPattern, PatternDestroy> scalable(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDestroy> fields(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr));
  if (!scalable || !fields || !FcPatternAddBool(scalable.get(), FC_SCALABLE, FcTrue)) {
    return fail("Could not list the installed fonts: fontconfig is out of memory");
  }
  std::unique_ptr<FcFontSet, FontSetDestroy> fonts(FcFontList(config.get(), scalable.get(), fields.get()));
  if (!fonts) return fail("Could not list the installed fonts: fontconfig is out of memory");

  std::vector<std::string> families;
  for (int index = 0; index < fonts->nfont; ++index) {
    auto family = family_of(fonts->fonts[index]);
    if (family && style_line_can_name(*family)) families.push_back(std::move(*family));
  }
  std::sort(families.begin(), families.end(), before_ignoring_case);
  const auto same_family = [](const std::string& a, const std::string& b) { return ascii_lower(a) == ascii_lower(b); };
  families.erase(std::unique(families.begin(), families.end(), same_family), families.end());
  return families;
}

}  // namespace qv::platform

#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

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
struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FreeType = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone>;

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

// Whether a glyph's name is one a font gives to this letter or digit: the letter itself, the digit's
// English name or the Unicode forms, any ".suffix" of a variant aside.
bool glyph_named_for(std::string_view glyph_name, char c) {
  static constexpr std::string_view kDigitNames[] = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};
  const std::string_view base = glyph_name.substr(0, glyph_name.find('.'));
  if (base.size() == 1 && base[0] == c) return true;
  if (c >= '0' && c <= '9' && base == kDigitNames[c - '0']) return true;
  char code[8];
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return base == std::string("uni") + code || base == std::string("u") + code;
}

// A symbol font maps its dingbats at the letters' code points, so its character set claims every
// letter of its name; the glyphs' own names tell what they draw. A face without glyph names (or that
// cannot be opened) is taken at its character set's word.
bool glyphs_are_the_letters(FT_Library library, const FcPattern* font, std::string_view name) {
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return true;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  FT_Face opened = nullptr;
  if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &opened) != 0) return true;
  const std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDone> face(opened);
  if (!FT_HAS_GLYPH_NAMES(face.get())) return true;
  for (const char c : name) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) continue;
    char glyph_name[64] = "";
    const FT_UInt glyph = FT_Get_Char_Index(face.get(), static_cast<FT_ULong>(c));
    if (glyph == 0 || FT_Get_Glyph_Name(face.get(), glyph, glyph_name, sizeof glyph_name) != 0) return false;
    if (!glyph_named_for(glyph_name, c)) return false;
  }
  return true;
}

// Whether this face draws its family's name as letters: it has a glyph for every character of the
// name, and those glyphs are the letters rather than symbols put in their place.
bool face_draws(FT_Library library, const FcPattern* font, std::string_view name) {
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return false;
  const auto* bytes = reinterpret_cast<const FcChar8*>(name.data());
  for (std::size_t at = 0; at < name.size();) {
    FcChar32 c = 0;
    const int length = FcUtf8ToUcs4(bytes + at, &c, static_cast<int>(name.size() - at));
    if (length <= 0 || !FcCharSetHasChar(charset, c)) return false;
    at += static_cast<std::size_t>(length);
  }
  return glyphs_are_the_letters(library, font, name);
}

bool before_ignoring_case(const std::string& a, const std::string& b) {
  const std::string lower_a = ascii_lower(a);
  const std::string lower_b = ascii_lower(b);
  return lower_a != lower_b ? lower_a < lower_b : a < b;
}

}  // namespace

void to_json(Json& out, const InstalledFontFamily& family) {
  out = Json{{"family", family.family}, {"drawsOwnName", family.draws_own_name}};
}

Result<std::vector<InstalledFontFamily>> installed_font_families() {
  // A configuration of this call's own, so that fonts installed while the program runs are listed
  // and nothing of fontconfig's process-wide state is kept or shared.
  std::unique_ptr<FcConfig, ConfigDestroy> config(FcInitLoadConfigAndFonts());
  if (!config) return fail("Could not list the installed fonts: fontconfig could not load its configuration");
  // Bitmap-only fonts draw at their fixed sizes only, which a subtitle scaled to the picture cannot use.
  std::unique_ptr<FcPattern, PatternDestroy> scalable(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDestroy> fields(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, FC_CHARSET, nullptr));
  if (!scalable || !fields || !FcPatternAddBool(scalable.get(), FC_SCALABLE, FcTrue)) {
    return fail("Could not list the installed fonts: fontconfig is out of memory");
  }
  std::unique_ptr<FcFontSet, FontSetDestroy> fonts(FcFontList(config.get(), scalable.get(), fields.get()));
  if (!fonts) return fail("Could not list the installed fonts: fontconfig is out of memory");

  FT_Library opened = nullptr;
  if (FT_Init_FreeType(&opened) != 0) return fail("Could not list the installed fonts: FreeType could not start");
  const FreeType library(opened);

  // The faces are put in family order first, so that once one face of a family fails the rest of
  // the family's font files need not be opened: the family then does not draw its name whatever they hold.
  struct Face {
    std::string family;
    const FcPattern* font = nullptr;
  };
  std::vector<Face> faces;
  for (int index = 0; index < fonts->nfont; ++index) {
    auto family = family_of(fonts->fonts[index]);
    if (family && style_line_can_name(*family)) faces.push_back({std::move(*family), fonts->fonts[index]});
  }
  std::stable_sort(faces.begin(), faces.end(),
                   [](const Face& a, const Face& b) { return before_ignoring_case(a.family, b.family); });
  std::vector<InstalledFontFamily> families;
  for (auto& face : faces) {
    const bool same_family = !families.empty() && ascii_lower(families.back().family) == ascii_lower(face.family);
    if (same_family && !families.back().draws_own_name) continue;
    const bool draws = face_draws(library.get(), face.font, face.family);
    if (same_family) {
      families.back().draws_own_name = draws;
    } else {
      families.push_back({std::move(face.family), draws});
    }
  }
  return families;
}

}  // namespace qv::platform

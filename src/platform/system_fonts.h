#pragma once
// The font families installed on this machine, as fontconfig knows them. The burn-in's subtitle
// renderer (libass inside FFmpeg) and the web view both find fonts through fontconfig, so a family
// listed here is drawn in that same typeface by the preview and by the burned picture.
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qv::platform {

struct InstalledFontFamily {
  std::string family;
  // Whether its faces draw the name itself as letters: a symbol font puts its dingbats where the
  // letters would be, and a font for another script has no letters at all.
  bool draws_own_name = true;
};
void to_json(Json& out, const InstalledFontFamily& family);

/// The family names of the installed scalable fonts, sorted ignoring ASCII case, each once (two
/// names that differ only in ASCII case are one family to fontconfig). A font with several names
/// is listed by its English one (else its first). Names that a subtitle style line cannot carry
/// (holding a comma or a control character) and names that are not UTF-8 are left out.
/// Each says whether every face of the family draws the family's name (its character set holds each
/// character, and glyphs the face names say its letters and digits are those letters and digits).
/// Error: "Could not list the installed fonts: fontconfig …" when fontconfig cannot be set up, "…:
/// FreeType could not start" when FreeType cannot.
Result<std::vector<InstalledFontFamily>> installed_font_families();

}  // namespace qv::platform

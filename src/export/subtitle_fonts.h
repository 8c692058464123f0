#pragma once
// The font files a burn-in draws with: a web font's regular and bold TrueType files in the fonts
// folder (which the burn-in hands to FFmpeg's subtitle filter), fetched from the font CDN when
// missing.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/registries.h"
#include "core/result.h"

namespace qv {

/// The id a font family is stored and fetched under: trimmed, ASCII lower-cased, every other
/// character a hyphen (runs kept), hyphens at both ends removed. Error: "Invalid font id" when it
/// is empty or longer than 80 characters.
Result<std::string> font_id_from(std::string_view family);

/// Fetches one weight (400 or 700) of the font into `target`, trying the CDN's two addresses in
/// turn. Only a body of at least 1,000 bytes that starts like a TrueType or OpenType font is
/// kept; it is written to "{target}.part" and then renamed. Errors: "Could not download font
/// '{}' ({}): {}" with the second address's failure, or the system's text when writing fails.
Status download_font_file(const std::string& font_id, int weight, const std::filesystem::path& target);

/// Command: makes sure the regular (and, when it can be fetched, the bold) file of the font is
/// in the fonts folder, and answers that folder.
Result<std::string> ensure_subtitle_font(FontRegistry& fonts, const std::string& font_id);

}  // namespace qv

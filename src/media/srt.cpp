#include "media/srt.h"

#include <array>
#include <cstdio>

#include "core/unicode_text.h"

namespace qv {

namespace {

constexpr std::uint64_t kMsPerHour = 3'600'000;
constexpr std::uint64_t kMsPerMinute = 60'000;
constexpr std::uint64_t kMsPerSecond = 1'000;

bool is_blank(std::string_view line) { return trim_unicode_start(line).empty(); }

std::string normalise_line_ends(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      normalised.push_back(text[at]);
    } else if (at + 1 < text.size() && text[at + 1] == '\n') {
      // The "\n" of the pair is copied on the next turn.
    } else {
      normalised.push_back('\n');
    }
  }
  return normalised;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto found = text.find(separator, start);
    if (found == std::string_view::npos) break;
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An unsigned decimal number with an optional leading plus sign; none when it does not fit.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (__builtin_mul_overflow(value, 10u, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> scaled_sum(const std::array<std::uint64_t, 4>& values,
                                        const std::array<std::uint64_t, 4>& scales) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint64_t part = 0;
    if (__builtin_mul_overflow(values[i], scales[i], &part)) return std::nullopt;
    if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
  }
  return total;
}

std::optional<SrtCue> parse_block(std::string_view block, std::uint64_t accepted_so_far) {
  std::vector<std::string_view> lines;
  for (auto line : split(block, "\n")) {
    if (!is_blank(line)) lines.push_back(line);
  }
  if (lines.size() < 2) return std::nullopt;

  const bool has_number_line = all_ascii_digits(lines[0]);
  const std::size_t time_line_at = has_number_line ? 1 : 0;
  if (time_line_at >= lines.size()) return std::nullopt;
  const std::string_view time_line = lines[time_line_at];
  const auto arrow = time_line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  const auto start = parse_srt_timestamp(trim_unicode(time_line.substr(0, arrow)));
  const auto end = parse_srt_timestamp(trim_unicode(time_line.substr(arrow + 3)));
  if (!start || !end) return std::nullopt;

  std::string joined;
  for (std::size_t at = time_line_at + 1; at < lines.size(); ++at) {
    if (at > time_line_at + 1) joined.push_back('\n');
    joined.append(lines[at]);
  }
  const std::string_view text = trim_unicode(joined);
  if (text.empty()) return std::nullopt;

  std::optional<std::uint64_t> number;
  if (has_number_line) number = parse_unsigned(lines[0]);
  return SrtCue{std::string(text), number.value_or(accepted_so_far + 1), *start, *end};
}

}  // namespace

std::vector<SrtCue> parse_srt(std::string_view text) {
  const std::string normalised = normalise_line_ends(text);
  std::vector<SrtCue> cues;
  for (auto block : split(normalised, "\n\n")) {
    if (auto cue = parse_block(block, cues.size())) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::optional<std::uint64_t> parse_srt_timestamp(std::string_view text) {
  std::string time(trim_unicode(text));
  for (char& c : time) {
    if (c == ',') c = '.';
  }
  const auto last_stop = time.rfind('.');
  if (last_stop == std::string::npos) return std::nullopt;
  const std::string_view whole(time);
  const auto clock = split(whole.substr(0, last_stop), ":");
  if (clock.size() < 3) return std::nullopt;
  const auto hours = parse_unsigned(clock[0]);
  const auto minutes = parse_unsigned(clock[1]);
  const auto seconds = parse_unsigned(clock[2]);
  const auto millis = parse_unsigned(whole.substr(last_stop + 1));
  if (!hours || !minutes || !seconds || !millis) return std::nullopt;
  // A time past what 64 bits of milliseconds hold cannot be a real cue: the block is skipped.
  return scaled_sum({*hours, *minutes, *seconds, *millis}, {kMsPerHour, kMsPerMinute, kMsPerSecond, 1});
}

std::string format_srt_timestamp(std::uint64_t ms) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu,%03llu",
                static_cast<unsigned long long>(ms / kMsPerHour),
                static_cast<unsigned long long>((ms / kMsPerMinute) % 60),
                static_cast<unsigned long long>((ms / kMsPerSecond) % 60),
                static_cast<unsigned long long>(ms % kMsPerSecond));
  return buffer;
}

namespace {

// White space as any of the readers of our SRT takes it: Unicode's, and the byte-order mark, which
// the page's reader counts as a blank.
bool is_reader_white_space(char32_t c) { return is_unicode_white_space(c) || c == U'\uFEFF'; }

std::string_view trim_reader_white_space(std::string_view text) {
  return trim_code_points(text, is_reader_white_space);
}

// A text line that starts with a number and holds an arrow could be taken for a time line: FFmpeg's
// reader starts a cue at any such line, the page's at one that follows a number line.
bool may_read_as_time_line(std::string_view line) {
  if (line.find("-->") == std::string_view::npos) return false;
  const std::string_view content = trim_reader_white_space(line);
  return !content.empty() && ((content.front() >= '0' && content.front() <= '9') || content.front() == '+' || content.front() == '-');
}

// A zero-width space before such a line: shown as nothing, and no reader takes the line for a time.
constexpr std::string_view kTimeLineGuard = "\u200B";

// FFmpeg's reader cuts a line after 4,095 bytes, inside a character if need be; lines are cut
// before that, between characters, with room for the guard.
constexpr std::size_t kMostLineBytes = 4000;

std::vector<std::string_view> line_pieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  while (line.size() > kMostLineBytes) {
    std::size_t cut = kMostLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = kMostLineBytes;
    pieces.push_back(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  pieces.push_back(line);
  return pieces;
}

// The cue text as every reader reads it back: line breaks are "\n", no blank line (it would end the
// cue), no white space at either end (readers trim it), no NUL (it ends FFmpeg's reading), no line
// longer than FFmpeg reads as one, and no line that reads as a time line.
void append_cue_text(std::string& out, std::string_view text) {
  std::string cleaned;
  for (char c : trim_reader_white_space(text)) {
    if (c == '\0') {
      cleaned.append("\uFFFD");
    } else {
      cleaned.push_back(c == '\r' ? '\n' : c);
    }
  }
  bool first = true;
  for (auto line : split(cleaned, "\n")) {
    for (auto piece : line_pieces(line)) {
      if (trim_reader_white_space(piece).empty()) continue;
      if (!first) out.push_back('\n');
      first = false;
      if (may_read_as_time_line(piece)) out.append(kTimeLineGuard);
      out.append(piece);
    }
  }
}

}  // namespace

std::string write_srt(const std::vector<SrtCue>& cues) {
  std::string text;
  std::uint64_t number = 0;
  for (const auto& cue : cues) {
    if (number > 0) text.append("\n\n");
    ++number;
    text.append(std::to_string(number)).push_back('\n');
    text.append(format_srt_timestamp(cue.start_ms))
        .append(" --> ")
        .append(format_srt_timestamp(cue.end_ms))
        .push_back('\n');
    append_cue_text(text, cue.text);
  }
  text.push_back('\n');
  return text;
}

std::string drop_cues_before(std::string_view text, std::uint64_t offset_ms,
                             const std::function<bool(const SrtCue&)>& keep_early) {
  std::vector<SrtCue> kept;
  for (auto& cue : parse_srt(text)) {
    if (cue.end_ms > offset_ms || (keep_early && keep_early(cue))) kept.push_back(std::move(cue));
  }
  return write_srt(kept);
}

}  // namespace qv

#pragma once
// SRT text, the one subtitle format of the back end: the recogniser writes it, the transcription
// reshapes it (time shifts, clean-up, translation) and the `transcribe` command answers it.
//
// The reader is lenient (carriage returns, a full stop before the milliseconds, blocks without a
// number) and never fails: blocks it cannot read are left out. The writer always numbers from 1,
// writes HH:MM:SS,mmm with hours growing past 99, and ends the text with one line feed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SrtCue {
  std::string text;  // lines joined with "\n"; never empty, no white space at either end
  std::uint64_t index = 0;  // the block's own number, or its position when it had none
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const SrtCue&) const = default;
};

/// Every readable cue block, in the order of the text.
std::vector<SrtCue> parse_srt(std::string_view text);

/// "HH:MM:SS,mmm" (or with a full stop) in milliseconds; none when it cannot be read or the
/// value does not fit in 64 bits.
std::optional<std::uint64_t> parse_srt_timestamp(std::string_view text);

/// "HH:MM:SS,mmm": hours take as many digits as they need.
std::string format_srt_timestamp(std::uint64_t ms);

/// The cues numbered from 1, blocks separated by an empty line, one final line feed.
std::string write_srt(const std::vector<SrtCue>& cues);

/// The cues that end strictly after `offset_ms`, and the earlier ones that `keep_early` keeps,
/// written again (numbered from 1).
std::string drop_cues_before(std::string_view text, std::uint64_t offset_ms,
                             const std::function<bool(const SrtCue&)>& keep_early = {});

}  // namespace qv

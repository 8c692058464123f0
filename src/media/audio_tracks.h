#pragma once
// Which audio track of a media file is heard: the one a player plays (the track marked default,
// else the first), unless it is silent while another track holds sound, as a screen recording's
// "Desktop" track is when only the microphone's track was spoken into.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/registries.h"
#include "core/result.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

/// One audio stream of a media file.
struct AudioTrack {
  /// Its place among the file's audio streams, from 0 (FFmpeg's "0:a:N").
  std::size_t position = 0;
  bool is_default = false;
  std::optional<std::string> title{};
};

/// The audio tracks in the order they are tried: the track a player plays first (the default
/// one, else the first), then the others in the file's order.
std::vector<AudioTrack> audio_tracks_in_play_order(const ProbeResult& probe);

/// "Audio track 1 is silent; transcribed track 2 (Mic)." — tracks counted from 1, as players
/// list them, and the used track's title when it has one.
std::string silent_track_note(const AudioTrack& silent, const AudioTrack& used);

/// What the extraction took from the media: a note for the user when it was not the track a
/// player plays.
struct ExtractedAudio {
  std::optional<std::string> note{};
};

/// Whether a 16 kHz mono 16-bit WAV holds nothing above digital silence. A file that cannot be
/// read counts as sounding: nothing is decided on it.
bool wav_is_silent(const std::filesystem::path& wav);

/// The audio a transcription hears, written to `wav` (16 kHz mono 16-bit, on the file's time
/// line): the track a player plays, or, when that one is silent, the first other track with
/// sound. A file that cannot be probed or has no audio track goes to FFmpeg's own pick, which
/// says what is wrong with it.
Result<ExtractedAudio> extract_heard_audio(const std::string& media, const std::filesystem::path& wav,
                                           const CancelFlag& cancel);

}  // namespace qv

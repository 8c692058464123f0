/*
 * Picks the audio to transcribe by extracting it and measuring its peak. The probe's audio streams
 * are put in play order, the first is written to the caller's WAV, and only if that proves silent
 * are the others tried, through one scratch file beside it. The first with sound replaces the WAV,
 * and a note tells the user of the switch. If none has sound, the first track's audio stays.
 */
#include "media/audio_tracks.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "media/energy_detector.h"
#include "media/pcm_wav.h"

namespace qv {
namespace fs = std::filesystem;

std::vector<AudioTrack> audio_tracks_in_play_order(const ProbeResult& probe) {
  std::vector<AudioTrack> tracks;
  for (const ProbeStream& stream : probe.streams) {
    if (stream.type != "audio") continue;
    // The size before the push is the position, so other streams do not count: video, audio,
    // subtitle, audio gives 0 and 1.
    tracks.push_back({.position = tracks.size(), .is_default = stream.is_default, .title = stream.title});
  }
  const auto played = std::find_if(tracks.begin(), tracks.end(), [](const AudioTrack& track) { return track.is_default; });
  // Only the default track moves: 0, 1, 2 with 2 as default becomes 2, 0, 1.
  if (played != tracks.end()) std::rotate(tracks.begin(), played, played + 1);
  return tracks;
}

std::string silent_track_note(const AudioTrack& silent, const AudioTrack& used) {
  std::string note = "Audio track " + std::to_string(silent.position + 1) + " is silent; transcribed track " +
                     std::to_string(used.position + 1);
  if (used.title && !used.title->empty()) note += " (" + *used.title + ")";
  return note + ".";
}

bool wav_is_silent(const fs::path& wav) {
  float peak = 0.0f;
  auto fed = feed_mono_pcm16_wav(wav, kDetectorSampleRate, [&peak](std::span<const float> samples) {
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  });
  return fed && *fed && peak <= kDigitalSilencePeak;
}

Result<ExtractedAudio> extract_heard_audio(const std::string& media, const fs::path& wav, const CancelFlag& cancel) {
  auto probe = probe_media_file(media, cancel);
  const std::vector<AudioTrack> tracks = probe ? audio_tracks_in_play_order(*probe) : std::vector<AudioTrack>{};
  if (tracks.empty()) {
    if (auto extracted = extract_wav(media, wav, cancel); !extracted) return Error{extracted.error()};
    return ExtractedAudio{};
  }
  if (auto extracted = extract_wav(media, wav, cancel, kExtractQuietLimit, tracks.front().position); !extracted) {
    return Error{extracted.error()};
  }
  // A lone track has no replacement, so its samples are not read.
  if (tracks.size() == 1 || !wav_is_silent(wav)) return ExtractedAudio{};

  // The silent WAV must outlive failed attempts, so the others go to a name of their own; the
  // shared folder lets a rename put the new audio in place.
  const fs::path other = wav.parent_path() / (wav.stem().string() + "-other-track.wav");
  for (auto track = tracks.begin() + 1; track != tracks.end(); ++track) {
    if (auto extracted = extract_wav(media, other, cancel, kExtractQuietLimit, track->position); !extracted) {
      // A track that does not decode is passed over; the silent one it would replace is still there.
      if (is_cancelled(cancel)) return Error{extracted.error()};
      continue;
    }
    if (wav_is_silent(other)) continue;
    std::error_code error;
    fs::rename(other, wav, error);
    if (error) return fail("Could not keep the audio of track " + std::to_string(track->position + 1) + ": " + error.message());
    return ExtractedAudio{.note = silent_track_note(tracks.front(), *track)};
  }
  std::error_code ignored;
  fs::remove(other, ignored);
  return ExtractedAudio{};
}

}  // namespace qv

#pragma once
// Speech detection over a media file: the Silero voice-activity program when it and its model are
// installed, else (or when it fails or finds nothing) the energy detector over FFmpeg's decode.
// Whatever the source, the stretches pass the speech rule and the merge step.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"
#include "media/speech_segments.h"

namespace qv {

inline constexpr const char* kSileroVariable = "QUORVANE_SILERO_VAD";
inline constexpr const char* kSileroProgramName = "silero-vad";
inline constexpr const char* kSileroModelName = "silero_vad.onnx";

/// `silero_vad.onnx` in the `vad` folder of the application-data folder; creates nothing.
std::filesystem::path silero_model_path();

/// The Silero program: QUORVANE_SILERO_VAD when it names an existing file, else `silero-vad` in
/// the application-data folder's `runtime` folder, else in `vendor/vad` beside the executable.
std::optional<std::filesystem::path> find_silero_sidecar();

/// The stretches in the Silero program's JSON array, in its order; none when the text is not such
/// an array (elements need whole, non-negative `startMs` and `endMs`; `confidence` is a number,
/// absent or null meaning 0.92).
std::optional<std::vector<SidecarSegment>> read_silero_output(std::string_view text);

/// The decode sends samples all the time it reads; this long without any is a read that hangs.
inline constexpr std::chrono::milliseconds kDecodeQuietLimit{60'000};
/// The error of a decode that sent no samples for `quiet_limit`.
std::string decode_stalled_text(std::chrono::milliseconds quiet_limit);

/// FFmpeg's arguments for the energy detector's decode of `input`: 16 kHz mono float samples of
/// the `audio_track`-th audio stream (FFmpeg's pick when none), placed on the file's time line,
/// on standard output.
std::vector<std::string> energy_decode_args(const std::filesystem::path& input,
                                            std::optional<std::size_t> audio_track = std::nullopt);
/// The energy detector over FFmpeg's 16 kHz float decode of the media's audio. The decode is
/// consumed as it arrives, never held whole. FFmpeg is killed when `cancel` is set ("Speech
/// detection cancelled.") or when it sends nothing for kDecodeQuietLimit (decode_stalled_text).
Result<std::vector<SidecarSegment>> detect_speech_energy(const std::string& media_path, const CancelFlag& cancel = {});

/// The speech of a media file with what its decode showed: how long the decoded audio lasts
/// (none when the Silero program read the file itself) and whether a track was heard in place
/// of a silent one.
struct MediaSpeech {
  std::vector<SidecarSegment> segments;
  std::optional<std::uint64_t> decoded_ms{};
};

/// As detect_speech_segments, over the audio track a transcription hears: the energy detector
/// decodes the track a player plays and, when that one is silent, the first other track with
/// sound (`tracks` in the order of audio_tracks_in_play_order; FFmpeg's pick when empty).
Result<MediaSpeech> detect_media_speech(const std::string& media_path, const std::vector<std::size_t>& tracks,
                                        const CancelFlag& cancel = {},
                                        std::chrono::milliseconds quiet_limit = kDecodeQuietLimit);

/// The speech of the media, merged. Fails only when the energy detector was needed and failed (or
/// was cancelled). The Silero program, too, ends at the cancel and has a time limit.
Result<std::vector<SidecarSegment>> detect_speech_segments(const std::string& media_path,
                                                           const CancelFlag& cancel = {});

/// As detect_speech_segments, for a WAV file such as the one a transcription extracts: the energy
/// detector reads a 16 kHz mono 16-bit PCM WAV itself, with the same result as through FFmpeg;
/// a file in any other form goes through FFmpeg.
Result<std::vector<SidecarSegment>> detect_speech_in_wav(const std::string& wav_path, const CancelFlag& cancel = {});

}  // namespace qv

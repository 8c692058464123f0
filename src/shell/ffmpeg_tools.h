#pragma once
// FFmpeg and ffprobe: where they are, what a media file holds, and its audio as 16 kHz mono WAV.
// Nothing is cached: every call looks for the programs afresh, so an install or removal while
// the program runs is seen at the next call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/registries.h"
#include "core/result.h"
#include "platform/process.h"

namespace qv {

/// What FFmpeg's log says about a failure: its last few messages, without the banner, the build
/// configuration, the input and output descriptions and the progress lines. The whole log (cut
/// to its end) when no such message is found.
std::string ffmpeg_log_tail(std::string_view log);
/// Why a run of FFmpeg failed: the signal that ended it ("killed by signal 9 (SIGKILL)"), else the
/// log's tail, else its exit code.
std::string ffmpeg_failure_text(const platform::ExitStatus& status, std::string_view log);
/// Why extracting the audio of `input` failed, in the user's words where the file says it: not a
/// video FFmpeg can read, or a video without an audio track; else FFmpeg's own message.
std::string audio_extract_failure(const std::string& input, const platform::ExitStatus& status, std::string_view log);

inline constexpr const char* kNoAudioTrack = "This video has no audio track to transcribe.";


inline constexpr const char* kFfmpegEnvVar = "QUORVANE_FFMPEG";
/// Searched last, after the saved path, QUORVANE_FFMPEG and PATH: where a hand-installed FFmpeg
/// build usually lies, and not always on the PATH a desktop session hands to the program.
inline constexpr const char* kFfmpegFallbackDir = "/usr/local/bin";

/// How long ffprobe may take to describe a file: it reads only the file's head, so a probe that
/// takes longer is stuck (a FIFO, a stalled network mount).
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30'000};
/// How long FFmpeg may go without a progress report while it extracts audio: it reports twice a
/// second while it reads, so this silence means it waits for input that does not come.
inline constexpr std::chrono::milliseconds kExtractQuietLimit{60'000};
inline constexpr const char* kProbeCancelled = "Probe cancelled.";
inline constexpr const char* kExtractCancelled = "Audio extraction cancelled.";

/// One stream of a media file as ffprobe names it.
struct ProbeStream {
  std::string type;   // "video", "audio", "subtitle", "data", "attachment"
  std::string codec;  // empty when ffprobe names none
  std::optional<std::string> language{};
  /// A picture that belongs to the file (cover art) rather than a video track.
  bool attached_pic = false;
  /// How far players turn the picture clockwise (90, 180, 270), from the display matrix; 0 for none.
  int rotation = 0;
  /// ffprobe's field order: "progressive", "tt", "bb", "tb", "bt", or empty when it names none.
  std::string field_order{};
  /// The stream is marked as the one to play by default.
  bool is_default = false;
  /// The name the file gives the stream ("Mic", "Commentary").
  std::optional<std::string> title{};
};

/// The summary of one media file (snake_case keys, in this order).
struct ProbeResult {
  std::string path;  // as the caller passed it
  std::string status = "ok";
  std::optional<std::string> format_name;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::uint32_t> bitrate_kbps;
  /// How many subtitle streams the file holds (not part of the answer to the page): the soft
  /// mux adds its tracks after them.
  std::size_t subtitle_streams = 0;
  /// Every stream in the file's order (not part of the answer either).
  std::vector<ProbeStream> streams{};
  /// How far players turn the first video track's picture clockwise; in the answer as
  /// "rotation" only when it is turned.
  int rotation = 0;
};
void to_json(Json& out, const ProbeResult& probe);

struct FfmpegStatus {
  bool available = false;
  std::optional<std::string> ffmpeg_path;
  std::string message;
};
void to_json(Json& out, const FfmpegStatus& status);

/// The saved path, QUORVANE_FFMPEG, PATH, then the fallback folder. The answer is absolute.
Result<std::filesystem::path> locate_ffmpeg();
/// ffprobe beside the saved path, beside QUORVANE_FFMPEG, on PATH, then in the fallback folder.
/// Independent of locate_ffmpeg: the two may come from different folders.
Result<std::filesystem::path> locate_ffprobe();
/// Both programs are located (ffprobe is not looked for when ffmpeg is missing).
bool ffmpeg_tools_ready();

/// Success when `path` names a regular file (after links); else "File not found: {path}", or
/// "Not a regular file: {path}" for a FIFO, a device or a socket.
Status check_media_file(const std::string& path);

/// Describes the file with ffprobe, which is killed when `cancel` is set ("Probe cancelled.") or
/// when it runs past `time_limit` ("ffprobe did not answer within {N} s").
Result<ProbeResult> probe_media_file(const std::string& path, const CancelFlag& cancel = {},
                                     std::chrono::milliseconds time_limit = kProbeTimeLimit);
/// As probe_media_file, answered from `cache` while the file is unchanged since it was probed
/// there; a probe that succeeds is remembered.
Result<ProbeResult> probe_media_cached(ProbeCache& cache, const std::string& path, const CancelFlag& cancel = {},
                                       std::chrono::milliseconds time_limit = kProbeTimeLimit);
/// Reads the summary out of ffprobe's JSON (exposed for tests of members ffprobe rarely writes).
ProbeResult read_probe_json(const std::string& path, const Json& root);
/// The system error alone from a start failure of `program` ("Could not start {program}: {error}").
std::string system_error_part(const std::string& spawn_error, const std::filesystem::path& program);
/// "Failed to run ffmpeg ({path}): {system error}" for a start failure of FFmpeg.
std::string ffmpeg_start_failure(const std::string& spawn_error, const std::filesystem::path& ffmpeg);
/// The filter that places decoded audio on the file's time line: silence where the audio starts
/// after the file does (or pauses), and samples before the file's start left out, so a sample
/// lies at the time the picture shows it.
inline constexpr const char* kAudioOnFileTimeLine = "aresample=async=1:first_pts=0";
/// FFmpeg's stream choice for the `audio_track`-th audio stream (counted from 0): "0:a:N".
std::string audio_track_map(std::size_t audio_track);

/// Writes the input's audio to `output` as 16-bit PCM WAV, 16 kHz, one channel, placed on the
/// file's time line: the `audio_track`-th audio stream (from 0), or FFmpeg's own pick. FFmpeg is
/// killed when `cancel` is set ("Audio extraction cancelled.") or when it reports no progress for
/// `quiet_limit`.
Status extract_wav(const std::string& input, const std::filesystem::path& output, const CancelFlag& cancel = {},
                   std::chrono::milliseconds quiet_limit = kExtractQuietLimit,
                   std::optional<std::size_t> audio_track = std::nullopt);

// Commands.
FfmpegStatus check_ffmpeg_available();
Result<FfmpegStatus> set_ffmpeg_executable_path(const std::string& path);
Result<ProbeResult> probe_media(ProbeCache& cache, const std::string& path);
/// Extracts into `audio.wav` of a fresh `extract_…` job folder, which is left in place.
Result<std::string> extract_audio(const std::string& path);

}  // namespace qv

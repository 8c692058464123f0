#pragma once
// The burn-in: one FFmpeg command that re-encodes the video with the subtitles drawn into the
// picture by FFmpeg's ass or subtitles filter, with the chosen encoder, frame size, frame rate
// and audio.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_runner.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

/// The options of `export_burn` that shape the command line.
struct BurnInOptions {
  std::string video_path{};
  std::string output_path{};
  std::string force_style{};
  std::string video_codec{};
  std::uint32_t crf = 23;
  std::string encoder_preset{};
  std::string export_preset{};  // "landscape", "shorts", anything else keeps the source size
  bool audio_copy = false;
  std::string audio_channels{};  // "mono", "stereo", anything else keeps the source channels
  std::uint32_t audio_bitrate_kbps = 192;
  std::uint32_t audio_sample_rate_hz = 0;  // 0 keeps the source rate
  std::string fps_mode{};                    // "24", "25", "30", "60", anything else keeps the source timing
  /// As the probe found them: what the container can take of the source's audio, and whether its
  /// picture is interlaced. run_burn_in checks them when given.
  std::vector<ProbeStream> source_streams{};
};

/// `text` as one option value of a filter inside a filter graph: first `\`, `'` and `:` are
/// escaped for the filter's option parser, then the whole is quoted for the graph parser (a `'`
/// written as `'\''`, since nothing can be escaped inside single quotes). Any text, including
/// commas, brackets and semicolons, stays one value and reaches the filter unchanged.
std::string quote_filter_value(std::string_view text);
/// A file for a filter option: its canonical absolute form (the path as given when it has none),
/// quoted as above.
std::string quote_filter_path(const std::filesystem::path& path);

/// The argument after "-preset" for NVENC encoders, after "-preset" for SVT-AV1 and after
/// "-cpu-used" for libaom, from the panel's preset name.
std::string nvenc_preset(std::string_view encoder_preset);
std::string svt_av1_preset(std::string_view encoder_preset);
std::string libaom_speed(std::string_view encoder_preset);

/// The "-vf" chain: deinterlacing for an interlaced source, frame rate, frame-size preset, then
/// (for H.264 and H.265, which most players play only as 8-bit 4:2:0 with even sides) even sides,
/// the subtitle filter, and 8-bit 4:2:0.
std::string burn_in_filter_chain(const BurnInOptions& options, const std::filesystem::path& subtitle_path,
                                 const std::filesystem::path& fonts_dir);
/// Every FFmpeg argument after the progress arguments, writing to `output` with `muxer`: the
/// source's first video stream (not a cover picture) and its audio streams, audio the container
/// cannot hold as it is encoded even when the audio is copied. "source" frame rate keeps each
/// frame's own time (a phone's variable rate is not filled up with copies), and H.265 in MP4 and
/// MOV is tagged "hvc1", which Apple's players require.
std::vector<std::string> burn_in_args(const BurnInOptions& options, const std::string& filter_chain,
                                      const std::string& muxer, const std::filesystem::path& output);

/// What the burn-in changed beyond the picture, a line each ("Encoded the source's audio track 1
/// (pcm_s16le) to AAC: MP4 cannot hold it as it is.").
std::vector<std::string> burn_in_notes(const BurnInOptions& options, const std::string& muxer);

/// Checks the inputs, encodes into a temporary file beside the output and moves it into place
/// on success; answers burn_in_notes. Errors: "Video not found: {}", "Subtitle file not found: {}",
/// "{video} has no video to burn subtitles into.", the output checks, the locator's text, "Export
/// cancelled.", "ffmpeg burn-in failed: {cause}\nFilter chain: {chain}".
Result<std::vector<std::string>> run_burn_in(const BurnInOptions& options, const std::filesystem::path& subtitle_path,
                                             const CancelFlag& cancel, const ExportProgressCallback& on_progress);

}  // namespace qv

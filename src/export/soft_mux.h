#pragma once
// The soft mux: one FFmpeg command that copies the source video's streams as they are into a new
// file and adds one or two SRT files as subtitle tracks with language tags. Only the new tracks,
// and a source's text track the target container cannot hold as it is, are encoded; a source
// track the container cannot hold at all is left out, and the answer says so.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_runner.h"
#include "export/source_probe.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

struct SoftMuxOptions {
  std::string video_path{};
  std::filesystem::path primary_path{};
  std::optional<std::filesystem::path> secondary_path{};  // counts only when a non-empty file is there
  std::string output_path{};
  std::string primary_lang{};                  // empty for no tag
  std::optional<std::string> secondary_lang{};
  /// As the probe found them; the new tracks follow. run_soft_mux fills them from its probe.
  std::vector<ProbeStream> source_streams{};
};

/// The command line of one soft mux, and a line for each part of the source it leaves out.
/// A cover picture of the source that FFmpeg writes out before the mux, to be attached again.
struct PictureToExtract {
  std::size_t stream = 0;          // the source's stream index
  std::filesystem::path file{};    // beside the subtitle files
};

struct SoftMuxPlan {
  std::vector<std::string> args{};
  /// Matroska holds cover art as an attachment, which FFmpeg makes only from a file.
  std::vector<PictureToExtract> pictures{};
  std::vector<std::string> left_out{};  // and what was converted to fit the container
  /// Why the source cannot go into this container at all (a video codec it cannot hold); the
  /// plan has no arguments then.
  std::optional<std::string> refusal{};
};

/// The three-letter (ISO 639-2, bibliographic) tag containers keep for a language code: "en"
/// gives "eng", "zh-CN" "chi", a three-letter code stays; empty, "auto" and "none" give none.
/// MP4 drops two-letter tags and players expect three letters in Matroska too.
std::optional<std::string> container_language_tag(std::string_view code);

/// Every FFmpeg argument after the progress arguments, writing `output` with the muxer `muxer`
/// (which decides what the output can hold: "mp4" and "mov" take only mov_text subtitles and no
/// attachments, "matroska" and "webm" text and bitmap subtitles and attachments).
SoftMuxPlan soft_mux_plan(const SoftMuxOptions& options, bool with_secondary, const std::string& muxer,
                          const std::filesystem::path& output);

/// Checks the inputs, muxes into a temporary file beside the output and moves it into place on
/// success. Answers the lines saying what of the source was left out (none when nothing was).
/// The source's streams come from `source`, whose probe may still run: FFmpeg starts at once with
/// the plan for a source without subtitle tracks or attachments and starts again when the probe's
/// streams change the plan; nothing takes the output's name before the probe has answered.
/// Audio the container cannot hold is converted (a line says so); a video it cannot hold, or a
/// container without text subtitle tracks (MPEG-TS, AVI, FLV), is refused before FFmpeg starts.
/// The new primary track is the default subtitle track; no other subtitle track is.
/// Errors: "Video not found: {}", "Primary subtitles not found: {}", the output checks, "{container}
/// cannot hold text subtitle tracks. …", "The source's video is {codec}, which {container} cannot
/// hold. …", the locator's text, the probe's error, "Export cancelled.", "ffmpeg soft mux failed: {}".
Result<std::vector<std::string>> run_soft_mux(const SoftMuxOptions& options, const SourceProbe& source,
                                              const CancelFlag& cancel, const ExportProgressCallback& on_progress);

}  // namespace qv

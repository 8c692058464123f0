#pragma once
// Runs one FFmpeg process for an export on the calling thread: FFmpeg's machine-readable progress
// becomes output positions for the job's callback, the cancel flag is watched between short
// waits, and the end of the process becomes success or an error text.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"

namespace qv {

/// Receives output positions in seconds, on the thread that runs the export.
using ExportProgressCallback = std::function<void(double position_secs)>;

inline constexpr const char* kExportCancelled = "Export cancelled.";
inline constexpr const char* kRunNotWanted = "FFmpeg was stopped: its run was no longer wanted.";

/// The output position one line of FFmpeg's `-progress` output carries: `out_time_ms=` (which
/// FFmpeg writes in microseconds) or `out_time=H:M:S`; none for every other line.
std::optional<double> parse_progress_line(std::string_view line);

/// Starts FFmpeg with "-hide_banner -loglevel level+info -progress pipe:1 -nostats" before `args`
/// and blocks until it has ended or the cancel flag made it stop. Errors: "Failed to run ffmpeg
/// ({}): {}", "Export cancelled." (FFmpeg killed for the cancel), or, when it fails, what went
/// wrong: "Could not finish writing the output file: {system error}" when the container's end or
/// the file's close failed (also when FFmpeg exits 0 after it, as 5.1 does), else the lines it
/// logged as errors (the first and the last three, each once, without the logging component's
/// name), else the last messages of its log, or the signal that killed it. Only the end of the log is kept while FFmpeg runs. `still_wanted`, when given,
/// is asked between the waits as well: once it answers false FFmpeg is stopped and the run fails
/// with kRunNotWanted.
Status run_ffmpeg_with_progress(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                const CancelFlag& cancel, const ExportProgressCallback& on_progress,
                                const std::function<bool()>& still_wanted = {});

}  // namespace qv

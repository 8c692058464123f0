#pragma once
// The probe of an export's source on a thread of its own, so that FFmpeg, whose start costs as
// much as the probe, can start beside it.
#include <future>
#include <string>

#include "core/registries.h"
#include "core/result.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

class SourceProbe {
 public:
  /// Starts the probe, or takes the answer `cache` holds for the file as it is now (the editor
  /// probed the video when it was opened); like every probe it ends at `cancel` and at its time
  /// limit.
  SourceProbe(std::string video_path, CancelFlag cancel, ProbeCache& cache);
  SourceProbe(const SourceProbe&) = delete;
  SourceProbe& operator=(const SourceProbe&) = delete;
  /// Waits for the probe, which never outlives the export.
  ~SourceProbe();

  /// The answer once it has come, else null; never waits.
  const Result<ProbeResult>* ready() const;
  /// Waits for the answer.
  const Result<ProbeResult>& wait() const;

 private:
  std::shared_future<Result<ProbeResult>> answer_;
};

}  // namespace qv

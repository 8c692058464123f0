/*
 * Runs the media probe on a std::async thread and shares its one result, so the answer can be read
 * repeatedly. The thread holds the cache by reference, so the cache must outlive this object.
 */
#include "export/source_probe.h"

#include <chrono>
#include <utility>

namespace qv {

SourceProbe::SourceProbe(std::string video_path, CancelFlag cancel, ProbeCache& cache)
    : answer_(std::async(std::launch::async, [path = std::move(video_path), cancel = std::move(cancel), &cache] {
        return probe_media_cached(cache, path, cancel);
      }).share()) {}

SourceProbe::~SourceProbe() { answer_.wait(); }

const Result<ProbeResult>* SourceProbe::ready() const {
  if (answer_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
  return &answer_.get();
}

const Result<ProbeResult>& SourceProbe::wait() const { return answer_.get(); }

}  // namespace qv

#pragma once
// The one way a recogniser pass runs: when a run fails, it is tried again with flash attention
// off, then also without DTW alignment, and the result says whether the alignment that was asked
// for had to be dropped.
#include "media/whisper_run.h"

namespace qv {

/// Attempt 1 runs the caller's options. When it fails: with flash attention and DTW asked for,
/// attempt 2 turns flash attention off; with either asked for, attempt 3 runs with flash
/// attention off and without DTW. No attempt starts once the cancel flag is set. When every
/// attempt fails, the error quotes the first and the last.
Result<WhisperRunResult> run_whisper_with_retry(const WhisperRunRequest& request,
                                                const WhisperRunServices& services = default_whisper_run_services());

}  // namespace qv

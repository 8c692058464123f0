/*
 * Recognises a WAV one speech segment at a time and joins the cues into a single SRT text.
 * transcribe_regions supplies the recogniser pass, and transcribe_region_cues does the walk: cut,
 * recognise, shift the cues to file time, then clamp them. The pass is a parameter, so the walk
 * itself knows nothing of models or options. Regions run one after another, and the first failure
 * or a set cancel flag ends the whole call.
 */
#include "media/region_mode.h"

#include <algorithm>
#include <limits>

#include "media/audio_cut.h"
#include "media/pcm_wav.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// The job's WAV, as the extraction writes it.
constexpr std::uint32_t kRegionSampleRate = 16000;
// A cue that the recogniser timed wholly past its region keeps this much of the region's end.
constexpr std::uint64_t kShortestPulledCueMs = 200;

// Stops at the largest value instead of wrapping round, which would turn a very late time into a
// very early one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

void move_cues(std::vector<SrtCue>& cues, std::uint64_t offset_ms) {
  for (auto& cue : cues) {
    cue.start_ms = saturating_add(cue.start_ms, offset_ms);
    cue.end_ms = saturating_add(cue.end_ms, offset_ms);
  }
}

// The recogniser pads a short cut to its 30 s window and may time a cue past the cut's end, into
// the next region or past the end of the media. Such a cue is pulled back inside its region, not
// dropped: its words were heard in the region.
void keep_inside(std::vector<SrtCue>& cues, std::uint64_t from_ms, std::uint64_t to_ms) {
  // The range is empty when a cut starts at or past the end of the media. The cues then stay as
  // they are, since std::clamp needs a lower bound no greater than its upper one.
  if (to_ms <= from_ms) return;
  // For a range of 9850 to 12250 the latest start is 12050, so a cue timed 13000 to 14000 becomes
  // 12050 to 12250. In a range shorter than 200 ms the outer max makes the latest start from_ms.
  const std::uint64_t latest_start = std::max(from_ms, to_ms > kShortestPulledCueMs ? to_ms - kShortestPulledCueMs : 0);
  for (auto& cue : cues) {
    cue.start_ms = std::clamp(cue.start_ms, from_ms, latest_start);
    // Uses the start just clamped above, so the order of these two lines matters: the end can
    // never fall before the start.
    cue.end_ms = std::clamp(cue.end_ms, cue.start_ms, to_ms);
  }
}

}  // namespace

// A segment from 10000 to 12000 gives 9850 to 12250. The length test applies to the segment
// without its margins, so 79 ms is skipped and 80 ms is kept.
std::optional<std::pair<std::uint64_t, std::uint64_t>> region_cut(const SidecarSegment& segment) {
  if (segment_length_ms(segment) < kShortestRegionMs) return std::nullopt;
  // The times are unsigned, so a segment starting at 100 must be caught here; subtracting 150
  // would wrap.
  const std::uint64_t start = segment.start_ms > kRegionLeadMs ? segment.start_ms - kRegionLeadMs : 0;
  return std::pair{start, saturating_add(segment.end_ms, kRegionTailMs)};
}

Result<std::vector<SrtCue>> transcribe_region_cues(const fs::path& wav, const fs::path& job_dir,
                                                   const std::vector<SidecarSegment>& segments,
                                                   const CancelFlag& cancel, const RegionProgress& on_progress,
                                                   const RegionPass& pass) {
  // None if the WAV is not 16-bit mono at this rate or cannot be read. That is not an error here:
  // the cut's own end then serves as the limit.
  const std::optional<std::uint64_t> media_end_ms = mono_pcm16_wav_duration_ms(wav, kRegionSampleRate);
  const fs::path segments_dir = job_dir / "segments";
  std::error_code error;
  fs::create_directories(segments_dir, error);
  if (error) return fail("Could not create segments dir: " + error.message());

  std::vector<SrtCue> cues;
  const std::size_t count = segments.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (is_cancelled(cancel)) return fail("Transcription cancelled.");
    // Reports the share of segments already passed, skipped ones included: with four segments the
    // calls give 0, 0.25, 0.5 and 0.75, and the final 1 comes after the loop.
    if (on_progress) on_progress(static_cast<float>(i) / static_cast<float>(count));
    const auto cut = region_cut(segments[i]);
    if (!cut) continue;
    const std::string number = std::to_string(i);
    const fs::path region_wav = segments_dir / ("seg_" + number + ".wav");
    if (auto cut_done = cut_audio_segment(wav, cut->first, cut->second, region_wav); !cut_done) {
      return fail(cut_done.error());
    }
    auto region_cues = pass({.wav = region_wav, .output_dir = segments_dir, .base = "transcript_" + number});
    if (!region_cues) return fail(region_cues.error());
    // Shifting has to come before clamping, because the limits are in file time while the pass
    // answers in the cut's own time.
    move_cues(*region_cues, cut->first);
    // The tail margin can reach past the media: a segment ending at 60000 in a 60000 ms file is
    // cut to 60250, but its cues are held to 60000.
    keep_inside(*region_cues, cut->first, media_end_ms ? std::min(cut->second, *media_end_ms) : cut->second);
    cues.insert(cues.end(), std::make_move_iterator(region_cues->begin()), std::make_move_iterator(region_cues->end()));
  }
  if (on_progress) on_progress(1.0f);
  return cues;
}

Result<WhisperRunResult> transcribe_regions(const fs::path& wav, const fs::path& job_dir,
                                            const std::vector<SidecarSegment>& segments,
                                            const std::optional<std::string>& language, const fs::path& model,
                                            const CancelFlag& cancel, const WhisperProgressCallback& on_progress,
                                            const WhisperOptions& options, const WhisperRunServices& services) {
  // The walk would return no cues for an empty list, so the whole file is recognised instead.
  if (segments.empty()) {
    return run_whisper_with_retry({.wav = wav,
                                   .output_dir = job_dir,
                                   .language = language,
                                   .base = "transcript",
                                   .model = model,
                                   .cancel = cancel,
                                   .on_progress = on_progress,
                                   .options = options},
                                  services);
  }
  // A region's own progress would jump back to 0 for every region; the walk reports instead.
  std::optional<std::string> gpu_device;
  // Captures by reference, which is sound because the walk calls it only while this function is
  // still running.
  const RegionPass pass = [&](const RegionPassRequest& region) -> Result<std::vector<SrtCue>> {
    auto run = run_whisper_with_retry({.wav = region.wav,
                                       .output_dir = region.output_dir,
                                       .language = language,
                                       .base = region.base,
                                       .model = model,
                                       .cancel = cancel,
                                       .on_progress = [](float) {},
                                       .options = options},
                                      services);
    if (!run) return fail(run.error());
    // A region that reports no device leaves the earlier answer in place; otherwise the latest one
    // wins.
    if (run->gpu_device) gpu_device = run->gpu_device;
    return parse_srt(run->srt_text);
  };
  auto cues = transcribe_region_cues(wav, job_dir, segments, cancel, on_progress, pass);
  if (!cues) return fail(cues.error());
  // The DTW flag is worked out from the options, not from the region runs: it needs a preset and
  // flash attention off.
  return WhisperRunResult{.srt_path = job_dir / "merged.srt",
                          .srt_text = write_srt(*cues),
                          .warning = std::nullopt,
                          .dtw_used = options.dtw_preset.has_value() && !options.flash_attn,
                          .retried_without_dtw = false,
                          .gpu_device = gpu_device};
}

}  // namespace qv

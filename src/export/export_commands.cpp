/*
 * Connects the export's command names to the functions behind them. The two export commands gather
 * their flat arguments into an options struct, wrap it with the subtitle text into an ExportSteps
 * value, and pass that to run_export_job, which does the work and gives the answer or error that
 * is returned unchanged. The remaining commands are bound directly to functions defined elsewhere.
 */
#include "export/export_commands.h"

#include "export/export_job.h"
#include "export/subtitle_fonts.h"
#include "export/video_encoders.h"
#include "platform/system_fonts.h"

namespace qv {

Result<std::string> export_burn(const AppHandle& app, ExportRegistry& registry, std::string video_path,
                                std::string ass_content, std::string output_path, std::string force_style,
                                std::string video_codec, std::uint32_t crf, std::string encoder_preset,
                                std::string export_preset, bool audio_copy, std::string audio_channels,
                                std::uint32_t audio_bitrate_kbps, std::uint32_t audio_sample_rate_hz,
                                std::string fps_mode) {
  // Both paths are copied, not moved, because run_export_job below still reads them; the other
  // strings are not needed again and are moved.
  BurnInOptions options{.video_path = video_path,
                        .output_path = output_path,
                        .force_style = std::move(force_style),
                        .video_codec = std::move(video_codec),
                        .crf = crf,
                        .encoder_preset = std::move(encoder_preset),
                        .export_preset = std::move(export_preset),
                        .audio_copy = audio_copy,
                        .audio_channels = std::move(audio_channels),
                        .audio_bitrate_kbps = audio_bitrate_kbps,
                        .audio_sample_rate_hz = audio_sample_rate_hz,
                        .fps_mode = std::move(fps_mode)};
  // The steps are a temporary that run_export_job takes by reference. That holds because the job
  // runs to its end inside this call; a job that outlived the call would need its own copy.
  return run_export_job(app, registry, video_path, output_path,
                        burn_in_steps(std::move(ass_content), std::move(options)));
}

Result<std::string> export_soft_mux(const AppHandle& app, ExportRegistry& registry, std::string video_path,
                                    std::string primary_srt_content, std::optional<std::string> secondary_srt_content,
                                    std::string output_path, std::string primary_lang,
                                    std::optional<std::string> secondary_lang) {
  // Whether there is a second track depends on secondary_srt_content alone; secondary_lang is
  // passed on without being checked against it.
  SoftMuxOptions options{.video_path = video_path,
                         .output_path = output_path,
                         .primary_lang = std::move(primary_lang),
                         .secondary_lang = std::move(secondary_lang)};
  return run_export_job(
      app, registry, video_path, output_path,
      soft_mux_steps(std::move(primary_srt_content), std::move(secondary_srt_content), std::move(options)));
}

void add_export_commands(CommandTable& table) {
  // The names stand in the order of the function's parameters, without app and registry. Many
  // neighbours are strings, so two swapped names would still compile and send a value to the wrong
  // option; change both lists together. The blocking pool is needed because the call returns only
  // when the export has ended.
  table.add("export_burn", export_burn,
            {"videoPath", "assContent", "outputPath", "forceStyle", "videoCodec", "crf", "encoderPreset",
             "exportPreset", "audioCopy", "audioChannels", "audioBitrateKbps", "audioSampleRateHz", "fpsMode"},
            Runs::OnBlockingPool);
  table.add("export_soft_mux", export_soft_mux,
            {"videoPath", "primarySrtContent", "secondarySrtContent", "outputPath", "primaryLang", "secondaryLang"},
            Runs::OnBlockingPool);
  table.add("list_video_encoders", list_video_encoders);
  table.add("ensure_subtitle_font", ensure_subtitle_font, {"fontId"});
  table.add("list_system_fonts", platform::installed_font_families);
}

}  // namespace qv

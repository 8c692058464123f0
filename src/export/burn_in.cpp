/*
 * Turns export options into one FFmpeg command that draws subtitles into a video, and runs it.
 * run_burn_in checks the inputs, finds the muxer and FFmpeg, builds the filter chain and hands
 * both chain and muxer to burn_in_args, whose output goes to a staged file that is committed after
 * a successful run. The muxer also decides which audio tracks can be copied, and the notes
 * returned at the end repeat that decision. Filter order matters throughout, since each filter
 * works on the picture the one before it left.
 */
#include "export/burn_in.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "export/container_rules.h"
#include "export/export_output.h"
#include "shell/app_paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

struct PresetRow {
  std::string_view preset;
  std::string_view value;
};

std::string_view look_up(std::span<const PresetRow> rows, std::string_view preset, std::string_view otherwise) {
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const PresetRow& r) { return r.preset == preset; });
  return row == rows.end() ? otherwise : row->value;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// Accepts exactly one digit, so an empty text or "10" fails; svt_av1_preset therefore lists its
// two-digit values separately.
bool is_digit_text(std::string_view text, char highest) {
  return text.size() == 1 && text[0] >= '0' && text[0] <= highest;
}

bool has_ass_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A name that ends in a dot is fine here: dot + 1 then equals the size, and substr gives an
  // empty extension.
  return dot != std::string::npos && equals_ignoring_ascii_case(name.substr(dot + 1), "ass");
}

// Most players take H.264 and H.265 only as 8-bit 4:2:0, which needs even sides; a 10-bit or
// RGB source would otherwise give a High 10 or High 4:4:4 stream.
bool needs_player_safe_picture(std::string_view codec) {
  return is_one_of(codec, {"libx264", "libx265", "h264_nvenc", "hevc_nvenc"});
}

// FFmpeg's ass filter has no force_style option, so a style override goes through the subtitles
// filter even for an ASS file. A style of white space alone counts as none.
std::string subtitle_filter(const BurnInOptions& options, const fs::path& subtitle_path, const fs::path& fonts_dir) {
  const std::string fonts = ":fontsdir=" + quote_filter_path(fonts_dir);
  const std::string subtitles = quote_filter_path(subtitle_path);
  if (!trim_ascii(options.force_style).empty()) {
    return "subtitles=" + subtitles + ":force_style=" + quote_filter_value(options.force_style) + fonts;
  }
  if (has_ass_extension(subtitle_path)) return "ass=" + subtitles + fonts;
  return "subtitles=" + subtitles + fonts;
}

// The one quality number goes out under the flag each encoder knows: NVENC has no -crf and takes
// it as -cq with variable bitrate. Preset names are translated too, except in the last branch,
// where the encoder must know the name as given.
void add_rate_control(const BurnInOptions& options, std::vector<std::string>& args) {
  const std::string crf = std::to_string(options.crf);
  if (options.video_codec.find("nvenc") != std::string::npos) {
    args.insert(args.end(), {"-rc", "vbr", "-cq", crf, "-preset", nvenc_preset(options.encoder_preset)});
  } else if (options.video_codec == "libaom-av1") {
    args.insert(args.end(), {"-crf", crf, "-cpu-used", libaom_speed(options.encoder_preset), "-row-mt", "1"});
  } else if (options.video_codec == "libsvtav1") {
    args.insert(args.end(), {"-crf", crf, "-preset", svt_av1_preset(options.encoder_preset)});
  } else {
    args.insert(args.end(), {"-crf", crf, "-preset", options.encoder_preset});
  }
}

// The source's audio streams, numbered as "-c:a:N" counts them.
std::vector<std::pair<std::size_t, const ProbeStream*>> audio_streams(const BurnInOptions& options) {
  std::vector<std::pair<std::size_t, const ProbeStream*>> audio;
  for (const auto& stream : options.source_streams) {
    // The size before insertion is the index among audio streams alone: video, audio, subtitle,
    // audio gives 0 and 1. The pointers lead into options.source_streams, so `options` must
    // outlive the result.
    if (stream.type == "audio") audio.emplace_back(audio.size(), &stream);
  }
  return audio;
}

void add_audio(const BurnInOptions& options, std::string_view muxer, std::vector<std::string>& args) {
  const std::string bitrate = std::to_string(options.audio_bitrate_kbps) + "k";
  if (options.audio_copy) {
    // The general copy comes first and the numbered options override it, as FFmpeg applies the
    // last option that matches a stream. If only the second track does not fit, the result is
    // "-c:a copy", then "-c:a:1" with the fallback encoder and "-b:a:1 192k" at the default
    // bitrate. Without probed streams there are no overrides.
    args.insert(args.end(), {"-c:a", "copy"});
    for (const auto& [index, stream] : audio_streams(options)) {
      if (container_holds_audio(muxer, stream->codec)) continue;
      args.insert(args.end(), {"-c:a:" + std::to_string(index), fallback_audio_encoder(muxer),
                               "-b:a:" + std::to_string(index), bitrate});
    }
    // Channel count and sample rate are not applied in copy mode, not even to the tracks encoded
    // above.
    return;
  }
  args.insert(args.end(), {"-c:a", fallback_audio_encoder(muxer), "-b:a", bitrate});
  if (options.audio_channels == "mono") args.insert(args.end(), {"-ac", "1"});
  if (options.audio_channels == "stereo") args.insert(args.end(), {"-ac", "2"});
  if (options.audio_sample_rate_hz != 0) {
    args.insert(args.end(), {"-ar", std::to_string(options.audio_sample_rate_hz)});
  }
}

// Decides both whether the chain gets an fps filter and whether burn_in_args asks for variable
// timing. The two must share this test, or one would undo the other's frame rate.
bool is_fixed_rate(const BurnInOptions& options) { return is_one_of(options.fps_mode, {"24", "25", "30", "60"}); }

bool is_hevc_encoder(std::string_view codec) { return is_one_of(codec, {"libx265", "hevc_nvenc"}); }

bool wants_faststart(std::string_view muxer) { return muxer == "mp4" || muxer == "mov"; }

// The source's picture: its first video stream that is not a cover picture.
const ProbeStream* source_picture(const BurnInOptions& options) {
  for (const auto& stream : options.source_streams) {
    if (stream.type == "video" && !stream.attached_pic) return &stream;
  }
  return nullptr;
}

bool is_interlaced(const BurnInOptions& options) {
  const ProbeStream* picture = source_picture(options);
  // These are ffprobe's names for interlaced field orders. "progressive", an unknown order or a
  // source without probe data leaves the picture as it is.
  return picture != nullptr && is_one_of(picture->field_order, {"tt", "bb", "tb", "bt"});
}

}  // namespace

std::string quote_filter_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '\'' || c == ':') escaped.push_back('\\');
    escaped.push_back(c);
  }
  // Only the quote needs care in this second pass, since the graph parser takes a backslash inside
  // single quotes literally. The text it's is it\'s after the first pass and 'it\'\''s' after this
  // one.
  std::string quoted = "'";
  for (const char c : escaped) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string quote_filter_path(const fs::path& path) {
  std::error_code error;
  // The error_code form does not throw when the file is missing or cannot be resolved; the path is
  // then quoted as given.
  fs::path canonical = fs::canonical(path, error);
  // A path is bytes here: FFmpeg opens exactly these bytes, so nothing is replaced.
  return quote_filter_value(error ? path.native() : canonical.native());
}

std::string nvenc_preset(std::string_view preset) {
  static constexpr std::array<PresetRow, 9> rows{{{"ultrafast", "p1"},
                                                  {"superfast", "p1"},
                                                  {"veryfast", "p1"},
                                                  {"fast", "p3"},
                                                  {"faster", "p3"},
                                                  {"medium", "p4"},
                                                  {"slow", "p6"},
                                                  {"slower", "p6"},
                                                  {"veryslow", "p7"}}};
  // NVENC's own names p1 to p7 pass unchanged. Other names go through the table, and what it lacks
  // becomes p4: "slower" gives p6, "p8" gives p4.
  if (preset.size() == 2 && preset[0] == 'p' && preset[1] >= '1' && preset[1] <= '7') return std::string(preset);
  return std::string(look_up(rows, preset, "p4"));
}

std::string svt_av1_preset(std::string_view preset) {
  static constexpr std::array<PresetRow, 6> rows{
      {{"ultrafast", "12"}, {"veryfast", "12"}, {"fast", "10"}, {"medium", "8"}, {"slow", "6"}, {"veryslow", "4"}}};
  // Numbers 0 to 13 pass as they are; "14" is neither a listed number nor a row, so it gives 8.
  if (is_digit_text(preset, '9') || is_one_of(preset, {"10", "11", "12", "13"})) return std::string(preset);
  return std::string(look_up(rows, preset, "8"));
}

std::string libaom_speed(std::string_view preset) {
  static constexpr std::array<PresetRow, 5> rows{
      {{"ultrafast", "8"}, {"fast", "8"}, {"medium", "6"}, {"slow", "4"}, {"veryslow", "2"}}};
  // Digits 0 to 8 pass as they are; "9" falls through to the default of 6.
  if (is_digit_text(preset, '8')) return std::string(preset);
  return std::string(look_up(rows, preset, "6"));
}

std::string burn_in_filter_chain(const BurnInOptions& options, const fs::path& subtitle_path,
                                 const fs::path& fonts_dir) {
  std::vector<std::string> filters;
  // Combed lines would be scaled and encoded as they are, and the subtitles drawn across both fields.
  if (is_interlaced(options)) filters.push_back("bwdif=mode=send_frame");
  if (is_fixed_rate(options)) filters.push_back("fps=" + options.fps_mode);
  // Both presets fit the picture inside the frame and centre it with bars instead of cutting it. A
  // 1440x1080 source in "landscape" keeps its size and gets (1920-1440)/2 = 240 pixels on each
  // side.
  if (options.export_preset == "landscape") {
    filters.push_back("scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2");
  } else if (options.export_preset == "shorts") {
    filters.push_back("scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2");
  }
  // One test governs both the crop and the pixel format. The crop rounds odd sides down, so
  // 853x480 becomes 852x480; sizes already even are unchanged.
  const bool player_safe = needs_player_safe_picture(options.video_codec);
  // Before the subtitles, so they are drawn on the final frame.
  if (player_safe) filters.push_back("crop=trunc(iw/2)*2:trunc(ih/2)*2");
  filters.push_back(subtitle_filter(options, subtitle_path, fonts_dir));
  // Placed last so that the encoder receives 4:2:0 whatever format the subtitle filter worked in.
  if (player_safe) filters.push_back("format=yuv420p");

  std::string chain;
  for (const auto& filter : filters) {
    if (!chain.empty()) chain.push_back(',');
    chain += filter;
  }
  return chain;
}

std::vector<std::string> burn_in_args(const BurnInOptions& options, const std::string& filter_chain,
                                      const std::string& muxer, const fs::path& output) {
  // The burned picture and the source's sound, nothing else: a subtitle track of the source
  // would show its text over the burned one, and attachments and data mean nothing here.
  std::vector<std::string> args{"-y", "-hide_banner", "-i", absolute_or_given(options.video_path).native(),
                                "-map", "0:V:0", "-map", "0:a?", "-vf", filter_chain};
  // Without it FFmpeg makes the output's rate constant at the source's highest, duplicating frames
  // of a variable-rate phone clip. AVI has no per-frame times, so FFmpeg's own choice stays there.
  if (!is_fixed_rate(options) && muxer != "avi") args.insert(args.end(), {"-fps_mode", "vfr"});
  args.insert(args.end(), {"-c:v", options.video_codec});
  if (is_hevc_encoder(options.video_codec) && wants_faststart(muxer)) args.insert(args.end(), {"-tag:v", "hvc1"});
  add_rate_control(options, args);
  add_audio(options, muxer, args);
  // Moves the index to the front of the finished file, so that playback can start before the whole
  // file has loaded.
  if (wants_faststart(muxer)) args.insert(args.end(), {"-movflags", "+faststart"});
  // The format is named outright, so FFmpeg does not derive it from the output's file name.
  args.insert(args.end(), {"-f", muxer, output.native()});
  return args;
}

std::vector<std::string> burn_in_notes(const BurnInOptions& options, const std::string& muxer) {
  std::vector<std::string> notes;
  // Without copying, encoding the audio is what the options asked for, so there is nothing to
  // report.
  if (!options.audio_copy) return notes;
  for (const auto& [index, stream] : audio_streams(options)) {
    if (container_holds_audio(muxer, stream->codec)) continue;
    // Numbering and container test are those of add_audio, so each note matches one overridden
    // track; index 0 is shown as track 1.
    notes.push_back("Encoded the source's audio track " + std::to_string(index + 1) + " (" + stream->codec + ") to " +
                    fallback_audio_label(muxer) + ": " + container_label(muxer) + " cannot hold it as it is.");
  }
  return notes;
}

Result<std::vector<std::string>> run_burn_in(const BurnInOptions& options, const fs::path& subtitle_path,
                                             const CancelFlag& cancel, const ExportProgressCallback& on_progress) {
  if (!path_exists(options.video_path)) return fail("Video not found: " + options.video_path);
  if (!path_exists(subtitle_path)) return fail("Subtitle file not found: " + subtitle_path.string());
  // An empty stream list means no probe data was given, not that the source has no video, so the
  // check is skipped then.
  if (!options.source_streams.empty() && source_picture(options) == nullptr) {
    return fail(options.video_path + " has no video to burn subtitles into.");
  }
  if (auto distinct = check_output_is_not_source(options.video_path, options.output_path); !distinct) {
    return Error{distinct.error()};
  }
  auto muxer = output_muxer(options.output_path);
  if (!muxer) return Error{muxer.error()};
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return Error{ffmpeg.error()};

  const std::string chain = burn_in_filter_chain(options, subtitle_path, ensure_fonts_dir());
  // Reserved after the checks and lookups above, so their early returns have no staged file to
  // deal with.
  auto staged = StagedOutput::reserve(options.output_path);
  if (!staged) return Error{staged.error()};
  auto run = run_ffmpeg_with_progress(*ffmpeg, burn_in_args(options, chain, *muxer, staged->path()), cancel,
                                      on_progress);
  if (!run) {
    // Cancellation is recognised by its exact text and passed on without the failure prefix, so
    // the caller can tell it from an FFmpeg error.
    if (run.error() == kExportCancelled) return fail(kExportCancelled);
    // FFmpeg's cause first: the export strip shows only the start of the text.
    return fail(bounded_failure_text("ffmpeg burn-in failed: ", staged->as_output(run.error()), "\nFilter chain: " + chain));
  }
  if (auto committed = staged->commit(); !committed) return Error{committed.error()};
  return burn_in_notes(options, *muxer);
}

}  // namespace qv

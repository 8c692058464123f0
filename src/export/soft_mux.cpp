#include "export/soft_mux.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "export/container_rules.h"
#include "export/export_output.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

struct LanguageRow {
  std::string_view two_letter;
  std::string_view three_letter;
};

// ISO 639-1 to ISO 639-2/B, sorted by the two-letter code; "iw" and "jw" are the older codes the
// recogniser still uses for Hebrew and Javanese.
constexpr std::array<LanguageRow, 186> kLanguages{{
    {"aa", "aar"}, {"ab", "abk"}, {"ae", "ave"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"}, {"an", "arg"},
    {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"}, {"ba", "bak"}, {"be", "bel"},
    {"bg", "bul"}, {"bh", "bih"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"}, {"bo", "tib"}, {"br", "bre"},
    {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"co", "cos"}, {"cr", "cre"}, {"cs", "cze"},
    {"cu", "chu"}, {"cv", "chv"}, {"cy", "wel"}, {"da", "dan"}, {"de", "ger"}, {"dv", "div"}, {"dz", "dzo"},
    {"ee", "ewe"}, {"el", "gre"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "baq"},
    {"fa", "per"}, {"ff", "ful"}, {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fre"}, {"fy", "fry"},
    {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"}, {"ha", "hau"},
    {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"}, {"hy", "arm"},
    {"hz", "her"}, {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"}, {"ig", "ibo"}, {"ii", "iii"}, {"ik", "ipk"},
    {"io", "ido"}, {"is", "ice"}, {"it", "ita"}, {"iu", "iku"}, {"iw", "heb"}, {"ja", "jpn"}, {"jv", "jav"},
    {"jw", "jav"}, {"ka", "geo"}, {"kg", "kon"}, {"ki", "kik"}, {"kj", "kua"}, {"kk", "kaz"}, {"kl", "kal"},
    {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"kr", "kau"}, {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"},
    {"kw", "cor"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"}, {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"},
    {"lo", "lao"}, {"lt", "lit"}, {"lu", "lub"}, {"lv", "lav"}, {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mao"},
    {"mk", "mac"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "may"}, {"mt", "mlt"}, {"my", "bur"},
    {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"}, {"ng", "ndo"}, {"nl", "dut"}, {"nn", "nno"},
    {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"}, {"oc", "oci"}, {"oj", "oji"}, {"om", "orm"},
    {"or", "ori"}, {"os", "oss"}, {"pa", "pan"}, {"pi", "pli"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"},
    {"qu", "que"}, {"rm", "roh"}, {"rn", "run"}, {"ro", "rum"}, {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"},
    {"sc", "srd"}, {"sd", "snd"}, {"se", "sme"}, {"sg", "sag"}, {"si", "sin"}, {"sk", "slo"}, {"sl", "slv"},
    {"sm", "smo"}, {"sn", "sna"}, {"so", "som"}, {"sq", "alb"}, {"sr", "srp"}, {"ss", "ssw"}, {"st", "sot"},
    {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"},
    {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"}, {"to", "ton"}, {"tr", "tur"}, {"ts", "tso"},
    {"tt", "tat"}, {"tw", "twi"}, {"ty", "tah"}, {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"},
    {"ve", "ven"}, {"vi", "vie"}, {"vo", "vol"}, {"wa", "wln"}, {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"},
    {"yo", "yor"}, {"za", "zha"}, {"zh", "chi"}, {"zu", "zul"},
}};

// FFmpeg refuses an empty SRT file as an input ("Invalid data found"), which would fail the
// whole export for a track without a single cue: such a track is left out like a missing one.
bool has_content(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

// MOV keeps a language only as one of QuickTime's own codes, which are the bibliographic ones
// except for these few, where it takes the terminological code and drops the other.
std::string mov_language_tag(const std::string& tag) {
  constexpr std::pair<std::string_view, std::string_view> kQuickTimeCodes[] = {
      {"fre", "fra"}, {"cze", "ces"}, {"rum", "ron"}, {"slo", "slk"}, {"swe", "sve"}};
  for (const auto& [bibliographic, quicktime] : kQuickTimeCodes) {
    if (tag == bibliographic) return std::string(quicktime);
  }
  return tag;
}

void add_language(std::vector<std::string>& args, std::size_t stream, const std::optional<std::string>& code,
                  std::string_view muxer) {
  if (!code) return;
  if (auto tag = container_language_tag(*code)) {
    if (muxer == "mov") *tag = mov_language_tag(*tag);
    args.insert(args.end(), {"-metadata:s:s:" + std::to_string(stream), "language=" + *tag});
  }
}

bool is_one_of(std::string_view codec, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), codec) != names.end();
}

// Text subtitles FFmpeg decodes, which it can therefore write again in the container's own text
// codec (styling beyond the text may be lost, the cues are not).
bool is_text_subtitle(std::string_view codec) {
  return is_one_of(codec, {"subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text", "microdvd", "subviewer",
                           "subviewer1", "sami", "realtext", "jacosub", "mpl2", "pjs", "vplayer", "stl"});
}

bool is_bitmap_subtitle(std::string_view codec) {
  return is_one_of(codec, {"hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle", "xsub"});
}

bool is_mp4_family(std::string_view muxer) { return muxer == "mp4" || muxer == "mov"; }

// MP4 keeps cover art as its own picture; FFmpeg's MOV writer drops it and WebM refuses it.
// (Matroska would take it as one more video track; it holds pictures as attachments.)
bool holds_attached_pictures(std::string_view muxer) { return muxer == "mp4" || muxer == "matroska"; }

// Whether the container takes a subtitle stream of this codec as it is.
bool holds_as_is(std::string_view muxer, std::string_view codec) {
  if (is_mp4_family(muxer)) return codec == "mov_text";
  if (muxer == "webm") return codec == "webvtt";
  if (muxer == "matroska") {
    return is_one_of(codec, {"subrip", "ass", "ssa", "webvtt", "hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle"});
  }
  return true;  // another container: copied as before, FFmpeg says what it cannot take
}

std::string track_label(std::size_t position, const ProbeStream& stream) {
  std::string label = "subtitle track " + std::to_string(position + 1) + " (" +
                      (stream.codec.empty() ? std::string("unknown codec") : stream.codec);
  if (stream.language && !stream.language->empty()) label += ", " + *stream.language;
  return label + ")";
}

}  // namespace

std::optional<std::string> container_language_tag(std::string_view code) {
  std::string text = ascii_lower(trim_ascii(code));
  text = text.substr(0, text.find_first_of("-_"));
  if (text.empty() || text == "auto" || text == "none") return std::nullopt;
  if (text.size() != 2) return text;
  const auto row = std::lower_bound(kLanguages.begin(), kLanguages.end(), text,
                                    [](const LanguageRow& r, const std::string& key) { return r.two_letter < key; });
  if (row == kLanguages.end() || row->two_letter != text) return text;
  return std::string(row->three_letter);
}

SoftMuxPlan soft_mux_plan(const SoftMuxOptions& options, bool with_secondary, const std::string& muxer,
                          const fs::path& output) {
  // The subtitle inputs are read as SRT whatever their text looks like: FFmpeg would otherwise pick
  // the reader by content, and a text that looks like a playlist makes it open other files.
  SoftMuxPlan plan;
  auto& args = plan.args;
  args = {"-y", "-i", absolute_or_given(options.video_path).native(), "-f", "srt", "-i",
          absolute_or_given(options.primary_path).native()};
  if (with_secondary) {
    args.insert(args.end(), {"-f", "srt", "-i", absolute_or_given(*options.secondary_path).native()});
  }
  // Data streams (timecode tracks and the like) cannot be copied into most containers.
  args.insert(args.end(), {"-map", "0", "-map", "-0:d"});
  const std::string text_codec = is_mp4_family(muxer) ? "mov_text" : muxer == "webm" ? "webvtt" : "srt";
  std::vector<std::string> codecs;
  std::size_t position = 0;  // among the source's subtitle streams
  std::size_t kept = 0;      // of those, in the output so far
  std::size_t attachments = 0;
  std::size_t audio = 0;     // among the source's audio streams
  std::size_t pictures = 0;  // the source's video streams in the output so far
  std::size_t stream_index = 0;
  std::vector<std::string> tags;
  std::vector<std::string> attached;  // "-attach" of each cover picture
  std::vector<std::pair<std::string, std::string>> cover_tags;  // their mimetype and name
  // MOV keeps a language only in QuickTime's codes, for the source's tracks as for the new ones.
  auto quicktime_language = [&](const ProbeStream& stream, char type, std::size_t index) {
    if (muxer != "mov" || !stream.language) return;
    const std::string code = mov_language_tag(*stream.language);
    if (code == *stream.language) return;
    tags.insert(tags.end(), {"-metadata:s:" + std::string(1, type) + ":" + std::to_string(index), "language=" + code});
  };
  for (const auto& stream : options.source_streams) {
    const std::size_t absolute = stream_index++;
    if (stream.type == "attachment") ++attachments;
    if (stream.type == "video" && stream.attached_pic && !holds_attached_pictures(muxer)) {
      args.insert(args.end(), {"-map", "-0:" + std::to_string(absolute)});
      plan.left_out.push_back("Left out the source's cover picture (" + stream.codec + "): " + container_label(muxer) +
                              " cannot hold attached pictures.");
      continue;
    }
    if (stream.type == "video" && stream.attached_pic && muxer == "matroska") {
      const bool png = stream.codec == "png";
      const std::string name = "cover-" + std::to_string(absolute) + (png ? ".png" : ".jpg");
      args.insert(args.end(), {"-map", "-0:" + std::to_string(absolute)});
      plan.pictures.push_back({absolute, options.primary_path.parent_path() / name});
      attached.insert(attached.end(), {"-attach", absolute_or_given(plan.pictures.back().file).native()});
      const std::string mimetype = png ? "image/png" : "image/jpeg";
      cover_tags.push_back({mimetype, cover_tags.empty() ? (png ? "cover.png" : "cover.jpg") : name});
      continue;
    }
    if (stream.type == "video") quicktime_language(stream, 'v', pictures++);
    if (stream.type == "video" && !stream.attached_pic && !container_holds_video(muxer, stream.codec)) {
      // Only a re-encode could change the picture's codec, and a soft export never re-encodes.
      plan.refusal = "The source's video is " + stream.codec + ", which " + container_label(muxer) +
                     " cannot hold. Choose " + soft_containers_holding_video(stream.codec) + " for this video.";
      plan.args.clear();
      return plan;
    }
    if (stream.type == "video" && stream.rotation != 0 && (muxer == "matroska" || muxer == "webm")) {
      // FFmpeg's Matroska writer has no place for the display matrix.
      plan.left_out.push_back(container_label(muxer) + " cannot keep this video's rotation (" +
                              std::to_string(stream.rotation) + "\u00b0); players will show it turned. MP4 keeps it.");
    }
    if (stream.type == "audio") {
      quicktime_language(stream, 'a', audio);
      const std::string index = std::to_string(audio++);
      if (container_holds_audio(muxer, stream.codec)) continue;
      codecs.insert(codecs.end(), {"-c:a:" + index, fallback_audio_encoder(muxer), "-b:a:" + index, "192k"});
      plan.left_out.push_back("Converted the source's audio track " + std::to_string(audio) + " (" + stream.codec +
                              ") to " + fallback_audio_label(muxer) + ": " + container_label(muxer) +
                              " cannot hold it as it is.");
      continue;
    }
    if (stream.type != "subtitle") continue;
    const std::size_t index = position++;
    if (holds_as_is(muxer, stream.codec)) {
      quicktime_language(stream, 's', kept++);
    } else if (is_text_subtitle(stream.codec)) {
      quicktime_language(stream, 's', kept);
      codecs.insert(codecs.end(), {"-c:s:" + std::to_string(kept++), text_codec});
    } else {
      args.insert(args.end(), {"-map", "-0:s:" + std::to_string(index)});
      plan.left_out.push_back("Left out the source's " + track_label(index, stream) + ": " + container_label(muxer) +
                              " cannot hold " +
                              (is_bitmap_subtitle(stream.codec) ? "bitmap subtitles." : "this kind of subtitles."));
    }
  }
  if (attachments > 0 && is_mp4_family(muxer)) {
    args.insert(args.end(), {"-map", "-0:t"});
    plan.left_out.push_back("Left out the source's " + std::to_string(attachments) +
                            (attachments == 1 ? " attachment" : " attachments") + ": " + container_label(muxer) +
                            " cannot hold attached files such as fonts.");
  }
  args.insert(args.end(), {"-map", "1"});
  if (with_secondary) args.insert(args.end(), {"-map", "2"});
  args.insert(args.end(), attached.begin(), attached.end());
  for (std::size_t i = 0; i < cover_tags.size(); ++i) {
    // Attached files come after the source's own attachments; the name "cover" is what players
    // look for.
    const std::string stream = "-metadata:s:t:" + std::to_string(attachments + i);
    tags.insert(tags.end(), {stream, "mimetype=" + cover_tags[i].first, stream, "filename=" + cover_tags[i].second});
  }
  args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), codecs.begin(), codecs.end());
  // "-c:s:N" and "-metadata:s:s:N" count the output's subtitle streams: the source's kept ones
  // come first.
  args.insert(args.end(), {"-c:s:" + std::to_string(kept), text_codec});
  if (with_secondary) args.insert(args.end(), {"-c:s:" + std::to_string(kept + 1), text_codec});
  args.insert(args.end(), tags.begin(), tags.end());
  add_language(args, kept, options.primary_lang, muxer);
  if (with_secondary) add_language(args, kept + 1, options.secondary_lang, muxer);
  // Players show the default subtitle track: the new one, not a source track (FFmpeg would
  // otherwise mark the first subtitle track, or none). Other flags of the source's tracks
  // (forced, hearing impaired) and every audio and video flag stay as they are.
  for (std::size_t i = 0; i < kept; ++i) args.insert(args.end(), {"-disposition:s:" + std::to_string(i), "-default"});
  args.insert(args.end(), {"-disposition:s:" + std::to_string(kept), "default"});
  if (with_secondary) args.insert(args.end(), {"-disposition:s:" + std::to_string(kept + 1), "0"});
  args.insert(args.end(), {"-f", muxer, output.native()});
  return plan;
}

namespace {

// Writes each cover picture the plan attaches into its file, as the source holds it.
Status extract_pictures(const fs::path& ffmpeg, const std::string& video_path, const SoftMuxPlan& plan,
                        const CancelFlag& cancel) {
  for (const auto& picture : plan.pictures) {
    const std::vector<std::string> args{"-y", "-i", absolute_or_given(video_path).native(), "-map",
                                        "0:" + std::to_string(picture.stream), "-c", "copy", "-frames:v", "1",
                                        "-f", "image2", picture.file.native()};
    if (auto run = run_ffmpeg_with_progress(ffmpeg, args, cancel, {}); !run) {
      if (run.error() == kExportCancelled) return fail(kExportCancelled);
      return fail(bounded_failure_text("ffmpeg soft mux failed: ", run.error()));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> run_soft_mux(const SoftMuxOptions& options, const SourceProbe& source,
                                              const CancelFlag& cancel, const ExportProgressCallback& on_progress) {
  if (!path_exists(options.video_path)) return fail("Video not found: " + options.video_path);
  if (!path_exists(options.primary_path)) return fail("Primary subtitles not found: " + options.primary_path.string());
  if (auto distinct = check_output_is_not_source(options.video_path, options.output_path); !distinct) {
    return Error{distinct.error()};
  }
  auto muxer = output_muxer(options.output_path);
  if (!muxer) return Error{muxer.error()};
  if (!container_holds_text_subtitles(*muxer)) {
    return fail(container_label(*muxer) +
                " cannot hold text subtitle tracks. Choose a file name ending in .mkv, .mp4, .mov, .m4v or .webm: " +
                options.output_path);
  }
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return Error{ffmpeg.error()};
  const bool with_secondary = options.secondary_path && has_content(*options.secondary_path);
  auto staged = StagedOutput::reserve(options.output_path);
  if (!staged) return Error{staged.error()};
  auto plan_for = [&](std::vector<ProbeStream> streams) {
    SoftMuxOptions planned = options;
    planned.source_streams = std::move(streams);
    return soft_mux_plan(planned, with_secondary, *muxer, staged->path());
  };

  // Most sources carry no subtitle track and no attachment, so FFmpeg need not wait for the probe,
  // which costs about as much as the stream copy of a short video. The editor's own probe of the
  // video is often there already.
  const Result<ProbeResult>* early = source.ready();
  SoftMuxPlan plan = plan_for(early != nullptr && early->ok() ? (*early)->streams : std::vector<ProbeStream>{});
  if (plan.refusal) return fail(*plan.refusal);
  if (auto extracted = extract_pictures(*ffmpeg, options.video_path, plan, cancel); !extracted) {
    return Error{extracted.error()};
  }
  auto plan_holds = [&] {
    const Result<ProbeResult>* probed = source.ready();
    return probed == nullptr || (probed->ok() && plan_for((*probed)->streams).args == plan.args);
  };
  auto run = run_ffmpeg_with_progress(*ffmpeg, plan.args, cancel, on_progress, plan_holds);
  const Result<ProbeResult>& probed = source.wait();
  if (!probed) return Error{is_cancelled(cancel) ? std::string(kExportCancelled) : probed.error()};
  // The probe's streams also bring lines that change no argument (a rotation MKV cannot keep).
  SoftMuxPlan right = plan_for(probed->streams);
  const bool changed = right.args != plan.args;
  plan = std::move(right);
  if (changed) {
    if (plan.refusal) return fail(*plan.refusal);
    if (auto extracted = extract_pictures(*ffmpeg, options.video_path, plan, cancel); !extracted) {
      return Error{extracted.error()};
    }
    run = run_ffmpeg_with_progress(*ffmpeg, plan.args, cancel, on_progress);
  }
  if (!run) {
    if (run.error() == kExportCancelled) return fail(kExportCancelled);
    return fail(bounded_failure_text("ffmpeg soft mux failed: ", staged->as_output(run.error())));
  }
  if (auto committed = staged->commit(); !committed) return Error{committed.error()};
  return std::move(plan.left_out);
}

}  // namespace qv

#include "export/soft_mux.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/text.h"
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

void add_language(std::vector<std::string>& args, std::size_t stream, const std::optional<std::string>& code) {
  if (!code) return;
  if (auto tag = container_language_tag(*code)) {
    args.insert(args.end(), {"-metadata:s:s:" + std::to_string(stream), "language=" + *tag});
  }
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

std::string subtitle_codec_for(const fs::path& output) {
  const std::string extension = ascii_lower(output.extension().native());
  return extension == ".mp4" || extension == ".mov" || extension == ".m4v" ? "mov_text" : "srt";
}

std::vector<std::string> soft_mux_args(const SoftMuxOptions& options, bool with_secondary, const fs::path& output) {
  // The subtitle inputs are read as SRT whatever their text looks like: FFmpeg would otherwise pick
  // the reader by content, and a text that looks like a playlist makes it open other files.
  std::vector<std::string> args{"-y", "-i", absolute_or_given(options.video_path).native(), "-f", "srt", "-i",
                                absolute_or_given(options.primary_path).native()};
  if (with_secondary) {
    args.insert(args.end(), {"-f", "srt", "-i", absolute_or_given(*options.secondary_path).native()});
  }
  // Data streams (timecode tracks and the like) cannot be copied into most containers.
  args.insert(args.end(), {"-map", "0", "-map", "-0:d", "-map", "1"});
  if (with_secondary) args.insert(args.end(), {"-map", "2"});
  args.insert(args.end(), {"-c", "copy", "-c:s", subtitle_codec_for(output)});
  // "-metadata:s:s:N" counts the output's subtitle streams, and the source's own come first.
  add_language(args, options.source_subtitle_streams, options.primary_lang);
  if (with_secondary) add_language(args, options.source_subtitle_streams + 1, options.secondary_lang);
  args.push_back(output.native());
  return args;
}

Status run_soft_mux(const SoftMuxOptions& options, const CancelFlag& cancel, const ExportProgressCallback& on_progress) {
  if (!path_exists(options.video_path)) return fail("Video not found: " + options.video_path);
  if (!path_exists(options.primary_path)) return fail("Primary subtitles not found: " + options.primary_path.string());
  if (auto distinct = check_output_is_not_source(options.video_path, options.output_path); !distinct) {
    return distinct;
  }
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return Error{ffmpeg.error()};
  const bool with_secondary = options.secondary_path && has_content(*options.secondary_path);
  auto staged = StagedOutput::reserve(options.output_path);
  if (!staged) return Error{staged.error()};
  auto run = run_ffmpeg_with_progress(*ffmpeg, soft_mux_args(options, with_secondary, staged->path()),
                                      cancel, on_progress);
  if (!run) return fail("ffmpeg soft mux failed: " + run.error());
  return staged->commit();
}

}  // namespace qv

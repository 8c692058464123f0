/*
 * Decides by plain name comparison which codecs a container takes unchanged and which audio
 * encoder steps in when it does not. The two stream checks pick a rule by muxer name and then look
 * the codec up in a list of accepted or refused names; a muxer without a rule accepts everything.
 * The message for the user is built from the same checks, so it cannot disagree with them. No
 * state is kept.
 */
#include "export/container_rules.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace qv {
namespace {

// The match is exact and case-sensitive: "H264" would not be found in a list that has "h264".
bool is_one_of(std::string_view codec, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), codec) != names.end();
}

// The lists hold what FFmpeg 5.1 writes there and players read. Where a container takes almost
// anything (MOV, AVI), the few codecs it refuses are listed instead.
bool mp4_holds_video(std::string_view codec) {
  return is_one_of(codec, {"h264", "hevc", "av1", "vp9", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg", "png",
                           "jpeg2000", "vc1", "dirac"});
}

bool mp4_holds_audio(std::string_view codec) {
  return is_one_of(codec, {"aac", "mp3", "mp2", "ac3", "eac3", "dts", "alac", "opus"});
}

bool webm_holds_video(std::string_view codec) { return is_one_of(codec, {"vp8", "vp9", "av1"}); }

bool webm_holds_audio(std::string_view codec) { return is_one_of(codec, {"opus", "vorbis"}); }

}  // namespace

std::string container_label(std::string_view muxer) {
  if (muxer == "matroska") return "MKV";
  if (muxer == "webm") return "WebM";
  if (muxer == "mp4") return "MP4";
  if (muxer == "mov") return "MOV";
  if (muxer == "avi") return "AVI";
  if (muxer == "mpegts") return "MPEG-TS";
  if (muxer == "flv") return "FLV";
  return std::string(muxer);
}

bool container_holds_video(std::string_view muxer, std::string_view codec) {
  if (muxer == "mp4") return mp4_holds_video(codec);
  // A list of refusals, so an unknown codec passes here, while the MP4 and WebM lists turn it
  // away.
  if (muxer == "mov") return !is_one_of(codec, {"vp8", "vp9", "av1", "theora"});
  if (muxer == "webm") return webm_holds_video(codec);
  return true;  // Matroska holds every codec; for the others FFmpeg says what it cannot take
}

bool container_holds_audio(std::string_view muxer, std::string_view codec) {
  if (muxer == "mp4") return mp4_holds_audio(codec);
  // The prefix admits the whole PCM family, such as "pcm_s16le", without naming each sample
  // format.
  if (muxer == "mov") return is_one_of(codec, {"aac", "mp3", "mp2", "ac3", "eac3", "alac"}) || codec.starts_with("pcm_");
  if (muxer == "webm") return webm_holds_audio(codec);
  if (muxer == "flv") return is_one_of(codec, {"aac", "mp3"});
  if (muxer == "avi") return !is_one_of(codec, {"alac", "opus", "truehd"});
  return true;
}

std::string fallback_audio_encoder(std::string_view muxer) { return muxer == "webm" ? "libopus" : "aac"; }

std::string fallback_audio_label(std::string_view muxer) { return muxer == "webm" ? "Opus" : "AAC"; }

bool container_holds_text_subtitles(std::string_view muxer) {
  return is_one_of(muxer, {"matroska", "mp4", "mov", "webm"});
}

// Matroska takes every video codec, so the text is never empty. For "vp9", MOV drops out and the
// answer is "MKV, MP4 or WebM".
std::string soft_containers_holding_video(std::string_view codec) {
  std::vector<std::string> holding;
  for (const std::string_view muxer : {"matroska", "mp4", "mov", "webm"}) {
    if (container_holds_video(muxer, codec)) holding.push_back(container_label(muxer));
  }
  std::string text;
  for (std::size_t i = 0; i < holding.size(); ++i) {
    // The separator goes in front of an entry: with three entries, i = 1 gets ", " and i = 2, the
    // last, gets " or ".
    if (i > 0) text += i + 1 == holding.size() ? " or " : ", ";
    text += holding[i];
  }
  return text;
}

}  // namespace qv

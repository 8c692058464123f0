#pragma once
// What each container FFmpeg writes can hold as it is, decided before FFmpeg runs: a stream the
// container cannot take would otherwise fail the export at its start (soft) or after minutes of
// encoding (burn-in). Each muxer is named as output_muxer names it.
#include <string>
#include <string_view>

namespace qv {

/// "MKV", "MP4", "MOV", "WebM", "AVI", "MPEG-TS", "FLV".
std::string container_label(std::string_view muxer);

/// Whether the container takes a video stream of `codec` (as ffprobe names it) as it is.
bool container_holds_video(std::string_view muxer, std::string_view codec);
/// Whether the container takes an audio stream of `codec` as it is, in a form players read.
bool container_holds_audio(std::string_view muxer, std::string_view codec);
/// The encoder for audio the container cannot hold: "libopus" for WebM, "aac" for the others.
std::string fallback_audio_encoder(std::string_view muxer);
/// The encoder's name for the user: "Opus" or "AAC".
std::string fallback_audio_label(std::string_view muxer);

/// Whether the container holds text subtitle tracks (Matroska, MP4, MOV, WebM).
bool container_holds_text_subtitles(std::string_view muxer);
/// The containers of a soft export that hold a video of `codec`, for the user: "MKV or WebM".
std::string soft_containers_holding_video(std::string_view codec);

}  // namespace qv

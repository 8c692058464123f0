#pragma once
// Which of the video encoders the burn-in knows how to drive the installed FFmpeg offers.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/registries.h"
#include "core/result.h"

namespace qv {

struct VideoEncoderOption {
  std::string id;     // FFmpeg's encoder name, sent back as `videoCodec`
  std::string label;  // shown in the export panel
};
void to_json(Json& out, const VideoEncoderOption& option);

/// The table's rows that some line of FFmpeg's "-encoders" output names (as a substring), in table
/// order; the single entry "H.264 (libx264)" when none is named.
std::vector<VideoEncoderOption> encoders_named_in(std::string_view encoder_list);

/// Whether the encoder can encode one small frame with this FFmpeg. NVENC encoders are listed
/// whether or not a driver is there, so each gets this test once per run before it is offered.
bool one_frame_encode_works(const std::string& ffmpeg_path, const std::string& encoder);

/// Command: the usable encoders, never empty. Errors: the locator's text, "Failed to run ffmpeg: {}".
Result<std::vector<VideoEncoderOption>> list_video_encoders(EncoderCheckRegistry& checks);

}  // namespace qv

#include "media/media_commands.h"

#include "media/partial_cleanup.h"
#include "media/speech_lane.h"

namespace qv {

void add_media_commands(CommandTable& table) {
  table.add("cleanup_partial_models", cleanup_partial_models);
  table.add("get_vad_status", get_vad_status);
  table.add("download_vad_model", download_vad_model);
  table.add("generate_speech_activity", generate_speech_activity, {"videoPath", "bucketMs"});
}

}  // namespace qv

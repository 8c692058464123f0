/*
 * Registers the media commands in the command table, pairing a command name with its function and,
 * where the caller supplies values, the names of those arguments. The names are strings, so the
 * compiler does not check them against what callers send.
 */
#include "media/media_commands.h"

#include "media/accel.h"
#include "media/gpu_install.h"
#include "media/gpu_sources.h"
#include "media/model_catalog.h"
#include "media/model_delete.h"
#include "media/model_download.h"
#include "media/partial_cleanup.h"
#include "media/speech_lane.h"

namespace qv {

void add_media_commands(CommandTable& table) {
  table.add("list_whisper_models", list_whisper_models);
  table.add("download_whisper_model", download_whisper_model, {"modelId", "mirrorId"});
  table.add("cancel_whisper_model_download", cancel_whisper_model_download, {"modelId"});
  table.add("list_whisper_model_mirrors", list_whisper_model_mirrors);
  table.add("probe_model_mirrors", probe_model_mirrors);
  table.add("delete_whisper_model", delete_whisper_model, {"modelId"});
  table.add("release_whisper_locks_cmd", release_whisper_locks_cmd);
  table.add("cleanup_partial_models", cleanup_partial_models);
  table.add("get_transcribe_accel", get_transcribe_accel);
  table.add("prepare_transcribe_accel", prepare_transcribe_accel);
  table.add("list_whisper_gpu_mirrors", list_whisper_gpu_mirrors);
  table.add("list_whisper_cuda_mirrors", list_whisper_cuda_mirrors);
  table.add("list_whisper_vulkan_mirrors", list_whisper_vulkan_mirrors);
  // Only mirrorId is named although the function also takes an AppHandle first; names are listed
  // for caller-supplied arguments alone.
  table.add("start_whisper_cuda_install", start_whisper_cuda_install, {"mirrorId"});
  table.add("start_whisper_gpu_install", start_whisper_gpu_install, {"mirrorId"});
  // This command and the next take the install registry and no source id, so they concern
  // whichever install it holds, Vulkan included.
  table.add("cancel_whisper_cuda_install", cancel_whisper_cuda_install);
  table.add("whisper_cuda_install_active", whisper_cuda_install_active);
  table.add("get_vad_status", get_vad_status);
  table.add("download_vad_model", download_vad_model);
  table.add("generate_speech_activity", generate_speech_activity, {"videoPath", "bucketMs"});
}

}  // namespace qv

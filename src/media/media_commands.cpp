#include "media/media_commands.h"

#include "media/model_catalog.h"
#include "media/model_delete.h"
#include "media/model_download.h"
#include "media/partial_cleanup.h"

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
}

}  // namespace qv

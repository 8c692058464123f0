#include "media/media_commands.h"

#include "media/partial_cleanup.h"

namespace qv {

void add_media_commands(CommandTable& table) {
  table.add("cleanup_partial_models", cleanup_partial_models);
}

}  // namespace qv

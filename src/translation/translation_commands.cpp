/*
 * Puts the offline translator's status, download and cancel functions into the command table,
 * under the functions' own names.
 */
#include "translation/translation_commands.h"

#include "translation/translator_install.h"

namespace qv {

void add_translation_commands(CommandTable& table) {
  table.add("get_translate_model_status", get_translate_model_status);
  table.add("download_translate_model", download_translate_model);
  table.add("cancel_translate_model_download", cancel_translate_model_download);
}

}  // namespace qv

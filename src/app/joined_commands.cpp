/*
 * Completes two shell functions by passing callables into them: a model catalogue check for the
 * wizard's status and a retrying file removal for deletion.
 */
#include "app/joined_commands.h"

#include "media/model_catalog.h"
#include "media/model_delete.h"
#include "shell/file_commands.h"

namespace qv {

namespace {

// As many attempts as a model file gets.
constexpr int kRemovalTries = 6;

}  // namespace

SetupWizardStatus get_setup_wizard_status(DownloadRegistry& downloads) {
  return setup_wizard_status_with(downloads, any_catalogue_model_ready);
}

Status remove_path_if_exists(const std::string& path) {
  // The lambda fixes the number of tries, since the callback receives only the path.
  return remove_path_if_exists_with(
      path, [](const std::filesystem::path& file) { return remove_file_with_retries(file, kRemovalTries); });
}

void add_joined_commands(CommandTable& table) {
  table.add("remove_path_if_exists", remove_path_if_exists, {"path"});
  table.add("get_setup_wizard_status", get_setup_wizard_status);
}

}  // namespace qv

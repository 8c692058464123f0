#pragma once
// Whether the first-run setup wizard is to be shown, and the record that the user completed it
// (setup-complete.json in the application-data folder). Nothing is cached: every query reads
// the file and checks FFmpeg and the models afresh.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/registries.h"
#include "core/result.h"

namespace qv {

struct SetupCompleteFile {
  bool complete = false;
  std::optional<std::uint64_t> completed_at_unix;
};

struct SetupWizardStatus {
  bool show_wizard = true;
  bool setup_complete = false;
  bool ffmpeg_available = false;
  bool model_ready = false;
};
void to_json(Json& out, const SetupWizardStatus& status);

std::filesystem::path setup_complete_file_path();
/// Any flaw (not JSON, a wrong type, a key given twice, text after the object) reads as none.
std::optional<SetupCompleteFile> parse_setup_complete(std::string_view text);
std::string format_setup_complete(const SetupCompleteFile& file);

/// Whether some catalogue model is installed, complete and not among the running downloads. The
/// models are not shell's to know: the composition hands the check in.
using ModelReadyCheck = std::function<bool(const std::vector<std::string>& downloading_ids)>;

SetupWizardStatus load_setup_state(bool ffmpeg_available, bool model_ready);
SetupWizardStatus setup_wizard_status_with(DownloadRegistry& downloads, const ModelReadyCheck& model_ready);

// Commands.
Status complete_setup_wizard();

}  // namespace qv

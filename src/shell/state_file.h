#pragma once
// Read-change-write of one state file in the application-data folder (settings.json,
// setup-complete.json, update-prefs.json), one change at a time across threads and processes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv {

/// Given the file's bytes (none when it does not exist yet), answers the new content.
using StateChange = std::function<Result<std::string>(const std::optional<std::string>& old_bytes)>;

/// Whether a failure reads as a whole sentence naming the file ("Could not write {}: {}") or as
/// the system error's text alone, for callers that put it in their own words.
enum class StateErrorText { sentence, reason_only };

/// Creates the application-data folder, locks the file, reads it, applies `change` and writes the
/// answer atomically. A file that exists but cannot be read fails the change ("Could not read
/// {}: {}") and stays as it is: replacing it would lose what it holds.
Status change_state_file(const std::filesystem::path& file, const StateChange& change,
                         StateErrorText style = StateErrorText::sentence);

}  // namespace qv

#pragma once
// File writes that never leave a half-written file behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::platform {

/// Writes `content` to a temporary file in the target's folder, flushes it to disk and renames
/// it over `target`. A failure leaves the old file untouched and removes the temporary file.
/// The error is the system error's text alone (callers wrap it in their own sentence).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content);

/// Swaps two existing paths in one step (files or folders), so nobody ever sees neither or a
/// mix. The error is the system error's text alone.
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
/// The whole file as bytes; the error is the system error's text alone.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace qv::platform

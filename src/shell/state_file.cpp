/*
 * Carries out one locked read-change-write of a state file: make the folder, take the lock, read
 * the old bytes, let the caller's function compute the new content, and write that atomically. Any
 * step that fails ends the run, so the write is reached only after a good read and a good change.
 */
#include "shell/state_file.h"

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace qv {

Status change_state_file(const std::filesystem::path& file, const StateChange& change, StateErrorText style) {
  const auto fail = [style](const std::string& sentence_start, const std::filesystem::path& place,
                            const std::string& reason) -> Status {
    // The qualified name is needed: inside this initializer a plain `fail` would mean the lambda
    // itself.
    if (style == StateErrorText::reason_only) return qv::fail(reason);
    return qv::fail(sentence_start + " " + platform::path_to_text(place) + ": " + reason);
  };
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    const std::string reason = error ? error.message() : platform::system_error_text(ENOTDIR);
    return fail("Could not create", folder, reason);
  }
  // Held in a local until the function returns, so the read, the change and the write all fall
  // under one lock.
  auto lock = platform::FileLock::acquire(file);
  if (!lock) return fail("Could not lock", file, lock.error());
  auto old_bytes = platform::read_existing_file(file);
  if (!old_bytes) return fail("Could not read", file, old_bytes.error());
  auto content = change(*old_bytes);
  // The change's own error passes on unaltered in both styles, and the file has not been touched.
  if (!content) return Error{content.error()};
  if (auto written = platform::write_file_atomic(file, *content); !written) {
    return fail("Could not write", file, written.error());
  }
  return {};
}

}  // namespace qv

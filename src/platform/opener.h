#pragma once
// Shows a folder to the user in the desktop's file manager.
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace qv::platform {

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  /// Hands `folder` (absolute) to the file manager and returns without waiting for it. The
  /// error is the system error's text alone.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

/// The desktop's default handler: `gio open`, else `xdg-open`, found on PATH and started with
/// the folder as its one argument, never through a shell.
class DesktopFolderOpener : public FolderOpener {
 public:
  Status open_folder(const std::filesystem::path& folder) override;
};

/// The opener in use: the desktop's unless a test has put its own in place.
std::shared_ptr<FolderOpener> folder_opener();
/// Replaces the opener (none puts the desktop's back).
void set_folder_opener_for_tests(std::shared_ptr<FolderOpener> opener);

}  // namespace qv::platform

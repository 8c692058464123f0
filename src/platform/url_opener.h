#pragma once
// Hands an address to the desktop: a web address goes to the user's browser, a file or folder to
// its default application. Nothing here runs a shell or waits for the application it starts.
#include <functional>
#include <string>

#include "core/result.h"

namespace qv::platform {

/// Opens `uri_or_path` with the desktop's default handler for it, through GIO in this process.
/// Takes an absolute URI ("https://...", "file:///...") or an absolute path. Returns once the
/// handler has been started; the error is the system's own text (for example "Operation not
/// supported" when nothing handles the scheme).
Status open_with_default_handler(const std::string& uri_or_path);

using DefaultHandlerOpener = std::function<Status(const std::string& uri_or_path)>;

/// Puts `opener` in place of the desktop for every later call (tests record what would have
/// been opened); an empty function puts the desktop back.
void set_opener_for_tests(DefaultHandlerOpener opener);

}  // namespace qv::platform

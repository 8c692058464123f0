#pragma once
// The file dialogs the page opens (open a video, save a project, choose a folder).
#include <gtk/gtk.h>

#include <functional>

#include "core/json.h"
#include "window/bridge_protocol.h"

namespace qv::gtk {

enum class DialogKind { Open, Save };

/// Shows the dialog without blocking the loop; `done` gets null when cancelled, the chosen path,
/// or a list of paths when several were asked for.
void show_file_dialog(GtkWindow* parent, DialogKind kind, const DialogOptions& options,
                      std::function<void(Json)> done);

}  // namespace qv::gtk

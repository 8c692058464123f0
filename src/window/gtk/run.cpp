/*
 * Enters the GTK shell, which ends the process itself instead of returning.
 */
#include "window/run.h"

#include "window/gtk/shell.h"

namespace qv {

void run(int argc, char** argv) { gtk::run_shell(argc, argv, gtk::parse_command_line(argc, argv)); }

}  // namespace qv

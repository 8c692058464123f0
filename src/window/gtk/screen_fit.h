#pragma once
// Keeps the program's windows on the screen: a window larger than the screen's work area (the part
// panels and docks leave free) would put its edges, and a dialog's buttons, out of reach.
#include <gtk/gtk.h>

namespace qv::gtk {

/// The work area of the monitor `window` is on, or of the display's primary (else first) monitor
/// while the window is not yet shown; empty when the display has no monitor.
GdkRectangle work_area_for(GtkWindow* window);

/// Shrinks `window` to fit `area` where it is larger, keeps it from growing past it, and moves it so
/// that it lies inside.
void fit_into(GtkWindow* window, const GdkRectangle& area);

}  // namespace qv::gtk

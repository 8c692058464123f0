/*
 * Finds the usable area of a window's monitor and brings a window's size and position within it.
 * The two functions are meant to be chained: an empty rectangle from the first makes the second do
 * nothing.
 */
#include "window/gtk/screen_fit.h"

#include <algorithm>

namespace qv::gtk {

GdkRectangle work_area_for(GtkWindow* window) {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow, so the monitor lookup falls through to the primary
  // one, then the first.
  GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void fit_into(GtkWindow* window, const GdkRectangle& area) {
  if (area.width <= 0 || area.height <= 0) return;
  // As a limit too, so a size the window sets itself later (a file chooser's own default) stays inside.
  GdkGeometry limit{};
  limit.max_width = area.width;
  limit.max_height = area.height;
  gtk_window_set_geometry_hints(window, nullptr, &limit, GDK_HINT_MAX_SIZE);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window, &width, &height);
  // The size is settled first because the position bounds below depend on it.
  const gint fitted_width = std::min(width, area.width);
  const gint fitted_height = std::min(height, area.height);
  if (fitted_width != width || fitted_height != height) gtk_window_resize(window, fitted_width, fitted_height);
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window, &x, &y);
  // A 1070 wide window at x 100 on a 1024 wide area starting at 0 is fitted to 1024, so both
  // bounds are 0 and it moves to 0. The fitted size never exceeds the area, which keeps the upper
  // bound from falling below the lower, as std::clamp requires.
  const gint inside_x = std::clamp(x, area.x, area.x + area.width - fitted_width);
  const gint inside_y = std::clamp(y, area.y, area.y + area.height - fitted_height);
  if (inside_x != x || inside_y != y) gtk_window_move(window, inside_x, inside_y);
}

}  // namespace qv::gtk

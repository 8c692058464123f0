#pragma once
// Ownership of GObject references and GLib allocations for the GTK shell.
#include <glib-object.h>

#include <functional>
#include <memory>

namespace qv::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

/// Runs `work` on the GTK thread from its main loop, never in place, whichever thread calls; work
/// still queued when the loop ends never runs. The only way other threads reach windows and web views.
void post_to_main(std::function<void()> work);

}  // namespace qv::gtk

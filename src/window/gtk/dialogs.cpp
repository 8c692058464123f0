/*
 * Shows GTK's native file chooser and passes the user's choice to a callback as JSON. The show
 * function configures the chooser, boxes the callback in a heap-allocated request, connects the
 * response handler and returns while the dialog is still open. The handler later turns the
 * selection into text paths, calls the callback, then releases both the request and the chooser.
 * Fitting to the screen comes after showing, since GTK's fallback window does not exist earlier.
 */
#include "window/gtk/dialogs.h"

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/screen_fit.h"

namespace qv::gtk {

namespace {

// Carries one dialog from the show call to its response; `chooser` is the reference that
// on_response drops.
struct DialogRequest {
  GtkFileChooserNative* chooser = nullptr;
  bool multiple = false;
  std::function<void(Json)> done;
};

/// "mp4" becomes "*.[mM][pP]4": GTK 3 patterns are case-sensitive, files are not named consistently.
std::string case_blind_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = static_cast<char>(g_ascii_tolower(c));
    char upper = static_cast<char>(g_ascii_toupper(c));
    // Digits and other characters without case stay bare: "7z" becomes "*.7[zZ]".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilterSpec>& filters) {
  for (const FileFilterSpec& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      // Kept apart because case_blind_pattern would turn it into "*.*", which misses names without
      // a dot.
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// For "/videos/clip.mp4" the dialog starts in "/videos" if that exists; Save then proposes the
// name "clip.mp4", while Open selects the file only if it is there. An existing directory just
// becomes the start folder.
void apply_default_path(GtkFileChooser* chooser, DialogKind kind, const std::string& default_path) {
  namespace fs = std::filesystem;
  // With an error code passed in, a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code error;
  fs::path path(default_path);
  if (fs::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && fs::is_directory(path.parent_path(), error)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (kind == DialogKind::Save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, error)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

std::string chosen_path(GFile* file) {
  GCharPtr path(g_file_get_path(file));
  // A file without a local path yields null here and becomes an empty string.
  return path ? platform::path_to_text(std::filesystem::path(path.get())) : std::string();
}

Json chosen_files(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    if (!file) return nullptr;
    return chosen_path(file.get());
  }
  Json paths = Json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.push_back(chosen_path(G_FILE(item->data)));
  }
  // The caller owns both the list and the reference in each element, so both are released.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes the request back from the signal data, so it is freed on return; the handler can serve
  // only one response.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  Json answer = nullptr;
  // Any other response leaves the answer null. The selection must be read before the chooser is
  // released below.
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_files(GTK_FILE_CHOOSER(dialog), request->multiple);
  request->done(std::move(answer));
  g_object_unref(request->chooser);
}

// Without a desktop portal the native chooser is GTK's own dialog, which opens at a size taken from its
// font (about 1070 x 710 pixels at 10 points): on a smaller screen its Open and Cancel buttons fall off
// it. The dialog is made and shown inside the show call, so it is found among the windows afterwards.
void fit_shown_chooser(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // The visible dialog belonging to this parent is the one just shown; a portal's dialog is not
    // among these windows, so nothing is resized.
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_transient_for(window) == parent) {
      fit_into(window, work_area_for(parent));
    }
  }
  g_list_free(windows);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, DialogKind kind, const DialogOptions& options,
                      std::function<void(Json)> done) {
  // Save takes precedence over the directory option.
  GtkFileChooserAction action = kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(kind == DialogKind::Save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  // A save answers with a single path even if several were asked for.
  bool multiple = kind == DialogKind::Open && options.multiple;
  gtk_file_chooser_set_select_multiple(as_chooser, multiple);
  if (kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  if (!options.directory) add_filters(as_chooser, options.filters);
  if (options.default_path && !options.default_path->empty()) {
    apply_default_path(as_chooser, kind, *options.default_path);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  // Owned by the signal connection until on_response takes it over.
  auto* request = new DialogRequest{chooser, multiple, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  fit_shown_chooser(parent);
}

}  // namespace qv::gtk

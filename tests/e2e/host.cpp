// The desktop program with extra commands that the end-to-end tests need and the program has no
// use for: one that emits an event on demand, a pair that holds a command back until the test lets
// it go, one that answers only after a while, and the user's part in closing the window (the close
// button, the answer to the question the window asks when the page guards unsaved work). Everything else is the real shell.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "window/gtk/shell.h"

namespace {

struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
};

Gates& gates() {
  static Gates shared;
  return shared;
}

qv::Status e2e_emit(const qv::AppHandle& app, std::string event, std::string message) {
  qv::Json payload = qv::Json::object();
  payload["message"] = message;
  app.emit(event, payload);
  return {};
}

/// Answers once `e2e_release` was called with the same key, or fails after 60 s.
qv::Result<std::string> e2e_hold(std::string key) {
  std::unique_lock lock(gates().mutex);
  bool released = gates().changed.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return gates().released.contains(key); });
  if (!released) return qv::fail("hold " + key + " was never released");
  return "released " + key;
}

/// Answers after `ms` milliseconds with how long it waited, or fails with `error` when one is given.
qv::Result<std::string> e2e_wait(std::uint32_t ms, std::optional<std::string> error) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (error) return qv::fail(*error);
  return "waited " + std::to_string(ms);
}

qv::Status e2e_release(std::string key) {
  {
    std::lock_guard lock(gates().mutex);
    gates().released.insert(key);
  }
  gates().changed.notify_all();
  return {};
}

/// Runs `work` on the GTK thread and waits for its answer.
template <class T>
T on_gtk_thread(std::function<T()> work) {
  struct Task {
    std::function<T()> work;
    std::promise<T> done;
  } task{std::move(work), {}};
  std::future<T> answer = task.done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* running = static_cast<Task*>(data);
        running->done.set_value(running->work());
        return G_SOURCE_REMOVE;
      },
      &task);
  return answer.get();
}

/// The visible top-level windows that `wanted` picks.
template <class Pick>
GtkWindow* find_window(Pick wanted) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && wanted(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

/// What the window manager does when the user presses the window's close button.
qv::Status e2e_close_window() {
  bool closed = on_gtk_thread<bool>([] {
    GtkWindow* main_window = find_window([](GtkWindow* window) { return !GTK_IS_DIALOG(window); });
    if (main_window != nullptr) gtk_window_close(main_window);
    return main_window != nullptr;
  });
  if (!closed) return qv::fail("no main window");
  return {};
}

/// Answers the question shown before the window closes: leave or stay.
qv::Result<std::string> e2e_answer_close_question(bool leave) {
  std::string question = on_gtk_thread<std::string>([leave] {
    GtkWindow* dialog = find_window([](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window) != 0; });
    if (dialog == nullptr) return std::string();
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string asked = text != nullptr ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), leave ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    return asked;
  });
  if (question.empty()) return qv::fail("no question is shown");
  return question;
}

/// Plays the user in an open or save dialog: picks `path` (or keeps what the dialog proposes when
/// `path` is absent) and accepts, or cancels when `cancel` is set. Answers the dialog's title.
qv::Result<std::string> e2e_answer_file_dialog(std::optional<std::string> path, std::optional<bool> cancel) {
  auto find_chooser = [] {
    return find_window([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window) != 0; });
  };
  std::string title = on_gtk_thread<std::string>([&] {
    GtkWindow* dialog = find_chooser();
    if (dialog == nullptr) return std::string();
    if (path) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path->c_str());
    const gchar* shown = gtk_window_get_title(dialog);
    return std::string(shown != nullptr ? shown : "(untitled)");
  });
  if (title.empty()) return qv::fail("no file dialog is shown");
  // The dialog selects a file only once it has read the file's folder.
  for (int attempt = 0; path && attempt < 100; ++attempt) {
    bool selected = on_gtk_thread<bool>([&] {
      GtkWindow* dialog = find_chooser();
      gchar* chosen = dialog != nullptr ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
      bool same = chosen != nullptr && *path == chosen;
      g_free(chosen);
      return same;
    });
    if (selected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  on_gtk_thread<bool>([&] {
    GtkWindow* dialog = find_chooser();
    if (dialog != nullptr) {
      gtk_dialog_response(GTK_DIALOG(dialog), cancel.value_or(false) ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    }
    return true;
  });
  return title;
}

/// Where the open or save dialog lies: its position and size, as GTK asked for them.
qv::Result<qv::Json> e2e_file_dialog_frame() {
  qv::Json frame = on_gtk_thread<qv::Json>([] {
    GtkWindow* dialog = find_window([](GtkWindow* window) { return GTK_IS_FILE_CHOOSER_DIALOG(window) != 0; });
    if (dialog == nullptr) return qv::Json();
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(dialog, &x, &y);
    gtk_window_get_size(dialog, &width, &height);
    return qv::Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
  });
  if (frame.is_null()) return qv::fail("no file dialog is shown");
  return frame;
}

/// Hands the window a drop of `paths` as text/uri-list data, the way a drop from a file manager
/// arrives (the data travels through the X clipboard, which gives a real selection to hand over).
qv::Status e2e_drop_files(std::optional<std::vector<std::string>> paths) {
  struct Drop {
    std::vector<std::string> uris;
  };
  auto* drop = new Drop;
  for (const std::string& path : paths.value_or(std::vector<std::string>{})) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) drop->uris.emplace_back(uri);
    g_free(uri);
  }
  drop->uris.emplace_back("https://example.org/not-a-file");
  bool started = on_gtk_thread<bool>([drop] {
    GtkWindow* main_window = find_window([](GtkWindow* window) { return !GTK_IS_DIALOG(window); });
    if (main_window == nullptr) return false;
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("QUORVANE_E2E_DROP"));
    static const GtkTargetEntry kUriList{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard, &kUriList, 1,
        +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
          auto* offered = static_cast<Drop*>(owner);
          std::vector<gchar*> uris;
          for (std::string& uri : offered->uris) uris.push_back(uri.data());
          uris.push_back(nullptr);
          gtk_selection_data_set_uris(data, uris.data());
        },
        +[](GtkClipboard*, gpointer owner) { delete static_cast<Drop*>(owner); }, drop);
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("text/uri-list"),
        +[](GtkClipboard*, GtkSelectionData* data, gpointer window) {
          g_signal_emit_by_name(window, "drag-data-received", nullptr, 10, 10, data, 0u, GDK_CURRENT_TIME);
        },
        main_window);
    return true;
  });
  if (!started) return qv::fail("no main window");
  return {};
}

std::uint32_t e2e_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// ---- The unload guard, without WebDriver: a WebDriver session accepts "leave this page?"
// questions by itself, so this scenario runs inside the program and prints what it saw.

struct GuardScenario {
  int step = 0;
  int waited = 0;
};

WebKitWebView* main_view() {
  GtkWindow* window = find_window([](GtkWindow* candidate) { return !GTK_IS_DIALOG(candidate); });
  if (window == nullptr) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

bool answer_question(bool leave) {
  GtkWindow* dialog = find_window([](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window) != 0; });
  if (dialog == nullptr) return false;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::printf("asked: %s\n", text != nullptr ? text : "");
  std::fflush(stdout);
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(dialog), leave ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
  return true;
}

gboolean guard_scenario_tick(gpointer data) {
  auto* scenario = static_cast<GuardScenario*>(data);
  WebKitWebView* view = main_view();
  switch (scenario->step) {
    case 0:  // the app's page has loaded: it starts guarding unsaved work
      // The title comes from the app's own document, so the guard is not put on the blank page
      // that comes before it.
      if (view == nullptr || webkit_web_view_is_loading(view) || webkit_web_view_get_title(view) == nullptr ||
          std::string(webkit_web_view_get_title(view)) != "Quorvane") {
        return G_SOURCE_CONTINUE;
      }
      webkit_web_view_evaluate_javascript(view,
                                          "window.addEventListener('beforeunload', (event) => {"
                                          "  event.preventDefault(); event.returnValue = ''; });",
                                          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case 1:
    case 3:
      gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
      break;
    case 2:
    case 4:
      if (!answer_question(scenario->step == 4)) {
        if (++scenario->waited > 100) {
          std::printf("no question was asked\n");
          std::fflush(stdout);
          std::_Exit(3);
        }
        return G_SOURCE_CONTINUE;
      }
      scenario->waited = 0;
      if (scenario->step == 2) {
        std::printf("stayed: %s\n", main_view() != nullptr ? "window open" : "window gone");
        std::fflush(stdout);
      }
      break;
    default:
      return G_SOURCE_REMOVE;
  }
  ++scenario->step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  qv::gtk::ShellOptions options = qv::gtk::parse_command_line(argc, argv);
  options.extra_commands = [](qv::CommandTable& table) {
    table.add("e2e_emit", e2e_emit, {"event", "message"});
    table.add("e2e_hold", e2e_hold, {"key"});
    table.add("e2e_release", e2e_release, {"key"});
    table.add("e2e_close_window", e2e_close_window);
    table.add("e2e_answer_close_question", e2e_answer_close_question, {"leave"});
    table.add("e2e_process_id", e2e_process_id);
    table.add("e2e_answer_file_dialog", e2e_answer_file_dialog, {"path", "cancel"});
    table.add("e2e_file_dialog_frame", e2e_file_dialog_frame);
    table.add("e2e_wait", e2e_wait, {"ms", "error"});
    table.add("e2e_drop_files", e2e_drop_files, {"paths"});
  };
  if (const char* scenario = std::getenv("QUORVANE_E2E_SCENARIO"); scenario && std::string(scenario) == "unload-guard") {
    // Starts with the loop; the shell's window exists by then.
    g_timeout_add(200, guard_scenario_tick, new GuardScenario);
  }
  qv::gtk::run_shell(argc, argv, std::move(options));
}

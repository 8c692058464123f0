#include "window/gtk/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/startup.h"
#include "core/blocking_pool.h"
#include "framework/dispatcher.h"
#include "platform/display_adapters.h"
#include "platform/env.h"
#include "platform/media_server.h"
#include "platform/paths.h"
#include "shell/endpoints.h"
#include "window/bridge_protocol.h"
#include "window/frontend_assets.h"
#include "window/gtk/dialogs.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/screen_fit.h"
#include "window/shell_config.h"
#include "window/shortcut_blocker.h"
#include "window/web_policy.h"

namespace qv::gtk {

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Always queued, never run in place: g_main_context_invoke runs the work on the calling thread
  // whenever no loop owns the context (as after gtk_main has returned), and WebKit must only ever
  // be touched on the GTK thread. Once the loop has ended, queued work never runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

constexpr std::string_view kBackground = "#0a0a0a";

/// A fatal start-up failure: one line on standard error, then the process ends with 101, the
/// code a start-up that cannot go on has always ended with.
[[noreturn]] void die(const std::string& line) {
  std::cerr << "error: " << line << std::endl;
  std::fflush(nullptr);
  std::_Exit(101);
}

/// Runs `script` in the view's page when that is the app's own page. GTK thread only.
void run_in_app_page(WebKitWebView* view, const std::string& script) {
  const gchar* page = webkit_web_view_get_uri(view);
  if (page == nullptr || !is_app_url(page)) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

/// The way answers reach the page that asked: a script naming the call, run in the window's view
/// while it still shows the page load that made the call (a reloaded page never gets its
/// predecessor's answers), and not at all once the window is gone. GTK thread only.
class AnswerRoute {
 public:
  explicit AnswerRoute(std::string secret) : secret_(std::move(secret)) {}

  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }
  void page_changed() { ++load_; }
  std::uint64_t load() const { return load_; }

  /// The script that answers call `call_id`; any thread (the secret never changes).
  std::string script_for(const std::string& call_id, const Reply& reply) const {
    return answer_delivery_script(secret_, call_id, reply);
  }

  void deliver(std::uint64_t load, const std::string& script) const {
    if (view_ == nullptr || load != load_) return;
    run_in_app_page(view_, script);
  }

 private:
  std::string secret_;
  WebKitWebView* view_ = nullptr;
  std::uint64_t load_ = 0;
};

/// One call the page waits for. Answered once, on the GTK thread. It keeps nothing of WebKit's
/// script context of the call: WebKit retires that context after a quiet spell (about 10 s), and a
/// value made in a retired context frees memory the current one still uses.
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<const AnswerRoute> route, std::string call_id)
      : route_(std::move(route)), load_(route_->load()), call_id_(std::move(call_id)) {}

  /// The script that gives the page `reply`; any thread, so that a large answer is quoted off the GTK thread.
  std::string script_for(const Reply& reply) const { return route_->script_for(call_id_, reply); }

  void answer(const Reply& reply) { answer_with(script_for(reply)); }

  void answer_with(const std::string& script) {
    if (answered_) return;
    answered_ = true;
    route_->deliver(load_, script);
  }

 private:
  std::shared_ptr<const AnswerRoute> route_;
  std::uint64_t load_;
  std::string call_id_;
  bool answered_ = false;
};
using ReplyHandle = std::shared_ptr<PendingAnswer>;

/// Answers from any thread: the answer travels to the GTK thread.
void answer_later(const ReplyHandle& pending, const Reply& reply) {
  post_to_main([pending, script = pending->script_for(reply)] { pending->answer_with(script); });
}

/// Delivers the back end's events to every window's page. Emitted from any thread; the page
/// sees them in the order they were posted.
class WindowEvents : public EventSink, public std::enable_shared_from_this<WindowEvents> {
 public:
  explicit WindowEvents(std::string secret) : secret_(std::move(secret)) {}

  void emit(const std::string& event, const Json& payload) override {
    std::string script = event_delivery_script(secret_, event, payload);
    post_to_main([self = shared_from_this(), script = std::move(script)] { self->deliver(script); });
  }

  /// GTK thread only.
  void add_view(WebKitWebView* view) { views_.push_back(view); }
  void remove_view(WebKitWebView* view) { std::erase(views_, view); }

 private:
  void deliver(const std::string& script) {
    for (WebKitWebView* view : views_) run_in_app_page(view, script);
  }

  std::string secret_;
  std::vector<WebKitWebView*> views_;
};

/// A request that arrived before the setup hook ran; handled right after it.
struct HeldRequest {
  Request request;
  ReplyHandle reply;
};

class Shell {
 public:
  Shell(ShellOptions options, std::string secret, PreventDefaultPlugin prevent_default,
        std::shared_ptr<WindowEvents> events, AppHandle app, std::function<void()> setup_hook,
        CommandTable commands)
      : options_(std::move(options)),
        secret_(std::move(secret)),
        prevent_default_(std::move(prevent_default)),
        events_(std::move(events)),
        answers_(std::make_shared<AnswerRoute>(secret_)),
        app_(std::move(app)),
        setup_hook_(std::move(setup_hook)),
        dispatcher_(app_, std::move(commands)) {}

  void start(ShellConfig config) {
    config_ = std::move(config);
    load_web_font_settings();
    create_context();
    create_main_window();
    // WebKit starts its web process with the load just begun, and that process takes a few hundred
    // milliseconds before it asks for the page. The page's files and the media server are first needed
    // then (their requests arrive through the main loop, which has not run yet), so they are made
    // while it starts instead of before.
    prepare_page_serving();
  }

  /// After the window is gone or the loop has ended, no answer or event reaches a page.
  void stop_delivering() {
    if (view_ == nullptr) return;
    events_->remove_view(view_);
    answers_->detach();
  }

 private:
  void prepare_page_serving() {
    auto frontend = DecodedFrontend::decode(embedded_frontend());
    if (!frontend) die("an error occurred while running the application: " + frontend.error());
    frontend_ = std::move(*frontend);
    auto media = platform::MediaServer::start();
    if (media) {
      media_ = std::move(*media);
    } else {
      media_error_ = media.error();
      std::cerr << "[Quorvane] " << media_error_ << " Videos will not play.\n";
    }
    csp_ = content_security_policy(config_.inline_script_hashes, media_ ? media_->origin() : std::string(),
                                   web_font_origins_);
  }

  // The preview's web fonts come from the endpoints table. An override file that cannot be read
  // allows none: a run meant to stay on a test server must not reach the public service instead.
  void load_web_font_settings() {
    auto endpoints = load_endpoints();
    if (!endpoints) {
      std::cerr << "[Quorvane] " << endpoints.error() << " The style preview will show no web fonts.\n";
      return;
    }
    web_font_origins_ = web_font_origins(*endpoints);
    web_font_css_ = web_font_stylesheet_base(*endpoints);
  }

  // ---- the web context: app scheme, web data, automation
  void create_context() {
    std::filesystem::path web_data = platform::app_data_dir() / "webdata";
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", (web_data / "data").c_str(), "base-cache-directory", (web_data / "cache").c_str(),
        nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));

    std::string scheme(kAppScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &Shell::on_app_scheme_request, this,
                                           nullptr);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }
  }

  static void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const ServedAsset* asset =
        is_app_url(uri) ? shell->frontend_.find(webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The decoded bytes live as long as the shell, so the stream can read them in place.
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    std::string content_type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", shell->csp_.c_str());
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_wants_view), shell);
  }

  // The session drives the one window the program has.
  static WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view_;
  }

  // ---- the window and its web view
  void create_main_window() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.main_window.title.c_str());
    size_to_screen();
    paint_dark(GTK_WIDGET(window_));

    view_ = create_web_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    events_->add_view(view_);
    answers_->attach(view_);
    accept_file_drops();

    g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_window_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::on_window_destroyed), this);

    std::string start_url = std::string(kAppOrigin) + "/" + config_.main_window.url;
    webkit_web_view_load_uri(view_, start_url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  // The configured size where the screen's work area holds it; on a smaller screen the window fills
  // the work area (maximized, where a window manager honours that) instead of reaching past its edges.
  void size_to_screen() {
    const auto wanted_width = static_cast<gint>(config_.main_window.width);
    const auto wanted_height = static_cast<gint>(config_.main_window.height);
    const GdkRectangle area = work_area_for(window_);
    const bool fits = area.width <= 0 || (wanted_width <= area.width && wanted_height <= area.height);
    if (fits) {
      gtk_window_set_default_size(window_, wanted_width, wanted_height);
      return;
    }
    gtk_window_set_default_size(window_, std::min(wanted_width, area.width), std::min(wanted_height, area.height));
    gtk_window_move(window_, area.x, area.y);
    gtk_window_maximize(window_);
  }

  static void paint_dark(GtkWidget* window) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    std::string rule = "window { background-color: " + std::string(kBackground) + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  WebKitWebView* create_web_view() {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_user_script(content.get(), prevent_default_.init_script, nullptr);
    const gchar* app_pages[] = {"quorvane://app/*", nullptr};
    add_user_script(content.get(), build_bridge_script(secret_, web_font_css_), app_pages);
    std::string channel(kBridgeChannel);
    g_signal_connect(content.get(), ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(&Shell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), channel.c_str(), nullptr);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    g_object_set(settings.get(), "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE, "media-playback-requires-user-gesture", FALSE,
                 nullptr);
    apply_web_view_options(settings.get(), prevent_default_.web_view_options);
    // Without a GPU, WebKit's compositing rasterizes and composites every frame through software
    // OpenGL, several times slower than its plain painting (a long cue list scrolled at a few frames
    // a second); with one, the compositor is the fast path.
    if (!options_.gpu) {
      webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // The app's own page starts playback itself (play from a cue, after a seek); nothing else loads.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              "website-policies", policies.get(),
                                              "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                              nullptr));
    GdkRGBA dark{};
    gdk_rgba_parse(&dark, std::string(kBackground).c_str());
    webkit_web_view_set_background_color(view, &dark);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&Shell::on_script_dialog), this);
    g_signal_connect(view, "close", G_CALLBACK(&Shell::on_view_close), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    return view;
  }

  static void add_user_script(WebKitUserContentManager* content, const std::string& source,
                              const gchar* const* allow_list) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  /// The shortcut blocker's web-view options, where WebKitGTK has a setting for them. Unset
  /// options are never applied. Script dialogs are handled in `on_script_dialog`; WebKitGTK has no
  /// browser accelerator keys of its own beyond the inspector, which developer extras guard.
  void apply_web_view_options(WebKitSettings* settings, const WebViewOptions& options) {
    if (options.dev_tools) g_object_set(settings, "enable-developer-extras", *options.dev_tools ? TRUE : FALSE, nullptr);
    if (options.script) g_object_set(settings, "enable-javascript", *options.script ? TRUE : FALSE, nullptr);
    if (options.browser_accelerator_keys && !*options.browser_accelerator_keys) {
      g_object_set(settings, "enable-developer-extras", FALSE, nullptr);
    }
    if (options.default_script_dialogs) script_dialogs_enabled_ = *options.default_script_dialogs;
  }

  void accept_file_drops() {
    // The page gets paths, which a browser's own drop events never carry: the window takes the
    // drops in place of the web view.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    static const GtkTargetEntry kUriList{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(GTK_WIDGET(window_), GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
    g_signal_connect(window_, "drag-data-received", G_CALLBACK(&Shell::on_drag_data_received), this);
  }

  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer shell_data) {
    auto* shell = static_cast<Shell*>(shell_data);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return;
    std::vector<std::string> dropped;
    for (gchar** uri = uris; *uri != nullptr; ++uri) dropped.emplace_back(*uri);
    g_strfreev(uris);
    auto payload = drag_drop_payload(dropped);
    if (!payload) return;
    shell->app_.emit(std::string(kDragDropEvent), *payload);
  }

  // ---- navigation and dialogs
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    NavigationVerdict verdict = classify_navigation(target);
    if (verdict == NavigationVerdict::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (verdict == NavigationVerdict::OpenExternally) open_in_browser(target, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      shell->ask_before_leaving(dialog);
      return TRUE;
    }
    // Alerts show nothing, confirmations answer no and prompts answer nothing.
    return shell->script_dialogs_enabled_ ? FALSE : TRUE;
  }

  /// WebKit asks on the page's behalf (a navigation or a close it started itself).
  void ask_before_leaving(WebKitScriptDialog* dialog) {
    webkit_script_dialog_ref(dialog);
    ask_to_leave([dialog](bool leave) {
      webkit_script_dialog_confirm_set_confirmed(dialog, leave);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }

  /// The page guards unsaved work: the user decides whether it may go.
  void ask_to_leave(std::function<void(bool)> decided) {
    if (asking_) return;  // one question at a time; a second close while it shows changes nothing
    asking_ = true;
    GtkWidget* question =
        gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Leave Quorvane?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "Changes you made may not be saved.");
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Stay", GTK_RESPONSE_REJECT, "_Leave", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_REJECT);
    struct Pending {
      Shell* shell;
      std::function<void(bool)> decided;
    };
    auto* waiting = new Pending{this, std::move(decided)};
    g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       gtk_widget_destroy(GTK_WIDGET(box));
                       pending->shell->asking_ = false;
                       pending->decided(response == GTK_RESPONSE_ACCEPT);
                     }),
                     waiting);
    gtk_widget_show(question);
  }

  // WebKit shows its own unload question only for pages the user has recently used, and not
  // always twice in a row; the close button asks the page itself, so a page with unsaved work is
  // never closed without asking.
  static constexpr std::string_view kUnloadGuardProbe =
      "(() => { const probe = new Event('beforeunload', {cancelable: true});"
      " window.dispatchEvent(probe); return probe.defaultPrevented; })()";

  static gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->probe_unload_guard(&Shell::on_unload_guard_probed);
    return TRUE;
  }

  void probe_unload_guard(GAsyncReadyCallback probed) {
    if (asking_) return;
    std::string probe(kUnloadGuardProbe);
    webkit_web_view_evaluate_javascript(view_, probe.c_str(), static_cast<gssize>(probe.size()), nullptr, nullptr,
                                        nullptr, probed, this);
  }

  /// True when the page guards unsaved work; then the user has been asked, and the window goes
  /// if they choose to leave.
  bool asked_because_guarded(GObject* source, GAsyncResult* result) {
    GObjectPtr<JSCValue> guarded(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    if (!guarded || !jsc_value_is_boolean(guarded.get()) || !jsc_value_to_boolean(guarded.get())) return false;
    ask_to_leave([this](bool leave) {
      if (leave) destroy_window();
    });
    return true;
  }

  void destroy_window() {
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  static void on_unload_guard_probed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->asked_because_guarded(source, result)) return;
    // No guard found (or the page did not answer): WebKit runs the page's unload handlers and
    // emits "close" when the page lets go.
    shell->closing_ = true;
    webkit_web_view_try_close(shell->view_);
  }

  /// "close" comes after the shell's own try_close, or when the page asks to close itself
  /// (window.close(), the menu's Exit). WebKit lets a page close itself without asking when the
  /// user has not touched it lately, so such a request asks here as the close button does.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->closing_) {
      shell->destroy_window();
      return;
    }
    shell->probe_unload_guard(&Shell::on_unload_guard_probed);
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->stop_delivering();
    shell->window_ = nullptr;
    gtk_main_quit();
  }

  // ---- start-up hook
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) shell->answers_->page_changed();
    if (event == WEBKIT_LOAD_FINISHED) shell->run_setup_hook_once();
  }

  void run_setup_hook_once() {
    if (setup_done_) return;
    setup_hook_();
    setup_done_ = true;
    std::vector<HeldRequest> held = std::move(held_);
    held_.clear();
    for (HeldRequest& request : held) send_to_dispatcher(std::move(request.request), request.reply);
  }

  // ---- the bridge
  // WebKit's script context of the message is current only during this call, and it is the only
  // moment a JavaScript value may be made in it: the page learns here whether its call was taken
  // (or why not), and gets the answer later through the AnswerRoute.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto message = shell->read_message(value);
    if (!message) {
      reply_now(value, reply, encode_reply(Reply::reject(message.error())));
      return TRUE;
    }
    reply_now(value, reply, "");
    auto pending = std::make_shared<PendingAnswer>(shell->answers_, message->id);
    shell->route(std::move(*message), pending);
    return TRUE;
  }

  /// The message, or the text that refuses it.
  Result<BridgeMessage> read_message(JSCValue* value) const {
    const gchar* page = webkit_web_view_get_uri(view_);
    if (page == nullptr || !is_app_url(page) || !jsc_value_is_string(value)) return fail(std::string(kRefusedCaller));
    GCharPtr text(jsc_value_to_string(value));
    return parse_bridge_message(text.get(), secret_);
  }

  static void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  void route(BridgeMessage message, const ReplyHandle& pending) {
    switch (message.call) {
      case BridgeCall::Invoke: {
        Request request{message.name, std::move(message.args)};
        if (setup_done_) {
          send_to_dispatcher(std::move(request), pending);
        } else {
          held_.push_back({std::move(request), pending});
        }
        return;
      }
      case BridgeCall::DialogOpen:
      case BridgeCall::DialogSave: {
        auto options = parse_dialog_options(message.args);
        if (!options) {
          pending->answer(Reply::reject(options.error()));
          return;
        }
        DialogKind kind = message.call == BridgeCall::DialogSave ? DialogKind::Save : DialogKind::Open;
        show_file_dialog(window_, kind, *options, [pending](Json chosen) { pending->answer(Reply::resolve(chosen)); });
        return;
      }
      case BridgeCall::OpenUrl: {
        const Json* url = json_find(message.args, "url");
        std::string address = url != nullptr && url->is_string() ? url->get<std::string>() : "";
        if (!is_openable_url(address)) {
          pending->answer(Reply::reject("Not allowed to open " + address +
                                        ": only mailto:, tel:, http:// and https:// addresses open."));
          return;
        }
        open_in_browser(address, pending);
        return;
      }
      case BridgeCall::MediaUrl: {
        const Json* path = json_find(message.args, "path");
        std::string file = path != nullptr && path->is_string() ? path->get<std::string>() : "";
        if (!media_) {
          pending->answer(Reply::reject(media_error_));
          return;
        }
        auto url = media_->url_for(file);
        pending->answer(url ? Reply::resolve(*url) : Reply::reject(url.error()));
        return;
      }
    }
  }

  /// Every command leaves the GTK thread at once, each on a thread of its own from the pool, so a
  /// slow command holds up neither the window nor the commands sent after it.
  void send_to_dispatcher(Request request, ReplyHandle pending) {
    request_threads_.spawn([this, request = std::move(request), pending = std::move(pending)]() mutable {
      std::string name = request.command;
      bool found = dispatcher_.invoke(std::move(request), [pending](Reply reply) { answer_later(pending, reply); });
      if (!found) answer_later(pending, Reply::reject("command " + name + " not found"));
    });
  }

  /// Hands an allowed address to the user's default handler (GIO; no shell is involved).
  static void open_in_browser(const std::string& url, ReplyHandle pending) {
    auto* waiting = pending ? new ReplyHandle(std::move(pending)) : nullptr;
    auto* address = new std::string(url);
    struct Launch {
      ReplyHandle* reply;
      std::string* url;
    };
    auto* launch = new Launch{waiting, address};
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Launch> launched(static_cast<Launch*>(data));
          std::unique_ptr<ReplyHandle> reply(launched->reply);
          std::unique_ptr<std::string> opened(launched->url);
          GError* error = nullptr;
          gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
          std::string failure = ok ? "" : "Could not open " + *opened + ": " + (error ? error->message : "unknown error");
          if (error != nullptr) g_error_free(error);
          if (!ok && !reply) std::cerr << "[Quorvane] " << failure << "\n";
          if (reply) (*reply)->answer(ok ? Reply::resolve(nullptr) : Reply::reject(failure));
        },
        launch);
  }

  ShellOptions options_;
  std::string secret_;
  PreventDefaultPlugin prevent_default_;
  std::shared_ptr<WindowEvents> events_;
  std::shared_ptr<AnswerRoute> answers_;
  AppHandle app_;
  std::function<void()> setup_hook_;
  Dispatcher dispatcher_;
  BlockingPool request_threads_;

  ShellConfig config_;
  DecodedFrontend frontend_;
  std::unique_ptr<platform::MediaServer> media_;
  std::string media_error_;
  std::string csp_;
  std::vector<std::string> web_font_origins_;
  std::string web_font_css_;
  GObjectPtr<WebKitWebContext> context_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool script_dialogs_enabled_ = true;
  bool asking_ = false;
  bool closing_ = false;  // the shell found no guard and let WebKit close the page
  bool setup_done_ = false;
  std::vector<HeldRequest> held_;
};

// Without a GPU, OpenGL is Mesa's software renderer, and loading it (its LLVM) costs about a tenth of
// a second in each process that does. The window paints without compositing then (see
// `create_web_view`), so GTK's OpenGL probe at start-up and WebKit's DMA-BUF renderer buy nothing;
// switched off, the program reaches WebKit's web process sooner and the first paint comes earlier.
// The variables reach WebKit's own processes too; a value the user set is kept.
void skip_software_opengl() {
  struct Setting {
    const char* name;
    const char* value;
  };
  for (Setting setting : {Setting{"GDK_GL", "disable"}, Setting{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
    if (!platform::set_env_var_unless_set(setting.name, setting.value)) {
      std::cerr << "[Quorvane] Could not set " << setting.name << ".\n";
    }
  }
}

}  // namespace

ShellOptions parse_command_line(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

void run_shell(int argc, char** argv, ShellOptions options) {
  // Before any thread starts: the environment is changed here.
  options.gpu = platform::has_gpu_render_node(platform::kDriDevicesRoot);
  if (!options.gpu) skip_software_opengl();
  std::signal(SIGPIPE, SIG_IGN);
  // 1-2. The shell and its plug-ins: the shortcut blocker first, then the URL opener and the
  // file dialogs, which the bridge offers the page.
  auto secret = platform::random_token();
  if (!secret) die("an error occurred while running the application: " + secret.error());
  PreventDefaultPlugin prevent_default = make_prevent_default_plugin(default_prevent_default_config());

  // 3. The registries, created in their fixed order inside the application handle.
  auto events = std::make_shared<WindowEvents>(*secret);
  AppHandle app(events);

  // 4-5. The setup hook and the command dispatcher.
  std::function<void()> setup_hook = [app] { perform_startup_maintenance(app, std::cerr); };
  CommandTable commands = build_command_table();
  if (options.extra_commands) options.extra_commands(commands);

  // 6. The shell configuration, on its own thread with a large stack.
  auto config = build_shell_config_on_own_thread(embedded_frontend());
  if (!config) die(config.error());

  // 7-9. The application and its loop; the process ends when the window closes.
  if (!gtk_init_check(&argc, &argv)) die("an error occurred while running the application: cannot open the display");
  auto* shell = new Shell(std::move(options), std::move(*secret), std::move(prevent_default), std::move(events), app,
                          std::move(setup_hook), std::move(commands));
  shell->start(std::move(*config));
  // SIGTERM and SIGINT end the program the way closing its window does.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal_number, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_main();
  shell->stop_delivering();
  // Running jobs are cancelled so they stop their child processes and remove their folders;
  // whatever is left ends with the process (children die with it), and a later start removes
  // the folders of jobs that had no time to clean up.
  end_running_jobs(app, std::chrono::seconds(5));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qv::gtk

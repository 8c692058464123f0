#pragma once
// The page script that cancels the web view's own handling of browser shortcuts (find, reload,
// print, view source, ...) and of the context menu, so the keys reach the editor without the
// browser acting on them too. Built once at start and injected into every page at document start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

enum class ModifierKey : std::uint8_t { Alt = 0, Ctrl = 1, Meta = 2, Shift = 3 };

struct KeyboardShortcut {
  std::string key;  // the key event's key value, e.g. "F5" or "p"
  std::vector<ModifierKey> modifiers;
};

/// The pointer event "contextmenu".
struct PointerShortcut {};

using Shortcut = std::variant<KeyboardShortcut, PointerShortcut>;

/// Ten groups of browser shortcuts, one bit each (bit 0 find ... bit 9 context menu).
struct ShortcutGroups {
  std::uint16_t bits = 0;
  static constexpr std::uint16_t kAll = 0x03FF;
};

/// Optional web-view settings; an unset option is never applied.
struct WebViewOptions {
  std::optional<bool> browser_accelerator_keys;
  std::optional<bool> built_in_error_page;
  std::optional<bool> default_context_menus;
  std::optional<bool> default_script_dialogs;
  std::optional<bool> dev_tools;
  std::optional<bool> general_autofill;
  std::optional<bool> host_objects;
  std::optional<bool> password_autosave;
  std::optional<bool> pinch_zoom;
  std::optional<bool> script;
  std::optional<bool> swipe_navigation;
  std::optional<bool> web_message;
  std::optional<bool> zoom_control;
};

struct PreventDefaultConfig {
  std::vector<Shortcut> extra_shortcuts;  // blocked in addition to the groups, listed first
  std::optional<std::string> origin;      // when set, the script acts only on that exact origin
  ShortcutGroups groups;
  WebViewOptions web_view_options;
};

/// The configuration the program runs with: every group, every origin, browser accelerator keys
/// and default script dialogs off.
PreventDefaultConfig default_prevent_default_config();

/// The shortcuts the configuration blocks, in script order.
std::vector<Shortcut> blocked_shortcuts(const PreventDefaultConfig& config);

/// The finished page script. Key texts and the origin are inserted as they are.
std::shared_ptr<const std::string> build_init_script(const PreventDefaultConfig& config);

/// The plug-in "prevent-default": its page script and the web-view options it applies.
struct PreventDefaultPlugin {
  std::string name;
  std::string init_script;
  WebViewOptions web_view_options;
};

PreventDefaultPlugin make_prevent_default_plugin(const PreventDefaultConfig& config);

}  // namespace qv

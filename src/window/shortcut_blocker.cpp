/*
 * Generates the page script that cancels chosen key presses and the context menu. The
 * configuration is expanded into a list of shortcuts, each becomes one JavaScript call, and the
 * calls are put into a fixed template together with the origin test. On the page, the calls fill a
 * map from lower-case key to modifier flags, and the keydown listener looks events up in it.
 */
#include "window/shortcut_blocker.h"

#include <array>
#include <string_view>

#include "core/text.h"

namespace qv {

namespace {

// Each statement of the template runs once per page; the generated registrations replace the
// script marker at the end of the guard block.
constexpr std::string_view kTemplate = R"js(
/*ORIGIN*/
if (ORIGIN === null || window.location.origin === ORIGIN) {
  const shortcuts = new Map();
  window.addEventListener("keydown", (event) => {
    const combos = shortcuts.get(String(event.key).toLowerCase());
    if (combos && combos.has(toFlags(event))) event.preventDefault();
  });
  function onKey(key, options = {}) {
    key = key.toLowerCase();
    const flags = toFlags(options);
    if (!shortcuts.has(key)) shortcuts.set(key, new Set());
    shortcuts.get(key).add(flags);
  }
  function onPointer(name) {
    window.addEventListener(name, (event) => event.preventDefault());
  }
  function toFlags(options) {
    let flags = 0;
    if (options.altKey) flags += 1;
    if (options.ctrlKey) flags += 2;
    if (options.metaKey) flags += 4;
    if (options.shiftKey) flags += 8;
    return flags;
  }
/*SCRIPT*/
}
)js";

// Without modifiers the flags are 0, so "F3" matches only when pressed with none of the four
// modifier keys.
KeyboardShortcut key(std::string text, std::vector<ModifierKey> modifiers = {}) {
  return KeyboardShortcut{std::move(text), std::move(modifiers)};
}

// Modifier sets match exactly, so each combination needs its own entry: Ctrl+G does not cover
// Ctrl+Shift+G. Letter case does not matter, as the script lower-cases both sides. An unknown bit
// gives an empty list.
std::vector<Shortcut> group_shortcuts(int bit) {
  using enum ModifierKey;
  switch (bit) {
    case 0: return {key("F3"), key("f", {Ctrl}), key("g", {Ctrl}), key("g", {Ctrl, Shift})};
    case 1: return {key("F7")};
    case 2: return {key("i", {Ctrl, Shift})};
    case 3: return {key("j", {Ctrl})};
    case 4: return {key("Tab", {Shift})};
    case 5: return {key("F5"), key("F5", {Ctrl}), key("F5", {Shift}), key("r", {Ctrl}), key("r", {Ctrl, Shift})};
    case 6: return {key("u", {Ctrl})};
    case 7: return {key("o", {Ctrl})};
    case 8: return {key("p", {Ctrl}), key("p", {Ctrl, Shift})};
    case 9: return {PointerShortcut{}};
    default: return {};
  }
}

// The names must equal the properties of a DOM keyboard event, because the script's `toFlags`
// reads events and registered options alike.
std::string_view option_name(ModifierKey modifier) {
  switch (modifier) {
    case ModifierKey::Alt: return "altKey";
    case ModifierKey::Ctrl: return "ctrlKey";
    case ModifierKey::Meta: return "metaKey";
    case ModifierKey::Shift: return "shiftKey";
  }
  return "";
}

// Ctrl+Shift+G becomes onKey('g',{ctrlKey:true,shiftKey:true}); which the page stores under "g" as
// flags 2 + 8 = 10.
std::string statement_for(const Shortcut& shortcut) {
  if (std::holds_alternative<PointerShortcut>(shortcut)) return "onPointer('contextmenu');";
  const auto& keyboard = std::get<KeyboardShortcut>(shortcut);
  std::string modifiers;
  for (ModifierKey modifier : keyboard.modifiers) {
    modifiers.append(option_name(modifier)).append(":true,");
  }
  while (!modifiers.empty() && modifiers.back() == ',') modifiers.pop_back();
  return "onKey('" + keyboard.key + "',{" + modifiers + "});";
}

// The search resumes behind the inserted text, so a replacement that contains the marker cannot
// loop forever. The marker must not be empty.
void replace_all(std::string& text, std::string_view marker, const std::string& replacement) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + replacement.size())) {
    text.replace(at, marker.size(), replacement);
  }
}

}  // namespace

PreventDefaultConfig default_prevent_default_config() {
  PreventDefaultConfig config;
  config.groups.bits = ShortcutGroups::kAll;
  config.web_view_options.browser_accelerator_keys = false;
  config.web_view_options.default_script_dialogs = false;
  return config;
}

// Takes the extra shortcuts first, then the selected groups in ascending bit order. Repeated key
// combinations are kept here and collapse in the page's Set.
std::vector<Shortcut> blocked_shortcuts(const PreventDefaultConfig& config) {
  std::vector<Shortcut> shortcuts = config.extra_shortcuts;
  for (int bit = 0; bit < 10; ++bit) {
    // With bits 0x0021, for example, only groups 0 and 5 are added.
    if ((config.groups.bits & (1U << bit)) == 0) continue;
    for (Shortcut& shortcut : group_shortcuts(bit)) shortcuts.push_back(std::move(shortcut));
  }
  return shortcuts;
}

std::shared_ptr<const std::string> build_init_script(const PreventDefaultConfig& config) {
  std::string statements;
  for (const Shortcut& shortcut : blocked_shortcuts(config)) statements += statement_for(shortcut);
  // An unset origin becomes the JavaScript value null, which makes the template's guard true on
  // every page.
  std::string origin_line =
      config.origin ? "const ORIGIN='" + *config.origin + "';" : std::string("const ORIGIN=null;");

  std::string script(trim_ascii(kTemplate));
  replace_all(script, "/*ORIGIN*/", origin_line);
  // The calls must land behind the template's `shortcuts` constant, since `onKey` uses it and
  // would throw if run before its initialisation.
  replace_all(script, "/*SCRIPT*/", statements);
  return std::make_shared<const std::string>(std::move(script));
}

// The web-view options are passed through unchanged and have no influence on the script text.
PreventDefaultPlugin make_prevent_default_plugin(const PreventDefaultConfig& config) {
  return PreventDefaultPlugin{"prevent-default", *build_init_script(config), config.web_view_options};
}

}  // namespace qv

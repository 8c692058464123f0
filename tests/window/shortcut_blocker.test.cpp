/*
 * Checks the init script as plain text: each test builds a config, turns it into a script and
 * searches the result for exact fragments, without running any JavaScript. The searches pin the
 * generated calls, their order and the origin line at the start. The last test follows the same
 * script into the plugin and checks the web view options that travel with it.
 */
#include "window/shortcut_blocker.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(ShortcutBlocker, AllGroupsRegisterSeventeenKeysAndTheContextMenuInTableOrder) {
  PreventDefaultConfig config = default_prevent_default_config();
  std::string script = *build_init_script(config);
  // The opening quote is part of the needle, so generated calls are counted but the helper's own
  // definition, "function onKey(", is not.
  EXPECT_EQ(count_of(script, "onKey('"), 17u);
  EXPECT_EQ(count_of(script, "onPointer('contextmenu');"), 1u);
  // One unbroken string pins order as well as content; reordering the shortcuts fails here even
  // though the counts above still hold.
  EXPECT_NE(script.find("onKey('F3',{});onKey('f',{ctrlKey:true});onKey('g',{ctrlKey:true});"
                        "onKey('g',{ctrlKey:true,shiftKey:true});onKey('F7',{});"
                        "onKey('i',{ctrlKey:true,shiftKey:true});onKey('j',{ctrlKey:true});"
                        "onKey('Tab',{shiftKey:true});onKey('F5',{});onKey('F5',{ctrlKey:true});"
                        "onKey('F5',{shiftKey:true});onKey('r',{ctrlKey:true});"
                        "onKey('r',{ctrlKey:true,shiftKey:true});onKey('u',{ctrlKey:true});"
                        "onKey('o',{ctrlKey:true});onKey('p',{ctrlKey:true});"
                        "onKey('p',{ctrlKey:true,shiftKey:true});onPointer('contextmenu');"),
            std::string::npos)
      << script;
  // A reverse search limited to position 0 can match only at the very start, so this is a prefix
  // test. Without a configured origin the script gets a bare null, not a quoted string.
  EXPECT_EQ(script.rfind("const ORIGIN=null;", 0), 0u);
  EXPECT_EQ(script.find("/*SCRIPT*/"), std::string::npos);
  EXPECT_EQ(script.back(), '}');
}

TEST(ShortcutBlocker, ExtraShortcutsComeFirstAndAnOriginLimitsTheScript) {
  // A default-constructed config enables no group, unlike default_prevent_default_config(), so the
  // calls expected below come just from the two extras and the one bit set here.
  PreventDefaultConfig config;
  config.extra_shortcuts = {KeyboardShortcut{"s", {ModifierKey::Meta, ModifierKey::Alt}}, PointerShortcut{}};
  config.origin = "quorvane://app";
  config.groups.bits = 0x002;  // F7 only
  std::string script = *build_init_script(config);
  EXPECT_EQ(script.rfind("const ORIGIN='quorvane://app';", 0), 0u);
  EXPECT_NE(script.find("onKey('s',{metaKey:true,altKey:true});onPointer('contextmenu');onKey('F7',{});"),
            std::string::npos)
      << script;
}

TEST(ShortcutBlocker, WithNothingToBlockTheListenerAndHelpersStillExist) {
  PreventDefaultConfig config;
  std::string script = *build_init_script(config);
  EXPECT_EQ(count_of(script, "onKey('"), 0u);
  // These parts must be present even when no shortcut is generated.
  for (std::string_view part : {"addEventListener(\"keydown\"", "function onKey(", "function onPointer(",
                                "function toFlags(", "if (ORIGIN === null || window.location.origin === ORIGIN)"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

TEST(ShortcutBlocker, ThePluginCarriesTheScriptAndOnlyTheTwoOptionsSet) {
  PreventDefaultPlugin plugin = make_prevent_default_plugin(default_prevent_default_config());
  EXPECT_EQ(plugin.name, "prevent-default");
  EXPECT_EQ(plugin.init_script, *build_init_script(default_prevent_default_config()));
  const WebViewOptions& options = plugin.web_view_options;
  // An empty optional does not compare equal to false, so these two checks prove that the options
  // were explicitly set to false.
  EXPECT_EQ(options.browser_accelerator_keys, false);
  EXPECT_EQ(options.default_script_dialogs, false);
  // Pointers let one loop visit the members in place. Testing has_value() keeps "left unset"
  // distinct from "set to false".
  for (const std::optional<bool>* unset :
       {&options.built_in_error_page, &options.default_context_menus, &options.dev_tools, &options.general_autofill,
        &options.host_objects, &options.password_autosave, &options.pinch_zoom, &options.script,
        &options.swipe_navigation, &options.web_message, &options.zoom_control}) {
    EXPECT_FALSE(unset->has_value());
  }
}

}  // namespace
}  // namespace qv

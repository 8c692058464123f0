#pragma once
// The page's end of the bridge and the messages that cross it. The shell injects the script into
// the app's main frame at document start; it defines `window.__QUORVANE__` (invoke, listen,
// dialog.open, dialog.save, openUrl, mediaUrl) and posts every call as one JSON text carrying this
// run's secret, which only the injected script knows, so no other frame or script can call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "framework/command_table.h"

namespace qv {

/// The name of the web view's script-message channel.
inline constexpr std::string_view kBridgeChannel = "quorvane";
/// The event that carries files dropped on the window: {"paths": [...]}.
inline constexpr std::string_view kDragDropEvent = "quorvane://drag-drop";

enum class BridgeCall { Invoke, DialogOpen, DialogSave, OpenUrl, MediaUrl };

struct BridgeMessage {
  BridgeCall call = BridgeCall::Invoke;
  std::string name;  // the command, for Invoke
  std::string id;    // the page's name for this call, which its answer carries back
  Json args = Json::object();
};

/// The local path a dropped "file://" URI names (host empty or "localhost"); none for any other
/// URI or a malformed one.
std::optional<std::string> path_from_file_uri(std::string_view uri);

/// The payload of the drop event: {"paths": [...]} with the local files among `uris`, in order.
/// None when the drop holds no local file.
std::optional<Json> drag_drop_payload(const std::vector<std::string>& uris);

/// The page-side script for one run. `web_font_css` (the web-font stylesheet service's address,
/// or "" for none) is handed to the page as `webFontCss`.
std::string build_bridge_script(std::string_view secret, std::string_view web_font_css = "");

/// The answer to a message that is not from this run's page (or cannot be read as one).
inline constexpr std::string_view kRefusedCaller = "Commands can only be called from Quorvane's own page.";

/// Reads one posted message. Fails, with the text to answer it, when it is malformed, does not carry
/// `secret` (both `kRefusedCaller`), names an unknown call, or holds a lone UTF-16 surrogate (a
/// sentence naming the call and the escape).
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view secret);

/// The text the page's promise receives: {"ok":true,"value":...} or {"ok":false,"value":"error"}.
std::string encode_reply(const Reply& reply);

/// The script that settles the page's call `call_id` with `reply`.
std::string answer_delivery_script(std::string_view secret, std::string_view call_id, const Reply& reply);

/// The script that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view secret, std::string_view event, const Json& payload);

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

/// What the page asks of an open or save dialog.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilterSpec> filters;
};

Result<DialogOptions> parse_dialog_options(const Json& options);

}  // namespace qv

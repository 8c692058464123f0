/*
 * Builds the scripts that run in the page and reads the messages the page posts.
 * build_bridge_script fills the template; each call then arrives as JSON text,
 * parse_bridge_message turns it into a BridgeMessage, and answer_delivery_script sends the result
 * back under the same call id. Events go one way, through event_delivery_script to the handlers
 * registered with listen. The template, the parser and both delivery scripts must be given the
 * same secret, since each side turns away what does not match. The remaining functions turn
 * dropped file URIs and dialog options into checked values.
 */
#include "window/bridge_protocol.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "platform/media_http.h"

namespace qv {

namespace {

// The two markers are filled in by build_bridge_script. A second injection into the same page
// returns early and leaves the first bridge and its waiting calls in place. Call ids join a random
// prefix per page load with a counter, so an answer meant for the page before a reload finds no
// caller in `waiting` and is dropped. deliver walks a copy of the handler set, so a handler may
// add or remove listeners while it runs, and one that throws does not stop the rest.
constexpr std::string_view kBridgeTemplate = R"js(
(() => {
  "use strict";
  const SECRET = "/*SECRET*/";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorvane;
  if (!channel || window.__QUORVANE__) return;
  // This script runs before any of the page's, so what it takes here is the browser's own; page
  // code that later replaces JSON.stringify, Object.prototype.toJSON or Map's methods never sees
  // the secret or a call's answer.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const arrayFrom = Array.from;
  const call_ = Function.prototype.call.bind(Function.prototype.call);
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const setAdd = Set.prototype.add;
  const setDelete = Set.prototype.delete;
  const promiseThen = Promise.prototype.then;
  const listeners = new Map();

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // Answers come by call id through answer(): WebKit's own reply to a message only says whether it
  // was taken (""), or refuses it at once with the answer's text.
  const PAGE = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");
  const waiting = new Map();
  let lastCall = 0;

  function settle(id, reply) {
    const caller = call_(mapGet, waiting, id);
    if (!caller) return;
    call_(mapDelete, waiting, id);
    if (reply.ok) caller.resolve(reply.value);
    else caller.reject(reply.value);
  }

  // The message is put together as text: only the page's own arguments pass through stringify as
  // an object (where a toJSON of the page's may run), never anything that holds the secret.
  function call(kind, name, args) {
    const id = `${PAGE}-${++lastCall}`;
    let message;
    try {
      const argsText = stringify(args === undefined || args === null ? {} : args);
      message = `{"secret":${stringify(SECRET)},"id":${stringify(id)},"kind":${stringify(kind)},` +
        `"name":${stringify(name)},"args":${argsText}}`;
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return new Promise((resolve, reject) => {
      call_(mapSet, waiting, id, { resolve, reject });
      call_(promiseThen, post(message),
        (text) => {
          if (text) settle(id, parse(text));
        },
        (error) => settle(id, { ok: false, value: errorText(error) }));
    });
  }

  // `text` is the answer itself when `isText`, else its JSON text.
  function answer(secret, id, ok, isText, text) {
    if (secret === SECRET) settle(id, { ok, value: isText ? text : parse(text) });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const name = String(event);
    let entries = call_(mapGet, listeners, name);
    if (!entries) call_(mapSet, listeners, name, (entries = new Set()));
    const entry = { handler };
    call_(setAdd, entries, entry);
    return () => {
      call_(setDelete, entries, entry);
    };
  }

  function deliver(secret, event, payload) {
    if (secret !== SECRET) return;
    const entries = call_(mapGet, listeners, event);
    if (!entries) return;
    for (const entry of arrayFrom(entries)) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(`listener of "${event}" failed:`, error);
      }
    }
  }

  const bridge = Object.freeze({
    invoke: (name, args) => call("invoke", String(name), args),
    listen,
    dialog: Object.freeze({
      open: (options) => call("dialog.open", "", options),
      save: (options) => call("dialog.save", "", options),
    }),
    openUrl: (url) => call("openUrl", "", { url: String(url) }),
    mediaUrl: (path) => call("mediaUrl", "", { path: String(path) }),
    webFontCss: /*WEB_FONT_CSS*/,
  });
  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "__QUORVANE__", { value: bridge, ...fixed });
  Object.defineProperty(window, "__QUORVANE_DELIVER__", { value: deliver, ...fixed });
  Object.defineProperty(window, "__QUORVANE_ANSWER__", { value: answer, ...fixed });
})();
)js";

// The length test comes first so that the iterators below cannot run past the end of the text.
bool is_hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The UTF-16 unit that the JSON escape of one unit at `at` writes, or -1 when there is none there.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2)) return -1;
  return std::stol(std::string(text.substr(at + 2, 4)), nullptr, 16);
}

// The -1 that escaped_unit returns for "no escape here" lies outside both ranges, so callers can
// pass its result straight in.
bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct RepairedText {
  std::string text;
  std::string first_lone;  // the first lone surrogate's escape as written, or empty
};

// JSON text with each escape of a lone UTF-16 surrogate (which JSON.stringify writes for a string
// that is not well-formed, and the strict reader refuses) written as U+FFFD instead, so that the
// message can still be read and its sender checked.
RepairedText with_lone_surrogates_replaced(std::string_view text) {
  RepairedText repaired;
  repaired.text.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // A backslash that is the last byte is copied like any other character, which leaves the
    // branches below at least two bytes to work with. The JSON reader then judges the unfinished
    // escape.
    if (text[at] != '\\' || at + 1 >= text.size()) {
      repaired.text.push_back(text[at++]);
      continue;
    }
    const long unit = escaped_unit(text, at);
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + 6))) {
      repaired.text.append(text.substr(at, 12));
      at += 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (repaired.first_lone.empty()) repaired.first_lone = text.substr(at, 6);
      repaired.text.append("\\ufffd");
      at += 6;
    } else {
      repaired.text.append(text.substr(at, 2));  // any other escape, "\\" included
      at += 2;
    }
  }
  return repaired;
}

// These texts must stay equal to the kinds the template passes to its `call` function; a kind
// added on one side only is answered with the error below.
Result<BridgeCall> call_kind(const std::string& kind) {
  if (kind == "invoke") return BridgeCall::Invoke;
  if (kind == "dialog.open") return BridgeCall::DialogOpen;
  if (kind == "dialog.save") return BridgeCall::DialogSave;
  if (kind == "openUrl") return BridgeCall::OpenUrl;
  if (kind == "mediaUrl") return BridgeCall::MediaUrl;
  return fail("unknown bridge call `" + kind + "`");
}

}  // namespace

std::string build_bridge_script(std::string_view secret, std::string_view web_font_css) {
  std::string script(kBridgeTemplate);
  constexpr std::string_view kSecretMarker = "/*SECRET*/";
  // The secret is put between the quotes of a script string as it is, without escaping, so it must
  // hold no quote, backslash or line break. The result of `find` is used unchecked: the template
  // has to keep both markers.
  script.replace(script.find(kSecretMarker), kSecretMarker.size(), secret);
  constexpr std::string_view kWebFontMarker = "/*WEB_FONT_CSS*/";
  // This marker stands where the script expects an expression, not inside quotes, so the value
  // brings its own: an address becomes a quoted JSON string and an empty one the literal null.
  const std::string web_font_value = web_font_css.empty() ? "null" : to_compact_json(Json(std::string(web_font_css)));
  script.replace(script.find(kWebFontMarker), kWebFontMarker.size(), web_font_value);
  return script;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view secret) {
  const RepairedText repaired = with_lone_surrogates_replaced(text);
  auto parsed = parse_json_strict(repaired.text);
  // Text that is not a JSON object gets the same answer as a missing or wrong secret, so the reply
  // does not tell which check failed.
  if (!parsed || !parsed->is_object()) return fail(std::string(kRefusedCaller));
  const Json* given_secret = json_find(*parsed, "secret");
  if (given_secret == nullptr || !given_secret->is_string() ||
      !constant_time_equal(given_secret->get_ref<const std::string&>(), secret)) {
    return fail(std::string(kRefusedCaller));
  }
  const Json* kind = json_find(*parsed, "kind");
  const Json* name = json_find(*parsed, "name");
  const Json* id = json_find(*parsed, "id");
  // The template sends all three as texts with each call, so a message without them is not one of
  // its own. An empty id is refused too, because the answer could not be matched to a caller.
  if (kind == nullptr || !kind->is_string() || name == nullptr || !name->is_string() || id == nullptr ||
      !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return fail(std::string(kRefusedCaller));
  }
  auto call = call_kind(kind->get<std::string>());
  if (!call) return fail(call.error());
  if (!repaired.first_lone.empty()) {
    const std::string& command = name->get_ref<const std::string&>();
    return fail("Refused " + (command.empty() ? kind->get<std::string>() : command) + ": its arguments hold " +
                repaired.first_lone + ", half of a UTF-16 surrogate pair alone, which is not text.");
  }
  BridgeMessage message;
  message.call = *call;
  message.name = name->get<std::string>();
  message.id = id->get<std::string>();
  // Without "args" the message keeps its default, an empty object; an explicit null is passed on
  // as null.
  if (const Json* args = json_find(*parsed, "args")) message.args = *args;
  return message;
}

// A failure travels in the same "value" field as a result; the page's settle looks at "ok" to
// choose between resolving and rejecting the promise.
std::string encode_reply(const Reply& reply) {
  Json envelope = Json::object();
  envelope["ok"] = reply.ok;
  envelope["value"] = reply.value;
  return to_compact_json(envelope);
}

// The `&&` makes the script do nothing in a page where the bridge was not set up, instead of
// throwing there.
std::string event_delivery_script(std::string_view secret, std::string_view event, const Json& payload) {
  // JSON text is a valid script expression, so the values need no further quoting.
  return "window.__QUORVANE_DELIVER__ && window.__QUORVANE_DELIVER__(" + to_compact_json(Json(secret)) + "," +
         to_compact_json(Json(event)) + "," + to_compact_json(payload) + ");";
}

std::string answer_delivery_script(std::string_view secret, std::string_view call_id, const Reply& reply) {
  // A value travels as JSON text that the page parses, as WebKit's own replies did: a script literal
  // would read a "__proto__" key as the object's prototype. A text (a file's content, an error) is
  // the one literal that holds no such key: it goes as a string, quoted once and never parsed, so an
  // answer of several MiB costs the page no second parse.
  const bool is_text = reply.value.is_string();
  // The arguments must keep the order of the template's answer(secret, id, ok, isText, text). The
  // page only tests isText for truth, so 1 and 0 serve.
  std::string script = "window.__QUORVANE_ANSWER__ && window.__QUORVANE_ANSWER__(" + json_string_text(secret) + "," +
                       json_string_text(call_id) + "," + (reply.ok ? "true" : "false") + "," + (is_text ? "1" : "0") +
                       ",";
  // A value {"a":1} is sent as the string "{\"a\":1}" with isText 0, and the page parses it once;
  // the text hi is sent as "hi" with isText 1 and is handed over unchanged.
  script += json_string_text(is_text ? reply.value.get_ref<const std::string&>() : to_compact_json(reply.value));
  script += ");";
  return script;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!starts_with_ignoring_ascii_case(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;  // a file on another machine
  std::string_view path = rest.substr(slash);
  // Tested before decoding, so a file name that really holds one of these characters still works
  // when it is escaped, as in "/what%3F.txt".
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto decoded = percent_decode(path);
  // An escape "%00" decodes to a NUL, which would cut the path short wherever it is used as a C
  // string.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::optional<Json> drag_drop_payload(const std::vector<std::string>& uris) {
  Json paths = Json::array();
  for (const std::string& uri : uris) {
    // Other URIs are skipped without an error, so a drop of one local file and one web link still
    // yields the one path.
    if (auto path = path_from_file_uri(uri)) paths.push_back(*path);
  }
  if (paths.empty()) return std::nullopt;
  Json payload = Json::object();
  payload["paths"] = std::move(paths);
  return payload;
}

// Null options mean all defaults. The first option that cannot be read ends the parse with an
// error naming it, so the caller never gets a partly filled result.
Result<DialogOptions> parse_dialog_options(const Json& options) {
  DialogOptions parsed;
  if (options.is_null()) return parsed;
  if (!options.is_object()) return fail("dialog options must be an object");
  auto optional_text = [&](std::string_view key) -> Result<std::optional<std::string>> {
    return json_optional_text(json_find(options, key));
  };
  auto flag = [&](std::string_view key) -> Result<bool> {
    const Json* value = json_find(options, key);
    // A flag that is absent or null counts as false; any other value has to pass json_bool.
    if (value == nullptr || value->is_null()) return false;
    return json_bool(*value);
  };
  auto title = optional_text("title");
  if (!title) return fail("dialog option `title`: " + title.error());
  auto default_path = optional_text("defaultPath");
  if (!default_path) return fail("dialog option `defaultPath`: " + default_path.error());
  auto directory = flag("directory");
  if (!directory) return fail("dialog option `directory`: " + directory.error());
  auto multiple = flag("multiple");
  if (!multiple) return fail("dialog option `multiple`: " + multiple.error());
  parsed.title = *title;
  parsed.default_path = *default_path;
  parsed.directory = *directory;
  parsed.multiple = *multiple;

  const Json* filters = json_find(options, "filters");
  // Filters are optional as well: the options read so far are complete without them.
  if (filters == nullptr || filters->is_null()) return parsed;
  if (!filters->is_array()) return fail("dialog option `filters` must be a list");
  for (const Json& filter : *filters) {
    FileFilterSpec filter_spec;
    auto name = json_optional_text(json_find(filter, "name"));
    const Json* extensions = json_find(filter, "extensions");
    if (!name || extensions == nullptr || !extensions->is_array()) {
      return fail("each dialog filter needs a name and a list of extensions");
    }
    // A filter whose name reads as absent is kept with an empty one; the error above is for a name
    // that cannot be read or extensions that are not a list. An empty list of extensions passes.
    filter_spec.name = name->value_or("");
    for (const Json& extension : *extensions) {
      auto text = json_text(extension);
      if (!text) return fail("dialog filter extensions must be texts");
      filter_spec.extensions.push_back(*text);
    }
    parsed.filters.push_back(std::move(filter_spec));
  }
  return parsed;
}

}  // namespace qv

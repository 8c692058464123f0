/*
 * Reads, writes and checks JSON values. Parsing feeds parser events into a builder that fills a
 * root value and stops at the first refusal, whose text leaves as a failed Result. The two dump
 * writers turn values back into text and replace invalid UTF-8 instead of throwing. The field
 * readers test a value's type before converting it and word their failures through the two
 * mismatch helpers, which share one description of the offending value.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/utf8.h"

namespace qv {
namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a key that an object
// already holds: the library would silently keep the last one.
class StrictSaxBuilder {
 public:
  explicit StrictSaxBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& key) {
    Json& object = *stack_.back();
    // Checked before the value arrives, so place can assign to the key's slot knowing it is new;
    // returning false makes the parser stop.
    if (object.contains(key)) return fail("duplicate key `" + key + "`");
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Stores a value as the root, as the next array item or under pending_key_, and returns its
  // address in the tree. For {"a":[1]} the array goes under "a" and open pushes its address, then
  // 1 is appended to it.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  // The open containers, outermost first, pointing into root_. The pointers stay valid because
  // only the innermost container grows; its ancestors get no new element until it is closed.
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

std::string number_text(const Json& value) {
  if (value.is_number_float()) {
    // The shortest text that reads back as the same double, as users wrote it.
    char buffer[64];
    auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value.get<double>());
    if (ec == std::errc()) return std::string(buffer, end);
  }
  return value.dump();
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json root;
  StrictSaxBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& ex) {
    return fail(text_head(ex.what(), kMaxJsonErrorBytes));
  }
  // On failure root may already hold part of the document; it is dropped and only the error text
  // is returned.
  if (!ok) return fail(builder.error().empty() ? "invalid JSON" : text_head(builder.error(), kMaxJsonErrorBytes));
  return root;
}

std::string to_pretty_json(const Json& value) {
  // The false leaves non-ASCII characters unescaped; the replace handler writes U+FFFD for invalid
  // UTF-8, where the default handler throws.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_string_text(std::string_view text) {
  // Bytes that are not UTF-8 are replaced the way the library's writer replaces them.
  if (!is_valid_utf8(text)) return to_compact_json(Json(std::string(text)));
  std::string quoted;
  quoted.reserve(text.size() + text.size() / 16 + 2);
  quoted.push_back('"');
  // Start of the run of bytes not yet copied. For a"b the quote at 1 copies a, appends the escape
  // and moves this to 2; the tail b is copied after the loop.
  std::size_t plain_from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Where char is signed, UTF-8 bytes of 0x80 and up would be negative and pass for control
    // characters.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    quoted.append(text.substr(plain_from, at - plain_from));
    plain_from = at + 1;
    switch (byte) {
      case '"': quoted.append("\\\""); break;
      case '\\': quoted.append("\\\\"); break;
      case '\b': quoted.append("\\b"); break;
      case '\f': quoted.append("\\f"); break;
      case '\n': quoted.append("\\n"); break;
      case '\r': quoted.append("\\r"); break;
      case '\t': quoted.append("\\t"); break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        quoted.append(escape);
      }
    }
  }
  quoted.append(text.substr(plain_from));
  quoted.push_back('"');
  return quoted;
}

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  char buffer[32];
  auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value);
  // The widened value is only the fallback: 0.1f widens to 0.10000000149011612, while reading its
  // shortest text "0.1" back as a double gives 0.1.
  double shortest = value;
  if (ec == std::errc()) std::from_chars(buffer, end, shortest);
  return Json(shortest);
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + number_text(value) + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

std::string type_mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string value_mismatch(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

Result<std::string> json_text(const Json& value) {
  if (!value.is_string()) return fail(type_mismatch(value, "a string"));
  return value.get<std::string>();
}

// Takes what json_find returns, so an absent key (nullptr) and an explicit null both read as none;
// another type still fails.
Result<std::optional<std::string>> json_optional_text(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  auto text = json_text(*value);
  if (!text) return Error{text.error()};
  return std::optional<std::string>(std::move(*text));
}

Result<bool> json_bool(const Json& value) {
  if (!value.is_boolean()) return fail(type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

namespace {
template <class T>
Result<T> json_unsigned(const Json& value, std::string_view expected) {
  if (!value.is_number_integer()) return fail(type_mismatch(value, expected));
  // Must come before the conversion below, which would turn -1 into 18446744073709551615.
  // Non-negative values stored as signed still pass.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return fail(value_mismatch(value, expected));
  auto number = value.get<std::uint64_t>();
  // For u32, 4294967296 is refused here as a value, not a type, mismatch; for u64 this is never
  // true.
  if (number > std::numeric_limits<T>::max()) return fail(value_mismatch(value, expected));
  return static_cast<T>(number);
}
}  // namespace

Result<std::uint32_t> json_u32(const Json& value) { return json_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> json_u64(const Json& value) { return json_unsigned<std::uint64_t>(value, "u64"); }

Result<double> json_number(const Json& value) {
  if (!value.is_number()) return fail(type_mismatch(value, "f64"));
  // Integers are accepted too; beyond 2^53 they may be rounded.
  return value.get<double>();
}

Result<std::vector<std::string>> json_text_list(const Json& value) {
  if (!value.is_array()) return fail(type_mismatch(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    auto text = json_text(item);
    if (!text) return Error{text.error()};
    items.push_back(std::move(*text));
  }
  return items;
}

const Json* json_find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  // Points into object, so it is usable only while object lives and is not changed.
  return it == object.end() ? nullptr : &*it;
}

}  // namespace qv

#pragma once
// The JSON rules every part of the back end follows.
//
// Records keep the key order their writers give (ordered_json); objects built from maps are
// written in sorted key order by building them from a std::map. Non-finite numbers are written
// as null. Reading is strict: one value, nothing but white space after it, valid UTF-8 and no
// key given twice in one object.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qv {

using Json = nlohmann::ordered_json;

/// The longest error text of the JSON reader: it quotes what it read (a key, a string without
/// its closing quote), which may be a whole reply.
inline constexpr std::size_t kMaxJsonErrorBytes = 512;

/// Parses one JSON document strictly. The error text says what was wrong and where, at most
/// kMaxJsonErrorBytes.
Result<Json> parse_json_strict(std::string_view text);

/// Two-space indented text, no line feed at the end (the state files' format).
std::string to_pretty_json(const Json& value);
/// One line, no blanks (answers, events, compact state files).
std::string to_compact_json(const Json& value);
/// The JSON text of a string, as `to_compact_json` writes it, without copying the text into a Json
/// first: answers of several MiB (a project file) are quoted in one pass over their bytes.
std::string json_string_text(std::string_view text);

/// A 32-bit float in its shortest round-trip form (0.1f is written 0.1, not 0.100000001).
Json json_f32(float value);

/// The value, or null when it is absent.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

/// An object with its keys in sorted order, for records that are built as maps.
template <class V>
Json sorted_object(const std::map<std::string, V>& entries) {
  Json object = Json::object();
  for (const auto& [key, value] : entries) object[key] = value;
  return object;
}

/// How a reader describes a JSON value that is not what it expected, e.g.
/// "invalid type: null, expected a string" or "invalid value: integer `-1`, expected u32".
std::string describe_unexpected(const Json& value);
std::string type_mismatch(const Json& value, std::string_view expected);
std::string value_mismatch(const Json& value, std::string_view expected);

/// Strict field readers used by record readers: a wrong type is an error, an absent key or
/// null reads as none for the optional forms.
Result<std::string> json_text(const Json& value);
Result<std::optional<std::string>> json_optional_text(const Json* value);
Result<bool> json_bool(const Json& value);
Result<std::uint32_t> json_u32(const Json& value);
Result<std::uint64_t> json_u64(const Json& value);
Result<double> json_number(const Json& value);
/// An array of strings.
Result<std::vector<std::string>> json_text_list(const Json& value);

/// The value under key, or nullptr when the object has no such key (or is not an object).
const Json* json_find(const Json& object, std::string_view key);

}  // namespace qv

/*
 * Builds the table of network addresses and trust settings from built-in defaults and, when an
 * environment variable names one, a JSON override file. The file's text is parsed, and each key
 * goes to a dispatcher that picks the function to check and store its value. Plain addresses share
 * one table that supplies their key names, target members and defaults; the other five keys have a
 * function each. The first key or value that fails ends the load with a message naming the key and
 * the file, and the partly changed Endpoints is dropped, so a caller gets a complete table or an
 * error.
 */
#include "shell/endpoints.h"

#include <array>
#include <filesystem>

#include "core/json.h"
#include "core/sha256.h"
#include "platform/env.h"
#include "platform/files.h"
#include "core/text.h"

namespace qv {
namespace {

// Ties an override key to the member it sets through a pointer to member, so one loop can fill in
// the defaults and one function can apply any address override.
struct AddressEntry {
  std::string_view key;
  std::string Endpoints::*field;
  std::string_view default_value;
};

// A new plain address needs its member in Endpoints and a row here; the defaults, the key list and
// the dispatch all walk this table.
constexpr std::array kAddressEntries{
    AddressEntry{"model_hub_base", &Endpoints::model_hub_base, "https://huggingface.co/"},
    AddressEntry{"model_mirror_base", &Endpoints::model_mirror_base, "https://hf-mirror.com/"},
    AddressEntry{"code_host_root", &Endpoints::code_host_root, "https://github.com/"},
    AddressEntry{"gpu_build_proxy_prefix", &Endpoints::gpu_build_proxy_prefix, "https://ghfast.top/"},
    AddressEntry{"vad_model_url", &Endpoints::vad_model_url,
                 "https://github.com/snakers4/silero-vad/raw/master/src/silero_vad/data/silero_vad.onnx"},
    AddressEntry{"font_cdn_base", &Endpoints::font_cdn_base, "https://cdn.jsdelivr.net/"},
    AddressEntry{"web_font_css_base", &Endpoints::web_font_css_base, "https://fonts.googleapis.com/"},
    AddressEntry{"web_font_files_base", &Endpoints::web_font_files_base, "https://fonts.gstatic.com/"},
    AddressEntry{"update_site_root", &Endpoints::update_site_root, "https://quorvane.app/"},
    AddressEntry{"translator_model_base", &Endpoints::translator_model_base,
                 "https://huggingface.co/gaudi/opus-mt-zh-en-ctranslate2/resolve/main"},
    // The translator program is built with the application (scripts/build-ctranslate2); an
    // archive is only a fallback for a copy built without it, so there is no default address.
    AddressEntry{"translator_runtime_url", &Endpoints::translator_runtime_url, ""},
    AddressEntry{"mymemory_url", &Endpoints::mymemory_url, "https://api.mymemory.translated.net/get"},
};

// A key that is not a plain address is named in three places: here, in endpoint_override_keys and
// in apply_override. Left out of the key list, it would work but be missing from the "Known keys"
// text.
constexpr std::string_view kRuntimeDigestKey = "translator_runtime_sha256";
constexpr std::string_view kModelFilesKey = "translator_model_files";
constexpr std::string_view kAllowLoopbackHttpKey = "allow_loopback_http";
constexpr std::string_view kExtraCaFileKey = "extra_ca_file";
constexpr std::string_view kGpuBuildsKey = "gpu_builds";

// Starts with a space because it is appended directly after the quoted key.
std::string in_file(std::string_view source) { return " in endpoints file " + std::string(source); }

std::string known_keys_text() {
  std::string text;
  for (const auto key : endpoint_override_keys()) {
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

std::string key_in_file(std::string_view key, std::string_view source) {
  return "`" + std::string(key) + "`" + in_file(source);
}

// Tests only the beginning of the text, and is case-sensitive. Empty text fails too, so an
// override cannot blank an address.
bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

Status apply_address(Endpoints& endpoints, const AddressEntry& entry, const Json& value, std::string_view source) {
  if (!value.is_string()) {
    return fail(key_in_file(entry.key, source) + ": " + type_mismatch(value, "a string"));
  }
  // get_ref throws when the value is of another type, so the string check above has to come first.
  const auto& address = value.get_ref<const std::string&>();
  if (!is_web_address(address)) {
    return fail(key_in_file(entry.key, source) + " must start with https:// or http://, not \"" + address + "\"");
  }
  // Stored exactly as written: no trailing slash is added, so a base must bring its own.
  endpoints.*entry.field = address;
  return {};
}

Status apply_loopback_http(Endpoints& endpoints, const Json& value, std::string_view source) {
  if (!value.is_boolean()) {
    return fail(key_in_file(kAllowLoopbackHttpKey, source) + ": " + type_mismatch(value, "a boolean"));
  }
  endpoints.trust.allow_loopback_http = value.get<bool>();
  return {};
}

// Relative paths are refused: what they meant would depend on the folder the program started in.
Status apply_extra_ca_file(Endpoints& endpoints, const Json& value, std::string_view source) {
  if (!value.is_string()) return fail(key_in_file(kExtraCaFileKey, source) + ": " + type_mismatch(value, "a string"));
  const std::filesystem::path ca_file(value.get<std::string>());
  if (!ca_file.is_absolute()) {
    return fail(key_in_file(kExtraCaFileKey, source) + " must be an absolute path, not \"" + ca_file.string() + "\"");
  }
  // Only the form of the path is checked here; whether the file exists or can be read is not
  // tested.
  endpoints.trust.extra_ca_file = ca_file;
  return {};
}

// `where` is the ready-made start of each message, such as "`gpu_builds.x` in endpoints file f"
// for the source id x.
Result<GpuBuildSetting> read_gpu_build(const Json& entry, const std::string& where) {
  if (!entry.is_object()) return fail(where + ": " + type_mismatch(entry, "an object"));
  GpuBuildSetting setting;
  const Json* url = json_find(entry, "url");
  const Json* bytes = json_find(entry, "expected_bytes");
  const Json* size_label = json_find(entry, "size_label");
  const Json* sha256 = json_find(entry, "sha256");
  // Unknown keys are looked for before missing ones, so a misspelt "sha265" is reported by name
  // instead of as an absent sha256.
  for (const auto& [key, value] : entry.items()) {
    if (key != "url" && key != "expected_bytes" && key != "size_label" && key != "sha256") {
      return fail(where + " has an unknown key `" + key + "`. Known keys: url, expected_bytes, size_label, sha256.");
    }
  }
  if (!url || !bytes || !size_label || !sha256) {
    return fail(where + " needs all of url, expected_bytes, size_label and sha256");
  }
  auto url_text = json_text(*url);
  if (!url_text) return fail(where + " `url`: " + url_text.error());
  if (!is_web_address(*url_text)) {
    return fail(where + " `url` must start with https:// or http://, not \"" + *url_text + "\"");
  }
  auto byte_count = json_u64(*bytes);
  if (!byte_count) return fail(where + " `expected_bytes`: " + byte_count.error());
  auto label = json_text(*size_label);
  if (!label) return fail(where + " `size_label`: " + label.error());
  // The digest only has to be text at this point; its form is not checked, unlike that of
  // translator_runtime_sha256.
  auto digest = json_text(*sha256);
  if (!digest) return fail(where + " `sha256`: " + digest.error());
  return GpuBuildSetting{*url_text, *byte_count, *label, *digest};
}

Status apply_gpu_builds(Endpoints& endpoints, const Json& value, std::string_view source) {
  if (!value.is_object()) return fail(key_in_file(kGpuBuildsKey, source) + ": " + type_mismatch(value, "an object"));
  for (const auto& [id, entry] : value.items()) {
    auto setting = read_gpu_build(entry, key_in_file(std::string(kGpuBuildsKey) + "." + id, source));
    if (!setting) return fail(setting.error());
    // Entries are stored as they are read. If a later one fails, the earlier ones are already in
    // `endpoints`, which does no harm because endpoints_with_overrides then returns the error
    // instead of the table.
    endpoints.gpu_builds[id] = std::move(*setting);
  }
  return {};
}

Status apply_runtime_digest(Endpoints& endpoints, const Json& value, std::string_view source) {
  // The type test must stay to the left, since get_ref throws on a value that is not a string.
  if (!value.is_string() || !is_sha256_hex(value.get_ref<const std::string&>())) {
    return fail(key_in_file(kRuntimeDigestKey, source) + " must be 64 hexadecimal digits");
  }
  // Digests are accepted in either case and kept in lower case, so that the same digest always has
  // the same text.
  endpoints.translator_runtime_sha256 = ascii_lower(value.get<std::string>());
  return {};
}

// Reads one entry of the model file map. A wrong field name and a malformed sha256 end in the same
// branch, whose message lists both permitted fields; a bad size gets its own message under the
// longer key, name plus ".size".
Result<PinnedFile> read_pinned_file(const std::string& name, const Json& value, std::string_view source) {
  const std::string pin_key = std::string(kModelFilesKey) + "." + name;
  const std::string where = key_in_file(pin_key, source);
  if (!value.is_object()) return fail(where + ": " + type_mismatch(value, "an object"));
  PinnedFile pin;
  // Size needs a flag of its own because 0 is a value the file may give. The digest needs none: an
  // accepted one has 64 digits, so an empty text means it was not given.
  bool has_size = false;
  for (const auto& [field, field_value] : value.items()) {
    if (field == "size") {
      auto size = json_u64(field_value);
      if (!size) return fail(key_in_file(pin_key + ".size", source) + ": " + size.error());
      pin.size = *size;
      has_size = true;
    } else if (field == "sha256" && field_value.is_string() &&
               is_sha256_hex(field_value.get_ref<const std::string&>())) {
      pin.sha256 = ascii_lower(field_value.get<std::string>());
    } else {
      return fail(where + ": \"" + field + "\" must be \"size\" (a whole number) or \"sha256\" (64 hexadecimal digits)");
    }
  }
  if (!has_size || pin.sha256.empty()) return fail(where + " needs both \"size\" and \"sha256\"");
  return pin;
}

Status apply_model_files(Endpoints& endpoints, const Json& value, std::string_view source) {
  if (!value.is_object()) return fail(key_in_file(kModelFilesKey, source) + ": " + type_mismatch(value, "an object"));
  // The pins are collected apart and replace the whole map at the end, so a failure halfway leaves
  // the table's map as it was.
  std::map<std::string, PinnedFile> pins;
  for (const auto& [name, pin_value] : value.items()) {
    auto pin = read_pinned_file(name, pin_value, source);
    if (!pin) return fail(pin.error());
    pins.emplace(name, std::move(*pin));
  }
  endpoints.translator_model_files = std::move(pins);
  return {};
}

// The address table is searched first and the single keys after it. A key that matches nothing is
// an error, so a misspelt override cannot pass unnoticed and leave the default in force.
Status apply_override(Endpoints& endpoints, std::string_view key, const Json& value, std::string_view source) {
  for (const auto& entry : kAddressEntries) {
    if (entry.key == key) return apply_address(endpoints, entry, value, source);
  }
  if (key == kRuntimeDigestKey) return apply_runtime_digest(endpoints, value, source);
  if (key == kModelFilesKey) return apply_model_files(endpoints, value, source);
  if (key == kAllowLoopbackHttpKey) return apply_loopback_http(endpoints, value, source);
  if (key == kExtraCaFileKey) return apply_extra_ca_file(endpoints, value, source);
  if (key == kGpuBuildsKey) return apply_gpu_builds(endpoints, value, source);
  return fail("Unknown key " + key_in_file(key, source) + ". Known keys: " + known_keys_text() + ".");
}

}  // namespace

// Plain concatenation, which relies on update_site_root ending in a slash.
std::string Endpoints::update_feed_url() const { return update_site_root + "updates/linux.json"; }

std::string host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return std::string(address.substr(0, address.find('/')));
}

// Sets only the members in the address table; digests, pins, GPU builds and trust keep the values
// they are constructed with.
Endpoints default_endpoints() {
  Endpoints endpoints;
  for (const auto& entry : kAddressEntries) endpoints.*entry.field = std::string(entry.default_value);
  return endpoints;
}

// Lists the table's 12 addresses and then the 5 other keys. The views point at constants that live
// as long as the program, so callers may keep them.
std::vector<std::string_view> endpoint_override_keys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : kAddressEntries) keys.push_back(entry.key);
  keys.push_back(kGpuBuildsKey);
  keys.push_back(kRuntimeDigestKey);
  keys.push_back(kModelFilesKey);
  keys.push_back(kAllowLoopbackHttpKey);
  keys.push_back(kExtraCaFileKey);
  return keys;
}

// The parameter `json_text` hides the helper function of the same name that read_gpu_build calls,
// so that helper cannot be called by its plain name in here.
Result<Endpoints> endpoints_with_overrides(std::string_view json_text, std::string_view source) {
  auto parsed = parse_json_strict(json_text);
  if (!parsed) return fail("Endpoints file " + std::string(source) + " is not valid JSON: " + parsed.error());
  if (!parsed->is_object()) {
    return fail("Endpoints file " + std::string(source) +
                " must hold a JSON object: " + type_mismatch(*parsed, "an object"));
  }
  // Overrides are laid over a full set of defaults, so a file needs to hold only the keys it
  // changes; an empty object gives the defaults.
  Endpoints endpoints = default_endpoints();
  for (const auto& [key, value] : parsed->items()) {
    if (auto applied = apply_override(endpoints, key, value, source); !applied) return fail(applied.error());
  }
  return endpoints;
}

// Nothing is cached: each call looks at the variable and reads the file again, so an edit to the
// file takes effect at the next call.
Result<Endpoints> load_endpoints() {
  const auto file = platform::env_var_nonblank(kEndpointsFileVariable);
  if (!file) return default_endpoints();
  auto text = platform::read_file_bytes(*file);
  if (!text) return fail("Could not read endpoints file " + *file + ": " + text.error());
  return endpoints_with_overrides(*text, *file);
}

}  // namespace qv

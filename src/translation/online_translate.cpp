/*
 * Translates one text with a single HTTP request, either a JSON POST to a LibreTranslate server or
 * a GET to MyMemory. Both paths load the endpoints table, build a client for this request, sort
 * out failures by how far the exchange got, and then read "translatedText" from the JSON reply.
 * Nothing is kept between calls. The text and codes are sent as given, so trimming the text and
 * normalizing the codes is up to the caller.
 */
#include "translation/online_translate.h"

#include <charconv>

#include "shell/endpoints.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "translation/time_limits.h"

namespace qv {
namespace {

// Translations are a few lines; anything much larger is no translation reply.
constexpr std::uint64_t kMaxReplyBytes = 4 * 1024 * 1024;
// A status is a number; a reply may put anything there.
constexpr std::size_t kMaxStatusBytes = 64;

// application/x-www-form-urlencoded: the separators "&", "=", "+" and "|" inside a value are
// encoded, so a text can never add or end a parameter.
std::string form_urlencode(std::string_view text) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Plain char may be signed, and a negative value shifted right would index outside the hex
    // digits. Each UTF-8 byte is encoded by itself, so the bytes E4 BD A0 become "%E4%BD%A0".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      encoded.push_back(c);
    } else if (byte == ' ') {
      encoded.push_back('+');
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[byte >> 4]);
      encoded.push_back(hex[byte & 0x0F]);
    }
  }
  return encoded;
}

/// The text under `key` of a reply object, read as the reply's record `record` expects it.
Result<std::string> required_text(const Json& object, std::string_view key, std::string_view record) {
  // Tested before the lookup, so a reply of the wrong type is reported as a type mismatch and not
  // as a missing field.
  if (!object.is_object()) return fail(type_mismatch(object, record));
  const Json* value = json_find(object, key);
  if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
  return json_text(*value);
}

Result<Json> parse_reply(const std::string& body) { return parse_json_strict(body); }

/// A present `responseStatus` other than 200, as a number or as numeric text; none when the
/// reply carries no such field or it says 200.
std::optional<std::string> refused_status(const Json& reply) {
  const Json* status = json_find(reply, "responseStatus");
  // A null status counts like an absent one, and the reply is then judged by its translation
  // alone.
  if (status == nullptr || status->is_null()) return std::nullopt;
  if (status->is_number_integer() && status->get<long long>() == 200) return std::nullopt;
  if (status->is_string()) {
    const auto& text = status->get_ref<const std::string&>();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole string: "200" passes, while "200 OK" stops parsing after
    // three characters and is returned as a refusal.
    if (error == std::errc{} && end == text.data() + text.size() && value == 200) return std::nullopt;
    return text;
  }
  // Other JSON types are refusals too and are shown as JSON text: the number 403 gives "403", and
  // 200.0 gives "200.0" because it is not an integer.
  return status->dump();
}

}  // namespace

Result<HttpClient> build_translate_client(const HttpTrust& trust, bool allow_plain_http) {
  auto client = HttpClient::create(HttpClientOptions{.time_limit = translation_time_limits().online_request,
                                                     .trust = trust,
                                                     .allow_plain_http = allow_plain_http});
  if (!client) return fail("HTTP client error: " + client.error());
  return client;
}

Result<std::string> translate_via_libretranslate(const std::string& base, const std::string& text,
                                                 const std::string& source, const std::string& target) {
  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  auto client = build_translate_client(endpoints->trust, true);
  if (!client) return fail(client.error());

  Json body = Json::object();  // keys in sorted order
  body["format"] = "text";
  body["q"] = text;
  body["source"] = source;
  body["target"] = target;
  const HttpOutcome outcome = client->fetch(HttpRequest{.method = HttpMethod::post,
                                                        .url = base + "/translate",
                                                        .body = to_compact_json(body),
                                                        .content_type = "application/json"},
                                            kMaxReplyBytes);
  if (!outcome.response) return fail("LibreTranslate request failed: " + outcome.error);
  // The status is judged before the transfer's end, so an error answer whose body broke off still
  // reports its status. Its incomplete body is left out of the message.
  if (!outcome.response->success()) {
    const std::string prefix = "LibreTranslate error (" + outcome.response->status_text() + "): ";
    const std::string_view reply =
        outcome.end == TransferEnd::complete ? std::string_view(outcome.response->body) : std::string_view();
    // The prefix counts against kMaxLogTextBytes, and the server's text gets only what remains.
    // The prefix must stay shorter than the limit, because the subtraction is unsigned.
    return fail(prefix + bounded_output_text(reply, kMaxLogTextBytes - prefix.size()));
  }
  // A success status does not prove that the body is whole. One that was cut short is reported as
  // a failed request and not as bad JSON.
  if (outcome.end != TransferEnd::complete) return fail("LibreTranslate request failed: " + outcome.error);
  auto reply = parse_reply(outcome.response->body);
  if (!reply) return fail("Invalid LibreTranslate JSON: " + reply.error());
  auto translated = required_text(*reply, "translatedText", "struct LibreResp");
  if (!translated) return fail("Invalid LibreTranslate JSON: " + translated.error());
  const std::string_view translation = trim_unicode(*translated);
  if (translation.empty()) return fail("LibreTranslate returned empty text.");
  // The trimmed view points into the local reply, so the result must be a copy.
  return std::string(translation);
}

Result<std::string> translate_via_mymemory(const std::string& text, const std::string& source,
                                           const std::string& target) {
  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  auto client = build_translate_client(endpoints->trust, false);
  if (!client) return fail(client.error());

  const std::string& address = endpoints->mymemory_url;
  // The configured address may already carry a query, in which case the parameters are joined with
  // "&" instead of "?". The pair is encoded as one value: "zh-CN" and "en" give
  // "langpair=zh-CN%7Cen".
  const std::string url = address + (address.find('?') == std::string::npos ? "?" : "&") + "q=" +
                          form_urlencode(text) + "&langpair=" + form_urlencode(source + "|" + target);
  const HttpOutcome outcome = client->fetch(HttpRequest{.url = url}, kMaxReplyBytes);
  if (!outcome.response) return fail("Translation request failed: " + outcome.error);
  if (!outcome.response->success()) return fail("Translation service returned " + outcome.response->status_text());
  if (outcome.end != TransferEnd::complete) return fail("Translation request failed: " + outcome.error);

  auto reply = parse_reply(outcome.response->body);
  if (!reply) return fail("Invalid translation JSON: " + reply.error());
  if (!reply->is_object()) return fail("Invalid translation JSON: " + type_mismatch(*reply, "struct MyMemoryResp"));
  const Json* data = json_find(*reply, "responseData");
  if (data == nullptr) return fail("Invalid translation JSON: missing field `responseData`");
  // Read before the status is judged, because on a refusal this same field holds the warning that
  // the error message quotes.
  auto translated = required_text(*data, "translatedText", "struct MyMemoryData");
  if (!translated) return fail("Invalid translation JSON: " + translated.error());
  // A spent quota or a refused pair still answers 200; its warning must not become a subtitle.
  if (auto status = refused_status(*reply)) {
    // The status comes from the reply and may be long. Cutting it to kMaxStatusBytes keeps the
    // prefix short and leaves room for the warning.
    const std::string prefix =
        "Translation service refused the request (status " + text_head(*status, kMaxStatusBytes) + "): ";
    return fail(prefix + bounded_output_text(trim_unicode(*translated), kMaxLogTextBytes - prefix.size()));
  }
  const std::string_view translation = trim_unicode(*translated);
  if (translation.empty()) return fail("Translation returned empty text.");
  return std::string(translation);
}

}  // namespace qv

/*
 * Checks that the JSON files beside a translation model agree with each other before the engine
 * loads them. The special tokens are read first, from config.json, because the vocabulary check
 * needs them to know which entries must be there. The vocabulary's entry count is then compared
 * with the row counts of the loaded model's weights. Nothing is kept between calls, and each
 * failure comes back as a reason that names the file.
 */
#include "translation/translator_program/model_folder.h"

#include <cstdint>
#include <unordered_map>

#include "core/json.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace qv::translator {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFile = "config.json";
constexpr const char* kVocabularyFile = "shared_vocabulary.json";
// A configuration is a few hundred bytes; a vocabulary of 65,000 entries about 1.5 MB.
constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;
constexpr std::uint64_t kMaxVocabularyBytes = 64 * 1024 * 1024;
// An entry is a piece of a word; one quoted in an error is cut to this.
constexpr std::size_t kMaxQuotedEntryBytes = 64;

std::string quoted_entry(std::string_view entry) { return "\"" + text_head(entry, kMaxQuotedEntryBytes) + "\""; }

Result<Json> read_json_file(const fs::path& folder, const char* name, std::uint64_t max_bytes) {
  auto bytes = platform::read_regular_file(folder / name, max_bytes);
  if (!bytes) return fail(std::string("cannot read ") + name + ": " + bytes.error());
  auto document = parse_json_strict(*bytes);
  if (!document) return fail(std::string(name) + " is not valid JSON: " + document.error());
  return document;
}

// A missing or null key succeeds and leaves `token` as it was, so the caller's earlier value
// serves as the default.
Status read_token(const Json& config, const char* key, std::string& token) {
  const Json* value = json_find(config, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return fail(std::string(kConfigFile) + ": " + key + " is not a text");
  token = value->get<std::string>();
  return {};
}

}  // namespace

// The begin token is required only when the source side uses it; a decoder that starts with it
// already lists it as `decoder_start`.
std::vector<std::string> SpecialTokens::required() const {
  std::vector<std::string> tokens{unknown, end, decoder_start};
  if (source_begins) tokens.push_back(begin);
  return tokens;
}

Result<SpecialTokens> read_special_tokens(const fs::path& folder) {
  SpecialTokens tokens;
  std::error_code error;
  // Without a configuration the defaults of SpecialTokens stand.
  if (!fs::exists(folder / kConfigFile, error)) return tokens;
  auto config = read_json_file(folder, kConfigFile, kMaxConfigBytes);
  if (!config) return Error{config.error()};
  if (!config->is_object()) return fail(std::string(kConfigFile) + " is not a JSON object");
  for (auto [key, token] : {std::pair{"unk_token", &tokens.unknown}, std::pair{"bos_token", &tokens.begin},
                            std::pair{"eos_token", &tokens.end}}) {
    if (auto read = read_token(*config, key, *token); !read) return Error{read.error()};
  }
  // This must follow the loop: a `bos_token` of "<s>" also becomes the decoder's start unless
  // `decoder_start_token` names another.
  tokens.decoder_start = tokens.begin;
  if (auto read = read_token(*config, "decoder_start_token", tokens.decoder_start); !read) return Error{read.error()};
  if (const Json* begins = json_find(*config, "add_source_bos"); begins != nullptr && !begins->is_null()) {
    if (!begins->is_boolean()) return fail(std::string(kConfigFile) + ": add_source_bos is not true or false");
    tokens.source_begins = begins->get<bool>();
  }
  return tokens;
}

Result<std::vector<std::string>> read_vocabulary(const fs::path& folder, const SpecialTokens& tokens) {
  auto document = read_json_file(folder, kVocabularyFile, kMaxVocabularyBytes);
  if (!document) return Error{document.error()};
  auto entries = json_text_list(*document);
  if (!entries) return fail(std::string(kVocabularyFile) + " is not a list of texts: " + entries.error());
  // The keys are views into the strings of `entries`, so the list must not change while `seen` is
  // in use.
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(entries->size());
  for (std::size_t index = 0; index < entries->size(); ++index) {
    // On a duplicate, emplace keeps the earlier element and returns it: for ["a", "b", "a"] the
    // error names entries 0 and 2.
    const auto [first, added] = seen.emplace((*entries)[index], index);
    if (!added) {
      return fail(std::string(kVocabularyFile) + " holds " + quoted_entry((*entries)[index]) + " twice (entries " +
                  std::to_string(first->second) + " and " + std::to_string(index) + ")");
    }
  }
  for (const std::string& token : tokens.required()) {
    if (!seen.contains(token)) return fail(std::string(kVocabularyFile) + " lacks the special token " + quoted_entry(token));
  }
  return entries;
}

// The sizes must be equal, so a surplus on either side is refused.
Status check_vocabulary_size(std::size_t vocabulary, std::size_t model_rows) {
  if (vocabulary == model_rows) return {};
  return fail(std::string(kVocabularyFile) + " has " + std::to_string(vocabulary) + " entries, but the model has " +
              std::to_string(model_rows));
}

}  // namespace qv::translator

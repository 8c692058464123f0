#pragma once
// What the translator program reads from a model folder before the engine does: the special tokens
// config.json names and the vocabulary, checked. The engine trusts its vocabulary: one that repeats
// entries or lacks a special token corrupts its memory instead of failing.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::translator {

/// The tokens the engine adds, starts from or stops at, as config.json names them; the engine's own
/// names for those it leaves out.
struct SpecialTokens {
  std::string unknown = "<unk>";
  std::string begin = "<s>";
  std::string end = "</s>";
  std::string decoder_start = "<s>";
  /// The engine puts `begin` before each source; else the token need not exist (converted Opus-MT
  /// models have none and start the decoder from `end`).
  bool source_begins = false;

  /// The tokens the vocabulary must hold.
  std::vector<std::string> required() const;
};

/// The special tokens of the folder's config.json (all defaults when there is none). Errors:
/// "config.json is not valid JSON: {}", "config.json: {key} is not a text".
Result<SpecialTokens> read_special_tokens(const std::filesystem::path& folder);

/// The entries of the folder's shared_vocabulary.json: a list of texts, none twice, every special
/// token among them. Errors name the file and what is wrong with it.
Result<std::vector<std::string>> read_vocabulary(const std::filesystem::path& folder, const SpecialTokens& tokens);

/// An error when the vocabulary's size is not the number of rows of the model's embeddings.
Status check_vocabulary_size(std::size_t vocabulary, std::size_t model_rows);

}  // namespace qv::translator

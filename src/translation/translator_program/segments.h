#pragma once
// Cutting a text into the pieces the translator program translates one by one: sentences, and
// line by line, so no translation runs past the model's positions and line breaks survive.
#include <string>
#include <string_view>
#include <vector>

namespace qv::translator {

struct Segment {
  std::string text;
  /// A line break followed this segment in the input.
  bool ends_line = false;
};

/// Sentences and lines of `text`, each trimmed; blank ones are left out. A sentence ends after
/// 。！？!? ；; … or a full stop followed by white space; any run of closing quotes and brackets
/// after the mark stays with it.
std::vector<Segment> split_sentences(std::string_view text);

/// The translations of the segments joined again: a line break where the input had one, else
/// a space.
std::string join_translations(const std::vector<Segment>& segments, const std::vector<std::string>& translations);

}  // namespace qv::translator

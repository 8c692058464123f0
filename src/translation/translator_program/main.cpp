// The offline translator program: `<folder> --src <code> --tgt <code> --device cpu`, the text as
// UTF-8 on standard input, the translation on standard output and exit code 0; on any failure a
// reason on standard error and a non-zero exit code.
// The folder holds a CTranslate2 model (model.bin, config.json, shared_vocabulary.json) and the
// SentencePiece models of both sides (source.spm, target.spm). The text is cut into sentences and
// long sentences into runs of pieces, so no run exceeds the model's positions and nothing is cut.
#include <ctranslate2/translator.h>
#include <sentencepiece_processor.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "translation/translator_program/segments.h"

namespace {

namespace fs = std::filesystem;
using qv::translator::Segment;
using Pieces = std::vector<std::string>;

// Opus-MT models know 512 positions; the end token and a margin for the decoder stay free.
constexpr std::size_t kMaxSourcePieces = 200;
constexpr std::size_t kMaxDecodingLength = 500;

constexpr std::size_t kComputeThreads = 1;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Arguments {
  fs::path folder;
  std::string source;
  std::string target;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  if (argc != 8) return std::nullopt;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args[1] != "--src" || args[3] != "--tgt" || args[5] != "--device") return std::nullopt;
  return Arguments{fs::path(args[0]), std::string(args[2]), std::string(args[4])};
}

class Tokenizer {
 public:
  explicit Tokenizer(const fs::path& model) {
    if (const auto status = processor_.Load(model.string()); !status.ok()) {
      throw std::runtime_error("cannot load " + model.string() + ": " + status.ToString());
    }
  }
  Pieces encode(const std::string& text) const {
    Pieces pieces;
    if (const auto status = processor_.Encode(text, &pieces); !status.ok()) {
      throw std::runtime_error("cannot split the text into pieces: " + status.ToString());
    }
    return pieces;
  }
  std::string decode(const Pieces& pieces) const {
    std::string text;
    if (const auto status = processor_.Decode(pieces, &text); !status.ok()) {
      throw std::runtime_error("cannot join the translated pieces: " + status.ToString());
    }
    return text;
  }

 private:
  sentencepiece::SentencePieceProcessor processor_;
};

/// The model's end token, which the source must end with and every finished output ends with.
std::string end_token(const fs::path& folder) {
  std::ifstream file(folder / "config.json");
  if (!file) return "</s>";
  const auto config = nlohmann::json::parse(file, nullptr, false);
  if (config.is_object() && config.contains("eos_token") && config["eos_token"].is_string()) {
    return config["eos_token"].get<std::string>();
  }
  return "</s>";
}

/// Each segment becomes one or more runs of at most kMaxSourcePieces pieces; `owner` tells which
/// segment a run belongs to.
void cut_into_runs(const Pieces& pieces, std::size_t segment, std::vector<Pieces>& runs,
                   std::vector<std::size_t>& owner) {
  for (std::size_t start = 0; start < pieces.size(); start += kMaxSourcePieces) {
    const std::size_t end = std::min(pieces.size(), start + kMaxSourcePieces);
    runs.emplace_back(pieces.begin() + static_cast<std::ptrdiff_t>(start),
                      pieces.begin() + static_cast<std::ptrdiff_t>(end));
    owner.push_back(segment);
  }
}

std::string translate(const Arguments& arguments, const std::string& text) {
  const std::vector<Segment> segments = qv::translator::split_sentences(text);
  if (segments.empty()) return std::string();

  const Tokenizer source(arguments.folder / "source.spm");
  const Tokenizer target(arguments.folder / "target.spm");
  const std::string end = end_token(arguments.folder);
  std::vector<Pieces> runs;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < segments.size(); ++i) cut_into_runs(source.encode(segments[i].text), i, runs, owner);
  for (Pieces& run : runs) run.push_back(end);

  // One thread: a run translates a cue or two, and OpenMP's spinning worker threads made a run on
  // a busy machine take seconds instead of a fraction of one.
  ctranslate2::ReplicaPoolConfig pool;
  pool.num_threads_per_replica = kComputeThreads;
  ctranslate2::Translator translator(arguments.folder.string(), ctranslate2::Device::CPU,
                                     ctranslate2::ComputeType::DEFAULT, {0}, false, pool);
  ctranslate2::TranslationOptions options;
  options.max_input_length = 0;  // the runs are already short enough; never truncate
  options.max_decoding_length = kMaxDecodingLength;
  options.return_end_token = true;
  const auto results = translator.translate_batch(runs, options);

  std::vector<std::string> translations(segments.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    Pieces output = results[i].output();
    // An output without its end token stopped at the length limit: a part would be missing.
    if (output.empty() || output.back() != end) {
      throw std::runtime_error("the translation of a sentence did not finish within " +
                               std::to_string(kMaxDecodingLength) + " pieces");
    }
    output.pop_back();
    std::string& translation = translations[owner[i]];
    const std::string piece_text = target.decode(output);
    if (!translation.empty() && !piece_text.empty()) translation += ' ';
    translation += piece_text;
  }
  return qv::translator::join_translations(segments, translations);
}

int run(int argc, char** argv) {
  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::cerr << "usage: translate <model folder> --src <code> --tgt <code> --device cpu\n";
    return kExitUsage;
  }
  if (const std::string device = argv[7]; device != "cpu") {
    std::cerr << "translate: device '" << device << "' is not supported; this build runs on the cpu only\n";
    return kExitUsage;
  }
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (!qv::is_valid_utf8(text)) {
    std::cerr << "translate: the input is not valid UTF-8\n";
    return kExitFailure;
  }
  try {
    std::cout << translate(*arguments, text) << '\n' << std::flush;
  } catch (const std::exception& error) {
    std::cerr << "translate: " << error.what() << '\n';
    return kExitFailure;
  }
  return std::cout ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return run(argc, argv);
}

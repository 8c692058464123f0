// The offline translator program: `<folder> --src <code> --tgt <code> --device cpu`, the text as
// UTF-8 on standard input, the translation on standard output and exit code 0; on any failure a
// reason on standard error and a non-zero exit code.
// The folder holds a CTranslate2 model (model.bin, config.json, shared_vocabulary.json) and the
// SentencePiece models of both sides (source.spm, target.spm). The text is cut into sentences and
// long sentences into runs of pieces, so no run exceeds the model's positions and nothing is cut;
// the runs are translated a bounded batch at a time, so memory does not grow with the text, and the
// text itself has a cap.
#include <ctranslate2/models/model.h>
#include <ctranslate2/translator.h>
#include <ctranslate2/utils.h>
#include <sentencepiece_processor.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "platform/cpu.h"
#include "translation/translator_program/model_folder.h"
#include "translation/translator_program/segments.h"

namespace {

namespace fs = std::filesystem;
using qv::translator::Segment;
using Pieces = std::vector<std::string>;

// Opus-MT models know 512 positions; the end token and a margin for the decoder stay free.
constexpr std::size_t kMaxSourcePieces = 200;
constexpr std::size_t kMaxDecodingLength = 500;

// A cue is a few hundred bytes; this is some hundred sentences. More is refused, not translated
// for minutes with memory to match.
constexpr std::size_t kMaxInputBytes = 32 * 1024;
// Runs translated together: enough to share the work of one step, few enough that the memory of
// a batch stays small however many sentences the text holds.
constexpr std::size_t kMaxBatchRuns = 16;
// A reason the engine gives can quote a whole file; its start says what went wrong.
constexpr std::size_t kMaxReasonBytes = 2048;
// Other programs' use of the processors is read over the model's loading; a shorter time than this
// is too few clock ticks to tell.
constexpr auto kLeastUseWindow = std::chrono::milliseconds(30);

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

/// The processors other programs leave free, measured from `sample` on: the engine's threads wait
/// by spinning, so more of them than free processors slow every one down.
std::size_t compute_threads(const qv::platform::ProcessorUseSample& sample) {
  if (const auto elapsed = sample.elapsed(); elapsed < kLeastUseWindow) std::this_thread::sleep_for(kLeastUseWindow - elapsed);
  return qv::platform::free_processors(sample);
}

/// The rows of the model's embeddings and output layer match the vocabulary the engine was given.
void check_model_vocabulary(const ctranslate2::models::Model& model, std::size_t vocabulary) {
  for (const char* name : {"encoder/embeddings_0/weight", "encoder/embeddings/weight", "decoder/embeddings/weight",
                           "decoder/projection/weight"}) {
    const ctranslate2::StorageView* weights = model.get_variable_if_exists(name);
    if (weights == nullptr || weights->rank() < 1) continue;
    if (auto checked = qv::translator::check_vocabulary_size(vocabulary, static_cast<std::size_t>(weights->dim(0)));
        !checked) {
      throw std::runtime_error(checked.error());
    }
  }
}

template <typename T>
T checked(qv::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

std::string translate(const Arguments& arguments, const std::string& text) {
  const qv::platform::ProcessorUseSample processor_use;
  const std::vector<Segment> segments = qv::translator::split_sentences(text);
  if (segments.empty()) return std::string();

  const Tokenizer source(arguments.folder / "source.spm");
  const Tokenizer target(arguments.folder / "target.spm");
  // The engine must never see a vocabulary it would misread.
  const auto tokens = checked(qv::translator::read_special_tokens(arguments.folder));
  const std::size_t vocabulary = checked(qv::translator::read_vocabulary(arguments.folder, tokens)).size();
  std::vector<Pieces> runs;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < segments.size(); ++i) cut_into_runs(source.encode(segments[i].text), i, runs, owner);
  for (Pieces& run : runs) run.push_back(tokens.end);

  ctranslate2::models::ModelLoader loader(arguments.folder.string());
  loader.device = ctranslate2::Device::CPU;
  // Loading on OpenMP's default of one thread per processor would spin them all on a busy machine;
  // the thread count is chosen once the load has shown what other programs leave free.
  ctranslate2::set_num_threads(1);
  const auto models = loader.load();
  check_model_vocabulary(*models.front(), vocabulary);
  ctranslate2::ReplicaPoolConfig pool;
  pool.num_threads_per_replica = compute_threads(processor_use);
  ctranslate2::Translator translator(models, pool);
  ctranslate2::TranslationOptions options;
  options.max_input_length = 0;  // the runs are already short enough; never truncate
  options.max_decoding_length = kMaxDecodingLength;
  options.return_end_token = true;
  const auto results = translator.translate_batch(runs, options, kMaxBatchRuns);

  std::vector<std::string> translations(segments.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    Pieces output = results[i].output();
    // An output without its end token stopped at the length limit: a part would be missing.
    if (output.empty() || output.back() != tokens.end) {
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

/// Standard input up to the cap; none when there is more.
std::optional<std::string> read_input() {
  std::string text(kMaxInputBytes + 1, '\0');
  std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::cin.gcount()));
  if (text.size() > kMaxInputBytes) return std::nullopt;
  return text;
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
  const std::optional<std::string> input = read_input();
  if (!input) {
    std::cerr << "translate: the text is too long: at most " << kMaxInputBytes << " bytes are translated at once\n";
    return kExitFailure;
  }
  const std::string& text = *input;
  if (!qv::is_valid_utf8(text)) {
    std::cerr << "translate: the input is not valid UTF-8\n";
    return kExitFailure;
  }
  try {
    std::cout << translate(*arguments, text) << '\n' << std::flush;
  } catch (const std::exception& error) {
    std::cerr << "translate: " << qv::text_head(error.what(), kMaxReasonBytes) << '\n';
    return kExitFailure;
  }
  return std::cout ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return run(argc, argv);
}

// The real offline translator program over CTranslate2, with small models made in the test: its
// own rules (whole texts, lines, refused input, a crashing engine), its install from a local model
// hub, and the translations the application asks of it.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/sha256.h"
#include "platform/process.h"
#include "shell/endpoints.h"
#include "support/dispatch_harness.h"
#include "support/real_translator.h"
#include "support/sandbox.h"
#include "support/test_server.h"
#include "translation/offline_translate.h"
#include "translation/translate_text.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::Route;
using test::TestServer;

constexpr const char* kHello = "\u4f60\u597d";
// Far above the 300 ms and one second that the cancel test allows, so a run that ends in time
// there was ended by its flag and not by this limit.
constexpr auto kRunLimit = 60s;

// The separator goes between copies, not before the first or after the last: "a", 3 and " " give
// "a a a". With zero times the result is empty.
std::string repeated(const std::string& text, int times, const std::string& separator) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? separator : "") + text;
  return out;
}

// Tests call model() or copying_model() for the folder they need, and run() starts the built
// program on it. serve_hub() offers the same model files for an install instead.
class RealTranslator : public ::testing::Test {
 protected:
  // Without the built program there is nothing to run, so each test is skipped rather than failed.
  // Both network variables are cleared because translate_text must reach the offline translator
  // and not an online service.
  void SetUp() override {
    auto built = testing::real_translator();
    if (!built) GTEST_SKIP() << "CTranslate2 was not built (scripts/build-ctranslate2): no translator program";
    program = *built;
    sandbox.unset_env(kAllowNetworkVariable);
    sandbox.unset_env(kLibreTranslateVariable);
  }
  /// The model folder made once per test, outside the translator folder.
  const fs::path& model() {
    // The empty path stands for "not made yet", so a second call in the same test returns the same
    // folder.
    if (model_dir.empty()) {
      model_dir = sandbox.sub("model");
      testing::make_translator_model(model_dir);
    }
    return model_dir;
  }
  /// A model that answers its input, made once per test.
  const fs::path& copying_model() {
    if (copy_dir.empty()) {
      copy_dir = sandbox.sub("copying");
      testing::make_translator_model(copy_dir, {"--copy"});
    }
    return copy_dir;
  }
  // Results and errors are those of run_translator, always from "zh" to "en". A test that passes
  // no flag holds no handle to the empty one used instead, so it cannot cancel the run.
  Result<std::string> run(const fs::path& folder, const std::string& text, const CancelFlag& cancel = {}) {
    return run_translator(program, folder, text, "zh", "en", cancel, kRunLimit);
  }
  /// The model hub on a local HTTPS server, pinned or not; the install takes the built program.
  void serve_hub(bool pinned, const std::map<std::string, std::string>& replaced = {}) {
    Json pins = Json::object();
    for (const char* name : {"model.bin", "config.json", "shared_vocabulary.json", "source.spm", "target.spm"}) {
      // The pin below is computed from the body that is served, replacement included. A replaced
      // file therefore still agrees with its own pin when pins are written.
      const std::string body = replaced.contains(name) ? replaced.at(name) : sandbox.read_file(model() / name);
      server.serve(std::string("/hub/") + name, Route{.body = body});
      pins[name] = {{"size", body.size()}, {"sha256", sha256_hex(body)}};
    }
    Json settings = {{"translator_model_base", server.url("/hub")}, {"extra_ca_file", server.ca_file().string()}};
    // For an unpinned hub the key is left out altogether, so the files have no expected size or
    // digest.
    if (pinned) settings["translator_model_files"] = pins;
    const fs::path file = sandbox.root() / "endpoints.json";
    sandbox.write_file(file, to_pretty_json(settings));
    sandbox.set_env(kEndpointsFileVariable, file.string());
    // The install takes its program from here, which is why the hub serves no runtime archive.
    sandbox.set_env(kTranslatorProgramVariable, program.string());
  }

  // Declared before the server, whose initialiser asks the sandbox for a folder. Members are
  // destroyed in reverse order, so the server goes first.
  testing::Sandbox sandbox;
  TestServer server{sandbox.sub("server"), TestServer::Scheme::https};
  fs::path program;
  fs::path model_dir;
  fs::path copy_dir;
};

// This model answers any segment with the same sentence, so the number of sentences in the output
// tells into how many segments the text was cut.
TEST_F(RealTranslator, EveryPartOfTheTextIsTranslatedAndLineBreaksStay) {
  const std::string sentence = testing::kModelSentence;
  // A sentence without a full stop, longer than one run of pieces may be.
  const std::string endless = repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d\u6211\u4eec\u660e\u5929\u89c1", 80, "");
  // Translations within a line are joined by one space, and a line break is carried over. The last
  // case has to give four segments: the closing quote stays with the sentence before it, and the
  // point inside 3.5 ends nothing. A cut at either place would give a fifth.
  const struct {
    const char* name;
    std::string text;
    std::string translation;
  } cases[] = {
      {"one word", kHello, sentence},
      {"three hundred sentences", repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002", 300, ""),
       repeated(sentence, 300, " ")},
      {"two lines", "\u4f60\u597d\uff01\n\u8c22\u8c22\u4f60\u7684\u5e2e\u52a9", sentence + "\n" + sentence},
      {"sentences ended by marks and quotes", "\u4f60\u597d\uff01\u201d \u518d\u89c1? ok. 3.5",
       repeated(sentence, 4, " ")},
  };
  for (const auto& c : cases) {
    auto translated = run(model(), c.text);
    // The error is read just when the assertion fails, that is when there is one. The assertions
    // for refused runs read the translation in the same way.
    ASSERT_TRUE(translated) << c.name << ": " << translated.error();
    EXPECT_EQ(*translated, c.translation) << c.name;
  }
  auto long_sentence = run(model(), endless);
  ASSERT_TRUE(long_sentence) << long_sentence.error();
  // Two sentences at the start prove at least one cut in the 880 characters. The exact number of
  // runs is left open, since it depends on how the model splits text into pieces.
  EXPECT_THAT(*long_sentence, StartsWith(sentence + " " + sentence)) << "cut into runs, none lost";
}

TEST_F(RealTranslator, EachSegmentsTranslationLandsInItsOwnPlace) {
  // Sentences the copying model answers with themselves; which came back where shows any mix-up.
  const std::vector<std::string> sentences = {
      "\u4f60\u597d\u3002", "\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002", "\u6211\u4eec\u660e\u5929\u89c1\u3002",
      "\u8c22\u8c22\u4f60\u7684\u5e2e\u52a9\u3002", "\u8fd9\u662f\u4e00\u4e2a\u6d4b\u8bd5\u3002"};
  std::string many;
  std::string many_translated;
  for (int i = 0; i < 400; ++i) {
    // Sentences of different lengths in no order: the engine sorts a batch by length and back.
    const std::string& sentence = sentences[static_cast<std::size_t>(i * i + 3 * i) % sentences.size()];
    many += sentence;
    many_translated += (i ? " " : "") + sentence;
  }
  const struct {
    const char* name;
    std::string text;
    std::string translation;
  } cases[] = {
      {"one sentence", sentences[1], sentences[1]},
      {"sentences in one line", sentences[3] + sentences[0] + sentences[4] + sentences[2],
       sentences[3] + " " + sentences[0] + " " + sentences[4] + " " + sentences[2]},
      {"lines", sentences[4] + "\n" + sentences[1] + sentences[0] + "\n" + sentences[2],
       sentences[4] + "\n" + sentences[1] + " " + sentences[0] + "\n" + sentences[2]},
      {"four hundred sentences in many batches", many, many_translated},
  };
  for (const auto& c : cases) {
    auto translated = run(copying_model(), c.text);
    ASSERT_TRUE(translated) << c.name << ": " << translated.error();
    EXPECT_EQ(*translated, c.translation) << c.name;
  }
  // One sentence longer than a run: its runs come back in order, a space between them.
  const std::string endless = repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d", 200, "");
  auto long_sentence = run(copying_model(), endless);
  ASSERT_TRUE(long_sentence) << long_sentence.error();
  std::string joined = *long_sentence;
  // The input holds no space, so those removed here were all put in between runs. What remains
  // must equal the input, or a piece was lost or added.
  std::erase(joined, ' ');
  EXPECT_EQ(joined, endless);
  // The comparison above would also hold for a text that was never cut, so a space has to be
  // there.
  EXPECT_NE(long_sentence->find(' '), std::string::npos) << "cut into runs";
}

// Each case changes the vocabulary of an otherwise working model, and the error must name that
// file and what is wrong with it.
TEST_F(RealTranslator, AVocabularyTheEngineWouldMisreadIsRefusedBeforeItRuns) {
  const auto vocabulary = parse_json_strict(sandbox.read_file(model() / "shared_vocabulary.json"));
  ASSERT_TRUE(vocabulary) << vocabulary.error();
  const std::size_t size = vocabulary->size();
  Json lacking_end = *vocabulary;
  for (auto& entry : lacking_end) {
    // The entry is replaced and not removed, so the count still fits the model and the missing
    // token is what gets reported.
    if (entry == "</s>") entry = "unused";
  }
  Json one_short = *vocabulary;
  one_short.erase(one_short.size() - 1);
  // The first list lacks "</s>" as well, yet the repeated "<s>" is expected in the error:
  // duplicates are reported ahead of missing special tokens.
  const struct {
    const char* name;
    Json entries;
    std::string error;
  } cases[] = {
      {"every entry the start token", Json(std::vector<std::string>(size, "<s>")),
       "Offline translate error: translate: shared_vocabulary.json holds \"<s>\" twice (entries 0 and 1)"},
      {"no end token", lacking_end,
       "Offline translate error: translate: shared_vocabulary.json lacks the special token \"</s>\""},
      {"one entry fewer than the model's", one_short,
       "Offline translate error: translate: shared_vocabulary.json has " + std::to_string(size - 1) +
           " entries, but the model has " + std::to_string(size)},
      {"not a list of texts", Json::object(), "Offline translate error: translate: shared_vocabulary.json is not a list"},
  };
  for (const auto& c : cases) {
    const fs::path folder = sandbox.sub(c.name);
    // The whole model is copied first and its vocabulary overwritten afterwards, so model() stays
    // intact for the next case.
    for (const auto& entry : fs::directory_iterator(model())) fs::copy_file(entry.path(), folder / entry.path().filename());
    sandbox.write_file(folder / "shared_vocabulary.json", to_compact_json(c.entries));
    // Two sentences: the engine's heap broke on the second.
    auto translated = run(folder, "\u4f60\u597d\u3002\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002");
    ASSERT_FALSE(translated) << c.name << ": " << *translated;
    EXPECT_THAT(translated.error(), StartsWith(c.error)) << c.name;
  }
}

TEST_F(RealTranslator, ATextOverTheCapIsRefusedAndOneAtItIsTranslated) {
  const std::string sentence = "\u4f60\u597d\u3002";  // 9 bytes
  // 32768 / 9 is 3640 whole sentences, which make 32760 bytes. The next line fills the remaining 8
  // bytes with spaces to land exactly on the cap.
  std::string at_cap = repeated(sentence, 32 * 1024 / 9, "");
  at_cap.append(32 * 1024 - at_cap.size(), ' ');
  auto translated = run(model(), at_cap);
  ASSERT_TRUE(translated) << translated.error();
  // The eight spaces at the end must add neither a segment nor a trailing blank.
  EXPECT_EQ(*translated, repeated(testing::kModelSentence, 32 * 1024 / 9, " "));

  // One byte more is enough. The cap counts bytes and not characters, of which this text has fewer
  // than 11000.
  auto refused = run(model(), at_cap + " ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Offline translate error: translate: the text is too long: at most 32768 bytes are translated at once");
}

// The two folders each lack one file of a working model, so the failure can be traced to that
// file.
TEST_F(RealTranslator, RefusedInputAndMissingFilesGiveAReasonAndNoTranslation) {
  const fs::path without_pieces = sandbox.sub("no-pieces");
  for (const char* name : {"model.bin", "config.json", "shared_vocabulary.json", "source.spm"}) {
    fs::copy_file(model() / name, without_pieces / name);
  }
  const fs::path no_weights = sandbox.sub("no-weights");
  for (const char* name : {"config.json", "shared_vocabulary.json", "source.spm", "target.spm"}) {
    fs::copy_file(model() / name, no_weights / name);
  }
  // The bytes FF and FE occur nowhere in valid UTF-8. For the missing files just the start of the
  // message is fixed, because the rest may vary.
  const struct {
    const char* name;
    fs::path folder;
    std::string text;
    std::string error;
  } cases[] = {
      {"invalid UTF-8", model(), "\u4f60\xff\xfe", "Offline translate error: translate: the input is not valid UTF-8"},
      {"no target.spm", without_pieces, kHello, "Offline translate error: translate: cannot load "},
      {"no model.bin", no_weights, kHello, "Offline translate error: translate: "},
  };
  for (const auto& c : cases) {
    auto translated = run(c.folder, c.text);
    ASSERT_FALSE(translated) << c.name << ": " << *translated;
    EXPECT_THAT(translated.error(), StartsWith(c.error)) << c.name;
  }
  // Started directly, because run_translator is given no device to pass on.
  auto device = platform::run_to_end({.program = program,
                                      .args = {model().string(), "--src", "zh", "--tgt", "en", "--device", "cuda"},
                                      .stdin_data = kHello});
  // The result says that the process could be run to its end; whether the program itself succeeded
  // is in the exit status checked next.
  ASSERT_TRUE(device) << device.error();
  EXPECT_FALSE(device->status.success());
  EXPECT_THAT(device->stderr_text, HasSubstr("device 'cuda' is not supported"));
}

TEST_F(RealTranslator, AnEngineKilledByItsModelIsNamedBySignal) {
  const fs::path crashing = sandbox.sub("crashing");
  testing::make_translator_model(crashing, {"--crash"});
  auto translated = run(crashing, kHello);
  ASSERT_FALSE(translated) << *translated;
  // The signal's name must reach the user, and the crash must not be taken for a translator that
  // is not installed.
  EXPECT_THAT(translated.error(), HasSubstr("SIGFPE"));
  EXPECT_THAT(translated.error(), Not(HasSubstr("not installed")));
}

TEST_F(RealTranslator, ACancelEndsTheRunWithinASecond) {
  // As much text as one run takes, on a model large enough to need seconds for it.
  const std::string long_text = repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002", 1560, "");
  const fs::path folder = sandbox.sub("larger");
  testing::make_translator_model(folder, {"--d-model", "256", "--layers", "4"});
  CancelFlag cancel = make_cancel_flag();
  // The lambda holds its own copy of the handle, and storing through it sets the flag that the run
  // watches. The jthread joins when the test returns, also after a failed assertion.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto translated = run(folder, long_text, cancel);
  // 300 ms until the flag is set, plus the one second allowed for ending the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  ASSERT_FALSE(translated) << "the run ended before the cancel; make the text longer";
  EXPECT_EQ(translated.error(), "Translation cancelled.");
}

TEST_F(RealTranslator, InstalledFromTheModelHubWithOrWithoutPinsItTranslates) {
  for (const bool pinned : {true, false}) {
    // Files already in place are not fetched again, so the second round has to start without the
    // folder to test the unpinned download.
    fs::remove_all(translate_model_dir());
    serve_hub(pinned);
    testing::DispatchHarness harness;
    const Json status = harness.ok("download_translate_model");
    EXPECT_EQ(status["installed"], true) << "pinned " << pinned;
    EXPECT_EQ(status["hint"], "Chinese \u2192 English offline model ready.");
    // The exact list also shows that no partial or temporary file is left behind.
    EXPECT_EQ(testing::names_in(translate_model_dir()),
              (std::vector<std::string>{"config.json", "model.bin", "shared_vocabulary.json", "source.spm",
                                        "target.spm", "translate"}));
    EXPECT_EQ(sandbox.read_file(translate_model_dir() / "translate"), sandbox.read_file(program)) << "a copy";

    auto translated = translate_offline(kHello, "zh", "en");
    ASSERT_TRUE(translated) << translated.error();
    EXPECT_EQ(*translated, testing::kModelSentence);
    // This call goes through the general entry point and with a regional code, which has to select
    // the same "zh" model.
    auto through_text = translate_text("\u4f60\u597d\u3002", "zh-CN", "en");
    ASSERT_TRUE(through_text) << through_text.error();
    EXPECT_EQ(*through_text, testing::kModelSentence) << "the offline first choice";
  }
}

TEST_F(RealTranslator, AConfigWithoutEndGivesAShortReasonAndIsNotKept) {
  // Under the download's own cap for a config, so the translator is the one that reads it.
  serve_hub(false, {{"config.json", "{\"eos_token\": \"" + std::string(900 * 1024, 'A')}});
  testing::DispatchHarness harness;
  auto refused = download_translate_model(harness.app());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              StartsWith("The offline translator does not translate with the downloaded files, so they were not "
                         "kept: Offline translate error: translate: config.json is not valid JSON: "));
  // The message may quote the parser's complaint but must not carry the 900 KB of text along.
  EXPECT_LE(refused.error().size(), 1024U);
  // The model files go as well as the program: without pins, the failed translation is the sign
  // that one of them is bad.
  EXPECT_TRUE(testing::names_in(translate_model_dir()).empty());
}

TEST_F(RealTranslator, AnUnpinnedModelThatDoesNotTranslateIsNotKept) {
  std::string corrupt = sandbox.read_file(model() / "model.bin");
  // Half of the weights arrive as a complete download. With no pin to compare, only the trial
  // translation can notice.
  corrupt.resize(corrupt.size() / 2);
  serve_hub(false, {{"model.bin", corrupt}});
  testing::DispatchHarness harness;
  auto refused = download_translate_model(harness.app());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              StartsWith("The offline translator does not translate with the downloaded files, so they were not "
                         "kept: Offline translate error: "));
  EXPECT_TRUE(testing::names_in(translate_model_dir()).empty()) << "nothing of the failed install stays";
  EXPECT_FALSE(get_translate_model_status().installed);
}

}  // namespace
}  // namespace qv

// The real offline translator program over CTranslate2, with small models made in the test: its
// own rules (whole texts, lines, refused input, a crashing engine), its install from a local model
// hub, and the translations the application asks of it.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
constexpr auto kRunLimit = 60s;

std::string repeated(const std::string& text, int times, const std::string& separator) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? separator : "") + text;
  return out;
}

class RealTranslator : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = testing::real_translator();
    if (!built) GTEST_SKIP() << "CTranslate2 was not built (scripts/build-ctranslate2): no translator program";
    program = *built;
    sandbox.unset_env(kAllowNetworkVariable);
    sandbox.unset_env(kLibreTranslateVariable);
  }
  /// The model folder made once per test, outside the translator folder.
  const fs::path& model() {
    if (model_dir.empty()) {
      model_dir = sandbox.sub("model");
      testing::make_translator_model(model_dir);
    }
    return model_dir;
  }
  Result<std::string> run(const fs::path& folder, const std::string& text, const CancelFlag& cancel = {}) {
    return run_translator(program, folder, text, "zh", "en", cancel, kRunLimit);
  }
  /// The model hub on a local HTTPS server, pinned or not; the install takes the built program.
  void serve_hub(bool pinned, const std::map<std::string, std::string>& replaced = {}) {
    Json pins = Json::object();
    for (const char* name : {"model.bin", "config.json", "shared_vocabulary.json", "source.spm", "target.spm"}) {
      const std::string body = replaced.contains(name) ? replaced.at(name) : sandbox.read_file(model() / name);
      server.serve(std::string("/hub/") + name, Route{.body = body});
      pins[name] = {{"size", body.size()}, {"sha256", sha256_hex(body)}};
    }
    Json settings = {{"translator_model_base", server.url("/hub")}, {"extra_ca_file", server.ca_file().string()}};
    if (pinned) settings["translator_model_files"] = pins;
    const fs::path file = sandbox.root() / "endpoints.json";
    sandbox.write_file(file, to_pretty_json(settings));
    sandbox.set_env(kEndpointsFileVariable, file.string());
    sandbox.set_env(kTranslatorProgramVariable, program.string());
  }

  testing::Sandbox sandbox;
  TestServer server{sandbox.sub("server"), TestServer::Scheme::https};
  fs::path program;
  fs::path model_dir;
};

TEST_F(RealTranslator, EveryPartOfTheTextIsTranslatedAndLineBreaksStay) {
  const std::string sentence = testing::kModelSentence;
  // A sentence without a full stop, longer than one run of pieces may be.
  const std::string endless = repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d\u6211\u4eec\u660e\u5929\u89c1", 80, "");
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
    ASSERT_TRUE(translated) << c.name << ": " << translated.error();
    EXPECT_EQ(*translated, c.translation) << c.name;
  }
  auto long_sentence = run(model(), endless);
  ASSERT_TRUE(long_sentence) << long_sentence.error();
  EXPECT_THAT(*long_sentence, StartsWith(sentence + " " + sentence)) << "cut into runs, none lost";
}

TEST_F(RealTranslator, RefusedInputAndMissingFilesGiveAReasonAndNoTranslation) {
  const fs::path without_pieces = sandbox.sub("no-pieces");
  for (const char* name : {"model.bin", "config.json", "shared_vocabulary.json", "source.spm"}) {
    fs::copy_file(model() / name, without_pieces / name);
  }
  const fs::path no_weights = sandbox.sub("no-weights");
  for (const char* name : {"config.json", "shared_vocabulary.json", "source.spm", "target.spm"}) {
    fs::copy_file(model() / name, no_weights / name);
  }
  const struct {
    const char* name;
    fs::path folder;
    std::string text;
    std::string error;
  } cases[] = {
      {"invalid UTF-8", model(), "\u4f60\xff\xfe", "Offline translate error: translate: the input is not valid UTF-8\n"},
      {"no target.spm", without_pieces, kHello, "Offline translate error: translate: cannot load "},
      {"no model.bin", no_weights, kHello, "Offline translate error: translate: "},
  };
  for (const auto& c : cases) {
    auto translated = run(c.folder, c.text);
    ASSERT_FALSE(translated) << c.name << ": " << *translated;
    EXPECT_THAT(translated.error(), StartsWith(c.error)) << c.name;
  }
  auto device = platform::run_to_end({.program = program,
                                      .args = {model().string(), "--src", "zh", "--tgt", "en", "--device", "cuda"},
                                      .stdin_data = kHello});
  ASSERT_TRUE(device) << device.error();
  EXPECT_FALSE(device->status.success());
  EXPECT_THAT(device->stderr_text, HasSubstr("device 'cuda' is not supported"));
}

TEST_F(RealTranslator, AnEngineKilledByItsModelIsNamedBySignal) {
  const fs::path crashing = sandbox.sub("crashing");
  testing::make_translator_model(crashing, {"--crash"});
  auto translated = run(crashing, kHello);
  ASSERT_FALSE(translated) << *translated;
  EXPECT_THAT(translated.error(), HasSubstr("SIGFPE"));
  EXPECT_THAT(translated.error(), Not(HasSubstr("not installed")));
}

TEST_F(RealTranslator, ACancelEndsTheRunWithinASecond) {
  const std::string long_text = repeated("\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002", 20000, "");
  const fs::path folder = model();
  CancelFlag cancel = make_cancel_flag();
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto translated = run(folder, long_text, cancel);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  ASSERT_FALSE(translated) << "the run ended before the cancel; make the text longer";
  EXPECT_EQ(translated.error(), "Translation cancelled.");
}

TEST_F(RealTranslator, InstalledFromTheModelHubWithOrWithoutPinsItTranslates) {
  for (const bool pinned : {true, false}) {
    fs::remove_all(translate_model_dir());
    serve_hub(pinned);
    testing::DispatchHarness harness;
    const Json status = harness.ok("download_translate_model");
    EXPECT_EQ(status["installed"], true) << "pinned " << pinned;
    EXPECT_EQ(status["hint"], "Chinese \u2192 English offline model ready.");
    EXPECT_EQ(testing::names_in(translate_model_dir()),
              (std::vector<std::string>{"config.json", "model.bin", "shared_vocabulary.json", "source.spm",
                                        "target.spm", "translate"}));
    EXPECT_EQ(sandbox.read_file(translate_model_dir() / "translate"), sandbox.read_file(program)) << "a copy";

    auto translated = translate_offline(kHello, "zh", "en");
    ASSERT_TRUE(translated) << translated.error();
    EXPECT_EQ(*translated, testing::kModelSentence);
    auto through_text = translate_text("\u4f60\u597d\u3002", "zh-CN", "en");
    ASSERT_TRUE(through_text) << through_text.error();
    EXPECT_EQ(*through_text, testing::kModelSentence) << "the offline first choice";
  }
}

TEST_F(RealTranslator, AnUnpinnedModelThatDoesNotTranslateIsNotKept) {
  std::string corrupt = sandbox.read_file(model() / "model.bin");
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

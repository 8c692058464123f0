// `transcribe` by name through the dispatcher, as the page sends it, with the real FFmpeg, the
// real recogniser and scripted models placed where the models folder is resolved.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "media/srt.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/real_translator.h"
#include "support/translator_fixtures.h"
#include "support/whisper_fixtures.h"
#include "translation/translate_text.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The "|" parts the cues: this script makes the model answer two cues, "hello there" and "general
// kenobi", whatever is said in the video. The speech in the videos decides the segments; the cue
// text comes from here.
constexpr const char* kScript = "hello there|general kenobi";
constexpr const char* kModelText = "vendor/models/ggml-tiny.bin";

// A failed ASSERT leaves just this function, so the caller goes on; the test is marked failed, and
// a later step may fail as well because the file it needs is absent.
void run_tool(const std::string& program, std::vector<std::string> args) {
  auto run = platform::run_to_end({.program = program, .args = std::move(args)});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << program << ": " << run->stderr_text;
}

/// A small video whose sound is espeak-ng's `phrases`, each after its lead of silence, then
/// `tail_s` seconds of silence.
fs::path speech_video(const fs::path& folder, const std::vector<std::pair<double, std::string>>& phrases,
                      double tail_s) {
  fs::create_directories(folder);
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
  std::string filter;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const fs::path spoken = folder / ("phrase" + std::to_string(i) + ".wav");
    run_tool("espeak-ng", {"-w", spoken.string(), phrases[i].second});
    args.insert(args.end(), {"-i", spoken.string()});
    // Each phrase gets its own chain, with its lead turned into whole milliseconds. One phrase at
    // 1.0 with a tail of 2.0 builds
    // "[0:a]aresample=16000,adelay=1000[p0];[p0]concat=n=1:v=0:a=1,apad=pad_dur=2.000000[a]". For
    // a later phrase the lead counts from the end of the phrase before it, since the delayed
    // pieces are joined end to end.
    filter += "[" + std::to_string(i) + ":a]aresample=16000,adelay=" +
              std::to_string(static_cast<int>(phrases[i].first * 1000)) + "[p" + std::to_string(i) + "];";
  }
  for (std::size_t i = 0; i < phrases.size(); ++i) filter += "[p" + std::to_string(i) + "]";
  filter += "concat=n=" + std::to_string(phrases.size()) + ":v=0:a=1,apad=pad_dur=" + std::to_string(tail_s) + "[a]";
  const fs::path audio = folder / "speech.wav";
  args.insert(args.end(), {"-filter_complex", filter, "-map", "[a]", "-ac", "1", audio.string()});
  run_tool("ffmpeg", args);

  const fs::path video = folder / "talk.mp4";
  // The colour source has no end of its own; -shortest stops the video where the sound ends.
  run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=navy:s=160x120:r=10", "-i",
                      audio.string(), "-shortest", "-c:v", "mpeg4", "-c:a", "aac", video.string()});
  return video;
}

/// The same phrase, each time followed by a pause, repeated for `seconds` after three seconds of
/// silence (the energy detector takes its threshold from the first three seconds), as a video.
fs::path long_speech_video(const fs::path& folder, double seconds) {
  fs::create_directories(folder);
  const fs::path raw = folder / "phrase-raw.wav";
  run_tool("espeak-ng", {"-w", raw.string(), "hello there general kenobi, you are a bold one"});
  // A pause after each phrase, as people make them.
  const fs::path spoken = folder / "phrase.wav";
  run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", raw.string(), "-af", "apad=pad_dur=0.8", spoken.string()});
  const fs::path video = folder / "long.mp4";
  // Both inputs are endless, the colour source by nature and the phrase through -stream_loop -1,
  // so -t alone sets the length. The three seconds of delay count towards it: 60 leaves about 57
  // seconds of phrases and pauses.
  run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=navy:s=160x120:r=5",
                      "-stream_loop", "-1", "-i", spoken.string(), "-af", "adelay=3000:all=1", "-t",
                      std::to_string(seconds), "-c:v", "mpeg4", "-c:a", "aac", video.string()});
  return video;
}

// Gives each test its own sandbox, dispatcher and models folder. Models and media are put in place
// first, then the command is called, mostly through the harness, and the tests look at three
// things: the answer, the progress events, and the job folders left behind.
class Transcribe : public ::testing::Test {
 protected:
  // No model is installed here, which the missing-model test relies on; tests that need one call
  // install_scripted_model themselves.
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    sandbox.set_env("QUORVANE_WHISPER_CLI", testing::real_recogniser().string());
    models = sandbox.project() / "vendor" / "models";
  }
  void install_scripted_model() {
    testing::model_named(testing::scripted_model(kScript, "tiny"), models, "ggml-tiny.bin");
  }
  // The caller states the duration; nothing here measures the file, so tests pass a rounded figure
  // for a short video whose true length depends on espeak-ng.
  Json request(const fs::path& video, double seconds) const {
    return {{"path", video.string()},
            {"primaryLanguage", "en"},
            {"inputLanguages", {"en"}},
            {"modelRelativePath", kModelText},
            {"audioDurationSecs", seconds}};
  }
  // Repeats of a phase in a row are folded into one, because a phase may send several events. A
  // phase that came back after another would still appear twice, so comparing the list also checks
  // the order.
  std::vector<std::string> phases() {
    std::vector<std::string> seen;
    for (const auto& payload : harness.events().payloads("transcribe-progress")) {
      const std::string phase = payload["phase"];
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
  }
  /// Job folders still present in the private job base.
  std::vector<fs::path> job_folders() const {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a base folder that does not exist yet yields an empty loop instead of
    // an exception, so a missing base and a base without jobs both give an empty list.
    for (const auto& entry : fs::directory_iterator(sandbox.root() / "runtime" / "quorvane", error)) {
      if (entry.path().filename().string().starts_with("transcribe_")) found.push_back(entry.path());
    }
    return found;
  }

  testing::Sandbox sandbox;
  testing::DispatchHarness harness;
  fs::path models;
};

TEST_F(Transcribe, TurnsSpokenVideoIntoTheModelsCuesWithSpeechSegmentsAndProgress) {
  install_scripted_model();
  const fs::path video = speech_video(sandbox.root() / "media", {{1.0, "hello there, general kenobi"}}, 2.0);

  const Json result = harness.ok("transcribe", request(video, 6));

  EXPECT_EQ(result["status"], "ok");
  EXPECT_EQ(result["srtBody"],
            "1\n00:00:00,000 --> 00:00:02,000\nhello there\n\n2\n00:00:02,500 --> 00:00:04,500\ngeneral kenobi\n");
  EXPECT_EQ(result["srtPreview"], result["srtBody"]);
  EXPECT_EQ(result["cueCount"], 2);
  EXPECT_EQ(result["modelUsed"], kModelText);
  EXPECT_EQ(result["srtBodySecondary"], nullptr);
  EXPECT_EQ(result["timingUsedDtw"], false);
  EXPECT_EQ(result["warning"], nullptr);
  EXPECT_EQ(result["srtPath"], nullptr) << "the recogniser's file went with the job folder: there is none to name";

  // espeak-ng's phrase starts after one second of silence and lasts about two.
  ASSERT_TRUE(result["speechSegments"].is_array()) << result.dump();
  ASSERT_EQ(result["speechSegments"].size(), 1U) << result["speechSegments"].dump();
  const Json& segment = result["speechSegments"][0];
  // The tolerances leave room for the detector's own edges and for espeak-ng's pace: the start may
  // lie from 750 to 1250 ms, the end from 2600 to 3800 ms.
  EXPECT_NEAR(segment["startMs"].get<double>(), 1000, 250);
  EXPECT_NEAR(segment["endMs"].get<double>(), 3200, 600);
  EXPECT_EQ(result["firstSpeechMs"], segment["startMs"]);

  EXPECT_EQ(phases(), (std::vector<std::string>{"start", "extract", "vad", "primary", "sanitize", "done"}));
  const auto sent = harness.events().payloads("transcribe-progress");
  const Json& last = sent.back();
  EXPECT_EQ(last["message"], "Transcription finished \u2014 2 cues.");
  EXPECT_EQ(last["progressPercent"], 98.0);
  EXPECT_EQ(last["passLabel"], "Done");
  EXPECT_EQ(last["backend"], "CPU");
  EXPECT_EQ(last["gpuUsed"], false);
  EXPECT_EQ(last["modelLabel"], "ggml-tiny.bin");
  EXPECT_EQ(last["speedPreset"], "fast");
  for (const auto& payload : sent) {
    const double percent = payload["progressPercent"];
    EXPECT_GE(percent, 0);
    // Phases before the recogniser (start, extract, vad) must stay at 8 percent or less; the later
    // ones may go up to 99, and the final event stands at 98, not 100.
    const bool after_start = payload["phase"] == "primary" || payload["phase"] == "sanitize" || payload["phase"] == "done";
    EXPECT_LE(percent, after_start ? 99 : 8) << payload.dump();
    if (payload["phase"] == "start") {
      EXPECT_TRUE(payload["message"].get<std::string>().starts_with("Starting \u2014 fast \u00b7 CPU \u00b7 "));
    }
  }
  EXPECT_TRUE(job_folders().empty());
  EXPECT_EQ(harness.error("cancel_transcribe"), "No transcription is running.") << "the job's flag is cleared";
}

TEST_F(Transcribe, RegionModeRecognisesEachSpeechRegionOnItsOwnTimeLine) {
  install_scripted_model();
  // The second lead of 1.2 s is the gap between the phrases, wide enough for the detector to give
  // two segments rather than one.
  const fs::path video =
      speech_video(sandbox.root() / "media", {{1.5, "hello there, general kenobi"}, {1.2, "you are a bold one"}}, 1.0);
  Json args = request(video, 9);
  args["preciseTiming"] = true;

  const Json result = harness.ok("transcribe", args);

  ASSERT_TRUE(result["speechSegments"].is_array()) << result.dump();
  ASSERT_EQ(result["speechSegments"].size(), 2U) << result["speechSegments"].dump();
  EXPECT_EQ(result["srtPath"], nullptr);
  EXPECT_EQ(result["timingRetriedWithoutDtw"], false);
  EXPECT_EQ(result["warning"], nullptr);

  // Each region is cut from 150 ms before its speech and recognised on its own: the model's
  // first cue ("hello", one word per cue with precise timing) opens each region, moved onto the
  // file's time line. Where inside its cut the word lands is the recogniser's own choice.
  const std::vector<SrtCue> cues = parse_srt(result["srtBody"].get<std::string>());
  std::vector<std::uint64_t> region_starts;
  for (const auto& cue : cues) {
    if (cue.text == "hello") region_starts.push_back(cue.start_ms);
  }
  ASSERT_EQ(region_starts.size(), 2U) << result["srtBody"].get<std::string>();
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& segment = result["speechSegments"][i];
    // The subtraction is unsigned and needs segments that start at 150 ms or later; the lead of
    // 1.5 s before the first phrase sees to that. Speech found at 1500 ms lets its first cue start
    // from 1350 ms.
    EXPECT_GE(region_starts[i], segment["startMs"].get<std::uint64_t>() - 150) << i;
    EXPECT_LT(region_starts[i], segment["endMs"].get<std::uint64_t>()) << i;
  }
  EXPECT_EQ(result["cueCount"], cues.size());

  bool region_message = false;
  for (const auto& payload : harness.events().payloads("transcribe-progress")) {
    const std::string message = payload["message"];
    if (payload["phase"] == "primary" && message.find(" \u00b7 2 regions \u00b7 first speech ") != std::string::npos) {
      region_message = true;
    }
  }
  EXPECT_TRUE(region_message);
  EXPECT_TRUE(job_folders().empty());
}

TEST_F(Transcribe, CancelMidRunStopsTheRecogniserAndRemovesTheFolder) {
  install_scripted_model();
  const double seconds = 240;
  const fs::path video = long_speech_video(sandbox.root() / "media", seconds);
  const std::string model_file = (models / "ggml-tiny.bin").string();

  // The call blocks until the job ends, so it runs on another thread while this one watches for
  // the recogniser and sends the cancel.
  auto answer = std::async(std::launch::async, [&] { return harness.call("transcribe", request(video, seconds)); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The recogniser is found by the model's path among the arguments of running processes. The
  // deadline keeps a job that never gets there from holding the loop.
  while (!testing::process_with_argument_runs(model_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(testing::process_with_argument_runs(model_file)) << "the recogniser never started";
  std::this_thread::sleep_for(1500ms);  // long enough for heartbeats inside the pass
  EXPECT_EQ(harness.ok("cancel_transcribe"), nullptr);

  const auto reply = answer.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Transcription cancelled.");
  EXPECT_FALSE(testing::process_with_argument_runs(model_file)) << "the recogniser is gone";
  EXPECT_TRUE(job_folders().empty());

  // The heartbeat kept its rhythm through every phase, and the percentages stayed sane.
  const auto sent = harness.events().payloads("transcribe-progress");
  ASSERT_GE(sent.size(), 4U);
  // Starting from zero puts the first event under the limit too: its elapsed time may be 1.6 s at
  // most. After that each event is measured against the one before, so a single silent phase is
  // enough to fail.
  double previous = 0;
  for (const auto& payload : sent) {
    const double elapsed = payload["elapsedSecs"];
    EXPECT_LE(elapsed - previous, 1.6) << "a gap in the events at " << elapsed << " s";
    previous = elapsed;
    const double percent = payload["progressPercent"];
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 99);
    if (payload["phase"] == "primary") {
      EXPECT_GE(percent, 10);
    }
  }
  EXPECT_EQ(sent.back()["phase"], "primary") << "a cancelled job sends no final event";
  const std::size_t count = sent.size();
  // The count was taken after the answer arrived; one more event during this wait would mean that
  // the sender outlives its job.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(harness.events().payloads("transcribe-progress").size(), count) << "the heartbeat ended with the job";
}

// The command-line tool runs a transcription until the recogniser runs and is then ended,
// politely and outright.
TEST_F(Transcribe, EndingTheProgramMidRunEndsTheRecogniserAndItsFolderGoes) {
  install_scripted_model();
  const double seconds = 240;
  const fs::path video = long_speech_video(sandbox.root() / "media", seconds);
  const std::string model_file = (models / "ggml-tiny.bin").string();
  // The tool finds the project root from its own place, so the models folder is named in the
  // settings it reads.
  ASSERT_TRUE(set_models_directory(models.string()).ok());
  const auto recogniser_runs = [&] { return testing::process_with_argument_runs(model_file); };
  // The condition is asked once more after the loop, so the result is its present state and not
  // merely whether time ran out.
  const auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return done();
  };
  // The polite signal goes first and must leave no folder, so the single folder counted after
  // SIGKILL belongs to the second run.
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    auto program = platform::ChildProcess::spawn(
        {.program = QUORVANE_INVOKE, .args = {"transcribe", to_compact_json(request(video, seconds))}});
    ASSERT_TRUE(program.ok()) << program.error();
    ASSERT_TRUE(within(60s, recogniser_runs)) << "the recogniser never started";
    ::kill(program->pid(), signal_number);
    program->wait();
    // The recogniser is checked after the program has ended, and gets up to five seconds to follow
    // it.
    EXPECT_TRUE(within(5s, [&] { return !recogniser_runs(); })) << "the recogniser outlived the program: " << signal_number;
    // A program killed outright has no time to clean up; the next start removes what it left.
    if (signal_number == SIGKILL) {
      EXPECT_EQ(job_folders().size(), 1u);
      // Maintenance in the test's own process plays the next start of the program; it has to find
      // the left-over job folder and remove it.
      perform_startup_maintenance(harness.app(), std::cerr);
    }
    EXPECT_TRUE(job_folders().empty()) << signal_number;
  }
}

TEST_F(Transcribe, ASecondJobHasItsOwnFolderFlagAndAnswer) {
  install_scripted_model();
  const fs::path first_video = long_speech_video(sandbox.root() / "first", 60);
  const fs::path second_video = speech_video(sandbox.root() / "second", {{1.0, "hello there"}}, 1.0);
  const std::string model_file = (models / "ggml-tiny.bin").string();

  auto first = std::async(std::launch::async, [&] { return harness.call("transcribe", request(first_video, 60)); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The first job must already be recognising, so that its flag is in the slot before the second
  // job's flag replaces it.
  while (!testing::process_with_argument_runs(model_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  auto second = std::async(std::launch::async, [&] { return harness.call("transcribe", request(second_video, 3)); });
  while (job_folders().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Two folders show that the second job has begun; a cancel sent before that could reach the
  // first job instead.
  ASSERT_EQ(job_folders().size(), 2U) << "each job makes a folder of its own";
  // The slot holds the newer job's flag: the cancel reaches the second job only.
  EXPECT_EQ(harness.ok("cancel_transcribe"), nullptr);

  const auto second_reply = second.get();
  ASSERT_TRUE(second_reply.has_value());
  EXPECT_EQ(second_reply->value, "Transcription cancelled.");
  const auto first_reply = first.get();
  ASSERT_TRUE(first_reply.has_value());
  ASSERT_TRUE(first_reply->ok) << first_reply->value.dump();
  const Json& result = first_reply->value;
  // Two 30 s windows of two cues each, less the first cue, which ends before the speech begins.
  EXPECT_EQ(result["cueCount"], 3);
  ASSERT_TRUE(result["speechSegments"].is_array());
  // Speech near the end of the 60 s video shows that the first job went through the whole file
  // although the other was cancelled.
  EXPECT_GT(result["speechSegments"].back()["endMs"].get<std::uint64_t>(), 50'000U);
  EXPECT_TRUE(job_folders().empty());
}

TEST_F(Transcribe, AModelTheRecogniserCannotLoadFailsWithItsLogAndLeavesNothing) {
  fs::create_directories(models);
  {
    // Long enough for the catalogue, but not a model.
    std::ofstream junk(models / "ggml-tiny.bin", std::ios::binary);
    junk << "not a whisper model";
  }
  // Grows the file with zero bytes past the size that a tiny model must have to count as whole, so
  // the request gets as far as the recogniser, whose own loading then fails.
  fs::resize_file(models / "ggml-tiny.bin", 61'000'000);
  const fs::path video = speech_video(sandbox.root() / "media", {{0.5, "hello there"}}, 0.5);

  const std::string error = harness.error("transcribe", request(video, 3));

  EXPECT_TRUE(error.starts_with("whisper.cpp")) << error;
  EXPECT_NE(error.find("failed to load model"), std::string::npos) << error;
  EXPECT_NE(error.find("Retried without flash-attn"), std::string::npos) << "the retry ladder ran: " << error;
  EXPECT_TRUE(job_folders().empty());
  const auto sent = harness.events().payloads("transcribe-progress");
  ASSERT_FALSE(sent.empty());
  // The failure comes as the answer; the events stop at the pass that failed, with no done event.
  EXPECT_EQ(sent.back()["phase"], "primary");
  EXPECT_EQ(harness.error("cancel_transcribe"), "No transcription is running.");
}

// Translation through the job, with the stand-in translator program in the translator folder.
class TranscribeWithTranslation : public Transcribe {
 protected:
  // The base set-up runs first because it sets models, the folder the scripted model below is put
  // into. That model's two cues are the keys of the translation list, so the expected secondary
  // texts are "hello" and "world".
  void SetUp() override {
    Transcribe::SetUp();
    sandbox.unset_env(kAllowNetworkVariable);
    testing::install_fake_translator(sandbox);
    testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}, {"\u4e16\u754c", "world"}});
    testing::model_named(testing::scripted_model("\u4f60\u597d|\u4e16\u754c", "tiny"), models, "ggml-tiny.bin");
    video = speech_video(sandbox.root() / "media", {{1.0, "hello there, general kenobi"}}, 2.0);
  }
  /// The job's answer; a busy machine may take minutes over the recogniser runs.
  Json answer(const Json& args) {
    const auto reply = harness.call("transcribe", args, 600s);
    // This function returns a value, where a fatal ASSERT cannot be used, so a missing answer is
    // recorded as a failure and null is returned to the caller.
    if (!reply) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    EXPECT_TRUE(reply->ok) << reply->value.dump();
    return reply->value;
  }
  Json chinese_request() const {
    Json args = request(video, 6);
    args["primaryLanguage"] = "zh";
    args["inputLanguages"] = {"zh"};
    args["secondaryLanguage"] = "en";
    return args;
  }

  fs::path video;
};

TEST_F(TranscribeWithTranslation, ASecondaryLanguageGivesBothTexts) {
  const Json result = answer(chinese_request());
  EXPECT_EQ(result["srtBody"],
            "1\n00:00:00,000 --> 00:00:02,000\n\u4f60\u597d\n\n2\n00:00:02,500 --> 00:00:04,500\n\u4e16\u754c\n");
  EXPECT_EQ(result["srtBodySecondary"],
            "1\n00:00:00,000 --> 00:00:02,000\nhello\n\n2\n00:00:02,500 --> 00:00:04,500\nworld\n");
  EXPECT_EQ(result["warning"], nullptr);
  // With a translation the events go from primary straight to translate; no sanitize phase is
  // expected.
  EXPECT_EQ(phases(), (std::vector<std::string>{"start", "extract", "vad", "primary", "translate", "done"}));
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 2u);
  EXPECT_TRUE(job_folders().empty());
}

TEST_F(TranscribeWithTranslation, TheRealTranslatorGivesTheChineseCuesEnglish) {
  const auto program = testing::real_translator();
  if (!program) GTEST_SKIP() << "CTranslate2 was not built (scripts/build-ctranslate2): no translator program";
  const fs::path folder = translate_model_dir();
  testing::make_translator_model(folder);
  // The set-up has already put a translator program into this folder, so the copy must be allowed
  // to overwrite.
  fs::copy_file(*program, folder / kTranslatorProgram, fs::copy_options::overwrite_existing);
  const Json result = answer(chinese_request());
  // Both cues are expected to carry the same fixed sentence; what is checked is the path through
  // the real program, not the quality of a translation.
  const std::string english = testing::kModelSentence;
  EXPECT_EQ(result["srtBodySecondary"], "1\n00:00:00,000 --> 00:00:02,000\n" + english +
                                            "\n\n2\n00:00:02,500 --> 00:00:04,500\n" + english + "\n");
  EXPECT_EQ(result["warning"], nullptr);
}

TEST_F(TranscribeWithTranslation, AFailedTranslationStillAnswersTheTranscription) {
  // Replaces the list from the set-up with one that lacks the second cue. One missing line drops
  // the whole secondary text: srtBodySecondary is null, although the first cue has a translation,
  // and the warning names the line that failed.
  testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}});
  const Json result = answer(chinese_request());
  EXPECT_EQ(result["cueCount"], 2);
  EXPECT_EQ(result["srtBodySecondary"], nullptr);
  EXPECT_EQ(result["warning"], "No en subtitles: Offline translate error: no translation for: \u4e16\u754c")
      << "the installed translator's own failure";
}

TEST_F(TranscribeWithTranslation, CancelDuringTranslationEndsTheJobWithinASecond) {
  // In this mode the translator does not finish by itself, so it is the cancel that has to bring
  // the answer.
  testing::set_translator_mode(sandbox, "hang");
  const std::string folder = translate_model_dir().string();
  // A busy machine may take minutes to reach the translation.
  auto answer = std::async(std::launch::async, [&] { return harness.call("transcribe", chinese_request(), 600s); });
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!testing::process_with_argument_runs(folder) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(testing::process_with_argument_runs(folder)) << "the translator never started";

  // Taken before the cancel is sent, so the one second covers the command itself, the end of the
  // translator and the job's answer.
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.ok("cancel_transcribe"), nullptr);
  const auto reply = answer.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Transcription cancelled.");
  EXPECT_FALSE(testing::process_with_argument_runs(folder)) << "the translator was ended";
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 1u);
  EXPECT_TRUE(job_folders().empty());
  EXPECT_EQ(harness.events().payloads("transcribe-progress").back()["phase"], "translate");
}

// The fixture installs no model, so the request must be turned down with the model's display name,
// "Tiny", and not its file name. No job folder may remain.
TEST_F(Transcribe, AMissingModelIsNamedBeforeTheRecogniserRuns) {
  const fs::path video = speech_video(sandbox.root() / "media", {{0.5, "hello there"}}, 0.5);
  EXPECT_EQ(harness.error("transcribe", request(video, 3)), "Tiny is not installed. Open Models and download it.");
  EXPECT_TRUE(job_folders().empty());
}

}  // namespace
}  // namespace qv

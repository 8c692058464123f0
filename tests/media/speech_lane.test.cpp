/*
 * Checks the speech lane, which turns stretches of speech into one confidence level per time
 * bucket, and the commands that report the detector's status, download the Silero model and build
 * the lane. The first tests call the level and duration functions directly; the others send
 * commands through a dispatch harness, with a local server in place of the model's host. The
 * commands share the sandbox's application data: a model file stored by one call changes what
 * later calls answer. Building a lane also tries to fetch a missing model first, and carries on
 * with the energy detector if that fails.
 */
#include "media/speech_lane.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/stalled_media.h"
#include "media/test_media.h"
#include "media/vad.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::DispatchHarness;
using testing::Sandbox;

SidecarSegment seg(std::uint64_t start, std::uint64_t end, float confidence = 0.85f) {
  return {.start_ms = start, .end_ms = end, .confidence = confidence};
}

// --- levels from stretches ---------------------------------------------------------------

TEST(SpeechLevels, OneLevelPerBucketRoundedUpWithTheLargestConfidenceReachingIt) {
  // The number of buckets is rounded up, so 10,010 ms in buckets of 50 ms need 201, the last one
  // only partly filled.
  EXPECT_EQ(speech_levels({}, 10'010, 50).size(), 201U);
  EXPECT_EQ(speech_levels({}, 10'000, 50).size(), 200U);
  EXPECT_EQ(speech_levels({}, 1, 200).size(), 1U);
  EXPECT_TRUE(speech_levels({seg(0, 100)}, 0, 50).empty());

  // An end exactly on a bucket border still raises the bucket after it.
  EXPECT_EQ(speech_levels({seg(0, 100)}, 300, 50), std::vector<float>({0.85f, 0.85f, 0.85f, 0, 0, 0}));
  // The three stretches all reach bucket 2, and the largest confidence wins whatever the order.
  // 140-260 covers buckets 2 to 6, cut at 5, the last one.
  EXPECT_EQ(speech_levels({seg(120, 160, 0.5f), seg(140, 260, 0.9f), seg(100, 120, 0.7f)}, 300, 50),
            std::vector<float>({0, 0, 0.9f, 0.9f, 0.9f, 0.9f}));
  EXPECT_EQ(speech_levels({seg(300, 400), seg(5000, 9000)}, 300, 50), std::vector<float>(6, 0.0f))
      << "stretches at or after the last bucket raise nothing";
  EXPECT_EQ(speech_levels({seg(210, std::numeric_limits<std::uint64_t>::max())}, 300, 50),
            std::vector<float>({0, 0, 0, 0, 0.85f, 0.85f}))
      << "a stretch past the end raises the buckets up to the last";
}

TEST(SpeechLevels, AHugeOrBogusDurationIsCapped) {
  // Uncapped, this duration would ask for an impossible amount of memory. Rounding the count up
  // must not overflow either, and the last level shows that the stretch is still drawn to the end.
  const auto levels = speech_levels({seg(0, std::numeric_limits<std::uint64_t>::max())},
                                    std::numeric_limits<std::uint64_t>::max(), 20);
  ASSERT_EQ(levels.size(), kMaxSpeechLevels);
  EXPECT_EQ(levels.back(), 0.85f);
}

TEST(SpeechLevels, DurationIsRoundedUpToWholeMilliseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // No duration, NaN and negative values all become 0, which later gives an empty lane. Values too
  // large for 64 bits stop at the maximum, since converting them from double directly would be
  // undefined.
  const std::pair<std::optional<double>, std::uint64_t> cases[] = {
      {std::nullopt, 0}, {nan, 0},        {-3.0, 0},    {0.0, 0},
      {0.0001, 1},       {10.01, 10'010}, {10.0, 10'000}, {1e300, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [seconds, ms] : cases) {
    EXPECT_EQ(duration_ms_from_secs(seconds), ms) << (seconds ? std::to_string(*seconds) : "none");
  }
}

// --- the commands ------------------------------------------------------------------------

class VadCommands : public ::testing::Test {
 protected:
  // The body runs after the sandbox, server and harness exist, so the server's address is known
  // here. Tests may point the commands elsewhere later, because the endpoints file is read again
  // when a command needs it.
  VadCommands() {
    sandbox_.set_env(kSileroVariable, std::nullopt);
    sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt);
    point_model_url_at(server_.url("/silero_vad.onnx"));
  }

  void point_model_url_at(const std::string& url) {
    const fs::path file = sandbox_.root() / "endpoints.json";
    // The test server speaks plain HTTP on the loopback address, so the file has to allow that
    // explicitly.
    sandbox_.write_file(file, Json({{"vad_model_url", url}, {"allow_loopback_http", true}}).dump());
    sandbox_.set_env("QUORVANE_ENDPOINTS_FILE", file.string());
  }

  // A port nothing listens on: the network is down.
  void take_network_down() { point_model_url_at("http://127.0.0.1:9/silero_vad.onnx"); }

  fs::path vad_dir() const { return sandbox_.app_data() / "vad"; }
  fs::path model() const { return vad_dir() / "silero_vad.onnx"; }
  std::vector<fs::path> vad_files() const {
    std::vector<fs::path> files;
    // Iterating over a folder that does not exist would throw, and several tests expect exactly
    // that state. Names are listed unfiltered, so a leftover temporary file shows up too.
    if (fs::exists(vad_dir())) {
      for (const auto& entry : fs::directory_iterator(vad_dir())) files.push_back(entry.path().filename());
    }
    return files;
  }

  void install_program() {
    const fs::path program = sandbox_.app_data() / "runtime" / "silero-vad";
    sandbox_.write_file(program, "#!/bin/sh\necho '[]'\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  Sandbox sandbox_;
  // Built from the sandbox's root, so it must be declared after sandbox_; members are initialised
  // in the order of their declaration.
  test::TestServer server_{sandbox_.root()};
  DispatchHarness harness_;
};

TEST_F(VadCommands, StatusNamesTheEngineSpeechDetectionTriesFirst) {
  const Json energy = {{"engine", "energy"}, {"modelInstalled", false}, {"sidecarAvailable", false},
                       {"message", "Using energy fallback"}};
  EXPECT_EQ(harness_.ok("get_vad_status"), energy);

  install_program();
  // A program without a model changes only its own flag: the engine stays on energy until both are
  // there.
  Json program_only = energy;
  program_only["sidecarAvailable"] = true;
  EXPECT_EQ(harness_.ok("get_vad_status"), program_only);

  sandbox_.write_file(model(), "");  // any file of that name counts, whatever its size
  EXPECT_EQ(to_compact_json(harness_.ok("get_vad_status")),
            R"({"engine":"silero","modelInstalled":true,"sidecarAvailable":true,"message":"Silero ready"})");

  fs::remove(sandbox_.app_data() / "runtime" / "silero-vad");
  EXPECT_EQ(harness_.ok("get_vad_status"),
            Json({{"engine", "energy"}, {"modelInstalled", true}, {"sidecarAvailable", false},
                  {"message", "Model downloaded — using energy fallback (sidecar not installed)"}}));
}

TEST_F(VadCommands, DownloadFetchesTheModelOnceAndAnswersItsPath) {
  std::string model_bytes(2'300'000, '\0');
  // The pattern repeats every 251 bytes, which does not line up with the usual power-of-two buffer
  // sizes, so a lost, repeated or swapped block would change the content.
  for (std::size_t i = 0; i < model_bytes.size(); ++i) model_bytes[i] = static_cast<char>(i * 31 % 251);
  server_.serve("/silero_vad.onnx", {.body = model_bytes});

  EXPECT_EQ(harness_.ok("download_vad_model"), model().string());
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary data.
  EXPECT_TRUE(sandbox_.read_file(model()) == model_bytes);
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), std::nullopt) << "no user agent is sent";
  EXPECT_EQ(vad_files(), std::vector<fs::path>({"silero_vad.onnx"}));

  EXPECT_EQ(harness_.ok("download_vad_model"), model().string());
  EXPECT_EQ(server_.requests().size(), 1U) << "an installed model is not fetched again";
}

TEST_F(VadCommands, DownloadOverHttpsTrustsOnlyWhatTheEndpointsFileAdds) {
  test::TestServer secure(sandbox_.root() / "tls-server", test::TestServer::Scheme::https);
  secure.serve("/silero_vad.onnx", {.body = "model over tls"});
  const fs::path file = sandbox_.root() / "endpoints.json";
  // Only the address is given at first, so the server's certificate has no known issuer and the
  // download must fail without leaving a file. Adding the CA file below is the only change that
  // makes the same request succeed.
  sandbox_.write_file(file, Json({{"vad_model_url", secure.url("/silero_vad.onnx")}}).dump());
  const std::string untrusted = harness_.error("download_vad_model");
  EXPECT_TRUE(untrusted.starts_with("Download Silero VAD: ")) << untrusted;
  EXPECT_TRUE(vad_files().empty());

  sandbox_.write_file(file, Json({{"vad_model_url", secure.url("/silero_vad.onnx")},
                                  {"extra_ca_file", secure.ca_file().string()}})
                                .dump());
  EXPECT_EQ(harness_.ok("download_vad_model"), model().string());
  EXPECT_EQ(sandbox_.read_file(model()), "model over tls");
}

TEST_F(VadCommands, AnEmptyModelFileCountsAsInstalled) {
  sandbox_.write_file(model(), "");
  EXPECT_EQ(harness_.ok("download_vad_model"), model().string());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(VadCommands, FailedDownloadsLeaveNoFileThatWouldCountAsInstalled) {
  server_.serve("/missing.onnx", {.status = 404, .body = "no such file"});
  // The connection closes after 50,000 of the 200,000 bytes. The status is already a success by
  // then, so the failure comes while reading the body, and the part received must not be kept as a
  // model.
  server_.serve("/broken.onnx", {.body = std::string(200'000, 'm'), .close_after = 50'000});
  struct Case {
    std::string url;
    std::string error_start;
  };
  const Case cases[] = {
      {server_.url("/missing.onnx"), "Silero download failed: 404 Not Found"},
      {server_.url("/broken.onnx"), "Read Silero model: "},
      {"http://127.0.0.1:9/silero_vad.onnx", "Download Silero VAD: "},
  };
  for (const auto& c : cases) {
    point_model_url_at(c.url);
    const std::string error = harness_.error("download_vad_model");
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // A file of any size under the model's name counts as installed, so a remnant would stop later
    // downloads and make the status wrong.
    EXPECT_TRUE(vad_files().empty()) << c.url;
    EXPECT_EQ(harness_.ok("get_vad_status")["modelInstalled"], false);
  }
}

TEST_F(VadCommands, FolderAndWriteFailuresAreReported) {
  server_.serve("/silero_vad.onnx", {.body = "model"});
  // The folder does not count as an installed model: the command goes on to the download and fails
  // only when it puts the file in place.
  fs::create_directories(model());  // a folder where the file belongs
  const std::string write_error = harness_.error("download_vad_model");
  EXPECT_TRUE(write_error.starts_with("Write Silero model: ")) << write_error;
  EXPECT_EQ(vad_files(), std::vector<fs::path>({"silero_vad.onnx"})) << "no temporary file stays";

  fs::remove_all(vad_dir());
  sandbox_.write_file(vad_dir(), "a file where the folder belongs");
  const std::string folder_error = harness_.error("download_vad_model");
  EXPECT_TRUE(folder_error.starts_with("Could not create vad dir: ")) << folder_error;

  // Removes the plain file that blocked the folder, since vad_files() below could not list it as
  // one. Clearing the requests lets the last check see only what this final call sends, which must
  // be nothing.
  fs::remove_all(vad_dir());
  server_.clear_requests();
  sandbox_.set_env("QUORVANE_ENDPOINTS_FILE", (sandbox_.root() / "no-such-endpoints.json").string());
  const std::string endpoints_error = harness_.error("download_vad_model");
  EXPECT_TRUE(endpoints_error.starts_with("HTTP client: Could not read endpoints file ")) << endpoints_error;
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(vad_files().empty());
}

TEST_F(VadCommands, SpeechLaneOfAToneWithTheNetworkDown) {
  // With no model on disk the lane tries to download one. The failure must not reach the caller,
  // and the energy detector answers instead.
  take_network_down();
  const auto tone = testing::tone_in_silence(sandbox_.root() / "tone.wav", 2.0, 3.5, 6.0);
  const Json lane = harness_.ok("generate_speech_activity", {{"videoPath", tone.string()}});
  EXPECT_EQ(lane["bucketMs"], 50);
  EXPECT_EQ(lane["firstSpeechMs"], 1780);
  // 6000 ms in buckets of 50 ms make 120 levels. 1780 / 50 is 35.6, rounded down to 35, and 3890 /
  // 50 is 77.8, rounded up to 78.
  std::vector<float> expected(120, 0.0f);
  for (std::size_t bucket = 35; bucket <= 78; ++bucket) expected[bucket] = 0.85f;  // 1780 to 3890 ms
  EXPECT_EQ(lane["levels"].get<std::vector<float>>(), expected);
  EXPECT_TRUE(vad_files().empty());

  // The width asked for is held between 20 and 200 ms, and null means the default of 50. The count
  // follows the width used, not the one asked for: 6000 / 130 is 46.2, so 47 levels.
  const std::pair<Json, std::pair<int, std::size_t>> widths[] = {
      {0, {20, 300}}, {10, {20, 300}}, {500, {200, 30}}, {nullptr, {50, 120}}, {130, {130, 47}}};
  for (const auto& [asked, answer] : widths) {
    const Json sized = harness_.ok("generate_speech_activity", {{"videoPath", tone.string()}, {"bucketMs", asked}});
    EXPECT_EQ(sized["bucketMs"], answer.first) << asked;
    EXPECT_EQ(sized["levels"].size(), answer.second) << asked;
  }
}

TEST_F(VadCommands, SpeechLaneFetchesTheModelAndUsesSileroOnceItIsThere) {
  server_.serve("/silero_vad.onnx", {.body = "model"});
  const fs::path program = sandbox_.app_data() / "runtime" / "silero-vad";
  sandbox_.write_file(program, "#!/bin/sh\necho '[{\"startMs\": 4000, \"endMs\": 4300, \"confidence\": 0.6}]'\n");
  fs::permissions(program, fs::perms::owner_all);
  const auto tone = testing::tone_in_silence(sandbox_.root() / "tone.wav", 2.0, 3.5, 6.0);

  // The model is absent when the call starts, so it must be fetched before the detector is chosen.
  // Silero's 4000 in the answer, not the tone's 1780, proves that this same call already uses it.
  const Json lane = harness_.ok("generate_speech_activity", {{"videoPath", tone.string()}, {"bucketMs", 200}});
  EXPECT_EQ(sandbox_.read_file(model()), "model");
  EXPECT_EQ(lane["firstSpeechMs"], 4000);
  std::vector<float> expected(30, 0.0f);
  // 4000 / 200 is 20 and 4300 / 200 is 21.5, rounded up to 22.
  for (std::size_t bucket = 20; bucket <= 22; ++bucket) expected[bucket] = 0.6f;
  EXPECT_EQ(lane["levels"].get<std::vector<float>>(), expected);
}

// A file that leads FFmpeg into a FIFO nobody writes: the decode never sends a sample, and the
// lane says so rather than answering an empty lane as if the film were silent.
TEST_F(VadCommands, ASpeechLaneWhoseDecodeStallsIsAnError) {
  take_network_down();
  const fs::path stalled = testing::stalled_media(sandbox_.root());
  using namespace std::chrono_literals;
  const auto started = std::chrono::steady_clock::now();
  // Short limits are passed in for the probe and for the silence allowed during the decode, so the
  // test does not wait for the defaults. The 20 s below is only a loose bound that leaves room for
  // a slow machine.
  auto lane = build_speech_activity(stalled.string(), std::nullopt, {.probe = 1s, .decode_quiet = 1s});
  ASSERT_FALSE(lane);
  EXPECT_EQ(lane.error(), "ffmpeg audio extract failed: ffmpeg stopped answering: nothing for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(VadCommands, SpeechLaneWithoutDurationOrWithoutAudio) {
  take_network_down();
  const auto tone = testing::tone_in_silence(sandbox_.root() / "tone.wav", 2.0, 3.5, 6.0);
  // A live Matroska stream carries no duration for the probe to tell.
  const fs::path live = sandbox_.root() / "live.mka";
  testing::run_ffmpeg({"-i", tone.string(), "-live", "1", live.string()});
  // An unknown duration counts as 0 ms and gives no levels, but detection still runs on the
  // samples. The audio was encoded again for this file, and its start comes out one 30 ms frame
  // after the 1780 of the WAV.
  EXPECT_EQ(harness_.ok("generate_speech_activity", {{"videoPath", live.string()}}),
            Json({{"bucketMs", 50}, {"levels", Json::array()}, {"firstSpeechMs", 1810}}));

  const auto video = testing::video_without_audio(sandbox_.root() / "silent-film.mp4");
  EXPECT_EQ(harness_.ok("generate_speech_activity", {{"videoPath", video.string()}}),
            Json({{"bucketMs", 50}, {"levels", Json::array()}, {"firstSpeechMs", nullptr}}));
  // A missing file gets the same empty answer as a film without sound, unlike the stalled decode
  // above, which is an error.
  EXPECT_EQ(harness_.ok("generate_speech_activity", {{"videoPath", (sandbox_.root() / "gone.mp4").string()}}),
            Json({{"bucketMs", 50}, {"levels", Json::array()}, {"firstSpeechMs", nullptr}}));
}

}  // namespace
}  // namespace qv

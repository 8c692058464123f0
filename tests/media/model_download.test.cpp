/*
 * Tests model downloads from the command down to the worker against a local HTTP server whose
 * routes can pace, cut, stall or misreport an answer. The command tests point the hub and mirror
 * addresses at that server through an endpoints file, then follow the download through the events
 * it emits, since the work runs in the background. The `DownloadWorker` tests build a job by hand
 * and run the worker on the test's own thread, so its events are complete when the call returns.
 * Results are judged by the events, the requests the server saw and the partial and final files on
 * disk. The last tests cover the list of mirrors and their ranking by a probe.
 */
#include "media/model_download.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "media/model_catalog.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Route;
using test::TestServer;
using testing::DispatchHarness;
using testing::RecordingEventSink;
using testing::Sandbox;

// Starts with the `/hub/` prefix that `use_test_server` sets as hub base; the two must change
// together or the route is never hit.
const std::string kTinyPath = "/hub/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin";

// Bytes that depend on their position, so a piece appended at the wrong place shows in a
// comparison. The first bytes are 0, 131 and 6 (262 & 0xFF). The `i / 4099` term shifts the
// pattern by one every 4099 bytes, which keeps it from simply repeating every 256: byte 4099 is
// 138 where the first term alone gives 137.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return bytes;
}

// Points the model hub and its mirror at the test server.
void use_test_server(Sandbox& sandbox, const TestServer& server) {
  // The bases keep their trailing slash because a mirror address is made by swapping one base for
  // the other. Loopback HTTP has to be allowed explicitly, as the test server speaks plain HTTP.
  Json overrides = {{"model_hub_base", server.url("/hub/")},
                    {"model_mirror_base", server.url("/mirror/")},
                    {"allow_loopback_http", true}};
  const fs::path file = sandbox.root() / "endpoints.json";
  sandbox.write_file(file, overrides.dump());
  sandbox.set_env(kEndpointsFileVariable, file.string());
}

// The download events from the `first`th on.
std::vector<Json> download_events(RecordingEventSink& events, std::size_t first = 0) {
  auto all = events.payloads(kModelDownloadEvent);
  return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
}

// Waits until a download event from the `first`th on satisfies `wanted`.
std::optional<Json> wait_for_event(RecordingEventSink& events, const std::function<bool(const Json&)>& wanted,
                                   std::size_t first = 0, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& payload : download_events(events, first)) {
      if (wanted(payload)) return payload;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Anything but "started" and "progress" ends a download, so a test waiting for success also
// returns promptly on an error or a cancellation.
auto final_phase() {
  return [](const Json& event) { return event["phase"] != "started" && event["phase"] != "progress"; };
}

std::vector<Json> progress_events(RecordingEventSink& events, std::size_t first) {
  std::vector<Json> progress;
  for (const auto& payload : download_events(events, first)) {
    if (payload["phase"] == "progress") progress.push_back(payload);
  }
  return progress;
}

// Asks for a new list on each call, so the entry shows the state of that moment. An id that is not
// listed gives a null value.
Json model_entry(DispatchHarness& harness, const std::string& id) {
  for (const auto& entry : harness.ok("list_whisper_models")) {
    if (entry["id"] == id) return entry;
  }
  return {};
}

// A stand-in recogniser run holding the model open: `tail -f` copied under the recogniser's
// name into the user runtime folder.
fs::path recogniser_stand_in() {
  const fs::path program = ensure_whisper_runtime_dir() / "whisper-cli";
  fs::copy_file("/usr/bin/tail", program, fs::copy_options::overwrite_existing);
  return program;
}

TEST(ModelDownload, IsCancelledMidWayResumesWithARangeAndIsThenListedAndDeleted) {
  Sandbox sandbox;
  TestServer server(sandbox.root() / "server");
  use_test_server(sandbox, server);
  DispatchHarness harness;
  const std::string model = pattern_bytes(60'000'123);
  const fs::path served = sandbox.root() / "served-tiny.bin";
  sandbox.write_file(served, model);
  // At 8,000,000 bytes a second the body takes about 7.5 seconds, which leaves time to see the
  // download running, refuse a second one and cancel it midway.
  server.serve(kTinyPath, Route{.file = served, .bytes_per_second = 8'000'000});

  EXPECT_TRUE(harness.ok("download_whisper_model", {{"modelId", "tiny"}}).is_null());
  EXPECT_EQ(model_entry(harness, "tiny")["downloading"], true);
  EXPECT_EQ(harness.error("download_whisper_model", {{"modelId", "tiny"}}), "'tiny' is already downloading");
  // Cancelling only after a progress event makes sure that some bytes have arrived, so there is a
  // partial file to resume from.
  auto progress = wait_for_event(harness.events(), [](const Json& e) { return e["phase"] == "progress"; });
  ASSERT_TRUE(progress.has_value());
  EXPECT_TRUE(harness.ok("cancel_whisper_model_download", {{"modelId", "tiny"}}).is_null());
  auto cancelled = wait_for_event(harness.events(), final_phase());
  ASSERT_TRUE(cancelled.has_value());
  // The final event reports 0 bytes received even though the partial file is kept. Comparing the
  // dump also fixes the order of the fields.
  EXPECT_EQ(cancelled->dump(),
            R"({"modelId":"tiny","phase":"cancelled","bytesReceived":0,"bytesTotal":null,"message":"Download cancelled"})");

  const fs::path models = resolve_models_dir();
  // Taken from the disk, since the amount that arrived before the cancellation differs from run to
  // run. The range and the progress counts below are checked against it.
  const auto kept = fs::file_size(models / "ggml-tiny.bin.part");
  ASSERT_GT(kept, 0U);
  ASSERT_LT(kept, model.size());
  EXPECT_EQ(model_entry(harness, "tiny")["incomplete"], true);
  EXPECT_EQ(harness.error("cancel_whisper_model_download", {{"modelId", "tiny"}}), "No active download for model 'tiny'");

  // The second attempt asks for the rest and appends it.
  const std::size_t second = download_events(harness.events()).size();
  server.serve(kTinyPath, Route{.file = served});
  // Drops the first attempt's request, so the count below covers the resume alone.
  server.clear_requests();
  // A null mirror id is accepted like a missing one.
  harness.ok("download_whisper_model", {{"modelId", "tiny"}, {"mirrorId", nullptr}});
  auto done = wait_for_event(harness.events(), final_phase(), second);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->dump(), R"({"modelId":"tiny","phase":"done","bytesReceived":60000123,"bytesTotal":null,"message":"Tiny ready"})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  // The range begins at the number of bytes on disk and has no end: with 1000 bytes kept it would
  // be `bytes=1000-`.
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quorvane/0.1 (whisper-model-download)");
  EXPECT_EQ(download_events(harness.events(), second).front()["message"], "Downloading Tiny via Hugging Face (Official)");
  auto resumed = progress_events(harness.events(), second);
  ASSERT_GE(resumed.size(), 2U);
  EXPECT_GT(resumed.front()["bytesReceived"].get<std::uint64_t>(), kept) << "counting goes on from the partial file";
  // The total is that of the whole file, although the resumed answer carries only the rest.
  EXPECT_EQ(resumed.front()["bytesTotal"], model.size());
  EXPECT_EQ(resumed.back()["bytesReceived"], model.size());
  EXPECT_EQ(sandbox.read_file(models / "ggml-tiny.bin"), model) << "byte-identical after the resume";
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));

  Json tiny = model_entry(harness, "tiny");
  EXPECT_EQ(tiny["installed"], true);
  EXPECT_EQ(tiny["downloading"], false);
  // 60,000,123 bytes are shown as 60, so the unit is a million bytes and not 1,048,576, which
  // would give 57.
  EXPECT_EQ(tiny["sizeMb"], 60);
  EXPECT_EQ(tiny["downloadUrl"], server.url(kTinyPath));
  EXPECT_EQ(harness.error("download_whisper_model", {{"modelId", "tiny"}}), "Tiny is already installed");

  // A recognition run holding the model open does not stop its deletion; it is ended.
  auto holder = platform::ChildProcess::spawn(
      {.program = recogniser_stand_in(), .args = {"-n", "0", "-f", (models / "ggml-tiny.bin").string()}});
  ASSERT_TRUE(holder.ok()) << holder.error();
  // The wait has to time out: it shows that the holder is really running, so its end after the
  // deletion is not just a failed start.
  EXPECT_FALSE(holder->wait_for(200ms).has_value());
  Json deleted = harness.ok("delete_whisper_model", {{"modelId", "tiny"}});
  EXPECT_EQ(deleted["installed"], false);
  EXPECT_TRUE(holder->wait_for(2s).has_value()) << "the recogniser holding the model was ended";
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin"));
  EXPECT_EQ(model_entry(harness, "tiny")["installed"], false);
}

// Runs one download worker against the server and answers its events.
struct WorkerRun {
  std::vector<Json> events;
  // Gives a null value when there were no events, so a check on it fails instead of reading past
  // an empty list.
  Json last() const { return events.empty() ? Json() : events.back(); }
  std::vector<Json> progress() const {
    std::vector<Json> found;
    for (const auto& e : events) {
      if (e["phase"] == "progress") found.push_back(e);
    }
    return found;
  }
};

// Each test gets its own sandbox, server and event sink, and works on one model, "base". No
// endpoints file is involved: the job carries its address and trust settings itself.
class DownloadWorker : public ::testing::Test {
 protected:
  DownloadWorker() : server_(sandbox_.root() / "server") {}

  // The default minimum of 1 byte lets small bodies pass for a model; the test of short downloads
  // raises it. Tests change the returned job before running it, for example its idle limit or its
  // cancel flag.
  ModelDownloadJob job(const std::string& path, std::uint64_t min_bytes = 1) {
    return ModelDownloadJob{.app = app_,
                            .model_id = "base",
                            .url = server_.url(path),
                            .partial_path = sandbox_.root() / "ggml-base.bin.part",
                            .model_path = sandbox_.root() / "ggml-base.bin",
                            .label = "Base",
                            .cancel = make_cancel_flag(),
                            .min_bytes = min_bytes,
                            .trust = {.allow_loopback_http = true},
                            .idle_limit = 15s};
  }

  // Does what the command does around the worker: registers the cancel flag, then runs the job,
  // here without a thread. The id and flag are read before the job is moved away. Events are cut
  // at the count taken first, so several runs in one test stay apart.
  WorkerRun run(ModelDownloadJob job) {
    const std::size_t first = download_events(*sink_).size();
    app_.registries().downloads.register_download(job.model_id, job.cancel);
    model_download_thread(std::move(job));
    EXPECT_FALSE(app_.registries().downloads.is_download_registered("base")) << "the worker unregisters";
    return WorkerRun{download_events(*sink_, first)};
  }

  fs::path partial() const { return sandbox_.root() / "ggml-base.bin.part"; }
  fs::path model() const { return sandbox_.root() / "ggml-base.bin"; }

  // The order of these members matters: `server_` is built from the sandbox's folder and `app_`
  // from `sink_`, and members are constructed in the order they are declared.
  Sandbox sandbox_;
  TestServer server_;
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  AppHandle app_{sink_};
};

TEST_F(DownloadWorker, AServerThatIgnoresTheRangeStartsTheFileOver) {
  const std::string body = pattern_bytes(300'000);
  server_.serve("/m", Route{.body = body, .ignore_range = true});
  // 30 bytes, so the worker asks for a range and the server answers with the whole body. Appending
  // that would give 300,030 bytes; the file has to be started over.
  sandbox_.write_file(partial(), "stale bytes of another attempt");
  WorkerRun outcome = run(job("/m"));
  EXPECT_EQ(outcome.last()["phase"], "done");
  EXPECT_EQ(outcome.progress().front()["bytesTotal"], body.size());
  EXPECT_LE(outcome.progress().front()["bytesReceived"].get<std::uint64_t>(), body.size());
  EXPECT_EQ(sandbox_.read_file(model()), body);
}

TEST_F(DownloadWorker, APartialAnswerFromAnotherOffsetIsNotAppended) {
  const std::string body = pattern_bytes(300'000);
  // The worker asks from byte 1000 but the answer starts at byte 100. Appending it would repeat
  // 900 bytes and end at 300,900.
  server_.serve("/m", Route{.body = body, .range_start = 100});
  sandbox_.write_file(partial(), body.substr(0, 1000));
  WorkerRun outcome = run(job("/m"));
  // The answer from byte 100 is dropped and the whole file asked for afresh.
  EXPECT_EQ(outcome.last()["phase"], "done");
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(server_.requests()[0].header("Range"), "bytes=1000-");
  // The second request has no range at all, so it cannot meet the same wrong answer again.
  EXPECT_EQ(server_.requests()[1].header("Range"), std::nullopt);
  EXPECT_EQ(sandbox_.read_file(model()), body);
  // The first half leaves a finished model behind; removing it makes the last comparison depend on
  // the second half alone.
  fs::remove(model());

  // Here the answer starts where the file ends, at byte 1000, so it may be appended.
  server_.serve("/m", Route{.body = body, .range_start = 1000});
  sandbox_.write_file(partial(), body.substr(0, 1000));
  outcome = run(job("/m"));
  EXPECT_EQ(outcome.last()["phase"], "done");
  EXPECT_EQ(sandbox_.read_file(model()), body);
}

TEST_F(DownloadWorker, FailuresOfTheServerOrTheFileRemoveThePartialFile) {
  const std::string body = pattern_bytes(5000);
  server_.serve("/whole", Route{.body = body});
  server_.serve("/missing", Route{.status = 404});
  server_.serve("/short", Route{.body = body.substr(0, 10)});
  // A finished answer that holds less than the whole file it announces.
  server_.serve("/part", Route{.status = 206, .body = body.substr(0, 10), .headers = {{"Content-Range", "bytes 0-9/20"}}});
  // `partial_before` is the content of the partial file before the run; an empty string means that
  // no file is written.
  struct Case {
    std::string path;
    std::string partial_before;
    std::uint64_t min_bytes;
    std::string message;
  };
  // In the first case 5000 bytes are on disk, so the worker asks from byte 5000 of a 5000 byte
  // body and gets a 416. "/short" fails the minimum, 10 against 11. "/part" passes its minimum of
  // 1 and fails only against the total of 20 in its Content-Range.
  const Case cases[] = {
      {"/whole", body, 1, "HTTP 416 Range Not Satisfiable"},  // the partial file already held everything
      {"/missing", "", 1, "HTTP 404 Not Found"},
      {"/short", "", 11, "Download too small (10 bytes; expected at least 11). Try another download source."},
      {"/part", "", 1, "Download size mismatch (10 bytes received; the server announced 20). Try again."},
  };
  for (const auto& c : cases) {
    if (!c.partial_before.empty()) sandbox_.write_file(partial(), c.partial_before);
    WorkerRun outcome = run(job(c.path, c.min_bytes));
    EXPECT_EQ(outcome.last().dump(), Json({{"modelId", "base"},
                                            {"phase", "error"},
                                            {"bytesReceived", 0},
                                            {"bytesTotal", nullptr},
                                            {"message", c.message}})
                                         .dump())
        << c.path;
    // The partial file must go: kept, a complete one would bring the same 416 on each later
    // attempt.
    EXPECT_FALSE(fs::exists(partial())) << c.path;
    EXPECT_FALSE(fs::exists(model())) << c.path;
  }
  WorkerRun again = run(job("/whole"));
  EXPECT_EQ(again.last()["phase"], "done") << "after a 416 the next attempt fetches the whole file";
}

TEST_F(DownloadWorker, ACutOrStalledTransferKeepsWhatArrivedForTheNextAttempt) {
  const std::string body = pattern_bytes(400'000);
  // The 400,000 bytes arrive over three runs: 150,000 before the cut, 100,000 more before the
  // stall, and the last 150,000 in the final run.
  server_.serve("/cut", Route{.body = body, .close_after = 150'000});
  WorkerRun cut = run(job("/cut"));
  EXPECT_EQ(cut.last()["phase"], "error");
  // `rfind` with position 0 tests for a prefix. What follows it is the transport's own text and is
  // not fixed here.
  EXPECT_EQ(cut.last()["message"].get<std::string>().rfind("Read error: ", 0), 0U) << cut.last();
  EXPECT_EQ(fs::file_size(partial()), 150'000U);

  server_.serve("/cut", Route{.body = body, .stall_after = 100'000});
  const auto started = std::chrono::steady_clock::now();
  ModelDownloadJob impatient = job("/cut");
  // Shortened from 15 seconds so that the stall is noticed quickly.
  impatient.idle_limit = 1s;
  WorkerRun stalled = run(std::move(impatient));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(stalled.last()["message"].get<std::string>().rfind("Read error: ", 0), 0U) << stalled.last();
  EXPECT_EQ(fs::file_size(partial()), 250'000U) << "the idle limit ended it and the bytes stayed";

  server_.serve("/cut", Route{.body = body});
  WorkerRun finished = run(job("/cut"));
  EXPECT_EQ(finished.last()["phase"], "done");
  EXPECT_EQ(sandbox_.read_file(model()), body);

  server_.serve("/nobody", Route{.status = 200});
  auto unreachable = job("/m");
  // Nothing is expected to listen on port 1, so the connection fails before any answer. That
  // leaves the partial file alone, unlike an HTTP error status, which removes it.
  unreachable.url = "http://127.0.0.1:1/m";
  sandbox_.write_file(partial(), "kept");
  WorkerRun refused = run(std::move(unreachable));
  EXPECT_EQ(refused.last()["message"].get<std::string>().rfind("Download request failed: ", 0), 0U);
  EXPECT_EQ(sandbox_.read_file(partial()), "kept");
}

TEST_F(DownloadWorker, WithoutALengthOnlyTheFinalProgressHasATotal) {
  // Two seconds of paced body leave room for several progress events even on a busy machine.
  const std::string body = pattern_bytes(6'000'000);
  // Without a length the worker can't know the total until the body ends; the last progress event
  // then gives the received count as the total.
  server_.serve("/m", Route{.body = body, .bytes_per_second = 3'000'000, .no_content_length = true});
  WorkerRun outcome = run(job("/m"));
  auto progress = outcome.progress();
  ASSERT_GE(progress.size(), 3U);
  // Leaves out the last event, which is checked on its own below. Writing `i + 1 < size` instead
  // of `i < size - 1` avoids wrapping around on an empty list.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_TRUE(progress[i]["bytesTotal"].is_null());
  EXPECT_EQ(progress.back()["bytesTotal"], body.size());
  EXPECT_EQ(progress.back()["bytesReceived"], body.size());
  EXPECT_EQ(outcome.last()["phase"], "done");
}

TEST_F(DownloadWorker, ProgressEventsComeAtLeast401MillisecondsApart) {
  const std::string body = pattern_bytes(2'000'000);
  server_.serve("/m", Route{.body = body, .bytes_per_second = 1'000'000});
  const auto started = std::chrono::steady_clock::now();
  WorkerRun outcome = run(job("/m"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Two seconds of paced body: the first chunk reports at once, then at most one per 401 ms,
  // plus the final count. A busy machine can stretch the transfer, so the ceiling follows the
  // time the transfer really took.
  const auto progress = outcome.progress();
  // For a transfer of exactly 2000 ms the division gives 4, so at most 6 events: one at the start,
  // four spaced ones and the final count.
  const auto ceiling = 2 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(401));
  EXPECT_GE(progress.size(), 4U);
  EXPECT_LE(progress.size(), ceiling);
}

TEST_F(DownloadWorker, CancellingBeforeTheFirstChunkLeavesTheFileAsItWas) {
  const std::string body = pattern_bytes(5000);
  server_.serve("/m", Route{.body = body});
  sandbox_.write_file(partial(), body.substr(0, 100));
  ModelDownloadJob cancelled = job("/m");
  // The flag is shared, so the copy held by the registry and the one in the job both see it set
  // before the worker begins.
  cancelled.cancel->store(true);
  WorkerRun outcome = run(std::move(cancelled));
  EXPECT_EQ(outcome.last()["phase"], "cancelled");
  // Neither emptied nor added to: the 100 bytes remain for a later resume.
  EXPECT_EQ(sandbox_.read_file(partial()), body.substr(0, 100));
}

TEST(ModelDownloadCommand, ChecksTheModelAndPicksTheMirror) {
  Sandbox sandbox;
  TestServer server(sandbox.root() / "server");
  use_test_server(sandbox, server);
  DispatchHarness harness;
  const fs::path models = resolve_models_dir();
  EXPECT_EQ(harness.error("download_whisper_model", {{"modelId", "tinyy"}}), "Unknown model id: tinyy");

  // Nothing is served, so each download ends at once with a 404; only its request matters.
  struct Case {
    Json mirror_id;
    std::string label;
    std::string path;
  };
  // A null, an empty and a wrongly cased id all fall back to the official source; ids are compared
  // with case. "hf-fastly" has its own label but asks for the same path as the official source, so
  // only the label tells them apart here.
  const Case cases[] = {
      {nullptr, "Hugging Face (Official)", kTinyPath},
      {"", "Hugging Face (Official)", kTinyPath},
      {"HF-MIRROR", "Hugging Face (Official)", kTinyPath},
      {"hf-fastly", "Mirror (Americas / Europe CDN)", kTinyPath},
      {"hf-mirror", "Mirror (Asia-Pacific)", "/mirror/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"},
  };
  for (const auto& c : cases) {
    const std::size_t first = download_events(harness.events()).size();
    server.clear_requests();
    harness.ok("download_whisper_model", {{"modelId", "tiny"}, {"mirrorId", c.mirror_id}});
    // Each download has to reach its final event before the next begins, since a second one for
    // the same model is refused while the first is running.
    auto last = wait_for_event(harness.events(), final_phase(), first);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->at("message"), "HTTP 404 Not Found");
    EXPECT_EQ(download_events(harness.events(), first).front()["message"], "Downloading Tiny via " + c.label);
    // One request for each download: a 404 is neither retried nor sent on to another source.
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].path, c.path) << c.mirror_id;
  }

  // A short model file is removed before the download; a complete one refuses it.
  std::ofstream(models / "ggml-base.bin") << "short";
  harness.ok("download_whisper_model", {{"modelId", "base"}});
  // Matches the id as well as the phase, because the list still holds the errors of the "tiny"
  // downloads above.
  wait_for_event(harness.events(), [](const Json& e) { return e["modelId"] == "base" && e["phase"] == "error"; });
  EXPECT_FALSE(fs::exists(models / "ggml-base.bin"));
}

TEST(ModelDownloadCommand, AWorkerThatCannotStartLeavesNoDownloadBehind) {
  Sandbox sandbox;
  auto sink = std::make_shared<RecordingEventSink>();
  AppHandle app(sink);
  // The launcher is passed in, and throws the error that `std::thread` gives when the system has
  // no threads left. The failure comes after the flag is registered and "started" is sent, so both
  // need an answer: the flag is removed and an "error" event follows.
  auto refused = start_model_download(app, "tiny", std::nullopt, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Could not start the download: ", 0), 0U) << refused.error();
  EXPECT_FALSE(app.registries().downloads.is_download_registered("tiny"));
  auto events = sink->payloads(kModelDownloadEvent);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]["phase"], "started");
  EXPECT_EQ(events[1]["phase"], "error");
  // The caller and the event listeners get the same text.
  EXPECT_EQ(events[1]["message"], refused.error());
}

TEST(ModelDownloadCommand, ABrokenEndpointsFileStopsTheDownloadBeforeAnyRequest) {
  Sandbox sandbox;
  DispatchHarness harness;
  // A number where an address is expected. The error must name the key, so that the user can find
  // the entry.
  sandbox.write_file(sandbox.root() / "endpoints.json", R"({"model_hub_base": 1})");
  sandbox.set_env(kEndpointsFileVariable, (sandbox.root() / "endpoints.json").string());
  EXPECT_NE(harness.error("download_whisper_model", {{"modelId", "tiny"}}).find("model_hub_base"), std::string::npos);
  // The addresses are read before anything is announced or registered, so this failure has nothing
  // to undo.
  EXPECT_TRUE(harness.events().payloads(kModelDownloadEvent).empty());
  EXPECT_FALSE(harness.app().registries().downloads.is_download_registered("tiny"));
}

TEST(ModelMirrors, ListsTheThreeSources) {
  Sandbox sandbox;
  DispatchHarness harness;
  Json mirrors = harness.ok("list_whisper_model_mirrors");
  ASSERT_EQ(mirrors.size(), 3U);
  const std::string official =
      R"json({"id":"huggingface","label":"Hugging Face (Official)","hint":"Official whisper.cpp models )json"
      R"json((ggerganov/whisper.cpp). Best default worldwide.","recommended":true})json";
  EXPECT_EQ(mirrors[0].dump(), official);
  EXPECT_EQ(mirrors[1]["id"], "hf-mirror");
  EXPECT_NE(mirrors[1]["hint"].get<std::string>().find("hf-mirror.com"), std::string::npos);
  EXPECT_EQ(mirrors[2]["hint"], "Hugging Face via alternate CDN edge when Official is slow.");
  EXPECT_EQ(mirror_url("https://hub.test/a/ggml-tiny.bin", "hf-mirror", "https://hub.test/", "https://mirror.test/"),
            "https://mirror.test/a/ggml-tiny.bin");
  // The address is `http` and the hub base `https`, yet the base is still recognised and replaced:
  // the scheme does not count in the match.
  EXPECT_EQ(mirror_url("http://hub.test/a", "hf-mirror", "https://hub.test/", "https://mirror.test/"),
            "https://mirror.test/a");
  // This source is not reached through the mirror base, so the address comes back unchanged.
  EXPECT_EQ(mirror_url("https://hub.test/a", "hf-fastly", "https://hub.test/", "https://mirror.test/"),
            "https://hub.test/a");
}

TEST(ModelMirrors, ProbeRanksAnsweringSourcesFirstAndNeverRetriesAnAnsweredHead) {
  Sandbox sandbox;
  TestServer server(sandbox.root() / "server");
  use_test_server(sandbox, server);
  DispatchHarness harness;
  // Served under the hub path only. Two sources share that path and answer, while the mirror's
  // path gives a 404 and must rank last.
  server.serve(kTinyPath, Route{.body = "x"});
  Json ranked = harness.ok("probe_model_mirrors");
  ASSERT_EQ(ranked.size(), 3U);
  const std::string failed_mirror =
      R"json({"id":"hf-mirror","label":"Mirror (Asia-Pacific)","latencyMs":null,"ok":false,"error":"HTTP 404 Not Found"})json";
  EXPECT_EQ(ranked[2].dump(), failed_mirror);
  // Which of the two answers faster is not predictable, so their order is left unchecked.
  for (int i : {0, 1}) {
    EXPECT_TRUE(ranked[i]["ok"]);
    EXPECT_TRUE(ranked[i]["latencyMs"].is_number_unsigned());
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.header("User-Agent"), "Quorvane/0.1 (mirror-probe)");
  }

  server.serve(kTinyPath, Route{.status = 405});
  server.clear_requests();
  ranked = harness.ok("probe_model_mirrors");
  EXPECT_EQ(ranked[0]["error"], "HTTP 405 Method Not Allowed");
  // Three sources, one request each. The 405 counts as an answer, even though it refuses the HEAD
  // method itself.
  EXPECT_EQ(server.requests().size(), 3U) << "an answered HEAD is not followed by a GET";

  Json unreachable = {{"model_hub_base", "http://127.0.0.1:1/hub/"},
                      {"model_mirror_base", "http://127.0.0.1:1/mirror/"},
                      {"allow_loopback_http", true}};
  // Rewrites the file that the environment variable already names; the running app uses the new
  // addresses at the next command, without a restart.
  sandbox.write_file(sandbox.root() / "endpoints.json", unreachable.dump());
  ranked = harness.ok("probe_model_mirrors");
  std::vector<std::string> order;
  for (const auto& row : ranked) {
    order.push_back(row["id"]);
    EXPECT_FALSE(row["ok"]);
    EXPECT_TRUE(row["latencyMs"].is_null());
    EXPECT_FALSE(row["error"].get<std::string>().empty());
  }
  // With no latency to rank by, the sources keep the order in which they are listed.
  EXPECT_EQ(order, (std::vector<std::string>{"huggingface", "hf-mirror", "hf-fastly"}));
}

}  // namespace
}  // namespace qv

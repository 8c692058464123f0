// quorvane-invoke run as a program of its own, as a script would run it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The command answers as soon as the download is under way; the tool must not end before the
// download does, or the work dies with it and leaves a partial file.
TEST(InvokeTool, WaitsForTheDownloadItStartedBeforeItExits) {
  testing::Sandbox sandbox;
  test::TestServer server(sandbox.root() / "server");
  sandbox.write_file(sandbox.root() / "endpoints.json",
                     Json{{"model_hub_base", server.url("/hub/")}, {"allow_loopback_http", true}}.dump());
  sandbox.set_env(kEndpointsFileVariable, (sandbox.root() / "endpoints.json").string());
  // The tool finds the project root from its own place, so the models folder is named in the
  // settings it reads.
  const fs::path models = sandbox.sub("models");
  ASSERT_TRUE(set_models_directory(models.string()).ok());
  // The smallest size that counts as a whole tiny model, paced over a few seconds.
  std::string model(60'000'000, 'm');
  model.replace(0, 4, "lmgg");
  sandbox.write_file(sandbox.root() / "served.bin", model);
  server.serve("/hub/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin",
               test::Route{.file = sandbox.root() / "served.bin", .bytes_per_second = 20'000'000});

  auto run = platform::run_to_end(
      {.program = QUORVANE_INVOKE, .args = {"download_whisper_model", R"({"modelId":"tiny"})"}}, 120s);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(run->status.code, 0) << run->stderr_text;
  EXPECT_NE(run->stderr_text.find(R"("phase":"done")"), std::string::npos) << run->stderr_text;
  ASSERT_TRUE(fs::exists(models / "ggml-tiny.bin"));
  EXPECT_TRUE(sandbox.read_file(models / "ggml-tiny.bin") == model) << "the whole model, byte for byte";
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
}

// Commands given one after another run in one process, in order, each answered on a line of its
// own; the first that fails ends the run, and a command line that does not read runs nothing.
TEST(InvokeTool, RunsSeveralCommandsInOrderAndStopsAtTheFirstFailure) {
  testing::Sandbox sandbox;
  const std::string missing = (sandbox.root() / "missing.mp4").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::size_t answers;      // lines on standard output
    std::string last_answer;  // the start of the last one
  };
  const Case cases[] = {
      {{"get_app_version", "{}", "probe_media", Json{{"path", missing}}.dump(), "get_app_version", "{}"},
       1,
       2,
       "{\"ok\":false,\"value\":\"File not found: " + missing + "\"}"},
      {{"get_app_version", "{}", "get_app_version", "{}"}, 0, 2, "{\"ok\":true,\"value\":\""},
      {{"get_app_version", "{}", "no_such_command", "{}"}, 2, 1, "{\"ok\":true,\"value\":\""},
      {{"get_app_version", "{}", "get_app_version"}, 2, 0, ""},
      {{"get_app_version", "{}", "get_app_version", "{not json"}, 2, 0, ""},
  };
  for (const auto& test_case : cases) {
    const std::string named = test_case.args[2];
    auto run = platform::run_to_end({.program = QUORVANE_INVOKE, .args = test_case.args}, 30s);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.code, test_case.code) << named << ": " << run->stderr_text;
    const std::string& out = run->stdout_text;
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), test_case.answers) << named << out;
    if (test_case.answers == 0) continue;
    const auto last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last == std::string::npos ? 0 : last + 1).rfind(test_case.last_answer, 0), 0u) << out;
  }
}

// Run from a build folder inside a checkout, the tool uses the models folder the program uses, in
// the user's data folder, and leaves the checkout as it found it.
TEST(InvokeTool, UsesTheProgramsModelsFolderAndCreatesNothingInTheCheckout) {
  testing::Sandbox sandbox;
  const fs::path tool = sandbox.project() / "build" / "quorvane-invoke";
  fs::create_directories(tool.parent_path());
  fs::copy_file(QUORVANE_INVOKE, tool);

  auto run = platform::run_to_end({.program = tool, .args = {"get_models_storage"}}, 30s);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->status.code, 0) << run->stderr_text;
  const Json answer = Json::parse(run->stdout_text);
  EXPECT_EQ(fs::path(answer["value"]["path"].get<std::string>()), sandbox.app_data() / "models");
  EXPECT_FALSE(fs::exists(sandbox.project() / "vendor")) << "the checkout holds nothing new";
}

}  // namespace
}  // namespace qv

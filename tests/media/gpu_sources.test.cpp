/*
 * Checks the lists of GPU build sources and the rule for offering them, through dispatched
 * commands and by direct calls. The endpoints variable ties the cases together: the first clears
 * it and pins the default rows, the second points it at a table in the sandbox. A source without a
 * usable table entry stays in its list, marked unavailable, so the tests look at labels as well as
 * at row counts.
 */
#include "media/gpu_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& option : list) ids.push_back(option["id"]);
  return ids;
}

TEST(GpuSources, ThreeListsInTableOrderWithOneRecommendedSourcePerKind) {
  testing::Sandbox sandbox;
  // A variable inherited from the environment could put another table behind the texts expected
  // below.
  sandbox.unset_env(kEndpointsFileVariable);
  testing::DispatchHarness harness;
  const Json all = harness.ok("list_whisper_gpu_mirrors");
  EXPECT_THAT(ids_of(all), ElementsAre("github-cuda118", "sourceforge-cuda118", "ghproxy-cuda118", "github-cuda124",
                                       "sourceforge-cuda124", "github-vulkan", "ghproxy-vulkan"));
  // Comparing the compact text also pins key order. The row is recommended although its size is
  // unavailable, so one flag does not follow from the other.
  const std::string vulkan_row =
      R"j({"id":"github-vulkan","label":"GitHub — Vulkan (AMD / Intel / any)","hint":"Community Vulkan build )j"
      R"j(with libggml-vulkan.so. Best for AMD, Intel Arc, and iGPUs; also works on NVIDIA without CUDA.",)j"
      R"j("sizeLabel":"unavailable","recommended":true,"kind":"vulkan"})j";
  EXPECT_EQ(to_compact_json(all[5]), vulkan_row);
  EXPECT_EQ(all[2]["hint"], "GitHub via ghfast.top. Try if GitHub is slow (UTC+8).");

  // The two lists split the seven rows above by kind, 5 + 2, and each must carry one
  // recommendation of its own.
  for (const auto& [command, kind, count] : {std::tuple{"list_whisper_cuda_mirrors", "cuda", 5},
                                             std::tuple{"list_whisper_vulkan_mirrors", "vulkan", 2}}) {
    const Json list = harness.ok(command);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count)) << command;
    int recommended = 0;
    for (const auto& option : list) {
      EXPECT_EQ(option["kind"], kind);
      recommended += option["recommended"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(recommended, 1) << command;
  }
}

TEST(GpuSources, OnlyASourceWithSizeAndAWellFormedDigestIsOffered) {
  testing::Sandbox sandbox;
  // Sixty-four hex digits in upper case are accepted. The two Vulkan entries below each break one
  // rule: substr(1) leaves 63 digits, and adding "x" restores the length of 64 with a character
  // that is not hex.
  const std::string digest(64, 'F');
  auto build = [](const std::string& sha) {
    return Json{{"url", "https://127.0.0.1:9/a.zip"}, {"expected_bytes", 5}, {"size_label", "~5 B"}, {"sha256", sha}};
  };
  const std::filesystem::path file = sandbox.root() / "endpoints.json";
  sandbox.write_file(file, to_compact_json(Json{{"gpu_build_proxy_prefix", "https://proxy.example/"},
                                                {"gpu_builds",
                                                 {{"github-cuda118", build(digest)},
                                                  {"ghproxy-vulkan", build(digest.substr(1))},
                                                  {"github-vulkan", build(digest.substr(1) + "x")}}}}));
  sandbox.set_env(kEndpointsFileVariable, file.string());

  std::vector<std::string> size_labels;
  for (const auto& option : list_whisper_gpu_mirrors()) size_labels.push_back(option.size_label);
  EXPECT_THAT(size_labels, ElementsAre("~5 B", "unavailable", "unavailable", "unavailable", "unavailable",
                                       "unavailable", "unavailable"));
  // The host in the hint comes from the configured prefix, with scheme and trailing slash dropped.
  EXPECT_EQ(list_whisper_vulkan_mirrors()[1].hint, "Same Vulkan build via proxy.example when GitHub is slow (UTC+8).");
  EXPECT_TRUE(gpu_build_offered(GpuKind::cuda));
  EXPECT_FALSE(gpu_build_offered(GpuKind::vulkan));

  // The variable still names the same path, so this passes only if the file is read again after
  // the earlier calls.
  sandbox.write_file(file, "{broken");
  EXPECT_FALSE(gpu_build_offered(GpuKind::cuda)) << "an unreadable table offers nothing";
}

}  // namespace
}  // namespace qv

#include "platform/display_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The window chooses WebKit's rendering from this: a wrong "yes" leaves a machine without a GPU
// rasterizing every frame through software OpenGL.
TEST(GpuRenderNode, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> entries;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"card0"}, false},  // a display-only driver (a virtual machine's frame buffer)
      {{"by-path", "card0", "renderD128"}, true},
      {{"card1", "renderD129"}, true},
  };
  for (const Case& c : cases) {
    testing::Sandbox sandbox;
    const fs::path dri = sandbox.sub("dri");
    for (const std::string& name : c.entries) sandbox.write_file(dri / name, "");
    EXPECT_EQ(has_gpu_render_node(dri), c.expected) << ::testing::PrintToString(c.entries);
  }
  testing::Sandbox sandbox;
  EXPECT_FALSE(has_gpu_render_node(sandbox.root() / "no-such-folder"));
}

}  // namespace
}  // namespace qv::platform

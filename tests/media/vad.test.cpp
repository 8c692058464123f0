// The children of speech detection under the job's control: the decode ends at the cancel.
#include "media/vad.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "media/stalled_media.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(SpeechDecode, ADecodeThatHangsEndsAtTheCancel) {
  testing::Sandbox sandbox;
  const auto stalled = testing::stalled_media(sandbox.root());
  auto cancel = make_cancel_flag();
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_speech_energy(stalled.string(), cancel).error(), "Speech detection cancelled.");
  EXPECT_EQ(detect_speech_segments(stalled.string(), cancel).error(), "Speech detection cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace qv

/*
 * Checks which video encoders are offered to the user. encoders_named_in searches FFmpeg's encoder
 * list for the rows of a fixed table, and the list_video_encoders command adds a short test encode
 * for the NVENC rows. The command is run with the system's FFmpeg, with a shell script that logs
 * its test encodes, and with paths that cannot be started, the last two chosen through
 * QUORVANE_FFMPEG.
 */
#include "export/video_encoders.h"

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::DispatchHarness;
using testing::Sandbox;

std::vector<std::string> ids(const std::vector<VideoEncoderOption>& options) {
  std::vector<std::string> result;
  for (const auto& option : options) result.push_back(option.id);
  return result;
}

// The same for the command's reply, which must be an array of objects with a text "id".
std::vector<std::string> ids(const Json& answer) {
  std::vector<std::string> result;
  for (const auto& option : answer) result.push_back(option["id"]);
  return result;
}

TEST(VideoEncoderList, TableRowsNamedByFfmpegInTableOrder) {
  // The input names the encoders in another order than the result, which shows that the table
  // decides the order.
  const auto named = encoders_named_in(" V....D h264_nvenc  NVIDIA\n V....D libx265   x265\n V....D libx264 x264\n");
  EXPECT_EQ(ids(named), (std::vector<std::string>{"libx264", "libx265", "h264_nvenc"}));
  EXPECT_EQ(named[0].label, "H.264 \u2014 CPU (libx264)");
  EXPECT_EQ(named[2].label, "H.264 \u2014 NVIDIA NVENC");

  EXPECT_EQ(ids(encoders_named_in(" V....D libx264rgb  RGB\n")), std::vector<std::string>{"libx264"})
      << "a substring names the row";
  // When no table row is named, libx264 is offered anyway, so the list is never empty.
  EXPECT_EQ(ids(encoders_named_in(" V..... mpeg4\n V..... libvpx-vp9\n")), std::vector<std::string>{"libx264"});
  const auto fallback = encoders_named_in("");
  ASSERT_EQ(fallback.size(), 1U);
  // The fallback entry has its own label, without the "CPU" that the table row for the same id
  // carries.
  EXPECT_EQ(to_compact_json(Json(fallback[0])), R"json({"id":"libx264","label":"H.264 (libx264)"})json");
  // The names are found without the flag columns or line breaks of a real list, because the text
  // is searched as a whole.
  EXPECT_EQ(ids(encoders_named_in("av1_nvenc libaom-av1 libsvtav1 hevc_nvenc")),
            (std::vector<std::string>{"libsvtav1", "libaom-av1", "hevc_nvenc", "av1_nvenc"}));
}

TEST(VideoEncoderList, DebiansFfmpegOffersTheProcessorEncodersAndNoNvencWithoutADriver) {
  Sandbox sandbox;
  DispatchHarness harness;
  // Debian's FFmpeg lists h264_nvenc and hevc_nvenc; without an NVIDIA driver they cannot encode.
  EXPECT_EQ(ids(harness.ok("list_video_encoders")),
            (std::vector<std::string>{"libx264", "libx265", "libsvtav1", "libaom-av1"}));
}

// FFmpeg with a driver for one NVENC encoder only: it lists three, and a test encode works for
// hevc_nvenc alone. Every test encode is logged.
fs::path ffmpeg_with_one_working_nvenc(const Sandbox& sandbox) {
  const fs::path folder = sandbox.sub("ffmpeg");
  // The first pattern answers the list request and exits with 1 on purpose. Any other call counts
  // as a test encode and is logged before its exit status is chosen, so failed attempts are
  // counted too.
  sandbox.write_file(folder / "ffmpeg", "#!/bin/sh\n"
                                        "case \"$*\" in\n"
                                        "  *-encoders*) printf ' V....D libx264rgb\\n V....D h264_nvenc\\n V....D "
                                        "hevc_nvenc\\n V....D av1_nvenc\\n'; exit 1;;\n"
                                        "  *) echo \"$*\" >> '" + (folder / "test-encodes").string() + "'\n"
                                        "     case \"$*\" in *hevc_nvenc*) exit 0;; *) exit 1;; esac;;\n"
                                        "esac\n");
  // write_file alone does not make the script executable, and FFmpeg could not be started without
  // this.
  fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
  return folder;
}

TEST(VideoEncoderList, NvencEncodersAreOfferedOnlyWhenAOneFrameEncodeWorksAskedOncePerRun) {
  Sandbox sandbox;
  const fs::path folder = ffmpeg_with_one_working_nvenc(sandbox);
  sandbox.set_env("QUORVANE_FFMPEG", (folder / "ffmpeg").string());
  DispatchHarness harness;

  EXPECT_EQ(ids(harness.ok("list_video_encoders")), (std::vector<std::string>{"libx264", "hevc_nvenc"}))
      << "the exit status of the list is not looked at";
  EXPECT_EQ(ids(harness.ok("list_video_encoders")), (std::vector<std::string>{"libx264", "hevc_nvenc"}));
  const std::string log = sandbox.read_file(folder / "test-encodes");
  // Three lines for two calls: one test encode for each NVENC encoder, none for libx264, and none
  // repeated by the second call, which would have made six.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find("-frames:v 1 -c:v h264_nvenc -f null -"), std::string::npos) << log;
}

TEST(VideoEncoderList, FfmpegMissingOrNotStarting) {
  Sandbox sandbox;
  DispatchHarness harness;
  sandbox.set_env("QUORVANE_FFMPEG", (sandbox.root() / "nope").string());
  // A missing file is reported with the variable's name before any start is attempted. The second
  // path exists but lacks execute permission, so it fails only at the start. Both use one harness,
  // so the first failure must not be remembered.
  EXPECT_EQ(harness.error("list_video_encoders"), "QUORVANE_FFMPEG points to missing file: " +
                                                      (sandbox.root() / "nope").string());
  sandbox.write_file(sandbox.root() / "not-executable", "");
  sandbox.set_env("QUORVANE_FFMPEG", (sandbox.root() / "not-executable").string());
  EXPECT_EQ(harness.error("list_video_encoders"), "Failed to run ffmpeg: Permission denied");
}

}  // namespace
}  // namespace qv

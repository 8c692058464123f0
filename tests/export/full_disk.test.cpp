// Exports onto a disk that fills up: a small tmpfs mounted in a mount namespace of the test's own
// (as root, else inside a user namespace), with the export run by quorvane-invoke inside it, as
// the window would run it. FFmpeg 5.1 ends some of these runs with exit code 0 and a file cut short.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "media/test_media.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Mounts a 512 KiB tmpfs on $0, puts "an earlier export" at $0/$1, fills all but 48 KiB, runs the
// rest, then reports what the export left: the earlier file's bytes and the folder's names.
constexpr const char* kOnAFullDisk =
    "mount -t tmpfs -o size=512k quorvane-full \"$0\" || exit 90\n"
    "name=$1; shift\n"
    "printf 'an earlier export' > \"$0/$name\"\n"
    "head -c 475000 /dev/zero > \"$0/filler\"\n"
    "\"$@\"\n"
    "echo \"@kept:$(cat \"$0/$name\")\"\n"
    "echo \"@names:$(ls \"$0\" | tr '\\n' ' ')\"\n";

// The command prefix that gives a mount namespace where tmpfs may be mounted, or why there is none.
std::optional<std::vector<std::string>> mount_namespace(const fs::path& probe_folder, std::string& why_not) {
  for (std::vector<std::string> prefix : {std::vector<std::string>{"unshare", "--mount"},
                                          std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"}}) {
    std::vector<std::string> args(prefix.begin() + 1, prefix.end());
    args.insert(args.end(), {"mount", "-t", "tmpfs", "-o", "size=64k", "probe", probe_folder.string()});
    auto probe = platform::run_to_end({.program = prefix.front(), .args = args}, 20s);
    if (probe && probe->status.success()) return prefix;
    why_not += prefix.back() + ": " + (probe ? probe->stderr_text : probe.error()) + "; ";
  }
  return std::nullopt;
}

struct FullDiskExport {
  std::string answer;  // quorvane-invoke's line: {"ok":…,"value":…}
  std::string kept;    // the earlier file's bytes afterwards
  std::string names;   // the folder's entries afterwards
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    launcher_ = mount_namespace(sandbox_.sub("probe"), why_not);
    if (!launcher_) GTEST_SKIP() << "no mount namespace with tmpfs here: " << why_not;
    source_ = sandbox_.root() / "busy.mp4";
    // A busy picture, so that neither the copy nor the encode fits in the room left.
    testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                         "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", source_.string()});
  }

  FullDiskExport run(const std::string& command, Json args, const std::string& output_name) {
    const fs::path folder = sandbox_.sub("full-" + output_name);
    args["videoPath"] = source_.string();
    args["outputPath"] = (folder / output_name).string();
    std::vector<std::string> line(launcher_->begin() + 1, launcher_->end());
    line.insert(line.end(), {"sh", "-c", kOnAFullDisk, folder.string(), output_name, QUORVANE_INVOKE, command,
                             to_compact_json(args)});
    auto ran = platform::run_to_end({.program = launcher_->front(), .args = line}, 120s);
    EXPECT_TRUE(ran.ok()) << ran.error();
    if (!ran) return {};
    EXPECT_NE(ran->status.code, 90) << ran->stderr_text;
    FullDiskExport seen;
    const std::string& out = ran->stdout_text;
    seen.answer = out.substr(0, out.find('\n'));
    const auto kept = out.find("@kept:");
    const auto names = out.find("@names:");
    if (kept != std::string::npos && names != std::string::npos) {
      seen.kept = out.substr(kept + 6, names - kept - 7);
      seen.names = out.substr(names + 7, out.find('\n', names) - names - 7);
    }
    return seen;
  }

  testing::Sandbox sandbox_;
  std::optional<std::vector<std::string>> launcher_;
  fs::path source_;
};

Json soft_args() {
  return {{"primarySrtContent", "1\n00:00:00,000 --> 00:00:01,000\nHello\n"}, {"primaryLang", "en"}};
}

Json burn_args() {
  return {{"assContent",
           "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"},
          {"forceStyle", ""},
          {"videoCodec", "libx264"},
          {"crf", 18},
          {"encoderPreset", "ultrafast"},
          {"exportPreset", "source"},
          {"audioCopy", true},
          {"audioChannels", "auto"},
          {"audioBitrateKbps", 128},
          {"audioSampleRateHz", 0},
          {"fpsMode", "source"}};
}

// Whatever the container, an export the disk could not take fails with the system's words near
// the start of the text (the export strip shows 120 characters), and the earlier file stays.
TEST_F(FullDisk, AnExportTheDiskCannotTakeFailsNamesTheCauseAndKeepsTheEarlierFile) {
  const std::tuple<std::string, Json, std::string> cases[] = {
      {"export_soft_mux", soft_args(), "talk_subs.mkv"},
      {"export_soft_mux", soft_args(), "talk_subs.mp4"},
      {"export_soft_mux", soft_args(), "talk_subs.mov"},
      {"export_burn", burn_args(), "talk_burned.mkv"},
      {"export_burn", burn_args(), "talk_burned.mp4"},
  };
  for (const auto& [command, args, output_name] : cases) {
    const FullDiskExport seen = run(command, args, output_name);
    const Json answer = Json::parse(seen.answer.empty() ? "{}" : seen.answer, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << output_name << ": " << seen.answer;
    EXPECT_EQ(answer.value("ok", true), false) << output_name << ": " << seen.answer;
    const std::string error = answer.value("value", std::string());
    EXPECT_NE(error.substr(0, 120).find("No space left on device"), std::string::npos) << output_name << ": " << error;
    EXPECT_EQ(seen.kept, "an earlier export") << output_name;
    EXPECT_EQ(seen.names, "filler " + output_name + " ") << output_name << ": the temporary file stays behind";
  }
}

}  // namespace
}  // namespace qv

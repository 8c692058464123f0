/*
 * Runs run_ffmpeg_with_progress against the real FFmpeg and against small shell scripts that take
 * its place, and checks what comes back. A run takes a program, its arguments, a cancel flag and a
 * position callback, and ends either well or with an error text drawn from the log, the exit
 * status, the failed start or the cancel. The scripts are written into a Sandbox, which has to
 * live until the run is over. Several tests need an FFmpeg with lavfi that can be found on the
 * path.
 */
#include "export/export_runner.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "export/disc_rip.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ffmpeg() {
  // The path is searched once per process. If nothing is found the bare name stays, so the failure
  // shows up in the test that starts it.
  static const fs::path found = platform::find_on_path("ffmpeg").value_or("ffmpeg");
  return found;
}

// A stand-in for FFmpeg that ends with exit code `code` after writing `stderr_text`.
fs::path failing_program(const testing::Sandbox& sandbox, const std::string& stderr_text, int code) {
  // The name is fixed, so a second call in the same sandbox replaces the first script; run each
  // one before asking for the next.
  const fs::path script = sandbox.root() / "failing-ffmpeg";
  // The text becomes printf's format inside single quotes. A backslash followed by n therefore
  // turns into a line break when the script runs, while a percent sign or a single quote in the
  // text would change the script.
  sandbox.write_file(script, "#!/bin/sh\nprintf '" + stderr_text + "' >&2\nexit " + std::to_string(code) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Lavfi colour for `seconds` into the null muxer, read at its natural pace, so it runs about
// that long without keeping a processor busy.
std::vector<std::string> paced_encode(int seconds) {
  return {"-v", "error", "-re", "-f", "lavfi", "-i", "color=c=black:s=32x32:r=10:d=" + std::to_string(seconds),
          "-f", "null", "-"};
}

TEST(ExportRunner, ProgressLines) {
  // FFmpeg's out_time_ms counts microseconds despite its name: 62500000 / 1000000 is 62.5, the
  // same as 1 * 60 + 2.5 from out_time. Only these two keys give a position, and a clock value
  // needs exactly three parts.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"out_time_ms=62500000", 62.5},
      {"out_time=00:01:02.500000", 62.5},
      {"  out_time=00:01:02.500000 \r", 62.5},
      {"out_time=-00:00:00.040000", 0.04},
      {"out_time_ms=0", 0.0},
      {"out_time=N/A", std::nullopt},
      {"out_time_ms=N/A", std::nullopt},
      {"out_time=01:02", std::nullopt},
      {"out_time=1:2:3:4", std::nullopt},
      {"out_time_us=62500000", std::nullopt},
      {"frame=12", std::nullopt},
      {"progress=continue", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, seconds] : cases) EXPECT_EQ(parse_progress_line(line), seconds) << line;
}

TEST(ExportRunner, ReportsEveryPositionOnTheCallersThreadAndSucceeds) {
  std::vector<double> positions;
  const auto caller = std::this_thread::get_id();
  bool other_thread = false;
  auto run = run_ffmpeg_with_progress(
      ffmpeg(), {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=32x32:r=25:d=2", "-f", "null", "-"},
      make_cancel_flag(), [&](double position) {
        // Or-ing keeps a single report from another thread visible, even if later ones arrive on
        // the right thread.
        other_thread |= std::this_thread::get_id() != caller;
        positions.push_back(position);
      });
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_FALSE(other_thread);
  ASSERT_FALSE(positions.empty());
  // The clip is 2 s at 25 frames a second, so the tolerance is two and a half frames.
  EXPECT_NEAR(positions.back(), 2.0, 0.1);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST(ExportRunner, FailureTextIsTheLogsLastMessagesOrTheExitStatus) {
  testing::Sandbox sandbox;
  // The doubled backslashes reach the script's printf, which writes the real line ends. The error
  // has no carriage returns and no final line break, and an empty log falls back to the exit
  // status.
  const std::pair<std::string, std::string> cases[] = {
      {"first\\nsecond\\n", "first\nsecond"},
      {"first\\r\\nsecond", "first\nsecond"},
      {"", "exit code 1"},
  };
  for (const auto& [written, text] : cases) {
    auto run = run_ffmpeg_with_progress(failing_program(sandbox, written, 1), {}, make_cancel_flag(), {});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), text);
  }
  auto real = run_ffmpeg_with_progress(ffmpeg(), {"-i", "/no/such/video.mp4", "-f", "null", "-"},
                                       make_cancel_flag(), {});
  ASSERT_FALSE(real.ok());
  EXPECT_EQ(real.error(), "/no/such/video.mp4: No such file or directory");
}

// FFmpeg started the way every export starts it: "-hide_banner", so its banner never hides the cause.
TEST(ExportRunner, TheStartOfAFailureNamesItsCauseAndAKilledFfmpegSaysSo) {
  testing::Sandbox sandbox;
  const fs::path rip = testing::disc_rip(sandbox.root() / "rip");
  // Every subtitle stream into SubRip, the source's bitmap track included, as exports once asked:
  // FFmpeg notes the codec options each stream has twice before it names the cause.
  auto bitmap = run_ffmpeg_with_progress(
      ffmpeg(), {"-y", "-i", rip.string(), "-map", "0", "-c", "copy", "-c:s", "srt", (sandbox.root() / "o.mkv").string()},
      make_cancel_flag(), {});
  ASSERT_FALSE(bitmap.ok());
  // The search stops at 120 characters because the export strip shows no more than that; a cause
  // further on would be lost to the user.
  EXPECT_NE(bitmap.error().substr(0, 120).find("Subtitle encoding currently only possible from text to text or bitmap"),
            std::string::npos)
      << bitmap.error();

  // The real FFmpeg, started through a script that leaves its process id behind, killed mid-encode.
  const fs::path pid_file = sandbox.root() / "ffmpeg.pid";
  const fs::path wrapper = sandbox.root() / "ffmpeg-pid";
  // exec lets FFmpeg take over the shell's process, so the id written beforehand is FFmpeg's own
  // and the signal ends the very process the runner waits for.
  sandbox.write_file(wrapper, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec '" + ffmpeg().string() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  // The script writes its id before FFmpeg starts, so the file is there by the first position
  // report. The 60 s paced clip leaves ample time for the kill to land mid-encode.
  auto killed = run_ffmpeg_with_progress(wrapper, paced_encode(60), make_cancel_flag(), [&](double) {
    if (fs::exists(pid_file)) ::kill(std::stoi(sandbox.read_file(pid_file)), SIGKILL);
  });
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "killed by signal 9 (SIGKILL)");
}

TEST(ExportRunner, AFloodOfLogGivesAtMost16KiBEndingInTheCause) {
  testing::Sandbox sandbox;
  // 10 MB of decoder complaints, then the cause, as a damaged source on a full disk gives them.
  const fs::path flood = sandbox.root() / "flooding-ffmpeg";
  // head ends the otherwise endless yes after 10000000 bytes. That is far more than a pipe holds,
  // so the log has to be read while the program runs, or the script would block and never reach
  // its exit.
  sandbox.write_file(flood,
                     "#!/bin/sh\nyes '[h264 @ 0x55d0] error while decoding MB 12 7, bytestream -5' | head -c 10000000 >&2\n"
                     "echo 'Error writing trailer: No space left on device' >&2\nexit 1\n");
  fs::permissions(flood, fs::perms::owner_all);
  auto run = run_ffmpeg_with_progress(flood, {}, make_cancel_flag(), {});
  ASSERT_FALSE(run.ok());
  EXPECT_LE(run.error().size(), 16U * 1024);
  // The cause is written last, so the limit has to cut from the front of the log and keep its end.
  EXPECT_TRUE(run.error().ends_with("Error writing trailer: No space left on device")) << run.error().substr(0, 200);
}

TEST(ExportRunner, AProgramThatCannotStart) {
  auto run = run_ffmpeg_with_progress("/no/such/ffmpeg", {}, make_cancel_flag(), {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Failed to run ffmpeg (/no/such/ffmpeg): No such file or directory");
}

TEST(ExportRunner, ACancelFlagAlreadySetStopsFfmpegInTheFirstRound) {
  auto cancel = make_cancel_flag();
  // Set before the start, so the run has to notice the flag without help from a position report.
  cancel->store(true);
  const auto started = std::chrono::steady_clock::now();
  auto run = run_ffmpeg_with_progress(ffmpeg(), paced_encode(60), cancel, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Export cancelled.");
  // The paced clip would take about 60 s, so ending within 30 s shows that FFmpeg was stopped and
  // did not simply finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(ExportRunner, CancelMidRunKillsFfmpeg) {
  auto cancel = make_cancel_flag();
  const auto started = std::chrono::steady_clock::now();
  int reports = 0;
  // The callback runs on the calling thread, so the plain counter needs no lock. The flag is set
  // from inside the first report, which proves that FFmpeg was already encoding.
  auto run = run_ffmpeg_with_progress(ffmpeg(), paced_encode(60), cancel, [&](double) {
    if (++reports == 1) cancel->store(true);
  });
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Export cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "FFmpeg ran on after the cancel";
}

}  // namespace
}  // namespace qv

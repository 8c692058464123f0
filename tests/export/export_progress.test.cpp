/*
 * Checks the sums and texts behind export progress events, then the reporter that sends them. The
 * plain functions come first: a probed duration is given a floor, a position over that duration
 * becomes a percentage, and the percentage feeds the remaining time. The reporter tests hand
 * made-up time points to report(), so nothing here sleeps, and read back what a recording sink
 * received under kExportProgressEvent. Where JSON is compared as a whole string, key order and
 * nulls are held fixed along with the values.
 */
#include "export/export_progress.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = ExportProgressReporter::Clock;

TEST(ExportProgress, DurationBelowATenthOfASecondCountsAsATenth) {
  // NaN compares false with every number, so a bare "less than 0.1" check would let it through; it
  // has to end up at 0.1 like a missing duration.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<std::optional<double>, double> cases[] = {
      {std::nullopt, 0.1}, {0.0, 0.1}, {0.05, 0.1}, {0.1, 0.1}, {nan, 0.1}, {0.11, 0.11}, {100.0, 100.0}};
  for (const auto& [probed, expected] : cases) EXPECT_EQ(progress_duration_secs(probed), expected);
  // One second over the 0.1 s floor would be 1000 percent, which the cap brings down to 99.
  EXPECT_EQ(running_percent(1.0, progress_duration_secs(std::nullopt)), 99.0);
}

TEST(ExportProgress, PercentIsHeldBetweenZeroAndNinetyNine) {
  EXPECT_EQ(running_percent(10, 100), 10.0);
  EXPECT_EQ(running_percent(-5, 100), 0.0);
  // A running export stops at 99 even at its last position; 100 comes only with the successful
  // outcome event.
  EXPECT_EQ(running_percent(100, 100), 99.0);
  EXPECT_DOUBLE_EQ(running_percent(12.5, 50), 25.0) << "not rounded";
}

TEST(ExportProgress, RemainingTimeOnlyOnceHalfASecondAndOnePercentAreDone) {
  // The arguments are position, percent and elapsed time: 5 s spent on 10 percent gives 5 * 90 /
  // 10 = 45 s to go.
  EXPECT_EQ(remaining_secs(10, 10, 5), 45.0);
  EXPECT_EQ(remaining_secs(0.4, 50, 5), std::nullopt);
  // Both limits are exclusive, so exactly 0.5 s here and exactly 1 percent below still give no
  // estimate.
  EXPECT_EQ(remaining_secs(0.5, 50, 5), std::nullopt);
  EXPECT_EQ(remaining_secs(2, 1, 5), std::nullopt);
  EXPECT_EQ(remaining_secs(2, 99, 0), 0.0);
}

TEST(ExportProgress, PositionTextIsWholeMinutesAndTwoDigitSeconds) {
  // Seconds are cut, not rounded, and minutes never roll over into hours: 3725 is 62 * 60 + 5, so
  // "62:05".
  const std::pair<double, const char*> cases[] = {
      {75.9, "1:15"}, {3725, "62:05"}, {59.99, "0:59"}, {60, "1:00"}, {-3, "0:00"}, {0, "0:00"}, {9.5, "0:09"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(position_text(seconds), text) << seconds;
  EXPECT_EQ(position_text(std::numeric_limits<double>::quiet_NaN()), "0:00");
}

TEST(ExportProgress, PayloadHasSortedKeysAndNullForNumbersThatAreNotFinite) {
  const ExportProgress progress{.phase = "encoding",
                                .message = "Encoding\u2026 0:01",
                                .progress_percent = std::numeric_limits<double>::quiet_NaN(),
                                .elapsed_secs = std::numeric_limits<double>::infinity(),
                                .eta_secs = 3.5};
  EXPECT_EQ(to_compact_json(Json(progress)),
            R"({"elapsedSecs":null,"etaSecs":3.5,"message":"Encoding… 0:01","phase":"encoding","progressPercent":null})");
  EXPECT_EQ(Json(ExportProgress{})["etaSecs"], nullptr);
}

TEST(ExportProgress, StartAndOutcomeEvents) {
  EXPECT_EQ(to_compact_json(Json(export_start(ExportKind::BurnIn))),
            R"({"elapsedSecs":0.0,"etaSecs":null,"message":"Encoding video…","phase":"encoding","progressPercent":0.0})");
  EXPECT_EQ(Json(export_start(ExportKind::SoftMux))["message"], "Muxing soft subtitles\u2026");
  // Success outranks the cancel flag: an export that finished although a cancel was also set is
  // still "done".
  const std::tuple<bool, bool, const char*, const char*, double> cases[] = {
      {true, false, "done", "Export complete", 100},
      {true, true, "done", "Export complete", 100},
      {false, true, "cancelled", "Export cancelled", 0},
      {false, false, "error", "Export failed", 0},
  };
  for (const auto& [succeeded, cancelled, phase, message, percent] : cases) {
    const Json outcome(export_outcome(succeeded, cancelled));
    EXPECT_EQ(outcome["phase"], phase);
    EXPECT_EQ(outcome["message"], message);
    EXPECT_EQ(outcome["progressPercent"], percent);
    EXPECT_EQ(outcome["elapsedSecs"], 0.0);
    EXPECT_EQ(outcome["etaSecs"], nullptr);
  }
}

TEST(ExportProgressReporter, SendsAtMostOneEventPer200Milliseconds) {
  auto events = std::make_shared<testing::RecordingEventSink>();
  const auto started = Clock::now();
  ExportProgressReporter reporter(AppHandle(events), ExportKind::SoftMux, 100, started);

  reporter.report(10, started + 5s);     // the first report always goes out
  reporter.report(11, started + 5150ms);  // 150 ms later: dropped
  reporter.report(12, started + 5199ms);  // still inside the 200 ms
  reporter.report(13, started + 5200ms);  // 200 ms after the first
  reporter.report(14, started + 5300ms);

  // The 200 ms count from the last event sent, not the last call: 5200 goes out 1 ms after a
  // dropped report, and 5300 is dropped because 5200 was sent.
  const auto sent = events->payloads(kExportProgressEvent);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(to_compact_json(sent[0]),
            R"({"elapsedSecs":5.0,"etaSecs":45.0,"message":"Muxing… 0:10","phase":"muxing","progressPercent":10.0})");
  EXPECT_EQ(sent[1]["message"], "Muxing\u2026 0:13");
  EXPECT_DOUBLE_EQ(sent[1]["elapsedSecs"].get<double>(), 5.2);
}

TEST(ExportProgressReporter, BurnInReportsEncoding) {
  auto events = std::make_shared<testing::RecordingEventSink>();
  const auto started = Clock::now();
  ExportProgressReporter reporter(AppHandle(events), ExportKind::BurnIn, 0.1, started);
  // 0.4 s of a 0.1 s duration is 400 percent, held at 99. The position is under half a second, so
  // the remaining time is null and not zero.
  reporter.report(0.4, started);
  const auto sent = events->payloads(kExportProgressEvent);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0]["phase"], "encoding");
  EXPECT_EQ(sent[0]["message"], "Encoding\u2026 0:00");
  EXPECT_EQ(sent[0]["progressPercent"], 99.0);
  EXPECT_EQ(sent[0]["etaSecs"], nullptr);
}

}  // namespace
}  // namespace qv

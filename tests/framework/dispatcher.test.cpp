/*
 * Runs a small table of test commands through the dispatcher and compares the replies with exact
 * values, error texts included. test_table binds commands that echo arguments, fail, throw, block
 * on a pool or look at shared state; most tests hand it to a fresh DispatchHarness and call
 * commands by name with JSON arguments, while the last test binds into a bare CommandTable. The
 * atomic release_slow links a test with a command running on another thread: it has to be false
 * before "slow" is invoked and true before its answer is awaited.
 */
#include "framework/dispatcher.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"

namespace qv {
namespace {

using testing::DispatchHarness;

// Echoes every argument kind back, so the tests see exactly what the dispatcher read.
Json echo_kinds(std::string text, std::optional<std::string> optional_text,
                std::optional<std::vector<std::string>> list, std::optional<double> number, std::uint32_t count,
                std::optional<std::uint32_t> optional_count, bool flag, std::optional<bool> optional_flag) {
  // Empty optionals are written as explicit nulls, not left out, so two replies can be compared as
  // whole objects.
  Json out = Json::object();
  out["text"] = text;
  out["optionalText"] = optional_text ? Json(*optional_text) : Json(nullptr);
  out["list"] = list ? Json(*list) : Json(nullptr);
  out["number"] = number ? Json(*number) : Json(nullptr);
  out["count"] = count;
  out["optionalCount"] = optional_count ? Json(*optional_count) : Json(nullptr);
  out["flag"] = flag;
  out["optionalFlag"] = optional_flag ? Json(*optional_flag) : Json(nullptr);
  return out;
}

Result<std::string> fails_with_own_text(std::string reason) { return fail("Could not read x: " + reason); }

// Written by the test thread and read by the pool thread, hence atomic. While it stays false,
// slow_pool_command keeps its thread busy without a time limit.
std::atomic<bool> release_slow{false};
std::string slow_pool_command() {
  while (!release_slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return "slow done";
}

std::string throws_inside() { throw std::runtime_error("boom"); }

// Keys are matched to parameters by position, so their order here has to follow the function's
// signature. Swapping two keys of the same type would still bind, but would feed the wrong values.
CommandTable test_table() {
  CommandTable table;
  table.add("echo_kinds", echo_kinds,
            {"text", "optionalText", "list", "number", "count", "optionalCount", "flag", "optionalFlag"});
  table.add("fails", fails_with_own_text, {"reason"});
  table.add("slow", slow_pool_command, {}, Runs::OnBlockingPool);
  table.add("throws", throws_inside);
  // The unary plus turns the lambda into a plain function pointer, the same form as the other
  // entries. The registry parameter has no key because it does not come from the JSON arguments.
  table.add("cancel_transcribe", +[](TranscribeRegistry& registry) -> Status {
    if (!cancel_job(registry.slot)) return fail("No transcription is running.");
    return {};
  });
  return table;
}

// Holds just the three required keys, so a test can add or spoil one key and know that the rest is
// valid.
Json minimal_echo_args() { return Json{{"text", "t"}, {"count", 7}, {"flag", true}}; }

TEST(Dispatcher, ReadsEveryArgumentKindAndTreatsAbsentAndNullOptionalsAlike) {
  DispatchHarness harness(test_table());
  // 4294967295 is the largest 32-bit unsigned value, so the top of the range must be accepted. A
  // key that no parameter is bound to must not make the call fail.
  Json full = {{"text", "hello"},   {"optionalText", "o"},   {"list", {"en", "de"}}, {"number", 12.5},
               {"count", 4294967295U}, {"optionalCount", 0}, {"flag", false},        {"optionalFlag", true},
               {"unknownKey", "ignored"}};
  Json echoed = harness.ok("echo_kinds", full);
  EXPECT_EQ(echoed["list"], Json({"en", "de"}));
  EXPECT_EQ(echoed["count"], 4294967295U);
  EXPECT_EQ(echoed["number"], 12.5);

  Json with_nulls = minimal_echo_args();
  for (const char* key : {"optionalText", "list", "number", "optionalCount", "optionalFlag"}) with_nulls[key] = nullptr;
  EXPECT_EQ(harness.ok("echo_kinds", with_nulls), harness.ok("echo_kinds", minimal_echo_args()));
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  DispatchHarness harness(test_table());
  struct Case {
    const char* key;
    Json value;  // null json with absent=true means: remove the key
    bool absent;
    std::string expected;
  };
  const std::string prefix = "invalid args `";
  // A value of the wrong kind gives "invalid type", while an integer outside the range gives
  // "invalid value": 4294967296 is one past the maximum, 23.5 is no integer. A bad list element is
  // reported under the key of its list, and a bad value in an optional key is an error, not an
  // absence.
  const Case cases[] = {
      {"text", nullptr, true, "invalid args `text` for command `echo_kinds`: command echo_kinds missing required key text"},
      {"text", nullptr, false, "invalid args `text` for command `echo_kinds`: invalid type: null, expected a string"},
      {"text", 5, false, "invalid args `text` for command `echo_kinds`: invalid type: integer `5`, expected a string"},
      {"count", -1, false, "invalid args `count` for command `echo_kinds`: invalid value: integer `-1`, expected u32"},
      {"count", 4294967296ULL, false,
       "invalid args `count` for command `echo_kinds`: invalid value: integer `4294967296`, expected u32"},
      {"count", 23.5, false,
       "invalid args `count` for command `echo_kinds`: invalid type: floating point `23.5`, expected u32"},
      {"count", nullptr, true, "invalid args `count` for command `echo_kinds`: command echo_kinds missing required key count"},
      {"flag", "true", false,
       "invalid args `flag` for command `echo_kinds`: invalid type: string \"true\", expected a boolean"},
      {"list", Json({"en", 3}), false,
       "invalid args `list` for command `echo_kinds`: invalid type: integer `3`, expected a string"},
      {"list", "en", false,
       "invalid args `list` for command `echo_kinds`: invalid type: string \"en\", expected a sequence"},
      {"number", "1", false, "invalid args `number` for command `echo_kinds`: invalid type: string \"1\", expected f64"},
      {"optionalCount", -1, false,
       "invalid args `optionalCount` for command `echo_kinds`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    // Starting again from valid arguments leaves one wrong key per case, so the error can come
    // from nowhere else.
    Json args = minimal_echo_args();
    if (c.absent) {
      args.erase(c.key);
    } else {
      args[c.key] = c.value;
    }
    EXPECT_EQ(harness.error("echo_kinds", args), c.expected) << c.key;
  }
}

TEST(Dispatcher, TheFirstFailingArgumentEndsTheCommand) {
  DispatchHarness harness(test_table());
  // Both `text` and `count` are wrong; only the first in parameter order is reported.
  EXPECT_EQ(harness.error("echo_kinds", {{"text", 1}, {"count", -1}, {"flag", true}}),
            "invalid args `text` for command `echo_kinds`: invalid type: integer `1`, expected a string");
}

TEST(Dispatcher, ABytesPayloadFailsEvenOptionalKeys) {
  DispatchHarness harness(test_table());
  auto reply = harness.call_with_bytes("echo_kinds");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "invalid args `text` for command `echo_kinds`: command echo_kinds expected a value for key "
                          "text but the IPC call used a bytes payload");
}

TEST(Dispatcher, NamesMustMatchExactly) {
  DispatchHarness harness(test_table());
  // An unknown name yields no reply at all, unlike a known command that fails, which yields a
  // reply with an error text.
  for (const char* name : {"Fails", "fails ", "fail", "", "FAILS"}) {
    EXPECT_FALSE(harness.call(name).has_value()) << "'" << name << "'";
  }
}

TEST(Dispatcher, CommandErrorsTravelUnchangedAndAThrowingCommandStillAnswers) {
  DispatchHarness harness(test_table());
  EXPECT_EQ(harness.error("fails", {{"reason", "Permission denied"}}), "Could not read x: Permission denied");
  EXPECT_EQ(harness.error("throws"), "Command throws failed: boom");
}

TEST(Dispatcher, InlineCommandsAnswerWhileAPoolCommandIsHeldBack) {
  DispatchHarness harness(test_table());
  // The flag is global and stays true once this test has run, so a repeated run in the same
  // process would not block without this reset.
  release_slow = false;
  std::promise<Reply> slow_answer;
  auto slow_future = slow_answer.get_future();
  // The callback holds a reference to slow_answer, so the promise has to live until the command
  // has answered; waiting on the future below sees to that.
  ASSERT_TRUE(harness.dispatcher().invoke(Request{"slow", Json::object(), false},
                                          [&](Reply reply) { slow_answer.set_value(std::move(reply)); }));

  // The slow command is still running, yet the cancel command answers at once.
  EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(harness.error("cancel_transcribe"), "No transcription is running.");

  release_slow = true;
  // The limit turns a pool command that never finishes into a test failure instead of an endless
  // wait.
  ASSERT_EQ(slow_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(slow_future.get().value, "slow done");
}

// The function takes one parameter, so zero keys and two keys are both refused. A refused add must
// leave no entry behind, or the correct binding that follows would be rejected as a duplicate.
TEST(CommandTable, BindingRefusesKeyCountMismatchesAndDuplicates) {
  CommandTable table;
  EXPECT_THROW(table.add("fails", fails_with_own_text), std::logic_error);
  EXPECT_THROW(table.add("fails", fails_with_own_text, {"a", "b"}), std::logic_error);
  table.add("fails", fails_with_own_text, {"reason"});
  EXPECT_THROW(table.add("fails", fails_with_own_text, {"reason"}), std::logic_error);
}

}  // namespace
}  // namespace qv

/*
 * Holds the command table that build_command_table returns against a hand-written copy of the
 * interface, then drives the same commands through a dispatcher without arguments. The first test
 * compares each bound entry's name, key order, argument kinds and place of running with the copy,
 * so a changed signature has to be changed in both places. The second sends an empty object to the
 * entries that are fit to be called blind and checks the wording for the first missing key. Both
 * walk the table rather than the copy, so a command listed here but not bound goes unnoticed by
 * them.
 */
#include "app/command_table.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

// The whole command interface the page speaks: every command with its JSON keys and kinds in
// the order they are taken. A command appears in the program's table once its work is built.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& command_interface() {
  // Built once, on the first call, and shared by reference afterwards. The argument lists are
  // vectors because their order is compared too: swapping path and content of write_text_file
  // would fail the test even though both are text. The kind strings have to match what
  // arg_kind_name returns, letter for letter.
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> commands = {
      {"transcribe",
       {{"path", "text"},
        {"primaryLanguage", "text"},
        {"secondaryLanguage", "optional text"},
        {"inputLanguages", "optional text list"},
        {"modelRelativePath", "text"},
        {"audioDurationSecs", "optional number"},
        {"speedPreset", "optional text"},
        {"preciseTiming", "optional boolean"}}},
      {"cancel_transcribe", {}},
      {"get_vad_status", {}},
      {"generate_speech_activity", {{"videoPath", "text"}, {"bucketMs", "optional 32-bit unsigned"}}},
      {"download_vad_model", {}},
      {"check_ffmpeg_available", {}},
      {"set_ffmpeg_executable_path", {{"path", "text"}}},
      {"probe_media", {{"path", "text"}}},
      {"extract_audio", {{"path", "text"}}},
      {"read_text_file", {{"path", "text"}, {"maxBytes", "optional 32-bit unsigned"}}},
      {"read_text_file_if_exists", {{"path", "text"}}},
      {"write_text_file", {{"path", "text"}, {"content", "text"}}},
      {"open_in_explorer", {{"path", "text"}}},
      {"remove_path_if_exists", {{"path", "text"}}},
      {"get_app_version", {}},
      {"get_distribution_channel", {}},
      {"default_videos_dir", {}},
      {"whisper_models_dir", {}},
      {"open_whisper_models_folder", {}},
      {"get_recovery_project_path", {}},
      {"take_startup_notices", {}},
      {"clear_recovery_project", {}},
      {"list_recovery_drafts", {}},
      {"take_over_recovery_draft", {{"path", "text"}}},
      {"discard_recovery_draft", {{"path", "text"}}},
      {"get_models_storage", {}},
      {"set_models_directory", {{"path", "optional text"}}},
      {"use_recommended_models_directory", {}},
      {"get_setup_wizard_status", {}},
      {"complete_setup_wizard", {}},
      {"get_editor_preferences", {}},
      {"set_editor_preferences", {{"patch", "object"}}},
      {"get_system_ui_language", {}},
      {"check_for_updates", {}},
      {"check_for_updates_auto", {}},
      {"snooze_update_check", {}},
      {"open_update_download", {{"url", "text"}}},
      {"list_whisper_models", {}},
      {"download_whisper_model", {{"modelId", "text"}, {"mirrorId", "optional text"}}},
      {"cancel_whisper_model_download", {{"modelId", "text"}}},
      {"list_whisper_model_mirrors", {}},
      {"probe_model_mirrors", {}},
      {"delete_whisper_model", {{"modelId", "text"}}},
      {"release_whisper_locks_cmd", {}},
      {"cleanup_partial_models", {}},
      {"get_transcribe_accel", {}},
      {"prepare_transcribe_accel", {}},
      {"list_whisper_gpu_mirrors", {}},
      {"list_whisper_cuda_mirrors", {}},
      {"list_whisper_vulkan_mirrors", {}},
      {"start_whisper_cuda_install", {{"mirrorId", "optional text"}}},
      {"start_whisper_gpu_install", {{"mirrorId", "optional text"}}},
      {"cancel_whisper_cuda_install", {}},
      {"whisper_cuda_install_active", {}},
      {"export_burn",
       {{"videoPath", "text"},
        {"assContent", "text"},
        {"outputPath", "text"},
        {"forceStyle", "text"},
        {"videoCodec", "text"},
        {"crf", "32-bit unsigned"},
        {"encoderPreset", "text"},
        {"exportPreset", "text"},
        {"audioCopy", "boolean"},
        {"audioChannels", "text"},
        {"audioBitrateKbps", "32-bit unsigned"},
        {"audioSampleRateHz", "32-bit unsigned"},
        {"fpsMode", "text"}}},
      {"export_soft_mux",
       {{"videoPath", "text"},
        {"primarySrtContent", "text"},
        {"secondarySrtContent", "optional text"},
        {"outputPath", "text"},
        {"primaryLang", "text"},
        {"secondaryLang", "optional text"}}},
      {"cancel_export", {}},
      {"list_video_encoders", {}},
      {"ensure_subtitle_font", {{"fontId", "text"}}},
      {"list_system_fonts", {}},
      {"get_translate_model_status", {}},
      {"download_translate_model", {}},
      {"cancel_translate_model_download", {}},
  };
  return commands;
}

// Commands expected to carry Runs::OnBlockingPool. The check works in both directions: a name
// missing here fails if its entry runs on the pool, and a name listed here fails if its entry does
// not.
const std::set<std::string> kOnBlockingPool = {"transcribe", "export_burn", "export_soft_mux"};

TEST(CommandTable, EveryBoundCommandTakesTheKeysAndKindsOfTheInterface) {
  // A map drops a repeated key from its initializer without a word, so the count shows an entry
  // pasted twice under one name, as well as one added or removed without a change to this number.
  ASSERT_EQ(command_interface().size(), 63U);
  CommandTable table = build_command_table();
  for (const auto& entry : table.entries()) {
    auto expected = command_interface().find(entry.name);
    // This has to stop the test, since expected is dereferenced below and would be the end
    // iterator for an unknown name.
    ASSERT_NE(expected, command_interface().end()) << entry.name << " is not a command of the interface";
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto& arg : entry.args) actual.emplace_back(arg.key, std::string(arg_kind_name(arg.kind)));
    EXPECT_EQ(actual, expected->second) << entry.name;
    EXPECT_EQ(entry.runs == Runs::OnBlockingPool, kOnBlockingPool.contains(entry.name)) << entry.name;
  }
}

TEST(CommandTable, BoundCommandsWithoutArgumentsRunOrNameTheirFirstMissingKey) {
  testing::Sandbox sandbox;
  testing::DispatchHarness harness;
  // Commands whose work reaches outside the sandbox or waits on purpose are left to their own tests.
  const std::set<std::string> not_called_blind = {"open_whisper_models_folder", "check_for_updates",
                                                  "check_for_updates_auto", "release_whisper_locks_cmd",
                                                  "prepare_transcribe_accel", "download_vad_model",
                                                  "download_translate_model", "list_video_encoders",
                                                  "probe_model_mirrors", "start_whisper_cuda_install",
                                                  "start_whisper_gpu_install"};
  for (const auto& entry : harness.dispatcher().table().entries()) {
    if (not_called_blind.contains(entry.name)) continue;
    // With no keys given, a command whose arguments are all optional, such as
    // set_models_directory, really runs here; for those the test asks just for an answer, not for
    // its value.
    auto reply = harness.call(entry.name, Json::object());
    ASSERT_TRUE(reply.has_value()) << entry.name << " was not handled";
    for (const auto& arg : entry.args) {
      // Optional kinds are passed over, so the reply must name the first required key in table
      // order. For write_text_file that is path, and the text ends in "command write_text_file
      // missing required key path"; content is not reported, hence the break. A new required kind
      // has to be added to this condition, or its keys go unchecked.
      if (arg.kind == ArgKind::Text || arg.kind == ArgKind::U32 || arg.kind == ArgKind::Boolean ||
          arg.kind == ArgKind::Object) {
        EXPECT_EQ(reply->value, "invalid args `" + arg.key + "` for command `" + entry.name + "`: command " +
                                    entry.name + " missing required key " + arg.key);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace qv

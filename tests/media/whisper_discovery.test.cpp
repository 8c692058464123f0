/*
 * Checks how the whisper program is found, told apart from deprecation stubs, and copied into the
 * user runtime folder. Small shell scripts stand in for the programs, and their help text on
 * standard error decides whether they count as stubs. Locating goes by the environment variable
 * first, and otherwise seeds the runtime folder and looks through the known places and PATH.
 * Sandbox keeps folders and variables apart for each test, so the order of set-up matters: files
 * and variables must be in place before the call that searches.
 */
#include "media/whisper_discovery.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::Sandbox;
using testing::WorkingFolder;

// A small program that prints `help` on standard error, as the recogniser and its stubs do.
void write_program(const fs::path& path, const std::string& help, std::uintmax_t pad_to = 0) {
  fs::create_directories(path.parent_path());
  // The quoted 'HELP' delimiter stops the shell from expanding anything in the text, so quotes and
  // dollar signs reach standard error unchanged.
  std::string script = "#!/bin/sh\ncat >&2 <<'HELP'\n" + help + "\nHELP\nexit 0\n";
  // The 2 stands for the leading "#" and the line end, which makes the file exactly pad_to bytes
  // long. The padding is a shell comment after the exit, so it does not change what the program
  // does.
  if (script.size() < pad_to) script += "#" + std::string(pad_to - script.size() - 2, 'x') + "\n";
  // The temporary stream closes at the end of this statement; a program still open for writing
  // could not be executed on Linux.
  std::ofstream(path, std::ios::binary) << script;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

const std::string kRealHelp = "usage: whisper-cli [options] file0 file1 ...";
// Quotes two names, its own and the replacement, so following it means choosing the right one.
const std::string kMainStub = "WARNING: The binary 'main' is deprecated. Please use 'whisper-cli' instead.";

// The path of the real test program, whose project root holds the recogniser that the set-up built.
fs::path real_test_program() { return fs::read_symlink("/proc/self/exe"); }

TEST(WhisperDiscovery, StubsAreToldApartAndFollowedToTheRecogniserTheyName) {
  Sandbox sandbox;
  const fs::path dir = sandbox.root() / "bin";
  write_program(dir / "whisper-cli", kRealHelp);
  write_program(dir / "main", kMainStub);
  write_program(dir / "whisper-main", R"(The binary "whisper-main" is DEPRECATED; run "whisper-cli" now.)");
  write_program(dir / "old-a", "The binary 'old-a' is deprecated. Use 'whisper-gone' instead.");
  write_program(dir / "old-b", "deprecated: use '../elsewhere/whisper-cli' or 'whisper-cli'");
  write_program(dir / "old-c", "deprecated, see 'main'");
  // This pair sits on both sides of the size limit: a file of exactly kStubSizeBound bytes is
  // accepted without its help being read, while one byte less is run and rejected.
  write_program(dir / "big-stub", "this build is deprecated", kStubSizeBound);
  write_program(dir / "small-stub", "this build is DEPRECATED", kStubSizeBound - 1);
  // Empty help is no sign of deprecation, so such a program stays usable.
  write_program(dir / "silent", "");

  struct Case {
    const char* file;
    std::optional<std::string> usable;
  };
  const Case cases[] = {
      {"whisper-cli", "whisper-cli"},
      {"main", "whisper-cli"},
      {"whisper-main", "whisper-cli"},  // double-quoted names are followed just the same
      {"old-a", std::nullopt},          // names a file that is missing
      {"old-b", "whisper-cli"},         // a path is never a name: nothing outside the stub's folder is followed
      {"old-c", std::nullopt},          // names nothing with "whisper" in it
      {"big-stub", "big-stub"},         // too large to be a stub: never run
      {"small-stub", std::nullopt},
      {"silent", "silent"},
      {"absent", std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the file name of the result shows whether the candidate itself was accepted or a
    // stub was followed to its neighbour.
    auto usable = validate_whisper_cli(dir / c.file);
    EXPECT_EQ(usable ? std::optional(usable->filename().string()) : std::nullopt, c.usable) << c.file;
  }
  EXPECT_TRUE(is_deprecated_stub(dir / "small-stub"));
  EXPECT_FALSE(is_deprecated_stub(dir / "big-stub"));
  EXPECT_FALSE(is_deprecated_stub(dir / "silent"));
  EXPECT_FALSE(validate_whisper_cli(dir).has_value()) << "a folder is no candidate";

  const fs::path stub_only = sandbox.root() / "stub-only";
  write_program(stub_only / "main", kMainStub);
  // The stub names whisper-cli, but that file is not in this folder yet, so there is nothing to
  // follow.
  EXPECT_FALSE(find_whisper_cli_in(stub_only).has_value());
  write_program(stub_only / "whisper-cli", kRealHelp);
  EXPECT_EQ(find_whisper_cli_in(stub_only), stub_only / "whisper-cli");
}

TEST(WhisperDiscovery, HelpTextIsBothStreamsRunInTheProgramsFolder) {
  Sandbox sandbox;
  const fs::path program = sandbox.root() / "tools" / "whisper-cli";
  fs::create_directories(program.parent_path());
  // The script reports its first argument and its working folder on separate streams and exits
  // with 3. The expected text therefore proves that "-h" is passed, that standard output comes
  // before standard error, and that a failing exit status does not discard the help.
  std::ofstream(program) << "#!/bin/sh\necho \"out $1\"\necho \"err $(pwd)\" >&2\nexit 3\n";
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_EQ(whisper_cli_help_text(program), "out -h\nerr " + program.parent_path().string() + "\n");
  EXPECT_FALSE(whisper_cli_help_text(sandbox.root() / "tools" / "missing").has_value());
}

TEST(WhisperDiscovery, TheBuiltRecogniserIsFoundThroughTheDiscoveryRulesAndRunsItsHelp) {
  Sandbox sandbox;
  // Both settings could lead to another installed copy: the variable takes precedence, and a wider
  // PATH might hold a whisper-cli of its own.
  sandbox.set_env(kWhisperCliVariable, std::nullopt);
  sandbox.set_env("PATH", "/usr/bin:/bin");
  // Has to come before find_project_root, which must resolve to the real project with the built
  // program and not to the sandbox.
  platform::set_executable_path_for_tests(real_test_program());
  const fs::path built = find_project_root() / "vendor" / "whisper" / "whisper-cli";
  ASSERT_TRUE(fs::is_regular_file(built)) << built << " is missing: run scripts/build-whisper (part of scripts/setup)";

  auto found = locate_whisper_cli();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, ensure_whisper_runtime_dir() / "whisper-cli") << "seeded into the user runtime folder";
  EXPECT_EQ(fs::file_size(*found), fs::file_size(built));

  auto help = whisper_cli_help_text(*found);
  ASSERT_TRUE(help.has_value());
  EXPECT_NE(help->find("usage:"), std::string::npos) << *help;
  EXPECT_EQ(help->find("deprecated"), std::string::npos);
  // Runs the seeded copy and not the build it came from, so the copy must be able to start from
  // the runtime folder.
  auto run = platform::run_to_end({.program = *found, .args = {"--help"}});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->status.describe();
}

TEST(WhisperDiscovery, TheVariableWinsAndNeverFallsThrough) {
  Sandbox sandbox;
  const fs::path on_path = sandbox.root() / "path-bin";
  write_program(on_path / "whisper-cli", kRealHelp);
  write_program(sandbox.root() / "chosen" / "whisper-cli", kRealHelp);
  // This stub names no replacement with "whisper" in it, so it stays an error although a real
  // whisper-cli lies beside it.
  write_program(sandbox.root() / "chosen" / "main", "The binary 'main' is deprecated.");
  sandbox.set_env("PATH", on_path.string() + ":/usr/bin:/bin");

  struct Case {
    std::optional<std::string> variable;
    std::string outcome;  // the path found, or the error
  };
  const std::string stub_error =
      "QUORVANE_WHISPER_CLI points to a deprecated whisper stub. Reinstall GPU/CPU runtime from Models, or set the "
      "env var to the real whisper-cli.";
  // A working program is on PATH in every row, so each error shows that a bad variable ends the
  // search. A variable set to an empty string still counts as set; only the unset one reaches
  // PATH.
  const Case cases[] = {
      {(sandbox.root() / "chosen" / "whisper-cli").string(), (sandbox.root() / "chosen" / "whisper-cli").string()},
      {(sandbox.root() / "chosen" / "main").string(), stub_error},
      {(sandbox.root() / "nowhere").string(),
       "QUORVANE_WHISPER_CLI points to missing file: " + (sandbox.root() / "nowhere").string()},
      {"", "QUORVANE_WHISPER_CLI points to missing file: "},
      {std::nullopt, (on_path / "whisper-cli").string()},
  };
  for (const auto& c : cases) {
    sandbox.set_env(kWhisperCliVariable, c.variable);
    auto found = locate_whisper_cli();
    EXPECT_EQ(found.ok() ? found->string() : found.error(), c.outcome) << c.variable.value_or("(unset)");
  }

  sandbox.set_env("PATH", "/usr/bin:/bin");
  auto none = locate_whisper_cli();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "whisper.cpp CLI not found. Open Models \u2192 install GPU acceleration, or set QUORVANE_WHISPER_CLI.");
  // Nothing usable exists in either call, but the presence of a stub changes the message from "not
  // found" to "reinstall".
  write_program(sandbox.project() / "vendor" / "whisper" / "main", "The binary 'main' is deprecated.");
  none = locate_whisper_cli();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "Whisper CLI is missing or only a deprecation stub is installed. Open Models \u2192 reinstall GPU or CPU "
            "acceleration.");
}

TEST(WhisperSeeding, CopiesTheFirstUsableSourceAndNeverRewritesAFileInPlace) {
  Sandbox sandbox;
  const fs::path beside_program = sandbox.project() / "bin" / "vendor" / "whisper";
  write_program(beside_program / "whisper-cli", kRealHelp);
  sandbox.write_file(beside_program / "libwhisper.so.1", "cpu library");
  sandbox.write_file(beside_program / "nested" / "skipped.txt", "not copied");
  fs::create_symlink(beside_program / "libwhisper.so.1", beside_program / "libwhisper.so");
  // Lies in a source that is tried later, so its absence from the runtime folder shows that the
  // first usable source ended the seeding.
  sandbox.write_file(sandbox.project() / "vendor" / "whisper" / "from-project-root", "not reached");
  const fs::path runtime = ensure_whisper_runtime_dir();

  seed_whisper_runtime();
  EXPECT_EQ(sandbox.read_file(runtime / "libwhisper.so.1"), "cpu library");
  EXPECT_EQ(find_whisper_cli_in(runtime), runtime / "whisper-cli");
  EXPECT_EQ(fs::status(runtime / "whisper-cli").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(runtime / "nested"));
  // Asks for the status of the link itself, because a plain exists follows links and would miss a
  // dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "libwhisper.so")));
  EXPECT_FALSE(fs::exists(runtime / "from-project-root")) << "seeding stops after the first source that works";

  // A second link to each copy tells whether a later seeding replaced the file or left it.
  fs::create_hard_link(runtime / "whisper-cli", sandbox.root() / "running-cli");
  // A rename puts a new file under the old name, leaving the runtime copy with one link and the
  // old content reachable here. Writing in place would keep the count at 2 and change both names,
  // which matters for a library that a running program has loaded.
  fs::create_hard_link(runtime / "libwhisper.so.1", sandbox.root() / "loaded-lib");
  // Both texts have 11 bytes, so comparing sizes alone would miss the change.
  sandbox.write_file(beside_program / "libwhisper.so.1", "CPU LIBRARY");  // same size, new content
  seed_whisper_runtime();
  EXPECT_EQ(fs::hard_link_count(runtime / "whisper-cli"), 2U) << "an unchanged file is left alone";
  EXPECT_EQ(fs::hard_link_count(runtime / "libwhisper.so.1"), 1U) << "a changed file is renamed into place";
  EXPECT_EQ(sandbox.read_file(runtime / "libwhisper.so.1"), "CPU LIBRARY");
  EXPECT_EQ(sandbox.read_file(sandbox.root() / "loaded-lib"), "cpu library") << "the old file was not written";
  for (const auto& entry : fs::directory_iterator(runtime)) {
    EXPECT_EQ(entry.path().filename().string().find(".seed-"), std::string::npos) << "no staged copy left";
  }
}

TEST(WhisperSeeding, ARuntimeWithAGpuBackEndAndARecogniserIsLeftAlone) {
  Sandbox sandbox;
  const fs::path runtime = ensure_whisper_runtime_dir();
  write_program(runtime / "whisper-cli", kRealHelp);
  sandbox.write_file(runtime / "libggml-cuda.so", "gpu");
  // The differing help text marks this source: had seeding copied it over the runtime's program,
  // "(cpu)" would show up there.
  write_program(sandbox.project() / "vendor" / "whisper" / "whisper-cli", kRealHelp + " (cpu)");
  seed_whisper_runtime();
  EXPECT_EQ(sandbox.read_file(runtime / "whisper-cli").find("(cpu)"), std::string::npos);
  EXPECT_EQ(find_backend_dll(runtime), "CUDA");
  sandbox.write_file(runtime / "libggml-vulkan.so", "gpu");
  EXPECT_EQ(find_backend_dll(runtime), "CUDA") << "the table's order decides";
  // With the first match gone, the library added second is reported, so the earlier answer came
  // from precedence and not from a missed file.
  fs::remove(runtime / "libggml-cuda.so");
  EXPECT_EQ(find_backend_dll(runtime), "Vulkan");
}

TEST(WhisperSeeding, TheWorkingFolderIsNeverASource) {
  Sandbox sandbox;
  const fs::path elsewhere = sandbox.root() / "home" / "videos" / "started-here";
  write_program(elsewhere / "vendor" / "whisper" / "whisper-cli", kRealHelp);
  // A second decoy one level up, so a search that climbs from the working folder would be caught
  // too.
  write_program(elsewhere.parent_path() / "vendor" / "whisper" / "main", kRealHelp);
  WorkingFolder started_here(elsewhere);
  EXPECT_EQ(dev_whisper_dir(), sandbox.project() / "vendor" / "whisper");
  seed_whisper_runtime();
  EXPECT_TRUE(fs::is_empty(ensure_whisper_runtime_dir()));
}

TEST(WhisperDiscovery, RecursiveSearchFindsRecogniserProgramsDownToSixLevels) {
  Sandbox sandbox;
  const fs::path top = sandbox.root() / "unpacked";
  sandbox.write_file(top / "a" / "b" / "Whisper-CLI", "x");
  // Folder "6" is six levels below the top and is still searched; the whisper-cli in "7" is one
  // level too deep.
  sandbox.write_file(top / "1" / "2" / "3" / "4" / "5" / "6" / "main", "x");
  sandbox.write_file(top / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "whisper-cli", "too deep");
  sandbox.write_file(top / "libwhisper.so", "library");
  sandbox.write_file(top / "whisper.dll", "library");
  sandbox.write_file(top / "server", "other program");
  // Following this link would list Whisper-CLI a second time under another path.
  fs::create_directory_symlink(top / "a", top / "link-to-a");

  std::vector<fs::path> found;
  // The files hold only "x" and are not made executable, so the search goes by name, ignoring
  // case, and leaves validation to others.
  find_whisper_cli_recursive(top, 0, found);
  // Directory order is unspecified, so the list is sorted before it is compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{top / "1" / "2" / "3" / "4" / "5" / "6" / "main", top / "a" / "b" / "Whisper-CLI"}));
}

}  // namespace
}  // namespace qv

/*
 * Runs the GPU runtime installer from start to end against a local server and checks what it
 * leaves on disk, requests and reports. A test builds an archive, offers it with a size and digest
 * in an endpoints table, and installs it either directly on its own thread or through the app's
 * commands, which start a worker that has to be waited for. The fixture shares one sandbox,
 * server, table and event record, and events and requests add up over a test. Tests that install
 * repeatedly therefore clear the runtime and download folders and compare against earlier counts;
 * otherwise an installed runtime or a cached archive would cut the next install short.
 */
#include "media/gpu_install.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "media/accel.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "support/archives.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Route;
using test::TestServer;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Kind = ArchiveEntry::Kind;

// Keeps the permission bits together with the set-id and sticky bits and drops the file type. A
// path that cannot be read gives -1, which equals no real mode, so a comparison fails clearly.
int mode_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// One machine with a GPU-build host on 127.0.0.1, an endpoints table that offers what the test
// serves, and the installer's events recorded.
class GpuInstallTest : public ::testing::Test {
 protected:
  // A short idle limit lets the test of a silent server end after about two seconds.
  void SetUp() override {
    set_gpu_install_tuning_for_tests(GpuInstallTuning{.idle_limit = 2s, .unpack_limits = {}, .help_limit = 20s});
  }
  // The tuning is set through a free function and outlives the fixture, so it is taken back here;
  // otherwise one test's limits would reach the next.
  void TearDown() override { set_gpu_install_tuning_for_tests(std::nullopt); }

  // A Vulkan build as a ZIP made by a Windows tool: no Unix modes, so nothing is executable. Its
  // recogniser fails its run check unless its own folder is the library path.
  fs::path vulkan_archive(const std::string& marker = "gpu") {
    // With --help the script exits with 3 when LD_LIBRARY_PATH is not its own folder. With other
    // arguments the first condition is already true, so the recogniser script appended to it takes
    // over.
    const std::string library_path_check =
        "#!/bin/sh\n[ \"$1\" != --help ] || [ \"$LD_LIBRARY_PATH\" = \"$(dirname \"$0\")\" ] || exit 3\n";
    // The marker ends up in the script as "# marker", which tells tests whose recogniser is
    // installed, and makes archives with different markers differ in their digests.
    return testing::make_archive(
        archives_ / ("vulkan-" + marker + ".zip"),
        {{.name = "build/", .kind = Kind::folder, .mode = std::nullopt},
         {.name = "build/whisper-cli", .data = library_path_check + testing::recogniser_script(marker),
          .mode = std::nullopt},
         {.name = "build/libggml-vulkan.so", .data = "vulkan library", .mode = std::nullopt},
         {.name = "build/libggml-base.so", .data = "base library", .mode = std::nullopt}});
  }

  // Serves `archive` for `source_id` and offers it with its real size and digest (or `digest`).
  void offer(const std::string& source_id, const fs::path& archive, std::optional<std::string> digest = std::nullopt,
             std::optional<std::uint64_t> expected_bytes = std::nullopt, Route route = {}) {
    route.file = archive;
    server_.serve("/gpu/" + source_id, route);
    // Replaces the entry of this source and leaves the others, so a test can offer the same id
    // again with new bytes, or several ids side by side.
    builds_[source_id] = {{"url", server_.url("/gpu/" + source_id)},
                          {"expected_bytes", expected_bytes.value_or(fs::file_size(archive))},
                          {"size_label", "~1 KB"},
                          {"sha256", digest.value_or(testing::sha256_of_file(archive))}};
    write_endpoints();
  }

  // Writes the whole table anew and points the environment variable at it. Offers made in the
  // middle of a test count for the next install.
  void write_endpoints() {
    const fs::path file = sandbox_.root() / "endpoints.json";
    sandbox_.write_file(file, to_compact_json(Json{{"allow_loopback_http", true}, {"gpu_builds", builds_}}));
    sandbox_.set_env(kEndpointsFileVariable, file.string());
  }

  // Installs on the calling thread and returns the outcome, which the start commands report
  // through events instead. The default argument is evaluated at each call, so every install
  // without an explicit flag gets a fresh one.
  Status install(const std::string& source_id, CancelFlag cancel = make_cancel_flag()) {
    return install_gpu_runtime(harness_.app(), source_id, cancel);
  }

  // Holds every install event since the start of the test. A test with several installs notes the
  // count beforehand to find where the next one begins.
  std::vector<Json> events() { return harness_.events().payloads(kGpuInstallEvent); }
  std::vector<std::string> phases() {
    std::vector<std::string> list;
    for (const auto& event : events()) list.push_back(event["phase"]);
    return list;
  }
  // Counts the requests for archives. A difference of zero between two calls proves that a cached
  // or local build was used.
  std::size_t gpu_requests() {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path.starts_with("/gpu/") ? 1 : 0;
    return count;
  }

  // Waits for the install worker to finish (the registry is cleared after the last event).
  void wait_until_idle() {
    // Polls every 10 ms and gives up after 60 s without reporting it, so a worker that hangs shows
    // up as a failure in the checks that follow.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (whisper_cuda_install_active(harness_.app().registries().cuda_install) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path runtime() const { return ensure_whisper_runtime_dir(); }
  fs::path archive_in_cache(const char* name) const { return gpu_download_dir() / name; }

  // Comes first because archives_ and server_ make their folders in it while they are initialised.
  // Destruction runs the other way round, so the harness and the server are gone before the
  // sandbox they use.
  testing::Sandbox sandbox_;
  fs::path archives_ = sandbox_.sub("archives");
  TestServer server_{sandbox_.sub("server")};
  testing::DispatchHarness harness_;
  Json builds_ = Json::object();
};

// The Vulkan build set-up made on this machine is installed from its folder: nothing is fetched,
// and it is placed, run and swapped in like a downloaded one. A configured download still wins.
TEST_F(GpuInstallTest, TheVulkanBuildMadeHereIsInstalledWithoutADownload) {
  // A ready folder, not an archive, with the same run check in its recogniser as the packed build.
  // The recogniser is executable from the start here.
  const fs::path local = sandbox_.sub("whisper-vulkan");
  sandbox_.write_file(local / "whisper-cli",
                      "#!/bin/sh\n[ \"$1\" != --help ] || [ \"$LD_LIBRARY_PATH\" = \"$(dirname \"$0\")\" ] || exit 3\n" +
                          testing::recogniser_script("local"));
  fs::permissions(local / "whisper-cli", fs::perms(0755));
  // Gives the folder a size that shows in the list: about 1.2 million bytes are labelled "~1 MB".
  sandbox_.write_file(local / "libggml-vulkan.so", std::string(1'200'000, 'v'));
  sandbox_.write_file(local / "libggml-cpu.so", "cpu library");
  sandbox_.set_env("QUORVANE_WHISPER_VULKAN_DIR", local.string());

  const Json row = harness_.ok("list_whisper_vulkan_mirrors")[0];
  EXPECT_EQ(row["sizeLabel"], "~1 MB");
  EXPECT_THAT(row["hint"].get<std::string>(), HasSubstr("made on this machine"));
  EXPECT_TRUE(gpu_build_offered(GpuKind::vulkan));
  EXPECT_FALSE(gpu_build_offered(GpuKind::cuda)) << "CUDA stays what the endpoints table configures";

  ASSERT_TRUE(harness_.ok("start_whisper_gpu_install").is_null());
  wait_until_idle();
  // No "extract" phase appears, since there is no archive to unpack. The "download" event is still
  // sent, so listeners see the usual start.
  EXPECT_THAT(phases(), ElementsAre("download", "install", "done"));
  EXPECT_EQ(events().back()["message"], "vulkan GPU acceleration installed. New transcriptions will use the GPU.");
  EXPECT_THAT(testing::names_in(runtime()), ElementsAre("libggml-cpu.so", "libggml-vulkan.so", "whisper-cli"));
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# local"));
  EXPECT_EQ(gpu_requests(), 0U);

  // Without this the next install would end at once with "already installed", and the choice
  // between the local folder and the configured download would not be reached.
  fs::remove_all(runtime());
  offer("github-vulkan", vulkan_archive());
  ASSERT_TRUE(install("github-vulkan"));
  EXPECT_EQ(gpu_requests(), 1U);
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# gpu"));
}

TEST_F(GpuInstallTest, InstallsAVulkanBuildChecksItRunsAndAnnouncesTheNewBackEnd) {
  // A CPU runtime to start from: it does not count as a GPU install, and it is what the backup has
  // to hold afterwards.
  sandbox_.write_file(runtime() / "whisper-cli", testing::recogniser_script("cpu"));
  fs::permissions(runtime() / "whisper-cli", fs::perms(0755));
  offer("github-vulkan", vulkan_archive());

  ASSERT_TRUE(harness_.ok("start_whisper_gpu_install").is_null());
  wait_until_idle();
  const auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back()["phase"], "done") << to_compact_json(all.back());
  EXPECT_EQ(all.front()["bytesReceived"], 0);
  EXPECT_EQ(all.front()["percent"], 0.0);
  EXPECT_EQ(all.front()["message"], "Downloading GPU runtime (GitHub \u2014 Vulkan (AMD / Intel / any))\u2026");
  const auto names = phases();
  // The last three events are fixed, while the number of progress events before them depends on
  // how the download arrives. That is why they are addressed from the end.
  EXPECT_THAT(std::vector<std::string>(names.end() - 3, names.end()), ElementsAre("extract", "install", "done"));
  EXPECT_EQ(all[all.size() - 3]["percent"], 92.0);
  EXPECT_EQ(all[all.size() - 2]["message"], "Installing vulkan GPU runtime\u2026");
  EXPECT_EQ(all.back()["message"], "vulkan GPU acceleration installed. New transcriptions will use the GPU.");
  EXPECT_EQ(all.back()["percent"], 100.0);
  // Starts after the first event and stops before the last three, so it covers the download
  // progress alone. It stays at 99.5 or below even when all bytes are there, because unpacking and
  // placing still follow.
  for (std::size_t at = 1; at + 3 < all.size(); ++at) EXPECT_LE(all[at]["percent"].get<double>(), 99.5);

  // The build's files with an executable recogniser, the CPU runtime backed up once.
  EXPECT_THAT(testing::names_in(runtime()), ElementsAre("libggml-base.so", "libggml-vulkan.so", "whisper-cli"));
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# gpu"));
  // The ZIP carries no modes, so the installer has to make the recogniser executable itself.
  EXPECT_EQ(mode_of(runtime() / "whisper-cli"), 0755);
  EXPECT_THAT(sandbox_.read_file(cpu_backup_dir() / "whisper-cli"), HasSubstr("# cpu"));
  EXPECT_EQ(cpu_backup_dir(), sandbox_.app_data() / "whisper-cpu-backup") << "the project has no writable vendor";
  EXPECT_THAT(testing::names_in(runtime().parent_path()), ElementsAre("whisper")) << "no staging folder is left";

  const auto announced = harness_.events().payloads(kAccelChangedEvent);
  // One install gives one announcement, and no cached back end may remain on disk that could
  // contradict it.
  ASSERT_EQ(announced.size(), 1U);
  EXPECT_EQ(announced[0]["backend"], "Vulkan");
  EXPECT_FALSE(fs::exists(sandbox_.app_data() / kAccelCacheFile));

  // Installed already: ends at once, without the network, and announces again.
  const std::size_t requests = gpu_requests();
  // Asks for a CUDA source that the table does not offer while a Vulkan runtime is in place. It
  // succeeds because the check for an installed GPU runtime comes before the source is looked up,
  // and either kind satisfies it.
  ASSERT_TRUE(install("github-cuda118"));
  EXPECT_EQ(events().back(),
            (Json{{"phase", "done"}, {"message", "GPU acceleration is already installed."}, {"bytesReceived", 0},
                  {"bytesTotal", nullptr}, {"percent", 100.0}}));
  EXPECT_EQ(gpu_requests(), requests);
  EXPECT_EQ(harness_.events().payloads(kAccelChangedEvent).size(), 2U);
}

TEST_F(GpuInstallTest, TheSourceIsChosenByIdAndOneWithoutAPinnedDigestIsRefused) {
  struct Case {
    const char* command;
    Json args;
    const char* label;
  };
  // The label in the error shows which source was picked. Without an id, or with an unknown one,
  // start_whisper_gpu_install falls back to GitHub's Vulkan build; start_whisper_cuda_install with
  // a null id takes CUDA 11.8; a known id wins for either command.
  const Case cases[] = {
      {"start_whisper_gpu_install", Json::object(), "GitHub \u2014 Vulkan (AMD / Intel / any)"},
      {"start_whisper_gpu_install", {{"mirrorId", "no-such-source"}}, "GitHub \u2014 Vulkan (AMD / Intel / any)"},
      {"start_whisper_gpu_install", {{"mirrorId", "github-cuda124"}}, "GitHub \u2014 CUDA 12.4"},
      {"start_whisper_cuda_install", {{"mirrorId", nullptr}}, "GitHub \u2014 CUDA 11.8"},
      {"start_whisper_cuda_install", {{"mirrorId", "ghproxy-vulkan"}}, "Asia proxy \u2014 Vulkan"},
  };
  // Configured, but with digests that are not 64 hexadecimal digits: never downloaded.
  for (const char* id : {"github-vulkan", "github-cuda124"}) offer(id, vulkan_archive(), "abc");
  for (const auto& c : cases) {
    // The command itself succeeds, since it merely starts the worker; the refusal arrives as the
    // last event. Sources missing from the table and sources with a malformed digest get the same
    // message.
    ASSERT_TRUE(harness_.ok(c.command, c.args).is_null());
    wait_until_idle();
    EXPECT_EQ(events().back(),
              (Json{{"phase", "error"},
                    {"message", std::string(c.label) +
                                    " is not available for this system: no download with a SHA-256 digest is "
                                    "configured for it."},
                    {"bytesReceived", 0},
                    {"bytesTotal", nullptr},
                    {"percent", nullptr}}))
        << c.command << " " << c.args;
  }
  EXPECT_EQ(gpu_requests(), 0U);
  EXPECT_TRUE(testing::names_in(runtime()).empty());
}

TEST_F(GpuInstallTest, ADamagedArchiveIsDeletedBeforeAnythingIsUnpackedAndFetchedAgainNextTime) {
  const fs::path good = vulkan_archive();
  // 64 letters "a" have the form of a digest, so the source is accepted and downloaded, and the
  // mismatch shows up when the finished file is hashed.
  offer("github-vulkan", good, std::string(64, 'a'));
  auto failed = install("github-vulkan");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "The GPU runtime package from GitHub \u2014 Vulkan (AMD / Intel / any) failed its integrity check (SHA-256 "
            "mismatch) and was deleted. Try again or pick another download source.");
  EXPECT_FALSE(fs::exists(archive_in_cache("whisper-vulkan-linux-x64.zip")));
  EXPECT_FALSE(fs::exists(gpu_download_dir() / "extract-github-vulkan"));
  EXPECT_THAT(phases(), ::testing::Not(::testing::Contains("extract")));

  offer("github-vulkan", good);
  ASSERT_TRUE(install("github-vulkan"));
  // One request for the refused archive and one for the good one: the deleted file could not be
  // reused.
  EXPECT_EQ(gpu_requests(), 2U);
  // A complete archive in the cache is used again, checked again, and not fetched.
  fs::remove(runtime() / "libggml-vulkan.so");
  // Removing the Vulkan library makes the runtime count as not installed, while the archive stays
  // in the cache. The install therefore runs again but needs no request.
  ASSERT_TRUE(install("github-vulkan"));
  EXPECT_EQ(gpu_requests(), 2U);
  // Fourth from the end, just before "extract", "install" and "done": the cache message stands
  // where download progress would be.
  EXPECT_THAT(events()[events().size() - 4]["message"].get<std::string>(),
              ::testing::StartsWith("Using cached package from GitHub"));
}

TEST_F(GpuInstallTest, APartialDownloadResumesOrStartsOverAsTheServerAnswers) {
  const fs::path archive = vulkan_archive();
  const std::string bytes = sandbox_.read_file(archive);
  const fs::path partial = archive_in_cache("whisper-vulkan-linux-x64.zip.part");
  struct Case {
    const char* name;
    std::size_t partial_size;
    std::string partial_bytes;
    Route route;
    std::uint64_t first_event_bytes;
  };
  // The last number is what the first event reports: the size of the partial file before the
  // server has answered. It is 100 even when the server then sends the whole file and the old
  // bytes are thrown away.
  const Case cases[] = {
      {"206: appended", 100, bytes.substr(0, 100), {}, 100},
      {"200: replaced", 100, std::string(100, 'x'), {.ignore_range = true}, 100},
      // The partial file is longer than the archive (a changed file on the server): 416, then once afresh.
      {"416: started over", bytes.size() + 50, bytes + std::string(50, 'x'), {}, bytes.size() + 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders have to be empty apart from the partial file. A runtime or a complete archive
    // from the previous case would end the install before any range is requested.
    fs::remove_all(runtime());
    fs::remove_all(gpu_download_dir());
    fs::create_directories(gpu_download_dir());
    sandbox_.write_file(partial, c.partial_bytes);
    // The expected size is set 100 bytes above the real one, so the partial file of size + 50 is
    // still below it and the resume is tried. The finished archive is then 100 bytes short, which
    // the size rule allows.
    offer("github-vulkan", archive, std::nullopt, bytes.size() + 100, c.route);
    const std::size_t first = events().size();
    auto installed = install("github-vulkan");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events()[first]["message"], "Resuming download (GitHub \u2014 Vulkan (AMD / Intel / any))\u2026");
    EXPECT_EQ(events()[first]["bytesReceived"], c.first_event_bytes);
    // The digest check already passed, so the second case proves that its 100 wrong bytes were
    // replaced and not kept in front.
    EXPECT_EQ(sandbox_.read_file(archive_in_cache("whisper-vulkan-linux-x64.zip")), bytes);
    EXPECT_FALSE(fs::exists(partial));
  }
}

TEST_F(GpuInstallTest, SizeRulesKeepAShortDownloadForLaterAndRefuseALongOne) {
  const fs::path archive = vulkan_archive();
  const std::uint64_t size = fs::file_size(archive);
  const fs::path partial = archive_in_cache("whisper-vulkan-linux-x64.zip.part");
  struct Case {
    std::uint64_t expected_bytes;
    std::optional<std::string> error;
    bool partial_stays;
  };
  // The allowance is 2,000,000 bytes. Exactly that much missing is accepted if the digest fits;
  // one byte more is an incomplete download, kept for a resume; one byte above the expected size
  // is refused and the partial file removed.
  const Case cases[] = {
      {size + 2'000'000, std::nullopt, false},  // short by exactly the allowance: the digest decides
      {size + 2'000'001,
       "Download incomplete from GitHub \u2014 Vulkan (AMD / Intel / any) (" + std::to_string(size) +
           " bytes, expected ~" + std::to_string(size + 2'000'001) + ").",
       true},
      {size - 1,
       "Download from GitHub \u2014 Vulkan (AMD / Intel / any) is larger than expected (" + std::to_string(size) +
           " bytes, expected " + std::to_string(size - 1) + ").",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_bytes);
    fs::remove_all(runtime());
    fs::remove_all(gpu_download_dir());
    // Without a declared length the installer has nothing but the table's size to judge by and to
    // report as the total.
    offer("github-vulkan", archive, std::nullopt, c.expected_bytes, {.no_content_length = true});
    const std::size_t first = events().size();
    auto installed = install("github-vulkan");
    // Turns the outcome into an optional error so that success, as an empty value, and failure
    // compare with the same table column.
    EXPECT_EQ(installed ? std::optional<std::string>() : installed.error(), c.error);
    EXPECT_EQ(fs::exists(partial), c.partial_stays);
    const auto all = events();
    ASSERT_GT(all.size(), first);
    EXPECT_EQ(all[first]["bytesTotal"], c.expected_bytes);
    if (!c.partial_stays && c.error) continue;  // refused at its first piece, before any progress
    ASSERT_GT(all.size(), first + 1);
    EXPECT_EQ(all[first + 1]["bytesTotal"], c.expected_bytes) << "no declared length: the expected size";
  }
}

TEST_F(GpuInstallTest, ACancelledOrStalledDownloadEndsAndKeepsItsPartialFile) {
  // At 200,000 bytes per second, 3,000,000 bytes take about 15 s, long enough to cancel in the
  // middle. The content need not be a ZIP, as no install here gets as far as unpacking.
  const std::string bytes(3'000'000, 'z');
  const fs::path archive = archives_ / "big.zip";
  sandbox_.write_file(archive, bytes);
  const fs::path partial = archive_in_cache("whisper-vulkan-linux-x64.zip.part");

  offer("github-vulkan", archive, std::nullopt, std::nullopt, {.bytes_per_second = 200'000});
  ASSERT_TRUE(harness_.ok("start_whisper_gpu_install").is_null());
  // Both start commands share one registry, so a running install started by either blocks the
  // other.
  EXPECT_EQ(harness_.error("start_whisper_cuda_install"), "GPU runtime install is already running.");
  EXPECT_TRUE(harness_.ok("whisper_cuda_install_active").get<bool>());
  while (events().size() < 2) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(harness_.ok("cancel_whisper_cuda_install").is_null());
  ASSERT_TRUE(harness_.ok("cancel_whisper_cuda_install").is_null()) << "a repeated cancel is no error";
  wait_until_idle();
  // The final event reports 0 bytes although a partial file is kept; what was received is seen on
  // disk and not in this event.
  EXPECT_EQ(events().back(),
            (Json{{"phase", "cancelled"}, {"message", "GPU runtime install cancelled."}, {"bytesReceived", 0},
                  {"bytesTotal", nullptr}, {"percent", nullptr}}));
  EXPECT_GT(fs::file_size(partial), 0U);
  EXPECT_FALSE(harness_.ok("whisper_cuda_install_active").get<bool>());
  EXPECT_EQ(harness_.error("cancel_whisper_cuda_install"), "No GPU runtime install is running.");

  // A server that goes silent: a cancel still ends the install at once...
  offer("github-vulkan", archive, std::nullopt, std::nullopt, {.stall_after = 1000});
  // Has to go before the next start: the loop below waits for 1000 bytes in this file and would
  // otherwise be satisfied by those of the cancelled download.
  fs::remove(partial);
  // Ten minutes without data are allowed here, so an install that ends soon can have been ended by
  // the cancel alone.
  set_gpu_install_tuning_for_tests(GpuInstallTuning{.idle_limit = 600s});
  ASSERT_TRUE(harness_.ok("start_whisper_gpu_install").is_null());
  while (!fs::exists(partial) || fs::file_size(partial) < 1000) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(harness_.ok("cancel_whisper_cuda_install").is_null());
  wait_until_idle();
  EXPECT_EQ(events().back()["message"], "GPU runtime install cancelled.");

  // ...and without one the idle limit ends it; the partial file stays for a resume.
  set_gpu_install_tuning_for_tests(GpuInstallTuning{.idle_limit = 2s});
  // Removed again so that the 1000 bytes found at the end were received by this install, up to the
  // point where the server stops sending.
  fs::remove(partial);
  auto stalled = install("github-vulkan");
  ASSERT_FALSE(stalled);
  EXPECT_THAT(stalled.error(), ::testing::StartsWith("Download failed (GitHub \u2014 Vulkan (AMD / Intel / any)): "));
  EXPECT_EQ(fs::file_size(partial), 1000U);
}

TEST_F(GpuInstallTest, HostileArchiveEntriesAreRefusedAndTheRuntimeStaysAsItWas) {
  sandbox_.write_file(runtime() / "whisper-cli", testing::recogniser_script("cpu"));
  // A build that would install by itself. The hostile entries are appended to it, so a refusal can
  // be put down to them, and good files unpacked before them must not reach the runtime.
  const std::vector<ArchiveEntry> build = {
      {.name = "build/whisper-cli", .data = testing::recogniser_script(), .mode = 0755},
      {.name = "build/libggml-vulkan.so", .data = "vulkan"}};
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    ArchiveFormat format;
    const char* error_part;
  };
  const Case cases[] = {
      {"absolute", {{.name = "/tmp/escape", .data = "x"}}, ArchiveFormat::tar_gz, "has an absolute path"},
      {"dot-dot", {{.name = "build/../../escape", .data = "x"}}, ArchiveFormat::zip, "points outside the archive folder"},
      {"absolute link", {{.name = "build/link", .kind = Kind::symlink, .link_target = "/etc/passwd"}},
       ArchiveFormat::tar_gz, "is a symbolic link to /etc/passwd, an absolute path; refused"},
      {"zip absolute link", {{.name = "build/link", .kind = Kind::symlink, .mode = 0777, .link_target = "/etc"}},
       ArchiveFormat::zip, "is a symbolic link to /etc, an absolute path; refused"},
      {"climbing link", {{.name = "build/link", .kind = Kind::symlink, .link_target = "../../escape"}},
       ArchiveFormat::tar_gz, "is a symbolic link to ../../escape, outside the archive folder; refused"},
      {"zip climbing link", {{.name = "link", .kind = Kind::symlink, .mode = 0777, .link_target = "../escape"}},
       ArchiveFormat::zip, "is a symbolic link to ../escape, outside the archive folder; refused"},
      // Through a link to "." this would climb twice from the top: judged by its text, it climbs after descending.
      {"climbing through a link", {{.name = "build/up", .kind = Kind::symlink, .link_target = "dot/dot/../../.."}},
       ArchiveFormat::tar_gz, "which climbs back out of a folder; refused"},
      {"empty link", {{.name = "build/link", .kind = Kind::symlink, .link_target = ""}}, ArchiveFormat::tar_gz,
       "is a symbolic link with no target; refused"},
      {"hardlink", {{.name = "build/hard", .kind = Kind::hardlink, .link_target = "build/whisper-cli"}},
       ArchiveFormat::tar_gz, "is a hard link; refused"},
      {"device", {{.name = "build/null", .kind = Kind::device}}, ArchiveFormat::tar_gz, "is a device; refused"},
      {"too large", {{.name = "build/huge.bin", .data = std::string(70'000, 'h')}}, ArchiveFormat::zip,
       "the archive unpacks to more than 65536 bytes"},
      {"link to its folder", {{.name = "build/self", .kind = Kind::symlink, .link_target = "."}}, ArchiveFormat::tar_gz,
       "is a symbolic link to ., which leads back to a folder that holds it; refused"},
      {"link to the folder above", {{.name = "build/up", .kind = Kind::symlink, .link_target = ".."}},
       ArchiveFormat::tar_gz, "is a symbolic link to .., which leads back to a folder that holds it; refused"},
      {"zip link back into its folder", {{.name = "build/back", .kind = Kind::symlink, .mode = 0777, .link_target = "../build"}},
       ArchiveFormat::zip, "is a symbolic link to ../build, which leads back to a folder that holds it; refused"},
      {"cycle of links",
       {{.name = "build/la", .kind = Kind::symlink, .link_target = "lb"},
        {.name = "build/lb", .kind = Kind::symlink, .link_target = "la"}},
       ArchiveFormat::tar_gz, "forms a cycle of links; refused"},
  };
  // Small limits let a 70,000-byte entry exceed the total of 65,536 bytes without a large fixture.
  set_gpu_install_tuning_for_tests(
      GpuInstallTuning{.idle_limit = 2s, .unpack_limits = {.max_total_bytes = 65'536, .max_entries = 100}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArchiveEntry> entries = build;
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    fs::remove_all(gpu_download_dir());
    offer("github-vulkan", testing::make_archive(archives_ / (std::string(c.name) + ".archive"), entries, c.format));
    auto installed = install("github-vulkan");
    ASSERT_FALSE(installed);
    // The files are named ".archive" and served under the same source id, yet the error names the
    // real format: it is recognised from the content, not from a name.
    const char* type = c.format == ArchiveFormat::zip ? ".zip" : ".tar.gz";
    EXPECT_THAT(installed.error(),
                ::testing::StartsWith(std::string("Could not unpack the GPU runtime archive (") + type + "): "));
    EXPECT_THAT(installed.error(), HasSubstr(c.error_part));
    // Unpacking happens outside the runtime folder, so a refusal halfway leaves the old recogniser
    // as the sole file there.
    EXPECT_THAT(testing::names_in(runtime()), ElementsAre("whisper-cli"));
    EXPECT_FALSE(fs::exists(sandbox_.root() / "escape"));
  }
}

// Linux builds of shared libraries ship as chains of links; links that stay inside the build are
// unpacked as links and placed as links, and nothing is ever written through one.
TEST_F(GpuInstallTest, ABuildWithLibraryLinksIsInstalledWithItsLinks) {
  // Exits with 4 when --help is asked and libwhisper.so.1 is not beside it. The -f test follows
  // links, so a dangling link fails as well, and a successful install proves the link leads to the
  // library.
  const std::string needs_library =
      "#!/bin/sh\n[ \"$1\" != --help ] || [ -f \"$(dirname \"$0\")/libwhisper.so.1\" ] || exit 4\n";
  offer("github-vulkan",
        testing::make_archive(
            archives_ / "linked.tar.gz",
            {{.name = "build/bin/whisper-cli", .data = needs_library + testing::recogniser_script("linked"), .mode = 0755},
             {.name = "build/bin/libwhisper.so.1.7.2", .data = "whisper library"},
             {.name = "build/bin/libwhisper.so.1", .kind = Kind::symlink, .link_target = "libwhisper.so.1.7.2"},
             {.name = "build/bin/libwhisper.so", .kind = Kind::symlink, .link_target = "./libwhisper.so.1"},
             {.name = "build/lib/libggml-vulkan.so.1", .data = "vulkan library"},
             {.name = "build/bin/libggml-vulkan.so", .kind = Kind::symlink, .link_target = "../lib/libggml-vulkan.so.1"}},
            ArchiveFormat::tar_gz));
  auto installed = install("github-vulkan");
  ASSERT_TRUE(installed) << installed.error();
  // The target stays relative, so the link still works after the files have moved from the
  // unpacked build into the runtime.
  EXPECT_EQ(fs::read_symlink(runtime() / "libwhisper.so.1"), "libwhisper.so.1.7.2");
  // Read through two links, libwhisper.so to libwhisper.so.1 to the file itself.
  EXPECT_EQ(sandbox_.read_file(runtime() / "libwhisper.so"), "whisper library");
  // The runtime is one flat folder without a "lib" beside it, so keeping "../lib/..." as a link
  // would leave it pointing at nothing.
  EXPECT_FALSE(fs::is_symlink(runtime() / "libggml-vulkan.so")) << "a link into another folder is copied as its file";
  EXPECT_EQ(sandbox_.read_file(runtime() / "libggml-vulkan.so"), "vulkan library");
  EXPECT_FALSE(fs::exists(gpu_download_dir() / "extract-github-vulkan")) << "the unpacked build is removed";

  // An entry below a link of the archive is refused, so a link never carries a file elsewhere.
  fs::remove_all(runtime());
  fs::remove_all(gpu_download_dir());
  // The link itself is harmless, as it names a folder of the same archive. What is refused is the
  // later entry whose path runs through it.
  offer("github-vulkan", testing::make_archive(archives_ / "through.tar.gz",
                                               {{.name = "build/", .kind = Kind::folder},
                                                {.name = "build/sub/", .kind = Kind::folder},
                                                {.name = "build/alias", .kind = Kind::symlink, .link_target = "sub"},
                                                {.name = "build/alias/whisper-cli", .data = "x"}},
                                               ArchiveFormat::tar_gz));
  auto through = install("github-vulkan");
  ASSERT_FALSE(through);
  EXPECT_THAT(through.error(), HasSubstr("entry build/alias/whisper-cli lies inside build/alias, which the archive "
                                         "made a symbolic link; refused"));
  EXPECT_FALSE(fs::exists(gpu_download_dir() / "extract-github-vulkan")) << "removed after a failure too";
}

// Packed from inside the build's folder (`tar -czf build.tar.gz -C stage .`, or a ZIP tool that
// stores the folder itself as "./"), every name begins with "./".
TEST_F(GpuInstallTest, AnArchivePackedFromInsideItsFolderIsInstalled) {
  for (const ArchiveFormat format : {ArchiveFormat::tar_gz, ArchiveFormat::zip}) {
    SCOPED_TRACE(format == ArchiveFormat::zip ? "zip" : "tar.gz");
    fs::remove_all(runtime());
    fs::remove_all(gpu_download_dir());
    // The "./" entry names the extraction folder itself, which exists already; it has to be
    // accepted and must not be taken for an entry outside the archive.
    offer("github-vulkan", testing::make_archive(
                               archives_ / (format == ArchiveFormat::zip ? "dot.zip" : "dot.tar.gz"),
                               {{.name = "./", .kind = Kind::folder, .mode = 0755},
                                {.name = "./bin/", .kind = Kind::folder, .mode = 0755},
                                {.name = "./bin/whisper-cli", .data = testing::recogniser_script("dot"), .mode = 0755},
                                {.name = "./bin/libggml-vulkan.so", .data = "vulkan library"}},
                               format));
    auto installed = install("github-vulkan");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# dot"));
  }
}

// A few MB that unpack to gigabytes stop at what the pinned build could plausibly hold.
TEST_F(GpuInstallTest, AnEntryFarLargerThanThePinnedBuildCouldHoldIsRefused) {
  // 40U << 20 is 41,943,040 bytes of zeros, which compress to almost nothing.
  const fs::path bomb = testing::make_archive(
      archives_ / "bomb.tar.gz",
      {{.name = "build/whisper-cli", .data = testing::recogniser_script(), .mode = 0755},
       {.name = "build/libggml-vulkan.so", .data = "vulkan", .zeros = 40U << 20}},
      ArchiveFormat::tar_gz);
  // Confirms that the fixture is small when packed. The offered size is this small one, so the
  // refusal rests on how far the entry grows and not on the download.
  ASSERT_LT(fs::file_size(bomb), 200'000U);
  offer("github-vulkan", bomb);
  auto installed = install("github-vulkan");
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), HasSubstr("entry build/libggml-vulkan.so unpacks to more than "));
  EXPECT_FALSE(fs::exists(gpu_download_dir() / "extract-github-vulkan"));
}

// The cache is trusted by its digest alone: another build under the same name, or a damaged copy
// of the right size, is fetched again and never reported as the server's fault.
TEST_F(GpuInstallTest, ACachedArchiveIsReusedOnlyWhenItsDigestMatches) {
  // The two builds come from the same source and share one name in the cache, so the name cannot
  // tell them apart.
  const fs::path first = vulkan_archive("first");
  offer("github-vulkan", first);
  ASSERT_TRUE(install("github-vulkan"));
  ASSERT_EQ(gpu_requests(), 1U);

  fs::remove_all(runtime());
  offer("github-vulkan", vulkan_archive("second"));
  auto second = install("github-vulkan");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(gpu_requests(), 2U);
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# second"));

  fs::remove_all(runtime());
  const fs::path cached = archive_in_cache("whisper-vulkan-linux-x64.zip");
  // Keeps the file's size and changes its bytes: a check by name or length would accept it, the
  // digest does not.
  sandbox_.write_file(cached, std::string(fs::file_size(cached), 'd'));
  auto damaged = install("github-vulkan");
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_EQ(gpu_requests(), 3U);
  // A mismatch in the cache has to lead quietly to a new download; the integrity message is meant
  // for files the server has just sent.
  for (const auto& event : events()) {
    EXPECT_THAT(event["message"].get<std::string>(), ::testing::Not(HasSubstr("integrity"))) << "never the server's";
  }
}

TEST_F(GpuInstallTest, AnArchiveTheReaderCannotReadToItsEndIsAFailure) {
  const std::string whole = sandbox_.read_file(testing::make_archive(
      archives_ / "whole.tar.gz",
      {{.name = "build/whisper-cli", .data = testing::recogniser_script(), .mode = 0755},
       {.name = "build/libggml-vulkan.so", .data = std::string(50'000, 'v')}},
      ArchiveFormat::tar_gz));
  const fs::path cut = archives_ / "cut.tar.gz";
  // Cuts the last 200 bytes off the compressed stream. The offer then takes size and digest from
  // the cut file, so both checks pass and the failure has to come from reading the archive.
  sandbox_.write_file(cut, whole.substr(0, whole.size() - 200));
  offer("github-vulkan", cut);
  auto installed = install("github-vulkan");
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), ::testing::StartsWith("Could not unpack the GPU runtime archive"));
  EXPECT_TRUE(testing::names_in(runtime()).empty());
}

TEST_F(GpuInstallTest, TheRecogniserIsChosenByItsExactNameBeforeItsSize) {
  const fs::path folder = sandbox_.sub("unpacked");
  // The padding goes into a shell comment line, so a program's size can be set freely while the
  // script stays runnable.
  auto program = [&](const std::string& relative, const std::string& marker, std::size_t padding) {
    sandbox_.write_file(folder / relative, testing::recogniser_script(marker) + "#" + std::string(padding, 'x') + "\n");
    fs::permissions(folder / relative, fs::perms(0755));
  };
  program("a/whisper-bench", "bench", 9000);
  program("b/main", "main", 5000);
  program("c/whisper-cli", "small", 10);
  program("d/whisper-cli", "large", 2000);
  // The larger of the two whisper-cli files wins, 2000 bytes of padding against 10, although
  // whisper-bench and main are larger still: the name is compared before the size.
  EXPECT_EQ(find_best_cli(folder), folder / "d" / "whisper-cli");
  fs::remove_all(folder / "c");
  fs::remove_all(folder / "d");
  // With no whisper-cli left, main is taken ahead of whisper-bench despite 5000 against 9000 bytes
  // of padding.
  EXPECT_EQ(find_best_cli(folder), folder / "b" / "main");

  // A build whose only recogniser is `main` is installed as whisper-cli as well.
  offer("github-vulkan", testing::make_archive(archives_ / "main.zip",
                                               {{.name = "bin/main", .data = testing::recogniser_script("main"), .mode = 0755},
                                                {.name = "bin/libggml-vulkan.so", .data = "vulkan"}}));
  ASSERT_TRUE(install("github-vulkan"));
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# main"));
}

TEST_F(GpuInstallTest, AFailedPlacementLeavesTheOldRuntimeWorking) {
  sandbox_.write_file(runtime() / "whisper-cli", testing::recogniser_script("cpu"));
  fs::permissions(runtime() / "whisper-cli", fs::perms(0755));
  struct Case {
    const char* source;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  // The cases fail for different reasons: a runnable recogniser with the library of the wrong
  // kind, a recogniser that exits with 127 and whose error output is quoted, and a build with no
  // recogniser at all.
  const Case cases[] = {
      {"github-cuda118",
       {{.name = "whisper-cli", .data = testing::recogniser_script(), .mode = 0755},
        {.name = "libggml-vulkan.so", .data = "vulkan"}},
       "Install finished but libggml-cuda.so is missing \u2014 zip layout unexpected."},
      {"github-vulkan",
       {{.name = "x/whisper-cli", .data = "#!/bin/sh\necho 'cannot open shared object file' >&2\nexit 127\n", .mode = 0755},
        {.name = "x/libggml-vulkan.so", .data = "vulkan"}},
       "Install finished but whisper-cli does not run (exit code 127): cannot open shared object file"},
      {"github-vulkan", {{.name = "x/libggml-vulkan.so", .data = "vulkan"}}, "whisper-cli not found in GPU zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The archives share a file name and two cases share a source, so the cache is emptied to make
    // each case start from its own download.
    fs::remove_all(gpu_download_dir());
    offer(c.source, testing::make_archive(archives_ / "placement.zip", c.entries));
    auto installed = install(c.source);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_THAT(testing::names_in(runtime()), ElementsAre("whisper-cli"));
    EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# cpu"));
    // Neither a staging folder nor a set-aside copy of the old runtime may remain next to it after
    // a failure.
    EXPECT_THAT(testing::names_in(runtime().parent_path()), ElementsAre("whisper"));
  }
}

TEST_F(GpuInstallTest, TheNewRuntimeIsSwappedInWhileARecogniserFromTheOldOneRuns) {
  // A real executable from the old runtime keeps running; writing over it in place would fail
  // with "Text file busy".
  fs::copy_file(QUORVANE_FAKE_WHISPER_CLI, runtime() / "whisper-cli");
  sandbox_.write_file(runtime() / "libggml-base.so", "old base");
  // The "hang" mode keeps the process alive, so its executable is in use during the whole install.
  auto running = platform::ChildProcess::spawn(
      {.program = runtime() / "whisper-cli", .env_overrides = {{"FAKE_WHISPER_MODE", "hang"}}});
  ASSERT_TRUE(running) << running.error();

  offer("github-vulkan", vulkan_archive());
  auto installed = install("github-vulkan");
  ASSERT_TRUE(installed) << installed.error();
  // No exit status yet means the process survived the swap. On Linux a running program keeps its
  // old file even after the name has been given to another one.
  EXPECT_FALSE(running->try_wait()) << "the old recogniser still runs";
  EXPECT_THAT(sandbox_.read_file(runtime() / "whisper-cli"), HasSubstr("# gpu"));
  EXPECT_EQ(sandbox_.read_file(runtime() / "libggml-base.so"), "base library");
  // The kill is followed by a wait so that the child is reaped before the sandbox it was started
  // from goes away.
  running->kill();
  running->wait();
}

TEST_F(GpuInstallTest, TheCpuRuntimeIsBackedUpOnceIntoAWritableVendorFolder) {
  // The vendor folder decides where the backup goes: with it the project is used, without it the
  // app data folder, as the first download test shows.
  fs::create_directories(sandbox_.project() / "vendor");
  EXPECT_EQ(cpu_backup_dir(), sandbox_.project() / "vendor" / "whisper-cpu-backup");
  sandbox_.write_file(runtime() / "whisper-cli", testing::recogniser_script("cpu"));
  offer("github-vulkan", vulkan_archive());
  ASSERT_TRUE(install("github-vulkan"));
  EXPECT_THAT(testing::names_in(cpu_backup_dir()), ElementsAre("whisper-cli"));

  // Makes the runtime count as not installed, so the second install passes through the backup step
  // again, this time with a changed recogniser in place. Were the backup renewed, it would hold "#
  // changed" and the original CPU runtime would be lost.
  fs::remove(runtime() / "libggml-vulkan.so");
  sandbox_.write_file(runtime() / "whisper-cli", testing::recogniser_script("changed"));
  ASSERT_TRUE(install("github-vulkan"));
  EXPECT_THAT(sandbox_.read_file(cpu_backup_dir() / "whisper-cli"), HasSubstr("# cpu")) << "never written twice";
}

}  // namespace
}  // namespace qv

// The offline translator's status and install, with the model hub and the runtime archive on a
// local HTTPS server. Runtime archives are written here entry by entry, so each compression
// method, a damaged entry and odd entry names can be served.
#include "translation/translator_install.h"

#include <bzlib.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "core/sha256.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/test_server.h"
#include "support/translator_fixtures.h"
#include "translation/time_limits.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::Route;
using test::TestServer;

// ---- ZIP archives ------------------------------------------------------------------------------

enum class Method : std::uint16_t { store = 0, bzip2 = 12, zstd = 93, xz = 95 };

// The checksum that ZIP headers carry: it starts with all bits set and is inverted at the end, so
// empty input gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - 1u is all ones and 0u - 0u is zero, so the polynomial is applied only when the lowest
    // bit was set, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string compressed(std::string_view data, Method method) {
  // Short data can grow when it is packed, so the buffer has room to spare: 4 bytes of input get 4
  // + 2 + 1024.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  switch (method) {
    case Method::store:
      return std::string(data);
    case Method::bzip2: {
      // Holds the buffer's capacity going in and the packed length coming out. The const_cast
      // below is there because bzip2 declares its source pointer without const, although it does
      // not write through it.
      auto length = static_cast<unsigned int>(out.size());
      EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                         static_cast<unsigned int>(data.size()), 9, 0, 30),
                BZ_OK);
      out.resize(length);
      return out;
    }
    case Method::zstd: {
      // The return value is either a length or an error code, and ZSTD_isError tells them apart.
      const std::size_t length = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      EXPECT_FALSE(ZSTD_isError(length));
      out.resize(length);
      return out;
    }
    case Method::xz: {
      // This is a write position in the buffer, so it has to start at 0; afterwards it equals the
      // packed length.
      std::size_t length = 0;
      EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                        data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &length, out.size()),
                LZMA_OK);
      out.resize(length);
      return out;
    }
  }
  // Each method returns in its own case; this line gives the function a value for its remaining
  // path.
  return {};
}

// One archive entry as a test describes it. Designated initialisers have to follow the order of
// these fields.
struct ZipItem {
  std::string name;
  std::string data;
  Method method = Method::store;
  // Octal: 0100000 marks a regular file and 0755 holds the permissions. A test uses 0120777 to
  // make a symbolic link.
  std::uint32_t mode = 0100755;  // a regular file
  // Makes the stored checksum differ from the data while the data itself stays unpacked correctly.
  bool bad_crc = false;
};

// Low byte first, as ZIP requires: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// The low half comes first, so 0x04034b50 is written as 50 4B 03 04, the "PK" mark of an entry.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Entries go straight into the archive while their directory records collect in a second string.
// That one is appended after the last entry, followed by the end record through which a reader
// finds the directory.
std::string zip_archive(const std::vector<ZipItem>& items) {
  std::string archive;
  std::string directory;
  for (const ZipItem& item : items) {
    const std::string packed = compressed(item.data, item.method);
    // Computed over the unpacked data, as ZIP defines it. A bad checksum differs by one bit and
    // goes into both headers, so they agree with each other and the mismatch shows when the entry
    // is read.
    const std::uint32_t crc = crc32_of(item.data) ^ (item.bad_crc ? 0x1u : 0u);
    // Taken before the header is written, since the directory record must point to the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    const auto method = static_cast<std::uint16_t>(item.method);
    put32(archive, 0x04034b50);
    // Version needed, flags, method, time and date. The date 0x21 is (1 << 5) + 1, month 1 and day
    // 1 of the format's first year, 1980.
    for (std::uint32_t field : {63u, 0u, std::uint32_t{method}, 0u, 0x21u}) put16(archive, field);
    put32(archive, crc);
    put32(archive, static_cast<std::uint32_t>(packed.size()));
    put32(archive, static_cast<std::uint32_t>(item.data.size()));
    put16(archive, static_cast<std::uint32_t>(item.name.size()));
    // The length of the extra field. As it is zero, the packed data follows directly after the
    // name.
    put16(archive, 0);
    archive += item.name + packed;

    put32(directory, 0x02014b50);
    // The high byte 3 of 0x033F says the entry was made on Unix. That is what gives the file mode
    // written further down its meaning.
    for (std::uint32_t field : {0x033Fu, 63u, 0u, std::uint32_t{method}, 0u, 0x21u}) put16(directory, field);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(packed.size()));
    put32(directory, static_cast<std::uint32_t>(item.data.size()));
    // The name's length, then zero for extra field, comment, disk number and internal attributes.
    for (std::uint32_t field : {static_cast<std::uint32_t>(item.name.size()), 0u, 0u, 0u, 0u}) put16(directory, field);
    // The Unix mode belongs in the upper 16 bits of the external attributes; this is where a
    // reader sees a link or a regular file.
    put32(directory, item.mode << 16);
    put32(directory, offset);
    directory += item.name;
  }
  // Must be taken before the directory is appended, because the end record needs the place where
  // it starts.
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  // Two disk numbers, then the count of entries on this disk and in total, which are equal in an
  // archive of one part.
  for (std::uint32_t field : {0u, 0u, static_cast<std::uint32_t>(items.size()), static_cast<std::uint32_t>(items.size())}) {
    put16(archive, field);
  }
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

// ---- the install -----------------------------------------------------------------------------

class TranslatorInstall : public ::testing::Test {
 protected:
  // The limits are set by a free function and not held in the fixture, so they are put back to the
  // defaults here. Otherwise a shortened idle limit would reach the next test.
  void TearDown() override { set_translation_time_limits_for_tests({}); }
  // Tests that loop over failures call this again to restore what a case changed, so it must be
  // repeatable on a running server.
  void SetUp() override {
    program = sandbox.read_file(testing::fake_translator());
    // The install tries the program on this very text before it accepts it, so the fake needs an
    // answer for it.
    testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}});
    sandbox.set_env("FAKE_TRANSLATOR_CALLS", (sandbox.root() / "translator-runs.txt").string());
    for (const auto& [name, body] : model_files) server.serve("/hub/" + name, Route{.body = body});
    serve_runtime({{.name = "ctranslate2-linux/bin/ct2-translate", .data = program, .method = Method::xz}});
    write_endpoints(full_settings());
  }

  // The runtime digest is that of the program and not of the ZIP file. Tests can therefore pack
  // the same program in other ways without touching the pin.
  Json full_settings() const {
    Json pins = Json::object();
    for (const auto& [name, body] : model_files) pins[name] = {{"size", body.size()}, {"sha256", sha256_hex(body)}};
    return {{"translator_model_base", server.url("/hub")},
            {"translator_runtime_url", server.url("/rt/ct2.zip")},
            {"translator_runtime_sha256", sha256_hex(program)},
            {"translator_model_files", pins},
            {"extra_ca_file", server.ca_file().string()}};
  }
  // Tests call this again with changed settings, which replaces the file that the variable already
  // names.
  void write_endpoints(const Json& settings) {
    const fs::path file = sandbox.root() / "endpoints.json";
    sandbox.write_file(file, to_pretty_json(settings));
    sandbox.set_env(kEndpointsFileVariable, file.string());
  }
  void serve_runtime(const std::vector<ZipItem>& items) {
    server.serve("/rt/ct2.zip", Route{.body = zip_archive(items)});
  }
  // The paths stay in the order of arrival, so comparing the whole list also checks the order of
  // the downloads.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    return paths;
  }
  fs::path folder() const { return translate_model_dir(); }
  // The folder is created first, since several tests remove it before they place files.
  void put(const std::string& name, const std::string& body = "present") const {
    fs::create_directories(folder());
    sandbox.write_file(folder() / name, body);
  }

  testing::Sandbox sandbox;
  TestServer server{sandbox.sub("server"), TestServer::Scheme::https};
  testing::DispatchHarness harness;
  std::string program;
  // The order matters: it is the order in which requests are expected, and tests take the weights
  // by index 0 and the configuration by index 1.
  const std::vector<std::pair<std::string, std::string>> model_files = {
      {"model.bin", std::string(50'000, 'w')}, {"config.json", R"({"add_source_bos": false})"},
      {"shared_vocabulary.json", R"(["<s>", "</s>"])"}, {"source.spm", "source pieces"},
      {"target.spm", "target pieces"}};
};

TEST_F(TranslatorInstall, AnEmptyFolderGetsTheModelFilesInOrderThenAWorkingProgram) {
  // Shows that the install has to create the folder itself.
  ASSERT_FALSE(fs::exists(sandbox.app_data() / "translate"));
  auto status = download_translate_model(harness.app());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->installed);
  EXPECT_EQ(status->hint, "Chinese \u2192 English offline model ready.");
  EXPECT_EQ(status->path, (sandbox.app_data() / "translate" / "zh-en").string());
  // The program comes last, because its trial run needs the model files in place.
  EXPECT_EQ(requested_paths(),
            (std::vector<std::string>{"/hub/model.bin", "/hub/config.json", "/hub/shared_vocabulary.json",
                                      "/hub/source.spm", "/hub/target.spm", "/rt/ct2.zip"}));
  for (const auto& request : server.requests()) EXPECT_FALSE(request.header("User-Agent"));
  for (const auto& [name, body] : model_files) EXPECT_EQ(sandbox.read_file(folder() / name), body) << name;
  EXPECT_EQ(sandbox.read_file(folder() / "translate"), program);
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "translate").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "written executable";
  // It was run once to prove that it translates before it got its name.
  const auto runs = testing::translator_runs(sandbox);
  ASSERT_EQ(runs.size(), 1u);
  // The arguments are joined by bars, and the text on standard input follows after a tab. The
  // first argument is the final folder, so the trial used the files where they stay.
  EXPECT_EQ(runs[0], folder().string() + "|--src|zh|--tgt|en|--device|cpu\t\u4f60\u597d");
  EXPECT_EQ(testing::names_in(folder()),
            (std::vector<std::string>{"config.json", "model.bin", "shared_vocabulary.json", "source.spm",
                                      "target.spm", "translate"}));

  // The list of requests grows until it is cleared; without this the first install's six would
  // still be in it.
  server.clear_requests();
  auto again = download_translate_model(harness.app());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->installed);
  EXPECT_TRUE(server.requests().empty()) << "everything present: no request";
}

// The status looks at the program and the weights alone, while the install fetches whatever is
// missing. In the first case it reports an installed model and four files are still downloaded.
TEST_F(TranslatorInstall, StatusAndInstallFollowWhatIsAlreadyThere) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    bool installed;
    const char* hint;
    std::vector<std::string> fetched;
  } cases[] = {
      {"program and weights, config missing", {"model.bin", "translate"}, true,
       "Chinese \u2192 English offline model ready.",
       {"/hub/config.json", "/hub/shared_vocabulary.json", "/hub/source.spm", "/hub/target.spm"}},
      {"model files without the program",
       {"model.bin", "config.json", "shared_vocabulary.json", "source.spm", "target.spm"}, false,
       "Model files present \u2014 download again to install translator.", {"/rt/ct2.zip"}},
      {"program without weights", {"translate", "config.json", "shared_vocabulary.json", "source.spm", "target.spm"},
       false,
       "Download from Models \u2192 Translation (Chinese \u2192 English).", {"/hub/model.bin"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    for (const auto& name : c.present) {
      if (name == "translate") {
        testing::install_fake_translator(sandbox, false);
      } else {
        // The word "present" does not match the pins of the smaller files, yet they are not
        // fetched: for a file already in place, being there is enough.
        put(name, name == "model.bin" ? model_files[0].second : "present");
      }
    }
    server.clear_requests();
    // Read before the install, which changes it.
    const TranslateModelStatus before = get_translate_model_status();
    EXPECT_EQ(before.installed, c.installed) << c.name;
    EXPECT_EQ(before.hint, c.hint) << c.name;
    auto after = download_translate_model(harness.app());
    ASSERT_TRUE(after) << c.name << ": " << after.error();
    EXPECT_TRUE(after->installed) << c.name;
    EXPECT_EQ(requested_paths(), c.fetched) << c.name;
  }
}

TEST_F(TranslatorInstall, WithoutABuiltProgramOrAnArchiveTheStatusSaysSoAndNothingIsDownloaded) {
  Json settings = full_settings();
  // Without this address there is neither a built program nor an archive to take one from.
  settings.erase("translator_runtime_url");
  write_endpoints(settings);
  EXPECT_EQ(get_translate_model_status().hint,
            "The offline translator (CTranslate2) was not built with this copy of Quorvane (scripts/setup builds "
            "it), so Chinese \u2192 English cannot be installed for offline use. Online translation works with "
            "QUORVANE_ALLOW_NETWORK_TRANSLATE=1.");
  auto refused = download_translate_model(harness.app());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The offline translator (CTranslate2) was not built with this copy of Quorvane (scripts/setup builds "
            "it), so it cannot be installed. Nothing was downloaded. Online translation works with "
            "QUORVANE_ALLOW_NETWORK_TRANSLATE=1.");
  // The refusal comes before the first request, so no weights are downloaded for a translator that
  // could not be completed.
  EXPECT_TRUE(server.requests().empty());
  // With weights in place the hint takes its other form, which is matched at both ends only.
  put("model.bin");
  const std::string model_only = get_translate_model_status().hint;
  EXPECT_THAT(model_only, StartsWith("Model files present, but the offline translator"));
  EXPECT_THAT(model_only, EndsWith(" Online translation works with QUORVANE_ALLOW_NETWORK_TRANSLATE=1."));

  // The defaults: no archive, and this test program has no translator built beside it.
  sandbox.unset_env(kEndpointsFileVariable);
  // Removes the weights placed above, so that the hint returns to the form without model files.
  fs::remove_all(folder());
  EXPECT_THAT(get_translate_model_status().hint, StartsWith("The offline translator (CTranslate2) was not built"));
  EXPECT_THAT(download_translate_model(harness.app()).error(), StartsWith("The offline translator (CTranslate2) was not built"));
}

TEST_F(TranslatorInstall, AFileWithoutAPinIsFetchedOnlyOverHttps) {
  TestServer plain{sandbox.sub("plain"), TestServer::Scheme::http};
  for (const auto& [name, body] : model_files) plain.serve("/hub/" + name, Route{.body = body});
  Json settings = full_settings();
  // Just this file loses its pin; the others could still be checked after a plain HTTP download.
  settings["translator_model_files"].erase("source.spm");
  settings["translator_model_base"] = plain.url("/hub");
  write_endpoints(settings);
  auto refused = download_translate_model(harness.app());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Download source.spm: no pinned size and SHA-256 for this file and the model address is not HTTPS, so it "
            "cannot be checked and is not downloaded.");
  // The weights come before source.spm in the order, and even they were not requested. All files
  // are therefore examined before the first download.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(TranslatorInstall, TheProgramIsFoundByNameAndReadWhateverTheEntryIsCompressedWith) {
  // The match is on the last part of the name, after either kind of slash. With two matches the
  // first is taken; the second's data would not pass the program's digest.
  const struct {
    const char* name;
    std::vector<ZipItem> items;
  } found[] = {
      {"bzip2, after other entries", {{.name = "README.txt", .data = "readme"},
                                       {.name = "bin/ct2-translate", .data = program, .method = Method::bzip2}}},
      {"zstd", {{.name = "ct2-translate", .data = program, .method = Method::zstd}}},
      {"stored, named with backslashes", {{.name = "ctranslate2\\bin\\ct2-translate", .data = program}}},
      {"the first of two matches", {{.name = "a/ct2-translate", .data = program, .method = Method::xz},
                                    {.name = "b/ct2-translate", .data = "second"}}},
  };
  for (const auto& c : found) {
    fs::remove_all(folder());
    // With the model files already in place, the archive is all that remains to be fetched.
    for (const auto& [name, body] : model_files) put(name, body);
    serve_runtime(c.items);
    auto status = download_translate_model(harness.app());
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    EXPECT_EQ(sandbox.read_file(folder() / "translate"), program) << c.name;
  }
}

TEST_F(TranslatorInstall, EveryFailureSaysWhereItHappenedAndInstallsNoProgram) {
  const std::string not_found = "ct2-translate not found in CTranslate2 zip";
  // Each case changes one thing in the working setup. The HTML page for the weights is 26 bytes
  // long, which is the number its error reports. The entry name is compared exactly, so neither
  // capitals nor an added ".exe" match.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // the start of the error text
  } cases[] = {
      {"a model file answered with an error page",
       [&] { server.serve("/hub/config.json", Route{.status = 404, .body = "<html>Not Found</html>"}); },
       "Download config.json failed: 404 Not Found"},
      {"an HTML page answered with 200 for the weights",
       [&] { server.serve("/hub/model.bin", Route{.body = "<html>please log in</html>"}); },
       "Download model.bin failed: 26 bytes arrived, 50000 were expected."},
      {"weights of the right size but other bytes",
       [&] { server.serve("/hub/model.bin", Route{.body = std::string(50'000, 'x')}); },
       "Download model.bin failed: its SHA-256 does not match the pinned digest."},
      {"no server", [&] {
         Json settings = full_settings();
         settings["translator_model_base"] = "https://127.0.0.1:9/hub";
         write_endpoints(settings);
       },
       "Download model.bin: "},
      {"the archive answered 500", [&] { server.serve("/rt/ct2.zip", Route{.status = 500}); },
       "CTranslate2 download failed: 500 Internal Server Error"},
      {"no archive", [&] { server.serve("/rt/ct2.zip", Route{.body = "<html>moved</html>"}); }, "Open CTranslate2 zip: "},
      {"no entry of that name", [&] { serve_runtime({{.name = "bin/CT2-Translate", .data = program}}); }, not_found},
      {"a name that only starts like it", [&] { serve_runtime({{.name = "ct2-translate.exe", .data = program}}); },
       not_found},
      {"a damaged entry", [&] { serve_runtime({{.name = "ct2-translate", .data = program, .method = Method::xz, .bad_crc = true}}); },
       "Extract ct2-translate: "},
      {"a link in place of the program",
       [&] { serve_runtime({{.name = "ct2-translate", .data = "/bin/sh", .mode = 0120777}}); },
       "Extract ct2-translate: the entry is not a regular file"},
      {"a program other than the pinned one",
       [&] { serve_runtime({{.name = "ct2-translate", .data = "#!/bin/sh\necho hello\n"}}); },
       "translate from the CTranslate2 archive does not match the expected SHA-256 digest; it was not installed."},
      {"the pinned program does not translate", [&] {
         // The digest is set to that of the broken script, so it passes the comparison and fails
         // in its trial run. What it writes to standard error ends up in the message.
         const std::string broken = "#!/bin/sh\necho 'cannot load model' >&2\nexit 3\n";
         serve_runtime({{.name = "ct2-translate", .data = broken}});
         Json settings = full_settings();
         settings["translator_runtime_sha256"] = sha256_hex(broken);
         write_endpoints(settings);
       },
       "The downloaded translator does not work, so it was not installed: Offline translate error: cannot load model"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    // Puts back the routes and settings that the previous case replaced. It has to come before
    // arrange(), or it would undo the new fault.
    SetUp();
    c.arrange();
    auto result = download_translate_model(harness.app());
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), StartsWith(c.error)) << c.name;
    EXPECT_FALSE(fs::exists(folder() / "translate")) << c.name;
    // Model files fetched before the fault may stay, so the folder need not be empty. Names with a
    // leading dot are the ones that must be gone.
    for (const auto& name : testing::names_in(folder())) {
      EXPECT_FALSE(name.starts_with(".")) << c.name << ": a temporary file was left: " << name;
    }
  }
}

TEST_F(TranslatorInstall, AFileFetchedBeforeAFailureStaysAndIsNotFetchedAgain) {
  // The weights are fetched before the configuration, so they are complete when this answer fails
  // the install.
  server.serve("/hub/config.json", Route{.status = 404});
  ASSERT_FALSE(download_translate_model(harness.app()));
  EXPECT_EQ(sandbox.read_file(folder() / "model.bin"), model_files[0].second);

  server.serve("/hub/config.json", Route{.body = model_files[1].second});
  server.clear_requests();
  auto status = download_translate_model(harness.app());
  ASSERT_TRUE(status) << status.error();
  // The list starts at the configuration: the weights from the failed attempt were kept and not
  // asked for again.
  EXPECT_EQ(requested_paths(),
            (std::vector<std::string>{"/hub/config.json", "/hub/shared_vocabulary.json", "/hub/source.spm",
                                      "/hub/target.spm", "/rt/ct2.zip"}));
}

TEST_F(TranslatorInstall, OneInstallAtATimeAndAFolderThatCannotBeMadeIsAnError) {
  // 50000 bytes at 40000 a second take more than a second, long enough for the second install to
  // meet the first one still running.
  server.serve("/hub/model.bin", Route{.body = model_files[0].second, .bytes_per_second = 40'000});
  auto first = std::async(std::launch::async, [this] { return download_translate_model(harness.app()); });
  while (server.requests().empty()) std::this_thread::sleep_for(10ms);
  auto second = download_translate_model(harness.app());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The offline translator is already being installed.");
  // The refused second call must not have disturbed the first.
  auto finished = first.get();
  EXPECT_TRUE(finished) << finished.error();

  sandbox.write_file(sandbox.root() / "blocked", "a file where a folder belongs");
  // Done after the first install has ended, because the environment is shared by the whole
  // process. No folder can be created beneath a plain file.
  sandbox.set_env("LOCALAPPDATA", (sandbox.root() / "blocked").string());
  auto blocked = download_translate_model(harness.app());
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), StartsWith("Could not create translate dir: "));
}

// A slow line is no fault, silence is: a stalled download ends at the idle limit and keeps what
// arrived on disk, and the next install asks only for the rest, reporting each file as it grows.
TEST_F(TranslatorInstall, AStalledDownloadKeepsWhatArrivedAndTheNextInstallResumesIt) {
  set_translation_time_limits_for_tests({.install_idle = 1s});
  const std::string& weights = model_files[0].second;
  // Silence begins after 20000 of the 50000 bytes, and the idle limit of one second then ends the
  // download.
  server.serve("/hub/model.bin", Route{.body = weights, .stall_after = 20'000});
  const auto started = std::chrono::steady_clock::now();
  auto stalled = download_translate_model(harness.app());
  ASSERT_FALSE(stalled);
  EXPECT_THAT(stalled.error(), StartsWith("Read model.bin: "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(sandbox.read_file(folder() / "model.bin.part"), weights.substr(0, 20'000)) << "streamed to disk";
  EXPECT_FALSE(fs::exists(folder() / "model.bin"));

  // The rest comes at a pace that takes longer than the idle limit as a whole.
  server.serve("/hub/model.bin", Route{.body = weights, .bytes_per_second = 15'000});
  server.clear_requests();
  auto resumed = download_translate_model(harness.app());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(sandbox.read_file(folder() / "model.bin"), weights) << "the pinned digest of the joined file";
  EXPECT_FALSE(fs::exists(folder() / "model.bin.part"));
  ASSERT_FALSE(server.requests().empty());
  // Offsets count from 0, so with 20000 bytes on disk the next one wanted is number 20000.
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=20000-");

  std::vector<std::uint64_t> weights_progress;
  for (const Json& event : harness.events().payloads(kTranslatorDownloadEvent)) {
    if (event["file"] != "model.bin") continue;
    EXPECT_EQ(event["phase"], "progress");
    EXPECT_EQ(event["bytesTotal"], weights.size());
    EXPECT_EQ(event["message"], "Downloading model.bin\u2026");
    weights_progress.push_back(event["bytesReceived"].get<std::uint64_t>());
  }
  ASSERT_GE(weights_progress.size(), 3u) << "the first piece, on the way, and the end";
  // The test clears no events between the two installs, so the resumed one must go on from the
  // bytes already there and not start at 0 again.
  EXPECT_TRUE(std::is_sorted(weights_progress.begin(), weights_progress.end()));
  EXPECT_EQ(weights_progress.back(), weights.size());
}

TEST_F(TranslatorInstall, ACancelEndsADownloadThatWaitsForBytesAndKeepsItsPartialFile) {
  // With no download running, a cancel is an error and not a silent success. The end of the test
  // checks that this is so again afterwards.
  EXPECT_EQ(harness.error("cancel_translate_model_download"), "No translator download is running.");
  server.serve("/hub/model.bin", Route{.body = model_files[0].second, .stall_after = 1'000});
  auto install = std::async(std::launch::async, [this] { return download_translate_model(harness.app()); });
  // With an error code, file_size reports a file that does not exist yet as a huge number instead
  // of throwing, so the loop just waits on.
  std::error_code unused;
  while (fs::file_size(folder() / "model.bin.part", unused) != 1'000u) std::this_thread::sleep_for(10ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  // The command comes from this thread while the install is blocked in the other one, waiting for
  // bytes.
  EXPECT_TRUE(harness.ok("cancel_translate_model_download").is_null());
  auto ended = install.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Translator download cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s) << "long before the idle limit of a minute";
  // The thousand bytes stay, so that a later install can go on from them.
  EXPECT_EQ(fs::file_size(folder() / "model.bin.part"), 1'000u);
  EXPECT_EQ(harness.error("cancel_translate_model_download"), "No translator download is running.");
}

// Every file has a cap of its own, checked as the bytes arrive: a configuration needs kilobytes
// and the weights their pinned size, whether or not the server announces a length.
TEST_F(TranslatorInstall, EachFileIsCappedByItsPinOrItsKind) {
  // 9 characters before the padding, 2 after it and 1048576 between them make 1048587 bytes, 11
  // over the cap.
  const std::string huge_config = "{\"pad\": \"" + std::string(1u << 20, 'A') + "\"}";
  const struct {
    const char* name;
    std::string path;
    Route route;
    bool pinned;
    std::string error;
  } cases[] = {
      {"an unpinned configuration announced too large", "/hub/config.json", Route{.body = huge_config}, false,
       "Download config.json failed: it is larger than the 1048576 bytes such a file may have."},
      {"an unpinned configuration sent without a length", "/hub/config.json",
       Route{.body = huge_config, .no_content_length = true}, false,
       "Download config.json failed: it is larger than the 1048576 bytes such a file may have."},
      {"weights longer than their pin", "/hub/model.bin",
       Route{.body = model_files[0].second + "more", .no_content_length = true}, true,
       "Download model.bin failed: it is larger than the 50000 bytes such a file may have."},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    SetUp();
    // A pinned configuration would be capped by its own pin, so the pin is removed to bring the
    // general cap for its kind into play.
    if (!c.pinned) {
      Json settings = full_settings();
      settings["translator_model_files"].erase("config.json");
      write_endpoints(settings);
    }
    // Comes after SetUp(), which serves the good files again and would replace this answer.
    server.serve(c.path, c.route);
    auto refused = download_translate_model(harness.app());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    // Unlike a stalled or cancelled download, one that is too large leaves no partial file, since
    // there is nothing worth resuming.
    EXPECT_THAT(testing::names_in(folder()), ::testing::Not(::testing::Contains(EndsWith(".part")))) << c.name;
  }
}

TEST_F(TranslatorInstall, TheCommandsAnswerTheStatusByName) {
  const Json status = harness.ok("get_translate_model_status");
  // Comparing the dumped text also catches a field that was added or renamed.
  EXPECT_EQ(status.dump(), Json({{"installed", false},
                                 {"path", folder().string()},
                                 {"hint", "Download from Models \u2192 Translation (Chinese \u2192 English)."}})
                               .dump());
  EXPECT_EQ(harness.ok("download_translate_model")["installed"], true);
}

}  // namespace
}  // namespace qv

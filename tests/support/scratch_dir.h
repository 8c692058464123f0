#pragma once
// A test's own folder under the build tree, removed when the test ends. HOME, TMPDIR,
// XDG_RUNTIME_DIR and LOCALAPPDATA point into it while it lives, so nothing a test runs can reach
// the real home folder or the shared temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qv::test {

class ScratchDir {
 public:
  ScratchDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "outside-test";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::path(QUORVANE_BINARY_DIR) / "test-scratch" / (name + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "home");
    std::filesystem::create_directories(path_ / "tmp");
    std::filesystem::create_directories(path_ / "runtime");
    std::filesystem::create_directories(path_ / "appdata");
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (path_ / "runtime").c_str(), 1);
    ::setenv("LOCALAPPDATA", (path_ / "appdata").c_str(), 1);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test

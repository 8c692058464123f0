#pragma once
// A private folder and environment for one test, so nothing reaches the real home or /tmp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace qv::test {

/// Sets environment variables and puts the old values back when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

/// A fresh folder under the system temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("qv-platform-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
    root_ = std::filesystem::canonical(root_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

/// Points HOME, LOCALAPPDATA, XDG_RUNTIME_DIR, XDG_DATA_HOME and TMPDIR into the test's folder.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"home", "localappdata", "run", "tmp"}) {
      std::filesystem::create_directories(folder_.path() / name);
    }
    env_.set("HOME", (folder_.path() / "home").string());
    env_.set("LOCALAPPDATA", (folder_.path() / "localappdata").string());
    env_.set("XDG_RUNTIME_DIR", (folder_.path() / "run").string());
    env_.set("TMPDIR", (folder_.path() / "tmp").string());
    env_.unset("XDG_DATA_HOME");
  }

  const std::filesystem::path& root() const { return folder_.path(); }
  ScopedEnv& env() { return env_; }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

}  // namespace qv::test

/*
 * Provides file helpers, a scoped environment variable and a gtest fixture built on it. The
 * fixture makes its directories first and then points the variables at them. On the way out its
 * destructor body deletes the tree, and only then do the ScopedEnv members put the old values
 * back. The environment belongs to the whole process, so threads started by a test see the changed
 * values too.
 */
#pragma once

// A throw-away home for tests of per-user files: HOME, XDG_CONFIG_HOME and
// XDG_DATA_HOME point into a fresh directory for the test's duration.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tarvelin::test {

// Reads bytes unchanged; a file that cannot be opened gives an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The parent directory must exist, since opening a stream creates only
// the file.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets or unsets an environment variable and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv can invalidate the pointer. No value removes the
  // variable, while an empty string sets it to empty.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not owned: the name must outlive this object, as a string literal does.
  const char* name_;
  // Empty when the variable did not exist, in which case the destructor removes it again.
  std::optional<std::string> old_;
};

class TempHome : public ::testing::Test {
 protected:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvelin-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer and not a
    // constant.
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "data");
    home_.emplace("HOME", (root_ / "home").string());
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
    data_.emplace("XDG_DATA_HOME", (root_ / "data").string());
  }
  ~TempHome() override {
    std::error_code ignored;  // a leftover temp directory is harmless
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }

 private:
  std::filesystem::path root_;
  // Optional because their values depend on root_, which is known only in the constructor body.
  std::optional<ScopedEnv> home_, config_, data_;
};

}  // namespace tarvelin::test

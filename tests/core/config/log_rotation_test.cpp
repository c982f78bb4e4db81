#include "core/config/log_rotation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

constexpr std::uintmax_t k_mib = 1024 * 1024;

// 2026-03-14 09:15:02 in the local time zone.
Clock::time_point local_moment() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 15;
  t.tm_sec = 2;
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

class LogRotation : public test::TempHome {
 protected:
  fs::path dir() { return data_home() / "com.tarvelin.tarvelin-app" / "logs"; }
  fs::path log() { return dir() / "tarvelin.log"; }

  // A (sparse) log file of `size` bytes last modified at `modified`.
  void make_log(std::uintmax_t size, Clock::time_point modified) {
    fs::create_directories(dir());
    test::write_file(log(), "first line\n");
    fs::resize_file(log(), size);
    const auto since_epoch = modified.time_since_epoch();
    const auto secs = std::chrono::duration_cast<seconds>(since_epoch);
    const timespec times[2] = {
        {secs.count(), 0},
        {secs.count(), static_cast<long>((since_epoch - secs) / std::chrono::nanoseconds(1))}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log().c_str(), times, 0), 0);
  }

  // Size and first bytes: enough to tell the file apart, without reading
  // hundreds of MiB of a sparse file.
  static std::string signature(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[11] = {};
    in.read(head, sizeof head);
    return std::to_string(fs::file_size(path)) + ":" + std::string(head, in.gcount());
  }

  std::vector<fs::path> copies() {
    std::vector<fs::path> found;
    if (!fs::exists(dir())) return found;
    for (const auto& e : fs::directory_iterator(dir())) {
      if (e.path() != log()) found.push_back(e.path());
    }
    return found;
  }
};

enum class Outcome { kept, cleared, rotated };

TEST_F(LogRotation, StartupRotationBySettingsSizeAndAge) {
  const Clock::time_point now = local_moment();
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> set;
    std::uintmax_t size;
    Clock::duration age;  // how long before `now` the file was modified
    Outcome expected;
    const char* message;  // one line the rotation logs
  };
  const Case cases[] = {
      {"disabled touches nothing",
       [](AppSettings& s) {
         s.log_rotation_enabled = false;
         s.log_rotation_on_startup = true;
         s.log_rotation_max_size_mb = 0;
       },
       200 * k_mib, days(400), Outcome::kept, "Log rotation is disabled in settings"},
      {"on startup clears, never copies", [](AppSettings& s) { s.log_rotation_on_startup = true; },
       200 * k_mib, days(400), Outcome::cleared, "Log file cleared on startup"},
      {"exactly the size limit", [](AppSettings&) {}, 50 * k_mib, hours(1), Outcome::rotated,
       "Log file size (50 MB) exceeds maximum (50 MB), rotating"},
      {"one byte under the size limit", [](AppSettings&) {}, 50 * k_mib - 1, hours(1),
       Outcome::kept, "Log file is within size and age limits, no rotation needed"},
      {"over both limits: the size message", [](AppSettings&) {}, 60 * k_mib, days(40),
       Outcome::rotated, "Log file size (60 MB) exceeds maximum (50 MB), rotating"},
      {"size limit 0 rotates an empty file", [](AppSettings& s) { s.log_rotation_max_size_mb = 0; },
       0, seconds(0), Outcome::rotated, "Log file size (0 MB) exceeds maximum (0 MB), rotating"},
      {"age limit 0", [](AppSettings& s) { s.log_rotation_max_age_days = 0; }, 10, seconds(1),
       Outcome::rotated, "Log file age (0 days) exceeds maximum (0 days), rotating"},
      {"30 days and a second at limit 30", [](AppSettings&) {}, 10, days(30) + seconds(1),
       Outcome::rotated, "Log file age (30 days) exceeds maximum (30 days), rotating"},
      {"29 days 23 hours at limit 30", [](AppSettings&) {}, 10, days(29) + hours(23), Outcome::kept,
       "no rotation needed"},
      {"modified in the future", [](AppSettings& s) { s.log_rotation_max_age_days = 0; }, 10,
       -days(1), Outcome::kept, "no rotation needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    make_log(c.size, now - c.age);
    const std::string before = signature(log());
    AppSettings settings = default_settings();
    c.set(settings);

    platform::log::LogCapture capture;
    EXPECT_EQ(rotate_log_on_startup(settings, now), std::nullopt);
    const auto lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(c.message) != std::string::npos &&
             l.find("\"target\":\"tarvelin_core::settings\"") != std::string::npos;
    })) << c.message;

    const auto left = copies();
    switch (c.expected) {
      case Outcome::kept:
        EXPECT_EQ(signature(log()), before);
        EXPECT_TRUE(left.empty());
        break;
      case Outcome::cleared:
        EXPECT_EQ(fs::file_size(log()), 0u);
        EXPECT_TRUE(left.empty());
        break;
      case Outcome::rotated:
        EXPECT_FALSE(fs::exists(log()));
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].filename(), "tarvelin_20260314_091502.log");
        EXPECT_EQ(signature(left[0]), before);
        break;
    }
  }
}

TEST_F(LogRotation, NoLogFileYetIsNotAnError) {
  EXPECT_EQ(rotate_log_on_startup(default_settings()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir()));  // nothing is created

  auto rotated = rotate_log_file();
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ(*rotated, std::nullopt);
}

TEST_F(LogRotation, SameSecondRotationsKeepEveryCopy) {
  const Clock::time_point now = local_moment();
  fs::create_directories(dir());
  const char* names[] = {"tarvelin_20260314_091502.log", "tarvelin_20260314_091502_1.log",
                         "tarvelin_20260314_091502_2.log"};
  for (int i = 0; i < 3; ++i) {
    test::write_file(log(), "run " + std::to_string(i));
    auto copy = archive_log_file(log(), "tarvelin", now);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, dir() / names[i]);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(test::read_file(dir() / names[i]), "run " + std::to_string(i));
}

TEST_F(LogRotation, RotateFileAndFailures) {
  fs::create_directories(dir());
  test::write_file(log(), "line\n");
  auto rotated = rotate_log_file();
  ASSERT_TRUE(rotated && *rotated);
  EXPECT_EQ((*rotated)->parent_path(), dir());
  EXPECT_TRUE((*rotated)->filename().string().starts_with("tarvelin_"));
  EXPECT_EQ(test::read_file(**rotated), "line\n");
  EXPECT_EQ(log_file_path(), log());

  auto missing = archive_log_file(dir() / "absent.log", "tarvelin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to rotate log file: No such file or directory");
}

// The rotation's own log lines are written while the writer's file is
// closed under its lock; they must neither deadlock nor be lost.
TEST_F(LogRotation, RotateNowWithTheProcessLogWriter) {
  const fs::path path = *log_file_path();
  fs::create_directories(dir());
  ASSERT_TRUE(platform::log::install_logger(path));
  platform::log::log_info("tarvelin_core::test", "before the rotation");

  auto rotated = rotate_log_now();
  ASSERT_TRUE(rotated && *rotated) << (rotated ? "no copy" : rotated.error());
  EXPECT_NE(test::read_file(**rotated).find("before the rotation"), std::string::npos);
  platform::log::log_info("tarvelin_core::test", "after the rotation");
  const std::string fresh = test::read_file(path);
  EXPECT_NE(fresh.find("Log file rotated to " + (*rotated)->string()), std::string::npos);
  EXPECT_NE(fresh.find("after the rotation"), std::string::npos);
  EXPECT_EQ(fresh.find("before the rotation"), std::string::npos);

  // Without a file: success with nothing, and a fresh empty file is open.
  fs::remove(path);
  auto nothing = rotate_log_now();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LogRotation, InstallLogFileRotatesFirstThenWritesToTheFreshFile) {
  make_log(60 * k_mib, Clock::now());
  ASSERT_TRUE(install_log_file(default_settings()));
  EXPECT_EQ(platform::log::installed_log_path(), log());
  platform::log::log_info("tarvelin_app::startup", "banner");
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(fs::file_size(copies()[0]), 60 * k_mib);
  const std::string fresh = test::read_file(log());
  EXPECT_NE(fresh.find("\"message\":\"banner\""), std::string::npos);
  // The rotation ran before the writer existed: its lines reach no file.
  EXPECT_EQ(fresh.find("exceeds maximum"), std::string::npos);
}

TEST_F(LogRotation, OpenLogFolderStartsXdgOpenWithOneArgument) {
  // A directory name a shell would act on: it must reach the program as is.
  const fs::path data = root() / "data $(touch pwned); x";
  test::ScopedEnv data_env("XDG_DATA_HOME", data.string());
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  const fs::path record = root() / "xdg-open.args";
  test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" +
                                         record.string() +
                                         ".tmp\"\n"
                                         "mv \"" +
                                         record.string() + ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  test::ScopedEnv path_env("PATH", bin.string() + ":/usr/bin:/bin");

  ASSERT_TRUE(open_log_folder());
  const fs::path logs = data / "com.tarvelin.tarvelin-app" / "logs";
  EXPECT_TRUE(fs::is_directory(logs));
  // The opener runs on its own; give it up to ten seconds to write its record.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::read_file(record), "1|" + logs.string());
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  test::ScopedEnv no_opener("PATH", (root() / "empty").string());
  auto refused = open_log_folder();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("xdg-open: ")) << refused.error();
}

}  // namespace
}  // namespace tarvelin::core

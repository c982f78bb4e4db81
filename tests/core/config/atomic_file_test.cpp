// What the atomic writer leaves behind when its process dies half-way, and
// the start-up sweep that removes exactly that and nothing else, on real
// files in a throw-away home.
#include "core/config/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/settings.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended and been reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFile : public test::TempHome {
 protected:
  AtomicFile() { (void)app_config(); }
  fs::path dir() const { return config_home() / "com.tarvelin.tarvelin-app"; }
};

// A save whose process dies inside its write, as under kill -9: the file
// size limit stops the child with SIGXFSZ in the middle of the real writer.
TEST_F(AtomicFile, ASaveKilledHalfWayLeavesATemporaryTheSweepRemoves) {
  AppSettings kept = default_settings();
  kept.theme = "light";
  ASSERT_TRUE(save_settings(kept));
  const std::string before = test::read_file(dir() / "settings.json");
  for (int run = 0; run < 2; ++run) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const rlimit small{512, 512};  // a settings text is some 1.5 KiB
      ::setrlimit(RLIMIT_FSIZE, &small);
      (void)save_settings(default_settings());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  }
  const auto left = names_in(dir());
  ASSERT_EQ(left.size(), 3u);  // one temporary per killed save, and the file
  for (const auto& name : left) {
    if (name == "settings.json") continue;
    EXPECT_TRUE(name.starts_with(".settings.json.tmp-")) << name;
    struct stat st {};
    ASSERT_EQ(::stat((dir() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  EXPECT_EQ(remove_stale_temporaries(dir()), 2u);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(test::read_file(dir() / "settings.json"), before);
  EXPECT_EQ(remove_stale_temporaries(dir()), 0u);
}

TEST_F(AtomicFile, TheSweepTakesOnlyTheWritersNamesOfEndedProcesses) {
  fs::create_directories(dir());
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".settings.json.tmp-" + dead + "-0123456789ab", true},
      {".layout.json.tmp-" + dead + "-ffffffffffff", true},
      {".a.tmp-b.tmp-" + dead + "-000000000000", true},
      {".settings.json.tmp-" + alive + "-0123456789ab", false},
      {".settings.json.tmp-" + parent + "-0123456789ab", false},
      {".settings.json.tmp-" + dead + "-0123456789AB", false},
      {".settings.json.tmp-" + dead + "-0123456789a", false},
      {".settings.json.tmp-" + dead + "-0123456789abc", false},
      {".settings.json.tmp--0123456789ab", false},
      {".settings.json.tmp-x" + dead + "-0123456789ab", false},
      {"settings.json.tmp-" + dead + "-0123456789ab", false},
      {"..tmp-" + dead + "-0123456789ab", false},
      {".font-atlas.bin." + dead + ".tmp", false},
      {"settings.json", false},
      {"settings.json.bad", false},
  };
  for (const auto& c : cases) test::write_file(dir() / c.name, "x");
  // The same name as a directory or a link is not a file the writer made.
  const std::string as_dir = ".dir.tmp-" + dead + "-0123456789ab";
  const std::string as_link = ".link.tmp-" + dead + "-0123456789ab";
  fs::create_directory(dir() / as_dir);
  fs::create_symlink("settings.json", dir() / as_link);

  EXPECT_EQ(remove_stale_temporaries(dir()), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir() / c.name)), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(dir() / as_dir));
  EXPECT_TRUE(fs::is_symlink(dir() / as_link));
  EXPECT_EQ(remove_stale_temporaries(dir() / "missing"), 0u);
}

}  // namespace
}  // namespace tarvelin::core

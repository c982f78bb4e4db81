#pragma once

// Helpers shared by the history store tests: a private temporary directory and
// the sqlite3 command-line shell as an independent peer, run by argv.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tarvelin::core::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A sqlite3 shell process; stdin stays open until finish() so that a test can
// hold a transaction in it.
class SqliteShell {
 public:
  SqliteShell(const std::filesystem::path& db, const std::vector<std::string>& extra_args = {}) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> args{"sqlite3", "-batch", "-bail"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(db.string());
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start sqlite3";
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;
  ~SqliteShell() {
    if (pid_ > 0) {
      finish();
    }
  }

  void send(const std::string& sql) {
    std::size_t done = 0;
    while (done < sql.size()) {
      const ssize_t n = ::write(in_, sql.data() + done, sql.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "write to sqlite3 failed";
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Closes stdin and collects the output. Output is read after the exit,
  // which is fine for the small answers these tests ask for.
  CliResult finish() {
    CliResult result;
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
    result.out = read_all(out_);
    result.err = read_all(err_);
    ::close(out_);
    ::close(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs `sql` in a fresh sqlite3 shell on `db` and returns its output.
inline CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql,
                             const std::vector<std::string>& extra_args = {}) {
  SqliteShell shell(db, extra_args);
  shell.send(sql);
  return shell.finish();
}

// The shell's answer with the trailing newline removed; fails the test when
// the shell reports an error.
inline std::string cli_value(const std::filesystem::path& db, const std::string& sql) {
  CliResult result = sqlite3_cli(db, sql);
  EXPECT_EQ(result.status, 0) << result.err;
  while (!result.out.empty() && result.out.back() == '\n') {
    result.out.pop_back();
  }
  return result.out;
}

}  // namespace tarvelin::core::testing

#include "platform/log/log.hpp"

namespace tarvelin::core::testing {

// The messages of the store's log lines captured while alive; `level` "WARN"
// or "INFO" keeps only that level.
class StoreLogLines {
 public:
  explicit StoreLogLines(std::string level = "") : level_(std::move(level)) {}
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : capture_.lines()) {
      if (line.find("\"target\":\"tarvelin_core::store\"") == std::string::npos) {
        continue;
      }
      if (!level_.empty() && line.find("\"level\":\"" + level_ + "\"") == std::string::npos) {
        continue;
      }
      // The store's messages hold no quote or backslash, so no unescaping.
      const std::string key = "\"message\":\"";
      const std::size_t start = line.find(key) + key.size();
      out.push_back(line.substr(start, line.rfind("\"}") - start));
    }
    return out;
  }

 private:
  std::string level_;
  platform::log::LogCapture capture_;
};

}  // namespace tarvelin::core::testing

#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::platform;
using log::Level;

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-log-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether any descriptor of this process refers to `path`.
bool process_has_open(const fs::path& path) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(path, ec);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == wanted) return true;
  }
  return false;
}

const text::LocalTime fixed_time{{1709280309, 250'000'000}, 3600};

TEST(LogFilter, AcceptsByTargetAndLevel) {
  struct Case {
    const char* name;
    const char* target;
    Level level;
    bool expected;
  };
  const Case cases[] = {
      {"own_module_info", "tarvelin_app::startup", Level::Info, true},
      {"own_module_error", "tarvelin_core::k8s_client", Level::Error, true},
      {"own_module_debug", "tarvelin_core::k8s_client", Level::Debug, false},
      {"own_module_trace", "tarvelin_app::layout", Level::Trace, false},
      {"exactly_eight_bytes", "tarvelin", Level::Info, true},
      {"prefix_without_separator", "tarvelinx", Level::Info, true},
      {"seven_bytes_info", "tarveli", Level::Info, false},
      {"seven_bytes_warn", "tarveli", Level::Warn, true},
      {"case_matters", "Tarvelin_app::startup", Level::Info, false},
      {"library_warn", "hyper::client", Level::Warn, true},
      {"library_error", "rustls", Level::Error, true},
      {"library_info", "hyper::client", Level::Info, false},
      {"empty_target_warn", "", Level::Warn, true},
      {"empty_target_info", "", Level::Info, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::enabled(c.level, c.target), c.expected);
  }
}

TEST(LogLine, FormatsCompactJsonInKeyOrder) {
  struct Case {
    const char* name;
    Level level;
    const char* target;
    const char* message;
    const char* expected;
  };
  // source: python3 json.dumps({...}, separators=(",", ":"), ensure_ascii=False)
  const Case cases[] = {
      {"quote_backslash_newline", Level::Info, "tarvelin_app::startup", "say \"hi\" \\ then\nbye",
       R"({"timestamp":"2024-03-01T09:05:09.250+01:00","level":"INFO","target":"tarvelin_app::startup","message":"say \"hi\" \\ then\nbye"})"},
      {"controls", Level::Warn, "tarvelin_core::store", "\b\f\r\t\x01\x1f\x7f/",
       "{\"timestamp\":\"2024-03-01T09:05:09.250+01:00\",\"level\":\"WARN\",\"target\":"
       "\"tarvelin_core::store\",\"message\":\"\\b\\f\\r\\t\\u0001\\u001f\x7f/\"}"},
      {"non_ascii", Level::Error, "tarvelin_core::k8s_client",
       "pod caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "{\"timestamp\":\"2024-03-01T09:05:09.250+01:00\",\"level\":\"ERROR\",\"target\":"
       "\"tarvelin_core::k8s_client\",\"message\":\"pod caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC "
       "\xF0\x9F\x98\x80\"}"},
      {"debug_word", Level::Debug, "x", "",
       R"({"timestamp":"2024-03-01T09:05:09.250+01:00","level":"DEBUG","target":"x","message":""})"},
      {"trace_word_braces_kept", Level::Trace, "t", "{}",
       R"({"timestamp":"2024-03-01T09:05:09.250+01:00","level":"TRACE","target":"t","message":"{}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::format_log_line({c.level, c.target, c.message}, fixed_time),
              std::string(c.expected) + "\n");
  }
}

// Runs python3 with `args`; its exit status (-1 when it cannot start).
int run_python(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "python3";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLogger, AppendsParsableLinesWithLocalTimestamps) {
  const TempDir dir;
  const fs::path path = dir.path() / "tarvelin.log";
  { std::ofstream(path) << "earlier line\n"; }
  const text::Instant before = text::now();
  {
    log::FileLogger logger(path);
    ASSERT_TRUE(logger.is_open());
    logger.log({Level::Info, "tarvelin_app::startup", "one"});
    logger.log({Level::Info, "hyper::client", "dropped by the filter"});
    logger.log({Level::Warn, "hyper::client", "two \"quoted\"\nline"});
  }
  const text::Instant after = text::now();

  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  const std::regex shape(
      R"re(^\{"timestamp":"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?[+-]\d{2}:\d{2})","level":"(INFO|WARN)","target":"[^"]+","message":.*\}$)re");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape));
    const auto at = text::parse_rfc3339(m[1].str());
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(at->seconds, before.seconds);
    EXPECT_LE(at->seconds, after.seconds);
  }
  EXPECT_EQ(nlohmann::json::parse(lines[2])["message"], "two \"quoted\"\nline");

  // An independent reader: python's json and datetime take every line, find
  // the keys in order and a timestamp that carries its UTC offset.
  const char* check = R"(
import json, sys
from datetime import datetime
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()[1:]
assert len(lines) == 2, lines
for line in lines:
    obj = json.loads(line)
    assert list(obj) == ["timestamp", "level", "target", "message"], obj
    assert datetime.fromisoformat(obj["timestamp"]).utcoffset() is not None
)";
  EXPECT_EQ(run_python({"-c", check, path.string()}), 0);
}

TEST(FileLogger, CreatesTheFileWithModeFromUmask) {
  const TempDir dir;
  const fs::path path = dir.path() / "new.log";
  const mode_t old_mask = umask(022);
  { log::FileLogger logger(path); }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileLogger, UnwritablePlaceDropsLinesSilently) {
  const TempDir dir;
  const fs::path path = dir.path() / "missing-dir" / "tarvelin.log";
  log::FileLogger logger(path);
  EXPECT_FALSE(logger.is_open());
  logger.log({Level::Error, "tarvelin_app::startup", "nowhere to go"});
  logger.flush();
  EXPECT_FALSE(fs::exists(path));
  // The reopen seam keeps working without a file too.
  const auto r = logger.reopen([] { return tarvelin::Result<std::optional<std::string>>{}; });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(FileLogger, ReopenClosesWhileTheCallbackRunsThenAppendsToTheNewFile) {
  const TempDir dir;
  const fs::path path = dir.path() / "tarvelin.log";
  const fs::path archived = dir.path() / "tarvelin_20240301_080509.log";
  log::FileLogger logger(path);
  logger.log({Level::Info, "tarvelin_app::startup", "before"});

  ASSERT_TRUE(process_has_open(path));
  bool open_inside = true;
  const auto moved = logger.reopen([&]() -> tarvelin::Result<std::optional<std::string>> {
    open_inside = process_has_open(path);
    fs::rename(path, archived);
    return archived.string();
  });
  EXPECT_FALSE(open_inside);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, archived.string());
  logger.log({Level::Info, "tarvelin_app::startup", "after"});

  const auto old_lines = read_lines(archived);
  ASSERT_EQ(old_lines.size(), 1u);
  EXPECT_NE(old_lines[0].find("\"before\""), std::string::npos);
  const auto new_lines = read_lines(path);
  ASSERT_EQ(new_lines.size(), 1u);
  EXPECT_NE(new_lines[0].find("\"after\""), std::string::npos);

  // Nothing to rotate: the callback's error passes through and a fresh,
  // empty file is open afterwards.
  fs::remove(path);
  const auto failed = logger.reopen([]() -> tarvelin::Result<std::optional<std::string>> {
    return tarvelin::fail("rotation failed");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "rotation failed");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(read_all(path), "");
}

TEST(FileLogger, ConcurrentWritersNeverSplitALine) {
  const TempDir dir;
  const fs::path path = dir.path() / "tarvelin.log";
  constexpr int threads = 8;
  constexpr int per_thread = 400;
  const std::string padding(300, 'x');
  {
    log::FileLogger logger(path);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          const std::string message = std::to_string(t) + ":" + std::to_string(i) + ":" + padding;
          logger.log({Level::Info, "tarvelin_core::test", message});
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    const auto obj = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(obj.is_discarded()) << line;
    const std::string message = obj["message"];
    const auto first = message.find(':');
    const auto second = message.find(':', first + 1);
    const int t = std::stoi(message.substr(0, first));
    const int i = std::stoi(message.substr(first + 1, second - first - 1));
    EXPECT_EQ(message.substr(second + 1), padding);
    // Each thread's lines arrive whole and in its own order.
    EXPECT_EQ(i, next[t]++);
  }
}

TEST(ProcessLogger, InstallsOnceAndFeedsFileAndCapture) {
  const TempDir dir;
  const fs::path path = dir.path() / "tarvelin.log";
  log::LogCapture capture;
  log::log_info("tarvelin_app::startup", "before install {}", 1);
  ASSERT_EQ(capture.lines().size(), 1u);

  ASSERT_TRUE(log::install_logger(path));
  EXPECT_FALSE(log::install_logger(dir.path() / "other.log"));
  EXPECT_EQ(log::installed_log_path(), path);

  const std::string cluster_text = "a {} from the cluster {0}";
  log::log_info("tarvelin_app::startup", "{}", cluster_text);
  log::log_warn("tarvelin_core::k8s_client", "list {} failed: {}", "pods", 403);
  log::log_info("kube::client", "dropped {}", 1);
  log::log_debug("tarvelin_app::startup", "dropped {}", 2);
  log::log({Level::Error, "hyper", "plain record"});
  log::flush();

  const auto file_lines = read_lines(path);
  ASSERT_EQ(file_lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(file_lines[0])["message"], cluster_text);
  EXPECT_EQ(nlohmann::json::parse(file_lines[1])["message"], "list pods failed: 403");
  EXPECT_EQ(nlohmann::json::parse(file_lines[2])["level"], "ERROR");

  const auto captured = capture.lines();
  ASSERT_EQ(captured.size(), 4u);
  EXPECT_NE(captured[0].find("\"before install 1\""), std::string::npos);
  for (std::size_t i = 0; i < file_lines.size(); ++i) EXPECT_EQ(captured[i + 1], file_lines[i]);

  const fs::path archived = dir.path() / "archived.log";
  const auto moved = log::reopen_log_file([&]() -> tarvelin::Result<std::optional<std::string>> {
    fs::rename(path, archived);
    return archived.string();
  });
  ASSERT_TRUE(moved.has_value());
  log::log_info("tarvelin_app::settings", "after rotation");
  EXPECT_EQ(read_lines(archived).size(), 3u);
  EXPECT_EQ(read_lines(path).size(), 1u);
}

}  // namespace

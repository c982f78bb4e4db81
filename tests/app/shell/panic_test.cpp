// The crash hook in forked children (death tests): the process still dies of
// what killed it, and the log holds one JSON line that python3's json reads.
#include "app/shell/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/update/updater.hpp"
#include "platform/async/owned_thread.hpp"
#include "platform/async/runtime.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;

// Prints, per log line: level, target, whether the message is one line
// without a backtrace, and the message.
constexpr const char* judge = R"PY(
import json, sys
for raw in open(sys.argv[1], encoding="utf-8"):
    rec = json.loads(raw)
    assert list(rec) == ["timestamp", "level", "target", "message"], list(rec)
    msg = rec["message"]
    print(rec["level"], rec["target"], "\n" not in msg and "backtrace" not in msg, msg)
)PY";

class PanicHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void SetUp() override {
    // The death test's child runs SetUp again, so the name may not depend on the pid.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    log_ = fs::temp_directory_path() / (std::string("tarvelin-panic-") + info->name() + ".log");
    fs::remove(log_);
  }
  void TearDown() override { fs::remove(log_); }

  std::string judged() { return test::run_python(judge, {log_.string()}).out; }

  fs::path log_;
};

TEST_F(PanicHook, InvalidMemoryAccessIsLoggedAndStillKillsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers UBSan stops the null write before it can fault: its
  // report, not the hook's, ends the process.
  EXPECT_EXIT(
      {
        install_panic_hook(log_);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::ExitedWithCode(1), "runtime error: store to null pointer");
#else
  EXPECT_EXIT(
      {
        install_panic_hook(log_);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::KilledBySignal(SIGSEGV),
      "PANIC: SIGSEGV \\(invalid memory access\\) at address 0x0( in thread '[^']*')? at "
      "0x[0-9a-f]+\nbacktrace:\n");
  // One line in the log, where it happened and no trace.
  EXPECT_THAT(judged(), ::testing::MatchesRegex("ERROR tarvelin_app::telemetry True PANIC: SIGSEGV "
                                                "\\(invalid memory access\\) at address 0x0( in "
                                                "thread '[^']*')? at 0x[0-9a-f]+\n"));
#endif
}

TEST_F(PanicHook, UncaughtExceptionOnAWorkerIsLoggedOnceThenTheDefaultHandlerRuns) {
  EXPECT_EXIT(
      {
        install_panic_hook(log_);
        std::thread([] {
          ::pthread_setname_np(::pthread_self(), "tarvelin-shell");
          throw std::runtime_error("kubeconfig \"prod\" vanished");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT),
      "PANIC: uncaught exception: kubeconfig \"prod\" vanished in thread 'tarvelin-shell' at "
      "test_app_shell_panic\\+0x[0-9a-f]+\nbacktrace:(.|\n)*terminate called after throwing");
  // abort() follows, and its SIGABRT is not reported a second time.
  const std::string out = judged();
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "ERROR tarvelin_app::telemetry True PANIC: uncaught exception: kubeconfig "
                       "\"prod\" vanished in thread 'tarvelin-shell' at "
                       "test_app_shell_panic\\+0x[0-9a-f]+\n"));
}

void print_report(const std::string& message, const std::string& location) {
  std::fprintf(stderr, "report: %s at %s\n", message.c_str(), location.c_str());
}

TEST_F(PanicHook, TheCrashReporterGetsTheMessageAndAPlaceWithoutDirectories) {
  EXPECT_EXIT(
      {
        install_panic_hook(log_);
        set_crash_reporter(print_report);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT),
      "report: uncaught exception: boom at test_app_shell_panic\\+0x[0-9a-f]+\n");
}

// Deep enough to overflow any thread's stack; the frame escapes to the
// callee, so the recursion cannot become a loop.
volatile int never = -1;
[[gnu::noinline]] int dive(volatile char* above, int depth) {
  volatile char frame[1024];
  frame[0] = above ? above[0] : 0;
  frame[1] = static_cast<char>(depth);
  if (depth == never) return frame[0];
  return dive(frame, depth + 1) + frame[1];
}

TEST_F(PanicHook, StackOverflowOnEveryKindOfWorkerIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
  const auto ends = ::testing::ExitedWithCode(1);  // the hook hands on to ASan's handler
#else
  const auto ends = ::testing::KilledBySignal(SIGSEGV);
#endif
  struct Case {
    const char* thread;
    void (*crash)();
  };
  const Case cases[] = {
      {"panic-runtime",
       [] {
         auto* runtime = new platform::async::Runtime("panic-runtime", 1);
         boost::asio::post(runtime->executor(), [] { dive(nullptr, 0); });
       }},
      {"panic-pool",
       [] {
         auto* pool = new platform::async::BlockingPool("panic-pool", 1);
         pool->submit([] { dive(nullptr, 0); });
       }},
      {"panic-owned",
       [] {
         new platform::async::OwnedThread(std::chrono::milliseconds(0), [] {
           platform::async::set_current_thread_name("panic-owned");
           dive(nullptr, 0);
         });
       }},
      {"panic-update",  // the updater's check and install threads
       [] {
         core::start_detached_thread([] {
           platform::async::set_current_thread_name("panic-update");
           dive(nullptr, 0);
         });
       }},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    EXPECT_EXIT(
        {
          install_panic_hook(log_);
          c.crash();
          for (;;) ::pause();
        },
        ends,
        std::string("PANIC: SIGSEGV \\(invalid memory access\\) at address 0x[0-9a-f]+"
                    " in thread '") +
            c.thread + "' at 0x[0-9a-f]+")
        << c.thread;
    const std::string out = judged();
    EXPECT_EQ(out.find("ERROR tarvelin_app::telemetry True PANIC: SIGSEGV (invalid memory access)"),
              0u)
        << c.thread << ": " << out;
    EXPECT_NE(out.find(std::string("in thread '") + c.thread + "'"), std::string::npos) << out;
  }
}

TEST_F(PanicHook, WithoutALogFileTheReportStillReachesStandardError) {
#if defined(__SANITIZE_ADDRESS__)
  // The hook hands the signal on to the handler it found, ASan's, whose
  // report ends the process.
  const auto ends = ::testing::ExitedWithCode(1);
  const char* expected =
      "PANIC: SIGFPE \\(arithmetic error\\)(.|\n)*backtrace:(.|\n)*AddressSanitizer: FPE";
#else
  const auto ends = ::testing::KilledBySignal(SIGFPE);
  const char* expected = "PANIC: SIGFPE \\(arithmetic error\\)(.|\n)*backtrace:";
#endif
  EXPECT_EXIT(
      {
        install_panic_hook(std::nullopt);
        ::raise(SIGFPE);
      },
      ends, expected);
  EXPECT_FALSE(fs::exists(log_));
}

TEST(PanicLine, EscapesTheMessageAndStampsLocalTime) {
  char buf[512];
  const struct {
    const char* name;
    long long seconds;
    long nanos;
    long offset;
    std::string_view message;
    std::string expected;
  } cases[] = {
      {"epoch in UTC", 0, 0, 0, "boom",
       R"({"timestamp":"1970-01-01T00:00:00.000000+00:00","level":"ERROR","target":"tarvelin_app::telemetry","message":"boom"})"
       "\n"},
      // source: python3 datetime.fromtimestamp(1700000000.123456, timezone(timedelta(hours=-5,
      // minutes=-30)))
      {"negative half-hour offset", 1700000000, 123456789, -(5 * 3600 + 1800),
       "a \"quoted\"\nline\\\t\x01",
       R"({"timestamp":"2023-11-14T16:43:20.123456-05:30","level":"ERROR","target":"tarvelin_app::telemetry","message":"a \"quoted\"\nline\\\t\u0001"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n =
        format_panic_line(buf, sizeof(buf), c.seconds, c.nanos, c.offset, c.message);
    EXPECT_EQ(std::string(buf, n), c.expected);
  }
  // Cut at capacity, the line is still closed.
  const std::string long_message(1000, 'x');
  const std::size_t n = format_panic_line(buf, 200, 0, 0, 0, long_message);
  EXPECT_EQ(n, 200u);
  EXPECT_TRUE(std::string(buf, n).ends_with("xx\"}\n"));
  // Cut inside escapes and two-byte letters, python still reads it.
  for (std::size_t capacity : {150u, 151u, 152u, 153u, 154u, 155u}) {
    SCOPED_TRACE(capacity);
    std::string mixed;
    for (int i = 0; i < 40; ++i) mixed += "\xC3\xA9\"\x02";
    const std::size_t m = format_panic_line(buf, capacity, 0, 0, 0, mixed);
    const auto peer = test::run_python("import json,sys; json.loads(sys.stdin.read()); print('ok')",
                                       {}, std::string(buf, m));
    EXPECT_EQ(peer.out, "ok\n");
  }
}

}  // namespace
}  // namespace tarvelin::app

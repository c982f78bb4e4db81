// The single-instance guard over real files, flock and loopback sockets.
#include "app/services/single_instance.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ui::ViewportCommandKind;

// Both limits are well under the two seconds that commands_of() waits, so a time-out in the
// listener can pass before the test gives up.
constexpr InstanceTiming fast{std::chrono::milliseconds(500), std::chrono::milliseconds(200)};

// Blanks around the number and one plus sign are accepted. The range ends at 65535, so 65536 is
// refused rather than wrapped to 0.
TEST(SingleInstance, PortTextIsADecimalSixteenBitNumber) {
  const struct {
    const char* name;
    std::string_view text;
    std::optional<std::uint16_t> expected;
  } cases[] = {
      {"plain", "41873", 41873},        {"blanks and a line end", "  41873\n", 41873},
      {"one plus sign", "+443", 443},   {"two plus signs", "++443", std::nullopt},
      {"minus", "-1", std::nullopt},    {"above 16 bits", "65536", std::nullopt},
      {"largest", "65535", 65535},      {"empty", "", std::nullopt},
      {"letters", "80a", std::nullopt}, {"inner blank", "80 81", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_port_text(c.text), c.expected);
  }
}

// Each test gets a fresh directory, so locks and port files of one test cannot reach another.
class Instances : public ::testing::Test {
 protected:
  Instances() {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-instance-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~Instances() override { fs::remove_all(dir_); }

  // Each call plays one program start. A flock lock belongs to the open file and not to the
  // process, so two calls in one process compete as two programs would.
  InstanceCheck check() { return check_single_instance_in(dir_, false, false, fast); }

  // Waits (bounded) until the handle holds commands; returns their kinds.
  static std::vector<ViewportCommandKind> commands_of(platform::ui::UiHandle& ui) {
    // At most 200 steps of 10 ms. If nothing arrives, the list comes back empty and the caller's
    // comparison fails.
    for (int i = 0; i < 200 && !ui.has_pending(); ++i) std::this_thread::sleep_for(10ms);
    std::vector<ViewportCommandKind> kinds;
    for (const auto& c : ui.take_commands()) kinds.push_back(c.kind);
    return kinds;
  }

  // True when the connection was made and the socket took all the bytes; it says nothing about
  // whether the listener accepted them. MSG_NOSIGNAL turns a closed peer into an error return
  // instead of a signal that would end the test program.
  static bool raw_send(std::uint16_t port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok =
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
  }

  fs::path dir_;
};

TEST_F(Instances, FirstStartHoldsTheLockAndPublishesItsPortPrivately) {
  InstanceCheck first = check();
  ASSERT_EQ(first.outcome, InstanceOutcome::Continue);
  ASSERT_NE(first.guard, nullptr);
  ASSERT_TRUE(first.guard->port().has_value());
  // The file holds the bare digits without a line end, although the parser would accept one.
  EXPECT_EQ(test::read_file(dir_ / "instance.port"), std::to_string(*first.guard->port()));
  for (const char* name : {"instance.lock", "instance.port"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(Instances, SecondStartIsToldToExitAndTheFirstWindowComesForward) {
  InstanceCheck first = check();
  ASSERT_NE(first.guard, nullptr);
  platform::ui::UiHandle window;
  // Ties the window to the guard, so that a show request from a later start turns into commands on
  // this handle.
  register_ui_context(*first.guard, window);

  InstanceCheck second = check();
  EXPECT_EQ(second.outcome, InstanceOutcome::AlreadyRunning);
  EXPECT_EQ(second.guard, nullptr);
  EXPECT_EQ(commands_of(window),
            (std::vector{ViewportCommandKind::Visible, ViewportCommandKind::Unminimise,
                         ViewportCommandKind::Focus}));
}

TEST_F(Instances, ShowRequestBeforeTheWindowExistsIsDropped) {
  // The capture starts before the first check so that the listener's message cannot be missed.
  platform::log::LogCapture log;
  InstanceCheck first = check();
  ASSERT_NE(first.guard, nullptr);
  EXPECT_EQ(check().outcome, InstanceOutcome::AlreadyRunning);
  auto handled = [&] {
    for (const auto& line : log.lines()) {
      if (line.find("Show request received") != std::string::npos) return true;
    }
    return false;
  };
  // The window must not be registered before the early request has been handled. Otherwise the
  // request could still reach it, and the result would depend on timing.
  for (int i = 0; i < 200 && !handled(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handled());
  // Registered afterwards: the early request left nothing behind.
  platform::ui::UiHandle window;
  register_ui_context(*first.guard, window);
  EXPECT_FALSE(window.has_pending());
}

// The expected text "tarvelin:show" has 13 bytes. The wrong ones are 14 bytes with a line feed, 13
// in upper case, 12 with the last letter missing, and none at all.
TEST_F(Instances, ListenerTakesOnlyTheExactThirteenBytes) {
  InstanceCheck first = check();
  ASSERT_NE(first.guard, nullptr);
  platform::ui::UiHandle window;
  register_ui_context(*first.guard, window);
  const std::uint16_t port = *first.guard->port();
  for (std::string_view wrong :
       {std::string_view("tarvelin:show\n"), std::string_view("TARVELIN:SHOW"),
        std::string_view("tarvelin:sho"), std::string_view("")}) {
    ASSERT_TRUE(raw_send(port, wrong) || wrong.empty());
  }
  // A client that says nothing holds the listener only until its time-out.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The silent client connects before the valid request is sent, so the listener has to get past
  // it first.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_TRUE(raw_send(port, show_request));
  // Three commands are what one accepted request gives: visible, unminimise and focus.
  EXPECT_EQ(commands_of(window).size(), 3u);
  ::close(silent);
}

// The lock is held but the first program cannot be reached through the file. The new start then
// goes on without a guard instead of refusing to run.
TEST_F(Instances, UnusablePortFileMakesAnOrdinaryStart) {
  InstanceCheck first = check();
  ASSERT_NE(first.guard, nullptr);
  for (const char* text : {"", "not a port", "-5", "70000"}) {
    SCOPED_TRACE(text);
    test::write_file(dir_ / "instance.port", text);
    InstanceCheck second = check();
    EXPECT_EQ(second.outcome, InstanceOutcome::Continue);
    EXPECT_EQ(second.guard, nullptr);
  }
  // A port nobody listens on any more.
  test::write_file(dir_ / "instance.port", "1");
  EXPECT_EQ(check().outcome, InstanceOutcome::Continue);
}

TEST_F(Instances, WithoutAListenerTheStalePortFileGoes) {
  // A port file that cannot be written (a directory in its place) leaves
  // the guard without a listener; an old port must then not be trusted.
  fs::create_directory(dir_ / "instance.port");
  InstanceCheck first = check();
  ASSERT_NE(first.guard, nullptr);
  EXPECT_FALSE(first.guard->port().has_value());
  EXPECT_FALSE(fs::exists(dir_ / "instance.port"));
  // The first guard still holds the lock, but there is no port to call, so this start continues
  // without a guard of its own.
  InstanceCheck second = check();
  EXPECT_EQ(second.outcome, InstanceOutcome::Continue);
  EXPECT_EQ(second.guard, nullptr);
}

TEST_F(Instances, MultipleInstancesAndCaptureModeSkipTheGuardEntirely) {
  for (auto [multiple, capture] : {std::pair{true, false}, std::pair{false, true}}) {
    InstanceCheck skipped = check_single_instance_in(dir_, multiple, capture, fast);
    EXPECT_EQ(skipped.outcome, InstanceOutcome::Continue);
    EXPECT_EQ(skipped.guard, nullptr);
  }
  // Neither file exists afterwards, so skipping happens before the directory is touched.
  EXPECT_FALSE(fs::exists(dir_ / "instance.lock"));
  EXPECT_FALSE(fs::exists(dir_ / "instance.port"));
}

// The inner scope destroys the first guard. The second check then gets a guard itself, which it
// could not while the lock was held.
TEST_F(Instances, DroppingTheGuardReleasesTheLockForTheNextStart) {
  {
    InstanceCheck first = check();
    ASSERT_NE(first.guard, nullptr);
  }
  InstanceCheck next = check();
  EXPECT_EQ(next.outcome, InstanceOutcome::Continue);
  EXPECT_NE(next.guard, nullptr);
}

TEST_F(Instances, CaptureVariableSkipsTheGuardOnlyWhenNotEmpty) {
  test::ScopedEnv config("XDG_CONFIG_HOME", dir_.string());
  {
    test::ScopedEnv capture("TARVELIN_CAPTURE", "");
    // The guard is a temporary and is gone at the end of this statement. The null guard further
    // down therefore comes from the variable and not from a lock still held here.
    EXPECT_NE(check_single_instance(false).guard, nullptr);
  }
  test::ScopedEnv capture("TARVELIN_CAPTURE", "/tmp/x.png");
  EXPECT_EQ(check_single_instance(false).guard, nullptr);
}

}  // namespace
}  // namespace tarvelin::app

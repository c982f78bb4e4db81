// The logs tab of the real tarvelin binary under a private Xvfb server on
// the demo cluster (fake-kube serving its container logs), with real
// pointer and keyboard input. What the tab drew is read from the capture
// mode's text dump; what it copied from the real clipboard (xclip).

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/app/app_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class Logs : public AppWindow {
 protected:
  Logs() : AppWindow(fixture_dir("demo")) {}

  std::string clipboard() const {
    return uitest::run({"xclip", "-selection", "clipboard", "-o"},
                       uitest::environment_with({{"DISPLAY", x_.display()}}), 20s)
        .out;
  }
  // Pointer away from the widgets: no tooltip covers what is read.
  void rest_pointer() { move(700, 500); }
};

// Places in the 1024 x 640 window on the 1280 x 800 test screen.
constexpr int search_x = 120, toolbar_y = 153;
constexpr int live_x = 259, history_x = 313;
constexpr int copy_x = 621;
constexpr int warn_chip_x = 62, chips_y = 174;
constexpr int exclude_x = 260;

TEST_F(Logs, FiltersSearchPauseAndCopyWorkOnAFollowedContainer) {
  if (test::find_on_path("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-logs"},
         {"TARVELIN_LOGS_POD", "monitoring/prometheus-0"}});
  ASSERT_TRUE(drawn_has("Streaming enabled")) << drawn();
  ASSERT_TRUE(drawn_has("INF 5")) << drawn();
  EXPECT_NE(drawn().find("WRN 2"), std::string::npos) << drawn();

  // A level chip hides its lines, and shows how many are left.
  click(warn_chip_x, chips_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("7 of 9 lines")) << drawn();
  click(warn_chip_x, chips_y);
  rest_pointer();
  EXPECT_TRUE(drawn_lacks("of 9 lines")) << drawn();

  // The exclude pattern leaves a line out of the view and of the copy.
  click(exclude_x, chips_y);
  type("compact blocks");
  rest_pointer();
  EXPECT_TRUE(drawn_has("8 of 9 lines")) << drawn();
  click(copy_x, toolbar_y + 5);
  std::string copied;
  ASSERT_TRUE(wait_until(
      [&] {
        copied = clipboard();
        return copied.find("Starting Prometheus Server") != std::string::npos;
      },
      15s))
      << copied;
  EXPECT_EQ(copied.find("compact blocks"), std::string::npos) << copied;
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 8) << copied;
  EXPECT_NE(copied.find("] ts=2025-03-01T10:00:00.112Z"), std::string::npos) << copied;
  // Each copied line is one that kubectl prints for the same container.
  if (!kubectl_path().empty()) {
    const auto printed = kubectl({"logs", "-n", "monitoring", "prometheus-0", "--timestamps"});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    std::istringstream lines(copied);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_TRUE(line.starts_with("[")) << line;
      const auto close = line.find("] ");
      ASSERT_NE(close, std::string::npos) << line;
      const std::string as_kubectl = line.substr(1, close - 1) + " " + line.substr(close + 2);
      EXPECT_NE(printed.out.find(as_kubectl + "\n"), std::string::npos) << as_kubectl;
    }
  }
  // Pause, then resume from the last line held: nothing comes twice.
  click(live_x, toolbar_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("Streaming disabled")) << drawn();
  click(live_x, toolbar_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("Streaming enabled")) << drawn();
  EXPECT_TRUE(drawn_has("INF 5")) << drawn();
  EXPECT_NE(drawn().find("DBG 1"), std::string::npos) << drawn();

  // Search is case-insensitive and Enter moves to the next match (the
  // excluded line still counts among the lines kept).
  click(search_x, toolbar_y);
  type("SCRAPE");
  rest_pointer();
  EXPECT_TRUE(drawn_has("match 1 of 2, in 9 lines")) << drawn();
  key("Return");
  EXPECT_TRUE(drawn_has("match 2 of 2, in 9 lines")) << drawn();

  EXPECT_EQ(stop(), 0);
}

TEST_F(Logs, ClusterHistoryOfAClusterWithoutACollector) {
  const fs::path shot = home_ / "history.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "12"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-logs"},
         {"TARVELIN_LOGS_POD", "monitoring/prometheus-0"}});
  ASSERT_TRUE(drawn_has("Streaming enabled")) << drawn() << "\nLOG:\n"
                                              << test::read_file(log_file());
  // The menu opens under the pointer; its first entry is the last hour.
  click(history_x, toolbar_y);
  ASSERT_TRUE(drawn_has("48 h")) << drawn();
  click(history_x + 20, toolbar_y + 16);
  rest_pointer();
  EXPECT_TRUE(drawn_has("No history collector in this cluster")) << drawn();
  EXPECT_TRUE(drawn_lacks("Streaming enabled")) << drawn();
  // The capture closes the window once its picture is taken.
  EXPECT_TRUE(wait_until([&] { return fs::exists(shot); }, 30s));
  stop();
}

}  // namespace
}  // namespace tarvelin::app

// The events and sizing views of the diagnosis, each in its own tab, in the
// real tarvelin binary under a private Xvfb server against the fake cluster
// on the bad morning (its times moved to now) with metrics-server's
// readings, driven with real pointer input. What the views drew is read
// from capture mode's text dump; each run ends with a screenshot, which
// TARVELIN_E2E_DOCS=1 also writes over docs/diagnosis-*.png.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "tests/app/app_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class DiagnosisViews : public AppWindow {
 protected:
  DiagnosisViews() : AppWindow({}) {}

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-diag-fixture-XXXXXX").string();
    composed_ = ::mkdtemp(pattern.data());
    nlohmann::json list{{"apiVersion", "v1"}, {"kind", "List"}, {"items", nlohmann::json::array()}};
    for (const char* dir : {"bad-morning", "bad-morning-usage"}) {
      auto objects = test::read_fixture_at_now(fixture_dir(dir), test::k_realistic_written_at);
      ASSERT_TRUE(objects) << objects.error();
      for (auto& object : *objects) list["items"].push_back(std::move(object));
    }
    // The context is named after the fixture's folder.
    const fs::path dir = composed_ / "bad-morning";
    fs::create_directories(dir);
    std::ofstream(dir / "objects.json") << list.dump();
    fixture_ = dir.string();
    AppWindow::SetUp();
  }
  void TearDown() override {
    AppWindow::TearDown();
    fs::remove_all(composed_);
  }

  fs::path dump_file() const { return home_ / "drawn.txt"; }
  std::string drawn() const { return test::read_file(dump_file()); }
  bool drawn_has(std::string_view text) const {
    return wait_until([&] { return drawn().find(text) != std::string::npos; }, 30s);
  }
  std::size_t drawn_at(std::string_view text) const { return drawn().find(text); }
  void rest_pointer() { move(1010, 630); }

  // The screenshot once capture mode took it, into docs/ when asked.
  void keep_screenshot(const fs::path& shot, const std::string& name) {
    // Written whole once it ends in the PNG's IEND chunk.
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string bytes = test::read_file(shot);
          return bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
        },
        60s));
    const char* docs = std::getenv("TARVELIN_E2E_DOCS");
    if (docs && std::string_view(docs) == "1")
      fs::copy_file(shot, fs::path(TARVELIN_SOURCE_DIR) / "docs" / name,
                    fs::copy_options::overwrite_existing);
  }

  fs::path composed_;
};

// Places in the 1024 x 640 window on the 1280 x 800 test screen.
constexpr int reason_header_x = 183, header_y = 236;
constexpr int row_x = 400, first_row_y = 259;
constexpr int limits_row_x = 588, redis_row_y = 553;

TEST_F(DiagnosisViews, EventsLogSortsByAHeaderAndShowsTheSelectedEvent) {
  const fs::path shot = home_ / "events.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "25"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-events"}});
  ASSERT_TRUE(drawn_has("| BackOff |")) << drawn();
  ASSERT_TRUE(drawn_has("Click a row for the whole event")) << drawn();
  // Newest first: web's pull failure (last seen 11:59:52 on the fixture's
  // clock) leads, before the payments restarts.
  EXPECT_LT(drawn_at("| Failed |"), drawn_at("| BackOff |")) << drawn();
  EXPECT_LT(drawn_at("payments-5c6d7f8b9-qz7lm"), drawn_at("analytics-worker")) << drawn();

  // The first click on Reason sorts A to Z.
  click(reason_header_x, header_y);
  rest_pointer();
  ASSERT_TRUE(wait_until([&] { return drawn_at("| BackOff |") < drawn_at("| Failed |"); }, 15s))
      << drawn();

  // A click on the first row, now payments' BackOff, shows the whole event
  // under the table.
  click(row_x, first_row_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("first seen")) << drawn();
  EXPECT_TRUE(drawn_has("last seen")) << drawn();
  EXPECT_TRUE(drawn_has("151 occurrences")) << drawn();
  EXPECT_EQ(drawn().find("Click a row for the whole event"), std::string::npos) << drawn();
  keep_screenshot(shot, "diagnosis-events.png");
  stop();
}

TEST_F(DiagnosisViews, SizingNowPlacesMeasuredPodsAndListsTheUnboundedOnes) {
  const fs::path shot = home_ / "sizing.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "20"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "now"}});
  ASSERT_TRUE(drawn_has("Without requests")) << drawn();
  // debug-shell declares nothing, redis-cache-0 requests without limits.
  EXPECT_TRUE(drawn_has("tools/debug-shell QoS BestEffort")) << drawn();
  EXPECT_TRUE(drawn_has("tools/redis-cache-0 212 Mi used")) << drawn();
  EXPECT_TRUE(drawn_has("7 pods measured, 1 without requests, 2 without limits")) << drawn();

  // A click on a list row selects the pod; hovering it says how to open it.
  click(limits_row_x, redis_row_y);
  EXPECT_TRUE(drawn_has("Selected: click again to open it, Esc to clear")) << drawn();
  rest_pointer();
  keep_screenshot(shot, "diagnosis-sizing.png");
  stop();
}

}  // namespace
}  // namespace tarvelin::app

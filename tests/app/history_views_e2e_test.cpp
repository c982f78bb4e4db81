// The sizing history and the checks over time, each in its own tab, in the
// real tarvelin binary under a private Xvfb server against the fake cluster
// on the bad morning, with a fake collector whose bridge the product reaches
// through its own port-forward. What the views drew is read from capture
// mode's text dump; the runs end with a screenshot, which
// TARVELIN_E2E_DOCS=1 also writes over docs/sizing-history.png and
// docs/checks.png.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "tests/app/bad_morning_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class HistoryViews : public BadMorningWindow {
 protected:
  explicit HistoryViews(std::string bridge_mode = "normal") {
    fake_args_ = {"--bridge", fixture_dir("bad-morning-bridge"), "--bridge-mode",
                  std::move(bridge_mode)};
  }
};

// The figures below come from the fixture by hand (README of
// bad-morning-bridge): 11 pods of the bad morning and the collector's own
// run or wait, 8 of them have sizing; the recommendations free
// 50 + 50 + 220 + 20 + 10 millicores and 16 + 176 MiB.
TEST_F(HistoryViews, SizingHistoryJudgesEveryPodFromTheCollectorsHistory) {
  const fs::path shot = home_ / "sizing-history.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "15"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "history"},
         {"TARVELIN_DIAG_SELECT", "web-7d9f8b6c5d-2xkqp"}});
  ASSERT_TRUE(drawn_has("8 pods sized over 30d, from 5-minute averages")) << drawn();
  EXPECT_TRUE(drawn_has("4 running pods without history")) << drawn();
  EXPECT_TRUE(drawn_has("Requests that could be freed: CPU 350m, memory 192 Mi")) << drawn();
  EXPECT_TRUE(
      drawn_has("1 over-reserved \u00b7 3 under-reserved \u00b7 1 at risk \u00b7 1 with too "
                "little history"))
      << drawn();
  // The preset's pod: its peak of 240 Mi came within 10 % of its 256 Mi limit.
  EXPECT_TRUE(drawn_has("At risk: peak near limit")) << drawn();
  EXPECT_TRUE(drawn_has("Its memory peak (240 Mi) came within 10% of its limit (256 Mi)"))
      << drawn();
  EXPECT_TRUE(drawn_has("Workload web, 3 pods at most")) << drawn();
  // 1.2 x 40 m is 48 m, up to 50 m; 1.2 x 150 Mi is 180, up to 192 Mi; 1.3 x
  // 240 Mi is 312, up to 320 Mi.
  EXPECT_TRUE(drawn_has("cpu: 50m")) << drawn();
  EXPECT_TRUE(drawn_has("memory: 192Mi")) << drawn();
  EXPECT_TRUE(drawn_has("memory: 320Mi")) << drawn();
  keep_screenshot(shot, "sizing-history.png");
  stop();
}

TEST_F(HistoryViews, ChecksShowTheRulesThatFailedAndTheirObjects) {
  const fs::path shot = home_ / "checks.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "15"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  ASSERT_TRUE(drawn_has("3 rules \u00b7 2 failing now \u00b7 1440 checks over 24 h")) << drawn();
  EXPECT_TRUE(drawn_has("deployment-min-replicas")) << drawn();
  EXPECT_TRUE(drawn_has("failed in 1440 of 1440 checks")) << drawn();
  EXPECT_TRUE(drawn_has("spec.replicas was 1, the rule wants \u2265 2")) << drawn();
  EXPECT_TRUE(drawn_has("shop/payments")) << drawn();
  EXPECT_TRUE(drawn_has("2 failing now")) << drawn();
  EXPECT_TRUE(drawn_has("recovered, last failed")) << drawn();
  keep_screenshot(shot, "checks.png");
  stop();
}

// The collector section's team access on the same cluster: the fake answers every access
// review with yes, and no RoleBinding grants the reader Role yet.
TEST_F(HistoryViews, TeamAccessShowsYourAccessAndTheReaders) {
  const fs::path shot = home_ / "team-access.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "8"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-settings"},
         {"TARVELIN_SETTINGS_SECTION", "collector"}});
  ASSERT_TRUE(drawn_has("Team access to the history")) << drawn();
  EXPECT_TRUE(drawn_has("You can read this cluster's history.")) << drawn();
  EXPECT_TRUE(drawn_has("No one has been given access through the reader role yet.")) << drawn();
  keep_screenshot(shot, "team-access.png");
  stop();
}

class HistoryViewsSlowBridge : public HistoryViews {
 protected:
  HistoryViewsSlowBridge() : HistoryViews("slow") {}
};

TEST_F(HistoryViewsSlowBridge, ASlowBridgeKeepsTheViewDrawingItsLoadingLine) {
  // Capture mode dumps the drawn text; its screenshot never comes.
  start({{"TARVELIN_CAPTURE", (home_ / "never.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "3600"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "history"}});
  ASSERT_TRUE(drawn_has("Reading 30d of usage from the in-cluster collector")) << drawn();
  // The frames go on: the window's switches still answer while the read waits.
  EXPECT_TRUE(drawn_has("95th percentile over the window against requests")) << drawn();
  stop();
}

class HistoryViewsRefusedBridge : public HistoryViews {
 protected:
  HistoryViewsRefusedBridge() : HistoryViews("forbidden") {}
};

TEST_F(HistoryViewsRefusedBridge, ARefusedBridgeSaysSoInTheView) {
  start({{"TARVELIN_CAPTURE", (home_ / "never.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "3600"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  ASSERT_TRUE(drawn_has("Checks over time need the in-cluster collector")) << drawn();
  EXPECT_TRUE(drawn_has("bad-morning: ")) << drawn();
  EXPECT_TRUE(drawn_has("403")) << drawn();
  stop();
}

}  // namespace
}  // namespace tarvelin::app

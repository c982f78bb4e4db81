// The diagnostics panel of the real tarvelin binary under a private Xvfb
// server, against the fake cluster serving "a bad morning" with its times
// moved to now. What the panel drew is read from the capture mode's text
// dump; rows are chosen with the real pointer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/app_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class Diagnosis : public AppWindow {
 protected:
  Diagnosis() : AppWindow(fixture_dir("bad-morning")) {
    fake_args_ = {"--written-at", std::to_string(test::k_realistic_written_at)};
  }

  void start_on(const std::string& tab, Vars extra = {}) {
    extra.insert(extra.end(), {{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
                               {"TARVELIN_CAPTURE_WARMUP", "100000"},
                               {"TARVELIN_TEXT_DUMP", dump_file().string()},
                               {"TARVELIN_START_TAB", tab}});
    start(std::move(extra));
  }
  void rest_pointer() { move(1000, 620); }
  void right_click(int x, int y) {
    move(x, y);
    xdotool({"mousedown", "3"});
    std::this_thread::sleep_for(60ms);
    xdotool({"mouseup", "3"});
    std::this_thread::sleep_for(200ms);
  }
};

// What an operator reads in the fixture, written out by hand: each broken
// workload with the evidence its row must carry.
struct Expected {
  const char* what;
  std::vector<const char*> texts;
};

const std::vector<Expected>& bad_morning_causes() {
  static const std::vector<Expected> expected = {
      // payments-5c6d7f8b9-qz7lm: CrashLoopBackOff, restartCount 9, last
      // state terminated with exitCode 1; logs/.../api.previous.log ends with
      // the FATAL line.
      {"crash loop",
       {"payments-5c6d7f8b9-qz7lm", "9 restarts",
        "container api keeps exiting: application error (1)",
        "last lines before the exit:", "FATAL giving up after 3 attempts"}},
      // nightly-report-29413800: Failed with BackoffLimitExceeded after three
      // pods, each terminated OOMKilled (137) under a 512Mi memory limit.
      {"failed job, out of memory",
       {"nightly-report", "last run failed", "backoff limit reached after 3 failed attempts",
        "container report exceeded its memory limit of 512Mi and was killed (OOMKilled)"}},
      // web-6b8f9c7d4e-x2k9p waits in ImagePullBackOff on the tag 2.5.0; the
      // kubelet's Failed event: "registry.example.com/shop/web:2.5.0: not found".
      {"image pull, missing tag",
       {"rollout stuck",
        "image registry.example.com/shop/web:2.5.0 does not exist in its registry"}},
      // orders-6f7b8c9d5-h4j2k: Init:0/1, initContainerStatuses wait-for-db
      // running since 11:20:14, never terminated.
      {"init container that never finishes",
       {"orders-6f7b8c9d5-h4j2k", "init container wait-for-db has not finished: running for"}},
      // Ingress shop: shop.example.com path / to Service storefront; the
      // namespace holds no Service of that name.
      {"ingress path to a missing service",
       {"route to a missing Service",
        "shop.example.com/ goes to Service storefront, which does not exist"}},
      // analytics-worker: FailedScheduling "0/3 nodes are available: 2
      // Insufficient cpu, 1 node(s) had untolerated taint".
      {"unschedulable",
       {"analytics-worker-85f9d6c7b-tq9wz",
        "can take this pod: 2 lack CPU, 1 carries an untolerated taint"}},
      // reports-archive names storageClassName fast-ssd; no such class exists.
      {"claim of a missing class",
       {"reports-archive", "claim pending", "storage class fast-ssd does not exist"}},
      // Service checkout selects app=checkout; its pods say app=chekout.
      {"service without endpoints", {"no ready endpoint", "selector app=checkout matches no pod"}},
      // node-c: Ready False from the kubelet itself (KubeletNotReady, "PLEG is
      // not healthy: ..."), MemoryPressure True; no pod is bound to it.
      {"node not ready",
       {"node-c", "node NotReady",
        "the kubelet reports the node not ready: PLEG is not healthy: pleg was last seen active "
        "3m10.481s ago; threshold is 3m0s",
        "node memory nearly exhausted"}},
  };
  return expected;
}

TEST_F(Diagnosis, TheProblemListTellsEveryBrokenWorkloadItsCause) {
  start_on("tab-diagnostics");
  ASSERT_TRUE(drawn_has("Problems", 40s)) << drawn();
  // The log tails come with a later answer of the same load.
  ASSERT_TRUE(drawn_has("FATAL giving up after 3 attempts", 30s)) << drawn();
  const std::string text = drawn();
  for (const Expected& e : bad_morning_causes()) {
    for (const char* piece : e.texts)
      EXPECT_NE(text.find(piece), std::string::npos) << e.what << ": " << piece;
  }
  // Nothing overstated or left vague: the node's kubelet answers, the tag is
  // known to be missing.
  EXPECT_EQ(text.find("pods will be evicted"), std::string::npos) << text;
  EXPECT_EQ(text.find("not found or registry unreachable"), std::string::npos) << text;
  EXPECT_NE(text.find("9 problems"), std::string::npos) << text;
  EXPECT_NE(text.find("Capacity"), std::string::npos) << text;
  EXPECT_EQ(stop(), 0);
}

// The realistic cluster's cache-warmer is held by its init container
// fetch-seed in a crash loop: restartCount 4, last state terminated with
// exitCode 1; logs/.../fetch-seed.previous.log ends with the database's
// refusal.
class RealisticDiagnosis : public Diagnosis {
 protected:
  RealisticDiagnosis() { fixture_ = fixture_dir("realistic"); }
};

TEST_F(RealisticDiagnosis, AnInitContainersCrashLoopIsNamedWithItsExitAndLastLines) {
  start_on("tab-diagnostics");
  ASSERT_TRUE(drawn_has("Problems", 40s)) << drawn();
  ASSERT_TRUE(drawn_has("password authentication failed for user", 30s)) << drawn();
  const std::string text = drawn();
  for (const char* piece : {"cache-warmer-6f7b8c9d5-kx2lp", "4 restarts",
                            "container fetch-seed keeps exiting: application error (1)"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  EXPECT_EQ(stop(), 0);
}

// The screenshot of the README: the panel with the morning's problems.
TEST_F(Diagnosis, ScreenshotOfThePanelWithItsProblems) {
  const fs::path shot = home_ / "diagnostics.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "14"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diagnostics"}});
  ASSERT_TRUE(drawn_has("9 problems", 40s)) << drawn();
  // The capture closes the window once its picture is taken.
  ASSERT_TRUE(wait_until([&] { return fs::exists(shot); }, 40s));
  stop();
  EXPECT_GT(fs::file_size(shot), 20'000u);
  if (const char* keep = std::getenv("TARVELIN_KEEP_SHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// Each start preset gives the view it names, over the window it names.
TEST_F(Diagnosis, StartPresetsGiveTheViewTheyName) {
  start_on("tab-diag-events", {{"TARVELIN_DIAG_WINDOW", "86400"},
                               {"TARVELIN_DIAG_CONTEXTS", "bad-morning"},
                               {"TARVELIN_DIAG_NAMESPACES", "shop"}});
  ASSERT_TRUE(drawn_has("distinct warnings", 40s)) << drawn();
  std::string text = drawn();
  EXPECT_NE(text.find("Events"), std::string::npos);
  EXPECT_NE(text.find("bad-morning"), std::string::npos);
  EXPECT_NE(text.find("1 namespace"), std::string::npos);
  EXPECT_EQ(text.find("Saturation over time"), std::string::npos) << text;
  EXPECT_EQ(stop(), 0);

  start_on("tab-diag-timeline", {{"TARVELIN_DIAG_WINDOW", "86400"}});
  ASSERT_TRUE(drawn_has("last 24 h:", 40s)) << drawn();
  EXPECT_EQ(drawn().find("distinct warnings,"), std::string::npos);
  EXPECT_EQ(stop(), 0);

  start_on("tab-diagnostics", {{"TARVELIN_DIAG_OPEN", "all"}});
  // Without a collector the checks say what they need.
  ASSERT_TRUE(drawn_has("Checks over time need the in-cluster collector", 40s)) << drawn();
  EXPECT_EQ(stop(), 0);
}

// Places in the 1024 x 640 window: the title lines of two problem rows.
constexpr int row_x = 300;
constexpr int payments_y = 335, checkout_y = 187;
// Right of where the first row's menu opens.
constexpr int menu_free_x = 700;
// Inside the header row, where nothing reacts to a click.
constexpr int idle_x = 600, idle_y = 125;

TEST_F(Diagnosis, RealInputOpensARowsObjectAndItsMenu) {
  start_on("tab-diagnostics");
  ASSERT_TRUE(drawn_has("FATAL giving up after 3 attempts", 40s)) << drawn();
  // A Service's menu has no logs; the assistant entry names the object.
  right_click(row_x, checkout_y);
  ASSERT_TRUE(drawn_has("View YAML")) << drawn();
  EXPECT_NE(drawn().find("Ask AI"), std::string::npos) << drawn();
  EXPECT_EQ(drawn().find("View Logs"), std::string::npos) << drawn();
  // A right click on another row while the menu is open gives that row's
  // menu: the pod's has its logs.
  right_click(menu_free_x, payments_y);
  EXPECT_TRUE(drawn_has("View Logs")) << drawn();
  // A click beside the menu closes it.
  click(idle_x, idle_y);
  EXPECT_TRUE(wait_until([&] { return drawn().find("View YAML") == std::string::npos; }, 15s));
  // A click on the row opens the pod: the object list holds it, so its
  // details window comes up.
  EXPECT_EQ(drawn().find("Pod Details"), std::string::npos);
  click(row_x, payments_y);
  rest_pointer();
  EXPECT_TRUE(drawn_has("Pod Details")) << drawn();
  EXPECT_NE(drawn().find("| Restart Count | 9 |"), std::string::npos) << drawn();
  EXPECT_EQ(stop(), 0);
}

// A server that ignores the limit and answers every pod list with a million
// empty items ahead of its own: the object list and the diagnosis each draw
// the refusal of the page, and the window goes on answering and ends cleanly.
class HostileServer : public Diagnosis {
 protected:
  HostileServer() {
    fake_args_.insert(fake_args_.end(),
                      {"--pad-items", "^/api/v1(/namespaces/[^/]+)?/pods$", "1000000"});
  }
};

TEST_F(HostileServer, TheObjectListAndTheDiagnosisDrawTheRefusedPage) {
  const struct {
    const char* tab;
    std::string refusal;
  } cases[] = {
      {"tab-pods", "far more than the 500 asked for"},
      {"tab-diagnostics", "far more than the 2000 asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    start_on(c.tab);
    ASSERT_TRUE(drawn_has(c.refusal, 60s)) << drawn();
    // Still answering: the palette opens over the refusal.
    ASSERT_EQ(drawn().find("Search actions"), std::string::npos) << drawn();
    key("ctrl+k");
    EXPECT_TRUE(drawn_has("Search actions", 30s)) << drawn();
    EXPECT_EQ(stop(), 0);
  }
}

}  // namespace
}  // namespace tarvelin::app

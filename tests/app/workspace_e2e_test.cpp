// The docked workspace of the real tarvelin binary under a private Xvfb
// server, against the fake cluster (fake-kube serving the demo fixture), with
// real keyboard and pointer input through xdotool. What the user did is read
// back from the layout file the workspace writes and from its log.
#include <nlohmann/json.hpp>

#include <optional>

#include "core/config/settings.hpp"
#include "tests/app/app_window.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;
using nlohmann::json;

class Workspace : public AppWindow {
 protected:
  Workspace() : AppWindow(fixture_dir("demo")) {}

  // The saved layout once it holds `wanted`; empty on time-out.
  std::string layout_with(std::string_view wanted) const {
    std::string text;
    wait_until(
        [&] {
          text = test::read_file(layout_file());
          return text.find(wanted) != std::string::npos;
        },
        15s);
    return text;
  }

  static std::size_t leaves(const json& node) {
    if (!node.contains("children") || node["children"].empty()) return 1;
    std::size_t n = 0;
    for (const auto& child : node["children"]) n += leaves(child);
    return n;
  }
};

TEST_F(Workspace, OpensOnTheObjectListReadsTheFakeAndRestoresTheLayoutItSaved) {
  start();
  // The object list tab is the one the layout holds, and the worker read the fake.
  const std::string first = layout_with("tab-pods");
  EXPECT_NE(first.find("tab-pods"), std::string::npos) << first;
  EXPECT_TRUE(wait_until([&] { return log_has("Total objects found in context demo"); }, 30s))
      << test::read_file(log_file());
  // The scope bar chose the fake's context: the list asked what it serves.
  EXPECT_TRUE(wait_until(
      [&] { return log_has(R"(Fetching API resources for contexts: [\"demo\"])"); }, 30s))
      << test::read_file(log_file());

  // Ctrl+, opens the settings tab beside it; the next start restores both.
  key("ctrl+comma");
  const std::string with_settings = layout_with("tab-settings");
  ASSERT_NE(with_settings.find("tab-settings"), std::string::npos) << with_settings;
  EXPECT_EQ(stop(), 0);

  start();
  std::this_thread::sleep_for(3s);  // past a layout check: an unchanged layout is not rewritten
  const std::string again = test::read_file(layout_file());
  EXPECT_NE(again.find("tab-settings"), std::string::npos) << again;
  EXPECT_NE(again.find("tab-pods"), std::string::npos) << again;
  EXPECT_EQ(stop(), 0);
}

// The sqlite3 CLI's answer to one query, trimmed; empty on failure.
std::string sqlite_answer(const fs::path& db, const std::string& sql) {
  auto done = test::run_program({test::find_on_path("sqlite3"), db.string(), sql}, {});
  std::string out = done.exit_code == 0 ? done.out : std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(Workspace, StartUpStartsTheLocalRecorderIntoTheHistoryFile) {
  if (test::find_on_path("sqlite3").empty()) GTEST_SKIP() << "sqlite3 is not installed";
  struct Case {
    const char* name;
    std::optional<core::AppSettings> settings;  // none: a new user's first start
    int rounds;
  };
  core::AppSettings configured = core::default_settings();
  configured.default_contexts = {"demo"};
  configured.history_sample_interval_ms = 5000;
  // A new user's recorder keeps the context the window shows; configured
  // contexts, two rounds five seconds apart.
  for (const Case& c : {Case{"new user", std::nullopt, 1}, Case{"configured", configured, 2}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_dir());
    fs::create_directories(app_dir());
    if (c.settings) {
      test::write_file(app_dir() / "settings.json", core::settings_to_json_text(*c.settings));
    }
    const fs::path db = app_dir() / "history.sqlite";

    start();
    const std::string rounds =
        "SELECT count(DISTINCT m.sampled_at) FROM metric_samples m JOIN series s ON s.id = "
        "m.series_id WHERE s.context = 'demo'";
    EXPECT_TRUE(
        wait_until([&] { return std::atoi(sqlite_answer(db, rounds).c_str()) >= c.rounds; }, 60s))
        << sqlite_answer(db, rounds) << "\n"
        << test::read_file(log_file());
    const std::string nodes = sqlite_answer(
        db,
        "SELECT DISTINCT s.name FROM metric_samples m JOIN series s ON s.id = m.series_id "
        "WHERE s.kind = 'Node' AND s.context = 'demo' ORDER BY s.name");
    EXPECT_EQ(nodes, "node-a\nnode-b") << test::read_file(log_file());
    EXPECT_GT(
        std::atoi(sqlite_answer(db, "SELECT count(*) FROM pod_state_spans WHERE context = 'demo'")
                      .c_str()),
        0);
    EXPECT_EQ(stop(), 0);
  }
}

TEST_F(Workspace, PaletteOpensWithItsShortcutFiltersAsYouTypeAndRunsTheChoice) {
  start();
  ASSERT_NE(layout_with("tab-pods").find("tab-pods"), std::string::npos);
  key("ctrl+k");
  // Without the filter Enter would run the first action ("New Canvas").
  type("yaml");
  key("Return");
  const std::string text = layout_with("tab-yaml");
  EXPECT_NE(text.find("tab-yaml"), std::string::npos) << text;
  EXPECT_EQ(text.find("tab-canvas-1"), std::string::npos) << text;

  EXPECT_EQ(stop(), 0);
}

TEST_F(Workspace, ATabDraggedToTheRightEdgeSplitsItsLeafAndTheSplitIsRestored) {
  start({{"TARVELIN_START_TAB", "tab-logs"}});
  const std::string before = layout_with("tab-logs");
  ASSERT_EQ(leaves(json::parse(before)["root"]), 1u) << before;
  // The object list's tab, first in the bar below the scope bar, to the
  // right edge of the dock.
  drag(40, 95, 1005, 380);
  std::string after;
  ASSERT_TRUE(wait_until(
      [&] {
        after = test::read_file(layout_file());
        return json::accept(after) && leaves(json::parse(after)["root"]) == 2;
      },
      15s))
      << after;
  EXPECT_EQ(stop(), 0);

  start();
  std::this_thread::sleep_for(3s);
  const std::string restored = test::read_file(layout_file());
  EXPECT_EQ(restored, after);
  EXPECT_EQ(stop(), 0);
}

TEST_F(Workspace, MenuBarEntriesOpenWhatTheyName) {
  // Capture mode with a warm-up that never ends, for its text dump (it keeps
  // no layout: the dump's row of tab titles tells what opened).
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("\nObject List\n")) << drawn();
  // Each item is clicked once its menu is on screen, as a hand does; `shown`
  // is drawn by that menu alone.
  const struct {
    const char* entry;
    int menu_x, item_y;
    const char* shown;
    const char* tabs;
  } cases[] = {
      {"Tarvelin > Settings...", 43, 61, "Share Tarvelin...", "Object List Settings"},
      {"Graph > Cluster map", 180, 42, "Second map, side by side",
       "Object List Settings Cluster map"},
      {"Graph > Second map, side by side", 180, 61, "Second map, side by side",
       "Object List Settings Cluster map 1 Cluster map 2"},
      {"View > YAML", 227, 80, "Startup breakdown",
       "Object List Settings Cluster map 1 Cluster map 2 YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    click(c.menu_x, 10);
    ASSERT_TRUE(drawn_has(c.shown)) << drawn();
    click(c.menu_x + 20, c.item_y);
    ASSERT_TRUE(drawn_has("\n" + std::string(c.tabs) + "\n")) << drawn();
  }
  // Tarvelin > Exit closes the window: a normal end.
  click(43, 10);
  ASSERT_TRUE(drawn_has("Share Tarvelin...")) << drawn();
  move(60, 105);
  xdotool({"click", "1"});
  EXPECT_EQ(app_->wait(), 0);
  app_.reset();
}

// A hover text goes when the pointer leaves the window from its widget, up
// past the edge or sideways, with the window holding the keyboard.
TEST_F(Workspace, AHoverTextGoesWithThePointerLeavingTheWindow) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("\nObject List\n")) << drawn();
  const auto geometry = xdotool({"getwindowgeometry", "--shell", window_id()});
  int width = 0;
  for (std::istringstream in(geometry.out); in;) {
    std::string line;
    std::getline(in, line);
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
  }
  ASSERT_GT(width, 0);
  xdotool({"windowfocus", "--sync", window_id()});
  for (const auto& [x, y] : {std::pair{width - 40, -30}, std::pair{width + 30, 10}}) {
    move(width - 40, 10);  // New Canvas, at the menu bar's right end
    ASSERT_TRUE(drawn_has("Add new canvas")) << drawn();
    move(x, y);
    EXPECT_TRUE(drawn_lacks("Add new canvas", 5s)) << x << "," << y << drawn();
  }
  EXPECT_EQ(stop(), 0);
}

// A cluster without metrics-server (no APIService: the metrics paths answer
// "404 page not found"): the pod metrics tab says so, its Install button
// opens the settings' metrics-server section on that context, and the
// confirmed install applies the built-in manifest with the real kubectl.
TEST_F(Workspace, AMissingMetricsServerIsInstalledFromThePodMetricsNoticeAfterAConfirmation) {
  const std::string kubectl = test::find_on_path("kubectl");
  if (kubectl.empty()) GTEST_SKIP() << "kubectl is not installed";
  const fs::path fixture = home_ / "kind-dev";
  fs::create_directories(fixture);
  for (const char* file : {"00-namespaces.yaml", "10-nodes.yaml", "20-shop.yaml"})
    fs::copy_file(fs::path(fixture_dir("demo")) / file, fixture / file);
  fake_.reset();
  fs::remove(kubeconfig_);
  fake_ = std::make_unique<test::RunningProgram>(
      std::vector<std::string>{fake_kube, "--fixture", fixture.string(), "--kubeconfig",
                               kubeconfig_.string(), "--metrics-api", "absent"},
      uitest::environment_with({}), (home_ / "fake.out").string());
  ASSERT_TRUE(fake_->started());
  ASSERT_TRUE(wait_until([&] { return fs::exists(kubeconfig_); }, 20s));
  const auto apiservice_exists = [&] {
    const auto r = test::run_program({kubectl, "--kubeconfig", kubeconfig_.string(), "get",
                                      "apiservice", "v1beta1.metrics.k8s.io"},
                                     uitest::environment_with({{"HOME", home_.string()}}));
    return r.exit_code == 0;
  };
  ASSERT_FALSE(apiservice_exists());

  start({{"TARVELIN_POD", "shop/web-5d8f7c9b6-abcde"}, {"TARVELIN_START_TAB", "tab-pod-metrics"}});
  ASSERT_TRUE(wait_until(
      [&] { return log_has("Failed to get metrics for pod 'web-5d8f7c9b6-abcde'"); }, 30s))
      << test::read_file(log_file());
  std::this_thread::sleep_for(1s);
  move(49, 285);  // the notice's Install button
  xdotool({"click", "1"});
  std::this_thread::sleep_for(2s);  // the section checks the context
  EXPECT_FALSE(log_has("Installing metrics-server")) << "installed without a confirmation";
  move(453, 316);  // the row's Install button
  xdotool({"click", "1"});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(log_has("Installing metrics-server")) << "installed without a confirmation";
  key("Return");  // a harmless question: Enter confirms
  EXPECT_TRUE(wait_until([&] { return log_has("Metrics-server installation successful"); }, 60s))
      << test::read_file(log_file());
  EXPECT_TRUE(log_has("Installing metrics-server in context 'kind-dev' with Manifest"));
  EXPECT_TRUE(apiservice_exists());
  EXPECT_EQ(stop(), 0);
}

// The object table against the cluster: a delete asked for at start waits in
// its confirmation; Enter alone does not confirm a delete, Tab then Enter on
// the focused button does, and the object is gone from the cluster.
TEST_F(Workspace, ADeleteWaitsForItsConfirmationThenReachesTheCluster) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  const auto pod_exists = [&] {
    return kubectl({"get", "pod", "-n", "shop", "worker-0"}).exit_code == 0;
  };
  ASSERT_TRUE(pod_exists());
  start({{"TARVELIN_OBJECT_CONFIRM", "delete:Pod/shop/worker-0"}});
  ASSERT_TRUE(wait_until([&] { return log_has("Total objects found in context demo"); }, 30s));
  std::this_thread::sleep_for(1s);  // the rows arrive and the confirmation opens
  key("Return");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(pod_exists()) << "Enter alone confirmed a delete";
  key("Tab");
  key("Return");
  EXPECT_TRUE(wait_until([&] { return !pod_exists(); }, 20s)) << test::read_file(log_file());
  EXPECT_EQ(stop(), 0);
}

TEST_F(Workspace, AClusterThatDoesNotAnswerShowsItsFailureAndTheWaitEnds) {
  // The only context's server is a loopback port nobody listens on.
  test::write_file(kubeconfig_, test::kubeconfig_text({test::unreachable_context("gone")}, "gone"));
  const fs::path dump = home_ / "drawn.txt";
  const fs::path shot = home_ / "unreachable.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "8"},
         {"TARVELIN_TEXT_DUMP", dump.string()}});
  ASSERT_TRUE(wait_until([&] { return log_has("Error fetching API resources"); }, 30s))
      << test::read_file(log_file());
  // The table says the cluster could not be read, with the client's reason.
  std::string drawn;
  EXPECT_TRUE(wait_until(
      [&] {
        drawn = test::read_file(dump);
        return drawn.find("The cluster could not be read") != std::string::npos &&
               drawn.find("gone Pod: Cannot reach the API server at http://127.0.0.1:") !=
                   std::string::npos;
      },
      30s))
      << drawn;
  // The capture ends the run by itself once its warm-up is over.
  EXPECT_EQ(app_->wait(), 0);
  EXPECT_TRUE(fs::exists(shot));
}

}  // namespace
}  // namespace tarvelin::app

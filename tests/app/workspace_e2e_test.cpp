// The docked workspace of the real tarvelin binary under a private Xvfb
// server, against the fake cluster (fake-kube serving the demo fixture), with
// real keyboard and pointer input through xdotool. What the user did is read
// back from the layout file the workspace writes and from its log.
#include <nlohmann/json.hpp>

#include "tests/app/app_window.hpp"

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
  start();
  ASSERT_NE(layout_with("tab-pods").find("tab-pods"), std::string::npos);
  const struct {
    const char* entry;
    int menu_x, item_y;
    const char* tab;
  } cases[] = {
      {"Tarvelin > Settings...", 43, 61, "\"tab-settings\""},
      {"Graph > Cluster map", 180, 42, "\"tab-graph\""},
      {"Graph > Second map, side by side", 180, 61, "\"tab-graph-1\""},
      {"View > YAML", 227, 80, "\"tab-yaml\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    move(c.menu_x, 10);
    xdotool({"click", "1"});
    std::this_thread::sleep_for(300ms);
    move(c.menu_x + 20, c.item_y);
    xdotool({"click", "1"});
    const std::string text = layout_with(c.tab);
    EXPECT_NE(text.find(c.tab), std::string::npos) << text;
  }
  // Tarvelin > Exit closes the window: a normal end.
  move(43, 10);
  xdotool({"click", "1"});
  std::this_thread::sleep_for(300ms);
  move(60, 105);
  xdotool({"click", "1"});
  EXPECT_EQ(app_->wait(), 0);
  app_.reset();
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

}  // namespace
}  // namespace tarvelin::app

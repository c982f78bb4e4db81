// The Graph Map tab in the real tarvelin binary under a private Xvfb server:
// opened from the Graph menu against the fake cluster on the bad morning,
// its attention list selects an object whose card then opens the logs of the
// pod behind it; a pod of the NotReady node reads as a warning; and the
// states of a map that has nothing to draw yet (a cluster that does not
// answer, a kubeconfig without contexts or unreadable, a context that cannot
// be reached). What the tab drew is read from capture mode's
// text dump; the screenshot is kept in docs/graph-map.png with
// TARVELIN_E2E_DOCS=1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/app/bad_morning_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

// Places in the 1024 x 640 window.
constexpr int graph_menu_x = 180, graph_menu_y = 10;
constexpr int cluster_map_entry_x = 200, cluster_map_entry_y = 32;
// The second attention row's name (analytics-worker, a Deployment).
constexpr int second_entry_x = 100, second_entry_y = 253;
// The card's logs button for the one pod behind that Deployment.
constexpr int card_logs_x = 950, card_logs_y = 426;
// The Refresh button of the read-failed state.
constexpr int refresh_x = 40, refresh_y = 207;

class GraphMapTab : public BadMorningWindow {};

TEST_F(GraphMapTab, TheMenuOpensTheMapWhoseAttentionListSelectsAnObjectForTheCard) {
  const fs::path shot = home_ / "graph-map.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "16"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("Object List")) << drawn();
  EXPECT_EQ(drawn().find("Needs attention"), std::string::npos);
  click(graph_menu_x, graph_menu_y);
  ASSERT_TRUE(drawn_has("Second map, side by side")) << drawn();
  click(cluster_map_entry_x, cluster_map_entry_y);
  // The toolbar, the filter bar and the attention list of the read cluster.
  ASSERT_TRUE(drawn_has("[ Needs attention (16) ] [ Diagnose the first ]")) << drawn();
  EXPECT_TRUE(drawn_has("[ Topology ] [ Failures ] [ Traffic path ] [ Placement ]")) << drawn();
  EXPECT_TRUE(drawn_has("[ All namespaces (4) ] [ All kinds ]")) << drawn();
  EXPECT_TRUE(drawn_has("| analytics-worker | Deployment  shop | 0/1 | [ Diagnose ] |")) << drawn();
  EXPECT_TRUE(drawn_has("+8 more")) << drawn();
  EXPECT_TRUE(drawn_has("routes to owns scheduled on mounts")) << drawn();
  EXPECT_EQ(drawn().find("Recent warnings"), std::string::npos);  // nothing selected yet

  click(second_entry_x, second_entry_y);
  ASSERT_TRUE(drawn_has("Recent warnings")) << drawn();
  const std::string card = drawn().substr(drawn().find("[ Open ]"));
  EXPECT_NE(card.find("Namespace | shop |"), std::string::npos) << card;
  EXPECT_NE(card.find("| Context | bad-morning |"), std::string::npos) << card;
  EXPECT_NE(card.find("| Status | Failed (0/1) |"), std::string::npos) << card;
  EXPECT_NE(card.find("No metrics for this object."), std::string::npos) << card;
  move(600, 500);  // no hover text over the screenshot
  keep_screenshot(shot, "graph-map.png");
}

TEST_F(GraphMapTab, TheCardOpensTheLogsOfThePodBehindTheSelectedObject) {
  start({{"TARVELIN_CAPTURE", (home_ / "logs.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "40"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-graph"}});
  ASSERT_TRUE(drawn_has("[ Needs attention (16) ]")) << drawn();
  click(second_entry_x, second_entry_y);
  ASSERT_TRUE(drawn_has("Recent warnings")) << drawn();
  click(card_logs_x, card_logs_y);
  // The logs tab on the Deployment's own pod, in its namespace and context.
  EXPECT_TRUE(drawn_has("Logs analytics-worker-85f9d6c7b-tq9wz shop bad-morning")) << drawn();
  stop();
}

// node-c went NotReady: the pod still bound there has its Ready condition
// False and is out of its Services' endpoints, though its container still
// reads ready. The map counts it as needing attention and its card says so.
TEST_F(GraphMapTab, APodOfTheNotReadyNodeIsAWarning) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-graph"},
         {"TARVELIN_GRAPH_SELECT", "tools/Pod/node-debugger-node-c-5kq8d"}});
  ASSERT_TRUE(drawn_has("Recent warnings")) << drawn();
  const std::string card = drawn().substr(drawn().find("[ Open ]"));
  EXPECT_NE(card.find("Namespace | tools |"), std::string::npos) << card;
  EXPECT_NE(card.find("| Status | Warning (Running) |"), std::string::npos) << card;
  EXPECT_NE(card.find("| Containers | 1 / 1 ready |"), std::string::npos) << card;
  stop();
}

// The pod list of one namespace refused: the map draws what it read and
// says which list is missing, rather than a cluster without those pods.
class GraphMapRefusedPods : public GraphMapTab {
 protected:
  GraphMapRefusedPods() { fake_args_ = {"--fail", "GET", "^/api/v1/namespaces/shop/pods$", "403"}; }
};

TEST_F(GraphMapRefusedPods, TheMapSaysWhichListFailed) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-graph"}});
  ASSERT_TRUE(drawn_has("1 read failed, so the map is partial: Pod in namespace shop: "))
      << drawn();
  EXPECT_TRUE(drawn_has("forbidden")) << drawn();
  EXPECT_TRUE(drawn_has("[ Topology ] [ Failures ]")) << drawn();
  stop();
}

// A listening socket that takes connections and never says anything.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nothing listens on: bound, then closed again.
int closed_port() {
  SilentServer server;
  return server.port();
}

std::string kubeconfig_for(const std::string& context, int port) {
  const std::string server = "https://127.0.0.1:" + std::to_string(port);
  return "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n    server: " + server +
         "\n    insecure-skip-tls-verify: true\nusers:\n- name: u\n  user:\n    token: t\n"
         "contexts:\n- name: " +
         context + "\n  context:\n    cluster: c\n    user: u\ncurrent-context: " + context + "\n";
}

TEST_F(GraphMapTab, WaitingNoContextAndFailedContextStates) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  struct Case {
    const char* name;
    std::string kubeconfig;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    bool refresh = false;  // then the Refresh button reads again at once
  };
  const Case cases[] = {
      {"before the first result",
       kubeconfig_for("silent", silent.port()),
       {"[ Topology ] [ Failures ]", "Loading Kubernetes resources..."},
       {"Needs attention", "No context selected"}},
      {"an empty kubeconfig",
       "apiVersion: v1\nkind: Config\nclusters: []\ncontexts: []\nusers: []\n",
       {"[ Topology ] [ Failures ]", "No context selected",
        "Connect to a cluster by selecting one or more kubeconfig contexts."},
       {"[ Refresh ]", "Loading Kubernetes resources..."}},
      {"an unreadable kubeconfig",
       "clusters: [\n  - {",
       {"[ Topology ] [ Failures ]", "The kubeconfig could not be read.",
        "Failed to read kubeconfig"},
       {"No context selected", "Connect to a cluster", "[ Refresh ]"}},
      {"a context that cannot be reached",
       kubeconfig_for("broken", closed_port()),
       {"The topology could not be read from broken.", "Cannot reach the API server at",
        "[ Refresh ]"},
       {"No context selected", "Needs attention"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(kubeconfig_, c.kubeconfig);
    fs::remove(dump_file());
    start({{"TARVELIN_CAPTURE", (home_ / "state.png").string()},
           {"TARVELIN_CAPTURE_WARMUP", "40"},
           {"TARVELIN_TEXT_DUMP", dump_file().string()},
           {"TARVELIN_START_TAB", "tab-graph"}});
    for (const std::string& text : c.shown) EXPECT_TRUE(drawn_has(text)) << text << "\n" << drawn();
    for (const std::string& text : c.absent) {
      EXPECT_EQ(drawn().find(text), std::string::npos) << text << "\n" << drawn();
    }
    if (c.refresh) {
      ASSERT_TRUE(drawn_has("[ 3 s ago ]")) << drawn();
      click(refresh_x, refresh_y);
      EXPECT_TRUE(drawn_has("[ 0 s ago ]")) << drawn();
      EXPECT_TRUE(drawn_has("The topology could not be read from broken.")) << drawn();
    }
    stop();
  }
}

// The demo cluster opened straight in the 3D map, the city and the bubbles
// by their start presets: the view in place of the 2D canvas (whose zoom
// strip is gone) under the attention list; each screenshot goes over
// docs/graph-3d.png, docs/graph-city.png and docs/graph-bubbles.png with
// TARVELIN_E2E_DOCS=1.
class DemoMapViews : public AppWindow {
 protected:
  DemoMapViews() : AppWindow(fixture_dir("demo")) {}

  bool drawn_has(std::string_view text) const { return AppWindow::drawn_has(text, 40s); }
};

TEST_F(DemoMapViews, ThePresetsOpenThe3dMapTheCityAndTheBubbles) {
  struct Case {
    const char* docs_name;
    Vars presets;
    bool reset_view;  // the 3D views' own button
  };
  const Case cases[] = {
      {"graph-3d.png", {{"TARVELIN_GRAPH_3D", "1"}}, true},
      {"graph-city.png", {{"TARVELIN_GRAPH_3D", "1"}, {"TARVELIN_GRAPH_CITY", "1"}}, true},
      {"graph-bubbles.png", {{"TARVELIN_GRAPH_BUBBLES", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.docs_name);
    const fs::path shot = home_ / c.docs_name;
    fs::remove(dump_file());
    Vars vars{{"TARVELIN_CAPTURE", shot.string()},
              {"TARVELIN_CAPTURE_WARMUP", "8"},
              {"TARVELIN_TEXT_DUMP", dump_file().string()},
              {"TARVELIN_START_TAB", "tab-graph"}};
    vars.insert(vars.end(), c.presets.begin(), c.presets.end());
    start(vars);
    ASSERT_TRUE(drawn_has("[ Needs attention (4) ] [ Diagnose the first ]")) << drawn();
    ASSERT_TRUE(drawn_has("routes to owns scheduled on mounts")) << drawn();  // the legend
    EXPECT_EQ(drawn().find("[ Fit to view ]"), std::string::npos) << drawn();
    EXPECT_EQ(drawn().find("[ Reset view ]") != std::string::npos, c.reset_view) << drawn();
    move(1000, 620);  // no hover text over the screenshot
    keep_screenshot(shot, c.docs_name);
    stop();
  }
}

}  // namespace
}  // namespace tarvelin::app

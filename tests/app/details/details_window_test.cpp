// Index: [SECTION] Pure rules (timeline merge and rows, actions, grids);
// [SECTION] The window in real frames (texts drawn, clicks, outcomes, answers).

#include "app/details/details_window.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/details/details_sections.hpp"
#include "app/details/pod_timeline.hpp"
#include "app/objects/list/results.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/kind_cases.hpp"

namespace tarvelin::app {
namespace {

using core::PodMoment;
using MK = core::PodMomentKind;

// Fields not given here keep their defaults, which matters because the merge tests compare whole
// moments: two calls with the same arguments give equal ones.
PodMoment moment(std::string at, MK kind, std::optional<std::string> container = std::nullopt) {
  PodMoment m;
  m.at = std::move(at);
  m.kind = kind;
  m.container = std::move(container);
  return m;
}

// The totals agree with each other: 0 and 3 container restarts make the 3 of the pod. The second
// label has an "=" inside its value, so its chip reads "tier=front=end" and cannot be split at the
// last "=".
core::ObjectSummary pod_row(std::optional<std::string> status) {
  core::ObjectSummary row;
  row.name = "web-7d9";
  row.namespace_name = "shop";
  row.kind = "Pod";
  row.context = "kind-dev";
  row.status = std::move(status);
  row.api_version = "v1";
  row.resource_plural = "pods";
  row.labels = {{"app", "web"}, {"tier", "front=end"}};
  core::PodDetails details;
  details.phase = "Running";
  details.node_name = "node-a";
  details.containers = {{"app", true, 0, "Running", std::nullopt},
                        {"sidecar", false, 3, "Waiting", std::string("CrashLoopBackOff")}};
  details.restarts = 3;
  details.timeline = {moment("2024-05-01T10:00:00Z", MK::Created)};
  row.pod_details = details;
  return row;
}

// The summary of a real Secret document, values and last-applied copy included.
core::ObjectSummary secret_row() {
  // The secret values sit in three places: data, stringData and the annotation's copy of the
  // manifest. The row is made by summarize_object rather than by hand, so the window test below
  // covers what the summary lets through as well as what gets drawn.
  const auto secret = nlohmann::json::parse(R"({
    "apiVersion": "v1", "kind": "Secret", "type": "Opaque",
    "metadata": {"name": "db-login", "namespace": "shop",
      "creationTimestamp": "2024-05-01T10:00:00Z",
      "annotations": {"kubectl.kubernetes.io/last-applied-configuration":
        "{\"data\":{\"password\":\"aHVudGVyMg==\"}}"}},
    "data": {"password": "aHVudGVyMg==", "user": "YWRtaW4="},
    "stringData": {"token": "plain-token-value"}
  })");
  return core::summarize_object(secret, "kind-dev", "Secret", "", "v1", "secrets");
}

// [SECTION] Pure rules

// source: hand-worked from the merge and order rules.
TEST(PodTimeline, MergesOwnAndStoredMomentsAndOrdersThem) {
  // a, b and c are in time order. b, started, started_empty and b_other share one time, so among
  // them the order depends on the kind and on which list they came from.
  const PodMoment a = moment("2024-05-01T10:00:00Z", MK::Created);
  const PodMoment b = moment("2024-05-01T10:00:01Z", MK::Scheduled);
  const PodMoment c = moment("2024-05-01T10:00:09Z", MK::Ready);
  const PodMoment started = moment("2024-05-01T10:00:01Z", MK::ContainerStarted, "app");
  const PodMoment started_empty = moment("2024-05-01T10:00:01Z", MK::ContainerStarted, "");
  PodMoment b_other = b;
  b_other.container = "x";
  struct Case {
    const char* name;
    std::vector<PodMoment> own, stored, expected;
  };
  // A stored moment is dropped when an equal one is already in the result, where equal means every
  // compared field, container included. For {a, b} and {b, c} the second b goes and c is added.
  // Own moments are not thinned out, so {a, a} with {c, c} gives {a, a, c}. Where time and kind
  // are both equal, the own moment stays ahead of the stored one.
  const Case cases[] = {
      {"nothing at all", {}, {}, {}},
      {"stored duplicate of own taken once, later stored appended", {a, b}, {b, c}, {a, b, c}},
      {"same time and kind, other container stays", {b}, {b_other}, {b, b_other}},
      {"absent and empty container differ",
       {started},
       {started_empty, started},
       {started, started_empty}},
      {"equal times go by kind code", {started, b}, {a}, {a, b, started}},
      {"own duplicates kept, stored duplicates once", {a, a}, {c, c}, {a, a, c}},
      {"stored only, out of order", {}, {c, a}, {a, c}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(merge_timeline_entries(t.own, t.stored), t.expected);
  }
  // Same time, Created (0) before Scheduled (2) before ContainerStarted (3).
  const auto tie = merge_timeline_entries(
      std::vector{moment("T", MK::ContainerStarted), moment("T", MK::Scheduled)},
      std::vector{moment("T", MK::Created)});
  ASSERT_EQ(tie.size(), 3u);
  EXPECT_EQ(tie[0].kind, MK::Created);
  EXPECT_EQ(tie[1].kind, MK::Scheduled);
  EXPECT_EQ(tie[2].kind, MK::ContainerStarted);
}

TEST(PodTimeline, RowTextsCarryTheDateAndTimeSinceTheFirstMoment) {
  // The moments are set up so that each gives a different detail text: a reason alone, a message
  // alone, and both, which are joined as "reason: message".
  PodMoment exited = moment("2024-05-01T10:01:10Z", MK::ContainerExited, "app");
  exited.exit_code = 137;
  exited.reason = "OOMKilled";
  PodMoment only_message = moment("2024-05-01T12:00:00Z", MK::NotReady);
  only_message.message = "probe failed";
  PodMoment both = moment("2024-05-03T10:00:00Z", MK::Unschedulable);
  both.reason = "FailedScheduling";
  both.message = "0/3 nodes";
  const std::vector<PodMoment> moments = {
      moment("2024-05-01T10:00:00Z", MK::Created),
      moment("2024-05-01T10:00:00Z", MK::Scheduled),
      moment("2024-05-01T10:00:05Z", MK::ContainerStarted),
      exited,
      only_message,
      both,
      moment("garbage", MK::Deleting),
  };
  const auto rows = timeline_rows(Language::en, moments);
  struct Expected {
    const char* time;
    const char* elapsed;
    const char* label;
    ObjectHealth health;
    const char* detail;
  };
  // The date is written in the first row and again when the day changes, as on 2024-05-03; other
  // rows show the time alone. Elapsed time counts from the first moment, not from the row above:
  // 10:01:10 is 70 seconds after 10:00:00, so "+70s". A difference of zero leaves it empty. A
  // start without a container name shows "-", and an unreadable time is shown as it is, with no
  // elapsed time.
  const Expected expected[] = {
      {"2024-05-01 10:00:00", "", "Pod created", ObjectHealth::Neutral, ""},
      {"10:00:00", "", "Scheduled on a node", ObjectHealth::Neutral, ""},
      {"10:00:05", "+5s", "- started", ObjectHealth::Neutral, ""},
      {"10:01:10", "+70s", "app exited with code 137", ObjectHealth::Broken, "OOMKilled"},
      {"12:00:00", "+2h", "Pod not ready", ObjectHealth::Degraded, "probe failed"},
      {"2024-05-03 10:00:00", "+2d", "Could not be scheduled", ObjectHealth::Degraded,
       "FailedScheduling: 0/3 nodes"},
      {"garbage", "", "Deletion requested", ObjectHealth::Neutral, ""},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].time, expected[i].time);
    EXPECT_EQ(rows[i].elapsed, expected[i].elapsed);
    EXPECT_EQ(rows[i].label.text, expected[i].label);
    EXPECT_EQ(rows[i].label.health, expected[i].health);
    EXPECT_EQ(rows[i].detail, expected[i].detail);
  }
  // A first moment without a readable time gives no "+-" below it.
  const std::vector<PodMoment> unread_first = {moment("2024-05-01", MK::Created),
                                               moment("2024-05-01T10:00:05Z", MK::Scheduled)};
  EXPECT_EQ(timeline_rows(Language::en, unread_first).back().elapsed, "");
  // The exit code was left unset and still reads as 0, which counts as healthy, unlike the 137
  // above.
  PodMoment clean_exit = moment("2024-05-01T10:00:00Z", MK::ContainerExited, "app");
  EXPECT_EQ(pod_moment_label(Language::en, clean_exit),
            (MomentLabel{"app exited with code 0", ObjectHealth::Healthy}));
  // The same moment is reused with another kind; the init flag alone changes the wording from
  // container to init container.
  clean_exit.kind = MK::ContainerStarted;
  clean_exit.init = true;
  EXPECT_EQ(pod_moment_label(Language::en, clean_exit).text, "Init container app started");
}

TEST(DetailsActions, ByKindAndStatus) {
  using R = OpenPanel;
  struct Case {
    const char* name;
    std::string kind;
    std::optional<std::string> status;
    std::vector<std::pair<std::string_view, bool>> expected;  // key, enabled
  };
  // The lists are compared in order, so they also fix the order of the buttons. A disabled action
  // stays in the list with false instead of vanishing. Logs are off for a pending pod but on when
  // the status is absent, while the terminal is on for the running pod alone. Kinds are matched
  // with their case, so "pod" gets just the three actions that a deployment gets.
  const Case cases[] = {
      {"pending pod: no logs, no terminal",
       "Pod",
       "Pending",
       {{"viewYaml", true},
        {"viewLogs", false},
        {"openTerminal", false},
        {"viewMetrics", true},
        {"startupBreakdown", true},
        {"aiAskAi", true},
        {"viewEvents", true}}},
      {"running pod: all",
       "Pod",
       "Running",
       {{"viewYaml", true},
        {"viewLogs", true},
        {"openTerminal", true},
        {"viewMetrics", true},
        {"startupBreakdown", true},
        {"aiAskAi", true},
        {"viewEvents", true}}},
      {"pod without status: logs, no terminal",
       "Pod",
       std::nullopt,
       {{"viewYaml", true},
        {"viewLogs", true},
        {"openTerminal", false},
        {"viewMetrics", true},
        {"startupBreakdown", true},
        {"aiAskAi", true},
        {"viewEvents", true}}},
      {"deployment",
       "Deployment",
       "Available",
       {{"viewYaml", true}, {"aiAskAi", true}, {"viewEvents", true}}},
      {"lower-case pod is not a pod",
       "pod",
       "Running",
       {{"viewYaml", true}, {"aiAskAi", true}, {"viewEvents", true}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    core::ObjectSummary row;
    row.kind = t.kind;
    row.status = t.status;
    std::vector<std::pair<std::string_view, bool>> got;
    for (const auto& a : details_actions(row)) got.emplace_back(a.key, a.enabled);
    EXPECT_EQ(got, t.expected);
  }
  // Index 2 is the terminal in the order fixed above. The last action, view events, has no panel
  // request: the window reports it through the outcome's view_events flag instead.
  const auto running = details_actions(pod_row("Running"));
  EXPECT_EQ(running[2].request, R::Terminal);
  EXPECT_EQ(running.back().request, std::nullopt);
}

// The details buttons offer the pod tools the kind table grants, no more.
TEST(DetailsActions, FollowTheKindTable) {
  using R = OpenPanel;
  for (const auto& kind : test::capability_kinds()) {
    SCOPED_TRACE(kind);
    const core::KindCapabilities allows = core::kind_capabilities(kind);
    const core::ObjectSummary row = test::capability_row(kind);
    // Actions without a request go in as an empty optional, which the lookups below do not match.
    // The enabled flag is not looked at, so a disabled button still counts as offered.
    std::set<std::optional<R>> offered;
    for (const auto& action : details_actions(row)) offered.insert(action.request);
    EXPECT_EQ(offered.contains(R::Logs), allows.logs);
    EXPECT_EQ(offered.contains(R::Terminal), allows.exec);
    EXPECT_EQ(offered.contains(R::PodMetrics), allows.metrics);
    EXPECT_EQ(offered.contains(R::PodStartup), allows.startup);
  }
}

// An empty optional means that the grid or the row is missing, while an empty string means that
// the row is there with nothing in it. The cases below rely on the difference: a service without
// ports has an empty ports row, but one without a cluster IP has no such row.
std::optional<std::string> grid_value(const std::vector<DetailGrid>& grids, std::string_view id,
                                      std::string_view key) {
  for (const auto& g : grids)
    if (g.id == id)
      for (const auto& r : g.rows)
        if (r.key == key) return r.value;
  return std::nullopt;
}

TEST(DetailsSections, KindGridValues) {
  // Passed in as the current time so that ages are fixed: the cron job's last schedule at 09:55 is
  // 5 minutes before it and reads "(5min)".
  const std::int64_t now = 1714557600;  // 2024-05-01T10:00:00Z
  core::ObjectSummary service;
  service.service_details = core::ServiceDetails{};
  core::ObjectSummary two_ports = service;
  two_ports.service_details->ports = {"80:8080/TCP", "443:8443/TCP"};
  core::ObjectSummary node;
  node.node_details = core::NodeDetails{};
  // Emptied explicitly, so that "worker" in the expected value is the text for a node without
  // roles and not a role taken from the row.
  node.node_details->roles.clear();
  core::ObjectSummary cron;
  cron.cronjob_details = core::CronJobDetails{"*/5 * * * *", false, 1, "2024-05-01T09:55:00Z"};
  core::ObjectSummary config_map;
  config_map.configmap_details = core::ConfigMapDetails{4};
  core::ObjectSummary core_group;
  core_group.api_version = "v1";
  core_group.resource_plural = "pods";
  struct Case {
    const char* name;
    core::ObjectSummary row;
    std::string_view grid, key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"restarts the row counts", pod_row("Running"), "details-pod", "restartCount", "3"},
      {"service type alone", service, "details-svc", "serviceType", "ClusterIP"},
      {"no ports, empty value", service, "details-svc", "ports", ""},
      {"no cluster IP", service, "details-svc", "clusterIp", std::nullopt},
      {"two ports joined", two_ports, "details-svc", "ports", "80:8080/TCP, 443:8443/TCP"},
      {"node without roles", node, "details-node", "roles", "worker"},
      {"cron job not suspended", cron, "details-cj", "suspended", "No"},
      {"config map count", config_map, "details-cm", "columnData", "4"},
      {"last schedule with age", cron, "details-cj", "lastSchedule", "2024-05-01 09:55:00 (5min)"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(grid_value(kind_grids(Language::en, t.row, now), t.grid, t.key), t.expected);
  }
  EXPECT_EQ(kind_grids(Language::en, config_map, now).front().heading, "");
  // The row has no API group, so the rows begin with the version and leave the group out.
  EXPECT_EQ(api_rows(core_group).front().key, "apiVersion");
  const core::ObjectSummary pod = pod_row("Running");
  const auto& containers = pod.pod_details->containers;
  EXPECT_EQ(container_health(containers[0]), ObjectHealth::Healthy);
  // Waiting without a reason is only degraded; the container needs no restart count for that.
  EXPECT_EQ(container_health({"c", false, 0, "Waiting", std::nullopt}), ObjectHealth::Degraded);
  // Zero restarts give no text at all, so a healthy container's line stays short.
  EXPECT_EQ(container_restart_text(Language::en, containers[0]), "");
  EXPECT_EQ(container_restart_text(Language::en, containers[1]), "3 restarts");
}

// [SECTION] The window in real frames

// The text of every glyph quad in the last frame's draw lists, white space
// left out: each glyph of the default font has its own place in the atlas.
std::string drawn_text() {
  struct Glyph {
    ImVec2 uv1;
    char c;
  };
  std::map<std::pair<float, float>, Glyph> glyphs;
  // Maps the top left corner of each glyph in the atlas back to its character. Only the printable
  // ASCII characters from 33 to 126 are kept, so a text to be searched for must not depend on
  // others.
  for (const ImFontGlyph& g : ImGui::GetIO().Fonts->Fonts[0]->Glyphs) {
    if (g.Visible && g.Codepoint > ' ' && g.Codepoint < 127)
      glyphs[{g.U0, g.V0}] = {ImVec2(g.U1, g.V1), static_cast<char>(g.Codepoint)};
  }
  std::string out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& vtx = data->CmdLists[l]->VtxBuffer;
    // Lines and filled shapes share the buffer and may have any number of vertices, so a glyph
    // need not start at a multiple of 4. The loop therefore moves on by one vertex until a quad
    // matches, and then skips the whole quad: 3 here and 1 from the loop.
    for (int i = 0; i + 3 < vtx.Size; ++i) {
      // Comparing floats exactly works because ImGui copies the atlas coordinates of an unclipped
      // glyph into its vertices. Vertices 0 and 2 are opposite corners; checking both keeps a
      // shape that merely shares the first corner from being read as a letter.
      const auto it = glyphs.find({vtx[i].uv.x, vtx[i].uv.y});
      if (it == glyphs.end()) continue;
      if (vtx[i + 2].uv.x != it->second.uv1.x || vtx[i + 2].uv.y != it->second.uv1.y) continue;
      out += it->second.c;
      i += 3;
    }
  }
  return out;
}

// Brings an expected text into the form drawn_text() gives, where "Pod Details" appears as
// "PodDetails". Only the blank is removed, so expected texts should hold no tabs or line breaks.
std::string without_space(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Draws the real window into a headless shell and keeps two records: the texts of the last settled
// frames and the outcomes the window returned. Outcomes are collected but not applied to the
// state, so a click on close or on a button leaves the panel open for the next click.
class DetailsWindow : public ::testing::Test {
 protected:
  // Draws one frame and keeps the texts ImGui rendered and the outcome.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& frame) {
      ObjectDetailsOutcome outcome = object_details_window(frame, state, Language::en);
      // Most frames return an empty outcome; leaving those out means that a nonempty list says
      // something was chosen. The texts are not taken here but in settle().
      if (outcome != ObjectDetailsOutcome{}) outcomes.push_back(std::move(outcome));
    };
  }

  void show(core::ObjectSummary row) {
    state.details_target = std::move(row);
    // Events are marked as loaded with none found, so the section shows "Events (0)" without
    // waiting for an answer from the cluster.
    state.details_events = EventsLoad{EventsLoad::Phase::Loaded, {}, {}};
    settle();
  }

  // The auto-sized window settles; then the texts of the last frame are kept.
  void settle() {
    for (int i = 0; i < 3; ++i) shell.frame(draw());
    texts = drawn_text();
  }

  bool shows(std::string_view text) const {
    return texts.find(without_space(text)) != std::string::npos;
  }

  // The name has to be the one the window is opened with, "##" included, since ImGui finds windows
  // by it. The result is null until the panel has been drawn once, so show() has to come before
  // click_everything().
  ImGuiWindow* panel() { return ImGui::FindWindowByName("##modal-panel/object-details"); }

  // Clicks every widget met on a grid of points between the two heights
  // below the panel's top, and gives the outcomes they produced.
  std::vector<ObjectDetailsOutcome> click_everything(float from, float to) {
    ImGuiWindow* window = panel();
    std::set<ImGuiID> seen;
    std::vector<ImVec2> points;
    // The steps of 3 down and 6 across have to stay smaller than the smallest widget, or one could
    // fall between the points and would not be clicked.
    for (float y = window->Pos.y + from; y < window->Pos.y + to; y += 3) {
      for (float x = window->Pos.x + 8; x < window->Pos.x + window->Size.x - 8; x += 6) {
        ShellHeadless::set_mouse(ImVec2(x, y), false);
        shell.frame(draw());
        const ImGuiID id = GImGui->HoveredId;
        // An id of 0 means nothing is under the pointer. Many points hit the same widget, but only
        // the first is kept, so each widget is clicked once and the counts in the tests are exact.
        if (id != 0 && seen.insert(id).second) points.emplace_back(x, y);
      }
    }
    std::vector<ObjectDetailsOutcome> found;
    for (const ImVec2 at : points) {
      // Cleared before each click so that outcomes left from the sweep or from earlier frames are
      // not counted again.
      outcomes.clear();
      shell.click(draw(), at);
      for (auto& o : outcomes) found.push_back(std::move(o));
    }
    // Moves the pointer off the screen so that no widget is still hovered in the frames that
    // follow.
    ShellHeadless::set_mouse(ImVec2(-100, -100), false);
    return found;
  }

  using ShellHeadless = testing::ShellHeadless;
  ShellHeadless shell{ImVec2(1000, 3000)};  // tall enough that the body never scrolls
  ObjectListState state;
  std::string texts;
  std::vector<ObjectDetailsOutcome> outcomes;
};

TEST_F(DetailsWindow, DrawsEachKindWithItsSections) {
  core::ObjectSummary deployment;
  deployment.name = "web";
  deployment.kind = "Deployment";
  deployment.context = "kind-dev";
  deployment.api_group = "apps";
  deployment.api_version = "v1";
  deployment.resource_plural = "deployments";
  deployment.deployment_details = core::DeploymentDetails{2, 3, 3, 2, "RollingUpdate"};
  core::ObjectSummary node;
  node.name = "node-a";
  node.kind = "Node";
  node.node_details = core::NodeDetails{};
  node.node_details->internal_ip = "10.0.0.4";
  struct Case {
    const char* name;
    core::ObjectSummary row;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // The pod has no "API Group" because its group is empty, while the deployment shows "apps". The
  // absent texts of the other kinds show that sections for pods do not leak into them.
  const Case cases[] = {
      {"pod",
       pod_row("Running"),
       {"web-7d9", "Pod Details", "node-a", "sidecar", "CrashLoopBackOff", "3 restarts", "Timeline",
        "Pod created", "Events (0)", "No recent events found", "Basic Information", "Labels (2)",
        "app=web", "tier=front=end", "API Information", "pods"},
       {"API Group"}},
      {"deployment",
       deployment,
       {"Deployment Details", "RollingUpdate", "Labels (0)", "No labels", "API Group", "apps"},
       {"Timeline", "View Logs"}},
      {"node", node, {"Node Details", "10.0.0.4", "Kernel Version"}, {"Pod Details"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    show(t.row);
    for (const auto& text : t.shown) EXPECT_TRUE(shows(text)) << text;
    for (const auto& text : t.absent) EXPECT_FALSE(shows(text)) << text;
  }
}

TEST_F(DetailsWindow, ASecretShowsNoValueAnywhere) {
  const core::ObjectSummary secret = secret_row();
  ASSERT_TRUE(secret.secret_details.has_value());
  show(secret);
  // Stops the test when the window drew nothing readable; the checks for absent texts below would
  // otherwise pass on an empty string.
  ASSERT_TRUE(shows("db-login"));
  EXPECT_TRUE(shows("Opaque"));
  // Both the encoded and the plain forms are searched, the encoded ones without their "=" padding
  // so that a shortened copy is found too.
  for (const char* value :
       {"aHVudGVyMg", "hunter2", "YWRtaW4", "admin", "plain-token-value", "last-applied"}) {
    EXPECT_FALSE(shows(value)) << value;
  }
  // Checks the data behind the window as well: a secret's grids may hold its type and the number
  // of its entries, and no other row.
  for (const auto& grid : kind_grids(Language::en, secret, 0))
    for (const auto& row : grid.rows)
      EXPECT_TRUE(row.key == "type" || row.key == "columnData") << row.key;
}

TEST_F(DetailsWindow, ButtonsAnswerWhatTheyChoose) {
  show(pod_row("Running"));
  std::set<OpenPanel> requests;
  int closes = 0;
  int view_events = 0;
  // The top 110 pixels hold the header and the action buttons. The flags are added as 0 or 1, so
  // the sums count how many widgets gave each outcome.
  for (const auto& o : click_everything(0, 110)) {
    if (o.request) requests.insert(o.request->panel);
    EXPECT_EQ(o.request ? o.request->target.name : "web-7d9", "web-7d9");
    closes += o.close;
    view_events += o.view_events;
  }
  using R = OpenPanel;
  EXPECT_EQ(requests,
            (std::set{R::Logs, R::Terminal, R::PodMetrics, R::PodStartup, R::AskAi, R::Yaml}));
  EXPECT_EQ(closes, 1);  // the header's close button
  EXPECT_EQ(view_events, 1);

  // A pending pod's logs and terminal entries ignore clicks.
  show(pod_row("Pending"));
  requests.clear();
  for (const auto& o : click_everything(40, 110))
    if (o.request) requests.insert(o.request->panel);
  EXPECT_FALSE(requests.contains(R::Logs));
  EXPECT_FALSE(requests.contains(R::Terminal));
  // Shows that the clicks did reach the buttons, so the missing logs and terminal requests come
  // from their being disabled.
  EXPECT_TRUE(requests.contains(R::PodMetrics));

  // The footer's close button, and a click on the dimmed backdrop.
  const float height = panel()->Size.y;
  closes = 0;
  for (const auto& o : click_everything(height - 40, height)) closes += o.close;
  EXPECT_EQ(closes, 1);
  outcomes.clear();
  // The panel does not reach the corner of the screen, so this point lies on the backdrop.
  shell.click(draw(), ImVec2(4, 4));
  ASSERT_FALSE(outcomes.empty());
  EXPECT_TRUE(outcomes.back().close);
  outcomes.clear();
  shell.press_key(draw(), 41);  // Escape
  ASSERT_FALSE(outcomes.empty());
  EXPECT_TRUE(outcomes.front().close);
}

TEST_F(DetailsWindow, OutcomesApplyToTheList) {
  const core::ObjectSummary row = pod_row("Running");
  state.details_target = row;
  // A chip clicked twice adds the label to the filter and removes it; the window stays.
  ObjectDetailsOutcome chip;
  chip.clicked_label = "app=web";
  // Nothing is returned because a chip opens no panel; the outcome changes the filter alone.
  EXPECT_EQ(apply_details_outcome(state, chip), std::nullopt);
  EXPECT_EQ(state.filters.label_filter, std::vector<std::string>{"app=web"});
  EXPECT_EQ(apply_details_outcome(state, chip), std::nullopt);
  EXPECT_TRUE(state.filters.label_filter.empty());
  EXPECT_TRUE(state.details_target.has_value());

  ObjectDetailsOutcome terminal;
  terminal.request = PanelRequest{OpenPanel::Terminal, core::object_ref_from_row(row)};
  // The request comes back unchanged for the caller to open, and the details window closes. That
  // is why the target has to be set again before the next outcome.
  EXPECT_EQ(apply_details_outcome(state, terminal), terminal.request);
  EXPECT_FALSE(state.details_target.has_value());

  state.details_target = row;
  // Filled beforehand to show that opening the events clears an old filter, which could otherwise
  // hide the events of this object.
  state.events_filter = "old";
  ObjectDetailsOutcome events;
  events.view_events = true;
  events.request = terminal.request;  // view events wins over a request of the same frame
  const auto performed = apply_details_outcome(state, events);
  ASSERT_TRUE(performed.has_value());
  EXPECT_EQ(performed->panel, OpenPanel::Events);
  EXPECT_EQ(state.events_target, core::object_ref_from_row(row));
  EXPECT_EQ(state.events_filter, "");
  EXPECT_FALSE(state.details_target.has_value());
}

TEST_F(DetailsWindow, ChipsShowTheFilterAndReportTheirClick) {
  state.filters.label_filter = {"app=web"};
  show(pod_row("Running"));
  std::set<std::string> clicked;
  // Covers the body between the action buttons and the footer. The chip already in the filter
  // reports its click like the other one, since that click is what removes it.
  for (const auto& o : click_everything(110, panel()->Size.y - 40))
    if (o.clicked_label) clicked.insert(*o.clicked_label);
  EXPECT_EQ(clicked, (std::set<std::string>{"app=web", "tier=front=end"}));
}

// The fill of a chip: border when selected, raised otherwise.
TEST_F(DetailsWindow, ASelectedChipTakesTheBorderFill) {
  const Palette& p = current_palette();
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    std::vector<ImU32> colours;
    for (int frame_number = 0; frame_number < 2; ++frame_number) {  // a new window clips at first
      // Emptied in each frame, so the colours checked below are those of the second one.
      colours.clear();
      shell.frame([&](platform::ui::Frame& frame) {
        ImGui::Begin("chips");
        ImDrawList* list = ImGui::GetWindowDrawList();
        // Remembers where the chip's vertices begin, so that the window's own background and
        // title, drawn earlier, are left out of the colours.
        const int first = list->VtxBuffer.Size;
        label_chip(frame, "app=web", selected);
        for (int i = first; i < list->VtxBuffer.Size; ++i)
          colours.push_back(list->VtxBuffer[i].col);
        ImGui::End();
      });
    }
    const auto has = [&](Rgba c) {
      return std::find(colours.begin(), colours.end(), to_u32(c)) != colours.end();
    };
    EXPECT_EQ(has(p.border), true);  // the stroke when not selected, the fill when selected
    EXPECT_EQ(has(p.raised), !selected);
    EXPECT_EQ(has(p.text), true);  // the value, and the stroke when selected
  }
}

TEST_F(DetailsWindow, AnAnswerForAnEarlierWindowIsIgnored) {
  // The test plays the worker: the state gets the sending end for requests and the receiving end
  // for results, and the answers are sent by hand. The other ends stay in these locals, so both
  // channels remain open for the whole test.
  auto requests = platform::async::make_channel<FetchRequest>();
  auto results = platform::async::make_channel<FetchResult>();
  state.link.requests = std::move(requests.sender);
  state.link.results = std::move(results.receiver);
  core::ObjectSummary a = pod_row("Running");
  core::ObjectSummary b = a;
  b.name = "other";
  open_object_details(state, a);
  // Kept before the second window is opened, because opening it gives the state a new id. The id
  // and the object tell an answer for the first window from one for the second.
  const std::uint64_t first = state.details_request_id;
  open_object_details(state, b);
  core::EventRecord late;
  late.reason = "LateReason";
  core::EventRecord fresh;
  fresh.reason = "FreshReason";
  PodMoment stored = moment("2024-05-01T10:00:07Z", MK::Ready);
  using Events = std::vector<core::EventRecord>;
  ASSERT_TRUE(results.sender.send(
      FetchResult{FetchResult::Events{Events{late}, core::object_ref_from_row(a), first}}));
  ASSERT_TRUE(results.sender.send(FetchResult{
      FetchResult::Events{Events{fresh}, core::object_ref_from_row(b), state.details_request_id}}));
  // Stored moments carry just the request id, without the object, so the id alone ties them to the
  // open window.
  ASSERT_TRUE(results.sender.send(
      FetchResult{FetchResult::PodMoments{{stored}, state.details_request_id}}));
  poll_object_results(state, Language::en);
  settle();
  EXPECT_TRUE(shows("FreshReason"));
  // The count is 1, so the late event was not added to the fresh one. "Pod ready" below comes from
  // the stored moment, which joins the creation moment the row already had.
  EXPECT_TRUE(shows("Events (1)"));
  EXPECT_TRUE(shows("Pod ready"));
  EXPECT_FALSE(shows("LateReason"));
}

}  // namespace
}  // namespace tarvelin::app

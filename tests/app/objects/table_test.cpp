/*
 * Exercises the object table on two levels: the functions that change or read its state, and whole
 * frames drawn without a real window. The first three tests call the type bar, sort and row icon
 * functions on hand-built values. The TableFrames tests share one ObjectListState holding three
 * pods, change its filters, sort or selection, and then check the visible row order or what a
 * frame wrote to RowOutputs. Pods pass through core::summarize_object, so their status comes from
 * the application's own reading of the JSON.
 */
#include "app/objects/table.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;

// The defaults describe a kind of the core v1 API, whose group is the empty string. The
// initializer takes group and version first, unlike the parameters, and a swap would still compile
// because all four are strings.
ApiResourceInfoWithContexts kind(std::string name, std::string plural, std::string group = "",
                                 std::string version = "v1") {
  return {std::move(group), std::move(version), std::move(name), std::move(plural), true, {}};
}

// The name also becomes the app label. With no statuses given, containerStatuses is an empty array
// rather than a missing key.
core::ObjectSummary pod(std::string name, std::string phase, json statuses = json::array()) {
  const json object = {{"apiVersion", "v1"},
                       {"kind", "Pod"},
                       {"metadata",
                        {{"name", name},
                         {"namespace", "shop"},
                         {"creationTimestamp", "2024-05-01T10:00:00Z"},
                         {"labels", {{"app", name}, {"tier", "web"}}}}},
                       {"spec", {{"containers", {{{"name", "app"}, {"image", "app:1"}}}}}},
                       {"status", {{"phase", phase}, {"containerStatuses", statuses}}}};
  return core::summarize_object(object, "dev", "Pod", "", "v1", "pods");
}

TEST(TypeBar, OfferedKindsAndClicks) {
  ObjectListState state;
  // Listed out of alphabetical order, so the check below also proves the sorting. Widget, the one
  // kind with a group, must stay out until show_all_kinds is set.
  state.available_kinds = {kind("Service", "services"), kind("Pod", "pods"),
                           kind("Widget", "widgets", "example.com"),
                           kind("ConfigMap", "configmaps")};
  std::vector<std::string> names;
  for (const auto& k : offered_kinds(state)) names.push_back(k.kind);
  EXPECT_EQ(names, (std::vector<std::string>{"ConfigMap", "Pod", "Service"}));
  state.show_all_kinds = true;
  EXPECT_EQ(offered_kinds(state).size(), 4u);

  const auto chosen = [&] {
    std::vector<std::string> out;
    for (const auto& k : state.selected_kinds) out.push_back(k.kind);
    return out;
  };
  // Set up before the first click to show what a change of kind discards: the sort column and the
  // facets go, while the search text stays.
  state.sort_column = ObjectColumn::Age;
  state.filters.facets[Facet::Namespace] = {"shop"};
  state.filters.search = "web";
  apply_kind_click(state, kind("Pod", "pods"), false);
  EXPECT_EQ(chosen(), std::vector<std::string>{"Pod"});
  EXPECT_FALSE(state.sort_column.has_value());
  EXPECT_TRUE(state.filters.facets.empty());
  EXPECT_EQ(state.filters.search, "web");
  // With true as the last argument a click toggles one kind and keeps the others: Service joins
  // Pod here, and the next click takes Pod out again.
  apply_kind_click(state, kind("Service", "services"), true);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"Pod", "Service"}));
  apply_kind_click(state, kind("Pod", "pods"), true);
  EXPECT_EQ(chosen(), std::vector<std::string>{"Service"});
  // A plain click on the only selected kind clears the selection instead of selecting it again.
  apply_kind_click(state, kind("Service", "services"), false);
  EXPECT_TRUE(chosen().empty());
}

TEST(TableHeader, SortClicksCycleBackToTheDefaultOrder) {
  ObjectListState state;
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_EQ(state.sort_column, ObjectColumn::Age);
  EXPECT_FALSE(state.sort_descending);
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_TRUE(state.sort_descending);
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_FALSE(state.sort_column.has_value());
  // Age is sorted ascending again at this point, so the click on Name shows that another column
  // takes over at once and starts ascending, without finishing Age's cycle.
  apply_sort_click(state, ObjectColumn::Age);
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(state.sort_column, ObjectColumn::Name);
  EXPECT_FALSE(state.sort_descending);
}

TEST(RowIcons, ByKindAndStatus) {
  using K = RowIcon::Kind;
  auto summary = [](std::string kind, std::string status, std::optional<std::string> ns) {
    core::ObjectSummary s;
    s.kind = std::move(kind);
    s.status = std::move(status);
    s.namespace_name = std::move(ns);
    return s;
  };
  // The icon lists are compared in order and with their flags. An icon can thus be present with
  // false, as Logs is for a pending pod, or be absent, as Scale is for a deployment without a
  // namespace.
  struct Case {
    const char* name;
    core::ObjectSummary row;
    std::vector<RowIcon> icons;
  };
  const Case cases[] = {
      {"pending pod",
       summary("Pod", "Pending", "shop"),
       {{K::Yaml, true},
        {K::Logs, false},
        {K::Terminal, false},
        {K::Metrics, true},
        {K::Delete, true}}},
      {"running pod",
       summary("Pod", "Running", "shop"),
       {{K::Yaml, true},
        {K::Logs, true},
        {K::Terminal, true},
        {K::Metrics, true},
        {K::Delete, true}}},
      {"deployment",
       summary("Deployment", "Running", "shop"),
       {{K::Yaml, true}, {K::Scale, true}, {K::Events, true}, {K::Delete, true}}},
      {"deployment without a namespace",
       summary("Deployment", "Running", std::nullopt),
       {{K::Yaml, true}, {K::Events, true}, {K::Delete, true}}},
      {"node",
       summary("Node", "Ready", std::nullopt),
       {{K::Yaml, true}, {K::Events, true}, {K::Delete, true}}},
      {"terminating service",
       summary("Service", "Terminating", "shop"),
       {{K::Yaml, true}, {K::Delete, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row_icons(c.row), c.icons);
  }
}

// Loads a pod selection with one ready pod, one pending and one in CrashLoopBackOff. They are
// inserted as web, api, crash, the reverse of the expected default order, so unsorted rows would
// fail the test.
class TableFrames : public ::testing::Test {
 protected:
  TableFrames() {
    state.scope.contexts = {"dev"};
    state.contexts.phase = ContextsState::Phase::Loaded;
    state.selected_kinds = {kind("Pod", "pods")};
    state.result_arrived = true;
    std::vector<ObjectRow> rows;
    rows.push_back(make_display_row(Language::en,
                                    pod("web", "Running",
                                        json::array({{{"name", "app"},
                                                      {"ready", true},
                                                      {"restartCount", 0},
                                                      {"state", {{"running", json::object()}}}}})),
                                    0));
    rows.push_back(make_display_row(Language::en, pod("api", "Pending"), 0));
    rows.push_back(make_display_row(
        Language::en,
        pod("crash", "Running",
            json::array({{{"name", "app"},
                          {"ready", false},
                          {"restartCount", 7},
                          {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}}}})),
        0));
    // The index is built from the rows, so this has to come before they are moved into the state.
    RowIndex index(rows);
    replace_rows(state, std::move(rows), std::move(index));
  }

  void draw() {
    // Clears the previous frame's requests, so that outputs holds only what this frame asked for.
    outputs = RowOutputs{};
    shell.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 600));
      ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
      object_list_view(frame, state, Language::en, outputs);
      ImGui::End();
    });
  }

  // Works from the state alone, so a changed filter or sort shows here without drawing another
  // frame.
  std::vector<std::string> shown_names() {
    std::vector<std::string> out;
    for (auto i : visible_indices(state)) out.push_back(state.rows[i].summary->name);
    return out;
  }

  ObjectListState state;
  RowOutputs outputs;
  testing::ShellHeadless shell{ImVec2(1200, 600)};
};

TEST_F(TableFrames, BrokenFirstThenSearchAndSortChangeTheRows) {
  draw();
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"crash", "api", "web"}));
  // Matches only as a regular expression: the anchors and the alternation keep web and api and
  // drop crash.
  state.filters.search = "^(web|api)$";
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "web"}));
  state.filters.search.clear();
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "crash", "web"}));
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"web", "crash", "api"}));
}

TEST_F(TableFrames, APointerClickOnARowAsksForItsDetails) {
  draw();
  // Dear ImGui bases part of its layout on earlier frames, so a second one is drawn before any
  // position is clicked.
  draw();
  // Walk down the name column until a click lands on a row.
  for (float y = 60; y < 300 && !outputs.details; y += 4) {
    shell.click(
        [&](platform::ui::Frame& frame) {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1200, 600));
          ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
          // Fresh for each frame, with a hit copied out to the fixture's outputs. A later frame of
          // the same click that reports nothing therefore cannot erase it, and the loop stops at
          // the first row hit.
          RowOutputs frame_outputs;
          object_list_view(frame, state, Language::en, frame_outputs);
          if (frame_outputs.details) outputs.details = frame_outputs.details;
          ImGui::End();
        },
        ImVec2(200, y));
  }
  ASSERT_TRUE(outputs.details.has_value());
  EXPECT_EQ(outputs.details->name, "crash");  // the first row: broken first
}

// Takes the list through no selected kind, then no matching row, then no context. Only the second
// has a result to compare; the other two frames just have to draw. The search stays set, so the
// last frame has neither a context nor a matching row.
TEST_F(TableFrames, EmptyStatesInTheirOrder) {
  state.selected_kinds.clear();
  draw();
  state.selected_kinds = {kind("Pod", "pods")};
  state.filters.search = "nothing-matches-this";
  draw();
  EXPECT_TRUE(visible_indices(state).empty());
  state.scope.contexts.clear();
  state.contexts.phase = ContextsState::Phase::Loaded;
  draw();
}

}  // namespace
}  // namespace tarvelin::app

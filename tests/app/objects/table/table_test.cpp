/*
 * Checks the object list's table from both ends: plain functions are called directly on hand-made
 * values, while the TableFrames tests draw real ImGui frames without a visible window and steer
 * them with a simulated mouse and keyboard. The fixture plants three pods and the keys that mark
 * them as the answer to the current choice. Each test then changes the shared ObjectListState,
 * draws, and reads results from that state, from the frame's outputs or from ImGui's own context.
 * Widgets are mostly found by stepping the pointer across an area until something reacts, so tests
 * draw a few frames first to have a settled layout.
 */
#include "app/objects/table/table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include <cmath>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/objects/list/results.hpp"
#include "app/objects/list/schedule.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/kind_abbreviation.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/kind_cases.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;

// Group and version come last as parameters because most callers leave them at the core group and
// v1, but the struct is filled positionally with group and version first. Swapping arguments here
// would still compile, since all four are strings.
ApiResourceInfoWithContexts kind(std::string name, std::string plural, std::string group = "",
                                 std::string version = "v1") {
  return {std::move(group), std::move(version), std::move(name), std::move(plural), true, {}};
}

// The summary is made from a full JSON object by core::summarize_object, so status and health come
// from the same derivation real objects go through. Namespace, creation time and image are the
// same for each pod; only the name (also used as the app label), the phase and the container
// statuses tell two pods apart.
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
  // The kinds are listed out of order on purpose of the check below: offered_kinds has to return
  // them by name. Widget, the one kind with a custom group, is left out until show_all_kinds is
  // set, which brings the count from three to four.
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
  // Sort, facet and search are all set before the click to show which of them outlive a change of
  // kind: the column sort and the facets are dropped, the search text stays.
  state.sort_column = ObjectColumn::Age;
  state.filters.facets[Facet::Namespace] = {"shop"};
  state.filters.search = "web";
  apply_kind_click(state, kind("Pod", "pods"), false);
  EXPECT_EQ(chosen(), std::vector<std::string>{"Pod"});
  EXPECT_FALSE(state.sort_column.has_value());
  EXPECT_TRUE(state.filters.facets.empty());
  EXPECT_EQ(state.filters.search, "web");
  // With the last argument true a click toggles one kind within the selection: Service joins Pod
  // here, and the next call takes Pod out again.
  apply_kind_click(state, kind("Service", "services"), true);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"Pod", "Service"}));
  apply_kind_click(state, kind("Pod", "pods"), true);
  EXPECT_EQ(chosen(), std::vector<std::string>{"Service"});
  // A plain click on the kind that is already the sole selection clears it, so the selection may
  // become empty and callers have to cope with that.
  apply_kind_click(state, kind("Service", "services"), false);
  EXPECT_TRUE(chosen().empty());
}

TEST(TypeBar, ButtonTextsHoversAndTheDiscoveryWarning) {
  const std::vector<ApiResourceInfoWithContexts> known = {
      kind("Event", "events"), kind("Event", "events", "events.k8s.io"),
      kind("Deployment", "deployments", "apps", "v1"),
      kind("Deployment", "deployments", "apps", "v1beta2"),
      kind("Widget", "widgets", "example.com", "v1alpha1")};
  // The button text is judged against the whole known list, the hover from the kind alone. A group
  // is added to the text when the name occurs more than once in the list and the kind has a group:
  // Deployment gets "(apps)" even though both entries share that group, Widget stands alone and
  // gets none, and the core Event has no group to show.
  const struct {
    const char* name;
    ApiResourceInfoWithContexts kind;
    const char* text;
    const char* hover;
  } cases[] = {
      {"core group: version alone, never a suffix", known[0], "Event", "Event (v1)"},
      {"a name in two groups names its group", known[1], "Event (events.k8s.io)",
       "Event (events.k8s.io/v1)"},
      // Two versions of one kind: the same icon, told apart by the hover.
      {"preferred by one context", known[2], "Deployment (apps)", "Deployment (apps/v1)"},
      {"preferred by another", known[3], "Deployment (apps)", "Deployment (apps/v1beta2)"},
      {"a custom kind alone", known[4], "Widget", "Widget (example.com/v1alpha1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_button_text(c.kind, known), c.text);
    EXPECT_EQ(kind_button_hover(c.kind), c.hover);
  }
  EXPECT_EQ(kind_abbreviation("Widget"), "default");  // so it is a text button
  EXPECT_EQ(discovery_failed_text(Language::en, std::vector<std::string>{"prod", "gone"}),
            "Resource types could not be listed for: prod, gone");
}

TEST(TableHeader, SortClicksCycleBackToTheDefaultOrder) {
  ObjectListState state;
  // Clicks on one column go ascending, descending, then no sort at all, which hands the order back
  // to the default one.
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_EQ(state.sort_column, ObjectColumn::Age);
  EXPECT_FALSE(state.sort_descending);
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_TRUE(state.sort_descending);
  apply_sort_click(state, ObjectColumn::Age);
  EXPECT_FALSE(state.sort_column.has_value());
  apply_sort_click(state, ObjectColumn::Age);
  // Age is sorted ascending at this point. A click on another column starts that column's own
  // cycle at ascending instead of continuing with Age's next step, which would have been
  // descending.
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(state.sort_column, ObjectColumn::Name);
  EXPECT_FALSE(state.sort_descending);
}

TEST(RowIcons, ByKindAndStatus) {
  using K = RowIcon::Kind;
  // Only these three fields are filled and the rest keep their defaults, so each expected list
  // follows from kind, status and namespace alone.
  auto summary = [](std::string kind, std::string status, std::optional<std::string> ns) {
    core::ObjectSummary s;
    s.kind = std::move(kind);
    s.status = std::move(status);
    s.namespace_name = std::move(ns);
    return s;
  };
  struct Case {
    const char* name;
    core::ObjectSummary row;
    std::vector<RowIcon> icons;
  };
  // The lists are compared as vectors, so the order of icons counts too. An icon listed with false
  // differs from one that is absent: a pending pod still lists Logs and Terminal, with false,
  // while a deployment without a namespace has no Scale entry at all.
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

TEST(RowMenu, EntriesByKindAndStatus) {
  using K = RowMenuEntry::Kind;
  auto summary = [](std::string kind, std::string status, std::optional<std::string> ns) {
    core::ObjectSummary s;
    s.kind = std::move(kind);
    s.status = std::move(status);
    s.namespace_name = std::move(ns);
    return s;
  };
  struct Case {
    const char* name;
    core::ObjectSummary row;
    std::vector<RowMenuEntry> entries;
  };
  // Order and both flags are part of the comparison. The last flag depends on the neighbouring
  // entries and not on the entry's kind alone: Events carries true for a node but false for a
  // deployment, where it follows other entries. A terminating object keeps its Delete entry, but
  // with false in the first flag.
  const Case cases[] = {
      {"node",
       summary("Node", "Ready", std::nullopt),
       {{K::Details, true, false},
        {K::Yaml, true, false},
        {K::AskAi, true, false},
        {K::Events, true, true},
        {K::Delete, true, true}}},
      {"deployment without a namespace",
       summary("Deployment", "Running", std::nullopt),
       {{K::Details, true, false},
        {K::Yaml, true, false},
        {K::AskAi, true, false},
        {K::Events, true, false},
        {K::Delete, true, true}}},
      {"deployment",
       summary("Deployment", "Running", "shop"),
       {{K::Details, true, false},
        {K::Yaml, true, false},
        {K::AskAi, true, false},
        {K::Scale, true, true},
        {K::Restart, true, false},
        {K::Events, true, false},
        {K::Delete, true, true}}},
      {"pending pod",
       summary("Pod", "Pending", "shop"),
       {{K::Details, true, false},
        {K::Yaml, true, false},
        {K::AskAi, true, false},
        {K::Logs, false, true},
        {K::Terminal, false, false},
        {K::Metrics, true, false},
        {K::StartupBreakdown, true, false},
        {K::Delete, true, true}}},
      {"terminating stateful set",
       summary("StatefulSet", "Terminating", "shop"),
       {{K::Details, true, false},
        {K::Yaml, true, false},
        {K::Restart, true, false},
        {K::AskAi, true, false},
        {K::Delete, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row_menu_entries(c.row), c.entries);
  }
}

// The row's menu and icons offer what the kind table grants, no more.
TEST(RowActions, FollowTheKindTable) {
  using M = RowMenuEntry::Kind;
  using I = RowIcon::Kind;
  for (const auto& kind : test::capability_kinds()) {
    SCOPED_TRACE(kind);
    // The expected values come from the same capability table for each kind, so a kind added to
    // that table is covered once test::capability_kinds() lists it.
    const core::KindCapabilities allows = core::kind_capabilities(kind);
    const core::ObjectSummary row = test::capability_row(kind);
    // Sets reduce the entries to their kinds. Order and flags are dropped here because the two
    // tests above check them; this one asks only whether an action is offered at all.
    std::set<M> menu;
    for (const auto& entry : row_menu_entries(row)) menu.insert(entry.kind);
    std::set<I> icons;
    for (const auto& icon : row_icons(row)) icons.insert(icon.kind);
    // Restart and the start-up timeline have no icon of their own.
    const struct {
      const char* name;
      bool allowed, in_menu;
      std::optional<bool> as_icon;
    } offers[] = {
        {"scale", allows.scalable, menu.contains(M::Scale), icons.contains(I::Scale)},
        {"restart", allows.restartable, menu.contains(M::Restart), std::nullopt},
        {"logs", allows.logs, menu.contains(M::Logs), icons.contains(I::Logs)},
        {"terminal", allows.exec, menu.contains(M::Terminal), icons.contains(I::Terminal)},
        {"metrics", allows.metrics, menu.contains(M::Metrics), icons.contains(I::Metrics)},
        {"start-up", allows.startup, menu.contains(M::StartupBreakdown), std::nullopt},
        {"events", allows.row_events, menu.contains(M::Events), icons.contains(I::Events)},
    };
    for (const auto& offer : offers) {
      SCOPED_TRACE(offer.name);
      EXPECT_EQ(offer.in_menu, offer.allowed);
      // An empty as_icon means the action has no icon to compare, which is different from an icon
      // that is missing; only the latter may fail the check.
      if (offer.as_icon) {
        EXPECT_EQ(*offer.as_icon, offer.allowed);
      }
    }
    // The state is made anew for each kind, so a dialog opened for a restartable kind cannot still
    // be set when the next kind is judged.
    ObjectListState state;
    restart_confirm_dialog(state, Language::en, row);
    EXPECT_EQ(state.confirm_dialog.has_value(), allows.restartable);
  }
}

TEST(TableHeader, TitlesCountTheirFilters) {
  ObjectFilters filters;
  filters.facets[Facet::Namespace] = {"shop", "web"};
  // A facet key with an empty set stays behind when its last value is removed in some ways, so a
  // key's mere presence must not count as a filter. The "empty facet set" case expects plain NODE
  // for it.
  filters.facets[Facet::Node] = {};
  filters.name_contains = "api";
  struct Case {
    const char* name;
    ObjectColumn column;
    std::optional<ObjectColumn> sort;
    HeaderTitle title;
  };
  // The number counts chosen values and appears only for filters: two namespaces give "(2)", a
  // name text gives "(1)" whatever its length. The flag beside the title is true for a filtered
  // column and also for the sorted one, which is why AGE has true without a number.
  const Case cases[] = {
      {"two namespaces chosen", ObjectColumn::Namespace, std::nullopt, {"NAMESPACE (2)", true}},
      {"a name text", ObjectColumn::Name, std::nullopt, {"NAME (1)", true}},
      {"an empty facet set", ObjectColumn::Node, std::nullopt, {"NODE", false}},
      {"sorted, not filtered", ObjectColumn::Age, ObjectColumn::Age, {"AGE", true}},
      {"neither", ObjectColumn::Status, ObjectColumn::Age, {"STATUS", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_title(Language::en, c.column, filters, c.sort), c.title);
  }
}

TEST(UsageCells, BarFillStaysWithinTheBarAndVisible) {
  struct Case {
    const char* name;
    float fraction;
    float fill;
  };
  // The full bar is 28 wide, so half gives 14. A thousandth would be 0.028 and is raised to 1 so
  // that it can still be seen, and 1.5 is cut to 28. Not-a-number needs care of its own, because
  // comparisons with it are false and an ordinary clamp would let it through.
  const Case cases[] = {
      {"a thousandth", 0.001f, 1},  {"half", 0.5f, 14},    {"full", 1, 28},
      {"over the limit", 1.5f, 28}, {"below zero", -1, 1}, {"not a number", std::nanf(""), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usage_bar_fill(c.fraction), c.fill);
  }
}

TEST(ColumnArrangement, OnlyThePointersXPicksTheDropTarget) {
  // Each cell holds its column followed by left, top, right and bottom. The two cells touch at x =
  // 300, which makes the shared edge a case to decide.
  const std::vector<HeaderCellRect> cells = {{ObjectColumn::Name, 100, 10, 300, 34},
                                             {ObjectColumn::Age, 300, 10, 360, 34}};
  struct Case {
    const char* name;
    float x;
    std::optional<ObjectColumn> target;
    bool after;
    float line_x;
  };
  // Name spans 100 to 300, so its middle is 200: x = 200 still drops before it with the line at
  // 100, x = 201 drops after it with the line at 300. Age spans 300 to 360 with its middle at 330,
  // so x = 310 drops before Age. That draws the same line at 300 as a drop after Name, though the
  // target differs.
  const Case cases[] = {
      {"left of every header", 99, std::nullopt, false, 0},
      {"left edge", 100, ObjectColumn::Name, false, 100},
      {"exactly the middle goes before", 200, ObjectColumn::Name, false, 100},
      {"right half", 201, ObjectColumn::Name, true, 300},
      {"a shared edge is the first cell's", 300, ObjectColumn::Name, true, 300},
      {"second cell", 310, ObjectColumn::Age, false, 300},
      {"past the last header", 361, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto drop = column_drop_target(cells, c.x);
    ASSERT_EQ(drop.has_value(), c.target.has_value());
    // A case without a target has nothing more to compare, and reading through the empty optional
    // would be undefined behaviour.
    if (!drop) continue;
    EXPECT_EQ(drop->target, *c.target);
    EXPECT_EQ(drop->after, c.after);
    EXPECT_EQ(drop->line_x, c.line_x);
  }

  const std::vector<ObjectColumn> shown = {ObjectColumn::Name, ObjectColumn::Namespace,
                                           ObjectColumn::Age};
  ColumnPrefs prefs;
  // Releasing outside the headers, or over the dragged column itself, returns false and must leave
  // the preferences exactly as they were; otherwise a mere wobble of the pointer would store an
  // order.
  EXPECT_FALSE(drop_column(prefs, shown, ObjectColumn::Age, std::nullopt));
  EXPECT_FALSE(drop_column(prefs, shown, ObjectColumn::Age, ColumnDrop{ObjectColumn::Age, true}));
  EXPECT_EQ(prefs, ColumnPrefs{});
  // A real move writes down the whole shown order, not just the moved column: Name, Namespace, Age
  // with Age dropped after Name becomes Name, Age, Namespace.
  EXPECT_TRUE(drop_column(prefs, shown, ObjectColumn::Age, ColumnDrop{ObjectColumn::Name, true}));
  EXPECT_EQ(prefs.order, (std::vector<std::string>{"columnName", "columnAge", "columnNamespace"}));
}

TEST(ColumnArrangement, WidthsAreStoredOnlyWhenTheyMoved) {
  ColumnPrefs prefs;
  // Name is compared with the width of its previous call, which the caller keeps here between
  // calls. The first call finds it empty, so it only records 258 and returns false.
  std::optional<float> last_name;
  // Held without moving: the default width and Name's earlier width come back.
  EXPECT_FALSE(capture_column_width(prefs, last_name, ObjectColumn::Namespace, 120.2f));
  EXPECT_FALSE(capture_column_width(prefs, last_name, ObjectColumn::Name, 258));
  // Widths are compared after rounding: 258.4 becomes 258, equal to the remembered width, just as
  // 120.2 became Namespace's default of 120. Without the rounding, fractions from the layout would
  // count as moves.
  EXPECT_FALSE(capture_column_width(prefs, last_name, ObjectColumn::Name, 258.4f));
  EXPECT_TRUE(prefs.widths.empty());
  // 179.6 is rounded to 180 and differs from the default of 120, so this one is stored, and in its
  // rounded form.
  EXPECT_TRUE(capture_column_width(prefs, last_name, ObjectColumn::Namespace, 179.6f));
  EXPECT_TRUE(capture_column_width(prefs, last_name, ObjectColumn::Name, 300));
  EXPECT_EQ(prefs.widths,
            (std::map<std::string, float>{{"columnName", 300}, {"columnNamespace", 180}}));
  EXPECT_TRUE(capture_column_width(prefs, last_name, ObjectColumn::Age, 90));
  // The width is raised to the column's minimum before it is compared and stored. Asking for 20
  // yields 40, which still differs from the stored 90, so the call returns true.
  EXPECT_TRUE(capture_column_width(prefs, last_name, ObjectColumn::Age, 20));
  EXPECT_TRUE(capture_column_width(prefs, last_name, ObjectColumn::Name, 90));
  EXPECT_EQ(prefs.widths["columnAge"], 40);  // no column narrower than its minimum
  EXPECT_EQ(prefs.widths["columnName"], 130);
}

TEST(ProblemsBar, ChipsInOrderAndTheirRequests) {
  // Search and problems_only are set as well, to show that they produce no chip and survive
  // clearing all.
  ObjectFilters filters;
  filters.search = "web";
  filters.problems_only = true;
  filters.name_contains = "api";
  // Status is filled before Kind, yet Kind's chip is expected first: the chips' order does not
  // depend on the order in which filters were chosen. The name text comes before the facets, the
  // labels after them.
  filters.facets[Facet::Status] = {"Running"};
  filters.facets[Facet::Kind] = {"Pod"};
  filters.label_filter = {"app=web"};
  std::vector<std::string> labels;
  for (const auto& chip : filter_chips(filters))
    labels.push_back(chip.label_key + ":" + chip.value);
  EXPECT_EQ(labels, (std::vector<std::string>{"columnName:api", "columnKind:Pod",
                                              "columnStatus:Running", "labels:app=web"}));

  // One request object may carry several removals, and a single call has to apply them all.
  ProblemsBarRequests remove;
  remove.remove_facet_value = std::pair{Facet::Kind, std::string("Pod")};
  remove.remove_label = "app=web";
  apply_problems_bar_requests(filters, remove);
  EXPECT_TRUE(filters.facets[Facet::Kind].empty());
  EXPECT_TRUE(filters.label_filter.empty());

  // Clear-all has to reach what the removals left behind, namely the name text and the Status
  // facet. The map itself must end up empty, so emptying each facet's set and keeping its key
  // would not be enough.
  ProblemsBarRequests clear;
  clear.clear_all = true;
  apply_problems_bar_requests(filters, clear);
  EXPECT_TRUE(filters.name_contains.empty());
  EXPECT_TRUE(filters.facets.empty());
  EXPECT_EQ(filters.search, "web");
  EXPECT_TRUE(filters.problems_only);
}

TEST(Toolbar, LateAfterMoreThanThreeRefreshPeriods) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::optional<milliseconds> period;
    std::int64_t last_read;
    std::int64_t now;
    bool late;
  };
  // Three periods of 2000 ms make 6000: a read at 10,000 is on time at 16,000 and late at 16,001.
  // At 500 ms the limit is 1500, so 11,501 is late by one. Without a period nothing can be late,
  // and a last read of 0 means there was none, however large the clock's value is.
  const Case cases[] = {
      {"exactly three periods", milliseconds(2000), 10'000, 16'000, false},
      {"one millisecond more", milliseconds(2000), 10'000, 16'001, true},
      {"the shortest period", milliseconds(500), 10'000, 11'501, true},
      {"auto refresh off", std::nullopt, 10'000, 99'000, false},
      {"no read yet", milliseconds(2000), 0, 99'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_is_late(c.period, c.last_read, c.now), c.late);
  }
}

// Dragging and switching write the column layout to disk, and one test asserts that the file does
// not exist before its release, so each test relies on starting with no saved layout.
class TableFrames : public test::TempHome {
 protected:
  TableFrames() {
    state.scope.contexts = {"dev"};
    state.contexts.phase = ContextsState::Phase::Loaded;
    state.selected_kinds = {kind("Pod", "pods")};
    state.result_arrived = true;
    std::vector<ObjectRow> rows;
    // The three pods stand for healthy, waiting to start and crash looping. They go in as web,
    // api, crash, an order that differs from the default one on screen, so a test can tell sorted
    // rows from rows left as inserted.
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
    // The index is built while rows still holds the data; the next line moves the vector away, so
    // the two cannot change places.
    RowIndex index(rows);
    replace_rows(state, std::move(rows), std::move(index));
    // As if these rows were the answer to the read of this choice.
    state.read_key = object_read_key(state.selected_kinds, state.scope,
                                     std::chrono::milliseconds(settings.refresh_interval_ms));
    // These keys are derived from selected_kinds and scope, so they must be set after both. Rows
    // whose keys do not fit the current choice are not drawn, and the tests that click on rows
    // would find none.
    state.rows_read_key = state.read_key;
    state.rows_key = object_rows_key(state.selected_kinds, state.scope);
  }

  void draw() {
    // Outputs are cleared before each frame, so after draw() they tell what the last frame asked
    // for and nothing from earlier ones.
    outputs = RowOutputs{};
    shell.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      // The window fills the 1200 by 600 shell from its corner, so fixed pointer positions in the
      // tests are window positions as well. Its title has to stay the same in every helper: ImGui
      // keys the window's state and its widgets' ids to it.
      ImGui::SetNextWindowSize(ImVec2(1200, 600));
      ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
      object_list_view(frame, state, Language::en, settings, outputs);
      ImGui::End();
    });
  }

  std::vector<std::string> shown_names() {
    std::vector<std::string> out;
    // visible_indices works from the state's present filters and sort, so tests may change those
    // and call this without drawing first. The indices point into state.rows, which itself is not
    // reordered.
    for (auto i : visible_indices(state)) out.push_back(state.rows[i].summary->name);
    return out;
  }

  // The view in its window, with this frame's outputs.
  void view_in_window(platform::ui::Frame& frame, RowOutputs& frame_outputs) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    object_list_view(frame, state, Language::en, settings, frame_outputs);
    ImGui::End();
  }

  // Every widget under a walk down the middle of the table area is clicked;
  // true when one of the clicks asked for the context dialog.
  bool offers_choose_context() {
    bool asked = false;
    const auto view = [&](platform::ui::Frame& frame) {
      // Outputs last for one frame while a click takes several, so the flag is gathered across
      // frames; looking at the final frame alone could miss it.
      RowOutputs frame_outputs;
      view_in_window(frame, frame_outputs);
      asked = asked || frame_outputs.choose_context;
    };
    // ImGui decides hovering from positions known from the previous frame, so the view is drawn
    // before the scan. The scan then finishes before the first click, and what a click changes
    // does not alter the list being walked.
    shell.frame(view);
    shell.frame(view);
    for (const auto& hit : shell.scan_column(view, 600, 60, 400, 3)) shell.click(view, hit.at);
    return asked;
  }

  ObjectListState state;
  core::AppSettings settings;
  RowOutputs outputs;
  // Members are destroyed in reverse order, so the shell, declared last, goes before the state and
  // outputs its frames were drawn from.
  testing::ShellHeadless shell{ImVec2(1200, 600)};
};

TEST_F(TableFrames, BrokenFirstThenSearchAndSortChangeTheRows) {
  draw();
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"crash", "api", "web"}));
  // The search is a regular expression: the anchors keep it to the two exact names. Those that
  // remain keep the broken-first order, with pending api before running web.
  state.filters.search = "^(web|api)$";
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "web"}));
  state.filters.search.clear();
  // A chosen sort replaces broken-first entirely: crash falls between api and web by name.
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "crash", "web"}));
  apply_sort_click(state, ObjectColumn::Name);
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"web", "crash", "api"}));
}

TEST_F(TableFrames, TheFilterBoxTakesAtMostFiftyCharactersTypedOrPasted) {
  draw();
  draw();
  // A click into the box, found by hovering along the toolbar's line.
  ImGuiID box = 0;
  shell.frame([&](platform::ui::Frame&) {
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushID("objects-toolbar");
    // The id is computed with the same window, pushed id and label the toolbar uses. ImGui hashes
    // a label only from "###" on, so the visible text before it does not matter.
    box = ImGui::GetID("###objects-search");
    ImGui::PopID();
    ImGui::End();
  });
  std::optional<ImVec2> at;
  for (float y = 8; y < 40 && !at; y += 4) {
    for (float x = 0; x < 1200 && !at; x += 6) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      draw();
      // The first hit lies near the box's left edge; ten points further in, the click lands well
      // inside it.
      if (GImGui->HoveredId == box) at = ImVec2(x + 10, y);
    }
  }
  ASSERT_TRUE(at);
  // Press and release go into separate frames, because ImGui sees a click as a change of the
  // button between frames.
  testing::ShellHeadless::set_mouse(*at, true);
  draw();
  testing::ShellHeadless::set_mouse(*at, false);
  draw();
  // Without keyboard focus in the box the characters below would go nowhere, so this has to hold
  // before any of the cases means something.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // The cases build on each other: the first fills the box to its 50 characters, and the second
  // types into that full box and must change nothing.
  const struct {
    const char* name;
    std::string typed;  // one frame's input
    std::string expected;
  } cases[] = {
      {"sixty letters", std::string(60, 'a'), std::string(50, 'a')},
      {"more once full", "\u00e9\u00e9\u00e9", std::string(50, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImGui::GetIO().AddInputCharactersUTF8(c.typed.c_str());
    draw();
    draw();
    EXPECT_EQ(state.filters.search, c.expected);
  }
  // Below the limit the last letters go in, multi-byte ones whole.
  ImGui::GetIO().KeysDown[42] = true;  // Backspace
  // The key is down for a single frame, so exactly one letter goes and 49 are left.
  draw();
  ImGui::GetIO().KeysDown[42] = false;
  draw();
  // The limit counts characters, not bytes: with 49 letters in place the first é fits as the 50th,
  // although it takes two bytes and makes 51 in all. The second é is refused as a whole.
  ImGui::GetIO().AddInputCharactersUTF8("\u00e9\u00e9");
  draw();
  draw();
  EXPECT_EQ(state.filters.search, std::string(49, 'a') + "\u00e9");
}

TEST_F(TableFrames, APointerClickOnARowAsksForItsDetails) {
  draw();
  draw();
  // Walk down the name column until a click lands on a row.
  for (float y = 60; y < 300 && !outputs.details; y += 4) {
    shell.click(
        [&](platform::ui::Frame& frame) {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1200, 600));
          ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
          RowOutputs frame_outputs;
          object_list_view(frame, state, Language::en, settings, frame_outputs);
          // Copied only when set: the click spans several frames, and a later one without a
          // request would otherwise wipe the result that ends the loop.
          if (frame_outputs.details) outputs.details = frame_outputs.details;
          ImGui::End();
        },
        ImVec2(200, y));
  }
  ASSERT_TRUE(outputs.details.has_value());
  EXPECT_EQ(outputs.details->name, "crash");  // the first row: broken first
}

TEST_F(TableFrames, EmptyStatesInTheirOrder) {
  // Each draw stands for another reason to show no rows: no kind chosen, a search without matches,
  // no context chosen. Beyond the check on the search, the frames only have to be drawn without
  // failing.
  state.selected_kinds.clear();
  draw();
  state.selected_kinds = {kind("Pod", "pods")};
  state.filters.search = "nothing-matches-this";
  draw();
  EXPECT_TRUE(visible_indices(state).empty());
  // The phase is Loaded with no context in the scope, which sets "none chosen" apart from contexts
  // that are still loading.
  state.scope.contexts.clear();
  state.contexts.phase = ContextsState::Phase::Loaded;
  draw();
}

TEST_F(TableFrames, RowsReadForAnotherScopeAreNotDrawn) {
  EXPECT_TRUE(rows_match_scope(state, state.scope));
  state.refresh_period.reset();  // the period is not the choice
  EXPECT_TRUE(rows_match_scope(state, state.scope));
  ListScope other = state.scope;
  other.contexts = {"prod"};
  EXPECT_FALSE(rows_match_scope(state, other));
  // Rows read before the namespaces were known are this choice's rows, unless
  // the read failed where a fallback over them might not have.
  ListScope known = state.scope;
  // The sole known namespace is chosen by name here, which covers the same objects as the earlier
  // read made before namespaces were known.
  known.namespace_rows = {{"dev", "shop", "Active"}};
  known.answered_contexts = {"dev"};
  known.selected_namespaces = {{"dev", "shop"}};
  EXPECT_TRUE(rows_match_scope(state, known));
  known.selected_namespaces.clear();  // no namespace chosen: another choice
  EXPECT_FALSE(rows_match_scope(state, known));
  known.selected_namespaces = {{"dev", "shop"}};
  // A single read error turns the match off for the same scope that was accepted above, because
  // the rows may then be incomplete. It is cleared again so that the drawing below depends on the
  // changed context alone.
  state.read_errors = {"dev ConfigMap: forbidden"};
  EXPECT_FALSE(rows_match_scope(state, known));
  state.read_errors.clear();

  // Only the scope changes; the rows and their keys still belong to dev, as in the time between
  // choosing a context and its first answer.
  state.scope.contexts = {"prod"};  // the new read has not answered yet
  draw();
  draw();
  for (float y = 40; y < 300; y += 4) {
    shell.click(
        [&](platform::ui::Frame& frame) {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1200, 600));
          ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
          RowOutputs frame_outputs;
          object_list_view(frame, state, Language::en, settings, frame_outputs);
          EXPECT_FALSE(frame_outputs.details.has_value()) << "a row of dev drawn under prod";
          ImGui::End();
        },
        ImVec2(200, y));
  }
  // No table lives in ImGui's pool, so the view made none at all. This goes further than the
  // clicks, which could have missed a row that was drawn.
  EXPECT_EQ(ImGui::GetCurrentContext()->Tables.GetAliveCount(), 0);
}

TEST_F(TableFrames, DraggingAHeaderOverTheRowsMovesItsColumnAndSavesTheLayout) {
  draw();
  draw();
  // Slot 0 is the first table created in this context, the list itself. It exists only after a
  // frame with rows has been drawn.
  ImGuiTable* table = ImGui::GetCurrentContext()->Tables.TryGetMapData(0);
  ASSERT_NE(table, nullptr);
  // Pod columns without Labels: Name, Namespace, Ready, Restarts, Status, ...
  const ImGuiTableColumn& name = table->Columns[1];
  const ImGuiTableColumn& restarts = table->Columns[4];
  const float header_y = table->OuterRect.Min.y + 10;
  const auto frame = [&](ImVec2 at, bool down) {
    testing::ShellHeadless::set_mouse(at, down);
    draw();
  };
  // The pointer rests on the header for a frame before the press, so that the header is already
  // hovered when the button goes down.
  frame(ImVec2(restarts.MinX + 6, header_y), false);
  frame(ImVec2(restarts.MinX + 6, header_y), true);
  // Twelve steps lead from Restarts to ten points inside Name's right edge while sinking 100
  // points into the rows. The end lies in Name's right half, so the drop goes after Name, and the
  // height must not matter.
  for (int step = 1; step <= 12; ++step) {
    const float t = static_cast<float>(step) / 12;
    frame(ImVec2(restarts.MinX + 6 + t * (name.MaxX - 10 - restarts.MinX - 6), header_y + t * 100),
          true);
  }
  EXPECT_TRUE(state.column_prefs.order.empty());  // nothing moves before the release
  frame(ImVec2(name.MaxX - 10, header_y + 100), false);
  ASSERT_GE(state.column_prefs.order.size(), 2u);
  EXPECT_EQ(state.column_prefs.order[0], "columnName");
  EXPECT_EQ(state.column_prefs.order[1], "columnRestarts");
  // The release both moved the column and saved it, so nothing is left to write and the file read
  // back equals the state.
  EXPECT_FALSE(state.layout_dirty);
  EXPECT_EQ(load_column_prefs(column_prefs_path()), state.column_prefs);
  EXPECT_FALSE(state.sort_column.has_value());  // the release sorted nothing
}

TEST_F(TableFrames, TheStatusHeaderOpensItsPopupWhoseBoxesChooseValues) {
  draw();
  draw();
  ImGuiTable* table = ImGui::GetCurrentContext()->Tables.TryGetMapData(0);
  ASSERT_NE(table, nullptr);
  const ImGuiTableColumn& status = table->Columns[5];
  const ImVec2 title(status.MinX + 6, table->OuterRect.Min.y + 10);
  const auto view = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    RowOutputs frame_outputs;
    object_list_view(frame, state, Language::en, settings, frame_outputs);
    ImGui::End();
  };
  shell.click(view, title);
  // The stack holds the open popups, one entry each, so its size tells whether the title's popup
  // is there.
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
  EXPECT_FALSE(state.sort_column.has_value());  // the title filters, it does not sort
  shell.frame(view);  // a popup takes its size in the frames after it opens
  shell.frame(view);
  const ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(popup, nullptr);
  const ImVec2 at = popup->Pos, size = popup->Size;
  // The walk goes down a line just inside the popup's left padding, where the boxes are, and ends
  // at the first chosen value; another click could choose a second one or undo the first.
  for (float y = at.y + 4; y < at.y + size.y && state.filters.facets[Facet::Status].empty(); y += 3)
    shell.click(view, ImVec2(at.x + ImGui::GetStyle().WindowPadding.x + 14, y));
  EXPECT_EQ(state.filters.facets[Facet::Status].size(), 1u);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);  // working inside keeps it open
  EXPECT_LT(visible_indices(state).size(), state.rows.size());
  shell.click(view, title);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);  // a second click closes it
}

TEST_F(TableFrames, ASecondaryClickOnARowOffersItsMenuAndDeleteAsksFirst) {
  std::vector<PanelRequest> panels;
  // This draws the whole tab rather than the bare view. The tab takes a list for panel requests in
  // place of RowOutputs and carries out the menu's choice itself, so the results are read from the
  // state.
  const auto tab = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    object_list_tab(frame, state, Language::en, settings, panels);
    ImGui::End();
  };
  shell.frame(tab);
  shell.frame(tab);
  ImGuiTable* table = ImGui::GetCurrentContext()->Tables.TryGetMapData(0);
  ASSERT_NE(table, nullptr);
  const float x = table->Columns[1].MinX + 20;
  ImGuiIO& io = ImGui::GetIO();
  // The walk begins 26 points below the table's top, past the header. The secondary button goes
  // down in one frame and up in the next, since ImGui's context menus open on the release.
  for (float y = table->OuterRect.Min.y + 26; y < 400 && GImGui->OpenPopupStack.Size == 0; y += 4) {
    testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
    shell.frame(tab);
    io.MouseDown[1] = true;
    shell.frame(tab);
    io.MouseDown[1] = false;
    shell.frame(tab);
  }
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
  shell.frame(tab);
  shell.frame(tab);
  const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  // Delete is the last entry: walk up from the menu's bottom.
  for (float y = menu->Pos.y + menu->Size.y - 4; y > menu->Pos.y && !state.confirm_dialog; y -= 3)
    shell.click(tab, ImVec2(menu->Pos.x + 30, y));
  ASSERT_TRUE(state.confirm_dialog.has_value());
  EXPECT_EQ(state.confirm_dialog->title, "Delete Pod?");
  EXPECT_TRUE(state.confirm_dialog->danger);
  // The action is only parked here with its target until the dialog is answered. It has to name
  // the row that was clicked, whatever the list does in the meantime.
  ASSERT_TRUE(state.awaiting_confirmation.has_value());
  EXPECT_EQ(core::action_target(*state.awaiting_confirmation).name, "crash");  // the first row
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
  EXPECT_TRUE(panels.empty());
}

TEST_F(TableFrames, TheProblemsSwitchIsRememberedAndSavedAfterRelease) {
  // The constructor fills in neither of these, so the figures the switch depends on are set by
  // hand to fit the planted rows.
  state.problem_count = 2;  // the crashing and the pending pod
  state.has_health = true;
  draw();
  draw();
  const auto view = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    RowOutputs frame_outputs;
    object_list_view(frame, state, Language::en, settings, frame_outputs);
    ImGui::End();
  };
  // The switch is the first thing of the line under the type bar.
  for (float y = 30; y < 140 && !state.filters.problems_only; y += 3)
    shell.click(view, ImVec2(20, y));
  ASSERT_TRUE(state.filters.problems_only);
  // The click sets two things: the filter for this list, and the preference that is written to the
  // layout file.
  EXPECT_EQ(state.column_prefs.problems_first, true);
  EXPECT_FALSE(state.layout_dirty);  // saved in the frame of the release
  EXPECT_EQ(load_column_prefs(column_prefs_path()).problems_first, true);
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"crash", "api"}));
}

TEST_F(TableFrames, DraggingAColumnEdgeStoresItsWidthAndSavesAfterRelease) {
  draw();
  draw();
  ImGuiTable* table = ImGui::GetCurrentContext()->Tables.TryGetMapData(0);
  ASSERT_NE(table, nullptr);
  const float edge = table->Columns[2].MaxX;  // Namespace, 120 points wide
  const float y = table->OuterRect.Min.y + 10;
  const auto frame = [&](float x, bool down) {
    testing::ShellHeadless::set_mouse(ImVec2(x, y), down);
    draw();
  };
  frame(edge, false);
  frame(edge, true);  // held without moving: nothing is stored
  EXPECT_TRUE(state.column_prefs.widths.empty());
  // Six steps of ten points widen the column from 120 to 180, and the width is stored as the drag
  // goes on.
  for (int step = 1; step <= 6; ++step) frame(edge + step * 10.0f, true);
  EXPECT_EQ(state.column_prefs.widths["columnNamespace"], 180);
  EXPECT_TRUE(state.layout_dirty);  // not while the button is held
  // The file must not exist yet, which shows that no step of the drag wrote it and that the save
  // below comes from the release.
  EXPECT_FALSE(std::filesystem::exists(*column_prefs_path()));
  frame(edge + 60, false);
  EXPECT_FALSE(state.layout_dirty);
  EXPECT_EQ(load_column_prefs(column_prefs_path()).widths.at("columnNamespace"), 180);
  EXPECT_FALSE(state.sort_column.has_value());
  // Written once: the shell's own save step at the end of the frame and the
  // frames after it leave the file (each write replaces it) alone.
  const auto inode = [&] {
    struct stat info {};
    // A replaced file gets a new inode, so an equal number means no further write. The 0 for a
    // failing stat cannot hide a missing file here, because the file was read back just above.
    return ::stat(column_prefs_path()->c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto written = inode();
  save_layout_when_due(state, false);
  frame(edge + 60, false);
  EXPECT_EQ(inode(), written);
}

TEST_F(TableFrames, AContextWithoutUsageOffersTheMetricsServerPanelWhileUsageIsShown) {
  core::UsageFigures forbidden;
  forbidden.kubelet_outcome = {core::KubeletOutcome::Kind::Forbidden, "nodes/proxy denied"};
  state.usage_by_context["dev"] = forbidden;
  state.usage_by_context["prod"] = forbidden;  // no rows of prod: no notice
  // One entry per request. A request may come without a context; it is recorded as "(none)", which
  // would fail the comparison with "dev" below.
  std::vector<std::string> asked;
  const auto view = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    RowOutputs frame_outputs;
    object_list_view(frame, state, Language::en, settings, frame_outputs);
    // The request the shell turns into the metrics-server section of that context.
    if (auto request = take_metrics_server_request(frame.memory))
      asked.push_back(request->value_or("(none)"));
    ImGui::End();
  };
  const auto click_everything_above_the_table = [&] {
    shell.frame(view);
    shell.frame(view);
    // The table's top is measured anew on each call, because lines above it come and go with what
    // is shown and shift the table.
    const float top = ImGui::GetCurrentContext()->Tables.TryGetMapData(0)->OuterRect.Min.y;
    for (float x = 200; x < 1200; x += 40)
      for (const auto& hit : shell.scan_column(view, x, 60, top - 2, 4)) shell.click(view, hit.at);
  };
  click_everything_above_the_table();
  // std::all_of is true for an empty range, so the next check would pass without a single request
  // if this one did not stop the test.
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](const auto& c) { return c == "dev"; }));

  asked.clear();
  // With the four usage columns hidden the notice has to go, although the figures for dev are
  // still the forbidden ones.
  for (ObjectColumn column :
       {ObjectColumn::Cpu, ObjectColumn::Memory, ObjectColumn::NetIn, ObjectColumn::NetOut})
    set_column_hidden(state.column_prefs, column, true);
  click_everything_above_the_table();
  EXPECT_TRUE(asked.empty());
}

TEST_F(TableFrames, RetryInTheReadFailedPanelSendsARead) {
  // Errors with no rows at all bring up the panel; with rows present there would be a list to show
  // instead.
  replace_rows(state, {}, {});
  state.read_errors = {"dev: connection refused"};
  const auto view = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 600));
    ImGui::Begin("table-test", nullptr, ImGuiWindowFlags_NoDecoration);
    RowOutputs frame_outputs;
    object_list_view(frame, state, Language::en, settings, frame_outputs);
    ImGui::End();
  };
  shell.frame(view);
  // The generation rises when a read is sent. The loop stops at the first change, so a rise of
  // exactly one means that one click sent one read.
  const std::uint64_t before = state.read_generation;
  for (float y = 60; y < 300 && state.read_generation == before; y += 3)
    shell.click(view, ImVec2(30, y));
  EXPECT_EQ(state.read_generation, before + 1);
  EXPECT_TRUE(state.in_flight);
}

TEST_F(TableFrames, OnlyATabFollowingTheGlobalScopeOffersToChooseAContext) {
  state.scope.contexts.clear();
  EXPECT_TRUE(offers_choose_context());

  // A detached tab chooses with its own pickers.
  state.own_scope = own_scope_from(state.scope, true);
  EXPECT_FALSE(offers_choose_context());

  // An unreadable kubeconfig: its error, and nothing to choose from.
  state.own_scope.reset();
  // The scope still has no context, as in the first check; only the phase and the error differ, so
  // they alone must take the offer away.
  state.contexts.phase = ContextsState::Phase::Failed;
  state.contexts.error = "kubeconfig: no such file";
  EXPECT_FALSE(offers_choose_context());
}

// The pickers of a detached tab open the dialogs of its own scope.
TEST_F(TableFrames, ADetachedTabsPickersOpenItsOwnDialogs) {
  state.own_scope = own_scope_from(state.scope, true);
  const auto view = [&](platform::ui::Frame& frame) {
    RowOutputs frame_outputs;
    view_in_window(frame, frame_outputs);
  };
  shell.frame(view);
  shell.frame(view);
  // The toolbar's widgets, left to right along its first line; the first is
  // the link button.
  std::vector<ImVec2> hits;
  const float y = ImGui::GetStyle().WindowPadding.y + 8;
  ImGuiID last = 0;
  // A position is recorded whenever the hovered id changes to another widget, which gives one
  // point near the left edge of each. Gaps reset the last id to 0.
  for (float x = 2; x < 700; x += 2) {
    testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
    shell.frame(view);
    const ImGuiID id = GImGui->HoveredId;
    if (id != 0 && id != last) hits.push_back(ImVec2(x, y));
    last = id;
  }
  ASSERT_GE(hits.size(), 3u);
  // Then the own contexts button and the own namespaces button.
  shell.click(view, hits[1]);
  // Both flags are read after both clicks, so opening the namespaces dialog must not close the
  // contexts one. The global scope's flags, checked below, have to stay untouched.
  shell.click(view, hits[2]);
  ASSERT_TRUE(state.own_scope.has_value());
  EXPECT_TRUE(state.own_scope->contexts_dialog_open);
  EXPECT_TRUE(state.own_scope->namespaces_dialog_open);
  EXPECT_FALSE(state.scope.contexts_dialog_open);
  EXPECT_FALSE(state.scope.namespaces_dialog_open);

  // Linked again, the toolbar shows no pickers of its own.
  shell.click(view, hits[0]);
  EXPECT_FALSE(state.own_scope.has_value());
}

// Rows sorted by a reading keep their order frame after frame, and take the
// new one when a usage answer that changes the readings is applied.
TEST_F(TableFrames, UsageOrderFollowsTheReadingsThatArrive) {
  auto channel = platform::async::make_channel<FetchResult>();
  // The state reads its answers from this receiver, so the test can play the part of the
  // background reader by sending into the other end.
  state.link.results = std::move(channel.receiver);
  const auto send_usage = [&](double web, double api, double crash) {
    core::UsageFigures figures;
    for (const auto& [name, cpu] : {std::pair{"web", web}, {"api", api}, {"crash", crash}}) {
      figures.pods[{"shop", name}].cpu_millicores = cpu;
    }
    // The answer carries the current generation, as a reply to the read in progress would. A
    // failing ASSERT inside a lambda leaves only the lambda, not the test.
    ASSERT_TRUE(channel.sender.send(
        FetchResult{FetchResult::Usage{figures, "dev", state.read_generation}}));
    poll_object_results(state, Language::en);
  };
  // These readings give api, crash, web when descending, which differs from both the broken-first
  // and the name order, so neither can pass for it.
  send_usage(10, 30, 20);
  state.sort_column = ObjectColumn::Cpu;
  state.sort_descending = true;
  draw();
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "crash", "web"}));
  draw();
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "crash", "web"}));
  // An unchanged revision lets the order already made stay in use; if equal readings raised it,
  // each answer would cause a needless new sort.
  const std::uint64_t revision = state.usage_revision;
  send_usage(10, 30, 20);  // the same readings again change nothing
  EXPECT_EQ(state.usage_revision, revision);
  send_usage(50, 30, 20);
  draw();
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"web", "api", "crash"}));
  state.sort_descending = false;
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"crash", "api", "web"}));
  // Narrowing the rows keeps the order by usage: api with 30 comes before web with 50.
  state.filters.search = "^(web|api)$";
  EXPECT_EQ(shown_names(), (std::vector<std::string>{"api", "web"}));
}

// A long list's usage order is made off the frame: until it is done the
// frame shows the last usage order of the same rows, never a stale list.
TEST(UsageOrderOffTheFrame, TheLastOrderStandsInUntilTheNewOneIsMade) {
  ObjectListState state;
  // The list must be long enough for its order to be made off the frame; with the three rows of
  // the fixture a new order is there at once.
  constexpr int count = 3000;
  std::vector<ObjectRow> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(make_display_row(Language::en, pod("p" + std::to_string(i), "Running"), 0));
  }
  RowIndex index(rows);
  replace_rows(state, std::move(rows), std::move(index));
  state.sort_column = ObjectColumn::Cpu;
  state.sort_descending = true;
  const auto set_usage = [&](auto cpu_of) {
    core::UsageFigures figures;
    for (int i = 0; i < count; ++i)
      figures.pods[{"shop", "p" + std::to_string(i)}].cpu_millicores = cpu_of(i);
    state.usage_by_context["dev"] = std::move(figures);
    // The figures are put in place without poll_object_results, so the revision is raised by hand
    // to mark the readings as changed.
    ++state.usage_revision;
  };
  const auto settled = [&] {
    // Waits in steps of a millisecond, at most 10,000 of them, so an order that never arrives
    // fails a check below instead of hanging the run.
    for (int i = 0; i < 10'000 && usage_order_pending(state); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return visible_indices(state);
  };
  const auto name_at = [&](const std::vector<std::uint32_t>& order, std::size_t k) {
    return state.rows[order[k]].summary->name;
  };
  set_usage([](int i) { return static_cast<double>(i); });
  // Called for its effect: asking for the rows is what starts the new order, and before that there
  // would be nothing pending for settled() to wait for.
  visible_indices(state);
  const auto rising = settled();
  ASSERT_EQ(rising.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(name_at(rising, 0), "p2999");

  // The readings are turned round: p0 now has 3000 and p2999 has 1, so the old and the new order
  // cannot be mistaken for each other.
  set_usage([](int i) { return static_cast<double>(count - i); });
  EXPECT_EQ(visible_indices(state), rising);  // made off the frame meanwhile
  const auto falling = settled();
  EXPECT_EQ(name_at(falling, 0), "p0");
  // Once made, the new order is what further calls return; the previous one must not come back.
  EXPECT_EQ(visible_indices(state), falling);
}

}  // namespace
}  // namespace tarvelin::app

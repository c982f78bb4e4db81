// The pure parts of the widgets around a Graph Map: when the too-dense
// notice shows and what its offers would remove, the pickers' entries and
// toggles, the attention list's texts and what a click on an entry does to
// the state, the legend's kinds and link styles, and the tab's split of its
// area between the map, the legend band and the detail card.

#include "app/map/views/map_panels.hpp"

#include <gtest/gtest.h>

#include "app/map/views/map_overlay.hpp"
#include "app/map/views/map_tab.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/ui_memory.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

using testing::index_named;
using testing::TopologyFixture;

// A state whose newest read holds `topology`, with everything visible.
GraphMapPanel panel_with(core::Topology topology) {
  // The default GraphReader has no feed behind it: the read is placed in the panel directly, so a
  // test needs no thread and no polling to have a model.
  GraphMapPanel panel = make_graph_map_panel(0, {}, GraphReader{}, {}, nullptr);
  ReadResult result;
  result.context = "ctx";
  result.outcome = build_model_pair(std::move(topology));
  panel.latest = std::move(result);
  // Needs an outcome that holds a model. The mask below has one entry per node of exactly this
  // model, by node index.
  const auto& model = *latest_model(panel)->model;
  // The mask and its count are written by hand and must agree; a test that changes the filter
  // calls refresh_visible_graph to have both made anew.
  panel.visible.assign(model.nodes.size(), true);
  panel.visible_count = model.nodes.size();
  return panel;
}

// Makes unlinked pods p0, p1 and so on in one namespace, for tests where just the number of nodes
// matters.
core::Topology pods(std::size_t count) {
  TopologyFixture f;
  for (std::size_t i = 0; i < count; ++i) f.node("Pod", "p" + std::to_string(i), "shop");
  return f.topology;
}

// The notice needs all of these at once: more than 120 visible nodes, the 2D view, a canvas, a
// layout of the newest model, and a fit zoom below 0.375. Each row that is not shown breaks one of
// them. Bounds of 4000 fit at 75 / 4000, about 0.019, so the zoom condition is clearly met in
// those rows.
TEST(MapPanels, TooDenseNoticeShowsOnlyForAManyNodeMapFittedBelowFifteenPoints) {
  // A 123-point canvas leaves 75 points for the map: bounds of 200 fit at
  // exactly 0.375 (a 40-unit node at 15 points), 201 just below.
  struct Case {
    const char* name;
    std::size_t visible;
    float bounds;
    bool show_3d = false;
    bool older_layout = false;
    bool empty_canvas = false;
    bool no_layout = false;
    bool shown = false;
  };
  const Case cases[] = {
      {"120 nodes never", 120, 4000},
      {"121 nodes can", 121, 4000, false, false, false, false, true},
      {"exactly 0.375 is readable", 121, 200},
      {"just below 0.375", 121, 201, false, false, false, false, true},
      {"3D view on", 121, 4000, true},
      {"layout of an older model", 121, 4000, false, true},
      {"no canvas yet", 121, 4000, false, false, true},
      {"no layout yet", 121, 4000, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphMapPanel panel = panel_with(pods(c.visible));
    GraphLayout layout;
    layout.base.bounds = {0, 0, c.bounds, c.bounds};
    // The older model is built from equal pods, so its content matches and just its identity
    // differs. That must be enough for the layout to count as outdated.
    layout.model = c.older_layout ? testing::model_of(pods(c.visible)) : latest_model(panel)->model;
    if (!c.no_layout) panel.layout = std::move(layout);
    panel.show_3d = c.show_3d;
    if (!c.empty_canvas) panel.canvas_rect = {0, 0, 123, 123};
    EXPECT_EQ(too_dense(panel), c.shown);
  }
}

// The expected counts are visible nodes, links, config and storage objects, and healthy objects.
// ConfigMap, Secret and PersistentVolumeClaim make 3, whatever their status. The Ready ConfigMap
// and web-1 make 2 healthy ones, so an object can be counted under both switches.
TEST(MapPanels, TooDenseOffersCountWhatEachHideSwitchWouldRemove) {
  TopologyFixture f;
  const std::string ns = f.node("Namespace", "shop");  // Ready, never counted as healthy
  const std::string cm = f.node("ConfigMap", "settings", "shop");
  f.node("Secret", "token", "shop", "Warning");
  f.node("PersistentVolumeClaim", "data", "shop", "Unknown");
  const std::string pod = f.node("Pod", "web-1", "shop");
  f.node("Pod", "web-2", "shop", "Failed");
  f.node("Pod", "hidden", "shop");
  f.link(ns, pod, "contains");
  f.link(pod, cm, "mounts");
  // Takes the id of the node added last, so no node may be added between the hidden pod and this
  // line.
  f.link(pod, f.topology.nodes.back().id, "mounts");  // to the hidden pod
  const auto model = testing::model_of(f.topology);
  NodeMask visible(model->nodes.size(), true);
  visible[index_named(*model, "Pod", "hidden")] = false;
  // The caller passes in the number of visible nodes: seven were added and one is hidden.
  const DenseCounts counts = too_dense_counts(*model, visible, 6);
  // Links: contains and one mounts (the other ends at a hidden pod).
  EXPECT_EQ(counts, (DenseCounts{6, 2, 3, 2}));
}

// Counts made for one visible set must not be reused for the next. Hiding config and storage takes
// away the ConfigMap, which is both the one config object and one of the two healthy ones, so {3,
// 0, 1, 2} becomes {2, 0, 0, 1}; showing it again must bring back the first counts.
TEST(MapPanels, TooDenseCountsFollowTheVisibleSetTheyWereMadeFor) {
  TopologyFixture f;
  f.node("ConfigMap", "settings", "shop");
  f.node("Pod", "web-1", "shop");
  f.node("Pod", "web-2", "shop", "Failed");
  GraphMapPanel panel = panel_with(f.topology);
  // panel_with filled the mask by hand; this call makes the visible set from the filter, as the
  // later steps do.
  refresh_visible_graph(panel);
  const ModelPair pair = *latest_model(panel);
  EXPECT_EQ(panel_dense_counts(panel, pair), (DenseCounts{3, 0, 1, 2}));
  panel.filter.hide_config_storage = true;
  refresh_visible_graph(panel);
  EXPECT_EQ(panel_dense_counts(panel, pair), (DenseCounts{2, 0, 0, 1}));
  panel.filter.hide_config_storage = false;
  refresh_visible_graph(panel);
  EXPECT_EQ(panel_dense_counts(panel, pair), (DenseCounts{3, 0, 1, 2}));
  // A newer read of the same objects makes a visible set of its own.
  ReadResult newer;
  newer.context = "ctx";
  core::Topology grown = f.topology;
  // Copies web-1, the Ready pod, so the total and the healthy count each rise by one. Appending a
  // vector's own element is well defined even when the vector has to grow.
  grown.nodes.push_back(grown.nodes[1]);
  // Without a new id the topology would hold two nodes under the same id.
  grown.nodes.back().id += "-copy";
  grown.nodes.back().name = "web-3";
  newer.outcome = build_model_pair(std::move(grown));
  panel.latest = std::move(newer);
  refresh_visible_graph(panel);
  // Asks for the newest pair again, since the one copied above still holds the model of the
  // earlier read.
  EXPECT_EQ(panel_dense_counts(panel, *latest_model(panel)), (DenseCounts{4, 0, 1, 3}));
}

// The query may match anywhere in a name, as "-SYS" does inside kube-system, and the case of both
// sides is ignored, so "ship" finds Shipping. Entries keep the order of the list, and an empty
// query keeps them all.
TEST(MapPanels, PickerEntriesFollowTheTrimmedLowerCasedQuery) {
  const std::vector<NameCount> list{{"shop", 9}, {"Shipping", 9}, {"batch", 4}, {"kube-system", 2}};
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {"shop", "Shipping", "batch", "kube-system"}},
      {"  SH ", {"shop", "Shipping"}},
      {"ship", {"Shipping"}},
      {"-SYS", {"kube-system"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> names;
    for (const NameCount& entry : picker_entries(list, c.query)) names.push_back(entry.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(MapPanels, PickerTogglesAndChosenSets) {
  // 0 namespaces, 1 kinds, 2 none: a toggle closes its own picker or opens it in place of the
  // other.
  struct Case {
    std::uint8_t open, clicked, after;
  };
  for (const Case c : {Case{2, 0, 0}, Case{0, 0, 2}, Case{0, 1, 1}, Case{1, 1, 2}, Case{1, 0, 0}}) {
    // The casts make a failure print numbers, because a std::uint8_t is streamed as a character.
    EXPECT_EQ(toggle_picker(c.open, c.clicked), c.after) << int(c.open) << " " << int(c.clicked);
  }
  std::set<std::string, std::less<>> chosen{"batch"};
  // The same call adds an absent name and removes a present one, so two calls leave the set as it
  // was.
  toggle_member(chosen, "shop");
  EXPECT_EQ(chosen, (std::set<std::string, std::less<>>{"batch", "shop"}));
  toggle_member(chosen, "shop");
  EXPECT_EQ(chosen, (std::set<std::string, std::less<>>{"batch"}));

  GraphFilters filter;
  // The total appears just while no namespace is chosen, even when it is 0. With two chosen, the
  // text counts the choice and the 7 passed in below is left out.
  EXPECT_EQ(namespaces_toggle_text(Language::en, filter, 0), "All namespaces (0)");
  EXPECT_EQ(kinds_toggle_text(Language::en, filter), "All kinds");
  filter.namespaces = {"a", "b"};
  filter.kinds = {"Pod", "Service", "Node"};
  EXPECT_EQ(namespaces_toggle_text(Language::en, filter, 7), "2 namespaces");
  EXPECT_EQ(kinds_toggle_text(Language::en, filter), "3 kinds");
  EXPECT_EQ(trim_spaces(" \t "), "");
}

// The reason is looked for in order: the first warning reason, the first recent warning, then the
// detail. A Failed pod puts its detail first. With nothing known the text is empty rather than a
// placeholder.
TEST(MapPanels, AttentionEntryTextsAndPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> reasons;
    // Both an absent and an empty list must fall through to the next source; the last two rows
    // cover one each.
    std::optional<std::vector<core::WarningNote>> warnings;
    std::optional<std::string> detail;
    std::string why;
    std::string status = "Warning";
  };
  const Case cases[] = {
      {"first warning reason",
       {"BackOff", "Unhealthy"},
       std::vector<core::WarningNote>{{"Failed", "x"}},
       "1/3",
       "BackOff"},
      // The image pull's events say "Failed"; the card says what blocks the pod.
      {"a failed pod says what its card says",
       {"Failed", "BackOff"},
       std::vector<core::WarningNote>{{"Failed", "x"}},
       "ImagePullBackOff",
       "ImagePullBackOff",
       "Failed"},
      {"first recent warning",
       {},
       std::vector<core::WarningNote>{{"FailedMount", "m"}, {"B", ""}},
       "1/3",
       "FailedMount"},
      {"detail", {}, std::vector<core::WarningNote>{}, "0/1", "0/1"},
      {"nothing", {}, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::TopologyNode node;
    node.warning_reasons = c.reasons;
    node.warnings = c.warnings;
    node.detail = c.detail;
    node.status = c.status;
    EXPECT_EQ(attention_why(node), c.why);
  }
  core::TopologyNode pod;
  pod.kind = "Pod";
  pod.name = "web-1";
  pod.namespace_name = "shop";
  EXPECT_EQ(node_path(pod), "shop/Pod/web-1");
  // Without a namespace the path starts at the kind, with no empty part or leading slash.
  pod.namespace_name.reset();
  pod.kind = "Node";
  EXPECT_EQ(node_path(pod), "Node/web-1");
}

// The request holds two separate indexes, one to show on the map and one to diagnose. Showing a
// visible node selects and centres it at once. A hidden one cannot be selected yet, so the filter
// is reset and the node's path is left in select_preset.
TEST(MapPanels, AttentionClicksSelectAVisibleObjectOrResetTheFilterToFindAHiddenOne) {
  TopologyFixture f;
  f.node("Pod", "web-1", "shop", "Failed");
  f.node("PersistentVolumeClaim", "data", "shop", "Warning");
  f.node("Node", "node-a", std::nullopt, "Warning");
  GraphMapPanel panel = panel_with(f.topology);
  const auto model = latest_model(panel)->model;
  const std::size_t web = index_named(*model, "Pod", "web-1");
  const std::size_t claim = index_named(*model, "PersistentVolumeClaim", "data");
  GraphLayout layout;
  layout.model = model;
  // There is one slot per node of the model, and an empty one means that the layout does not place
  // that node. Just web-1 gets a point, which the click must centre on.
  layout.base.positions.assign(model->nodes.size(), std::nullopt);
  layout.base.positions[web] = MapPoint{420, 80};
  panel.layout = std::move(layout);

  struct Case {
    float zoom_before, zoom_after;
  };
  // The click raises a zoom below 1 to 1 so that the node can be read, but leaves a closer zoom
  // alone.
  for (const Case c : {Case{0.5f, 1.0f}, Case{2.5f, 2.5f}}) {
    panel.zoom2d = c.zoom_before;
    panel.view_moved = false;
    // A fresh memory for each pass keeps actions queued by an earlier one from being taken here.
    platform::ui::UiMemory memory;
    apply_attention_requests(memory, panel, {web, std::nullopt});
    EXPECT_EQ(selected_node_index(panel), web);
    EXPECT_EQ(panel.centre2d, (MapPoint{420, 80}));
    EXPECT_EQ(panel.zoom2d, c.zoom_after);
    EXPECT_TRUE(panel.view_moved);
    // Selecting alone queues no action for the shell.
    EXPECT_FALSE(take_graph_map_actions(memory));
  }

  // Hidden by a namespace choice and Hide config & storage in the failures view.
  panel.selected.reset();
  panel.filter.namespaces = {"other"};
  panel.filter.hide_config_storage = true;
  panel.filter.view = GraphView::Failures;
  // Together with the view this shows that the reset covers the whole filter, not just the two
  // settings that hide the claim.
  panel.filter.focus_depth = 3;
  // The mask is set by hand because the visible graph is not refreshed after the filter change.
  panel.visible[claim] = false;
  platform::ui::UiMemory memory;
  // Both requests arrive in one call and must both take effect: the claim is shown by the reset
  // and web-1 is handed on for diagnosis.
  apply_attention_requests(memory, panel, {claim, web});
  EXPECT_EQ(panel.filter, GraphFilters{});
  EXPECT_EQ(panel.select_preset, "shop/PersistentVolumeClaim/data");
  // The selection stays empty until the claim can be found by its path in a visible set.
  EXPECT_FALSE(panel.selected);
  const auto actions = take_graph_map_actions(memory);
  ASSERT_TRUE(actions);
  // Asserted before front() is called, which needs an entry. It also shows that the claim queued
  // no action of its own.
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ(actions->front(),
            (GraphMapAction{GraphMapAction::Code::Diagnose, "ctx", "Pod", "web-1", "shop"}));
}

// Each kind is listed once with its column, so the two Deployments give one entry. Deployment and
// StatefulSet share column 3 and are put in order by name.
TEST(MapPanels, LegendListsTheKindsTheDrawnLayoutPlacesByColumnThenName) {
  TopologyFixture f;
  f.node("Node", "node-a");
  f.node("Deployment", "web", "shop");
  f.node("StatefulSet", "db", "shop");
  f.node("Deployment", "api", "shop");
  f.node("Pod", "web-1", "shop");
  f.node("ConfigMap", "settings", "shop");
  f.node("Namespace", "shop");
  GraphMapPanel panel = panel_with(f.topology);
  EXPECT_TRUE(legend_kinds(panel).empty());  // no layout, no legend
  const auto model = latest_model(panel)->model;
  NodeMask mask(model->nodes.size(), true);
  // The layout is made without the ConfigMap, so its kind must be missing from the legend although
  // the model has it.
  mask[index_named(*model, "ConfigMap", "settings")] = false;
  panel.layout = finish_layout(layout_graph(*model, mask, false), model, false);
  const LegendKinds wanted{
      {0, "Namespace"}, {3, "Deployment"}, {3, "StatefulSet"}, {5, "Pod"}, {7, "Node"}};
  EXPECT_EQ(legend_kinds(panel), wanted);

  // A newer read in another order with everything shown (its layout still
  // on the way): the legend names what the drawn layout places.
  ReadResult newer;
  newer.context = "ctx";
  // The shuffle gives the nodes other indexes than the layout was made with. Looking up the
  // layout's indexes in the newest model would name wrong kinds, and following the new mask would
  // add ConfigMap.
  newer.outcome = build_model_pair(testing::shuffled(f.topology, 7));
  panel.latest = std::move(newer);
  panel.visible.assign(latest_model(panel)->model->nodes.size(), true);
  EXPECT_EQ(legend_kinds(panel), wanted);
}

// What one frame of the toolbar drew, from capture mode's text dump.
std::string toolbar_text(testing::ShellHeadless& ui, GraphMapPanel& panel) {
  const std::string path = ::testing::TempDir() + "map_toolbar_drawn.txt";
  std::optional<platform::ui::TextDump> dump = platform::ui::TextDump{path, {}};
  ui.frame([&](platform::ui::Frame& frame) {
    // The dump has to surround the drawing inside the frame, and it is ended before the file is
    // read back below.
    platform::ui::text_dump_begin(dump);
    // The toolbar's widgets need a current window, and each Begin needs its End within the same
    // frame.
    ImGui::Begin("toolbar-test");
    graph_map_toolbar(frame, panel, Language::en);
    ImGui::End();
    platform::ui::text_dump_end(dump);
  });
  return test::read_file(path);
}

// The first poll finds an open channel with nothing in it, which is no reason for a restart. Once
// the channel is closed, the next poll calls start_reader and the toolbar says so.
TEST(MapPanels, TheToolbarSaysWhenTheReadingHadToBeStartedAgain) {
  GraphMapPanel panel = panel_with(pods(2));
  auto first = platform::async::make_channel<ReadResult>();
  panel.reader.results = std::move(first.receiver);
  std::vector<platform::async::Sender<ReadResult>> feeds;  // the restarted readers live on
  panel.start_reader = [&](std::optional<std::string>) {
    auto channel = platform::async::make_channel<ReadResult>();
    // Keeping the sender keeps the new channel open. If it went away with this lambda, the
    // restarted reader would look ended as well and the next poll would start yet another.
    feeds.push_back(std::move(channel.sender));
    GraphReader reader;
    reader.results = std::move(channel.receiver);
    return reader;
  };
  testing::ShellHeadless ui;
  poll_graph_read(panel);
  EXPECT_EQ(toolbar_text(ui, panel).find("Reading restarted"), std::string::npos);

  // Dropping the last sender closes the channel, and that is how the poll learns that the reader
  // is gone.
  first.sender = {};  // the reader thread ended
  poll_graph_read(panel);
  // One poll must start exactly one new reader.
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_NE(toolbar_text(ui, panel).find("Reading restarted"), std::string::npos);
  // It stays said once the new reader answers.
  panel.reader.reading->store(false);
  poll_graph_read(panel);
  EXPECT_NE(toolbar_text(ui, panel).find("Reading restarted"), std::string::npos);
}

// A style scales all four channels of one palette colour, alpha included, and rounds halves up.
// Contains takes half of the border: 61 gives 30.5 and so 31, and 255 gives 127.5 and so 128. Owns
// takes 0.75 of the weak text, where 50 gives 37.5 and so 38.
TEST(MapPanels, LinkSampleStylesScaleThePaletteColours) {
  Palette p = palette(Theme::Dark);
  // Fixed colours keep the expected numbers free of the theme's own values, and being distinct
  // they show which palette entry each relation uses.
  p.text = {230, 230, 236, 255};
  p.text_weak = {100, 200, 50, 200};
  p.border = {60, 61, 62, 255};
  struct Case {
    Relation relation;
    Rgba colour;
    float width;
    bool dashed;
  };
  const Case cases[] = {
      {Relation::Routes, {127, 127, 130, 140}, 1.4f, false},
      {Relation::Contains, {30, 31, 31, 128}, 1.0f, false},
      {Relation::Owns, {75, 150, 38, 150}, 1.3f, false},
      {Relation::Schedules, {22, 44, 11, 44}, 1.0f, false},
      {Relation::Mounts, {70, 140, 35, 140}, 1.2f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.relation));
    const LinkSampleStyle style = link_sample_style(p, c.relation);
    EXPECT_EQ(style.colour, c.colour);
    EXPECT_FLOAT_EQ(style.width, c.width);
    EXPECT_EQ(style.dashed, c.dashed);
  }
}

// The card needs a selection and a width above 580. At 581 the area ends at x = 591: the card
// takes the last 290 points from 301 on, a gap of 8 follows to its left, and the map ends at 293.
// At 580 the map keeps the full width even with a selection.
TEST(MapPanels, TheTabGivesTheCardAColumnOnlyWhenWideAndSelected) {
  struct Case {
    float width;
    bool selected, card;
  };
  for (const Case c : {Case{580, true, false}, Case{581, true, true}, Case{900, false, false}}) {
    SCOPED_TRACE(c.width);
    const MapAreas areas = split_map_area({10, 20, 10 + c.width, 420}, c.selected);
    EXPECT_EQ(areas.card_shown, c.card);
    const float right = c.card ? 10 + c.width - 298 : 10 + c.width;
    EXPECT_EQ(areas.map, (MapRect{10, 20, right, 396}));
    // The legend is the lowest 24 points of the map's column. The card stands beside both and
    // keeps the full height.
    EXPECT_EQ(areas.legend, (MapRect{10, 396, right, 420}));
    if (c.card) {
      EXPECT_EQ(areas.card, (MapRect{10 + c.width - 290, 20, 10 + c.width, 420}));
    }
  }
  GraphFilters filter;
  EXPECT_TRUE(filter_at_defaults(filter));
  filter.view = GraphView::Failures;  // the view is not a filter here
  EXPECT_TRUE(filter_at_defaults(filter));
  filter.namespaces = {"shop"};
  EXPECT_FALSE(filter_at_defaults(filter));
}

// Without an error there is no notice. With one, the text depends on whether a fallback namespace
// is known: it either names that namespace or says that just the nodes are shown.
TEST(MapPanels, AFailedNamespaceListSaysWhatTheMapShowsInstead) {
  struct Case {
    const char* name;
    std::optional<std::string> error, fallback;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"listed", std::nullopt, std::nullopt, std::nullopt},
      {"the context's own namespace", "namespaces is forbidden", "shop",
       "The namespaces of ctx could not be listed (namespaces is forbidden). The map shows the "
       "namespace shop that the context names, and the cluster's nodes."},
      {"nodes only", "namespaces is forbidden", std::nullopt,
       "The namespaces of ctx could not be listed (namespaces is forbidden). The map shows only "
       "the cluster's nodes."},
      // The error is the cluster's text: put in as it is, never read as a template.
      {"braces in the error", "bad {namespace} %s", std::nullopt,
       "The namespaces of ctx could not be listed (bad {namespace} %s). The map shows only the "
       "cluster's nodes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult result;
    result.context = "ctx";
    result.namespace_error = c.error;
    result.fallback_namespace = c.fallback;
    EXPECT_EQ(namespace_list_notice(Language::en, result), c.notice);
  }
}

TEST(MapPanels, ZoomButtonsStayInRangeAndShowAWholePercent) {
  // Steps are clamped to the zoom range: 6 * 1.25 = 7.5 comes back as 6, and 0.01 * 0.8 = 0.008
  // comes back as 0.01.
  EXPECT_EQ(zoom_step(6.0f, 1.25f), 6.0f);
  EXPECT_EQ(zoom_step(0.01f, 0.8f), 0.01f);
  float zoom = 1.0f;
  // Five steps multiply to 1.25 to the fifth power, about 3.05, still inside the range; the table
  // below reuses the result as its "305 %" row.
  for (int i = 0; i < 5; ++i) zoom = zoom_step(zoom, 1.25f);
  EXPECT_FLOAT_EQ(zoom, 3.0517578f);
  struct Case {
    float zoom;
    const char* text;
  };
  // The fit zoom of a wide map, a half rounding up, five steps in, both ends.
  for (const Case c : {Case{0.17826551f, "18 %"}, Case{1.0f, "100 %"}, Case{1.5625f, "156 %"},
                       Case{0.125f, "13 %"}, Case{zoom, "305 %"}, Case{zoom2d_min, "1 %"},
                       Case{zoom2d_max, "600 %"}}) {
    SCOPED_TRACE(c.text);
    // Here 12.5 becomes 13, so halves go up, unlike percent_text on the cards, which rounds the
    // same 0.125 to 12.
    EXPECT_EQ(zoom_percent_text(c.zoom), c.text);
  }
}

}  // namespace
}  // namespace tarvelin::app

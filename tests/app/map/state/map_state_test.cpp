// The Graph Map state: presets, the slot's state in the UI memory, polling
// the reader's channel, the visible graph and layout scheduling (in the
// frame and on the layout thread), selection, map actions, and the index
// spaces of a layout computed on an older model than the newest read.

#include "app/map/state/map_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/async/waker.hpp"
#include "platform/ui/ui_memory.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/app/start_presets_of.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
using testing::index_named;
using testing::TopologyFixture;

MapStartPresets env_of(const std::map<std::string, std::string>& values) {
  return testing::start_presets_of(values).map;
}

// A map whose reader is the test: `feed` sends what a reader thread would.
struct TestMap {
  // Makes both channels and splits them: the panel gets the ends the map uses, the test keeps the
  // ends a reader thread would hold. Destroying or resetting `feed` therefore looks to the panel
  // like a reader that has ended.
  explicit TestMap(MapPresets presets = {}) {
    auto channel = platform::async::make_channel<ReadResult>();
    feed = std::move(channel.sender);
    auto requests = platform::async::make_channel<ReadRequest>();
    request_inbox = std::move(requests.receiver);
    GraphReader reader;
    reader.results = std::move(channel.receiver);
    reader.requests = std::move(requests.sender);
    panel = make_graph_map_panel(0, presets, std::move(reader), {}, waker);
  }
  // Builds the model pair here, as part of the result, and reports the same context each time, so
  // successive calls look like repeated reads of one cluster.
  void send(core::Topology topology, bool partial = false) {
    ReadResult result;
    result.context = "ctx";
    result.contexts = {"ctx"};
    result.outcome = build_model_pair(std::move(topology));
    result.partial = partial;
    ASSERT_TRUE(feed.send(std::move(result)));
  }
  // One frame's work in the order it needs: the newest result is taken first, so the visible set
  // and the layout are derived from it.
  void frame() {
    poll_graph_read(panel);
    refresh_visible_graph(panel);
  }
  // Frames until the layout thread's result is installed (the worker asks
  // for a repaint after each result, which is what the frame waits for).
  void frames_until_job_done() {
    while (panel.layout_job) {
      // The count is read before the frame runs. A result that lands during the frame then already
      // satisfies seen + 1, and its wake is not missed.
      const std::size_t seen = waker->count();
      frame();
      if (!panel.layout_job) break;
      ASSERT_TRUE(waker->wait_for(seen + 1, 30s)) << "layout thread gave no result";
    }
  }
  // The model of the newest read, which can be newer than the one the layout on screen was made
  // for. A result must have been polled before.
  const GraphModel& model() const { return *latest_model(panel)->model; }

  std::shared_ptr<platform::async::CountingWaker> waker =
      std::make_shared<platform::async::CountingWaker>();
  platform::async::Sender<ReadResult> feed;
  platform::async::Receiver<ReadRequest> request_inbox;
  GraphMapPanel panel;
};

// A cluster of 20 pods per Deployment: with 3 Deployments, a namespace holds
// 1 + 1 + 1 + 3 × (2 + 20) = 69 objects.
core::Topology cluster_of_size(int namespaces) { return testing::sample_cluster(namespaces, 20); }

TEST(MapState, PresetsFromTheEnvironment) {
  const MapPresets none = read_map_presets(0, env_of({}));
  EXPECT_EQ(none.filter, GraphFilters{});
  EXPECT_FALSE(none.show_3d);
  EXPECT_FALSE(none.zoom_preset);
  EXPECT_FALSE(none.sweep_started);

  // The switches react to text being present and not to its meaning: "0" turns the city on and
  // "false" starts the sweep. The names of views and sizes are matched without regard to case.
  const auto env = env_of({{"TARVELIN_GRAPH_3D", "1"},
                           {"TARVELIN_GRAPH_CITY", "0"},
                           {"TARVELIN_GRAPH_VIEW", "TRAFFIC-PATH"},
                           {"TARVELIN_GRAPH_SIZE", "MEMORY"},
                           {"TARVELIN_GRAPH_SWEEP", "false"},
                           {"TARVELIN_GRAPH_SEARCH", "web"},
                           {"TARVELIN_GRAPH_SELECT", "Deployment/web"},
                           {"TARVELIN_GRAPH_ZOOM", "1.5"},
                           {"TARVELIN_GRAPH_MENU", "x"},
                           {"TARVELIN_GRAPH_CONTEXT", "kind-dev"}});
  const MapPresets first = read_map_presets(0, env);
  EXPECT_TRUE(first.show_3d);
  EXPECT_TRUE(first.city);
  EXPECT_EQ(first.filter.view, GraphView::TrafficPath);
  EXPECT_EQ(first.size_mode, SizeMode::Memory);
  // The sweep is set but has the start time 0, which differs from the empty value checked above
  // for no sweep.
  EXPECT_EQ(first.sweep_started, 0.0);
  EXPECT_EQ(first.filter.focus, "web");
  EXPECT_EQ(first.select_preset, "Deployment/web");
  EXPECT_EQ(first.zoom_preset, 1.5f);
  EXPECT_TRUE(first.menu_preset);
  EXPECT_FALSE(first.tooltip_preset);
  EXPECT_EQ(first.context, "kind-dev");
  EXPECT_FALSE(read_map_presets(1, env).show_3d);  // only the first tab starts in 3D

  // Unknown names fall back to the defaults, Topology and Kind, and empty text leaves a switch
  // off.
  const MapPresets odd =
      read_map_presets(0, env_of({{"TARVELIN_GRAPH_VIEW", "graph"},
                                  {"TARVELIN_GRAPH_SIZE", "disk"},
                                  {"TARVELIN_GRAPH_SEARCH", ""},
                                  {"TARVELIN_GRAPH_CITY", ""},
                                  {"TARVELIN_GRAPH_3D", std::string("\xff\xfe", 2)}}));
  EXPECT_EQ(odd.filter.view, GraphView::Topology);
  EXPECT_EQ(odd.size_mode, SizeMode::Kind);
  EXPECT_EQ(odd.filter.focus, "");
  EXPECT_FALSE(odd.city);
  EXPECT_FALSE(odd.show_3d);  // not UTF-8: absent

  // The whole text must be a finite number above zero. A leading plus is accepted; a leading space
  // or trailing letters are not, and 1e39 is rejected because it exceeds the range of a float.
  const struct {
    const char* text;
    std::optional<float> zoom;
  } zooms[] = {{"1.5", 1.5f},         {"+2", 2.0f},           {"x2", std::nullopt},
               {"nan", std::nullopt}, {"inf", std::nullopt},  {"-1", std::nullopt},
               {"0", std::nullopt},   {"1e39", std::nullopt}, {" 1", std::nullopt},
               {"1.5x", std::nullopt}};
  for (const auto& c : zooms) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_zoom_preset(c.text), c.zoom);
  }
}

TEST(MapState, EachSlotKeepsItsStateInTheUiMemory) {
  platform::ui::UiMemory memory;
  int made = 0;
  // Counts its calls, so the final value of 2 shows that the repeated lookup of slot 0 reused the
  // stored state.
  const auto make = [&](std::uint8_t slot) {
    ++made;
    GraphMapPanel panel;
    panel.slot = slot;
    return panel;
  };
  const auto first = graph_map_panel_state(memory, 0, make);
  EXPECT_EQ(graph_map_panel_state(memory, 0, make), first);
  const auto second = graph_map_panel_state(memory, 1, make);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->panel.slot, 1);
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(memory.contains(graph_map_panel_id(0)));
}

TEST(MapState, PollingKeepsOnlyTheNewestResult) {
  TestMap map;
  map.send(testing::sample_cluster(1, 2));
  map.send(testing::sample_cluster(2, 2));
  // Both results are already waiting, so a single poll has to go through the queue and keep the
  // second.
  poll_graph_read(map.panel);
  ASSERT_TRUE(latest_model(map.panel));
  EXPECT_EQ(map.model().nodes.size(),
            build_graph_model(testing::sample_cluster(2, 2)).nodes.size());
  // Nothing waiting: the result stays.
  poll_graph_read(map.panel);
  EXPECT_TRUE(map.panel.latest);

  // TARVELIN_GRAPH_COUNTS counts even when set to nothing.
  map.send(testing::sample_cluster(1, 1));
  ::testing::internal::CaptureStderr();
  map.panel.print_counts =
      read_map_presets(0, env_of({{"TARVELIN_GRAPH_COUNTS", ""}})).print_counts;
  poll_graph_read(map.panel);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, graph_counts_line(map.model()));
  // rfind with position 0 can match just at the start, which makes this a test for the prefix.
  EXPECT_EQ(printed.rfind("graph counts: ", 0), 0u);
}

TEST(MapState, ALostReaderIsNoticedAndStartedAgainForItsContext) {
  TestMap map;
  std::vector<std::optional<std::string>> started;
  // The sender made here is destroyed when the lambda returns, so the new reader's channel is
  // closed from the start, as with a thread that ends at once.
  map.panel.start_reader = [&](std::optional<std::string> context) {
    started.push_back(context);
    auto channel = platform::async::make_channel<ReadResult>();
    GraphReader reader;
    reader.results = std::move(channel.receiver);
    return reader;  // this one ends at once too: its sender is gone
  };
  map.send(testing::sample_cluster(1, 1));
  // The result sent before is still in the channel. The frame first receives it and then finds the
  // channel closed.
  map.feed = {};  // the reader thread ended
  map.frame();
  EXPECT_TRUE(map.panel.latest);  // its last result still counts
  ASSERT_EQ(started.size(), 1u);
  // The restart asks for the context named by the last result, so the map stays on the same
  // cluster.
  EXPECT_EQ(started[0], "ctx");
  EXPECT_TRUE(map.panel.reader_lost);
  map.frame();  // ended again at once: not restarted in a loop
  EXPECT_EQ(started.size(), 1u);
  // Instead of a restart in the very next frame, a delayed wake is requested.
  EXPECT_GE(map.waker->delayed_count(), 1u);
}

TEST(MapState, ASmallGraphIsLaidOutInTheFrameAndARereadCarriesIt) {
  TestMap map;
  const core::Topology topology = testing::sample_cluster(2, 3);
  map.send(topology);
  map.frame();
  ASSERT_TRUE(map.panel.layout);
  EXPECT_FALSE(map.panel.layout_job);
  EXPECT_EQ(map.panel.layout->model, latest_model(map.panel)->model);
  EXPECT_EQ(map.panel.visible_count, map.model().nodes.size());
  EXPECT_TRUE(map.panel.fit_pending);

  // The same objects in another order with other statuses: carried, no fit.
  map.panel.fit_pending = false;
  // `before` is a copy, because the panel's layout is replaced below. The model is held by a
  // shared pointer, so its indices can still be read after the new read arrives.
  const auto before = map.panel.layout->base;
  const auto old_model = map.panel.layout->model;
  // Shuffling gives the objects new indices, and the changed statuses must not count as a new
  // layout: the signature stays the same.
  core::Topology again = testing::shuffled(topology, 9);
  for (auto& node : again.nodes) node.status = "Failed";
  map.send(again);
  map.frame();
  EXPECT_FALSE(map.panel.fit_pending);
  EXPECT_EQ(map.panel.layout->model, latest_model(map.panel)->model);
  EXPECT_EQ(map.panel.layout->base.signature, before.signature);
  for (std::size_t i = 0; i < old_model->nodes.size(); ++i) {
    // Positions are compared through the object's id, since index i means another object in the
    // new model.
    EXPECT_EQ(map.panel.layout->base.positions[map.model().index_of.at(old_model->nodes[i].id)],
              before.positions[i]);
  }
}

TEST(MapState, HidingTheSelectedNodeClearsTheSelection) {
  TestMap map;
  map.send(testing::sample_cluster(1, 3));
  map.frame();
  const std::size_t pod = index_named(map.model(), "Pod", "app-0-pod-0");
  select_node(map.panel, layout_node_ref(map.panel, pod));
  EXPECT_EQ(selected_node_index(map.panel), pod);
  // The pod is still in the model, but the filter hides it, and that clears the selection. An
  // object missing from a new read is treated differently, as the next test shows.
  map.panel.filter.kinds = {"Service"};
  map.frame();
  EXPECT_FALSE(map.panel.selected);
  EXPECT_TRUE(map.panel.layout);
}

TEST(MapState, ASelectedObjectThatVanishesKeepsItsIdUntilItReturns) {
  TestMap map;
  const core::Topology full = testing::sample_cluster(1, 2);
  map.send(full);
  map.frame();
  select_node(map.panel,
              layout_node_ref(map.panel, index_named(map.model(), "Pod", "app-1-pod-1")));
  const std::string id = *map.panel.selected;
  core::Topology without = full;
  // Removes the node but leaves its edges, so the model is built from links that name an object
  // that is gone.
  std::erase_if(without.nodes, [&](const auto& n) { return n.id == id; });
  map.send(without);
  map.frame();
  // The id is kept while index and highlight are empty. Code that uses the selection must
  // therefore expect an id that resolves to nothing.
  EXPECT_EQ(map.panel.selected, id);
  EXPECT_FALSE(selected_node_index(map.panel));
  EXPECT_FALSE(selection_highlight(map.panel));
  map.send(full);
  map.frame();
  // The index is looked up anew from the id, so the selection returns without another click.
  EXPECT_EQ(selected_node_index(map.panel), index_named(map.model(), "Pod", "app-1-pod-1"));
}

TEST(MapState, FourHundredNodesAreLaidOutInTheFrameAndMoreOnTheLayoutThread) {
  // Pods without links make the object count exact: 400 is the last size handled in the frame, 401
  // the first that goes to the thread.
  for (const std::size_t wanted : {std::size_t{400}, std::size_t{401}}) {
    SCOPED_TRACE(wanted);
    TopologyFixture f;
    for (std::size_t i = 0; i < wanted; ++i) f.node("Pod", "p" + std::to_string(i), "x");
    TestMap map;
    // The worker is created by hand so that it can be held before the first frame submits a job.
    map.panel.layout_worker = std::make_unique<LayoutWorker>(map.waker);
    map.panel.layout_worker->hold(true);  // the frame cannot race the thread
    map.send(f.topology);
    map.frame();
    EXPECT_EQ(map.panel.visible_count, wanted);
    if (wanted <= in_frame_layout_limit) {
      EXPECT_TRUE(map.panel.layout);
      EXPECT_FALSE(map.panel.layout_job);
      continue;
    }
    EXPECT_FALSE(map.panel.layout);
    ASSERT_TRUE(map.panel.layout_job);
    map.panel.layout_worker->hold(false);
    map.frames_until_job_done();
    ASSERT_TRUE(map.panel.layout);
    // The signature of the installed layout matches the one the panel wants, which is how the
    // panel knows that it is up to date.
    EXPECT_EQ(map.panel.layout->base.signature, map.panel.layout_signature);
    // The same as a layout made in the frame.
    EXPECT_EQ(map.panel.layout->base, layout_graph(map.model(), map.panel.visible, false));
  }
}

// A filter change on a large model finds its visible set on the layout
// thread: the frame keeps the previous set (of the same model) until the
// newest request's answer lands, and a burst of changes installs only the
// last. A small model answers in the frame itself.
TEST(MapState, AFilterChangeOnALargeMapIsAnsweredByTheLayoutThread) {
  struct Case {
    int namespaces;
    bool on_thread;
  };
  // At 69 objects per namespace, the cases hold about 1380 and 2208 objects. Both are too large
  // for a layout in the frame, but the smaller one still has its visible set found there.
  for (const Case c : {Case{20, false}, Case{32, true}}) {
    SCOPED_TRACE(c.namespaces);
    TestMap map;
    map.send(cluster_of_size(c.namespaces));
    map.frame();
    map.frames_until_job_done();
    ASSERT_TRUE(map.panel.layout);
    EXPECT_EQ(map.model().nodes.size() > in_frame_mask_limit, c.on_thread);
    if (!map.panel.layout_worker)
      map.panel.layout_worker = std::make_unique<LayoutWorker>(map.waker);
    // With the worker held, no answer can arrive between the two filter changes, so the second
    // request always meets the first one unanswered.
    map.panel.layout_worker->hold(true);
    const NodeMask before = map.panel.visible;
    map.panel.filter.hide_healthy = true;
    map.frame();
    map.panel.filter.namespaces = {"ns-2"};
    map.frame();
    const ModelPair& pair = *latest_model(map.panel);
    // The expected set is computed directly from the final filter, independent of the thread.
    const NodeMask wanted = visible_nodes_for_view(*pair.model, *pair.adjacency, map.panel.filter);
    if (c.on_thread) {
      ASSERT_TRUE(map.panel.visible_job);
      EXPECT_EQ(map.panel.visible, before);
      // visible_for records the filter that the shown set was made with. It may lag behind
      // panel.filter, so the two must not be taken as equal while a job is open.
      EXPECT_NE(map.panel.visible_for->filter, map.panel.filter);
      map.panel.layout_worker->hold(false);
      while (map.panel.visible_job) {
        const std::size_t seen = map.waker->count();
        map.frame();
        if (!map.panel.visible_job) break;
        ASSERT_TRUE(map.waker->wait_for(seen + 1, 30s)) << "no visible set came back";
      }
    } else {
      EXPECT_FALSE(map.panel.visible_job);
      // The new visible set still needs a layout from the thread, so the worker must be released
      // in this case too.
      map.panel.layout_worker->hold(false);
    }
    EXPECT_EQ(map.panel.visible_for->filter, map.panel.filter);
    EXPECT_EQ(map.panel.visible, wanted);
    EXPECT_EQ(map.panel.visible_count, mask_count(wanted));
    // The wanted signature follows the new set at once, before the layout that goes with it has
    // landed.
    EXPECT_EQ(map.panel.layout_signature, layout_signature(*pair.model, wanted, false));
    map.frames_until_job_done();
    ASSERT_TRUE(map.panel.layout);
    EXPECT_EQ(map.panel.layout->base, layout_graph(*pair.model, wanted, false));
  }
}

// The reader streams partial results while a large layout is computed: the
// layout that lands was made for an older model than the newest read. Every
// index the views and actions use must then name the right object.
TEST(MapState, ALateLayoutOfAnOlderModelNamesTheRightObjects) {
  TestMap map;
  map.panel.layout_worker = std::make_unique<LayoutWorker>(map.waker);
  LayoutWorker& worker = *map.panel.layout_worker;
  worker.hold(true);
  core::Topology older = cluster_of_size(8);  // 556 objects: the layout thread
  map.send(older, true);
  map.frame();
  ASSERT_TRUE(map.panel.layout_job);
  // Holding the model keeps it alive after the panel moves on to the newer one; the checks below
  // read its indices.
  const auto older_model = map.panel.layout_job->model;

  // The next partial read lists the same objects in another order, and more.
  core::Topology newer = testing::shuffled(cluster_of_size(9), 11);
  map.send(newer, true);
  map.frame();
  const auto newer_model = latest_model(map.panel)->model;
  ASSERT_NE(newer_model, older_model);
  // A right click on a node while the older layout was on screen.
  const std::size_t clicked = index_named(*older_model, "Pod", "app-2-pod-7");
  // A node reference is an index together with the model it belongs to. The index alone would name
  // another object once the models differ.
  map.panel.menu_target = MapNodeRef{older_model, clicked};

  // The older layout lands first and is shown while the newer one is made.
  worker.hold(false);
  // Lets the first job finish, waits for its wake, and then holds the worker again. The next frame
  // can thus install the older layout while the job for the newer model stays open.
  ASSERT_TRUE(map.waker->wait_for(1, 30s));
  worker.hold(true);
  map.frame();
  ASSERT_TRUE(map.panel.layout);
  // Although the positions were computed for the older model, the installed layout already names
  // the newer one: its entries have been moved to the newer model's indices.
  EXPECT_EQ(map.panel.layout->model, newer_model);
  ASSERT_TRUE(map.panel.layout_job);
  EXPECT_EQ(map.panel.layout_job->model, newer_model);

  // Every placed node: picking it names the object laid out there.
  const BaseLayout older_layout =
      layout_graph(*older_model, NodeMask(older_model->nodes.size(), true), false);
  const GraphLayout& layout = *map.panel.layout;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < layout.base.positions.size(); ++i) {
    // Objects that the older read did not have, such as those of the ninth namespace, have no
    // position yet and cannot be picked.
    if (!layout.base.positions[i]) continue;
    const MapPoint p = *layout.base.positions[i];
    // Searches at the node's own position, so the nearest node must be that node.
    const auto picked = grid_pick_nearest(layout.pick_grid, layout.base.positions, p, 1);
    ASSERT_TRUE(picked);
    map.panel.hovered = layout_node_ref(map.panel, *picked);
    const auto object = node_object_ref(*map.panel.hovered);
    ASSERT_TRUE(object);
    // Goes back by id to the older index and compares with the layout computed directly for the
    // older model. A mix-up of the two index spaces would show here as a wrong position or name.
    const std::size_t was = older_model->index_of.at(newer_model->nodes[*picked].id);
    EXPECT_EQ(older_layout.positions[was], p);
    EXPECT_EQ(object->name, older_model->nodes[was].name);
    EXPECT_EQ(object->namespace_name, older_model->nodes[was].namespace_name);
    ++checked;
  }
  // All objects of the older model were met, so none lost its place in the move to the new
  // indices.
  EXPECT_EQ(checked, older_model->nodes.size());

  // The menu opened on the older model still acts on the pod that was clicked.
  const auto target = node_object_ref(*map.panel.menu_target);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->name, "app-2-pod-7");
  EXPECT_EQ(target->kind, "Pod");
  // Translates the reference by id: the same pod is found at its index in the newer model.
  const auto now_at = resolve_node(*map.panel.menu_target, *newer_model);
  ASSERT_TRUE(now_at);
  EXPECT_EQ(newer_model->nodes[*now_at].id, older_model->nodes[clicked].id);
  EXPECT_NE(*now_at, clicked);  // the indices really differ between the two
  // An index past the end of its own model gives no result instead of a read out of bounds.
  EXPECT_EQ(resolve_node(MapNodeRef{older_model, 1u << 30}, *newer_model), std::nullopt);

  worker.hold(false);
  map.frames_until_job_done();
  EXPECT_EQ(map.panel.layout->base.signature, map.panel.layout_signature);
  EXPECT_EQ(map.panel.layout->base, layout_graph(*newer_model, map.panel.visible, false));
}

TEST(MapState, ALargeMapIsCarriedOnTheLayoutThreadWithoutAFit) {
  TestMap map;
  const core::Topology topology = cluster_of_size(8);
  map.send(topology);
  map.frame();
  map.frames_until_job_done();
  ASSERT_TRUE(map.panel.layout);
  const auto first = map.panel.layout->base;
  const auto first_model = map.panel.layout->model;
  map.panel.fit_pending = false;

  core::Topology again = testing::shuffled(topology, 4);
  for (auto& node : again.nodes) node.status = "Warning";
  // Held so that the state between the new read and the finished carry can be examined.
  map.panel.layout_worker->hold(true);
  map.send(again);
  map.frame();
  // The carry runs on the layout thread; the old layout stays meanwhile.
  ASSERT_TRUE(map.panel.layout_job);
  // The job is marked as a carry: it reuses the known positions for the new indices, since the set
  // of objects did not change.
  EXPECT_TRUE(map.panel.layout_job->carried);
  // The old layout keeps its old model meanwhile, so its indices and its model still belong
  // together.
  EXPECT_EQ(map.panel.layout->model, first_model);
  map.panel.layout_worker->hold(false);
  map.frames_until_job_done();
  const auto& model = map.model();
  EXPECT_EQ(map.panel.layout->model, latest_model(map.panel)->model);
  EXPECT_FALSE(map.panel.fit_pending);
  for (std::size_t i = 0; i < first_model->nodes.size(); ++i) {
    EXPECT_EQ(map.panel.layout->base.positions[model.index_of.at(first_model->nodes[i].id)],
              first.positions[i]);
  }
  ASSERT_TRUE(map.panel.layout_worker);
  // Two finished jobs, no more: the reread did not cause a full layout in addition to the carry.
  EXPECT_EQ(map.panel.layout_worker->finished(), 2u);  // the layout, then the carry
  // The statuses of the new read are what the bundles count.
  for (const auto& bundle : map.panel.layout->bundles) EXPECT_EQ(bundle.worst, 1u);
}

TEST(MapState, APartialLayoutIsShownUntilTheCurrentOneLands) {
  TestMap map;
  map.panel.layout_worker = std::make_unique<LayoutWorker>(map.waker);
  map.panel.layout_worker->hold(true);
  map.send(cluster_of_size(7), true);
  map.frame();
  ASSERT_TRUE(map.panel.layout_job);
  // The slot is the place where the worker leaves its result, so the same slot later on means that
  // the job was not replaced.
  const auto first_job = map.panel.layout_job->slot;
  // A newer partial graph waits for the partial job that runs (the slot is
  // not looked at here, so the check does not race the layout thread).
  const ModelPair newer = build_model_pair(cluster_of_size(8));
  // Sets by hand what refresh_visible_graph would derive, because ensure_graph_layout is called
  // directly and relies on these three fields matching the model.
  map.panel.visible = NodeMask(newer.model->nodes.size(), true);
  map.panel.visible_count = newer.model->nodes.size();
  map.panel.layout_signature = layout_signature(*newer.model, map.panel.visible, false);
  ensure_graph_layout(map.panel, newer.model, true);
  // A running partial job is allowed to finish. If each newer partial read replaced it, a steady
  // stream of reads could keep any layout from being shown.
  EXPECT_EQ(map.panel.layout_job->slot, first_job);

  map.panel.layout_worker->hold(false);
  // This read arrives as a normal result; the frames that follow install the first layout and then
  // work towards the one for eight namespaces.
  map.send(cluster_of_size(8), true);
  map.frames_until_job_done();
  ASSERT_TRUE(map.panel.layout);
  EXPECT_TRUE(map.panel.layout->partial);
  EXPECT_EQ(map.panel.layout->model, latest_model(map.panel)->model);
  EXPECT_EQ(map.panel.layout->base.signature, map.panel.layout_signature);
  EXPECT_EQ(map.panel.layout->base, layout_graph(map.model(), map.panel.visible, false));
}

TEST(MapState, SelectionHighlightIsKeptUntilItsInputsChange) {
  TestMap map;
  map.send(testing::sample_cluster(1, 2));
  map.frame();
  const std::size_t service = index_named(map.model(), "Service", "app-0");
  select_node(map.panel, MapNodeRef{latest_model(map.panel)->model, service});
  const NodeMask* both = selection_highlight(map.panel);
  ASSERT_TRUE(both);
  // The returned pointer leads to a mask kept by the panel, which the next change recomputes. The
  // copy preserves the old contents for the comparison.
  const NodeMask kept = *both;
  // Equal pointers show that the second call with unchanged inputs returned the kept mask.
  EXPECT_EQ(selection_highlight(map.panel), both);
  map.panel.forward_only = true;
  const NodeMask* forward = selection_highlight(map.panel);
  ASSERT_TRUE(forward);
  EXPECT_LT(mask_count(*forward), mask_count(kept));  // the Ingress upstream goes
  EXPECT_FALSE((*forward)[index_named(map.model(), "Ingress", "edge")]);
  EXPECT_TRUE(kept[index_named(map.model(), "Ingress", "edge")]);
  EXPECT_TRUE((*forward)[index_named(map.model(), "Pod", "app-0-pod-1")]);
}

TEST(MapState, SelectPresetWaitsForItsNodeThenIsUsedUp) {
  MapPresets presets;
  // The three parts are namespace, kind and name; the kind is matched without regard to case.
  presets.select_preset = "ns-0/deployment/app-1";
  TestMap map(presets);
  map.send(testing::sample_cluster(1, 2), true);
  map.frame();
  // A match in a partial read is enough. The preset is then cleared, so it cannot override a later
  // choice.
  EXPECT_EQ(map.panel.selected, testing::node_id("Deployment", "ns-0", "app-1"));
  EXPECT_FALSE(map.panel.select_preset);

  MapPresets one_part;
  // A single part without a slash matches nothing, even though objects named app-1 exist.
  one_part.select_preset = "app-1";
  TestMap other(one_part);
  other.send(testing::sample_cluster(1, 2), true);
  other.frame();
  EXPECT_TRUE(other.panel.select_preset);  // kept while the read is partial
  other.send(testing::sample_cluster(1, 2), false);
  other.frame();
  // After a complete read the node cannot turn up any more from this read, so the preset is
  // dropped without a selection.
  EXPECT_FALSE(other.panel.select_preset);
  EXPECT_FALSE(other.panel.selected);
}

TEST(MapState, ActionsAreAppendedInOrderForTheShell) {
  platform::ui::UiMemory memory;
  memory.insert<int>(graph_map_actions_id, 7);  // an entry of another type gives way
  // The pod reference has no namespace and the other one does, to check that the absence survives
  // the way through the memory.
  const GraphObjectRef pod{"ctx", "Pod", "web-1", std::nullopt};
  const GraphObjectRef deploy{"ctx", "Deployment", "web", "shop"};
  graph_map_actions(memory, graph_map_action(GraphMapAction::Code::Diagnose, deploy));
  graph_map_actions(memory, graph_map_action(GraphMapAction::Code::Logs, pod));
  const auto taken = take_graph_map_actions(memory);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0], (GraphMapAction{GraphMapAction::Code::Diagnose, "ctx", "Deployment", "web",
                                         std::string("shop")}));
  EXPECT_EQ((*taken)[1].code, GraphMapAction::Code::Logs);
  EXPECT_FALSE((*taken)[1].namespace_name);
  // Taking the actions also removes them, so the shell cannot carry one out twice.
  EXPECT_FALSE(take_graph_map_actions(memory));

  TestMap map;
  map.send(testing::sample_cluster(1, 1));
  map.frame();
  // The node count is the first index past the end, so both lookups must give nothing.
  EXPECT_FALSE(node_object_ref(map.model(), map.model().nodes.size()));
  EXPECT_FALSE(layout_node_ref(map.panel, map.model().nodes.size()));
}

TEST(MapState, RequestsSetReadingFirst) {
  TestMap map;
  map.panel.reader.reading->store(false);
  EXPECT_TRUE(send_read_request(map.panel.reader, {ReadRequest::Refresh{}}));
  // No reader answers in this test, so the flag can only have been raised by the sending side.
  EXPECT_TRUE(map.panel.reader.reading->load());
  const auto got = map.request_inbox.try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<ReadRequest::Refresh>(got->value));
}

TEST(MapState, GraphCountsLine) {
  TopologyFixture f;
  const auto svc = f.node("Service", "s", "x");
  const auto pod = f.node("Pod", "p", "x");
  const auto pod2 = f.node("Pod", "q", "x");
  f.link(svc, pod, "routes");
  f.link(svc, pod2, "routes");
  const GraphModel model = build_graph_model(f.topology);
  EXPECT_EQ(graph_counts_line(model),
            "graph counts: 3 objects {\"Pod\": 2, \"Service\": 1}; 2 edges {\"Routes\": 2}\n");
}

TEST(LayoutWorker, ANewerJobReplacesOneStillWaiting) {
  auto waker = std::make_shared<platform::async::CountingWaker>();
  LayoutWorker worker(waker);
  // About 2070 objects make each layout slow enough for later jobs to arrive while the first is
  // still being computed.
  const auto model = testing::model_of(cluster_of_size(30));
  const NodeMask mask(model->nodes.size(), true);
  std::vector<std::shared_ptr<LayoutSlot>> slots;
  for (int i = 0; i < 12; ++i) {
    slots.push_back(std::make_shared<LayoutSlot>());
    // Each job gets its own slot, so a replaced job leaves its slot empty and cannot be confused
    // with the last one.
    worker.submit({mask, model, false, false, slots.back(), {}, {}});
  }
  std::optional<GraphLayout> last;
  // Waits for one more wake each round, since earlier jobs may finish first. The last job has no
  // successor to replace it, so its slot is filled in the end.
  for (std::size_t wakes = 1; !last; ++wakes) {
    ASSERT_TRUE(waker->wait_for(wakes, 60s));
    last = take_layout(*slots.back());
  }
  EXPECT_EQ(last->base, layout_graph(*model, mask, false));
  EXPECT_EQ(last->model, model);
  EXPECT_EQ(last->bundle_of.size(), model->nodes.size());
  // Fewer finished jobs than submitted ones proves that at least one waiting job was skipped.
  EXPECT_LT(worker.finished(), slots.size());
}

}  // namespace
}  // namespace tarvelin::app

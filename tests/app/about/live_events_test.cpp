// The about window's event queue and the owner lookup: merging and dropping
// events, one current event at a time with its fade and the pause, and which
// map node stands for an event's object.
#include "app/about/live_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/map/state/map_state.hpp"
#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

// By default a normal Event on a Pod in shop; nullopt stands for an object without a namespace.
// The time is the same in all of them, because the queue works with the seconds passed to push and
// advance, not with the Event's own time.
FeedEvent event(std::string reason, std::string name, bool warning = false,
                std::optional<std::string> ns = "shop", std::string kind = "Pod") {
  FeedEvent e;
  e.time = "2026-03-01T08:00:00Z";
  e.reason = std::move(reason);
  e.kind = std::move(kind);
  e.name = std::move(name);
  e.namespace_name = std::move(ns);
  e.warning = warning;
  return e;
}

// From front to back, so the tests see the order in which events are waiting as well as which ones
// are left.
std::vector<std::string> pending_names(const LiveEventQueue& queue) {
  std::vector<std::string> out;
  for (const auto& e : queue.pending) out.push_back(e.name);
  return out;
}

// A map whose newest read holds the topology, everything visible.
GraphMapPanel map_of(core::Topology topology) {
  GraphMapPanel map;
  ReadResult read;
  read.context = "ctx";
  read.outcome = build_model_pair(std::move(topology));
  // One flag per node, and it has to be set before the read is moved into the map on the next
  // line. No layout is made here; tests that need positions call refresh_visible_graph afterwards.
  map.visible.assign(read.outcome->model->nodes.size(), true);
  map.latest = std::move(read);
  return map;
}

// Finds a node for any event without looking at the map, so the queue tests can use an empty
// GraphMapPanel and concentrate on timing.
const EventOwnerResolver by_name = [](const FeedEvent& e, const GraphMapPanel&) {
  return std::optional<std::string>("node:" + e.name);
};

// This identity decides whether a pushed event refreshes one already there or takes a place of its
// own.
TEST(LiveEventQueue, SameEventMeansSameReasonAndObject) {
  const FeedEvent base = event("BackOff", "web");
  struct Case {
    const char* name;
    FeedEvent other;
    bool same;
  };
  // Changes just the fields that may differ between two reports of the same trouble.
  FeedEvent later = base;
  later.time = "2026-03-01T09:00:00Z";
  later.message = "again";
  later.count = 9;
  later.warning = true;
  const Case cases[] = {
      {"only time, message, count and warning differ", later, true},
      {"another reason", event("Pulled", "web"), false},
      {"another kind", event("BackOff", "web", false, "shop", "Deployment"), false},
      {"another name", event("BackOff", "api"), false},
      {"another namespace", event("BackOff", "web", false, "other"), false},
      {"no namespace against one", event("BackOff", "web", false, std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_live_event(base, c.other), c.same);
  }
  // Two missing namespaces are equal to each other, though a missing one does not match "shop" in
  // the cases above.
  EXPECT_TRUE(
      same_live_event(event("A", "n", false, std::nullopt), event("A", "n", true, std::nullopt)));
}

// The queue holds eight waiting events. When a ninth comes, the oldest normal event has to go, and
// a warning goes only if there is no normal one.
TEST(LiveEventQueue, ABurstKeepsTheEightNewestAndWarningsOutlastNormalEvents) {
  // Twenty normal events in a queue of eight: p0 to p11 are dropped and p12 to p19 stay.
  LiveEventQueue normal;
  for (int i = 0; i < 20; ++i)
    push_live_event(normal, event("Started", "p" + std::to_string(i)), i);
  EXPECT_EQ(pending_names(normal),
            (std::vector<std::string>{"p12", "p13", "p14", "p15", "p16", "p17", "p18", "p19"}));

  // Warnings at 0, 5 and 10 survive twenty pushes; the normal ones go oldest first.
  LiveEventQueue mixed;
  for (int i = 0; i < 20; ++i) {
    // Only p0, p5 and p10 are warnings; p15 is a normal event. When p8 arrives the front is the
    // warning p0, so p1 goes instead. At the end the three warnings leave room for the five newest
    // normal events.
    push_live_event(mixed, event("E", "p" + std::to_string(i), i % 5 == 0 && i <= 10), i);
  }
  EXPECT_EQ(pending_names(mixed),
            (std::vector<std::string>{"p0", "p5", "p10", "p15", "p16", "p17", "p18", "p19"}));

  // All warnings: the front one goes.
  LiveEventQueue warnings;
  // One more than fits, so w0 is pushed out and w1 moves to the front.
  for (int i = 0; i < 9; ++i)
    push_live_event(warnings, event("W", "w" + std::to_string(i), true), i);
  EXPECT_EQ(warnings.pending.size(), 8u);
  EXPECT_EQ(warnings.pending.front().name, "w1");
}

TEST(LiveEventQueue, RepeatsRefreshInPlaceAndShownOnesAreIgnoredForTwoMinutes) {
  LiveEventQueue queue;
  GraphMapPanel map;
  push_live_event(queue, event("BackOff", "web"), 0);
  push_live_event(queue, event("Pulled", "api"), 0);
  FeedEvent again = event("Pulled", "api");
  again.count = 4;
  // Matches the waiting api event, so its count becomes 4 in place and the queue stays at two.
  push_live_event(queue, again, 0);
  ASSERT_EQ(queue.pending.size(), 2u);
  EXPECT_EQ(queue.pending.back().count, 4);

  // Current at 0; a repeat 5 s in updates it and keeps its start.
  advance_live_events(queue, &map, by_name, 0);
  // Nothing was shown before, so the first event does not have to wait out the gap between two
  // events.
  ASSERT_TRUE(queue.current);
  FeedEvent repeat = event("BackOff", "web");
  repeat.count = 3;
  repeat.message = "Back-off restarting";
  push_live_event(queue, repeat, 5);
  EXPECT_EQ(queue.current->event.count, 3);
  EXPECT_EQ(queue.current->event.message, "Back-off restarting");
  // Had the repeat moved the start, an event that keeps coming back would stay on screen and hold
  // up the ones behind it.
  EXPECT_EQ(queue.current->since, 0);
  EXPECT_EQ(queue.pending.size(), 1u);

  // Retired at 8.6 s; the next one waits 3 s after that.
  advance_live_events(queue, &map, by_name, 8.6);
  // An event lasts 8.6 s: 1.8 s fading in, 5 s held and 1.8 s fading out.
  EXPECT_FALSE(queue.current);
  EXPECT_EQ(queue.last_retired, 8.6);
  // Only 2.9 s after the last one was retired, so api still has to wait; at 11.6 the 3 s are over.
  advance_live_events(queue, &map, by_name, 11.5);
  EXPECT_FALSE(queue.current);
  advance_live_events(queue, &map, by_name, 11.6);
  ASSERT_TRUE(queue.current);
  EXPECT_EQ(queue.current->event.name, "api");

  // BackOff was on screen from 0 to 8.6. At 108.6 it is still ignored, and at 138.6 the two
  // minutes are over and it queues again. The pending list starts out empty here because api is
  // the current event.
  push_live_event(queue, event("BackOff", "web"), 8.6 + 100);
  EXPECT_TRUE(queue.pending.empty());
  push_live_event(queue, event("BackOff", "web"), 8.6 + 130);
  EXPECT_EQ(pending_names(queue), std::vector<std::string>{"web"});
}

// Events that arrive before the map is ready wait in the queue, which keeps to its limit of eight
// meanwhile.
TEST(LiveEventQueue, NothingBecomesCurrentWhileTheMapIsNotReady) {
  LiveEventQueue queue;
  for (int i = 0; i < 12; ++i) push_live_event(queue, event("E", "p" + std::to_string(i)), i);
  // A null map means not ready: no event is taken from the queue, and the focus has none to show.
  const LiveFocus focus = advance_live_events(queue, nullptr, by_name, 12);
  EXPECT_FALSE(queue.current);
  EXPECT_EQ(focus.event, nullptr);
  EXPECT_EQ(queue.pending.size(), 8u);
  // The very first event becomes current as soon as the map is there.
  GraphMapPanel map;
  const LiveFocus ready = advance_live_events(queue, &map, by_name, 12.01);
  ASSERT_NE(ready.event, nullptr);
  // Of p0 to p11 the last eight are left, and the oldest of those comes first, not the newest.
  EXPECT_EQ(ready.event->name, "p4");
  EXPECT_EQ(ready.focus_node, "node:p4");
}

// Two weights are checked: focus_weight rises and falls with the current event, and follow_weight
// drops to 0 only for a pause by the user.
TEST(LiveEventQueue, FocusFadesInHoldsAndFadesOutAndAPauseStillsTheCamera) {
  LiveEventQueue queue;
  GraphMapPanel map;
  push_live_event(queue, event("BackOff", "web"), 0);
  advance_live_events(queue, &map, by_name, 10);  // current since 10
  struct Case {
    double now;
    float focus_weight;
  };
  // The fade is eased, not linear. At 10.45 a quarter of the 1.8 s has passed, and 4 * 0.25^3 =
  // 0.0625; half way, at 10.9 and 17.7, it is 0.5. The last time stays just below 18.6, when the
  // event is retired.
  const Case cases[] = {{10, 0.0f},   {10.45, 0.0625f}, {10.9, 0.5f}, {11.8, 1.0f},
                        {16.8, 1.0f}, {17.7, 0.5f},     {18.59, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const LiveFocus focus = advance_live_events(queue, &map, by_name, c.now);
    EXPECT_NEAR(focus.focus_weight, c.focus_weight, 1e-4);
    EXPECT_EQ(focus.follow_weight, 1.0f);
    EXPECT_FALSE(focus.paused);
  }

  // The user moved the view at 11: paused until 31, weights 0, caption kept.
  LiveEventQueue paused;
  push_live_event(paused, event("BackOff", "web"), 0);
  advance_live_events(paused, &map, by_name, 10);
  // Set directly, in place of a real move of the view: 11 plus the 20 s pause gives 31.
  paused.paused_until = 11 + live_pause_seconds;
  // Without the pause the event would be 2 s old here and at full focus, so the zero weights come
  // from the pause alone.
  const LiveFocus still = advance_live_events(paused, &map, by_name, 12);
  EXPECT_TRUE(still.paused);
  EXPECT_EQ(still.focus_weight, 0.0f);
  EXPECT_EQ(still.follow_weight, 0.0f);
  ASSERT_NE(still.event, nullptr);
  EXPECT_EQ(still.focus_node, "node:web");
  // Back to full following over 2.5 s after the pause.
  const double after[] = {31, 32.25, 33.5};
  const float follow[] = {0.0f, 0.5f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    const LiveFocus f = advance_live_events(paused, &map, by_name, after[i]);
    EXPECT_FALSE(f.paused);
    EXPECT_NEAR(f.follow_weight, follow[i], 1e-4) << after[i];
  }

  // An event without a node is shown, never focused.
  LiveEventQueue lost;
  push_live_event(lost, event("Gone", "x"), 0);
  const EventOwnerResolver nowhere = [](const FeedEvent&, const GraphMapPanel&) {
    return std::optional<std::string>();
  };
  advance_live_events(lost, &map, nowhere, 0);
  // At 3 s the fade-in is long over, so the weight of 0 is due to the missing node.
  const LiveFocus unfocused = advance_live_events(lost, &map, nowhere, 3);
  ASSERT_NE(unfocused.event, nullptr);
  EXPECT_FALSE(unfocused.focus_node);
  EXPECT_EQ(unfocused.focus_weight, 0.0f);
}

// The lookup first wants the event's own object with a place on the map. Failing that, it takes
// the generated ending off a Job or ReplicaSet name and looks for the CronJob or Deployment in
// front of it.
TEST(LiveEventOwner, TheObjectItselfElseTheCronJobOrDeploymentNamedInIt) {
  testing::TopologyFixture f;
  const std::string web = f.node("Deployment", "web", "shop");
  const std::string backup = f.node("CronJob", "backup", "ops");
  const std::string pod = f.node("Pod", "web-7d9f8c6b5d-x2x4q", "shop");
  const std::string node = f.node("Node", "worker-1");
  const std::string ns = f.node("Namespace", "shop");
  // Its name would also fit the Deployment api below, so the pair shows that the object itself
  // wins over the owner guessed from its name.
  const std::string own_rs = f.node("ReplicaSet", "api-abcde", "shop");
  f.node("Deployment", "api", "shop");
  f.node("Pod", "unplaced", "shop");
  f.node("Pod", "twin", "shop");
  // A second Pod with the same kind, namespace and name, under ctx-2. Its twin loses its position
  // further down, which leaves this one as the only match the camera can reach.
  const std::string placed_twin = f.node("Pod", "twin", "shop", "Ready", "ctx-2");
  GraphMapPanel map = map_of(f.topology);
  // The read alone, everything visible: no layout places anything yet.
  EXPECT_FALSE(infer_event_owner(event("BackOff", "web-7d9f8c6b5d-x2x4q"), map));
  // Builds the layout from the read and the visible flags; from here on nodes have positions and
  // can be found.
  refresh_visible_graph(map);
  ASSERT_TRUE(map.layout);
  // Positions go by the index of the layout's own model, so the loop must take its nodes from here
  // and not from the read's model.
  const GraphModel& laid_out = *map.layout->model;
  auto& positions = map.layout->base.positions;
  for (std::size_t i = 0; i < laid_out.nodes.size(); ++i) {
    // Visible but without a position: the camera has nowhere to go.
    const auto& n = laid_out.nodes[i];
    if (n.name == "unplaced" || (n.name == "twin" && n.id != placed_twin)) positions[i].reset();
  }

  struct Case {
    const char* name;
    FeedEvent event;
    std::optional<std::string> expected;
  };
  // Taking "-29012345" off backup-29012345 leaves the CronJob backup; seven digits do not count.
  // For a ReplicaSet nine lower-case characters pass, while four, eleven or an upper-case one do
  // not. Case is ignored when matching the object itself ("pod"), but not when deriving an owner
  // ("job"). Nodes and Namespaces are matched without the event's namespace.
  const Case cases[] = {
      {"a pod by its own node", event("BackOff", "web-7d9f8c6b5d-x2x4q"), pod},
      {"kind in another case", event("BackOff", "web-7d9f8c6b5d-x2x4q", false, "shop", "pod"), pod},
      {"a Job of a CronJob, eight digits",
       event("Completed", "backup-29012345", false, "ops", "Job"), backup},
      {"seven digits are no schedule", event("Completed", "backup-2901234", false, "ops", "Job"),
       std::nullopt},
      {"lower-case job gets no CronJob", event("Completed", "backup-29012345", false, "ops", "job"),
       std::nullopt},
      {"a ReplicaSet of a Deployment, nine characters",
       event("ScalingReplicaSet", "web-7d9f8c6b5", false, "shop", "ReplicaSet"), web},
      {"an upper-case suffix", event("Scaled", "web-7D9f8c6b5", false, "shop", "ReplicaSet"),
       std::nullopt},
      {"four characters", event("Scaled", "web-7d9f", false, "shop", "ReplicaSet"), std::nullopt},
      {"eleven characters", event("Scaled", "web-7d9f8c6b5dd", false, "shop", "ReplicaSet"),
       std::nullopt},
      {"a ReplicaSet on the map is itself",
       event("Scaled", "api-abcde", false, "shop", "ReplicaSet"), own_rs},
      {"a Node ignores the event's namespace",
       event("Rebooted", "worker-1", false, "default", "Node"), node},
      {"a Namespace too", event("Created", "shop", false, "shop", "Namespace"), ns},
      {"another namespace", event("BackOff", "web-7d9f8c6b5d-x2x4q", false, "other"), std::nullopt},
      {"a visible node without a position is not on the map", event("BackOff", "unplaced"),
       std::nullopt},
      {"an unplaced match gives way to a placed one", event("BackOff", "twin"), placed_twin},
      {"an unknown kind", event("Synced", "web", false, "shop", "Widget"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(infer_event_owner(c.event, map), c.expected);
    // The resolver handed to the queue has to give the same answers as the lookup itself.
    EXPECT_EQ(event_owner_resolver(c.event, map), c.expected);
  }
  // A panel without any read gives no owner instead of failing.
  EXPECT_FALSE(infer_event_owner(event("BackOff", "web"), GraphMapPanel{}));
}

// Walks one panel through its states, from before the first read to a filter that hides
// everything.
TEST(LiveMapMode, ReadinessFollowsTheReadAndTheLayout) {
  GraphMapPanel map;
  // No read has come in yet, which counts as loading and not as a missing map.
  EXPECT_EQ(live_map_mode(map), LiveMapMode::Loading);
  map.latest = ReadResult{};
  // A failed read is an answer too: the mode becomes NoMap and does not stay at Loading. The same
  // goes for a read that succeeds but finds no objects.
  map.latest->outcome = fail(std::string("Unauthorized"));
  EXPECT_EQ(live_map_mode(map), LiveMapMode::NoMap);
  map.latest->outcome = build_model_pair(core::Topology{});
  EXPECT_EQ(live_map_mode(map), LiveMapMode::NoMap);

  testing::TopologyFixture f;
  f.node("Pod", "web", "shop");
  map = map_of(f.topology);
  // The assignment above replaced the whole panel, reader included, so the flag is set explicitly.
  // What keeps the mode at Loading is then the missing layout, not a running read.
  map.reader.reading->store(false);
  EXPECT_EQ(live_map_mode(map), LiveMapMode::Loading);  // no layout yet
  refresh_visible_graph(map);
  ASSERT_TRUE(map.layout);
  EXPECT_EQ(live_map_mode(map), LiveMapMode::Ready);
  // A read that runs while a layout exists gives Building, unlike the first load, which has
  // nothing to show yet.
  map.reader.reading->store(true);
  EXPECT_EQ(live_map_mode(map), LiveMapMode::Building);
  // Cleared again so that the NoMap below is the result of the filter and not mixed up with a
  // running read.
  map.reader.reading->store(false);
  map.filter.kinds = {"Service"};  // nothing of that kind: the visible set is empty
  refresh_visible_graph(map);
  EXPECT_EQ(live_map_mode(map), LiveMapMode::NoMap);
}

}  // namespace
}  // namespace tarvelin::app

// The deterministic block layout and its signature. Coordinates are worked
// out by hand from the layout's constants (210 per sub-column, 40 per row,
// 1 row of group top offset, 28/44 frame margins, 28 map margin).

#include "app/map/layout/map_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "platform/text/siphash.hpp"
#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::index_named;
using testing::TopologyFixture;

// Shows every node, one entry per model index. Most tests pass it straight to layout_graph, whose
// last argument chooses between grouping by namespace (false) and by the cluster node a pod runs
// on (true).
NodeMask all_of(const GraphModel& model) { return NodeMask(model.nodes.size(), true); }

// Looks a node up by kind and name. An unknown name makes index_named return the node count, which
// at() rejects with an exception. A node without a position records a failure and yields the
// origin, so the test goes on without reading an empty optional.
MapPoint at(const BaseLayout& layout, const GraphModel& model, std::string_view kind,
            std::string_view name) {
  const auto& position = layout.positions.at(index_named(model, kind, name));
  EXPECT_TRUE(position.has_value()) << kind << "/" << name;
  return position.value_or(MapPoint{});
}

// Columns run from left to right. A kind the table does not know, such as Widget, shares column 5
// with pods, and the match is case-sensitive, which is why "node" lands there as well.
TEST(MapLayout, KindColumns) {
  const struct {
    const char* kind;
    std::uint8_t column;
  } cases[] = {{"Namespace", 0}, {"Ingress", 1},
               {"Service", 2},   {"Deployment", 3},
               {"CronJob", 3},   {"ReplicaSet", 4},
               {"Pod", 5},       {"Widget", 5},
               {"Secret", 6},    {"PersistentVolumeClaim", 6},
               {"Node", 7},      {"node", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kind_layout_column(c.kind), c.column);
  }
  const std::uint8_t four[] = {0, 2, 3, 5};
  // Forward, back and forward again, with the turning columns 5 and 0 not repeated: 4 + 3 + 3 = 10
  // visits. A single column has no neighbour to turn to and is visited once.
  EXPECT_EQ(sweep_sequence(four), (std::vector<std::uint8_t>{0, 2, 3, 5, 3, 2, 0, 2, 3, 5}));
  const std::uint8_t one[] = {5};
  EXPECT_EQ(sweep_sequence(one), (std::vector<std::uint8_t>{5}));
}

TEST(MapLayout, NothingVisible) {
  const auto model = build_graph_model(testing::sample_cluster(1, 2));
  const BaseLayout layout = layout_graph(model, NodeMask(model.nodes.size(), false), false);
  // Hidden nodes keep an empty slot, so positions can still be indexed like model.nodes.
  EXPECT_EQ(layout.positions.size(), model.nodes.size());
  for (const auto& p : layout.positions) EXPECT_FALSE(p);
  EXPECT_TRUE(layout.groups.empty());
  // With nothing placed the bounds stay inside out, the minimum at plus and the maximum at minus
  // infinity. That is the start value from which any point would grow them.
  EXPECT_EQ(layout.bounds.min_x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(layout.bounds.max_y, -std::numeric_limits<float>::infinity());
}

// Cluster nodes belong to no frame, so there is no title row to leave free and the first stands at
// y 0. They are 56 apart, not the 40 of other rows.
TEST(MapLayout, OnlyClusterNodesStandInTheFirstSubColumnInNameOrder) {
  TopologyFixture f;
  for (const char* name : {"c", "a", "b"}) f.node("Node", name);
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  EXPECT_TRUE(layout.groups.empty());
  EXPECT_EQ(at(layout, model, "Node", "a"), (MapPoint{0, 0}));
  EXPECT_FLOAT_EQ(at(layout, model, "Node", "b").y, 56);
  EXPECT_FLOAT_EQ(at(layout, model, "Node", "c").y, 112);
  EXPECT_EQ(at(layout, model, "Node", "c").x, 0);
  // The map margin of 28 on both ends: 0 - 28 at the left, and 112 + 28 = 140 below the third
  // node.
  EXPECT_FLOAT_EQ(layout.bounds.min_x, -28);
  EXPECT_FLOAT_EQ(layout.bounds.max_y, 140);
}

TEST(MapLayout, ShortColumnsAreCentredAndFramesSurroundTheirMembers) {
  TopologyFixture f;
  // Added out of name order on purpose: rows follow the names, while the frame's member list below
  // follows the indexes.
  for (const char* name : {"s3", "s1", "s2"}) f.node("Service", name, "shop");
  f.node("Deployment", "d", "shop");
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  EXPECT_EQ(at(layout, model, "Service", "s1"), (MapPoint{0, 40}));
  EXPECT_EQ(at(layout, model, "Service", "s3"), (MapPoint{0, 120}));
  // Three rows for one Deployment leave two free, and half of them go above it: 40 + 1 * 40 = 80.
  EXPECT_EQ(at(layout, model, "Deployment", "d"), (MapPoint{210, 80}));  // row 1 of 3, centred
  ASSERT_EQ(layout.groups.size(), 1u);
  EXPECT_EQ(layout.groups[0].title, "shop");
  EXPECT_EQ(layout.groups[0].kind, GroupKind::Namespace);
  EXPECT_EQ(layout.groups[0].members, (std::vector<std::size_t>{0, 1, 2, 3}));
  // The top is the first row less the upper margin, 40 - 44 = -4, and the left edge is 0 - 28.
  EXPECT_EQ(layout.groups[0].rect, (MapRect{-28, -4, 388.5f, 144}));
  // The frame grown by the map margin of 28 on each side: -28 - 28 = -56, -4 - 28 = -32, 388.5 +
  // 28 = 416.5 and 144 + 28 = 172.
  EXPECT_EQ(layout.bounds, (MapRect{-56, -32, 416.5f, 172}));
}

TEST(MapLayout, AWideColumnWidensThatColumnForEveryGroup) {
  TopologyFixture f;
  for (int i = 0; i < 20; ++i) {
    // The leading zero makes name order equal to number order, since names compare as text.
    f.node("Pod", (i < 10 ? "p0" : "p") + std::to_string(i), "big");
  }
  f.node("Pod", "only", "small");
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  EXPECT_EQ(at(layout, model, "Pod", "p00"), (MapPoint{0, 40}));
  std::size_t wrapped = 0;
  for (int i = 0; i < 20; ++i) {
    // Pods were added in number order, so i is also the model index. All are visible, so the
    // optional holds a value.
    const MapPoint p = *layout.positions[static_cast<std::size_t>(i)];
    EXPECT_TRUE(p.x == 0 || p.x == 210);
    EXPECT_GE(p.y, 40);
    // The last of the 18 rows: 40 + 17 * 40 = 720.
    EXPECT_LE(p.y, 720);
    if (p.x == 210) ++wrapped;
  }
  EXPECT_EQ(wrapped, 2u);  // 18 rows, then a second sub-column
  // Two shelves; the second starts after a block two sub-columns wide.
  EXPECT_EQ(at(layout, model, "Pod", "only"), (MapPoint{420 + 210, 40}));
}

// With placement on, pods join the frame of the cluster node that a "schedules" link names; pods
// without such a link form an unscheduled group in each context. The result is ordered by context
// first, then by group kind.
TEST(MapLayout, PlacementGroupsByClusterNodeAndKeyOrder) {
  TopologyFixture f;
  const auto host = f.node("Node", "n1");
  const auto scheduled = f.node("Pod", "a", "shop");
  f.node("Pod", "b", "shop");
  f.node("Namespace", "shop");
  f.node("PersistentVolume", "pv");
  f.node("Pod", "c", "shop", "Ready", "another");
  f.link(scheduled, host, "schedules");
  const GraphModel model = build_graph_model(f.topology);
  NodeMask mask = all_of(model);
  mask[0] = false;  // the host hidden by a filter: its pod still joins its group
  const BaseLayout layout = layout_graph(model, mask, true);
  std::vector<std::pair<std::string, GroupKind>> groups;
  for (const auto& g : layout.groups) groups.emplace_back(g.title, g.kind);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, GroupKind>>{
                        {"", GroupKind::Unscheduled},  // context "another" sorts first
                        {"n1", GroupKind::ClusterNode},
                        {"", GroupKind::ClusterScoped},
                        {"shop", GroupKind::Namespace},
                        {"", GroupKind::Unscheduled}}));
  // Pod a (index 1) is the only scheduled one; b (index 2) stays in the unscheduled group of its
  // own context, apart from c in the other.
  EXPECT_EQ(layout.groups[1].members, (std::vector<std::size_t>{1}));
  EXPECT_EQ(layout.groups[4].members, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(layout.positions[0]);
}

// Compares floats exactly, without tolerance: any dependence on input order, even in how sums are
// rounded, should show up here.
TEST(MapLayout, SameGraphInAnyInputOrderGivesTheSamePicture) {
  const core::Topology topology = testing::sample_cluster(6, 9);
  const GraphModel model = build_graph_model(topology);
  for (const bool placement : {false, true}) {
    SCOPED_TRACE(placement);
    const BaseLayout first = layout_graph(model, all_of(model), placement);
    // The same input twice, which would expose a dependence on anything other than the arguments.
    EXPECT_EQ(layout_graph(model, all_of(model), placement), first);
    for (const unsigned seed : {1u, 7u, 42u}) {
      SCOPED_TRACE(seed);
      const GraphModel other = build_graph_model(testing::shuffled(topology, seed));
      const BaseLayout again = layout_graph(other, all_of(other), placement);
      EXPECT_EQ(again.signature, first.signature);
      EXPECT_EQ(again.bounds, first.bounds);
      for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        // The shuffled model has other indexes, so each node is found again through its id. For
        // the same reason the group members, which are indexes, are left out of the comparison
        // below.
        EXPECT_EQ(again.positions[other.index_of.at(model.nodes[i].id)], first.positions[i])
            << model.nodes[i].id;
      }
      // Has to stop the test on a mismatch, because the loop indexes both lists with one counter.
      ASSERT_EQ(again.groups.size(), first.groups.size());
      for (std::size_t g = 0; g < first.groups.size(); ++g) {
        EXPECT_EQ(again.groups[g].title, first.groups[g].title);
        EXPECT_EQ(again.groups[g].rect, first.groups[g].rect);
      }
    }
  }
}

TEST(MapLayout, SweepPullsAColumnTowardsItsNeighbours) {
  TopologyFixture f;
  // Services a..c, and pods named so that name order is the reverse of the
  // order of the Services that route to them.
  const auto a = f.node("Service", "a", "x");
  const auto b = f.node("Service", "b", "x");
  const auto c = f.node("Service", "c", "x");
  const auto pa = f.node("Pod", "z", "x");
  const auto pb = f.node("Pod", "y", "x");
  const auto pc = f.node("Pod", "w", "x");
  f.link(a, pa, "routes");
  f.link(b, pb, "routes");
  f.link(c, pc, "routes");
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  // In name order w would stand beside a and z beside c; the links turn the pod column round. Both
  // columns have three rows, so centring moves neither and the heights can be compared exactly.
  EXPECT_EQ(at(layout, model, "Pod", "z").y, at(layout, model, "Service", "a").y);
  EXPECT_EQ(at(layout, model, "Pod", "w").y, at(layout, model, "Service", "c").y);
}

// Cluster nodes take their height from the pods scheduled on them, not from a plain stack: the
// default spacing would put them 56 apart, while p0 and p5 are five rows of 40 apart.
TEST(MapLayout, ClusterNodesStandLevelWithTheirNeighbours) {
  TopologyFixture f;
  std::vector<std::string> pods;
  for (int i = 0; i < 6; ++i) pods.push_back(f.node("Pod", "p" + std::to_string(i), "x"));
  const auto low = f.node("Node", "low");
  const auto high = f.node("Node", "high");
  f.link(pods[0], high, "schedules");
  f.link(pods[5], low, "schedules");
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  EXPECT_EQ(at(layout, model, "Node", "high").y, at(layout, model, "Pod", "p0").y);
  EXPECT_EQ(at(layout, model, "Node", "low").y, at(layout, model, "Pod", "p5").y);
  // Columns without members take no width, so Nodes follow the pods at one sub-column's distance.
  EXPECT_EQ(at(layout, model, "Node", "low").x, 210);  // Nodes right of the pod column
}

// The signature tells whether a layout can still be used. It must change with the grouping mode,
// the visible ids and the links that shape the picture, and must not change with status, input
// order or "contains" links.
TEST(MapLayout, SignatureFollowsIdsAndNonContainsLinksOnly) {
  const core::Topology topology = testing::sample_cluster(2, 3);
  const GraphModel model = build_graph_model(topology);
  const std::uint64_t base = layout_signature(model, all_of(model), false);
  EXPECT_NE(layout_signature(model, all_of(model), true), base);

  core::Topology restated = testing::shuffled(topology, 3);
  for (auto& node : restated.nodes) node.status = "Failed";
  const GraphModel same = build_graph_model(restated);
  EXPECT_EQ(layout_signature(same, all_of(same), false), base);

  core::Topology with_contains = topology;
  // The first two nodes are cluster nodes, which the sample never links to each other. The same
  // pair is joined by "routes" further down, so the relation alone makes the difference.
  with_contains.links.push_back(
      {topology.nodes[0].id, topology.nodes[1].id, "contains", "contains"});
  const GraphModel contained = build_graph_model(with_contains);
  EXPECT_EQ(layout_signature(contained, all_of(contained), false), base);

  core::Topology with_routes = topology;
  with_routes.links.push_back({topology.nodes[0].id, topology.nodes[1].id, "routes", "routes"});
  const GraphModel routed = build_graph_model(with_routes);
  EXPECT_NE(layout_signature(routed, all_of(routed), false), base);

  NodeMask fewer = all_of(model);
  fewer[3] = false;
  EXPECT_NE(layout_signature(model, fewer, false), base);
}

// The signature as its definition reads: sorted id texts, then sorted link
// keys, each fed as text and 0xFF; the fast form must give the same value.
std::uint64_t reference_signature(const GraphModel& model, const NodeMask& mask, bool placement) {
  auto hasher = platform::text::SipHasher::sip13(0, 0);
  // The order of the writes is part of the definition: mode, ids, then links. Moving one changes
  // every signature.
  hasher.write_u8(placement ? 1 : 0);
  auto ids = signature_node_keys(model, mask);
  // Sorting takes the input order out of the value.
  std::sort(ids.begin(), ids.end());
  // The count goes ahead of the list, so an id at the end of the first list cannot pass for the
  // start of the second.
  hasher.write_u64_le(ids.size());
  for (const auto id : ids) hasher.write_text(id);
  auto links = signature_link_keys(model, mask);
  std::sort(links.begin(), links.end());
  hasher.write_u64_le(links.size());
  for (const auto& [from, to, relation] : links) {
    hasher.write_text(from);
    hasher.write_text(to);
    // The relation enters as its number, so renumbering the relations changes the signatures too.
    hasher.write_u64_le(static_cast<std::uint64_t>(relation));
  }
  return hasher.finish();
}

TEST(MapLayout, SignatureMatchesItsDefinition) {
  const GraphModel model = build_graph_model(testing::sample_cluster(3, 5));
  NodeMask some = all_of(model);
  // Hides every third node, which also leaves links with one or both ends hidden.
  for (std::size_t i = 0; i < some.size(); i += 3) some[i] = false;
  const NodeMask all = all_of(model);
  // The cast gives both entries one type; a braced list of NodeMask* and const NodeMask* has no
  // common element type to deduce.
  for (const NodeMask* mask : {static_cast<const NodeMask*>(&some), &all}) {
    for (const bool placement : {false, true}) {
      EXPECT_EQ(layout_signature(model, *mask, placement),
                reference_signature(model, *mask, placement));
    }
  }
  // With both order tables empty the result must still equal that of the intact model, so the
  // tables may only save work and never decide the value.
  GraphModel unsorted = model;  // a model made by hand, without its id order
  unsorted.by_id.clear();
  unsorted.id_rank.clear();
  EXPECT_EQ(layout_signature(unsorted, some, false), reference_signature(model, some, false));
}

// The content comes first, the view second. A width of 752 in 800 gives exactly 1, so 48 is kept
// free, and the tighter direction decides. The limits are 1.25, reached by the small square where
// about 5.5 would fit, and 0.01, reached by the very wide strip.
TEST(MapLayout, FitScale) {
  EXPECT_EQ(fit_scale(MapRect{}, MapRect{0, 0, 800, 600}), 1.0f);
  EXPECT_FLOAT_EQ(fit_scale(MapRect{0, 0, 752, 276}, MapRect{0, 0, 800, 600}), 1.0f);
  EXPECT_FLOAT_EQ(fit_scale(MapRect{0, 0, 100, 100}, MapRect{0, 0, 800, 600}), 1.25f);
  EXPECT_FLOAT_EQ(fit_scale(MapRect{0, 0, 1e6f, 10}, MapRect{0, 0, 800, 600}), 0.01f);
}

}  // namespace
}  // namespace tarvelin::app

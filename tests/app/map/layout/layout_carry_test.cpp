// Carrying a layout to a newer model, pod bundles, frame problems, the pick
// grid and the installed layout; hand-checked values.

#include "app/map/layout/layout_carry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::index_named;
using testing::TopologyFixture;

// Marks every node visible. Entry i belongs to model.nodes[i], so a mask fits only a model with
// the same node order; a test that hides a node clears single entries afterwards.
NodeMask all_of(const GraphModel& model) { return NodeMask(model.nodes.size(), true); }

// Node indexes differ between the two models, so whatever is carried over has to be matched by id.
// The test lays out the old model, changes the topology, and compares each surviving node with its
// old position.
TEST(LayoutCarry, PositionsFollowIdsIntoANewerModel) {
  const core::Topology topology = testing::sample_cluster(2, 4);
  const GraphModel old_model = build_graph_model(topology);
  const BaseLayout layout = layout_graph(old_model, all_of(old_model), false);

  // The next read: other statuses, another order, one pod gone, one new.
  core::Topology next = testing::shuffled(topology, 5);
  for (auto& node : next.nodes) node.status = "Warning";
  // The name occurs once in each of the two namespaces, so this takes whichever one the shuffle
  // put first.
  const auto gone = std::find_if(next.nodes.begin(), next.nodes.end(),
                                 [](const auto& n) { return n.name == "app-1-pod-2"; });
  // Copied before the erase, which invalidates the iterator. Links to the erased pod stay in the
  // topology and drop out when the model is built.
  const std::string gone_id = gone->id;
  next.nodes.erase(gone);
  TopologyFixture extra;
  extra.node("Pod", "newcomer", "ns-0");
  next.nodes.push_back(extra.topology.nodes[0]);
  const GraphModel new_model = build_graph_model(next);

  const BaseLayout carried = remap_layout(layout, old_model, new_model);
  ASSERT_EQ(carried.positions.size(), new_model.nodes.size());
  for (std::size_t i = 0; i < old_model.nodes.size(); ++i) {
    const auto& id = old_model.nodes[i].id;
    if (id == gone_id) continue;
    EXPECT_EQ(carried.positions[new_model.index_of.at(id)], layout.positions[i]) << id;
  }
  // A node the old layout did not know gets an empty slot, not a made-up place.
  EXPECT_FALSE(carried.positions[index_named(new_model, "Pod", "newcomer")]);
  // Bounds and signature come over unchanged although one pod left and another joined, so the
  // signature still stands for the old set of ids.
  EXPECT_EQ(carried.bounds, layout.bounds);
  EXPECT_EQ(carried.signature, layout.signature);
  ASSERT_EQ(carried.groups.size(), layout.groups.size());
  for (std::size_t g = 0; g < layout.groups.size(); ++g) {
    const auto& before = layout.groups[g].members;
    const auto& after = carried.groups[g].members;
    // The frame keeps its size even if the erased pod was a member.
    EXPECT_EQ(carried.groups[g].rect, layout.groups[g].rect);
    std::vector<std::string> before_ids;
    for (const auto m : before) {
      if (old_model.nodes[m].id != gone_id) before_ids.push_back(old_model.nodes[m].id);
    }
    std::vector<std::string> after_ids;
    for (const auto m : after) after_ids.push_back(new_model.nodes[m].id);
    EXPECT_EQ(after_ids, before_ids);  // the order of the frame is kept
  }
}

TEST(LayoutCarry, PodsOfOneOwnerInOneFrameFormABundle) {
  // Indexes follow the order of these calls: web 0, api 1, w1 to w3 2 to 4, a1 5, loose1 6, loose2
  // 7, elsewhere 8. The member lists expected below depend on it.
  TopologyFixture f;
  const auto web = f.node("Deployment", "web", "shop");
  const auto api = f.node("Deployment", "api", "shop");
  const auto w1 = f.node("Pod", "w1", "shop", "Failed");
  const auto w2 = f.node("Pod", "w2", "shop", "Warning");
  const auto w3 = f.node("Pod", "w3", "shop");
  const auto a1 = f.node("Pod", "a1", "shop");
  f.node("Pod", "loose1", "shop");
  f.node("Pod", "loose2", "shop", "Warning");
  f.node("Pod", "elsewhere", "other");
  for (const auto& pod : {w1, w2, w3}) f.link(web, pod, "owns");
  f.link(api, a1, "owns");
  const GraphModel model = build_graph_model(f.topology);
  NodeMask mask = all_of(model);
  mask[index_named(model, "Pod", "w3")] = false;  // not placed: in no bundle
  const BaseLayout layout = layout_graph(model, mask, false);
  const PodBundles result = pod_bundles(model, layout);
  // Frames "other" then "shop"; in "shop" no owner first, then web (0), then api (1).
  ASSERT_EQ(result.bundles.size(), 4u);
  EXPECT_EQ(result.bundles[0].members, (std::vector<std::size_t>{8}));
  const PodBundle& loose = result.bundles[1];
  EXPECT_FALSE(loose.owner);
  EXPECT_EQ(loose.members, (std::vector<std::size_t>{6, 7}));
  EXPECT_EQ(loose.warning, 1u);
  // The lowest status rank among the members: 1 for a Warning here, 0 in the web bundle, which
  // holds a Failed pod.
  EXPECT_EQ(loose.worst, 1u);
  const PodBundle& webs = result.bundles[2];
  EXPECT_EQ(webs.owner, 0u);
  EXPECT_EQ(webs.members, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(webs.failed, 1u);
  EXPECT_EQ(webs.warning, 1u);
  EXPECT_EQ(webs.worst, 0u);
  // The mean of the placed members only; w3 has no position that could be added.
  EXPECT_FLOAT_EQ(webs.position.x, (layout.positions[2]->x + layout.positions[3]->x) / 2);
  EXPECT_FLOAT_EQ(webs.position.y, (layout.positions[2]->y + layout.positions[3]->y) / 2);
  EXPECT_EQ(result.bundles[3].owner, 1u);
  EXPECT_EQ(result.bundle_of[3], 2u);
  EXPECT_FALSE(result.bundle_of[4]);  // w3 is hidden
  EXPECT_FALSE(result.bundle_of[0]);  // not a pod
}

TEST(LayoutCarry, FrameProblems) {
  TopologyFixture f;
  f.node("Namespace", "quiet", std::nullopt, "Failed");
  f.node("Namespace", "busy");
  f.node("Pod", "p", "busy", "Warning");
  f.node("Service", "s", "busy", "Failed");
  f.node("Pod", "fine", "calm");
  const GraphModel model = build_graph_model(f.topology);
  const BaseLayout layout = layout_graph(model, all_of(model), false);
  ASSERT_EQ(layout.groups.size(), 3u);  // busy, calm, quiet
  // In busy the Warning pod and the Failed Service give a worst rank of 0 and a count of 2; calm
  // has only a Ready pod, so 3 and 0. The Failed Namespace node in quiet raises the count to 1 but
  // leaves the rank at 3.
  EXPECT_EQ(frame_problems(layout.groups, model),
            (std::vector<FrameProblem>{{0, 2}, {3, 0}, {3, 1}}));
  // Without members the result is the same as for a frame without problems: rank 3, count 0.
  const GroupFrame empty{"x", {}, {}, GroupKind::Namespace};
  EXPECT_EQ(frame_problems(std::span(&empty, 1), model), (std::vector<FrameProblem>{{3, 0}}));
}

TEST(LayoutCarry, PickGridFindsTheNearestWithinTheRadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::optional<MapPoint>> positions{
      MapPoint{80, 0},         // 0: on a cell border: cell (1, 0)
      MapPoint{159, 0},        // 1
      std::nullopt,            // 2: hidden
      MapPoint{-1000, -1000},  // 3: cell (-13, -13)
      MapPoint{nan, 5},        // 4: cell (0, 0)
      MapPoint{400, 400},      // 5
  };
  // Cells are 80 wide and indexes round down: 80 / 80 is 1, 159 / 80 is still 1, and -1000 / 80 =
  // -12.5 becomes -13, where truncation would give -12. NaN needs its own rule, because converting
  // it to an integer is undefined in C++.
  const PickGrid grid = build_pick_grid(positions);
  EXPECT_EQ(grid.cells.at({1, 0}), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(grid.cells.at({-13, -13}), (std::vector<std::size_t>{3}));
  EXPECT_EQ(grid.cells.at({0, 0}), (std::vector<std::size_t>{4}));
  std::size_t listed = 0;
  for (const auto& [cell, members] : grid.cells) listed += members.size();
  // Five of the six entries: the hidden one is in no cell, and none is listed twice.
  EXPECT_EQ(listed, 5u);

  // The radius is inclusive: from x 0 the point at 80 is found, from -0.5 it is 80.5 away and is
  // not. At 119.5 both candidates are 39.5 away and index 0 wins. The negative radius is tried at
  // distance 0, where squaring it would wrongly give a hit. The square of 1e30 overflows a float
  // to infinity, yet the pick must still end and find index 3.
  const struct {
    const char* name;
    MapPoint point;
    float radius;
    std::optional<std::size_t> found;
  } cases[] = {
      {"79 away across a cell border", {1, 0}, 80, 0},
      {"exactly at the radius", {0, 0}, 80, 0},
      {"just beyond", {-0.5f, 0}, 80, std::nullopt},
      {"the nearer of two", {150, 0}, 80, 1},
      {"equal distance: the first found", {119.5f, 0}, 80, 0},
      {"negative radius", {80, 0}, -1, std::nullopt},
      {"a huge radius still scans", {-990, -990}, 1e30f, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid_pick_nearest(grid, positions, c.point, c.radius), c.found);
  }
  // Candidates come from the grid alone: a point lies exactly here, but an empty grid yields
  // nothing.
  EXPECT_EQ(grid_pick_nearest(PickGrid{}, positions, {80, 0}, 10), std::nullopt);
}

TEST(LayoutCarry, FinishedLayoutKeepsItsModel) {
  auto model = testing::model_of(testing::sample_cluster(1, 3));
  BaseLayout base = layout_graph(*model, all_of(*model), false);
  const GraphLayout layout = finish_layout(base, model, true);
  // Both sides are pointers, so this asks for the very same model object, not an equal copy.
  EXPECT_EQ(layout.model, model);
  EXPECT_TRUE(layout.partial);
  // The tables run parallel to what they describe: one figure per link, one problem entry per
  // frame, one bundle slot per node, so the same index serves both.
  EXPECT_EQ(layout.route_figures.size(), model->links.size());
  EXPECT_EQ(layout.frame_problems.size(), base.groups.size());
  EXPECT_EQ(layout.bundle_of.size(), model->nodes.size());
  EXPECT_FALSE(layout.pick_grid.cells.empty());
}

}  // namespace
}  // namespace tarvelin::app

// The bubbles' nesting, radii, statuses and grid, and the cache that
// rebuilds them only when the model, the visible set or the language moves.
#include "app/map/state/bubble_layout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/map/state/map_state.hpp"
#include "platform/async/waker.hpp"
#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::TopologyFixture;

constexpr double gib = 1024.0 * 1024.0 * 1024.0;

struct Summary {
  BubbleLevel level;
  std::string label;
  std::uint8_t status;
};

// Keeps the order of layout.circles, so comparing with a list also checks the sorting and the
// nesting order.
std::vector<Summary> summary(const BubbleLayout& layout) {
  std::vector<Summary> out;
  for (const Bubble& b : layout.circles) out.push_back({b.level, b.label, b.status});
  return out;
}

// Returns the first match in layout order, or null. Labels repeat, since a namespace gets one
// circle per cluster node it has pods on: "shop" occurs three times in the nested cluster. The
// pointer leads into the layout's own vector and is valid as long as that layout lives unchanged.
const Bubble* find(const BubbleLayout& layout, BubbleLevel level, std::string_view label) {
  for (const Bubble& b : layout.circles) {
    if (b.level == level && b.label == label) return &b;
  }
  return nullptr;
}

// A circle lies in another when the distance of the centres plus the inner radius does not exceed
// the outer radius. The small allowance lets circles touch in spite of float rounding.
bool inside(const Bubble& inner, const Bubble& outer) {
  return std::hypot(inner.x - outer.x, inner.y - outer.y) + inner.radius <= outer.radius + 1e-3f;
}

// Cluster nodes "b" and "a", pods on them in two namespaces, two pods
// without a node, and a node "c" that runs nothing.
core::Topology nested_cluster() {
  TopologyFixture f;
  // "b" is added before "a" so that the expected order, a before b, can come from sorting and not
  // from insertion.
  const std::string b = f.node("Node", "b");
  const std::string a = f.node("Node", "a", std::nullopt, "Warning");
  f.node("Node", "c");
  auto pod = [&](std::string_view name, std::string_view ns, std::string_view status,
                 std::optional<double> memory, const std::string* host) {
    const std::string id = f.node("Pod", name, ns, status);
    // last() is the pod added on the line before, so the memory must be set before another node is
    // added.
    f.last().memory_used = memory;
    // The "schedules" link is what places a pod on a cluster node. Without it the pod goes to the
    // circle for pods that are not scheduled.
    if (host) f.link(id, *host, "schedules");
  };
  pod("web-1", "shop", "Ready", 4 * gib, &b);
  pod("web-2", "shop", "Failed", 1 * gib, &b);
  pod("db-1", "data", "Ready", std::nullopt, &b);
  pod("api-1", "shop", "Ready", 1 * gib, &a);
  pod("lost-1", "shop", "Ready", std::nullopt, nullptr);
  pod("lost-2", "data", "Warning", std::nullopt, nullptr);
  return f.topology;
}

TEST(BubbleLayout, NestsPodsInNamespacesInClusterNodesInKeyOrder) {
  const auto model = testing::model_of(nested_cluster());
  // An empty mask hides nothing, because objects beyond the end of a mask count as visible. All 15
  // circles appear.
  const BubbleLayout layout = build_bubble_layout(model, NodeMask{}, "Not scheduled");
  using L = BubbleLevel;
  // A lower status is worse: 0 failed, 1 warning, 3 ready. A circle takes the lowest value among
  // its own status and those inside it, so web-2 brings "shop" on b, and b itself, down to 0,
  // while the "data" circle beside it stays at 3.
  const std::vector<Summary> want{
      {L::ClusterNode, "Not scheduled", 1},  // absent sorts first; lost-2 warns
      {L::Namespace, "data", 1},
      {L::Pod, "lost-2", 1},
      {L::Namespace, "shop", 3},
      {L::Pod, "lost-1", 3},
      {L::ClusterNode, "a", 1},  // the node's own warning
      {L::Namespace, "shop", 3},
      {L::Pod, "api-1", 3},
      {L::ClusterNode, "b", 0},
      {L::Namespace, "data", 3},
      {L::Pod, "db-1", 3},
      {L::Namespace, "shop", 0},
      {L::Pod, "web-1", 3},
      {L::Pod, "web-2", 0},
      {L::ClusterNode, "c", 3},
  };
  const auto got = summary(layout);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].level, want[i].level) << i;
    EXPECT_EQ(got[i].label, want[i].label) << i;
    // The casts make a failure print numbers; a std::uint8_t would be printed as a character.
    EXPECT_EQ(int(got[i].status), int(want[i].status)) << i;
  }

  // Each circle lies inside the one before it of the level above.
  const Bubble* node = nullptr;
  const Bubble* ns = nullptr;
  for (const Bubble& b : layout.circles) {
    if (b.level == L::ClusterNode) {
      node = &b;
    } else if (b.level == L::Namespace) {
      ns = &b;
      EXPECT_TRUE(inside(b, *node)) << b.label << " in " << node->label;
      EXPECT_FALSE(b.index);
    } else {
      EXPECT_TRUE(inside(b, *ns)) << b.label;
      ASSERT_TRUE(b.index);
      EXPECT_EQ(model->nodes[*b.index].name, b.label);
    }
  }
  EXPECT_FALSE(layout.circles[0].index) << "the not-scheduled circle stands for no object";
  // Circle 5 is cluster node "a": the group without a node comes first and takes five circles,
  // itself, two namespaces and two pods.
  EXPECT_EQ(layout.circles[5].index, testing::index_named(*model, "Node", "a"));

  // Radii: the largest memory 34, a quarter of it 8 + 26 * 0.5, none 8.
  struct RadiusCase {
    const char* pod;
    float radius;
  };
  for (const RadiusCase& c : {RadiusCase{"web-1", 34}, RadiusCase{"web-2", 21},
                              RadiusCase{"api-1", 21}, RadiusCase{"db-1", 8}}) {
    EXPECT_FLOAT_EQ(find(layout, L::Pod, c.pod)->radius, c.radius) << c.pod;
  }
  const Bubble& idle = *find(layout, L::ClusterNode, "c");
  EXPECT_FLOAT_EQ(idle.radius, 34) << "an empty cluster node keeps the minimum radius";
  const Bubble& shop = *find(layout, L::Namespace, "shop");  // the first: Not scheduled's
  EXPECT_FLOAT_EQ(shop.radius, 8 + 6) << "one pod's extent plus the namespace margin";

  // Bounds span the cluster node circles only.
  EXPECT_FLOAT_EQ(layout.bounds.min_x, 0);
  EXPECT_FLOAT_EQ(layout.bounds.min_y, 0);
  float right = 0, bottom = 0;
  for (const Bubble& b : layout.circles) {
    if (b.level != L::ClusterNode) continue;
    right = std::max(right, b.x + b.radius);
    bottom = std::max(bottom, b.y + b.radius);
  }
  EXPECT_FLOAT_EQ(layout.bounds.max_x, right);
  EXPECT_FLOAT_EQ(layout.bounds.max_y, bottom);
}

TEST(BubbleLayout, MaskAndEmptyModels) {
  const auto model = testing::model_of(nested_cluster());
  NodeMask mask(model->nodes.size(), true);
  mask[testing::index_named(*model, "Pod", "web-1")] = false;
  mask[testing::index_named(*model, "Pod", "web-2")] = false;
  mask[testing::index_named(*model, "Node", "c")] = false;
  // Cutting the mask here works because the three hidden objects have lower indices than lost-1.
  // An object whose false entry was cut off would be shown again.
  mask.resize(testing::index_named(*model, "Pod", "lost-1"));  // the rest lies beyond the mask
  const BubbleLayout layout = build_bubble_layout(model, mask, "Not scheduled");
  EXPECT_FALSE(find(layout, BubbleLevel::Pod, "web-2"));
  EXPECT_EQ(summary(layout).size(), 15u - 4u) << "two pods, b's shop namespace and c are gone";
  EXPECT_FALSE(find(layout, BubbleLevel::ClusterNode, "c"));
  EXPECT_TRUE(find(layout, BubbleLevel::Pod, "lost-2"));
  EXPECT_EQ(find(layout, BubbleLevel::ClusterNode, "b")->status, 3) << "its failed pod is hidden";
  // With web-1 and its 4 GiB hidden, the 1 GiB of api-1 is the new maximum, so its radius rises
  // from 21 to 34.
  EXPECT_FLOAT_EQ(find(layout, BubbleLevel::Pod, "api-1")->radius, 34)
      << "the largest memory is taken over the visible pods";

  TopologyFixture none;
  none.node("Service", "web", "shop");
  // A Service is neither a cluster node nor a pod, so it gets no circle. The bounds then fall back
  // to a 100 by 100 rect, which keeps an extent to fit the view to.
  const BubbleLayout empty = build_bubble_layout(testing::model_of(none.topology), {}, "-");
  EXPECT_TRUE(empty.circles.empty());
  EXPECT_EQ(empty.bounds, (MapRect{0, 0, 100, 100}));
}

TEST(BubbleLayout, ClusterNodesFillASquareGrid) {
  struct Case {
    int nodes;
    std::vector<int> rows;  // circles per row
  };
  // The number of columns is the square root rounded up: 10 nodes need 4 columns and fill rows of
  // 4, 4 and 2, while 9 fit exactly into 3 by 3.
  for (const Case& c :
       {Case{1, {1}}, Case{2, {2}}, Case{4, {2, 2}}, Case{9, {3, 3, 3}}, Case{10, {4, 4, 2}}}) {
    TopologyFixture f;
    for (int i = 0; i < c.nodes; ++i) f.node("Node", "n" + std::to_string(i));
    const BubbleLayout layout = build_bubble_layout(testing::model_of(f.topology), {}, "-");
    std::vector<int> rows;
    // No circle can have y = -1, since the first row's centres lie one radius below 0. The first
    // circle therefore opens a row before rows.back() is used. Circles in a row share exactly the
    // same y, so comparing floats for equality is enough.
    float last_y = -1;
    for (const Bubble& b : layout.circles) {
      if (b.y != last_y) rows.push_back(0);
      ++rows.back();
      last_y = b.y;
    }
    EXPECT_EQ(rows, c.rows) << c.nodes << " nodes";
    // 34-unit circles 32 apart: the second column starts at 2 * 34 + 32.
    if (c.nodes > 1) {
      EXPECT_FLOAT_EQ(layout.circles[1].x, 34 + 100);
    }
  }
}

// [SECTION] The cache

GraphMapPanel panel_for(core::Topology topology) {
  // Puts the panel in the state that a finished read and an empty filter would leave. The mask and
  // visible_count are set by hand and must agree, because no frame runs here to derive them.
  GraphMapPanel panel;
  ReadResult result;
  result.outcome = build_model_pair(std::move(topology));
  panel.latest = std::move(result);
  panel.visible.assign(latest_model(panel)->model->nodes.size(), true);
  panel.visible_count = panel.visible.size();
  return panel;
}

TEST(BubbleLayout, CacheFollowsModelVisibleSetAndLanguage) {
  GraphMapPanel panel = panel_for(nested_cluster());
  const auto first = ensure_bubble_layout(panel, Language::en);
  EXPECT_TRUE(panel.bubbles_fit_pending);
  // A rebuild raises this flag and nothing in the cache lowers it. The test clears it so that the
  // next check shows whether the second call rebuilt.
  panel.bubbles_fit_pending = false;
  // The layouts are shared pointers, so these comparisons ask whether it is the same object and
  // not whether the contents are alike.
  EXPECT_EQ(ensure_bubble_layout(panel, Language::en), first) << "same inputs, same layout";
  EXPECT_FALSE(panel.bubbles_fit_pending);

  // Two filters that show as many objects: the count stays, the picture must not.
  const GraphModel& model = *latest_model(panel)->model;
  panel.visible.assign(model.nodes.size(), true);
  panel.visible[testing::index_named(model, "Pod", "web-1")] = false;
  panel.visible_count = panel.visible.size() - 1;
  const auto hide_web1 = ensure_bubble_layout(panel, Language::en);
  EXPECT_NE(hide_web1, first);
  EXPECT_FALSE(find(*hide_web1, BubbleLevel::Pod, "web-1"));
  EXPECT_TRUE(panel.bubbles_fit_pending);
  panel.visible.assign(model.nodes.size(), true);
  panel.visible[testing::index_named(model, "Pod", "db-1")] = false;
  // Confirms that the count matches the one for web-1 hidden, so a cache that compared counts
  // alone would wrongly return the old layout.
  ASSERT_EQ(panel.visible_count, panel.visible.size() - 1);
  const auto hide_db1 = ensure_bubble_layout(panel, Language::en);
  EXPECT_NE(hide_db1, hide_web1) << "an equal visible count with another mask rebuilds";
  EXPECT_TRUE(find(*hide_db1, BubbleLevel::Pod, "web-1"));
  EXPECT_FALSE(find(*hide_db1, BubbleLevel::Pod, "db-1"));

  // The language names the group of pods without a node.
  const auto german = ensure_bubble_layout(panel, Language::de);
  EXPECT_NE(german, hide_db1);
  EXPECT_EQ(german->circles[0].label, std::string(tr(Language::de, "graphUnscheduled")));
  EXPECT_NE(german->circles[0].label, hide_db1->circles[0].label);

  // A new read with the same objects is another model: its indices are its own.
  const auto kept = panel.visible;
  // This drops the panel's hold on the first model. The layouts kept by this test still own it, so
  // the reference `model` stays valid for the comparison at the end.
  panel.latest->outcome = build_model_pair(nested_cluster());
  panel.visible = kept;
  const auto reread = ensure_bubble_layout(panel, Language::de);
  EXPECT_NE(reread, german);
  EXPECT_EQ(reread->model, latest_model(panel)->model);
  EXPECT_EQ(german->model.get(), &model) << "a replaced layout still names its own model";
}

TEST(BubbleLayout, LargeGroupBuildsOffTheFrame) {
  TopologyFixture f;
  const std::string host = f.node("Node", "big");
  // All 250 pods share one namespace on one node, so they form a single large pack. The memory
  // figures cycle through 17 values to give circles of different sizes.
  for (int i = 0; i < 250; ++i) {
    const std::string pod = f.node("Pod", "p-" + std::to_string(i), "crowd");
    f.last().memory_used = 1e6 * (1 + i % 17);
    f.link(pod, host, "schedules");
  }
  GraphMapPanel panel = panel_for(f.topology);
  // The waker has to be in place before the first build starts, because the build thread uses it
  // to ask for a frame.
  panel.repaint = std::make_shared<platform::async::CountingWaker>();
  ASSERT_GT(largest_bubble_pack(*latest_model(panel)->model, panel.visible),
            bubble_inline_pack_limit);

  const auto waiting = ensure_bubble_layout(panel, Language::en);
  EXPECT_TRUE(waiting->circles.empty()) << "a placeholder until the thread is done";
  EXPECT_TRUE(bubble_layout_building(panel));
  // Cleared so that the later check proves that installing the finished layout raises it, whether
  // that happens in the next call or in the one after the wait.
  panel.bubbles_fit_pending = false;
  // Asked again: the placeholder while the thread runs, its layout once it
  // is done (a fast thread can be done already), never a second build.
  const auto again = ensure_bubble_layout(panel, Language::en);
  EXPECT_TRUE(again->circles.empty() || again->circles.size() == 1u + 1u + 250u)
      << again->circles.size();
  // Waiting ends the build but installs nothing; the next ensure_bubble_layout call takes the
  // result over.
  wait_for_bubble_build(panel);
  const auto built = ensure_bubble_layout(panel, Language::en);
  EXPECT_FALSE(bubble_layout_building(panel));
  EXPECT_EQ(built->circles.size(), 1u + 1u + 250u);
  EXPECT_TRUE(panel.bubbles_fit_pending);
  // Compares contents, not pointers: the second layout is built directly on this thread.
  EXPECT_EQ(*built, build_bubble_layout(panel, Language::en)) << "the thread builds the same";
  // The thread asks for the frame that shows its layout right after handing
  // it over, so the ask can come a moment after the wait ends.
  const auto& repaints = static_cast<platform::async::CountingWaker&>(*panel.repaint);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (repaints.count() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(repaints.count(), 1u);

  // While the next build runs, the previous picture stays.
  panel.visible[5] = false;
  const auto during = ensure_bubble_layout(panel, Language::en);
  // The same pointer as before: the empty placeholder is for the case where there is no earlier
  // layout to show.
  EXPECT_EQ(during, built);
  wait_for_bubble_build(panel);
  const auto after = ensure_bubble_layout(panel, Language::en);
  EXPECT_EQ(after->circles.size(), 1u + 1u + 249u);
}

}  // namespace
}  // namespace tarvelin::app

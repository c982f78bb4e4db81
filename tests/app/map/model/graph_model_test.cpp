// The map model, its tables, traversals, route figures and the orderings.
// Expected values are hand-checked against the rules of each table.

#include "app/map/model/graph_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/map/model/map_orderings.hpp"
#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::index_named;
using testing::node_id;
using testing::TopologyFixture;

// A lower rank is worse. Any text other than the three known words, including other case or a
// trailing space, gets 2, between Warning and Ready.
TEST(GraphModel, StatusRanksCompareExactBytes) {
  const struct {
    const char* status;
    std::uint8_t rank;
  } cases[] = {{"Failed", 0}, {"Warning", 1}, {"Ready", 3}, {"Unknown", 2},
               {"", 2},       {"failed", 2},  {"READY", 2}, {"Ready ", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_rank(c.status), c.rank);
  }
}

// Covers which links survive and which of several wins. Five of the seven remain: the one with a
// capital letter has no known relation, and the one to the missing pod has no end.
TEST(GraphModel, LinksResolveThroughIdsAndKeepOrder) {
  TopologyFixture f;
  const auto deploy = f.node("Deployment", "web", "shop");
  const auto rs = f.node("ReplicaSet", "web-1", "shop");
  const auto pod = f.node("Pod", "web-1-a", "shop");
  const auto node1 = f.node("Node", "n1");
  const auto node2 = f.node("Node", "n2");
  f.link(deploy, pod, "owns");
  f.link(rs, pod, "owns");  // second owner: ignored for owner_of
  f.link(pod, node1, "schedules");
  f.link(pod, node2, "schedules");             // second host: ignored for node_of
  f.link(pod, node1, "Schedules");             // relation words are case-sensitive
  f.link(pod, "ctx/Pod/shop/gone", "routes");  // unknown end
  f.link(deploy, rs, "mounts");
  const GraphModel model = build_graph_model(f.topology);
  ASSERT_EQ(model.links.size(), 5u);
  EXPECT_EQ(model.links[0], (ModelLink{0, 2, Relation::Owns}));
  // The seventh link added, now at index 4: dropped links leave no gap, so link indexes of the
  // model and the topology can differ.
  EXPECT_EQ(model.links[4], (ModelLink{0, 1, Relation::Mounts}));
  // The first "owns" link wins, and likewise the first "schedules" link for the host.
  EXPECT_EQ(model.owner_of[2], 0u);
  EXPECT_EQ(model.node_of[2], 3u);
  EXPECT_FALSE(model.owner_of[0]);
  EXPECT_FALSE(model.node_of[3]);
}

// Both nodes stay in the list, but the id maps to the later one, so links made with it end at
// index 1 and never at index 0.
TEST(GraphModel, RepeatedIdNamesTheLaterNodeAndEmptyTopologyIsEmpty) {
  TopologyFixture f;
  const auto a = f.node("Pod", "p", "ns", "Failed");
  f.node("Pod", "p", "ns", "Ready");
  const auto svc = f.node("Service", "s", "ns");
  f.link(svc, a, "routes");
  const GraphModel model = build_graph_model(f.topology);
  EXPECT_EQ(model.nodes.size(), 3u);
  EXPECT_EQ(model.index_of.at(a), 1u);
  EXPECT_EQ(model.links[0].to, 1u);

  // An empty topology must pass through the whole build, adjacency included, without special care
  // by the caller.
  const GraphModel empty = build_graph_model({});
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.links.empty());
  EXPECT_TRUE(empty.index_of.empty());
  EXPECT_TRUE(build_model_adjacency(empty).outgoing.empty());
}

TEST(GraphModel, AdjacencyLeavesOutContainsAndRepeatsRepeatedLinks) {
  TopologyFixture f;
  const auto ns = f.node("Namespace", "shop");
  const auto svc = f.node("Service", "s", "shop");
  const auto pod = f.node("Pod", "p", "shop");
  f.link(ns, svc, "contains");
  f.link(svc, pod, "routes");
  f.link(svc, pod, "routes");
  const GraphModel model = build_graph_model(f.topology);
  const ModelAdjacency adjacency = build_model_adjacency(model);
  // The Namespace's only link is a "contains", so its list exists but is empty. Repeated links are
  // kept as repeated entries, and code that counts neighbours has to allow for that.
  EXPECT_TRUE(adjacency.outgoing[0].empty());
  EXPECT_EQ(adjacency.outgoing[1], (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(adjacency.incoming[2], (std::vector<std::size_t>{1, 1}));
}

// The kind matches in any case, the name only exactly. Two parts take the first node in model
// order whatever its namespace, so pod/web finds index 0 in b-first and not the one in default;
// three parts name the namespace first.
TEST(GraphModel, FindNodeByPath) {
  TopologyFixture f;
  f.node("Pod", "web", "b-first");
  f.node("Pod", "web", "default");
  f.node("Node", "web");
  const GraphModel model = build_graph_model(f.topology);
  const struct {
    const char* path;
    std::optional<std::size_t> found;
  } cases[] = {
      {"pod/web", 0},
      {"POD/web", 0},
      {"default/pod/web", 1},
      {"Node/web", 2},
      {"/Node/web", std::nullopt},  // cluster-scoped never has three parts
      {"web", std::nullopt},
      {"a/b/Pod/web", std::nullopt},
      {"Pod/WEB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(find_node_by_path(model, c.path), c.found);
  }
}

// Indexes: shop 0, nightly 1, nightly-1 2, b 3, a 4, z 5, y 6, data 7. The pods are added in an
// order that is neither by status nor by name, so the sort has to do the work.
TEST(GraphModel, PodsBehindWalkForwardThenDirectIncomingInStatusOrder) {
  TopologyFixture f;
  const auto ns = f.node("Namespace", "shop");
  const auto cron = f.node("CronJob", "nightly", "shop");
  const auto job = f.node("Job", "nightly-1", "shop");
  const auto b = f.node("Pod", "b", "shop", "Ready");
  const auto a = f.node("Pod", "a", "shop", "Unknown");
  const auto z = f.node("Pod", "z", "shop", "Warning");
  const auto y = f.node("Pod", "y", "shop", "Failed");
  const auto claim = f.node("PersistentVolumeClaim", "data", "shop");
  f.link(ns, cron, "contains");
  f.link(ns, b, "contains");
  f.link(cron, job, "owns");
  for (const auto& pod : {b, a, z, y}) f.link(job, pod, "owns");
  f.link(a, claim, "mounts");
  f.link(y, claim, "mounts");
  const GraphModel model = build_graph_model(f.topology);
  const ModelAdjacency adjacency = build_model_adjacency(model);
  const auto names = [&](const std::vector<std::size_t>& pods) {
    std::vector<std::string> out;
    for (const auto p : pods) out.push_back(model.nodes[p].name);
    return out;
  };
  // The CronJob reaches its pods in two steps, through the Job. Ranks order them: y Failed 0, z
  // Warning 1, a Unknown 2, b Ready 3.
  EXPECT_EQ(names(pods_behind(model, adjacency, 1)),
            (std::vector<std::string>{"y", "z", "a", "b"}));
  // The claim has no outgoing links, so the pods that point straight at it are used.
  EXPECT_EQ(names(pods_behind(model, adjacency, 7)), (std::vector<std::string>{"y", "a"}));
  // A pod stands for itself.
  EXPECT_EQ(names(pods_behind(model, adjacency, 3)), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(pods_behind(model, adjacency, 0).empty());  // contains is not followed
  // An index beyond the model gives an empty list, not an error.
  EXPECT_TRUE(pods_behind(model, adjacency, 99).empty());
}

TEST(GraphModel, CountsOrderByCountThenName) {
  TopologyFixture f;
  for (int i = 0; i < 3; ++i) f.node("Pod", "w" + std::to_string(i), "web");
  for (int i = 0; i < 3; ++i) f.node("Service", "a" + std::to_string(i), "api");
  for (int i = 0; i < 5; ++i) f.node("Pod", "d" + std::to_string(i), "db");
  f.node("Node", "n1");
  const auto counts = namespace_and_kind_counts(f.topology.nodes);
  // api and web both have 3, so the name decides. The cluster node has no namespace and is counted
  // under kinds only.
  EXPECT_EQ(counts.namespaces, (std::vector<NameCount>{{"db", 5}, {"api", 3}, {"web", 3}}));
  EXPECT_EQ(counts.kinds, (std::vector<NameCount>{{"Pod", 8}, {"Service", 3}, {"Node", 1}}));
}

// The builder adds a Namespace node for every namespace it read; one that
// holds none of the graph's kinds (kube-node-lease holds Leases only) is
// drawn, so it is listed and counted too.
TEST(GraphModel, NamespacesWithoutObjectsAreCounted) {
  TopologyFixture f;
  f.node("Namespace", "shop");
  f.node("Pod", "web-1", "shop");
  f.node("Namespace", "kube-node-lease");
  f.node("Namespace", "default");
  f.node("Service", "kubernetes", "default");
  const auto counts = namespace_and_kind_counts(f.topology.nodes);
  // A Namespace node lists its own name but is not counted as an object in it: shop has 1 for its
  // pod, not 2, and the lease namespace stays at 0.
  EXPECT_EQ(counts.namespaces,
            (std::vector<NameCount>{{"default", 1}, {"shop", 1}, {"kube-node-lease", 0}}));
}

// A figure is the sum of rates and errors over the pods a "routes" link leads to, directly or
// through Services. Pods without any rate are left out altogether, and a link that reaches no
// measured pod has no figure, which is not the same as zero.
TEST(GraphModel, RouteFigures) {
  TopologyFixture f;
  const auto ingress = f.node("Ingress", "edge", "shop");
  const auto svc = f.node("Service", "api", "shop");
  const auto quiet = f.node("Service", "quiet", "shop");
  const auto loop_a = f.node("Service", "loop-a", "shop");
  const auto loop_b = f.node("Service", "loop-b", "shop");
  const auto p1 = f.node("Pod", "p1", "shop");
  f.last().network_in = 10;
  const auto p2 = f.node("Pod", "p2", "shop");
  f.last().network_errors = 3;
  const auto p3 = f.node("Pod", "p3", "shop");
  f.last().network_in = 100;
  f.last().network_out = 50;
  f.last().network_errors = 2;
  const auto deploy = f.node("Deployment", "d", "shop");
  f.link(ingress, svc, "routes");    // 0: through a Service to p1 and p2
  f.link(svc, p1, "routes");         // 1
  f.link(svc, p2, "routes");         // 2: p2 has no rate
  f.link(quiet, p2, "routes");       // 3: only a pod without a rate
  f.link(svc, p3, "routes");         // 4: straight to a pod
  f.link(loop_a, loop_b, "routes");  // 5: a cycle without pods
  f.link(loop_b, loop_a, "routes");  // 6
  f.link(deploy, p3, "owns");        // 7
  const GraphModel model = build_graph_model(f.topology);
  const auto figures = link_traffic_figures(model);
  ASSERT_EQ(figures.size(), 8u);
  // 10 from p1 plus 100 + 50 from p3 make 160. The 2 errors are p3's; the 3 of p2 do not count
  // because it has no rate.
  EXPECT_EQ(figures[0], (RouteFigure{160, 2}));
  EXPECT_EQ(figures[1], (RouteFigure{10, 0}));
  EXPECT_FALSE(figures[2]);
  EXPECT_FALSE(figures[3]);
  EXPECT_EQ(figures[4], (RouteFigure{150, 2}));
  // The two Services route to each other, so the walk has to notice where it has been in order to
  // end.
  EXPECT_FALSE(figures[5]);
  // The pod behind this link has traffic, but only "routes" links carry figures.
  EXPECT_FALSE(figures[7]);
  const std::vector<std::size_t> pods{index_named(model, "Pod", "p1"),
                                      index_named(model, "Pod", "p2")};
  // The two 1s passed in are added to: p1 brings the rate to 11, and p2 adds nothing, not even its
  // errors.
  EXPECT_EQ(sum_pod_traffic(pods, model.nodes, 1, 1), (std::pair<double, double>{11, 1}));
}

TEST(MapOrderings, ContextsAttentionAndNames) {
  std::vector<ContextEntry> contexts{{"a", false}, {"b", false}, {"c", true}};
  // The comparison looks only at the current flag, so a and b count as equal and the stable sort
  // keeps them in their given order.
  std::stable_sort(contexts.begin(), contexts.end(), current_context_first);
  EXPECT_EQ(contexts[0].name, "c");
  EXPECT_EQ(contexts[1].name, "a");
  EXPECT_EQ(contexts[2].name, "b");

  TopologyFixture f;
  f.node("Pod", "node-9", "x", "Failed");
  f.last().restarts = 2;
  f.node("Pod", "node-10", "x", "Failed");
  f.last().restarts = 2;
  f.node("Pod", "none", "x", "Failed");
  f.node("Pod", "warn", "x", "Warning");
  f.last().restarts = 50;
  f.node("Pod", "neg", "x", "Failed");
  f.last().restarts = 0xFFFFFFFFu;  // -1 as a signed count
  const GraphModel model = build_graph_model(f.topology);
  std::vector<std::size_t> order{0, 1, 2, 3, 4};
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return attention_order(model, a, b); });
  // Status comes first, so warn is last despite 50 restarts. Among the Failed, more restarts come
  // first; node-10 precedes node-9 because names compare as text. The pod without a count stands
  // before the one that reads as -1, although "neg" sorts before "none" by name.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0, 2, 4, 3}));

  TopologyFixture g;
  g.node("StatefulSet", "web", "x");
  g.node("Deployment", "web", "x");
  // With equal names the kind decides: Deployment before StatefulSet.
  EXPECT_TRUE(node_name_kind_order(g.topology.nodes, 1, 0));
  EXPECT_FALSE(node_name_kind_order(g.topology.nodes, 0, 1));
}

// With plain < a NaN would count as equal to every number while the numbers differ among
// themselves. That breaks the ordering std::stable_sort requires, so NaN gets a fixed place after
// all numbers.
TEST(MapOrderings, NaNKeysSortAfterNumbersAsAStrictWeakOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(compare_float_keys(1, 2), -1);
  EXPECT_EQ(compare_float_keys(2, 1), 1);
  EXPECT_EQ(compare_float_keys(nan, 1), 1);
  EXPECT_EQ(compare_float_keys(1, nan), -1);
  // Two NaNs are equal as keys, which lets the name break the tie in the sort below.
  EXPECT_EQ(compare_float_keys(nan, nan), 0);
  TopologyFixture f;
  // Names run backwards against the indexes, so ties left in input order would fail the check.
  for (const char* name : {"e", "d", "c", "b", "a"}) f.node("Pod", name, "x");
  const std::vector<float> keys{nan, 2, nan, 1, 2};
  std::vector<std::size_t> order{0, 1, 2, 3, 4};
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return layout_sort_cmp(keys[a], keys[b], f.topology.nodes, a, b);
  });
  // 1 first; the two 2s by name (a before d); the NaNs last by name (c before e).
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 1, 2, 0}));
}

}  // namespace
}  // namespace tarvelin::app

// The five views, the focus, the filter step, the selection chain, the
// attention list and the label figures; expectations hand-checked.

#include "app/map/model/map_views.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::TopologyFixture;

// A small shop: a namespace, an Ingress, two Services (one with no pods), a
// Deployment with a ReplicaSet and two pods (one failed), a claim mounted by
// the failed pod, an unmounted claim, a ConfigMap, a Secret and two Nodes.
struct Shop {
  // Links are made with the strings node returns, not with names: the Service and the Deployment
  // are both called web. lonely, spare, secret, prod_pod and other_ns get no link, so a view that
  // only follows links can't reach them.
  Shop() {
    ns = f.node("Namespace", "shop");
    other_ns = f.node("Namespace", "prod", std::nullopt, "Failed");
    ingress = f.node("Ingress", "edge", "shop");
    svc = f.node("Service", "web", "shop");
    lonely = f.node("Service", "lonely", "shop");
    deploy = f.node("Deployment", "web", "shop");
    rs = f.node("ReplicaSet", "web-1", "shop");
    bad = f.node("Pod", "web-1-bad", "shop", "Failed");
    good = f.node("Pod", "web-1-good", "shop", "Ready");
    claim = f.node("PersistentVolumeClaim", "data", "shop");
    spare = f.node("PersistentVolumeClaim", "spare", "shop");
    config = f.node("ConfigMap", "settings", "shop");
    secret = f.node("Secret", "token", "shop");
    n1 = f.node("Node", "n1");
    n2 = f.node("Node", "n2", std::nullopt, "Unknown");
    prod_pod = f.node("Pod", "api", "prod");
    f.link(ns, svc, "contains");
    f.link(ns, bad, "contains");
    f.link(ingress, svc, "routes");
    f.link(svc, bad, "routes");
    f.link(svc, good, "routes");
    f.link(deploy, rs, "owns");
    f.link(rs, bad, "owns");
    f.link(rs, good, "owns");
    f.link(bad, n1, "schedules");
    f.link(good, n2, "schedules");
    f.link(bad, claim, "mounts");
    f.link(good, config, "mounts");
    // Built last, from the finished topology, and in this order, as the adjacency is made from the
    // model.
    model = build_graph_model(f.topology);
    adjacency = build_model_adjacency(model);
  }
  // Gives the visible nodes as kind/name strings, without the namespace. These pairs are unique in
  // this shop, so the size of the set also counts the visible nodes.
  std::set<std::string> shown(const GraphFilters& filters) const {
    const NodeMask mask = visible_nodes_for_view(model, adjacency, filters);
    std::set<std::string> out;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) out.insert(model.nodes[i].kind + "/" + model.nodes[i].name);
    }
    return out;
  }
  TopologyFixture f;
  std::string ns, other_ns, ingress, svc, lonely, deploy, rs, bad, good, claim, spare, config,
      secret, n1, n2, prod_pod;
  GraphModel model;
  ModelAdjacency adjacency;
};

using Names = std::set<std::string>;

// The expected sets are exact, so they also pin what stays out. Failures stops one link from the
// failed pod: web-1-good, two links away, is missing, and so is prod, a Failed Namespace. Config
// and storage omits Secret/token, which nothing mounts.
TEST(MapViews, EachViewShowsItsOwnSet) {
  const Shop shop;
  const struct {
    const char* name;
    GraphView view;
    Names expected;
  } cases[] = {
      {"failures: the failed pod, its owner, Service, Node and claim, no Namespace",
       GraphView::Failures,
       {"Pod/web-1-bad", "ReplicaSet/web-1", "Service/web", "Node/n1",
        "PersistentVolumeClaim/data"}},
      {"traffic path: every Ingress and Service and what they route to",
       GraphView::TrafficPath,
       {"Ingress/edge", "Service/web", "Service/lonely", "Pod/web-1-bad", "Pod/web-1-good"}},
      {"placement: pods and nodes",
       GraphView::Placement,
       {"Pod/web-1-bad", "Pod/web-1-good", "Pod/api", "Node/n1", "Node/n2"}},
      {"config and storage: mounts, owners of mounting pods, every claim",
       GraphView::ConfigStorage,
       {"Pod/web-1-bad", "Pod/web-1-good", "PersistentVolumeClaim/data", "ConfigMap/settings",
        "ReplicaSet/web-1", "PersistentVolumeClaim/spare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFilters filters;
    filters.view = c.view;
    EXPECT_EQ(shop.shown(filters), c.expected);
  }
  GraphFilters all;
  EXPECT_EQ(shop.shown(all).size(), shop.model.nodes.size());
  all.view = static_cast<GraphView>(9);  // any other value shows everything
  EXPECT_EQ(shop.shown(all).size(), shop.model.nodes.size());
}

// The one Failed object is a Namespace, so the view has no starting point and the mask stays empty
// instead of falling back to the whole map.
TEST(MapViews, FailuresOfAHealthyClusterShowNothing) {
  TopologyFixture f;
  f.node("Namespace", "x", std::nullopt, "Failed");  // not a seed
  f.node("Pod", "p", "x");
  const GraphModel model = build_graph_model(f.topology);
  GraphFilters filters;
  filters.view = GraphView::Failures;
  EXPECT_EQ(mask_count(visible_nodes_for_view(model, build_model_adjacency(model), filters)), 0u);
}

TEST(MapViews, FocusMatchesNamesIgnoringCaseWithADepth) {
  const Shop shop;
  GraphFilters filters;
  filters.focus = "  WEB-1-BAD ";
  filters.focus_depth = 0;  // counts as 1
  EXPECT_EQ(shop.shown(filters), (Names{"Pod/web-1-bad", "Service/web", "ReplicaSet/web-1",
                                        "Node/n1", "PersistentVolumeClaim/data"}));
  // Two links out: web-1-bad to Service web to Ingress edge, and web-1-bad to ReplicaSet web-1 to
  // Deployment web.
  filters.focus_depth = 2;
  EXPECT_TRUE(shop.shown(filters).contains("Ingress/edge"));
  EXPECT_TRUE(shop.shown(filters).contains("Deployment/web"));
  // Blanks alone count as no focus, unlike the text below that matches nothing and empties the
  // map.
  filters.focus = "   ";
  EXPECT_EQ(shop.shown(filters).size(), shop.model.nodes.size());
  filters.focus = "shop";  // a Namespace object brings in none of its members
  EXPECT_EQ(shop.shown(filters), (Names{"Namespace/shop"}));
  filters.focus = "nothing-matches";
  EXPECT_TRUE(shop.shown(filters).empty());
}

TEST(MapViews, FilterStep) {
  const Shop shop;
  const auto with = [](auto change) {
    GraphFilters filters;
    change(filters);
    return filters;
  };
  // Hide healthy keeps Ready Namespace objects and Unknown objects.
  const Names healthy_hidden = shop.shown(with([](GraphFilters& f) { f.hide_healthy = true; }));
  EXPECT_TRUE(healthy_hidden.contains("Namespace/shop"));
  EXPECT_TRUE(healthy_hidden.contains("Node/n2"));
  EXPECT_FALSE(healthy_hidden.contains("Node/n1"));
  EXPECT_FALSE(healthy_hidden.contains("Pod/web-1-good"));
  // Hide config keeps every other kind.
  const Names config_hidden =
      shop.shown(with([](GraphFilters& f) { f.hide_config_storage = true; }));
  EXPECT_FALSE(config_hidden.contains("ConfigMap/settings"));
  EXPECT_FALSE(config_hidden.contains("Secret/token"));
  EXPECT_FALSE(config_hidden.contains("PersistentVolumeClaim/data"));
  EXPECT_TRUE(config_hidden.contains("Pod/web-1-bad"));
  // Chosen namespaces keep cluster Nodes and their own Namespace objects.
  const Names shop_only = shop.shown(with([](GraphFilters& f) { f.namespaces = {"shop"}; }));
  // A Namespace object is matched by its own name, and n1 passes without a namespace; api falls
  // out because it lives in prod.
  EXPECT_TRUE(shop_only.contains("Namespace/shop"));
  EXPECT_FALSE(shop_only.contains("Namespace/prod"));
  EXPECT_TRUE(shop_only.contains("Node/n1"));
  EXPECT_FALSE(shop_only.contains("Pod/api"));
  // Chosen kinds apply to Namespace objects too.
  EXPECT_EQ(shop.shown(with([](GraphFilters& f) {
    // Both conditions must hold: Namespace/shop fails on the kind, Pod/api on the namespace.
    f.kinds = {"Pod"};
    f.namespaces = {"shop"};
  })),
            (Names{"Pod/web-1-bad", "Pod/web-1-good"}));
  // A node hidden by a filter still widens the failures view.
  EXPECT_TRUE(shop.shown(with([](GraphFilters& f) {
    // The view is worked out before the filters: web-1-bad pulls in its neighbours, then the kinds
    // remove the pod, its ReplicaSet and its claim. Filtering first would leave no failed pod to
    // start from.
    f.view = GraphView::Failures;
    f.kinds = {"Node", "Service"};
  })) == (Names{"Node/n1", "Service/web"}));
}

TEST(MapViews, SelectionChainFollowsLinksBothWaysOrDownstreamOnly) {
  const Shop shop;
  // Masks are indexed by position in model.nodes, so the id is turned into an index first.
  const std::size_t rs = shop.model.index_of.at(shop.rs);
  const auto names = [&](const NodeMask& mask) {
    Names out;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) out.insert(shop.model.nodes[i].name);
    }
    return out;
  };
  EXPECT_EQ(names(selection_chain_mask(shop.adjacency, rs, true)),
            (Names{"web-1", "web-1-bad", "web-1-good", "n1", "n2", "data", "settings"}));
  // With false the upstream owner joins in: web is the Deployment. The walk up doesn't start again
  // from the pods found on the way down, or edge and shop would appear too.
  EXPECT_EQ(names(selection_chain_mask(shop.adjacency, rs, false)),
            (Names{"web", "web-1", "web-1-bad", "web-1-good", "n1", "n2", "data", "settings"}));
  // An index past the end gives an empty mask.
  EXPECT_EQ(mask_count(selection_chain_mask(shop.adjacency, 999, false)), 0u);
}

TEST(MapViews, AttentionListOrdersFailuresBeforeWarnings) {
  TopologyFixture f;
  f.node("Pod", "w", "x", "Warning");
  // last() is the node just added, so restarts must be set right after its node call.
  f.last().restarts = 99;
  f.node("Pod", "three", "x", "Failed");
  f.last().restarts = 3;
  f.node("Pod", "ten", "x", "Failed");
  f.last().restarts = 10;
  f.node("Namespace", "x", std::nullopt, "Failed");
  f.node("Pod", "ok", "x");
  const GraphModel model = build_graph_model(f.topology);
  // Positions follow the node calls. Failed comes first, by falling restarts: ten, three, then the
  // Namespace with none set. The Warning pod follows despite its 99 restarts, and ok is left out.
  EXPECT_EQ(attention_list(model), (std::vector<std::size_t>{2, 1, 3, 0}));
}

// Case doesn't matter, and storage and net work as short forms. An unknown name gives nullopt
// rather than a default.
TEST(MapViews, PresetNames) {
  EXPECT_EQ(parse_graph_view("TRAFFIC-PATH"), GraphView::TrafficPath);
  EXPECT_EQ(parse_graph_view("Config-Storage"), GraphView::ConfigStorage);
  EXPECT_EQ(parse_graph_view("storage"), GraphView::ConfigStorage);
  EXPECT_EQ(parse_graph_view("graph"), std::nullopt);
  EXPECT_EQ(parse_graph_size_mode("MEMORY"), SizeMode::Memory);
  EXPECT_EQ(parse_graph_size_mode("net"), SizeMode::Network);
  EXPECT_EQ(parse_graph_size_mode("disk"), std::nullopt);
}

TEST(MapViews, LabelFigures) {
  const struct {
    // The unit is picked before rounding: 1048575 is one byte short of a MiB, so it stays in KiB,
    // and 1023.999 prints as 1024.0.
    double bytes;
    const char* text;
  } bytes[] = {{512, "512 B"},       {1024, "1.0 KiB"},        {1048575, "1024.0 KiB"},
               {1048576, "1.0 MiB"}, {1073741824, "1.00 GiB"}, {0, "0 B"}};
  for (const auto& c : bytes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_graph_bytes(c.bytes), c.text);
  }
  // From 1000 on, the value is divided by 1000 and put in at each {value}; below that the pattern
  // is not used.
  EXPECT_EQ(format_graph_cpu("{value} cores", 1000), "1.00 cores");
  EXPECT_EQ(format_graph_cpu("{value} cores", 1500), "1.50 cores");
  EXPECT_EQ(format_graph_cpu("{value} / {value}", 2000), "2.00 / 2.00");
  EXPECT_EQ(format_graph_cpu("{value} cores", 250), "250m");
  // 999.7 is below 1000, so it keeps the m form and is then rounded up.
  EXPECT_EQ(format_graph_cpu("{value} cores", 999.7), "1000m");
}

}  // namespace
}  // namespace tarvelin::app

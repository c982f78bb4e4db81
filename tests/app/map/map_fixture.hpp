/*
 * Builds topologies for the map tests, by hand through TopologyFixture or in bulk through
 * sample_cluster, and turns them into models. The id that node() returns is what link() takes for
 * its ends, so nodes are added before their links. The order of node() calls becomes the model's
 * index order, and many expected values in the tests rest on that. shuffled() reorders a finished
 * topology for tests in which that order must not matter.
 */
#pragma once

// Small topologies for the map tests, written the way the relationship
// graph builds them (ids context/kind/namespace/name, relation words).

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "app/map/model/graph_model.hpp"
#include "core/graph/graph_records.hpp"

namespace tarvelin::app::testing {

// Uses the same id function as the core code, so ids in tests cannot drift from its format.
// Cluster-scoped kinds pass no namespace.
inline std::string node_id(std::string_view kind, std::optional<std::string_view> ns,
                           std::string_view name, std::string_view context = "ctx") {
  return core::topology_node_id(context, kind, ns, name);
}

// Checks nothing on purpose: repeated ids and links to unknown ids are accepted, because tests
// need both.
class TopologyFixture {
 public:
  // Returns the new node's id.
  std::string node(std::string_view kind, std::string_view name,
                   std::optional<std::string_view> ns = std::nullopt,
                   std::string_view status = "Ready", std::string_view context = "ctx") {
    core::TopologyNode n;
    n.id = node_id(kind, ns, name, context);
    n.kind = kind;
    n.kind_label = kind;
    n.name = name;
    n.context = context;
    // Stays unset for cluster-scoped nodes, which differs from an empty name.
    if (ns) n.namespace_name = std::string(*ns);
    n.status = status;
    topology.nodes.push_back(n);
    return topology.nodes.back().id;
  }
  // For fields that node() has no parameter for. The reference is good only until the next node()
  // call, which may move the vector, and needs at least one node.
  core::TopologyNode& last() { return topology.nodes.back(); }
  void link(const std::string& source, const std::string& target, std::string_view relation) {
    topology.links.push_back({source, target, std::string(relation), std::string(relation)});
  }

  core::Topology topology;
};

inline std::shared_ptr<const GraphModel> model_of(core::Topology topology) {
  return std::make_shared<const GraphModel>(build_graph_model(std::move(topology)));
}

// Returns the first match and ignores namespace and context, so it suits names that occur once.
// Without a match the result is nodes.size(), one past the last valid index.
inline std::size_t index_named(const GraphModel& model, std::string_view kind,
                               std::string_view name) {
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (model.nodes[i].kind == kind && model.nodes[i].name == name) return i;
  }
  return model.nodes.size();
}

// A namespace with Deployments, ReplicaSets, pods, Services, an Ingress and
// config per `width`; every part linked as the graph links it.
inline core::Topology sample_cluster(int namespaces, int pods_per_deployment, int deployments = 3,
                                     int cluster_nodes = 4) {
  TopologyFixture f;
  std::vector<std::string> hosts;
  for (int h = 0; h < cluster_nodes; ++h)
    hosts.push_back(f.node("Node", "node-" + std::to_string(h)));
  for (int n = 0; n < namespaces; ++n) {
    const std::string ns = "ns-" + std::to_string(n);
    const std::string ns_id = f.node("Namespace", ns);
    const std::string ingress = f.node("Ingress", "edge", ns);
    const std::string config = f.node("ConfigMap", "settings", ns);
    for (int d = 0; d < deployments; ++d) {
      const std::string app = "app-" + std::to_string(d);
      const std::string deploy = f.node("Deployment", app, ns);
      const std::string service = f.node("Service", app, ns);
      f.link(ns_id, deploy, "contains");
      f.link(ingress, service, "routes");
      for (int p = 0; p < pods_per_deployment; ++p) {
        // Failed is tested first and wins where both rules fit. With four pods, p 2 is Warning, p
        // 3 is Failed and the others are Ready.
        const std::string status = (p % 11 == 3) ? "Failed" : (p % 7 == 2 ? "Warning" : "Ready");
        const std::string pod = f.node("Pod", app + "-pod-" + std::to_string(p), ns, status);
        f.last().network_in = 100.0 * (p + 1);
        f.last().network_out = 50.0;
        f.last().restarts = static_cast<std::uint32_t>(p % 5);
        f.link(deploy, pod, "owns");
        f.link(service, pod, "routes");
        // Deals pods out to the hosts in turn, shifted by one per namespace: pod 3 of ns-1 goes to
        // host (1 + 3) % 4 = 0. As soon as there are pods, cluster_nodes must be at least 1.
        f.link(pod, hosts[static_cast<std::size_t>((n + p) % cluster_nodes)], "schedules");
        if (p % 4 == 0) f.link(pod, config, "mounts");
        f.link(ns_id, pod, "contains");
      }
    }
  }
  return f.topology;
}

// The same nodes and links in another order.
inline core::Topology shuffled(core::Topology topology, unsigned seed) {
  // Works on its own copy. The seed makes a run repeatable with one standard library; another may
  // shuffle differently, so tests should not expect a particular order.
  std::mt19937 random(seed);
  std::shuffle(topology.nodes.begin(), topology.nodes.end(), random);
  std::shuffle(topology.links.begin(), topology.links.end(), random);
  return topology;
}

}  // namespace tarvelin::app::testing

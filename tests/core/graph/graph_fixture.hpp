/*
 * Turns JSON files into the inputs of a graph build, and a finished topology into plain values
 * that a test can compare. load_graph_fixture reads the items and sort_graph_fixture distributes
 * them by kind and namespace, ready for the core functions. graph_id and expand_links bring short
 * expected names into full form, to be matched against what ids_of, links_of and find_node take
 * from the topology.
 */
#pragma once

// The graph tests' fixtures: the JSON List files of a folder under
// tests/support/fixtures/graph, sorted into what one build reads, and short
// node ids for expected values.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/graph/graph_inputs.hpp"
#include "core/graph/graph_reads.hpp"
#include "core/graph/graph_records.hpp"

namespace tarvelin::test {

// The build has to define TARVELIN_SOURCE_DIR as a string; with it the tests do not depend on the
// working directory.
inline std::filesystem::path graph_fixture_dir(const std::string& name) {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/support/fixtures/graph" / name;
}

// Every item of every List file of the folder, files in name order.
inline std::vector<nlohmann::json> load_graph_fixture(const std::string& name) {
  std::vector<std::filesystem::path> files;
  // Entries are not filtered, so everything in the folder must be a JSON file with an items array;
  // anything else makes the parse or at() below throw.
  for (const auto& entry : std::filesystem::directory_iterator(graph_fixture_dir(name)))
    files.push_back(entry.path());
  // Directory iteration has no specified order, and tests compare ordered lists and pick objects
  // by index.
  std::ranges::sort(files);
  std::vector<nlohmann::json> items;
  for (const auto& file : files) {
    std::ifstream in(file);
    const nlohmann::json list = nlohmann::json::parse(in);
    for (const auto& item : list.at("items")) items.push_back(item);
  }
  return items;
}

// Nodes belong to the whole cluster and are kept apart from the objects grouped by namespace name.
struct GraphFixture {
  std::vector<nlohmann::json> nodes;
  std::map<std::string, core::NamespaceObjects> namespaces;
};

inline GraphFixture sort_graph_fixture(const std::vector<nlohmann::json>& items) {
  GraphFixture out;
  // Metrics are collected first because pod_metrics_by_name takes a namespace's whole list at
  // once.
  std::map<std::string, std::vector<nlohmann::json>> metrics;
  for (const auto& item : items) {
    const std::string kind = item.value("kind", "");
    if (kind == "Node") {
      out.nodes.push_back(item);
      continue;
    }
    // Namespace items are dropped; the builder is given the namespace by name instead.
    if (kind == "Namespace") continue;
    // An item that gets here needs a metadata object; without a namespace in it, the item is filed
    // under "default".
    const std::string ns = item["metadata"].value("namespace", "default");
    core::NamespaceObjects& o = out.namespaces[ns];
    if (kind == "Pod")
      o.pods.push_back(item);
    else if (kind == "Service")
      o.services.push_back(item);
    else if (kind == "Ingress")
      o.ingresses.push_back(item);
    else if (kind == "Deployment")
      o.deployments.push_back(item);
    else if (kind == "StatefulSet")
      o.statefulsets.push_back(item);
    else if (kind == "DaemonSet")
      o.daemonsets.push_back(item);
    else if (kind == "ReplicaSet")
      o.replicasets.push_back(item);
    else if (kind == "CronJob")
      o.cronjobs.push_back(item);
    else if (kind == "Job")
      o.jobs.push_back(item);
    else if (kind == "PersistentVolumeClaim")
      o.persistentvolumeclaims.push_back(item);
    else if (kind == "Event")
      o.events.push_back(item);
    else if (kind == "PodMetrics")
      metrics[ns].push_back(item);
    else
      ADD_FAILURE() << "fixture kind the graph does not read: " << kind;
  }
  for (const auto& [ns, list] : metrics)
    out.namespaces[ns].pod_metrics = core::pod_metrics_by_name(list);
  return out;
}

// "Pod/web" -> "prod/Pod/shop/web"; cluster kinds get the empty namespace part.
inline std::string graph_id(const std::string& kind_and_name, const std::string& context = "prod",
                            const std::string& ns = "shop") {
  // Only the first slash splits, so the text must start with the kind.
  const auto slash = kind_and_name.find('/');
  const std::string kind = kind_and_name.substr(0, slash);
  const std::string name = kind_and_name.substr(slash + 1);
  const bool cluster = kind == "Node" || kind == "Namespace";
  // For cluster kinds the ns argument is ignored.
  return core::topology_node_id(context, kind,
                                cluster ? std::nullopt : std::optional<std::string_view>(ns), name);
}

// Holds short or full ids alike. Equality lets whole vectors be compared, and the stream operator
// makes failures readable, as in "a -owns-> b".
struct ShortLink {
  std::string source;
  std::string target;
  std::string relation;
  friend bool operator==(const ShortLink&, const ShortLink&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ShortLink& l) {
    return out << l.source << " -" << l.relation << "-> " << l.target;
  }
};

// Both ends get the same context and namespace.
inline std::vector<ShortLink> expand_links(const std::vector<ShortLink>& links,
                                           const std::string& context = "prod",
                                           const std::string& ns = "shop") {
  std::vector<ShortLink> out;
  for (const auto& l : links)
    out.push_back({graph_id(l.source, context, ns), graph_id(l.target, context, ns), l.relation});
  return out;
}

// Keeps the topology's order and drops the other link fields.
inline std::vector<ShortLink> links_of(const core::Topology& topology) {
  std::vector<ShortLink> out;
  for (const auto& l : topology.links) out.push_back({l.source, l.target, l.relation});
  return out;
}

inline std::vector<std::string> ids_of(const core::Topology& topology) {
  std::vector<std::string> out;
  for (const auto& n : topology.nodes) out.push_back(n.id);
  return out;
}

// Returns the first match, or null. The pointer refers into the topology, so it is valid only
// while that object lives unchanged.
inline const core::TopologyNode* find_node(const core::Topology& topology, const std::string& id) {
  for (const auto& n : topology.nodes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

}  // namespace tarvelin::test

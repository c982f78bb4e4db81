/*
 * Builds the indexed graph model from a topology and answers questions about it: lookups by id or
 * path, the Pods behind an object, counts, and traffic for routes links. build_graph_model
 * resolves link ends to node indices once, and the other functions work on those indices, which
 * hold only for the model they came from. Adjacency lists are built separately from a finished
 * model and passed in beside it.
 */
#include "app/map/model/graph_model.hpp"

#include <algorithm>
#include <map>

#include "app/map/model/map_orderings.hpp"

namespace tarvelin::app {
namespace {

// Folds only A to Z, so it does not depend on the locale; other bytes must match exactly.
bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<NameCount> ordered_counts(
    const std::map<std::string, std::size_t, std::less<>>& counts) {
  std::vector<NameCount> out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) out.push_back({name, count});
  std::stable_sort(out.begin(), out.end(), count_then_name);
  return out;
}

}  // namespace

std::uint8_t status_rank(std::string_view status) {
  if (status == "Failed") return 0;
  if (status == "Warning") return 1;
  if (status == "Ready") return 3;
  // Any other status ranks between Warning and Ready.
  return 2;
}

std::vector<std::uint8_t> node_status_ranks(std::span<const core::TopologyNode> nodes) {
  std::vector<std::uint8_t> ranks;
  ranks.reserve(nodes.size());
  for (const auto& node : nodes) ranks.push_back(status_rank(node.status));
  return ranks;
}

NodeIdIndex node_id_index(std::span<const core::TopologyNode> nodes) {
  NodeIdIndex index;
  index.reserve(nodes.size());
  // When an id occurs twice, the later node wins, and links to that id resolve to it.
  for (std::size_t i = 0; i < nodes.size(); ++i) index.insert_or_assign(nodes[i].id, i);
  return index;
}

void sort_node_ids(GraphModel& model) {
  const auto& nodes = model.nodes;
  model.by_id.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) model.by_id[i] = i;
  std::sort(model.by_id.begin(), model.by_id.end(),
            [&](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; });
  model.id_rank.assign(nodes.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < model.by_id.size(); ++k) {
    // Equal ids share a rank, so comparing ranks gives the same answer as comparing ids. The ids
    // b, a, b get the ranks 1, 0, 1.
    if (k > 0 && nodes[model.by_id[k]].id != nodes[model.by_id[k - 1]].id) ++rank;
    model.id_rank[model.by_id[k]] = rank;
  }
}

GraphModel build_graph_model(core::Topology topology) {
  GraphModel model;
  model.status_ranks = node_status_ranks(topology.nodes);
  model.index_of = node_id_index(topology.nodes);
  model.owner_of.assign(topology.nodes.size(), std::nullopt);
  model.node_of.assign(topology.nodes.size(), std::nullopt);
  model.links.reserve(topology.links.size());
  for (const auto& link : topology.links) {
    const auto from = model.index_of.find(std::string_view(link.source));
    const auto to = model.index_of.find(std::string_view(link.target));
    // A link with an unknown end or relation word is dropped, so link indices of the model can
    // differ from those of the topology.
    if (from == model.index_of.end() || to == model.index_of.end()) continue;
    const auto relation = core::relation_from_word(link.relation);
    if (!relation) continue;
    // The first link wins: a later Owns link to the same target, or a later Schedules link from
    // the same source, stays in links but does not replace the recorded owner or host.
    if (*relation == Relation::Owns && !model.owner_of[to->second]) {
      model.owner_of[to->second] = from->second;
    } else if (*relation == Relation::Schedules && !model.node_of[from->second]) {
      model.node_of[from->second] = to->second;
    }
    model.links.push_back({from->second, to->second, *relation});
  }
  // Moved only now, since the steps above still read topology.nodes; sort_node_ids then needs them
  // in the model.
  model.nodes = std::move(topology.nodes);
  sort_node_ids(model);
  return model;
}

ModelAdjacency build_model_adjacency(const GraphModel& model) {
  ModelAdjacency adjacency;
  adjacency.outgoing.resize(model.nodes.size());
  adjacency.incoming.resize(model.nodes.size());
  for (const auto& link : model.links) {
    // Contains links are left out, so walks over the adjacency do not spread from a namespace to
    // its contents that way.
    if (link.relation == Relation::Contains) continue;
    adjacency.outgoing[link.from].push_back(link.to);
    adjacency.incoming[link.to].push_back(link.from);
  }
  return adjacency;
}

ModelPair build_model_pair(core::Topology topology) {
  auto model = std::make_shared<const GraphModel>(build_graph_model(std::move(topology)));
  auto adjacency = std::make_shared<const ModelAdjacency>(build_model_adjacency(*model));
  return {std::move(model), std::move(adjacency)};
}

// Accepts kind/name or namespace/kind/name, such as web/pod/api. The kind ignores ASCII case,
// while name and namespace must match exactly. Without a namespace the first match in model order
// is returned, whichever namespace it is in.
std::optional<std::size_t> find_node_by_path(const GraphModel& model, std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const bool with_namespace = parts.size() == 3;
  const std::string_view kind = parts[parts.size() - 2];
  const std::string_view name = parts.back();
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const auto& node = model.nodes[i];
    if (node.name != name || !equals_ascii_case(node.kind, kind)) continue;
    if (with_namespace && (!node.namespace_name || *node.namespace_name != parts[0])) continue;
    return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> index_of_node_id(const GraphModel& model, std::string_view id) {
  const auto found = model.index_of.find(id);
  if (found == model.index_of.end()) return std::nullopt;
  return found->second;
}

// Follows outgoing links through any number of objects and stops at Pods. A Pod stands for itself,
// and an index out of range gives an empty list.
std::vector<std::size_t> pods_behind(const GraphModel& model, const ModelAdjacency& adjacency,
                                     std::size_t index) {
  const std::size_t count = model.nodes.size();
  if (index >= count) return {};
  if (model.nodes[index].kind == "Pod") return {index};
  std::vector<bool> reached(count, false);
  std::vector<std::size_t> pods;
  std::vector<std::size_t> stack{index};
  reached[index] = true;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    for (const std::size_t next : adjacency.outgoing[at]) {
      if (reached[next]) continue;
      // Marked when found rather than when popped, so a cycle ends and no Pod is listed twice.
      reached[next] = true;
      if (model.nodes[next].kind == "Pod") {
        pods.push_back(next);
      } else {
        stack.push_back(next);
      }
    }
  }
  // Pods that link to the object itself, as a scheduled Pod does to its Node, are added too, but
  // only one step back.
  for (const std::size_t from : adjacency.incoming[index]) {
    if (reached[from] || model.nodes[from].kind != "Pod") continue;
    reached[from] = true;
    pods.push_back(from);
  }
  std::stable_sort(pods.begin(), pods.end(),
                   [&](std::size_t a, std::size_t b) { return pod_order(model, a, b); });
  return pods;
}

NamespaceKindCounts namespace_and_kind_counts(std::span<const core::TopologyNode> nodes) {
  std::map<std::string, std::size_t, std::less<>> namespaces;
  std::map<std::string, std::size_t, std::less<>> kinds;
  for (const auto& node : nodes) {
    if (node.namespace_name) ++namespaces[*node.namespace_name];
    // A namespace without objects of the graph's kinds is still drawn.
    if (node.kind == "Namespace" && !node.namespace_name) namespaces.try_emplace(node.name, 0);
    ++kinds[node.kind];
  }
  return {ordered_counts(namespaces), ordered_counts(kinds)};
}

// [SECTION] Traffic behind routes links

std::pair<double, double> sum_pod_traffic(std::span<const std::size_t> pods,
                                          std::span<const core::TopologyNode> nodes, double traffic,
                                          double errors) {
  for (const std::size_t pod : pods) {
    const auto& node = nodes[pod];
    // A Pod without either rate is skipped entirely, its errors included. One with a single rate
    // counts the other as zero.
    if (!node.network_in && !node.network_out) continue;
    traffic += node.network_in.value_or(0) + node.network_out.value_or(0);
    errors += node.network_errors.value_or(0);
  }
  return {traffic, errors};
}

std::vector<std::vector<std::size_t>> routes_adjacency(const GraphModel& model) {
  std::vector<std::vector<std::size_t>> routes(model.nodes.size());
  for (const auto& link : model.links) {
    if (link.relation == Relation::Routes) routes[link.from].push_back(link.to);
  }
  return routes;
}

std::vector<std::optional<RouteFigure>> route_figures(
    const GraphModel& model, const std::vector<std::vector<std::size_t>>& routes) {
  // One entry per model link, at the same index; links other than Routes stay empty.
  std::vector<std::optional<RouteFigure>> figures(model.links.size());
  std::vector<bool> visited;
  std::vector<std::size_t> stack;
  std::vector<std::size_t> pods;
  for (std::size_t l = 0; l < model.links.size(); ++l) {
    const auto& link = model.links[l];
    if (link.relation != Relation::Routes) continue;
    visited.assign(model.nodes.size(), false);
    stack.assign(1, link.to);
    pods.clear();
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      // A node can be on the stack more than once, so it is checked when popped. A Pod reached
      // over two paths is counted once per link.
      if (visited[at]) continue;
      visited[at] = true;
      if (model.nodes[at].kind == "Pod") {
        pods.push_back(at);
        continue;
      }
      stack.insert(stack.end(), routes[at].begin(), routes[at].end());
    }
    const bool any_rate = std::any_of(pods.begin(), pods.end(), [&](std::size_t pod) {
      return model.nodes[pod].network_in || model.nodes[pod].network_out;
    });
    // Leaves the figure empty when no Pod reports a rate, which keeps unknown traffic apart from a
    // measured zero.
    if (!any_rate) continue;
    const auto [traffic, errors] = sum_pod_traffic(pods, model.nodes, 0, 0);
    figures[l] = RouteFigure{traffic, errors};
  }
  return figures;
}

std::vector<std::optional<RouteFigure>> link_traffic_figures(const GraphModel& model) {
  return route_figures(model, routes_adjacency(model));
}

}  // namespace tarvelin::app

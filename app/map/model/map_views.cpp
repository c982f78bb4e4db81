/*
 * Turns a model, its adjacency and the user's filters into one visible flag per node.
 * visible_nodes_for_view builds the mask of the chosen view and, when there is focus text, a
 * second mask grown from the matching names, then puts each node through passes_filters. The walks
 * follow adjacency lists that hold no contains links, so a namespace does not pull in its members.
 * The selection chain, the attention list, the parsers and the label formats stand beside that
 * path and share no state with it.
 */
#include "app/map/model/map_views.hpp"

#include <algorithm>
#include <cstdio>

#include "app/map/model/map_orderings.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

bool is_config_or_claim(std::string_view kind) {
  return kind == "Secret" || kind == "PersistentVolumeClaim" || kind == "ConfigMap";
}

// Builds the base mask of a view, one flag per node; focus and filters can later only take nodes
// away from it.
NodeMask view_mask(const GraphModel& model, const ModelAdjacency& adjacency, GraphView view) {
  const std::size_t count = model.nodes.size();
  switch (view) {
    case GraphView::Failures: {
      NodeMask mask = neighbourhood_mask(adjacency, failure_seeds(model), 1);
      // The seeds already leave namespaces out; this pass clears one that the widening reached
      // over a link.
      for (std::size_t i = 0; i < count; ++i) {
        if (model.nodes[i].kind == "Namespace") mask[i] = false;
      }
      return mask;
    }
    case GraphView::TrafficPath: {
      NodeMask mask(count, false);
      for (std::size_t i = 0; i < count; ++i) {
        mask[i] = model.nodes[i].kind == "Ingress" || model.nodes[i].kind == "Service";
      }
      for (const auto& link : model.links) {
        // The target of a routes link joins whatever its kind, so what stands behind a Service
        // shows along with it.
        if (link.relation == Relation::Routes) mask[link.to] = true;
      }
      return mask;
    }
    case GraphView::Placement:
      return placement_kinds(model.nodes);
    case GraphView::ConfigStorage: {
      NodeMask mask(count, false);
      for (const auto& link : model.links) {
        if (link.relation != Relation::Mounts) continue;
        mask[link.from] = true;
        mask[link.to] = true;
      }
      // In index order: an owner marked here is seen later only if it is a
      // Pod, which owners are not.
      for (std::size_t i = 0; i < count; ++i) {
        // Ownership is followed one level up: for a mounting Pod owned by a ReplicaSet owned by a
        // Deployment, the ReplicaSet is marked, and the Deployment is not unless it has a mounts
        // link itself.
        if (mask[i] && model.nodes[i].kind == "Pod" && model.owner_of[i]) {
          mask[*model.owner_of[i]] = true;
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        // Claims show even when no link mounts them.
        if (model.nodes[i].kind == "PersistentVolumeClaim") mask[i] = true;
      }
      return mask;
    }
    case GraphView::Topology:
      break;
  }
  return NodeMask(count, true);
}

}  // namespace

// The whole text has to match once lowercased; blanks around it are not trimmed, so " traffic"
// gives nullopt.
std::optional<GraphView> parse_graph_view(std::string_view text) {
  const std::string name = platform::text::ascii_lowercase(text);
  if (name == "topology") return GraphView::Topology;
  if (name == "failures") return GraphView::Failures;
  if (name == "traffic" || name == "traffic-path") return GraphView::TrafficPath;
  if (name == "placement") return GraphView::Placement;
  if (name == "config" || name == "storage" || name == "config-storage") {
    return GraphView::ConfigStorage;
  }
  return std::nullopt;
}

// The result points into the caller's text and must not outlive it; text made only of blanks comes
// back empty.
std::string_view trim_spaces(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<SizeMode> parse_graph_size_mode(std::string_view text) {
  const std::string name = platform::text::ascii_lowercase(text);
  if (name == "kind") return SizeMode::Kind;
  if (name == "cpu") return SizeMode::Cpu;
  if (name == "mem" || name == "memory") return SizeMode::Memory;
  if (name == "net" || name == "network") return SizeMode::Network;
  return std::nullopt;
}

// [SECTION] Node selections and the filter step

std::vector<std::size_t> failure_seeds(const GraphModel& model) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (model.status_ranks[i] < 2 && model.nodes[i].kind != "Namespace") out.push_back(i);
  }
  return out;
}

// Unlike failure_seeds this keeps Namespace nodes, so a namespace in Warning appears in the
// attention list.
std::vector<std::size_t> attention_candidates(const GraphModel& model) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (model.status_ranks[i] < 2) out.push_back(i);
  }
  return out;
}

NodeMask placement_kinds(std::span<const core::TopologyNode> nodes) {
  NodeMask mask(nodes.size(), false);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    mask[i] = nodes[i].kind == "Pod" || nodes[i].kind == "Node";
  }
  return mask;
}

// Both masks need one flag per model node, and a null focus_mask means no focus is set. Each test
// can only reject, so a node must pass all of them.
bool passes_filters(const GraphModel& model, const NodeMask& view_mask, const NodeMask* focus_mask,
                    const GraphFilters& filters, std::size_t index) {
  if (!view_mask[index]) return false;
  if (focus_mask && !(*focus_mask)[index]) return false;
  const auto& node = model.nodes[index];
  if (filters.hide_config_storage && is_config_or_claim(node.kind)) return false;
  // Rank 2 is not counted as healthy and stays visible, as does a Ready namespace.
  if (filters.hide_healthy && model.status_ranks[index] == 3 && node.kind != "Namespace") {
    return false;
  }
  // A namespace node is matched by its own name, any other node by the namespace it carries. A
  // node that carries none passes whatever namespaces are chosen.
  if (!filters.namespaces.empty()) {
    if (node.kind == "Namespace") {
      if (!filters.namespaces.contains(std::string_view(node.name))) return false;
    } else if (node.namespace_name &&
               !filters.namespaces.contains(std::string_view(*node.namespace_name))) {
      return false;
    }
  }
  // Kinds are matched exactly, case included, and namespaces get no exemption: choosing just "Pod"
  // hides them.
  if (!filters.kinds.empty() && !filters.kinds.contains(std::string_view(node.kind))) return false;
  return true;
}

// [SECTION] Masks

NodeMask visible_nodes_for_view(const GraphModel& model, const ModelAdjacency& adjacency,
                                const GraphFilters& filters) {
  std::optional<NodeMask> focus_mask;
  const std::string focus = platform::text::ascii_lowercase(trim_spaces(filters.focus));
  if (!focus.empty()) {
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
      if (platform::text::ascii_lowercase(model.nodes[i].name).find(focus) != std::string::npos)
        seeds.push_back(i);
    }
    // Text that matches no name leaves the seeds empty, so this mask is all clear and nothing is
    // visible. Blank text is different: it leaves focus_mask absent and hides nothing.
    focus_mask =
        neighbourhood_mask(adjacency, seeds, std::max<std::size_t>(filters.focus_depth, 1));
  }
  const NodeMask view = view_mask(model, adjacency, filters.view);
  NodeMask visible(model.nodes.size(), false);
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    visible[i] = passes_filters(model, view, focus_mask ? &*focus_mask : nullptr, filters, i);
  }
  return visible;
}

NodeMask neighbourhood_mask(const ModelAdjacency& adjacency, std::span<const std::size_t> seeds,
                            std::size_t steps) {
  const std::size_t count = adjacency.outgoing.size();
  NodeMask mask(count, false);
  std::vector<std::size_t> frontier;
  for (const std::size_t seed : seeds) {
    // Repeated seeds and seeds outside the model are dropped here, so the frontier holds valid
    // indices, each once.
    if (seed < count && !mask[seed]) {
      mask[seed] = true;
      frontier.push_back(seed);
    }
  }
  std::vector<std::size_t> next;
  // Each round advances one link. On a chain A, B, C with seed A, one step marks A and B, and a
  // second adds C.
  for (std::size_t step = 0; step < steps && !frontier.empty(); ++step) {
    next.clear();
    for (const std::size_t at : frontier) {
      for (const auto* list : {&adjacency.outgoing[at], &adjacency.incoming[at]}) {
        for (const std::size_t n : *list) {
          // Marking a node when it is found, not when it is expanded, keeps it from entering a
          // frontier twice, also in a cycle.
          if (!mask[n]) {
            mask[n] = true;
            next.push_back(n);
          }
        }
      }
    }
    frontier.swap(next);
  }
  return mask;
}

void reachable_mask(const std::vector<std::vector<std::size_t>>& lists, std::size_t start,
                    NodeMask& mask) {
  if (start >= lists.size() || start >= mask.size()) return;
  std::vector<std::size_t> queue{start};
  mask[start] = true;
  // The queue grows while it is walked, so it is read by position; an iterator could dangle after
  // push_back.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for (const std::size_t n : lists[queue[head]]) {
      // The mask doubles as the visited set: a node marked before the call is never expanded, so
      // callers pass a clear mask.
      if (n < mask.size() && !mask[n]) {
        mask[n] = true;
        queue.push_back(n);
      }
    }
  }
}

NodeMask selection_chain_mask(const ModelAdjacency& adjacency, std::size_t selected,
                              bool downstream_only) {
  NodeMask mask(adjacency.outgoing.size(), false);
  if (selected >= mask.size()) return mask;
  reachable_mask(adjacency.outgoing, selected, mask);
  if (!downstream_only) {
    // Upstream needs its own mask. With links S to X, X to S and U to X, the downstream walk from
    // S marks X; a shared mask would then stop the upstream walk at X and miss U.
    NodeMask upstream(mask.size(), false);
    reachable_mask(adjacency.incoming, selected, upstream);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = mask[i] || upstream[i];
  }
  return mask;
}

std::size_t mask_count(const NodeMask& mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
}

std::vector<std::size_t> attention_list(const GraphModel& model) {
  std::vector<std::size_t> out = attention_candidates(model);
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return attention_order(model, a, b); });
  return out;
}

// [SECTION] Label figures

std::string format_graph_cpu(std::string_view cores_template, double millicores) {
  char buffer[64];
  // 1500 millicores put "1.50" into the template, while 250 gives "250m" without using it.
  if (millicores >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%.2f", millicores / 1000);
    std::string out;
    const std::string_view value = buffer;
    constexpr std::string_view slot = "{value}";
    // Replaces each slot and goes on after it, so inserted text is not searched again. A template
    // without the slot comes back unchanged.
    for (std::size_t at = 0;;) {
      const std::size_t found = cores_template.find(slot, at);
      out.append(cores_template.substr(at, found == std::string_view::npos ? found : found - at));
      if (found == std::string_view::npos) break;
      out.append(value);
      at = found + slot.size();
    }
    return out;
  }
  std::snprintf(buffer, sizeof buffer, "%.0fm", millicores);
  return buffer;
}

// The unit is chosen before rounding: 1536 gives "1.5 KiB", and 1048575, one byte short of a MiB,
// gives "1024.0 KiB".
std::string format_graph_bytes(double bytes) {
  char buffer[64];
  constexpr double kib = 1024.0;
  constexpr double mib = kib * 1024.0;
  constexpr double gib = mib * 1024.0;
  if (bytes >= gib) {
    std::snprintf(buffer, sizeof buffer, "%.2f GiB", bytes / gib);
  } else if (bytes >= mib) {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / mib);
  } else if (bytes >= kib) {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / kib);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
  }
  return buffer;
}

}  // namespace tarvelin::app

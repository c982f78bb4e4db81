/*
 * Converts between relations and their words, looks up node kinds, and builds graph nodes with
 * their ids. make_topology_node gets its id from topology_node_id, so code that wants to refer to
 * a node can compute the same id from the same four parts without having the node.
 */
#include "core/graph/graph_records.hpp"

namespace tarvelin::core {

namespace {
// Indexed by the numeric value of Relation, so the words must stay in the enumerators' order;
// relation_from_word casts the index back on the same assumption.
constexpr std::array<std::string_view, relation_count> relation_words{"contains", "routes", "owns",
                                                                      "schedules", "mounts"};
}

std::string_view relation_word(Relation relation) {
  return relation_words[static_cast<std::size_t>(relation)];
}

// The match is exact and case-sensitive: "owns" is found, "Owns" gives nullopt.
std::optional<Relation> relation_from_word(std::string_view word) {
  for (std::size_t i = 0; i < relation_words.size(); ++i) {
    if (relation_words[i] == word) return static_cast<Relation>(i);
  }
  return std::nullopt;
}

std::vector<std::string> topology_kinds() {
  std::vector<std::string> kinds;
  kinds.reserve(topology_kind_table.size());
  for (const auto& kind : topology_kind_table) kinds.emplace_back(kind.name);
  return kinds;
}

std::uint32_t topology_kind_size(std::string_view kind) {
  for (const auto& entry : topology_kind_table) {
    if (entry.name == kind) return entry.size;
  }
  // 0 marks a kind that is not in the table.
  return 0;
}

std::string topology_node_id(std::string_view context, std::string_view kind,
                             std::optional<std::string_view> namespace_name,
                             std::string_view name) {
  const std::string_view ns = namespace_name.value_or(std::string_view());
  std::string id;
  // The 3 is for the slashes.
  id.reserve(context.size() + kind.size() + ns.size() + name.size() + 3);
  // An absent namespace leaves its segment empty but keeps both slashes: context dev, kind Node
  // and name n1 give "dev/Node//n1".
  id.append(context).append("/").append(kind).append("/").append(ns).append("/").append(name);
  return id;
}

TopologyNode make_topology_node(std::string_view context, std::string_view kind,
                                std::optional<std::string_view> namespace_name,
                                std::string_view name, std::string_view status,
                                std::optional<std::string> detail, std::optional<std::string> age,
                                std::vector<WarningNote> warnings, std::uint32_t kind_size) {
  TopologyNode node;
  node.id = topology_node_id(context, kind, namespace_name, name);
  node.kind = std::string(kind);
  node.name = std::string(name);
  node.context = std::string(context);
  node.kind_label = node.kind;
  if (namespace_name) node.namespace_name = std::string(*namespace_name);
  node.status = std::string(status);
  node.detail = std::move(detail);
  node.age = std::move(age);
  node.kind_size = kind_size;
  // Cut before the reasons are copied, so warning_reasons and warnings have equal length and
  // matching positions. The first notes are the ones kept.
  if (warnings.size() > max_warnings_per_node) warnings.resize(max_warnings_per_node);
  if (!warnings.empty()) {
    node.warning_reasons.reserve(warnings.size());
    for (const auto& note : warnings) node.warning_reasons.push_back(note.reason);
    // Moved only after the loop above has read the reasons from it.
    node.warnings = std::move(warnings);
  }
  return node;
}

}  // namespace tarvelin::core

#pragma once

// The relationship graph as one plain value: nodes with a normalised status
// and typed links between them. The records own every text, so a graph (or a
// partial copy of one) moves freely between threads and over channels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelin::core {

// One recent Warning event of an object.
struct WarningNote {
  std::string reason;   // "Unknown" when the event has none
  std::string message;  // empty when the event has none
  std::string type = "Warning";

  friend bool operator==(const WarningNote&, const WarningNote&) = default;
};

inline constexpr std::size_t max_warnings_per_node = 3;

struct TopologyNode {
  std::string id;  // context/kind/namespace/name, namespace empty for Node and Namespace
  std::string kind;
  std::string name;
  std::string context;
  std::string kind_label;  // always equal to kind
  std::vector<std::string> warning_reasons;
  std::optional<std::string> namespace_name;  // absent for Node and Namespace
  std::string status;                         // "Ready", "Warning", "Failed" or "Unknown"
  std::optional<std::string> detail;
  std::optional<std::string> age;
  std::optional<std::vector<WarningNote>> warnings;  // at most three; absent, never empty
  // Pod nodes only.
  std::optional<std::uint32_t> restarts;
  std::optional<std::uint32_t> ready_containers;
  std::optional<std::uint32_t> containers;
  std::uint32_t kind_size = 0;
  // Pod nodes only; millicores, bytes, bytes per second, a count.
  std::optional<double> cpu_used;
  std::optional<double> memory_used;
  std::optional<double> cpu_limit;
  std::optional<double> memory_limit;
  std::optional<double> cpu_request;
  std::optional<double> memory_request;
  std::optional<double> network_in;
  std::optional<double> network_out;
  std::optional<double> network_errors;

  friend bool operator==(const TopologyNode&, const TopologyNode&) = default;
};

struct TopologyLink {
  std::string source;
  std::string target;
  std::string relation;
  std::string relation_label;  // always equal to relation

  friend bool operator==(const TopologyLink&, const TopologyLink&) = default;
};

struct Topology {
  std::vector<TopologyNode> nodes;  // in the order the builder added them, ids unique
  std::vector<TopologyLink> links;  // in the order added, (source, target, relation) unique
  std::vector<std::string> kinds;   // always topology_kinds()
  // What could not be read, so a graph without it is not taken for whole:
  // "{Kind} in namespace {ns}: {cause}", "Node: {cause}" or the client's text.
  std::vector<std::string> errors;

  friend bool operator==(const Topology&, const Topology&) = default;
};

// The values are the ones the graph map gives the relation words.
enum class Relation : std::uint8_t {
  Contains = 0,
  Routes = 1,
  Owns = 2,
  Schedules = 3,
  Mounts = 4
};
inline constexpr std::size_t relation_count = 5;

// "contains", "routes", "owns", "schedules", "mounts".
std::string_view relation_word(Relation relation);
// Nothing for any other word (such a link is to be ignored).
std::optional<Relation> relation_from_word(std::string_view word);

struct TopologyKind {
  std::string_view name;
  bool cluster_scoped = false;
  std::uint32_t size = 0;
};

// The fourteen kinds in their fixed order.
inline constexpr std::array<TopologyKind, 14> topology_kind_table{{
    {"Namespace", true, 40},
    {"Ingress", false, 32},
    {"Service", false, 30},
    {"Deployment", false, 34},
    {"StatefulSet", false, 34},
    {"DaemonSet", false, 34},
    {"CronJob", false, 34},
    {"Job", false, 34},
    {"ReplicaSet", false, 34},
    {"Pod", false, 24},
    {"PersistentVolumeClaim", false, 26},
    {"ConfigMap", false, 18},
    {"Secret", false, 18},
    {"Node", true, 46},
}};

std::vector<std::string> topology_kinds();
// 0 for a kind outside the fourteen.
std::uint32_t topology_kind_size(std::string_view kind);

std::string topology_node_id(std::string_view context, std::string_view kind,
                             std::optional<std::string_view> namespace_name, std::string_view name);

// Counts and usage figures stay absent; warnings beyond three are dropped.
// Pod nodes are assembled field by field.
TopologyNode make_topology_node(std::string_view context, std::string_view kind,
                                std::optional<std::string_view> namespace_name,
                                std::string_view name, std::string_view status,
                                std::optional<std::string> detail, std::optional<std::string> age,
                                std::vector<WarningNote> warnings, std::uint32_t kind_size);

// [SECTION] Hashing of text keys

// A hash for pairs of texts, such as (namespace, pod name) keys.
struct TextPairHash {
  using is_transparent = void;
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
    return combine(key.first, key.second);
  }
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const noexcept {
    return combine(key.first, key.second);
  }
  static std::size_t combine(std::string_view a, std::string_view b) noexcept {
    const std::size_t h = std::hash<std::string_view>{}(a);
    return h ^ (std::hash<std::string_view>{}(b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Lets such maps be searched with a pair of views, without copying the texts.
struct TextPairEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

// A hash for texts that also takes views.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// [SECTION] Inputs and outputs of a build

// The part of a context's usage figures the graph reads: per pod CPU, memory
// and traffic, keyed by (namespace, pod name).
struct TopologyPodTraffic {
  std::optional<double> rx_per_second;  // both present or both absent
  std::optional<double> tx_per_second;
  std::uint64_t rx_errors = 0;
  std::uint64_t tx_errors = 0;
};

struct TopologyPodUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<TopologyPodTraffic> traffic;
};

struct TopologyUsage {
  std::unordered_map<std::pair<std::string, std::string>, TopologyPodUsage, TextPairHash,
                     TextPairEqual>
      pods;
};

// Receives its own copy of the graph so far on the builder's task; it should
// only hand it on.
using TopologyProgress = std::function<void(Topology)>;

}  // namespace tarvelin::core

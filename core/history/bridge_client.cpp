/*
 * Decodes the bridge's text answers into typed history records and holds two small lookups, one
 * from an object type word to its Kubernetes kind and one for the first ready pod.
 */
#include "core/history/bridge_client.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "platform/json/lenient.hpp"

namespace tarvelin::core {

template <BridgeAnswer R>
Result<R> decode_bridge_answer(std::string_view text) {
  return platform::json::decode_strict<R>(text);
}

// The template body is visible only in this source file, so each answer type needs its
// instantiation here; without one, callers elsewhere fail to link.
template Result<MetricHistory> decode_bridge_answer<MetricHistory>(std::string_view);
template Result<PodStateBands> decode_bridge_answer<PodStateBands>(std::string_view);
template Result<HistoryTimeline> decode_bridge_answer<HistoryTimeline>(std::string_view);
template Result<LogHistory> decode_bridge_answer<LogHistory>(std::string_view);
template Result<SizingHistory> decode_bridge_answer<SizingHistory>(std::string_view);
template Result<ScanHistory> decode_bridge_answer<ScanHistory>(std::string_view);
template Result<TrendsHistory> decode_bridge_answer<TrendsHistory>(std::string_view);

// Matching is exact and in lower case: "pvcs" and "persistentvolumeclaims" both give
// "PersistentVolumeClaim", while "Pods" gives nothing. The returned view points at a literal and
// stays valid.
std::optional<std::string_view> scan_object_kind(std::string_view object_type) {
  struct Row {
    std::string_view object_type;
    std::string_view kind;
  };
  static constexpr std::array<Row, 18> rows{{
      {"pods", "Pod"},
      {"jobs", "Job"},
      {"cronjobs", "CronJob"},
      {"nodes", "Node"},
      {"services", "Service"},
      {"ingresses", "Ingress"},
      {"configmaps", "ConfigMap"},
      {"namespaces", "Namespace"},
      {"deployments", "Deployment"},
      {"replicasets", "ReplicaSet"},
      {"statefulsets", "StatefulSet"},
      {"daemonsets", "DaemonSet"},
      {"pvcs", "PersistentVolumeClaim"},
      {"persistentvolumeclaims", "PersistentVolumeClaim"},
      {"pvs", "PersistentVolume"},
      {"persistentvolumes", "PersistentVolume"},
      {"hpa", "HorizontalPodAutoscaler"},
      {"horizontalpodautoscalers", "HorizontalPodAutoscaler"},
  }};
  for (const Row& row : rows) {
    if (row.object_type == object_type) return row.kind;
  }
  return std::nullopt;
}

// Takes the list by value so that the match can be moved out rather than copied. The given order
// decides between several ready pods, and an empty list gives nothing.
std::optional<nlohmann::json> first_ready_pod(std::vector<nlohmann::json> pods) {
  for (nlohmann::json& pod : pods) {
    if (pod_is_ready(pod)) return std::move(pod);
  }
  return std::nullopt;
}

}  // namespace tarvelin::core

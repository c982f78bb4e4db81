#pragma once

// Items of the kinds the timeline reads, kept as small trees: only the
// members its lanes read, taken straight from the item's text, so a list of
// 50,000 pods is not held as 50,000 whole trees. Each entry function gives
// the very same entries from these trees as from the whole items.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tarvelin::core {

// What restart_entries reads of a pod.
nlohmann::json timeline_pod_tree(std::string_view item);
// What deployment_rollout_entries reads of a ReplicaSet.
nlohmann::json timeline_replica_set_tree(std::string_view item);
// What revision_rollout_entries reads of a ControllerRevision.
nlohmann::json timeline_revision_tree(std::string_view item);
// What event_entries reads of a core event.
nlohmann::json timeline_event_tree(std::string_view item);

}  // namespace tarvelin::core

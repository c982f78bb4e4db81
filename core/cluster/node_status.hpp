#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tarvelin::core {

// What a node's Ready condition says, read as kubectl's node printer reads
// it: the last condition of type "Ready" counts, and any status but "True"
// (a kubelet reporting trouble, or "Unknown" once it stopped posting) is
// not ready.
enum class NodeReadiness {
  ready,
  not_ready,
  unreported,  // no Ready condition at all
};

NodeReadiness node_readiness(const nlohmann::json& node);

// spec.unschedulable: cordoned, so nothing new is placed on it.
bool node_is_cordoned(const nlohmann::json& node);

// The STATUS kubectl prints for a node: "Ready", "NotReady" or "Unknown",
// then ",SchedulingDisabled" when it is cordoned.
std::string kubectl_node_status(const nlohmann::json& node);

}  // namespace tarvelin::core

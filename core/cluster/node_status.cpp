/*
 * Turns a node's JSON into the STATUS text kubectl shows. Readiness and the cordon flag are read
 * separately, and the flag only adds a suffix to the readiness word.
 */
#include "core/cluster/node_status.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/lenient.hpp"

namespace tarvelin::core {

namespace pj = platform::json;

NodeReadiness node_readiness(const nlohmann::json& node) {
  NodeReadiness readiness = NodeReadiness::unreported;
  // The loop has no early exit, because a later Ready entry overrides an earlier one. An entry
  // without a status is unequal to "True" and gives not_ready.
  for (const nlohmann::json& condition : pj::arr_at(node, "status", "conditions"))
    if (pj::opt_str_at(condition, "type") == "Ready")
      readiness = pj::opt_str_at(condition, "status") == "True" ? NodeReadiness::ready
                                                                : NodeReadiness::not_ready;
  return readiness;
}

bool node_is_cordoned(const nlohmann::json& node) {
  return pj::bool_at(node, "spec", "unschedulable");
}

std::string kubectl_node_status(const nlohmann::json& node) {
  std::string text;
  switch (node_readiness(node)) {
    case NodeReadiness::ready:
      text = "Ready";
      break;
    case NodeReadiness::not_ready:
      text = "NotReady";
      break;
    case NodeReadiness::unreported:
      text = "Unknown";
      break;
  }
  // A cordoned node without a Ready condition reads "Unknown,SchedulingDisabled".
  if (node_is_cordoned(node)) text += ",SchedulingDisabled";
  return text;
}

}  // namespace tarvelin::core

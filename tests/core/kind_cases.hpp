#pragma once

// The kinds a reader of the capability table is checked on: every kind of
// the table, and kinds outside it (one a case away from a listed one).

#include <string>
#include <utility>
#include <vector>

#include "core/cluster/kind_capabilities.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::test {

inline std::vector<std::string> capability_kinds() {
  std::vector<std::string> kinds = {"ReplicaSet", "Job", "CronJob", "Service", "pod", "deployment"};
  for (const auto& entry : core::kind_capability_table()) kinds.emplace_back(entry.kind);
  return kinds;
}

// A running, namespaced object of the kind, as the object list holds it.
inline core::ObjectSummary capability_row(std::string kind) {
  core::ObjectSummary row;
  row.kind = std::move(kind);
  row.status = "Running";
  row.namespace_name = "shop";
  return row;
}

}  // namespace tarvelin::test

#pragma once

// The shaping of the diagnosis, timeline and topology answers, apart from
// their reads so that it can be checked on fixed records.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/diagnosis/diagnostics.hpp"
#include "core/diagnosis/timeline.hpp"
#include "core/graph/graph_records.hpp"

namespace tarvelin::core::mcp {

// Severity 0 (critical) or 1 (warning), or none for a healthy pod.
std::optional<int> classify_pod_problem(const PodStatusRow& pod);

nlohmann::json diagnostics_answer(const std::string& context, const ClusterDiagnostics& snapshot);
nlohmann::json timeline_answer(const std::string& context, const ClusterTimeline& timeline,
                               std::size_t limit);
nlohmann::json topology_answer(const std::string& context, const Topology& topology,
                               std::size_t limit);

}  // namespace tarvelin::core::mcp

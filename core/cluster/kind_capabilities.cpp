/*
 * Answers what a kind allows by scanning one constant table from the top, falling back to all
 * flags false.
 */
#include "core/cluster/kind_capabilities.hpp"

#include <array>

namespace tarvelin::core {
namespace {

// Flags a row leaves out keep their default false, so StatefulSet is restartable but not scalable.
constexpr std::array<KindCapabilityEntry, 5> table = {{
    {"Deployment", {.scalable = true, .restartable = true, .row_events = true}},
    {"StatefulSet", {.restartable = true}},
    {"DaemonSet", {.restartable = true}},
    {"Pod", {.logs = true, .exec = true, .metrics = true, .startup = true}},
    {"Node", {.row_events = true}},
}};

}  // namespace

std::span<const KindCapabilityEntry> kind_capability_table() { return table; }

KindCapabilities kind_capabilities(std::string_view kind) {
  for (const auto& entry : table) {
    if (entry.kind == kind) return entry.allows;
  }
  return {};
}

}  // namespace tarvelin::core

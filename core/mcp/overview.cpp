// Diagnostics, timeline and topology tools.

#include "core/mcp/bodies.hpp"

namespace tarvelin::core::mcp {

Answer run_get_cluster_diagnostics(std::string, GetClusterDiagnostics) { co_return fail("todo"); }
Answer run_get_timeline(std::string, GetTimeline) { co_return fail("todo"); }
Answer run_get_topology(std::string, GetTopology) { co_return fail("todo"); }
Answer run_get_history(std::string, GetHistory) { co_return fail("todo"); }

}  // namespace tarvelin::core::mcp

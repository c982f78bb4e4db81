#pragma once

// The tool bodies behind run_tool_call, each given the chosen context.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/mcp/exec.hpp"
#include "platform/kube/resource.hpp"

namespace tarvelin::core::mcp {

using Answer = boost::asio::awaitable<Result<std::string>>;

Answer run_list_contexts(McpSettingsSnapshot snapshot);
Answer run_list_namespaces(std::string context);
Answer run_list_objects(std::string context, ResourceType type, ListObjects request);
Answer run_get_object(std::string context, ResourceType type, GetObject request,
                      bool expose_secret_values);
Answer run_list_api_resources_tool(std::string context, std::optional<std::string> search);
Answer run_get_events(std::string context, GetEvents request);
Answer run_get_pod_logs(std::string context, GetPodLogs request);
Answer run_get_pod_metrics(std::string context, GetPodMetrics request);
Answer run_get_cluster_diagnostics(std::string context, GetClusterDiagnostics request);
Answer run_get_timeline(std::string context, GetTimeline request);
Answer run_get_topology(std::string context, GetTopology request);
Answer run_get_history(std::string context, GetHistory request);
Answer run_delete_object(std::string context, DeleteObject request);
Answer run_scale_deployment(std::string context, ScaleDeployment request);
Answer run_restart_workload(std::string context, RestartWorkload request);

// The answer as compact JSON; bytes that are not UTF-8 become U+FFFD.
std::string answer_text(const nlohmann::json& answer);

// The answer limit of the dispatcher, which a tool stays under by shedding
// rows itself so that the members that follow the rows stay readable.
inline constexpr std::size_t answer_character_limit = 60000;

// Drops rows from the end of `answer[rows_key]` until the answer's text is
// within the limit; gives how many rows were kept.
std::size_t shed_rows_to_fit(nlohmann::json& answer, std::string_view rows_key);

platform::kube::ResourceType kube_type(const ResourceType& type);

}  // namespace tarvelin::core::mcp

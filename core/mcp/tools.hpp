#pragma once

// The fifteen MCP tools: their catalogue entries and the checking of a
// call's arguments into one request per tool. Nothing here touches a cluster;
// registry.cpp holds the one list that names each tool with its entry, its
// parser and its handler.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/mcp/protocol.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::mcp {

// A write tool changes the cluster, so it waits for the setting that allows
// actions: hidden from tools/list and refused by tools/call without it.
enum class ToolAccess { read, write };

struct McpToolDescriptor {
  std::string name;
  std::string title;
  std::string description;
  nlohmann::json properties;  // argument name -> property schema
  std::vector<std::string> required;
  ToolAccess access = ToolAccess::read;
  bool idempotent = true;  // the idempotentHint; read tools are always idempotent
};

const std::vector<McpToolDescriptor>& mcp_tool_table();
nlohmann::json tool_descriptor_json(const McpToolDescriptor& tool);
const McpToolDescriptor* find_tool_descriptor(std::string_view name);

// [SECTION] Requests

using Namespaces = std::vector<std::string>;

struct ListContexts {};
struct ListNamespaces {
  std::optional<std::string> context;
};
struct ListApiResources {
  std::optional<std::string> context;
  std::optional<std::string> search;  // lower-cased
};
struct ListObjects {
  std::optional<std::string> context;
  std::string kind;
  std::optional<std::string> api_group;  // present and empty: the core group
  std::optional<std::string> namespace_name;
  std::optional<std::string> label_selector;
  std::optional<std::string> field_selector;
  std::int64_t limit = 100;
  std::optional<std::string> continue_token;
};
enum class ObjectFormat { yaml, json };
struct GetObject {
  std::optional<std::string> context;
  std::string kind;
  std::optional<std::string> api_group;
  std::string name;
  std::optional<std::string> namespace_name;
  ObjectFormat format = ObjectFormat::yaml;
};
struct GetEvents {
  std::optional<std::string> context;
  std::optional<std::string> namespace_name;
  std::optional<std::string> kind;  // both or neither
  std::optional<std::string> name;
  bool warnings_only = false;
  std::int64_t limit = 50;
};
struct GetPodLogs {
  std::optional<std::string> context;
  std::string namespace_name;
  std::string pod;
  std::optional<std::string> container;
  bool previous = false;
  std::int64_t tail_lines = 200;
  std::optional<std::int64_t> since_seconds;
};
struct GetPodMetrics {
  std::optional<std::string> context;
  std::string namespace_name;
  std::string pod;
};
struct GetClusterDiagnostics {
  std::optional<std::string> context;
  Namespaces namespaces;
};
struct GetTimeline {
  std::optional<std::string> context;
  Namespaces namespaces;
  std::int64_t since_minutes = 60;
  std::int64_t limit = 100;
};
struct GetTopology {
  std::optional<std::string> context;
  Namespaces namespaces;
  std::int64_t limit = 300;
};
enum class HistoryView { events, pod_states, metrics };
struct GetHistory {
  std::optional<std::string> context;
  Namespaces namespaces;
  HistoryView view = HistoryView::events;
  std::optional<std::string> kind;  // metrics: "Pod" or "Node"
  std::optional<std::string> name;
  std::int64_t since_hours = 24;
  std::int64_t limit = 100;
};
struct DeleteObject {
  std::optional<std::string> context;
  std::string kind;
  std::optional<std::string> api_group;
  std::string name;
  std::optional<std::string> namespace_name;
};
struct ScaleDeployment {
  std::optional<std::string> context;
  std::string namespace_name;
  std::string name;
  std::int64_t replicas = 0;
};
struct RestartWorkload {
  std::optional<std::string> context;
  std::string namespace_name;
  std::string kind;  // Deployment, StatefulSet or DaemonSet
  std::string name;
};

using McpToolRequest =
    std::variant<ListContexts, ListNamespaces, ListApiResources, ListObjects, GetObject, GetEvents,
                 GetPodLogs, GetPodMetrics, GetClusterDiagnostics, GetTimeline, GetTopology,
                 GetHistory, DeleteObject, ScaleDeployment, RestartWorkload>;

// A checked request, or the one message that tells the model what is wrong.
Result<McpToolRequest> parse_tool_call(std::string_view name, const nlohmann::json& arguments,
                                       const McpSettingsSnapshot& snapshot);

// What every call is checked for before its tool reads its arguments: the
// write gate, unknown arguments and required ones.
Result<void> check_tool_call(const McpToolDescriptor& tool, const nlohmann::json& arguments,
                             const McpSettingsSnapshot& snapshot);

// Each tool's own argument reader, given arguments that passed check_tool_call.
Result<ListContexts> parse_list_contexts(const nlohmann::json& args);
Result<ListNamespaces> parse_list_namespaces(const nlohmann::json& args);
Result<ListApiResources> parse_list_api_resources(const nlohmann::json& args);
Result<ListObjects> parse_list_objects(const nlohmann::json& args);
Result<GetObject> parse_get_object(const nlohmann::json& args);
Result<GetEvents> parse_get_events(const nlohmann::json& args);
Result<GetPodLogs> parse_get_pod_logs(const nlohmann::json& args);
Result<GetPodMetrics> parse_get_pod_metrics(const nlohmann::json& args);
Result<GetClusterDiagnostics> parse_get_cluster_diagnostics(const nlohmann::json& args);
Result<GetTimeline> parse_get_timeline(const nlohmann::json& args);
Result<GetTopology> parse_get_topology(const nlohmann::json& args);
Result<GetHistory> parse_get_history(const nlohmann::json& args);
Result<DeleteObject> parse_delete_object(const nlohmann::json& args);
Result<ScaleDeployment> parse_scale_deployment(const nlohmann::json& args);
Result<RestartWorkload> parse_restart_workload(const nlohmann::json& args);

// "Invalid {what} name '{value}': ..." or nothing; ':' counts as '-'.
Result<void> check_object_name(std::string_view what, std::string_view name);

}  // namespace tarvelin::core::mcp

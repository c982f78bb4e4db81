#pragma once

// Runs one checked tool call: the context under the exposure rule, the kind
// resolved to a served resource type, and the tool bodies. The outcome is
// the answer text, or the error text for the model.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mcp/protocol.hpp"
#include "core/mcp/tools.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::mcp {

struct ResourceType {
  std::string kind;
  std::string plural;
  std::string group;
  std::string version;
  std::vector<std::string> short_names;
  bool namespaced = true;
};

const std::vector<ResourceType>& builtin_resource_types();

boost::asio::awaitable<Result<std::string>> run_tool_call(McpToolRequest request,
                                                          McpSettingsSnapshot snapshot);

boost::asio::awaitable<Result<std::string>> choose_context(std::optional<std::string> requested,
                                                           McpSettingsSnapshot snapshot);
boost::asio::awaitable<Result<ResourceType>> resolve_kind(std::string context, std::string kind,
                                                          std::optional<std::string> api_group);
boost::asio::awaitable<Result<std::vector<ResourceType>>> run_list_api_resources(
    std::string context);

// A type, nothing found (a value of none), or an error text.
Result<std::optional<ResourceType>> pick_resource_type(std::string_view kind,
                                                       const std::optional<std::string>& api_group,
                                                       const std::vector<ResourceType>& records);
bool match_resource_name(const ResourceType& record, std::string_view name);

struct VersionPriority {
  int stage = 0;  // 2 GA, 1 beta, 0 alpha or other
  std::uint32_t major = 0;
  std::uint32_t number = 0;
  friend auto operator<=>(const VersionPriority&, const VersionPriority&) = default;
};
VersionPriority api_version_priority(std::string_view version);
std::string api_version_text(const ResourceType& record);
void drop_null_members(nlohmann::json& value);
std::string short_age_text(std::int64_t seconds);
bool resource_search_match(const ResourceType& record, std::string_view search);

struct LogTail {
  std::string kept;
  std::size_t dropped = 0;
};
LogTail keep_log_tail(std::string_view text, std::size_t budget);

}  // namespace tarvelin::core::mcp

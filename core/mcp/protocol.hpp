#pragma once

// The MCP dispatcher both transports share: JSON-RPC 2.0 validation, the
// protocol versions, initialize/ping/server/discover, and tools/list and
// tools/call with their time limit, answer cut and call record.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core::mcp {

inline constexpr std::string_view server_version = "0.5.1";

// What one message may use of the user settings.
struct McpSettingsSnapshot {
  std::vector<std::string> contexts;  // empty exposes every context...
  bool expose_secret_values = false;
  bool allow_actions = false;
  // ...unless the settings could not be read: then nothing is exposed.
  bool expose_none = false;
};

struct McpLastCall {
  std::string tool;
  std::optional<std::string> client;
  std::chrono::system_clock::time_point at;
  bool ok = false;
};

class McpServerStatus {
 public:
  void remember_client_name(std::optional<std::string> name);
  void record_call(std::string tool, bool ok);
  std::uint64_t calls() const { return calls_.load(); }
  std::optional<McpLastCall> last_call() const;
  std::optional<std::string> client_name() const;

 private:
  mutable std::mutex name_mutex_;
  std::optional<std::string> client_name_;
  mutable std::mutex call_mutex_;
  std::optional<McpLastCall> last_call_;
  std::atomic<std::uint64_t> calls_{0};
};

using SnapshotProvider = std::function<McpSettingsSnapshot()>;

struct McpServerContext {
  SnapshotProvider snapshot;
  std::shared_ptr<McpServerStatus> status = std::make_shared<McpServerStatus>();
  // The tool time limit; tests shorten it.
  std::chrono::seconds tool_time_limit{60};
};

struct McpReply {
  std::optional<nlohmann::json> answer;  // none: nothing to write (HTTP 202)
  int http_status = 200;
};

nlohmann::json jsonrpc_result(const nlohmann::json& id, nlohmann::json result);
nlohmann::json jsonrpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message,
                             std::optional<nlohmann::json> data = std::nullopt);

nlohmann::json supported_protocol_versions();
nlohmann::json server_info();
nlohmann::json server_capabilities();
std::optional<std::string> declared_protocol_version(const nlohmann::json* params);
std::optional<std::string> client_display_name(const nlohmann::json* client_info);
nlohmann::json handle_initialize(McpServerContext& context, const nlohmann::json& params);

nlohmann::json tools_list_result(const McpSettingsSnapshot& snapshot);
bool find_tool(std::string_view name);
std::string truncate_tool_answer(std::string_view text);

// Never fails: every problem becomes an error answer or no answer.
boost::asio::awaitable<McpReply> handle_jsonrpc_message(std::shared_ptr<McpServerContext> context,
                                                        nlohmann::json message);

// Compact text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string json_text(const nlohmann::json& value);

// Arrays and objects may nest this deep in a message; deeper ones are refused
// as they are read, so no later copy or write of the value runs out of stack.
inline constexpr std::size_t message_depth_limit = 128;

// One message as a transport read it. `id_text` is the id's own text when it
// is a number with a fraction or exponent, or one too large for an integer
// (2^64): its value would not give the client's text back.
struct ReadMessage {
  nlohmann::json value;
  std::optional<std::string> id_text;
};

// Parses one message; the error is the whole -32700 message ("Parse error: ...").
std::expected<ReadMessage, std::string> read_jsonrpc_text(std::string_view text);

// The answer's compact text, its id written as the request sent it.
std::string reply_text(const nlohmann::json& answer, const std::optional<std::string>& id_text);

}  // namespace tarvelin::core::mcp

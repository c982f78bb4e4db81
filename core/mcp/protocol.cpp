/*
 * Turns the text of a JSON-RPC message into a reply for the MCP server. The text is first parsed
 * into a tree, then handle_jsonrpc_message checks the envelope and the declared protocol version,
 * and dispatch picks the method; a tool call is run under a time limit. A caller has to carry the
 * id text from read_jsonrpc_text to reply_text, so that a float id goes back exactly as it came.
 * Failures of a known tool travel as ordinary results marked isError, while protocol mistakes
 * become JSON-RPC errors. McpServerStatus holds the client name and last call shared between
 * requests, each under its own mutex.
 */
#include "core/mcp/protocol.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/mcp/exec.hpp"
#include "core/mcp/tools.hpp"
#include "platform/async/join.hpp"
#include "platform/json/bounded_tree.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// The one version accepted in a request's _meta. Declaring it switches on the extra result members
// and the stricter checks in handle_jsonrpc_message.
constexpr std::string_view newest_version = "2026-07-28";
// What initialize answers when the client asks for no version or for one it does not grant.
constexpr std::string_view negotiated_default = "2025-11-25";
constexpr std::string_view version_meta_key = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilities_meta_key = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view client_info_meta_key = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view server_info_meta_key = "io.modelcontextprotocol/serverInfo";
// Counted in Unicode scalars, not bytes, and it includes the truncation note. The note spells the
// number out, so the two must change together.
constexpr std::size_t answer_limit = 60000;
constexpr std::string_view truncation_note =
    "\n[Truncated by Tarvelin: this answer exceeded 60,000 characters. Narrow the query.]";

constexpr std::string_view instructions_text =
    "Tarvelin exposes the Kubernetes clusters of the user's kubeconfig, read through the "
    "Tarvelin desktop app. Start with get_cluster_diagnostics to find what is broken, then "
    "narrow with list_objects, get_object, get_events and get_pod_logs. Every tool takes an "
    "optional `context`; list_contexts says which ones exist and which is current. Results are "
    "capped to keep them small: when a result says it was truncated, narrow the query "
    "(namespace, label_selector, field_selector) instead of asking for more. Secret values are "
    "redacted unless the user allowed them in Tarvelin. Write tools (delete, scale, restart) "
    "exist only when the user enabled actions in Tarvelin settings; never call them without the "
    "user's explicit request.";

// A handler's outcome: a result, or an error with its HTTP status.
struct Outcome {
  // Set on success and empty on error; handle_jsonrpc_message decides by this alone. The other
  // members matter only for an error, since a result is sent with status 200.
  std::optional<json> result;
  std::int64_t code = 0;
  std::string message;
  std::optional<json> data;
  int http_status = 200;
};

Outcome result_of(json value) { return Outcome{std::move(value), 0, {}, std::nullopt, 200}; }
Outcome error_of(std::int64_t code, std::string message, int status) {
  return Outcome{std::nullopt, code, std::move(message), std::nullopt, status};
}

json tool_result(std::string text, bool is_error) {
  return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
          {"isError", is_error}};
}

// Bad params and unknown tools give JSON-RPC errors and are not recorded. From the argument parse
// onwards, failures are recorded and come back as a tool result with isError set, so the caller
// can read the reason.
boost::asio::awaitable<Outcome> tools_call(std::shared_ptr<McpServerContext> context, json params) {
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string()) {
    co_return error_of(-32602, "tools/call needs a tool name", 400);
  }
  const std::string name = name_it->get<std::string>();
  json arguments = json::object();
  // Missing and null arguments both mean an empty object; any other type that is not an object is
  // refused.
  if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object()) co_return error_of(-32602, "arguments must be an object", 400);
    arguments = *it;
  }
  // Taken once, so the argument check and the run work from the same settings even if the user
  // changes them meanwhile.
  McpSettingsSnapshot snapshot = context->snapshot();
  if (!find_tool(name)) co_return error_of(-32602, "Unknown tool: " + name, 200);

  auto request = parse_tool_call(name, arguments, snapshot);
  if (!request) {
    context->status->record_call(name, false);
    co_return result_of(tool_result(request.error(), true));
  }
  const std::chrono::seconds limit = context->tool_time_limit;
  auto run = run_tool_call(std::move(*request), std::move(snapshot));
  // Built before the run starts because with_deadline takes it as the error text; a limit of 30
  // gives "within 30 s".
  const std::string late = "The cluster did not answer within " + std::to_string(limit.count()) +
                           " s. It may be unreachable; try a narrower query or another context.";
  auto guarded = platform::async::with_deadline(limit, std::move(run), late);
  Result<std::string> outcome = co_await std::move(guarded);
  const bool ok = outcome.has_value();
  context->status->record_call(name, ok);
  // Only a successful answer is cut to the limit; error text is passed on whole.
  if (ok) co_return result_of(tool_result(truncate_tool_answer(*outcome), false));
  co_return result_of(tool_result(std::move(outcome.error()), true));
}

// The newest flag changes two things here: the cache members of tools/list, and the HTTP status of
// an unknown method, which is 404 instead of 200.
boost::asio::awaitable<Outcome> dispatch(std::shared_ptr<McpServerContext> context,
                                         std::string method, json params, bool newest) {
  if (method == "initialize") co_return result_of(handle_initialize(*context, params));
  if (method == "ping") co_return result_of(json::object());
  if (method == "server/discover") {
    co_return result_of({{"cacheScope", "private"},
                         {"capabilities", server_capabilities()},
                         {"instructions", instructions_text},
                         {"supportedVersions", supported_protocol_versions()},
                         {"ttlMs", 30000}});
  }
  if (method == "tools/list") {
    json result = {{"tools", tools_list_result(context->snapshot())}};
    if (newest) {
      result["ttlMs"] = 30000;
      result["cacheScope"] = "private";
    }
    co_return result_of(std::move(result));
  }
  if (method == "tools/call") {
    auto op = tools_call(context, std::move(params));
    Outcome outcome = co_await std::move(op);
    co_return outcome;
  }
  co_return error_of(-32601, "Method not found: " + method, newest ? 404 : 200);
}

// Keeps the raw text of a top-level "id" that is a float while the shared
// builder makes the tree and stops at the depth limit.
class MessageReader : public platform::json::BoundedTreeBuilder {
 public:
  using Base = platform::json::BoundedTreeBuilder;
  // sax_parse is a template that calls the handlers on this class directly, so the ones below hide
  // those of Base. Each updates the id state first and then forwards the event, because depth()
  // must still describe the container that holds the value.
  explicit MessageReader(json& root) : Base(root, message_depth_limit) {}

  bool null() {
    scalar(nullptr);
    return Base::null();
  }
  bool boolean(bool value) {
    scalar(nullptr);
    return Base::boolean(value);
  }
  bool number_integer(json::number_integer_t value) {
    scalar(nullptr);
    return Base::number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    scalar(nullptr);
    return Base::number_unsigned(value);
  }
  // The parser hands over the number as written, which the double alone would lose: 1.50 would be
  // written back as 1.5.
  bool number_float(json::number_float_t value, const json::string_t& text) {
    scalar(&text);
    return Base::number_float(value, text);
  }
  bool string(json::string_t& value) {
    scalar(nullptr);
    return Base::string(value);
  }
  bool binary(json::binary_t& value) {
    scalar(nullptr);
    return Base::binary(value);
  }
  bool start_object(std::size_t size) {
    opening();
    return Base::start_object(size);
  }
  bool start_array(std::size_t size) {
    opening();
    return Base::start_array(size);
  }
  bool key(json::string_t& name) {
    // Depth 1 is the inside of the top-level object. In {"id":1.5,"params":{"id":2.5}} the second
    // key is seen at depth 2, so 1.5 stays.
    id_next_ = depth() == 1 && name == "id";
    return Base::key(name);
  }

  std::optional<std::string> id_text;

 private:
  // A later "id" member replaces an earlier one, as in the tree.
  void scalar(const json::string_t* float_text) {
    if (depth() == 1 && id_next_) {
      id_text = float_text ? std::optional<std::string>(*float_text) : std::nullopt;
    }
    id_next_ = false;
  }
  // An object or array as the id also replaces an earlier float, so its saved text must go.
  void opening() {
    if (depth() == 1 && id_next_) id_text.reset();
    id_next_ = false;
  }

  bool id_next_ = false;
};

}  // namespace

// [SECTION] Reading and writing messages

std::expected<ReadMessage, std::string> read_jsonrpc_text(std::string_view text) {
  ReadMessage message;
  MessageReader reader(message.value);
  // The last two arguments make the parser refuse text after the message and refuse comments.
  const bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true, false);
  // Checked before ok, because stopping at the depth limit also ends the parse as failed and would
  // otherwise be reported as a plain syntax error.
  if (reader.too_deep()) {
    return std::unexpected("Parse error: the message " +
                           platform::json::too_deep_text(message_depth_limit));
  }
  if (!ok) return std::unexpected("Parse error: " + reader.error());
  message.id_text = std::move(reader.id_text);
  return message;
}

std::string reply_text(const json& answer, const std::optional<std::string>& id_text) {
  auto id = answer.is_object() ? answer.find("id") : answer.end();
  // Everything but a float id takes the normal path. The type check also keeps the saved text out
  // of a reply whose id was set to null.
  if (!id_text || id == answer.end() || !id->is_number_float()) return json_text(answer);
  // Writes the object member by member so that the id can be inserted as raw text, for example
  // "id":1.50. Keys and other values still go through json_text for escaping.
  std::string out = "{";
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    if (out.size() > 1) out += ',';
    out += json_text(it.key());
    out += ':';
    out += it == id ? *id_text : json_text(*it);
  }
  return out + "}";
}

// [SECTION] Status

void McpServerStatus::remember_client_name(std::optional<std::string> name) {
  // A request that names no client leaves the earlier name in place.
  if (!name) return;
  std::lock_guard lock(name_mutex_);
  client_name_ = std::move(name);
}

void McpServerStatus::record_call(std::string tool, bool ok) {
  calls_.fetch_add(1);
  // Read before call_mutex_ is taken, since client_name() locks name_mutex_; the two locks are
  // never held together here.
  std::optional<std::string> client = client_name();
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(call_mutex_);
  last_call_ = McpLastCall{std::move(tool), std::move(client), now, ok};
}

std::optional<McpLastCall> McpServerStatus::last_call() const {
  std::lock_guard lock(call_mutex_);
  return last_call_;
}

std::optional<std::string> McpServerStatus::client_name() const {
  std::lock_guard lock(name_mutex_);
  return client_name_;
}

// [SECTION] Builders

json jsonrpc_result(const json& id, json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json jsonrpc_error(const json& id, std::int64_t code, std::string_view message,
                   std::optional<json> data) {
  json error = {{"code", code}, {"message", message}};
  if (data) error["data"] = std::move(*data);
  return {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
}

json supported_protocol_versions() {
  // The first entry matches newest_version and is accepted through _meta; the other four are those
  // handle_initialize grants. A change here has to be matched in those places.
  return json::array({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"});
}

json server_info() {
  return {{"name", "tarvelin"}, {"title", "Tarvelin"}, {"version", server_version}};
}

// Announces no change notifications, so a client learns of a changed tool set when it next asks
// for tools/list.
json server_capabilities() { return {{"tools", {{"listChanged", false}}}}; }

// Gives none when params, _meta or the version is missing or of the wrong type; the caller then
// handles the request without the newest protocol's rules.
std::optional<std::string> declared_protocol_version(const json* params) {
  if (!params || !params->is_object()) return std::nullopt;
  auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return std::nullopt;
  auto version = meta->find(version_meta_key);
  if (version == meta->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

// The name is looked at only when there is no title. Cutting to 64 scalars bounds what a client
// can place in the status.
std::optional<std::string> client_display_name(const json* client_info) {
  if (!client_info || !client_info->is_object()) return std::nullopt;
  const json* chosen = nullptr;
  if (auto title = client_info->find("title"); title != client_info->end()) {
    chosen = &*title;
  } else if (auto name = client_info->find("name"); name != client_info->end()) {
    chosen = &*name;
  }
  if (!chosen || !chosen->is_string()) return std::nullopt;
  return std::string(platform::text::cut_scalars(chosen->get_ref<const std::string&>(), 64));
}

// An unknown version is not an error: asking for "2026-07-28" here gets "2025-11-25", and the
// client decides whether to go on.
json handle_initialize(McpServerContext& context, const json& params) {
  std::string version(negotiated_default);
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
    const auto& asked = it->get_ref<const std::string&>();
    if (asked == "2025-11-25" || asked == "2025-06-18" || asked == "2025-03-26" ||
        asked == "2024-11-05") {
      version = asked;
    }
  }
  const json* info = nullptr;
  if (auto it = params.find("clientInfo"); it != params.end()) info = &*it;
  context.status->remember_client_name(client_display_name(info));
  return {{"capabilities", server_capabilities()},
          {"instructions", instructions_text},
          {"protocolVersion", version},
          {"serverInfo", server_info()}};
}

json tools_list_result(const McpSettingsSnapshot& snapshot) {
  json tools = json::array();
  for (const auto& tool : mcp_tool_table()) {
    // Write tools are hidden from the list while actions are off; the snapshot is taken per
    // request, so the setting takes effect on the next list.
    if (tool.access == ToolAccess::write && !snapshot.allow_actions) continue;
    tools.push_back(tool_descriptor_json(tool));
  }
  return tools;
}

bool find_tool(std::string_view name) { return find_tool_descriptor(name) != nullptr; }

std::string truncate_tool_answer(std::string_view text) {
  // Exactly 60,000 scalars pass unchanged. A longer text keeps 59,917, because the note takes 83;
  // its size() equals its scalar count only while it stays plain ASCII.
  if (platform::text::count_scalars(text) <= answer_limit) return std::string(text);
  std::string out(platform::text::cut_scalars(text, answer_limit - truncation_note.size()));
  out += truncation_note;
  return out;
}

std::string json_text(const json& value) {
  // Writes a single line. The replace handler substitutes invalid UTF-8, where the default one
  // would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks run from the outside in: envelope, method, id, params, then version. Each error carries
// the request's id once that is known to be usable, and null before.
boost::asio::awaitable<McpReply> handle_jsonrpc_message(std::shared_ptr<McpServerContext> context,
                                                        json message) {
  const json null_id;
  if (!message.is_object()) {
    co_return McpReply{jsonrpc_error(null_id, -32600, "Expected a single JSON-RPC object"), 400};
  }
  auto jsonrpc = message.find("jsonrpc");
  if (jsonrpc == message.end() || !jsonrpc->is_string() || *jsonrpc != "2.0") {
    auto id = message.find("id");
    co_return McpReply{
        jsonrpc_error(id == message.end() ? null_id : *id, -32600, "jsonrpc must be \"2.0\""), 400};
  }
  auto method = message.find("method");
  auto id_it = message.find("id");
  if (method != message.end() && !method->is_string() && id_it != message.end()) {
    // A request all the same: without an answer its client would wait for ever.
    const bool usable_id = id_it->is_number() || id_it->is_string();
    co_return McpReply{
        jsonrpc_error(usable_id ? *id_it : null_id, -32600, "method must be a string"), 400};
  }
  // No method or no id means that no answer is expected, so a default McpReply is returned and
  // nothing is dispatched.
  if (method == message.end() || !method->is_string()) co_return McpReply{};
  if (id_it == message.end()) co_return McpReply{};
  const json id = *id_it;
  if (!id.is_number() && !id.is_string()) {
    co_return McpReply{jsonrpc_error(null_id, -32600, "id must be a string or a number"), 400};
  }
  json params = json::object();
  if (auto it = message.find("params"); it != message.end()) {
    if (!it->is_object()) {
      co_return McpReply{jsonrpc_error(id, -32602, "params must be an object"), 400};
    }
    params = *it;
  }
  bool newest = false;
  if (auto declared = declared_protocol_version(&params)) {
    if (*declared != newest_version) {
      co_return McpReply{jsonrpc_error(id, -32022, "Unsupported protocol version",
                                       json{{"requested", *declared},
                                            {"supported", supported_protocol_versions()}}),
                         400};
    }
    // The key is known to exist, since declared_protocol_version found the version in it, so this
    // lookup inserts nothing. The reference points into params and must not be used after the move
    // into dispatch.
    const json& meta = params["_meta"];
    auto caps = meta.find(capabilities_meta_key);
    if (caps == meta.end() || !caps->is_object()) {
      co_return McpReply{
          jsonrpc_error(id, -32602, "_meta must carry " + std::string(capabilities_meta_key)), 400};
    }
    const json* info = nullptr;
    if (auto it = meta.find(client_info_meta_key); it != meta.end()) info = &*it;
    context->status->remember_client_name(client_display_name(info));
    newest = true;
  }
  auto op = dispatch(context, method->get<std::string>(), std::move(params), newest);
  Outcome outcome = co_await std::move(op);
  if (!outcome.result) {
    co_return McpReply{jsonrpc_error(id, outcome.code, outcome.message, std::move(outcome.data)),
                       outcome.http_status};
  }
  json result = std::move(*outcome.result);
  // Indexing by a string key would throw on a value that is neither an object nor null, so the
  // extra members are added only to an object.
  if (newest && result.is_object()) {
    result["resultType"] = "complete";
    result["_meta"] = {{server_info_meta_key, server_info()}};
  }
  co_return McpReply{jsonrpc_result(id, std::move(result)), 200};
}

}  // namespace tarvelin::core::mcp

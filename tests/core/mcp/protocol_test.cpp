/*
 * Exercises the MCP server from the raw JSON-RPC line down to the tool helpers, without a cluster.
 * Tests on the Dispatcher fixture send messages through handle_jsonrpc_message and look at the
 * answer, the HTTP status and what the shared context remembers. The plain tests call the layers
 * below directly: parse_tool_call for arguments, pick_resource_type for kinds, and the functions
 * that shorten answers and logs. Many expectations are exact texts, so rewording a message or
 * reordering a schema member fails here.
 */
#include "core/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include "core/cluster/kind_capabilities.hpp"
#include "core/mcp/exec.hpp"
#include "core/mcp/tools.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/text/utf8.hpp"
#include "tests/core/kind_cases.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;

// Holds one server context per test. Settings are changed through snapshot_ and results are read
// from replies or from context_->status, which keeps its state between the messages of one test.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    // The lambda reads snapshot_ at the time of the call, so a test can switch allow_actions
    // between two messages and the next one sees it.
    context_->snapshot = [this] { return snapshot_; };
  }

  // Blocks until the handler's task ends. A reply is expected even for a message that gets no
  // answer; in that case its answer member is empty.
  McpReply send(const json& message) {
    auto reply = platform::async::block_on(runtime_, handle_jsonrpc_message(context_, message));
    EXPECT_TRUE(reply.has_value());
    return *reply;
  }
  // For messages that must be answered. A missing answer is recorded as a failure and null is
  // returned, so the test goes on to its own checks.
  json answer(const std::string& text) {
    McpReply reply = send(json::parse(text));
    EXPECT_TRUE(reply.answer.has_value()) << text;
    return reply.answer.value_or(json());
  }
  json tool(const std::string& name, json arguments) {
    return answer(json{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", std::move(arguments)}}}}
                      .dump());
  }

  McpSettingsSnapshot snapshot_;
  std::shared_ptr<McpServerContext> context_ = std::make_shared<McpServerContext>();
  // Declared last and so destroyed first, while the context and the settings its snapshot lambda
  // reads still exist.
  platform::async::Runtime runtime_{"mcp-test", 2};
};

// Newest first. The order counts, because the refusal of an unsupported version is compared with
// this array element by element.
const json versions = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// Pins which fault is reported when a message has several. With version "1.0" and an object as id,
// the jsonrpc fault wins; with a null method and an array as id, the method fault wins. A message
// without a method, or without an id, gets no answer at all, even if its method has the wrong
// type. An unknown method gives status 200 in a plain request but 404 when _meta names the
// 2026-07-28 protocol.
TEST_F(Dispatcher, ValidationOrderAndAnswers) {
  struct Case {
    const char* message;
    const char* expected;  // compact answer, or "" for none
    int status;
  };
  const Case cases[] = {
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Expected a single JSON-RPC object"},"id":null,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})",
       200},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})",
       200},
      {R"({"jsonrpc":"1.0","id":{"x":1},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":{"x":1},"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"id must be a string or a number"},"id":null,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","method":"ping"})", "", 0},
      {R"({"jsonrpc":"2.0","id":3})", "", 0},
      {R"({"jsonrpc":"2.0","id":3,"method":5})",
       R"({"error":{"code":-32600,"message":"method must be a string"},"id":3,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","id":[3],"method":null})",
       R"({"error":{"code":-32600,"message":"method must be a string"},"id":null,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","method":{}})", "", 0},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})",
       R"({"error":{"code":-32602,"message":"params must be an object"},"id":3,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","id":4,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":4,"jsonrpc":"2.0"})",
       200},
      {R"({"jsonrpc":"2.0","id":4,"method":"nope","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":4,"jsonrpc":"2.0"})",
       404},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"error":{"code":-32602,"message":"_meta must carry io.modelcontextprotocol/clientCapabilities"},"id":5,"jsonrpc":"2.0"})",
       400},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"tarvelin","title":"Tarvelin","version":"0.5.1"}},"resultType":"complete"}})",
       200},
  };
  for (const auto& c : cases) {
    McpReply reply = send(json::parse(c.message));
    // An empty expectation means silence. The loop moves on before the status check, so the 0 in
    // those rows is not compared.
    if (std::string_view(c.expected).empty()) {
      EXPECT_FALSE(reply.answer.has_value()) << c.message;
      continue;
    }
    ASSERT_TRUE(reply.answer.has_value()) << c.message;
    // Compared as text, which also pins the member order and the compact spacing.
    EXPECT_EQ(json_text(*reply.answer), c.expected) << c.message;
    EXPECT_EQ(reply.http_status, c.status) << c.message;
  }
  // The version is checked before the client capabilities: this _meta lacks both a usable version
  // and the capabilities, and the version is what gets refused. 2025-11-25 can be agreed through
  // initialize, yet naming it in _meta is an error although the supported list contains it.
  json unsupported = answer(
      R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})");
  EXPECT_EQ(unsupported["error"]["code"], -32022);
  EXPECT_EQ(unsupported["error"]["data"],
            (json{{"requested", "2025-11-25"}, {"supported", versions}}));
}

// What a transport writes back for one line: the reader's refusal, or the
// dispatcher's answer with the id as it was sent.
TEST_F(Dispatcher, ReadLinesAreBoundedAndIdsComeBackAsSent) {
  // Wraps the inner text in depth pairs of brackets: nested(2, "1") is [[1]].
  auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // The depth is that of the whole message and must be at least 2, as the subtraction is unsigned.
  // For 128 it nests 126 arrays and is accepted; 129 is the first depth refused.
  auto ping_with_params = [&](std::size_t depth) {
    // The message object and "params" are two levels of their own.
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + nested(depth - 2, "1") +
           "}}";
  };
  const std::string too_deep =
      R"({"error":{"code":-32700,"message":"Parse error: the message nests arrays and objects deeper than 128 levels"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    std::string line;
    std::string expected;  // the answer line, or the start of a parse error
  };
  // The number rows show why the id is kept as text. 18446744073709551616 is one more than a
  // 64-bit unsigned integer holds, and 1.50 would be printed as 1.5 once parsed. Of two ids the
  // last one counts, and an "id" inside params is not taken for the message's own. An id such as
  // 1e400, too large for a double, makes the whole message unreadable.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(90000, "1") + "}", too_deep},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":)" + nested(90000, "") + "}}",
       too_deep},
      {nested(90000, ""), too_deep},
      {ping_with_params(128), R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {ping_with_params(129), too_deep},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"p\xffng\"}",
       R"({"error":{"code":-32700,"message":"Parse error: [json.exception.parse_error.101])"},
      {"\xfe\xff", R"({"error":{"code":-32700,"message":"Parse error: )"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
       R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"id":2E1,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":2E1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":-0.0e0,"method":5})",
       R"({"error":{"code":-32600,"message":"method must be a string"},"id":-0.0e0,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":1e2,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""},"id":1e2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error: [json.exception.out_of_range.406] number overflow)"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"ping","params":{"id":7.25}})",
       R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"1.50","method":"ping","params":{"id":1.5}})",
       R"({"id":"1.50","jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& c : cases) {
    auto read = read_jsonrpc_text(c.line);
    std::string got;
    if (!read) {
      // A line that could not be read never reaches the dispatcher, so the error is built here
      // with a null id, even if the line did contain one.
      got = json_text(jsonrpc_error(json(), -32700, read.error()));
    } else {
      McpReply reply = send(read->value);
      ASSERT_TRUE(reply.answer.has_value()) << c.line.substr(0, 80);
      // The dispatcher works on the parsed value; reply_text then writes the id from the text that
      // the reader set aside, in errors as well as in results.
      got = reply_text(*reply.answer, read->id_text);
    }
    // Only the start is compared, because a parse error goes on with details worded by the JSON
    // library.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.line.substr(0, 80) << "\n" << got;
  }
}

// A version from the older list is echoed. 2026-07-28, an unknown version and a missing one are
// answered with 2025-11-25, so initialize does not agree to the newest protocol.
TEST_F(Dispatcher, InitializeNegotiatesAndRemembersTheClient) {
  for (auto [asked, answered] :
       std::vector<std::pair<json, std::string>>{{"2025-06-18", "2025-06-18"},
                                                 {"2024-11-05", "2024-11-05"},
                                                 {"2026-07-28", "2025-11-25"},
                                                 {"1999-01-01", "2025-11-25"},
                                                 {nullptr, "2025-11-25"}}) {
    json params = json::object();
    // Null in the table stands for a request that leaves the member out, not for one that sends
    // null.
    if (!asked.is_null()) params["protocolVersion"] = asked;
    json reply = answer(
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}.dump());
    EXPECT_EQ(reply["result"]["protocolVersion"], answered);
    EXPECT_EQ(reply["result"]["serverInfo"]["version"], "0.5.1");
  }
  // Sends an initialize and returns the client name the context holds afterwards. The calls below
  // share that context, so their order matters.
  auto init = [&](json info) {
    answer(json{
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"clientInfo", info}}}}
               .dump());
    return context_->status->client_name();
  };
  EXPECT_EQ(init({{"name", "y"}}), "y");
  // A title that is not a string spoils the whole clientInfo: the name "x" is not used instead,
  // and "y" from the call before stays.
  EXPECT_EQ(init({{"title", 5}, {"name", "x"}}), "y");
  // A valid title is preferred to the name and is cut from 70 to 64 characters.
  EXPECT_EQ(init({{"title", std::string(70, 't')}, {"name", "x"}}), std::string(64, 't'));
}

// Turning actions on adds three tools to the twelve, without a new context. The cache members
// ttlMs and cacheScope appear only in the answer to the request whose _meta names the newest
// protocol.
TEST_F(Dispatcher, ToolsListFollowsTheActionsSwitch) {
  auto names = [&] {
    json reply = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_FALSE(reply["result"].contains("ttlMs"));
    std::vector<std::string> out;
    for (const auto& t : reply["result"]["tools"]) out.push_back(t["name"]);
    return out;
  };
  EXPECT_EQ(names().size(), 12u);
  snapshot_.allow_actions = true;
  auto all = names();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front(), "list_contexts");
  EXPECT_EQ(all.back(), "restart_workload");
  json newest = answer(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(newest["result"]["ttlMs"], 30000);
  EXPECT_EQ(newest["result"]["cacheScope"], "private");

  json restart = tool_descriptor_json(*find_tool_descriptor("restart_workload"));
  EXPECT_EQ(restart["inputSchema"]["required"], (json{"namespace", "kind", "name"}));
  EXPECT_EQ(restart["annotations"]["idempotentHint"], false);
  // The text form also fixes the order of the kinds, which is the order the refusal message for a
  // wrong kind uses.
  EXPECT_EQ(
      json_text(restart["inputSchema"]["properties"]["kind"]),
      R"({"description":"Workload kind.","enum":["Deployment","StatefulSet","DaemonSet"],"type":"string"})");
  // A tool without arguments still states an empty properties object and an empty required list,
  // and closes the schema to other members.
  EXPECT_EQ(json_text(tool_descriptor_json(mcp_tool_table().front())["inputSchema"]),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  json logs = tool_descriptor_json(*find_tool_descriptor("get_pod_logs"));
  // The schema names no maximum here, though the parser has one: it refuses 2147483648 seconds.
  EXPECT_EQ(logs["inputSchema"]["properties"]["since_seconds"].count("maximum"), 0u);
}

// Separates two sorts of failure. A malformed call or an unknown tool is a JSON-RPC error and
// leaves the call count at 0. A known tool that is switched off gives a normal result with isError
// set, and counts as a call that failed.
TEST_F(Dispatcher, ToolCallErrorsAndRecords) {
  json no_name = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})");
  EXPECT_EQ(no_name["error"]["message"], "tools/call needs a tool name");
  json bad_args = answer(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_contexts","arguments":[]}})");
  EXPECT_EQ(bad_args["error"]["message"], "arguments must be an object");
  McpReply unknown = send(json::parse(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"drop_cluster"}})"));
  EXPECT_EQ(unknown.answer->at("error").at("message"), "Unknown tool: drop_cluster");
  EXPECT_EQ(unknown.http_status, 200);
  EXPECT_EQ(context_->status->calls(), 0u);

  // The arguments are empty, yet the answer speaks of the switch.
  json gated = tool("delete_object", json::object());
  EXPECT_EQ(gated["result"]["isError"], true);
  EXPECT_EQ(gated["result"]["content"][0]["text"],
            "delete_object is disabled: the user has not allowed actions in Tarvelin settings (MCP "
            "server > Allow actions). Tell the user what you would do instead.");
  EXPECT_EQ(context_->status->calls(), 1u);
  // Stops the test if nothing was recorded, since the next lines dereference the record.
  ASSERT_TRUE(context_->status->last_call());
  EXPECT_EQ(context_->status->last_call()->tool, "delete_object");
  EXPECT_FALSE(context_->status->last_call()->ok);
}

// The texts go back to the client, which has to mend its call from them, so they are compared
// whole.
TEST(ToolArguments, RefusalsNameTheArgument) {
  const McpSettingsSnapshot off;
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // Several rows fix a choice that is easy to change by accident. With two unknown arguments the
  // first in key order is named, "nmae" before "zz". Null counts as absent, while blanks count as
  // an empty value. 1e30 does not fit an integer and is reported as the largest 64-bit one. An
  // empty kind beside a name counts as no kind. Names inside the namespaces array are not trimmed,
  // so " shop" is refused.
  const Case cases[] = {
      {"list_contexts", R"({"x":1})", "Unknown argument `x` for list_contexts. Accepted: none."},
      {"get_object", R"({"kind":"Pod","nmae":"a","zz":1})",
       "Unknown argument `nmae` for get_object. Accepted: api_group, context, format, kind, name, "
       "namespace."},
      {"get_pod_logs", R"({"namespace":null,"pod":"p"})", "get_pod_logs needs `namespace`."},
      {"get_pod_logs", R"({"namespace":"  ","pod":"p"})", "`namespace` must not be empty."},
      {"get_pod_logs", R"({"namespace":3,"pod":"p"})", "`namespace` must be a string."},
      {"get_pod_logs", R"({"namespace":"a","pod":"p","since_seconds":2147483648})",
       "`since_seconds` must be between 1 and 2147483647, got 2147483648."},
      {"list_objects", R"({"kind":"po","limit":0})", "`limit` must be between 1 and 500, got 0."},
      {"list_objects", R"({"kind":"po","limit":2.5})", "`limit` must be an integer."},
      {"list_objects", R"({"kind":"po","limit":"5"})", "`limit` must be an integer."},
      {"list_objects", R"({"kind":"po","limit":1e30})",
       "`limit` must be between 1 and 500, got 9223372036854775807."},
      {"list_objects", R"({"kind":"po","label_selector":"a=b\nc=d"})",
       "`label_selector` must be one line of at most 1024 characters."},
      {"list_objects", R"({"kind":"po/../x"})",
       "Invalid kind 'po/../x': use a kind, plural or short name such as Pod, deployments or hpa."},
      {"get_object", R"({"kind":"Pod","name":".."})",
       "Invalid Pod name '..': '.' and '..' are not object names"},
      {"get_object", R"({"kind":"Pod","name":"a/b"})",
       "Invalid Pod name 'a/b': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"get_object", R"({"kind":"Pod","name":"a","format":"xml"})",
       "`format` must be yaml or json, got xml."},
      {"get_object", R"({"kind":"Pod","name":"a","namespace":"."})",
       "Invalid namespace name '.': '.' and '..' are not object names"},
      {"get_events", R"({"kind":"","name":"web"})", "`name` needs `kind` (for example Pod)."},
      {"get_events", R"({"kind":"Pod"})",
       "`kind` needs `name`; omit both for every event of a namespace."},
      {"get_history", R"({"view":"metrics","kind":"pod","name":"a"})",
       "`kind` must be Pod or Node, got pod."},
      {"get_history", R"({"view":"Events"})",
       "`view` must be events, pod_states or metrics, got Events."},
      {"get_history", R"({"name":"a"})",
       "`kind` and `name` belong to the `metrics` and `pod_states` views; pass `view`."},
      {"get_timeline", R"({"namespaces":[" shop"]})",
       "Invalid namespace name ' shop': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"get_timeline", R"({"namespaces":[1]})", "`namespaces` must hold strings."},
      {"get_timeline", R"({"namespaces":{}})", "`namespaces` must be an array of namespace names."},
      {"list_namespaces", R"({"context":"a\u0001"})", "Invalid context name 'a\u0001'."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_tool_call(c.tool, json::parse(c.arguments), off);
    // Must stop the test here, because the error is read next and exists only if parsing failed.
    ASSERT_FALSE(parsed.has_value()) << c.tool << " " << c.arguments;
    EXPECT_EQ(parsed.error(), c.message) << c.arguments;
  }
  // Actions are on for these calls so that the refusal concerns the argument and not the switch.
  McpSettingsSnapshot on;
  on.allow_actions = true;
  auto restart = parse_tool_call(
      "restart_workload", json::parse(R"({"namespace":"a","kind":"deployment","name":"b"})"), on);
  // The kind must be spelled exactly as in the schema; lower case is not accepted here, unlike in
  // the kind lookup of list_objects.
  EXPECT_EQ(restart.error(),
            "`kind` must be Deployment, StatefulSet or DaemonSet, got deployment.");
  // Deleting holds a ClusterRole to the strict name rule, whereas get_object accepts a name with a
  // colon, as the test of accepted values shows.
  auto deleted = parse_tool_call("delete_object",
                                 json::parse(R"({"kind":"ClusterRole","name":"system:x"})"), on);
  EXPECT_EQ(
      deleted.error(),
      "Invalid ClusterRole name 'system:x': only lowercase alphanumerics, '-' and '.' are allowed");
}

// The write tool takes exactly the restartable kinds, and its schema lists them.
TEST(ToolArguments, RestartTakesTheRestartableKinds) {
  McpSettingsSnapshot on;
  on.allow_actions = true;
  // Gathered in the order of capability_kinds. The comparison with the schema's enum is between
  // arrays, so both the set and the order must agree.
  std::vector<std::string> restartable;
  for (const auto& kind : test::capability_kinds()) {
    SCOPED_TRACE(kind);
    const json arguments = {{"namespace", "shop"}, {"kind", kind}, {"name", "web"}};
    const auto parsed = parse_tool_call("restart_workload", arguments, on);
    // The expected outcome comes from the capability table, so a kind made restartable there must
    // also be taken by the tool.
    const bool allowed = kind_capabilities(kind).restartable;
    EXPECT_EQ(parsed.has_value(), allowed);
    if (allowed) restartable.push_back(kind);
  }
  const json descriptor = tool_descriptor_json(*find_tool_descriptor("restart_workload"));
  EXPECT_EQ(descriptor["inputSchema"]["properties"]["kind"]["enum"], json(restartable));
}

TEST(ToolArguments, AcceptedValuesAndDefaults) {
  const McpSettingsSnapshot off;
  // Blanks around the kind and the line feed after the selector are trimmed before validation; a
  // line feed inside a selector is refused. 500.0 passes as an integer because it has no fraction,
  // and 500 is the upper limit itself.
  auto objects = parse_tool_call(
      "list_objects",
      json::parse(R"({"kind":" Pod ","api_group":"","limit":500.0,"label_selector":"app=web\n"})"),
      off);
  ASSERT_TRUE(objects.has_value()) << objects.error();
  const auto& list = std::get<ListObjects>(*objects);
  EXPECT_EQ(list.kind, "Pod");
  // An empty group is kept as a value of its own and differs from no group given.
  EXPECT_EQ(list.api_group, std::optional<std::string>(""));
  EXPECT_EQ(list.limit, 500);
  EXPECT_EQ(list.label_selector, "app=web");
  // A group that is not a string is treated as absent, not refused, and a null limit gives the
  // default of 100.
  auto numeric_group = parse_tool_call(
      "list_objects", json::parse(R"({"kind":"Pod","api_group":5,"limit":null})"), off);
  EXPECT_FALSE(std::get<ListObjects>(*numeric_group).api_group.has_value());
  EXPECT_EQ(std::get<ListObjects>(*numeric_group).limit, 100);
  auto role = parse_tool_call("get_object",
                              json::parse(R"({"kind":"ClusterRole","name":"system:node"})"), off);
  EXPECT_TRUE(role.has_value());
  // A single string is taken as a list of one namespace. The limit of 1000 passes, so the range
  // belongs to the tool: list_objects stops at 500.
  auto one =
      parse_tool_call("get_topology", json::parse(R"({"namespaces":"shop","limit":1000})"), off);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(std::get<GetTopology>(*one).namespaces, std::vector<std::string>{"shop"});
}

// The limit counts characters, not bytes, and an answer of exactly 60000 is left alone.
TEST(ToolAnswers, CutAtSixtyThousandCharacters) {
  EXPECT_EQ(truncate_tool_answer(std::string(60000, 'a')).size(), 60000u);
  std::string long_text;
  for (int i = 0; i < 60001; ++i) long_text += "\xc3\xa9";  // one character, two bytes
  const std::string cut = truncate_tool_answer(long_text);
  // The closing note is part of the 60000, so more of the text than the one surplus character
  // gives way to it.
  EXPECT_EQ(platform::text::count_scalars(cut), 60000u);
  EXPECT_TRUE(cut.ends_with("Narrow the query.]"));
  EXPECT_EQ(cut.substr(0, 4), "\xc3\xa9\xc3\xa9");
}

// pick_resource_type has three outcomes: an error when the name is ambiguous, an empty optional
// when nothing matches, and a type. Hence the double dereference in these checks.
TEST(ToolFrame, KindsResolveByTheBuiltInTable) {
  // Kind, plural, short name and plural with group all lead to the same type, and upper or lower
  // case makes no difference.
  for (const char* kind : {"DEPLOY", "deployments", "Deployment", "deploy", "deployments.apps"}) {
    auto picked = pick_resource_type(kind, std::nullopt, builtin_resource_types());
    ASSERT_TRUE(picked && *picked) << kind;
    EXPECT_EQ(api_version_text(**picked), "apps/v1");
  }
  auto hpa = pick_resource_type("hpa", std::nullopt, builtin_resource_types());
  EXPECT_EQ(api_version_text(**hpa), "autoscaling/v2");
  // A given group narrows the search, and finding nothing in it is an empty result, not an error.
  auto other_service =
      pick_resource_type("Service", std::string("example.com"), builtin_resource_types());
  EXPECT_FALSE(*other_service);

  // Widget is served by two groups, which only the caller can choose between. Thing has three
  // versions within one group, which the version priority settles. Scale has a plural with a
  // slash, a subresource, and is not picked.
  std::vector<ResourceType> served = {
      {"Widget", "widgets", "a.example.com", "v1", {}, true},
      {"Widget", "widgets", "b.example.com", "v1", {}, true},
      {"Thing", "things", "x.io", "v1beta1", {}, true},
      {"Thing", "things", "x.io", "v1", {}, true},
      {"Thing", "things", "x.io", "v2alpha1", {}, true},
      {"Scale", "deployments/scale", "apps", "v1", {}, true},
  };
  auto both = pick_resource_type("widgets", std::nullopt, served);
  EXPECT_EQ(
      both.error(),
      "'widgets' is served by several API groups: widgets.a.example.com, widgets.b.example.com. "
      "Pass `api_group` or the qualified name.");
  // The group is matched without regard to case, but the result has the spelling that was served.
  EXPECT_EQ((*pick_resource_type("widget", std::string("B.example.com"), served))->group,
            "b.example.com");
  EXPECT_EQ((*pick_resource_type("Thing", std::nullopt, served))->version, "v1");
  EXPECT_FALSE(*pick_resource_type("Scale", std::nullopt, served));
  // Stability outranks the number: v1 comes before v2beta1, that before v1beta2, and that before
  // v1alpha3. This is why Thing resolves to v1 although v2alpha1 is served.
  EXPECT_GT(api_version_priority("v2beta1"), api_version_priority("v1beta2"));
  EXPECT_GT(api_version_priority("v1beta2"), api_version_priority("v1alpha3"));
  EXPECT_GT(api_version_priority("v1"), api_version_priority("v2beta1"));
}

TEST(ToolFrame, AgesAndLogTails) {
  // Values are cut, not rounded: 3599 seconds is 59m. From an hour on two units are shown, even if
  // the second is zero, and a negative age counts as 0s.
  const std::pair<std::int64_t, const char*> ages[] = {
      {59, "59s"},       {60, "1m"},      {3599, "59m"}, {3600, "1h0m"},
      {86399, "23h59m"}, {86400, "1d0h"}, {-5, "0s"}};
  for (auto [seconds, text] : ages) EXPECT_EQ(short_age_text(seconds), text);

  std::string log = "old line\n" + std::string(99, 'x') + "\n";
  EXPECT_EQ(keep_log_tail(log, log.size()).dropped, 0u);
  // One byte too few cuts into "old line". The rest of that line goes too, so 100 bytes are kept
  // out of 108 allowed.
  LogTail tail = keep_log_tail(log, log.size() - 1);
  EXPECT_EQ(tail.dropped, 1u);
  EXPECT_EQ(tail.kept, std::string(99, 'x') + "\n");
  // A cut inside a two-byte character moves to the next character first.
  LogTail multi = keep_log_tail("a\n\xc3\xa9\nnew\n", 5);
  // The last 5 of the 9 bytes begin at the line feed that ends the second line, so the kept text
  // starts after it.
  EXPECT_EQ(multi.kept, "new\n");
  EXPECT_EQ(multi.dropped, 2u);
  LogTail none = keep_log_tail("no line feed at all", 4);
  // Without a line feed in the tail there is no whole line to keep. The count of dropped lines
  // goes by line feeds, so it stays 0.
  EXPECT_EQ(none.kept, "");
  EXPECT_EQ(none.dropped, 0u);
}

TEST(ToolFrame, DropNullMembersAtEveryDepth) {
  // Nulls go from objects only. An array keeps its null, as removing it would shift the elements
  // after it, and an object left without members stays as {}.
  json value = json::parse(R"({"a":null,"b":{"c":null,"d":1},"e":[null,{"f":null}]})");
  drop_null_members(value);
  EXPECT_EQ(json_text(value), R"({"b":{"d":1},"e":[null,{}]})");
}

}  // namespace
}  // namespace tarvelin::core::mcp

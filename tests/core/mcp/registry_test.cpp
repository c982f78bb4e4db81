// The tool registry against what reads it: tools/list shows exactly its
// entries, and tools/call reaches every entry's handler on a real cluster
// shape served by the fake API server.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/mcp/protocol.hpp"
#include "core/mcp/tools.hpp"
#include "core/store/store.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_logs.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;

// Two replicas are wanted but one is ready, so the diagnostics have an unfinished deployment to
// look at. The app=web selector matches the label on the pod below.
json shop_deployment() {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", "web"}, {"namespace", "shop"}, {"uid", "d-web"}}},
          {"spec",
           {{"replicas", 2},
            {"selector", {{"matchLabels", {{"app", "web"}}}}},
            {"template",
             {{"metadata", {{"labels", {{"app", "web"}}}}},
              {"spec", {{"containers", json::array({{{"name", "app"}, {"image", "nginx"}}})}}}}}}},
          {"status", {{"replicas", 2}, {"readyReplicas", 1}, {"updatedReplicas", 2}}}};
}

// A pod of the deployment that restarted once and is ready again.
json shop_pod() {
  // The pod name, namespace and container name must stay equal to those of the log set in the
  // fixture and of the pod calls in the tests. The previous run ends at 10:04:59, one second
  // before the current one starts, which fits a restartCount of 1.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", "web-5f-abcde"},
            {"namespace", "shop"},
            {"labels", {{"app", "web"}}},
            {"creationTimestamp", "2025-01-01T10:00:00Z"}}},
          {"spec",
           {{"nodeName", "n1"},
            {"containers", json::array({{{"name", "app"},
                                         {"image", "nginx"},
                                         {"resources", {{"limits", {{"memory", "128Mi"}}}}}}})}}},
          {"status",
           {{"phase", "Running"},
            {"conditions", json::array({{{"type", "Ready"}, {"status", "True"}}})},
            {"containerStatuses",
             json::array({{{"name", "app"},
                           {"ready", true},
                           {"restartCount", 1},
                           {"state", {{"running", {{"startedAt", "2025-01-01T10:05:00Z"}}}}},
                           {"lastState",
                            {{"terminated",
                              {{"exitCode", 137},
                               {"reason", "OOMKilled"},
                               {"finishedAt", "2025-01-01T10:04:59Z"}}}}}}})}}}};
}

// GoogleTest builds a new fixture for each test, so the scaling and deletion in one test do not
// change the cluster another test sees.
class ToolRegistry : public test::AccessTest {
 protected:
  ToolRegistry() {
    write_kubeconfig({test::context_on("a", fake_)}, "a");
    set_history_db_path(root() / "history.sqlite");
    fake_.add_object({{"apiVersion", "v1"},
                      {"kind", "Namespace"},
                      {"metadata", {{"name", "shop"}}},
                      {"status", {{"phase", "Active"}}}});
    fake_.add_object(shop_deployment());
    fake_.add_object(shop_pod());
    fake_.add_object({{"apiVersion", "v1"},
                      {"kind", "ConfigMap"},
                      {"metadata", {{"name", "web-config"}, {"namespace", "shop"}}},
                      {"data", {{"mode", "fast"}}}});
    test::set_pod_log(fake_, "shop", "web-5f-abcde", "app", false, "listening on :8080\n");
    // The lambda copies snapshot_ when it is called, not when it is installed, so a test can
    // switch allow_actions between two requests on the same context.
    context_->snapshot = [this] { return snapshot_; };
  }

  // Hands the request straight to the message handler, without a transport, and waits for it. The
  // id is needed because JSON-RPC treats a message without one as a notification, which gets no
  // answer.
  json answer(const std::string& method, json params) {
    const json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto reply = run(handle_jsonrpc_message(context_, message));
    // ASSERT macros need a function returning void, so a missing answer is recorded as a failure
    // here and a null value goes back to the caller.
    EXPECT_TRUE(reply && reply->answer) << method;
    return reply && reply->answer ? *reply->answer : json();
  }

  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    const json reply = answer("tools/list", json::object());
    for (const auto& tool : reply["result"]["tools"]) names.push_back(tool["name"]);
    EXPECT_FALSE(names.empty()) << reply.dump();
    return names;
  }

  // Members are destroyed in reverse order, so the fixture drops its hold on context_ before
  // snapshot_, which the context's lambda reads, goes away.
  test::FakeKube fake_;
  McpSettingsSnapshot snapshot_;
  std::shared_ptr<McpServerContext> context_ = std::make_shared<McpServerContext>();
};

TEST_F(ToolRegistry, ToolsListShowsExactlyTheRegisteredTools) {
  std::vector<std::string> registered, read_only;
  for (const auto& tool : mcp_tool_table()) {
    registered.push_back(tool.name);
    if (tool.access == ToolAccess::read) read_only.push_back(tool.name);
    // Comparing addresses requires the lookup to find this very entry, not just one with an equal
    // name.
    EXPECT_EQ(find_tool_descriptor(tool.name), &tool) << tool.name;
  }
  // A set drops duplicates, so equal sizes prove that no name is registered twice.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()).size(), registered.size());
  // Vectors compare element by element, so the list must also keep the table's order. The settings
  // still have their defaults here, and write tools must stay hidden.
  EXPECT_EQ(listed_names(), read_only);
  snapshot_.allow_actions = true;
  EXPECT_EQ(listed_names(), registered);
}

// A call per registered tool, each with arguments that work on the cluster
// above; a tool added to the registry without a case here fails the test.
TEST_F(ToolRegistry, EveryRegisteredToolAnswersACall) {
  const std::map<std::string, json> calls = {
      {"list_contexts", json::object()},
      {"list_namespaces", json::object()},
      {"list_api_resources", {{"search", "deploy"}}},
      {"list_objects", {{"kind", "Pod"}, {"namespace", "shop"}}},
      {"get_object", {{"kind", "ConfigMap"}, {"name", "web-config"}, {"namespace", "shop"}}},
      {"get_events", {{"namespace", "shop"}}},
      {"get_pod_logs", {{"namespace", "shop"}, {"pod", "web-5f-abcde"}}},
      {"get_pod_metrics", {{"namespace", "shop"}, {"pod", "web-5f-abcde"}}},
      {"get_cluster_diagnostics", {{"namespaces", {"shop"}}}},
      {"get_timeline", {{"namespaces", {"shop"}}}},
      {"get_topology", {{"namespaces", {"shop"}}}},
      {"get_history", json::object()},
      {"scale_deployment", {{"namespace", "shop"}, {"name", "web"}, {"replicas", 3}}},
      {"restart_workload", {{"namespace", "shop"}, {"kind", "Deployment"}, {"name", "web"}}},
      {"delete_object", {{"kind", "ConfigMap"}, {"name", "web-config"}, {"namespace", "shop"}}},
  };
  snapshot_.allow_actions = true;
  // In the table's order, except that the deletion comes last.
  std::vector<const McpToolDescriptor*> order;
  // The deletion waits because get_object reads the same web-config object, wherever the two stand
  // in the table.
  for (const auto& tool : mcp_tool_table())
    if (tool.name != "delete_object") order.push_back(&tool);
  // The lookup gives null if the tool is no longer registered; the first assertion in the loop
  // catches that.
  order.push_back(find_tool_descriptor("delete_object"));
  for (const McpToolDescriptor* tool : order) {
    ASSERT_NE(tool, nullptr);
    SCOPED_TRACE(tool->name);
    auto it = calls.find(tool->name);
    // Stops the test before the end iterator would be dereferenced for the arguments.
    ASSERT_NE(it, calls.end()) << "no call for a registered tool";
    const json reply = answer("tools/call", {{"name", tool->name}, {"arguments", it->second}});
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    const json& result = reply["result"];
    // MCP reports a tool's own failure inside a result, so having a result does not yet mean that
    // the call worked.
    EXPECT_EQ(result["isError"], false) << result.dump();
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_FALSE(result["content"][0]["text"].get<std::string>().empty());
  }
  // The context is new to this test and each table entry was called once, so the counter must
  // equal the table size.
  EXPECT_EQ(context_->status->calls(), mcp_tool_table().size());

  // Each write reached the cluster.
  const json deployment = fake_.get_object("apps/v1", "Deployment", "shop", "web");
  // The deployment started with 2 replicas, so 3 shows that the scale call took effect.
  EXPECT_EQ(deployment["spec"]["replicas"], 3);
  // A restart stamps the pod template, as kubectl does. The value is a time, so only its presence
  // is checked.
  EXPECT_TRUE(deployment["spec"]["template"]["metadata"]["annotations"].contains(
      "kubectl.kubernetes.io/restartedAt"));
  EXPECT_TRUE(fake_.get_object("v1", "ConfigMap", "shop", "web-config").is_null());
}

// Without the setting that allows actions, each write tool is refused before
// its arguments are read, and each read tool still answers.
TEST_F(ToolRegistry, WriteToolsWaitForTheActionsSetting) {
  for (const auto& tool : mcp_tool_table()) {
    SCOPED_TRACE(tool.name);
    // Empty arguments would fail a write tool's argument checks, so seeing the refusal text shows
    // that the setting is checked first.
    const json reply = answer("tools/call", {{"name", tool.name}, {"arguments", json::object()}});
    const std::string text = reply["result"]["content"][0]["text"];
    const bool refused = text.starts_with(tool.name + " is disabled: ");
    // Checks both directions: a write tool must be refused, and a read tool must not be, though it
    // may still complain about missing arguments.
    EXPECT_EQ(refused, tool.access == ToolAccess::write) << text;
  }
}

}  // namespace
}  // namespace tarvelin::core::mcp

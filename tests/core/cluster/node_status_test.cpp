/*
 * Checks that the status worked out for a Kubernetes Node agrees with the cell a server-side Table
 * prints for it. Each test collects nodes, passes them to node_table for the fake server's answer,
 * and compares cell 1 of row i with kubectl_node_status of node i, so nodes and rows must stay in
 * the same order. The first test also pins the NodeReadiness value and the summary row read from
 * the node's text, over hand-written conditions. The second runs the comparison on the nodes of a
 * fixture cluster.
 */
#include "core/cluster/node_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fake_kube_yaml.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

json node_table(const std::vector<const json*>& nodes) {
  test::ApiResourceType node_type;
  node_type.version = "v1";
  node_type.kind = "Node";
  node_type.plural = "nodes";
  // Asks for the Table shape, since the other side of the comparison is the printed cell and not
  // the node object.
  return test::to_table(node_type, nodes, {test::AnswerShape::Table, "v1"}, "None", json::object());
}

// source: printNode of the API server's printers, worked by hand: the last
// Ready condition decides, any status but "True" is NotReady, no Ready
// condition is Unknown, and a cordoned node adds SchedulingDisabled. The
// fake API server's Table must print the same.
TEST(KubectlNodeStatus, ReadyConditionAndCordon) {
  struct Case {
    const char* name;
    const char* node;
    NodeReadiness readiness;
    const char* status;
  };
  const Case cases[] = {
      {"ready", R"({"status": {"conditions": [{"type": "MemoryPressure", "status": "False"},
          {"type": "Ready", "status": "True", "reason": "KubeletReady"}]}})",
       NodeReadiness::ready, "Ready"},
      {"kubelet reports not ready", R"({"status": {"conditions": [{"type": "Ready",
          "status": "False", "reason": "KubeletNotReady",
          "message": "container runtime network not ready"}]}})",
       NodeReadiness::not_ready, "NotReady"},
      // The node controller's words once the kubelet stops posting status.
      {"kubelet stopped posting", R"({"status": {"conditions": [{"type": "Ready",
          "status": "Unknown", "reason": "NodeStatusUnknown",
          "message": "Kubelet stopped posting node status."}]}})",
       NodeReadiness::not_ready, "NotReady"},
      {"stopped posting and cordoned", R"({"spec": {"unschedulable": true},
          "status": {"conditions": [{"type": "Ready", "status": "Unknown",
          "reason": "NodeStatusUnknown"}]}})",
       NodeReadiness::not_ready, "NotReady,SchedulingDisabled"},
      {"cordoned", R"({"spec": {"unschedulable": true},
          "status": {"conditions": [{"type": "Ready", "status": "True"}]}})",
       NodeReadiness::ready, "Ready,SchedulingDisabled"},
      {"the last Ready condition decides", R"({"status": {"conditions": [
          {"type": "Ready", "status": "False"}, {"type": "Ready", "status": "True"}]}})",
       NodeReadiness::ready, "Ready"},
      {"no Ready condition", R"({"status": {"conditions": [{"type": "DiskPressure",
          "status": "False"}]}})",
       NodeReadiness::unreported, "Unknown"},
      {"no status, cordoned", R"({"spec": {"unschedulable": true}})", NodeReadiness::unreported,
       "Unknown,SchedulingDisabled"},
  };
  std::vector<json> nodes;
  for (const Case& c : cases) {
    json node = json::parse(c.node);
    // The case texts hold only spec and status. The rest is added here, with the case name as the
    // node name and one fixed creation time for all.
    node["apiVersion"] = "v1";
    node["kind"] = "Node";
    node["metadata"] = {{"name", c.name}, {"creationTimestamp", "2026-10-04T09:00:00Z"}};
    nodes.push_back(std::move(node));
  }
  std::vector<const json*> listed;
  // Pointers are taken only after the vector is full, because a later push_back could move its
  // elements and leave them dangling.
  for (const json& node : nodes) listed.push_back(&node);
  const json table = node_table(listed);
  // Cells carry no names, so the position of the Status column is checked once before index 1 is
  // relied on below.
  ASSERT_EQ(table["columnDefinitions"][1]["name"], "Status");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(table["rows"][i]["cells"][1], cases[i].status);
    EXPECT_EQ(node_readiness(nodes[i]), cases[i].readiness);
    EXPECT_EQ(kubectl_node_status(nodes[i]), cases[i].status);
    // The object list reads the item's text, as a list answer gives it.
    EXPECT_EQ(summarize_item(nodes[i].dump(), "c", "Node", "", "v1", "nodes").status,
              cases[i].status);
  }
}

// worker-2 of the realistic cluster stopped posting status and is cordoned.
TEST(KubectlNodeStatus, AgreesWithTheServerTableForEveryRealisticNode) {
  auto objects = test::read_fixture_dir(std::string(TARVELIN_SOURCE_DIR) +
                                        "/tests/support/fixtures/realistic");
  ASSERT_TRUE(objects) << objects.error();
  std::vector<const json*> nodes;
  // The pointers refer into the fixture objects, so `objects` has to outlive `nodes` and stay
  // unchanged.
  for (const auto& o : *objects)
    if (o.object.value("kind", "") == "Node") nodes.push_back(&o.object);
  // Without this count an empty node list would skip the loop and pass.
  ASSERT_EQ(nodes.size(), 3u);
  const json table = node_table(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string name = (*nodes[i])["metadata"]["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(kubectl_node_status(*nodes[i]), table["rows"][i]["cells"][1].get<std::string>());
    // Pins one literal, as the comparison above would also hold if both sides gave the same wrong
    // text.
    if (name == "worker-2") {
      EXPECT_EQ(kubectl_node_status(*nodes[i]), "NotReady,SchedulingDisabled");
    }
  }
}

}  // namespace
}  // namespace tarvelin::core

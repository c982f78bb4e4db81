// read_topology against the fake API server with the real kubeconfig and
// client cache: the contexts, the namespaces and the graph of one read, the
// partial copies it hands on, a refused namespace list and a kubeconfig that
// does not read.

#include "core/graph/topology_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph.hpp"
#include "platform/log/log.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/graph/graph_fixture.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::core {
namespace {

constexpr std::string_view resources_target = "tarvelin_core::resources";

class TopologyReads : public test::AccessTest {
 protected:
  TopologyReads() {
    write_kubeconfig({test::context_on("stage", fake_), test::context_on("prod", fake_)}, "prod");
    for (const auto& item : test::load_graph_fixture("shop")) fake_.add_object(item);
    // A second namespace, so a read over the listed ones differs from one over "shop".
    fake_.add_object(nlohmann::json::parse(R"({"apiVersion": "v1", "kind": "Namespace",
      "metadata": {"name": "batch", "uid": "uid-ns-batch",
                   "creationTimestamp": "2025-02-01T09:00:00Z"},
      "status": {"phase": "Active"}})"));
    fake_.add_object(nlohmann::json::parse(R"({"apiVersion": "v1", "kind": "Pod",
      "metadata": {"name": "report-7d9f", "namespace": "batch", "uid": "uid-pod-report",
                   "creationTimestamp": "2025-02-01T09:30:00Z"},
      "spec": {"nodeName": "node-a",
               "initContainers": [{"name": "fetch", "image": "busybox:1.36"}],
               "containers": [{"name": "report", "image": "report:2.1"}]},
      "status": {"phase": "Running",
                 "initContainerStatuses": [{"name": "fetch", "ready": true, "restartCount": 0,
                   "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}],
                 "containerStatuses": [{"name": "report", "ready": true, "restartCount": 2,
                   "state": {"running": {"startedAt": "2025-02-01T09:31:04Z"}}}]}})"));
  }

  // One read with its partial copies.
  TopologyRead read(std::optional<std::string> context, std::vector<TopologyRead>& partials) {
    auto op = read_topology(std::move(context), true,
                            [&partials](TopologyRead partial) { partials.push_back(partial); });
    auto done = run(std::move(op));
    EXPECT_TRUE(done) << done.error();
    return done ? std::move(*done) : TopologyRead{};
  }

  test::FakeKube fake_;
  platform::log::LogCapture capture_;
};

TEST_F(TopologyReads, TheCurrentContextOverEveryListedNamespace) {
  std::vector<TopologyRead> partials;
  const TopologyRead first = read(std::nullopt, partials);
  EXPECT_EQ(first.contexts, (std::vector<std::string>{"prod", "stage"}));
  EXPECT_EQ(first.context, "prod");
  EXPECT_FALSE(first.kubeconfig_error);
  EXPECT_FALSE(first.namespace_error);
  EXPECT_FALSE(first.fallback_namespace);
  ASSERT_TRUE(first.topology) << first.topology.error();
  const std::vector<std::string> logged = test::logged(capture_, resources_target, "INFO");

  // The same graph as a build over the namespaces the server lists.
  auto listed = run(fetch_namespaces("prod"));
  ASSERT_TRUE(listed) << listed.error();
  const std::vector<std::string> names = namespace_names(*listed);
  EXPECT_EQ(names, (std::vector<std::string>{"batch", "shop"}));
  auto built = run(build_topology({"prod"}, names, true));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(first.topology->nodes.size(), built->nodes.size());
  EXPECT_EQ(first.topology->links.size(), built->links.size());
  EXPECT_EQ(first.topology->errors, built->errors);
  EXPECT_TRUE(std::ranges::any_of(
      first.topology->nodes, [](const TopologyNode& n) { return n.namespace_name == "batch"; }));
  // The namespace list's own line sits between the read's.
  ASSERT_EQ(logged.size(), 5u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[0], "Fetching Kubernetes contexts");
  EXPECT_EQ(logged[1], "Found 2 contexts");
  EXPECT_EQ(logged[2], "Fetching namespaces for 1 contexts");
  EXPECT_TRUE(logged[3].starts_with("Found " + std::to_string(names.size()) + " namespaces"))
      << logged[3];
  EXPECT_EQ(logged[4], "Total namespaces found: " + std::to_string(names.size()));

  // Each partial copy carries the read's contexts beside the graph so far.
  ASSERT_FALSE(partials.empty());
  for (const TopologyRead& partial : partials) {
    EXPECT_EQ(partial.contexts, first.contexts);
    EXPECT_EQ(partial.context, "prod");
    ASSERT_TRUE(partial.topology) << partial.topology.error();
    EXPECT_LE(partial.topology->nodes.size(), first.topology->nodes.size());
  }

  // A named context is read instead of the current one; the list stays.
  std::vector<TopologyRead> stage_partials;
  const TopologyRead stage = read("stage", stage_partials);
  EXPECT_EQ(stage.contexts, first.contexts);
  EXPECT_EQ(stage.context, "stage");
  ASSERT_TRUE(stage.topology) << stage.topology.error();
  ASSERT_FALSE(stage.topology->nodes.empty());
  for (const auto& node : stage.topology->nodes) EXPECT_EQ(node.context, "stage");
}

TEST_F(TopologyReads, ARefusedNamespaceListReadsTheContextsOwnNamespace) {
  test::write_file(
      kubeconfig_path(),
      test::with_context_namespace(test::kubeconfig_text({test::context_on("prod", fake_)}, "prod"),
                                   "prod", "shop"));
  test::set_unique_mtime(kubeconfig_path());
  fake_.fail("GET", "^/api/v1/namespaces$", 403, "Forbidden",
             "namespaces is forbidden: User \"viewer\" cannot list resource \"namespaces\" in "
             "API group \"\" at the cluster scope");

  std::vector<TopologyRead> partials;
  const TopologyRead result = read(std::nullopt, partials);
  ASSERT_TRUE(result.namespace_error);
  EXPECT_NE(result.namespace_error->find("namespaces is forbidden"), std::string::npos)
      << *result.namespace_error;
  EXPECT_EQ(result.fallback_namespace, "shop");
  ASSERT_TRUE(result.topology) << result.topology.error();
  std::size_t in_shop = 0;
  for (const auto& node : result.topology->nodes) {
    if (node.namespace_name == "shop") ++in_shop;
    EXPECT_TRUE(!node.namespace_name || node.namespace_name == "shop") << node.id;
  }
  EXPECT_GT(in_shop, 0u);
  EXPECT_EQ(test::logged(capture_, resources_target, "ERROR"),
            std::vector<std::string>{"Error fetching namespaces: " + *result.namespace_error});

  // The map's notice over a partial graph names the failed list as well.
  ASSERT_FALSE(partials.empty());
  for (const TopologyRead& partial : partials) {
    EXPECT_EQ(partial.namespace_error, result.namespace_error);
    EXPECT_EQ(partial.fallback_namespace, "shop");
  }
}

TEST_F(TopologyReads, WithoutAnyContextNothingIsRead) {
  // The map's own test checks the error texts; here: no request, no partial.
  test::write_file(kubeconfig_path(), "clusters: [\n  - {");
  test::set_unique_mtime(kubeconfig_path());
  fake_.clear_requests();
  std::vector<TopologyRead> partials;
  const TopologyRead result = read(std::nullopt, partials);
  EXPECT_TRUE(result.kubeconfig_error);
  EXPECT_FALSE(result.context);
  EXPECT_EQ(result.topology, Result<Topology>(fail(std::string())));
  EXPECT_TRUE(partials.empty());
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace tarvelin::core

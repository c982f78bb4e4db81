/*
 * Checks how metrics API items become CPU and memory figures, keyed by node name or by namespace
 * and pod name. The MetricsUsage tests feed hand-made JSON straight to the converters, including
 * items with missing or odd parts. The MetricsLists tests fetch the same kind of items from a fake
 * API server, watch which requests go out, and compare the pod sums with what a real kubectl
 * prints for the same server.
 */
#include "core/usage/usage_metrics.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {

void PrintTo(const CpuMemory& v, std::ostream* out) {
  *out << "{" << v.cpu_millicores << " m, " << v.memory_bytes << " B}";
}
void PrintTo(const PodKey& v, std::ostream* out) { *out << v.namespace_name << "/" << v.name; }

namespace {

namespace kube = platform::kube;
namespace async = platform::async;
using nlohmann::json;

// A discarded usage leaves the key out, while a nullptr writes "usage": null. The conversion
// treats the two differently, so the tests need both.
json node_metrics(const std::string& name, json usage) {
  json item = {{"apiVersion", "metrics.k8s.io/v1beta1"},
               {"kind", "NodeMetrics"},
               {"metadata", {{"name", name}}},
               {"timestamp", "2024-05-01T10:00:00Z"},
               {"window", "10s"}};
  if (!usage.is_discarded()) item["usage"] = std::move(usage);
  return item;
}

json pod_metrics(const std::string& ns, const std::string& name, json containers) {
  json item = {{"apiVersion", "metrics.k8s.io/v1beta1"},
               {"kind", "PodMetrics"},
               {"metadata", {{"name", name}, {"namespace", ns}}},
               {"timestamp", "2024-05-01T10:00:00Z"},
               {"window", "10s"}};
  if (!containers.is_discarded()) item["containers"] = std::move(containers);
  return item;
}

json container(const std::string& cpu, const std::string& memory) {
  return {{"name", "c"}, {"usage", {{"cpu", cpu}, {"memory", memory}}}};
}

// A discarded value can't be confused with JSON null, which the tests also pass as real content.
const json absent = json::value_t::discarded;

// Expected figures are hand-checked quantities: m as is, n / 1e6, cores x
// 1000, Mi = 2^20, Gi = 2^30.
TEST(MetricsUsage, NodeItemsBecomeFiguresByName) {
  json nameless = node_metrics("x", {{"cpu", "1"}});
  nameless["metadata"].erase("name");
  // Eight items give five entries. An item without a name or without a usage key is dropped, but a
  // null usage, an unreadable quantity or a bare number keeps the node with 0. For a repeated name
  // the later item wins, so "twice" has 2000 and not 1000.
  const NodeMetricsUsage usage = node_metrics_usage({
      node_metrics("a", {{"cpu", "250m"}, {"memory", "1Gi"}}),
      node_metrics("bad-cpu", {{"cpu", "lots"}}),
      node_metrics("no-usage", absent),
      node_metrics("null-usage", nullptr),
      node_metrics("numbers", {{"cpu", 2}, {"memory", 5}}),
      nameless,
      node_metrics("twice", {{"cpu", "1"}}),
      node_metrics("twice", {{"cpu", "2"}}),
  });
  const std::map<std::string, CpuMemory> expected = {
      {"a", {250.0, 1073741824.0}}, {"bad-cpu", {0.0, 0.0}},  {"null-usage", {0.0, 0.0}},
      {"numbers", {0.0, 0.0}},      {"twice", {2000.0, 0.0}},
  };
  EXPECT_EQ((std::map<std::string, CpuMemory>(usage.begin(), usage.end())), expected);
}

TEST(MetricsUsage, PodItemsSumTheirContainers) {
  json unnamespaced = pod_metrics("", "loose", json::array({container("1m", "1")}));
  unnamespaced["metadata"].erase("namespace");
  // In "two", 64Mi + 64Mi = 134217728 bytes. An empty container list gives a pod with zeros, while
  // a missing list or an object in its place drops the pod. In "odd-elements" the 5 and the
  // element without usage add nothing, leaving 250000000 / 1e6 = 250 millicores and 1000 bytes.
  const PodMetricsUsage usage = pod_metrics_usage({
      pod_metrics("ns", "two", json::array({container("100m", "64Mi"), container("50m", "64Mi")})),
      pod_metrics("ns", "empty", json::array()),
      pod_metrics("ns", "none", absent),
      pod_metrics("ns", "object", json::object()),
      pod_metrics("ns", "odd-elements",
                  json::array({5, json{{"name", "x"}}, container("250000000n", "1k")})),
      unnamespaced,
      pod_metrics("other", "two", json::array({container("1", "1M")})),
  });
  const std::map<PodKey, CpuMemory> expected = {
      {{"ns", "two"}, {150.0, 134217728.0}},     {{"ns", "empty"}, {0.0, 0.0}},
      {{"ns", "odd-elements"}, {250.0, 1000.0}}, {{"", "loose"}, {1.0, 1.0}},
      {{"other", "two"}, {1000.0, 1000000.0}},
  };
  EXPECT_EQ((std::map<PodKey, CpuMemory>(usage.begin(), usage.end())), expected);
}

TEST(MetricsUsage, ResourceAmountsReadEachEntryAlone) {
  struct Case {
    const char* name;
    std::optional<json> list;
    ResourceAmounts expected;
  };
  // Unlike the usage figures, an amount that can't be read is absent and not 0, and it leaves its
  // neighbours alone: "four" yields no CPU, yet 1Ki is still 1024 and 100G is 1e11. The pods count
  // is not among the amounts kept.
  const Case cases[] = {
      {"cpu and memory",
       json{{"cpu", "4"}, {"memory", "16Gi"}, {"pods", "110"}},
       {4000.0, 17179869184.0, std::nullopt}},
      {"no list", std::nullopt, {}},
      {"cpu does not parse",
       json{{"cpu", "four"}, {"memory", "1Ki"}, {"ephemeral-storage", "100G"}},
       {std::nullopt, 1024.0, 1e11}},
      {"numbers are no quantities", json{{"cpu", 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resource_amounts(c.list ? &*c.list : nullptr), c.expected);
  }
}

class MetricsLists : public ::testing::Test {
 protected:
  MetricsLists() {
    kube::ConnectionConfig config;
    config.server = fake.server();
    config.ca_pem = fake.ca_pem();
    config.token = fake.token();
    client.emplace(*kube::make_client(config));
  }

  // Reports a failure of the coroutine itself and hands back its result, which the tests then
  // check layer by layer.
  template <class Op>
  auto run(boost::asio::awaitable<Op> op) {
    auto outcome = async::block_on(runtime, std::move(op));
    EXPECT_TRUE(outcome) << outcome.error();
    return std::move(*outcome);
  }

  test::FakeKube fake;
  // Outlives the client: a request cancelled on the wire is answered into it.
  async::Runtime runtime{"metrics-test", 2};
  std::optional<kube::Client> client;
};

// The lists answer in two layers. The outer one is empty when the switch is off, meaning nobody
// asked; the inner one holds either the figures or the error text of a list that was asked for.
TEST_F(MetricsLists, SwitchOffSendsNothing) {
  EXPECT_FALSE(run(list_node_metrics(*client, false)));
  EXPECT_FALSE(run(list_pod_metrics(*client, false)));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(MetricsLists, OneClusterWideListEach) {
  fake.add_object(node_metrics("n1", {{"cpu", "250m"}, {"memory", "1Gi"}}));
  fake.add_object(pod_metrics("a", "p", json::array({container("100m", "64Mi")})));
  fake.add_object(pod_metrics("b", "q", json::array({container("2m", "1Mi")})));

  const auto nodes = run(list_node_metrics(*client, true));
  ASSERT_TRUE(nodes && *nodes) << (nodes ? nodes->error() : "");
  EXPECT_EQ((*nodes)->at("n1"), (CpuMemory{250.0, 1073741824.0}));
  const auto pods = run(list_pod_metrics(*client, true));
  ASSERT_TRUE(pods && *pods) << (pods ? pods->error() : "");
  EXPECT_EQ((*pods)->size(), 2u);
  EXPECT_EQ((*pods)->at(PodKey{"b", "q"}), (CpuMemory{2.0, 1048576.0}));

  // Comparing the full list of paths shows that two namespaces cost one pod request, with no other
  // call around it.
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/apis/metrics.k8s.io/v1beta1/nodes",
                                             "/apis/metrics.k8s.io/v1beta1/pods"}));
}

// The outer layer is filled because the list was asked for; the inner one carries the error.
TEST_F(MetricsLists, MissingMetricsApiIsAnErrorNotAnEmptyMap) {
  fake.fail("GET", "^/apis/metrics.k8s.io/", 404, "NotFound",
            "the server could not find the requested resource");
  const auto nodes = run(list_node_metrics(*client, true));
  ASSERT_TRUE(nodes);
  ASSERT_FALSE(*nodes);
  EXPECT_FALSE(nodes->error().empty());
  const auto pods = run(list_pod_metrics(*client, true));
  ASSERT_TRUE(pods);
  EXPECT_FALSE(*pods);
}

// kubectl top pod prints CPU in millicores and memory in Mi, so the
// quantities are chosen to sum to whole values of both.
TEST_F(MetricsLists, PodSumsMatchKubectlTop) {
  const std::string kubectl = test::find_on_path("kubectl");
  if (kubectl.empty()) GTEST_SKIP() << "kubectl not installed";
  fake.add_object(
      pod_metrics("ns", "web", json::array({container("100m", "64Mi"), container("50m", "64Mi")})));
  fake.add_object(pod_metrics("ns", "nano", json::array({container("250000000n", "134217728")})));
  // Sums to 1000 + 3 = 1003 millicores and 1024 + 2 = 1026 Mi.
  fake.add_object(pod_metrics("kube-system", "dns",
                              json::array({container("1", "1Gi"), container("3m", "2Mi")})));

  // mkdtemp writes the final name over the X characters, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-top-XXXXXX").string();
  const std::filesystem::path home = ::mkdtemp(pattern.data());
  const std::string kubeconfig = (home / "kubeconfig").string();
  fake.write_kubeconfig(kubeconfig, "fake");
  // HOME points into the temporary directory too, which keeps kubectl away from the user's own
  // configuration and cache.
  const test::ProgramResult top =
      test::run_program({kubectl, "top", "pod", "--all-namespaces", "--no-headers"},
                        {"KUBECONFIG=" + kubeconfig, "HOME=" + home.string()});
  // Removed before the exit code is checked, since a failed ASSERT returns at once.
  std::filesystem::remove_all(home);
  ASSERT_EQ(top.exit_code, 0) << top.err;

  const auto ours = run(list_pod_metrics(*client, true));
  ASSERT_TRUE(ours && *ours);
  std::map<PodKey, std::pair<long, long>> theirs;
  std::istringstream lines(top.out);
  std::string ns, name, cpu, memory;
  while (lines >> ns >> name >> cpu >> memory) {
    ASSERT_TRUE(cpu.ends_with("m") && memory.ends_with("Mi")) << top.out;
    // stol stops at the first non-digit, so "150m" reads as 150.
    theirs[{ns, name}] = {std::stol(cpu), std::stol(memory)};
  }
  std::map<PodKey, std::pair<long, long>> mine;
  for (const auto& [key, usage] : **ours) {
    // The cast cuts off fractions, which loses nothing here as the sums are whole.
    mine[key] = {static_cast<long>(usage.cpu_millicores),
                 static_cast<long>(usage.memory_bytes / 1048576.0)};
  }
  EXPECT_EQ(mine, theirs) << top.out;
  // Two empty maps would also be equal; the count rules that out.
  EXPECT_EQ(theirs.size(), 3u) << top.out;
}

}  // namespace
}  // namespace tarvelin::core

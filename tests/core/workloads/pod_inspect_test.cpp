// The pod's requests and limits and its metrics entry, read from the fake
// cluster, whose metrics.k8s.io answers are checked against `kubectl top pod`.

#include "core/workloads/pod_inspect.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <sstream>

#include "core/cluster/quantity.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/process.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// Passing null leaves the resources key out altogether, which is how a container without requests
// or limits looks in a pod.
json container(std::string name, json resources) {
  json c = {{"name", std::move(name)}, {"image", "nginx"}};
  if (!resources.is_null()) c["resources"] = std::move(resources);
  return c;
}

// The namespace is fixed to "shop", so a fetch has to name that namespace to find the pod.
json pod(std::string name, json containers, json init = json::array()) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", std::move(name)}, {"namespace", "shop"}}},
          {"spec", {{"containers", std::move(containers)}, {"initContainers", std::move(init)}}}};
}

// Gives each test its own fake cluster, reached through the context "prod", and a second context
// "gone" whose server cannot be reached.
class PodInspect : public test::AccessTest {
 protected:
  // The members are constructed before this body runs, so the kubeconfig can already point at the
  // fake.
  PodInspect() {
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
  }
  // The runtime's own failure (a task that could not run) is not under test.
  template <class T>
  T done(Result<T> outcome) {
    // A metrics fetch comes back in two layers: the outer one says whether the task ran, the inner
    // one what the fetch found. This takes off the outer layer. When it holds an error, a test
    // failure is recorded and a default T is returned, so T needs a default constructor.
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? std::move(*outcome) : T{};
  }
  test::FakeKube fake;
};

TEST_F(PodInspect, LimitsAreSummedOverTheSpecContainersOnly) {
  // The init container has limits of 4 CPUs and 1Gi. If it were counted, the CPU limit would be
  // 5500 and the memory limit would not be absent.
  fake.add_object(
      pod("web",
          json::array({container("app", {{"limits", {{"cpu", "500m"}}},
                                         {"requests", {{"memory", "100Mi"}, {"cpu", "lots"}}}}),
                       container("side", {{"limits", {{"cpu", "1"}, {"ephemeral-storage", "1Gi"}}},
                                          {"requests", {{"memory", "0.5Gi"}}}}),
                       container("bare", nullptr)}),
          json::array({container("init", {{"limits", {{"cpu", "4"}, {"memory", "1Gi"}}}})})));
  // The capture has to exist before the fetch, or the summary line checked at the end would be
  // missed.
  platform::log::LogCapture capture;
  const auto limits = run(fetch_pod_resource_bounds("prod", "shop", "web"));
  ASSERT_TRUE(limits) << limits.error();
  // "500m" gives 500 and "1" gives 1000. The bare container has no limit and adds nothing; it does
  // not void the sum.
  EXPECT_EQ(limits->cpu_limit_millicores, 1500.0);
  // The spec containers set no memory limit, and the ephemeral-storage limit is not taken for one.
  // The result is absent, not zero.
  EXPECT_EQ(limits->memory_limit_bytes, std::nullopt);
  // 100Mi is 104857600 bytes and 0.5Gi is 536870912 bytes.
  EXPECT_EQ(limits->memory_request_bytes, 641728512.0);
  // The only CPU request does not read, so the sum is absent.
  EXPECT_EQ(limits->cpu_request_millicores, std::nullopt);
  ASSERT_EQ(limits->containers.size(), 3u);
  // The rows keep the texts as the pod has them, in the order CPU limit, memory limit, CPU
  // request, memory request. "lots" is therefore still shown here although it could not be summed.
  EXPECT_EQ(limits->containers[0], (ContainerResourceLimits{"app", "500m", {}, "lots", "100Mi"}));
  // A container without resources keeps its row with empty fields, so the rows match the spec
  // containers in number and order.
  EXPECT_EQ(limits->containers[2], (ContainerResourceLimits{"bare", {}, {}, {}, {}}));
  EXPECT_EQ(test::logged(capture, "tarvelin_core::pod_inspect", "INFO").back(),
            "Fetched limits for pod 'web': 3 containers, cpu limit Some(1500.0) m, memory limit "
            "None B");
}

TEST_F(PodInspect, AMissingPodNamesItself) {
  const auto limits = run(fetch_pod_resource_bounds("prod", "shop", "nope"));
  ASSERT_FALSE(limits);
  // Just the prefix is compared; what follows comes from the failed read.
  EXPECT_TRUE(limits.error().starts_with("Failed to get pod 'nope': ")) << limits.error();
}

TEST_F(PodInspect, UsageKeepsTheQuantityTextsAndSkipsUnusableEntries) {
  // This entry has no timestamp, which is read as "unknown". "side" reports CPU but no memory, and
  // the whole container is then dropped, not returned half filled.
  fake.add_object({{"apiVersion", "metrics.k8s.io/v1beta1"},
                   {"kind", "PodMetrics"},
                   {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                   {"window", "15s"},
                   {"containers",
                    {{{"name", "app"}, {"usage", {{"cpu", "1234567n"}, {"memory", "52344Ki"}}}},
                     {{"name", "side"}, {"usage", {{"cpu", "1m"}}}}}}});
  const auto usage = done(run(fetch_pod_metrics("prod", "shop", "web")));
  ASSERT_TRUE(usage) << usage.error().text;
  EXPECT_EQ(usage->timestamp, "unknown");
  // The usage is handed on as text, without conversion to millicores or bytes.
  EXPECT_EQ(usage->containers, (std::vector<ContainerUsage>{{"app", "1234567n", "52344Ki"}}));
}

// The failure kind comes from the answer's shape; each fake answer below is
// the one `kubectl top pod` reports as NotFound, "Metrics API not available"
// and ServiceUnavailable.
TEST_F(PodInspect, FailuresAreClassifiedFromTheStructuredAnswer) {
  const struct {
    const char* name;
    test::MetricsApi api;
    const char* context;
    PodMetricsFailure kind;
  } cases[] = {
      {"no reading yet: metrics-server's NotFound Status", test::MetricsApi::Served, "prod",
       PodMetricsFailure::NoReading},
      {"no APIService: plain 404 page not found", test::MetricsApi::Absent, "prod",
       PodMetricsFailure::MetricsApiMissing},
      {"APIService unavailable: 503", test::MetricsApi::Unavailable, "prod",
       PodMetricsFailure::MetricsApiMissing},
      {"unreachable cluster", test::MetricsApi::Served, "gone", PodMetricsFailure::Other},
  };
  // The fake keeps its metrics mode between cases, so each one sets it again, even the unreachable
  // cluster, where the mode plays no part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_metrics_api(c.api);
    // No metrics entry exists for web-1, so the served API answers NotFound in the first case.
    const auto usage = done(run(fetch_pod_metrics(c.context, "shop", "web-1")));
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().kind, c.kind);
    // The same opening is used for every kind of failure, so callers have to tell them apart by
    // the kind and not by this text.
    EXPECT_TRUE(usage.error().text.starts_with(
        "Metrics not available. Make sure metrics-server is installed: "))
        << usage.error().text;
  }
  fake.set_metrics_api(test::MetricsApi::Served);
  const auto usage = done(run(fetch_pod_metrics("prod", "shop", "web-1")));
  ASSERT_FALSE(usage);
  // The text that used to be taken for a missing metrics-server.
  EXPECT_NE(usage.error().text.find("podmetrics.metrics.k8s.io \"shop/web-1\" not found"),
            std::string::npos)
      << usage.error().text;
}

// `kubectl top pod` reads the same PodMetrics; both must give one figure.
TEST_F(PodInspect, UsageAgreesWithKubectlTop) {
  // The path starts at the source directory, so the test does not depend on where it is run from.
  auto loaded =
      fake.load_fixture(std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/demo");
  ASSERT_TRUE(loaded) << loaded.error();
  const auto usage = done(run(fetch_pod_metrics("prod", "shop", "web-5d8f7c9b6-fghij")));
  ASSERT_TRUE(usage) << usage.error().text;
  // Summed over the containers, because kubectl prints one figure for the whole pod. An unreadable
  // quantity adds zero.
  double cpu = 0, memory = 0;
  for (const auto& c : usage->containers) {
    cpu += parse_cpu_quantity(c.cpu).value_or(0);
    memory += parse_memory_quantity(c.memory).value_or(0);
  }
  // Runs the kubectl program with the test's own kubeconfig, so that it asks the same fake cluster
  // as the fetch above. The test therefore needs kubectl on the machine.
  platform::kube::ProcessSpec spec;
  spec.argv = {"kubectl", "--context=prod",      "top",         "pod", "-n",
               "shop",    "web-5d8f7c9b6-fghij", "--no-headers"};
  spec.env = platform::kube::environment_with({{"KUBECONFIG", kubeconfig_path().string()}});
  // Captured so that a non-zero exit can show kubectl's own message in the assertion below.
  spec.capture_stderr = true;
  auto top = platform::kube::run_process(spec);
  ASSERT_TRUE(top) << top.error().text;
  ASSERT_EQ(top->exit_code, 0) << top->stderr_text;
  // kubectl prints whole millicores and mebibytes: "web-... 15m 250Mi".
  std::istringstream words(top->stdout_text);
  std::string name, top_cpu, top_memory;
  words >> name >> top_cpu >> top_memory;
  EXPECT_EQ(name, "web-5d8f7c9b6-fghij");
  // The casts cut off the fraction, to compare in the whole units of the printed line.
  EXPECT_EQ(top_cpu, fmt::format("{}m", static_cast<long>(cpu)));
  EXPECT_EQ(top_memory, fmt::format("{}Mi", static_cast<long>(memory / (1024 * 1024))));
}

// Builds the error by hand and calls the classifier directly, without a server. A 403 also arrives
// as an API error with a full Status, so the presence of a Status is not enough to mean NoReading.
TEST(PodInspectForbidden, AForbiddenReadIsNeitherNoReadingNorMissing) {
  platform::kube::KubeError error;
  error.kind = platform::kube::KubeErrorKind::Api;
  error.http_status = 403;
  error.status = platform::kube::ApiStatus{"Failure", 403, "forbidden", "Forbidden"};
  EXPECT_EQ(classify_metrics_failure(error), PodMetricsFailure::Other);
}

}  // namespace
}  // namespace tarvelin::core

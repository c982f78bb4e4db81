// The metrics-server probe against the fake cluster, its classification by
// table, the repair patch, and the built-in manifest applied by the real
// kubectl to the fake with --dry-run=server.

#include "core/workloads/metrics_server_probe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/kube/process.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_logs.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using State = MetricsServerState;
using Why = MetricsServerNotReady;

// A metrics-server log line in which the scrape of a node fails on its certificate. The word
// kubelet does not occur in it, so the matcher has to recognise it by other parts of the text. The
// tests below put blanks or line ends around it and expect exactly this string back.
const std::string cert_line =
    "E0101 scraper.go:149] \"Failed to scrape node\" err=\"Get https://10.0.0.2:10250/metrics: "
    "tls: failed to verify certificate: x509: cannot validate certificate for 10.0.0.2\" "
    "node=\"kind-control-plane\"";

// The braces fill the aggregate by position, so the values must stay in the order of its fields.
// The image tag is the source of the v0.7.2 that the expected states carry. By default no replica
// is ready and the container has no arguments.
ProbeDeployment deployment(std::int32_t ready = 0, std::vector<std::string> args = {}) {
  return {"kube-system",   "metrics-server",
          std::move(args), "registry.k8s.io/metrics-server/metrics-server:v0.7.2",
          ready,           false};
}
// An empty optional for available stands for an APIService that has no Available condition, which
// differs from one that reports false. The service reference is what gives the classifier a
// namespace and a name when the probe holds no Deployment.
ProbeApiService apiservice(std::optional<bool> available, std::optional<std::string> reason = {},
                           std::optional<std::string> message = {}) {
  return {std::move(reason), std::move(message), ApiServiceRef{"kube-system", "metrics-server"},
          available};
}
// The flag ready is the first parameter but the last field of the aggregate. With the defaults the
// pod is neither waiting nor unschedulable, so a pod that is not ready gives no cause of its own.
ProbePod pod(bool ready, std::optional<PodWaiting> waiting = {},
             std::optional<std::string> unschedulable = {}) {
  return {"metrics-server-1", std::move(waiting), std::move(unschedulable), ready};
}

// As the API returns it: the first container still being created, the
// second waiting for its image; only the second counts.
ProbePod creating_pod() {
  // ContainerCreating is part of a normal start, so the parser leaves waiting empty for it. A
  // classifier row below relies on this and expects Starting, not Waiting.
  return probe_pod_from_json(json::parse(R"({"metadata": {"name": "metrics-server-1"},
    "status": {"conditions": [{"type": "Ready", "status": "False"}],
      "containerStatuses": [{"state": {"waiting": {"reason": "ContainerCreating"}}}]}})"));
}

// Goes through the JSON parser alone, without the classifier, to pin down which waiting reasons
// are kept and how the conditions are read.
TEST(MetricsServerClassify, PodsAreReadFromTheirStatus) {
  EXPECT_EQ(creating_pod().waiting, std::nullopt);
  // Two conditions that contradict each other, not scheduled yet ready, show that each is read by
  // itself. Of the two containers, the one in ContainerCreating is passed over and the one with
  // ErrImagePull is reported.
  const ProbePod pulling = probe_pod_from_json(json::parse(R"({"metadata": {"name": "p"},
    "status": {"conditions": [{"type": "PodScheduled", "status": "False"},
                              {"type": "Ready", "status": "True"}],
      "containerStatuses": [{"state": {"waiting": {"reason": "ContainerCreating"}}},
                            {"state": {"waiting": {"reason": "ErrImagePull", "message": "m"}}}]}})"));
  EXPECT_EQ(pulling.waiting, (PodWaiting{"ErrImagePull", "m"}));
  // PodScheduled is False but has no message, so the result is an empty string and not an empty
  // optional. The optional being set is what marks the pod as unschedulable; the text may be
  // blank.
  EXPECT_EQ(pulling.unschedulable, "");
  EXPECT_TRUE(pulling.ready);
}

// Several rows satisfy more than one rule, and their expected state fixes the order. A waiting
// container wins over an unavailable APIService even with one ready pod, the certificate line wins
// over the waiting container, and a cause found in the pods wins over an absent APIService.
TEST(MetricsServerClassify, FirstMatchingRuleWins) {
  const MetricsServerFound at{"kube-system", "metrics-server", "v0.7.2", false, false};
  // Expected when only the APIService is known: namespace and name come from its service
  // reference, and the version stays empty because there is no image to read it from.
  const MetricsServerFound service{"kube-system", "metrics-server", {}, false, false};
  // As the first one, but with the insecure TLS flag found among the container's arguments. With
  // the flag set, a certificate line in the log no longer counts as the cause, so that row falls
  // through to Starting.
  const MetricsServerFound flagged{"kube-system", "metrics-server", "v0.7.2", true, false};
  const auto not_ready = [](MetricsServerFound f, Why why) {
    return State{State::NotReady{std::move(f), std::move(why)}};
  };
  const struct {
    const char* name;
    // The braces in the rows follow the field order: pods, log texts, Deployment, APIService. An
    // empty last pair means that no APIService was found, which is not the same as one that is
    // unavailable.
    MetricsServerProbe probe;
    State expected;
  } cases[] = {
      {"nothing at all", {}, State{State::Missing{}}},
      {"available APIService, metrics-server elsewhere",
       {{}, {}, {}, apiservice(true)},
       State{State::Ready{service}}},
      {"APIService not available, no Deployment",
       {{}, {}, {}, apiservice(false, "FailedDiscoveryCheck", "no response")},
       not_ready(service, {Why::Reason::ApiService, "FailedDiscoveryCheck", "no response"})},
      {"APIService without an Available condition",
       {{}, {}, {}, apiservice(std::nullopt)},
       not_ready(service, {Why::Reason::ApiService, {}, {}})},
      {"ready", {{pod(true)}, {}, deployment(1), apiservice(true)}, State{State::Ready{at}}},
      {"one ready pod and one pulling badly",
       {{pod(true), pod(false, PodWaiting{"ImagePullBackOff", "back-off"})},
        {},
        deployment(1),
        apiservice(false)},
       not_ready(at, {Why::Reason::Waiting, "ImagePullBackOff", "back-off"})},
      {"the certificate line wins over a waiting container",
       {{pod(false, PodWaiting{"CrashLoopBackOff", {}})},
        {"a\r\n  " + cert_line + "  \n"},
        deployment(),
        apiservice(false)},
       not_ready(at, {Why::Reason::KubeletCertificate, {}, cert_line})},
      {"the certificate line is ignored once the flag is set",
       {{pod(false)}, {cert_line}, deployment(0, {"--kubelet-insecure-tls"}), apiservice(false)},
       not_ready(flagged, {Why::Reason::Starting, {}, {}})},
      {"container creating is no waiting",
       {{creating_pod()}, {}, deployment(), apiservice(false)},
       not_ready(at, {Why::Reason::Starting, {}, {}})},
      {"unschedulable",
       {{pod(false, {}, "0/1 nodes are available")}, {}, deployment(), {}},
       not_ready(at, {Why::Reason::Unschedulable, {}, "0/1 nodes are available"})},
      {"no pod",
       {{}, {}, deployment(), apiservice(false)},
       not_ready(at, {Why::Reason::NoPod, {}, {}})},
      {"pods but no APIService",
       {{pod(true)}, {}, deployment(1), {}},
       not_ready(at, {Why::Reason::ApiServiceMissing, {}, {}})},
      {"a ready pod, APIService not available",
       {{pod(true)}, {}, deployment(1), apiservice(false, "MissingEndpoints", "x")},
       not_ready(at, {Why::Reason::ApiService, "MissingEndpoints", "x"})},
  };
  for (const auto& c : cases) {
    // The row name appears in a failure message, and the non-fatal check lets the remaining rows
    // run. The streamed debug text is built only when the comparison fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_metrics_server(c.probe), c.expected)
        << metrics_server_state_debug(classify_metrics_server(c.probe));
  }
}

TEST(MetricsServerClassify, CertificateLinesAndImageVersions) {
  EXPECT_EQ(kubelet_certificate_line("  " + cert_line + " "), cert_line);
  // A certificate error alone is not enough, since a registry can cause one too. The line must
  // also point to the kubelet, which neither this text nor the next one does.
  EXPECT_EQ(kubelet_certificate_line("failed to verify certificate while pulling from registry"),
            std::nullopt);
  EXPECT_EQ(kubelet_certificate_line("x509: cannot validate certificate for 10.0.0.2"),
            std::nullopt);
  // The upper-case X509 still matches, and the line comes back with its case unchanged.
  EXPECT_EQ(kubelet_certificate_line("X509: expired, kubelet"), "X509: expired, kubelet");
  EXPECT_EQ(image_version("registry.k8s.io/metrics-server/metrics-server:v0.7.2"), "v0.7.2");
  // The colon here belongs to the registry port, because a slash follows it, so it must not be
  // taken for the start of a tag.
  EXPECT_EQ(image_version("localhost:5000/metrics-server"), std::nullopt);
  // A digest has a colon as well. It has to be cut off at the @ before the tag is looked for:
  // nothing is left here, while ms:v1@sha256:abc still yields v1.
  EXPECT_EQ(image_version("metrics-server@sha256:abc"), std::nullopt);
  EXPECT_EQ(image_version("ms:v1@sha256:abc"), "v1");
}

class MetricsServerProbeTest : public test::AccessTest {
 protected:
  MetricsServerProbeTest() {
    // Two contexts cover both outcomes of a connection: prod leads to the fake cluster, gone to an
    // address that does not answer. The fake is a member, so it already exists when the
    // constructor body asks for its address.
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
  }
  // Must return void, because ASSERT_TRUE leaves the function with a plain return. That return
  // ends this helper only, not the test that called it.
  void install_demo() {
    auto loaded = fake.load_fixture(fixture_dir());
    ASSERT_TRUE(loaded) << loaded.error();
  }
  static std::string fixture_dir() {
    return std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/demo";
  }
  State check(std::string context) {
    // The outer result tells whether the coroutine ran to its end, the inner value is the state.
    // As this function returns a value, the check has to be non-fatal and a default State stands
    // in on failure.
    auto state = run(check_metrics_server(std::move(context)));
    EXPECT_TRUE(state);
    return state ? *state : State{};
  }
  test::FakeKube fake;
};

TEST_F(MetricsServerProbeTest, ReadsTheClusterAsItIs) {
  // The fake holds no objects yet, so this must come before the demo fixture is loaded.
  EXPECT_EQ(check("prod"), State{State::Missing{}});
  install_demo();
  EXPECT_EQ(check("prod"),
            (State{State::Ready{{"kube-system", "metrics-server", "v0.7.2", false, false}}}));
  // Not ready: the pod's log is read and the kubelet certificate failure found.
  json deployment = fake.get_object("apps/v1", "Deployment", "kube-system", "metrics-server");
  // The edit is made on a copy; add_object writes it back to the fake, and only then can the next
  // probe see it.
  deployment["status"]["readyReplicas"] = 0;
  fake.add_object(deployment);
  test::set_pod_log(fake, "kube-system", "metrics-server-5f9f776df5-vwxyz", "metrics-server", false,
                    "I0101 starting\n" + cert_line + "\n");
  const State refused = check("prod");
  EXPECT_TRUE(metrics_server_kubelet_refused(refused)) << metrics_server_state_debug(refused);

  // Kept in a variable because get_if returns a pointer into it. The text depends on how the
  // connection fails, so the test only asks that there is one.
  const State gone = check("gone");
  const auto unknown = std::get_if<State::Unknown>(&gone.value);
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(unknown->text.empty());

  // The Deployment and its log still show the certificate failure, yet the result is Unknown: a
  // refused read of the APIServices outranks what the other reads found. The server's own message
  // follows the fixed prefix.
  fake.fail("GET", "^/apis/apiregistration.k8s.io/", 403, "Forbidden", "no access");
  EXPECT_EQ(check("prod"), (State{State::Unknown{"forbidden to read APIServices: no access"}}));
}

// Time jumps straight to the deadline: the probe, still waiting on a
// cluster that never answers, gives way to the deadline's answer.
class JumpClock final : public platform::async::Clock {
 public:
  time_point now() const override { return {}; }
  wall_time_point wall_now() const override { return {}; }
  // Finishes at once, whatever time is asked for, so the deadline is reached without a real wait.
  boost::asio::awaitable<void> sleep_until(time_point) const override { co_return; }
};

TEST_F(MetricsServerProbeTest, AProbeThatOutlastsTheDeadlineIsUnknown) {
  // The hanging request keeps the probe from finishing first, which leaves the deadline as the
  // only source of an answer. It is released after the checks.
  fake.hang("^/apis/apiregistration.k8s.io/");
  const JumpClock clock;
  auto state = run(check_metrics_server("prod", clock));
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (State{State::Unknown{"no answer from the cluster within 15 s"}}));
  fake.release_hangs();
}

TEST_F(MetricsServerProbeTest, RepairAppendsTheFlagOnceToTheChosenContainer) {
  install_demo();
  json deployment = fake.get_object("apps/v1", "Deployment", "kube-system", "metrics-server");
  // The container no longer bears the name metrics-server, so the repair has to find it by
  // something else, such as its image. The sidecar has arguments of its own that must survive.
  deployment["spec"]["template"]["spec"]["containers"][0]["name"] = "server";
  deployment["spec"]["template"]["spec"]["containers"].push_back(
      {{"name", "sidecar"}, {"image", "busybox"}, {"args", {"--keep"}}});
  fake.add_object(deployment);
  // Drops the requests recorded so far, so that the count below covers the repair alone.
  fake.clear_requests();
  auto done = run(enable_kubelet_insecure_tls("prod", "kube-system", "metrics-server"));
  ASSERT_TRUE(done) << done.error();
  const json after = fake.get_object("apps/v1", "Deployment", "kube-system", "metrics-server");
  const json& containers = after["spec"]["template"]["spec"]["containers"];
  EXPECT_EQ(containers[0]["args"].back(), "--kubelet-insecure-tls");
  // The demo fixture has four arguments and the flag makes five. A patch replaces the whole args
  // list, so it has to carry the old entries along with the new one.
  EXPECT_EQ(containers[0]["args"].size(), 5u);
  EXPECT_EQ(containers[1]["args"], json::array({"--keep"}));
  std::size_t patches = 0;
  for (const auto& r : fake.requests()) {
    if (r.method == "PATCH") {
      ++patches;
      // In a strategic merge patch containers are merged by name. With a plain merge patch the
      // containers list would be replaced as a whole and the sidecar lost.
      EXPECT_EQ(r.header("content-type"), "application/strategic-merge-patch+json");
    }
  }
  EXPECT_EQ(patches, 1u);
  // Already there: no request at all beyond the read.
  fake.clear_requests();
  ASSERT_TRUE(run(enable_kubelet_insecure_tls("prod", "kube-system", "metrics-server")));
  for (const auto& r : fake.requests()) EXPECT_EQ(r.method, "GET");

  const auto missing = run(enable_kubelet_insecure_tls("prod", "kube-system", "nope"));
  ASSERT_FALSE(missing);
  // Only the prefix is compared, as the rest comes from the failed read.
  EXPECT_TRUE(missing.error().starts_with("cannot read the deployment: ")) << missing.error();
}

// The real kubectl checks the built-in manifest against the fake's API
// (every kind served, every object accepted by a server-side dry run).
TEST_F(MetricsServerProbeTest, TheBuiltInManifestAppliesWithKubectl) {
  platform::kube::ProcessSpec spec;
  spec.argv = {"kubectl", "--context=prod", "apply", "--dry-run=server", "-f", "-"};
  // Points kubectl at the fixture's kubeconfig, so that prod means the fake and not a context of
  // the machine running the test.
  spec.env = platform::kube::environment_with({{"KUBECONFIG", kubeconfig_path().string()}});
  spec.capture_stderr = true;
  spec.stdin_text = std::string(metrics_server_manifest());
  auto outcome = platform::kube::run_process(spec);
  ASSERT_TRUE(outcome) << outcome.error().text;
  // An exit code of -1 without a signal is taken to mean that kubectl could not be started, and
  // the test is skipped. A kubectl killed by a signal still fails below.
  if (outcome->exit_code == -1 && outcome->signal == 0) GTEST_SKIP() << "no kubectl";
  EXPECT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
  // The demo fixture is not loaded here, so kubectl reports the objects as created.
  EXPECT_NE(outcome->stdout_text.find("apiservice.apiregistration.k8s.io/v1beta1.metrics.k8s.io "
                                      "created (server dry run)"),
            std::string::npos)
      << outcome->stdout_text;
  EXPECT_NE(outcome->stdout_text.find("deployment.apps/metrics-server created (server dry run)"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvelin::core

/*
 * Finds out whether metrics-server serves in a context and, if it does not, why.
 * check_metrics_server puts a deadline around probe_metrics_server, which gathers a
 * MetricsServerProbe, and classify_metrics_server turns that record into a state without sending
 * requests. The reads build on each other: the APIService gives the namespace and expected name,
 * the Deployment gives the pod selector, and the pods give the logs and events to search. A failed
 * read either ends the probe with an error text or leaves a gap in the record.
 */
#include "core/workloads/metrics_server_probe.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/resource.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

namespace kube = platform::kube;
namespace lj = platform::json;
using nlohmann::json;

constexpr std::string_view log_target = "tarvelin_core::metrics_server";
// Kubernetes names an APIService after its version and group, so this is the object that registers
// version v1beta1 of metrics.k8s.io.
constexpr std::string_view apiservice_name = "v1beta1.metrics.k8s.io";
// Counted per pod from the end of its log; it bounds what is fetched and searched.
constexpr std::int64_t log_tail_lines = 200;

kube::ResourceType apiservice_type() {
  return {"apiregistration.k8s.io", "v1", "apiservices", "APIService", false};
}
kube::ResourceType deployment_type() { return {"apps", "v1", "deployments", "Deployment", true}; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::optional<std::string> opt_string(const json& root, std::string_view key) {
  if (auto text = lj::opt_str_at(root, key)) return std::string(*text);
  return std::nullopt;
}

// The result points into object, which therefore has to outlive it; nullptr means that no
// condition of this type is reported.
const json* condition_of(const json& object, std::string_view type) {
  for (const auto& condition : lj::arr_at(object, "status", "conditions")) {
    if (lj::str_at(condition, "type") == type) return &condition;
  }
  return nullptr;
}

// Makes the same choice as enable_kubelet_insecure_tls, so that the flag is looked for on the
// container that function would patch. Keep the two in step.
const json* chosen_container(const json& deployment) {
  const json& containers = lj::arr_at(deployment, "spec", "template", "spec", "containers");
  for (const auto& container : containers) {
    if (lj::str_at(container, "name") == "metrics-server") return &container;
  }
  return containers.empty() ? nullptr : &containers.front();
}

bool has_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kubelet_insecure_tls_flag) != args.end();
}

std::optional<json> parse_item(std::string_view text) {
  // With the last argument false the parser returns a discarded value on bad text and does not
  // throw, so callers can skip one unreadable item and go on with the list.
  json item = json::parse(text, nullptr, false);
  if (item.is_discarded()) return std::nullopt;
  return item;
}

// Joins the matchLabels into the form a list request takes: {"app": "ms", "tier": "x"} becomes
// "app=ms,tier=x". An empty result means that there is nothing to select by, and the caller must
// not list pods with it.
std::string label_selector(const json& deployment) {
  // nlohmann's json object keeps its keys in ascending byte order.
  std::string selector;
  for (const auto& [key, value] :
       lj::obj_at(deployment, "spec", "selector", "matchLabels").items()) {
    if (!value.is_string()) continue;
    if (!selector.empty()) selector += ",";
    selector += key + "=" + value.get<std::string>();
  }
  return selector;
}

}  // namespace

// For a refusal the server's own status message is preferred, since it names the missing
// permission; without a status the error's message stands in. Other failures use the error's full
// text.
std::string read_error_text(std::string_view what, const kube::KubeError& error) {
  if (kube::is_forbidden(error)) {
    const std::string message = error.status ? error.status->message : error.message;
    return fmt::format("forbidden to read {}: {}", what, message);
  }
  return fmt::format("cannot read {}: {}", what, error.text);
}

// A line has to pass three tests on its lowercase copy: it speaks of a certificate problem, it
// points to a kubelet, and it does not concern an image pull. "Failed to scrape node: x509: ..."
// passes, while "kubelet failed to pull image: x509: ..." is dropped by the third test, because
// there the registry's certificate is at fault. The returned line keeps its original case.
std::optional<std::string> kubelet_certificate_line(std::string_view line) {
  const std::string lower = platform::text::ascii_lowercase(line);
  const bool certificate = contains(lower, "x509:") ||
                           contains(lower, "cannot validate certificate") ||
                           contains(lower, "failed to verify certificate");
  if (!certificate) return std::nullopt;
  const bool kubelet = contains(lower, "scrape") || contains(lower, ":10250") ||
                       contains(lower, "kubelet") || contains(lower, "node=");
  if (!kubelet) return std::nullopt;
  if (contains(lower, "pull") || contains(lower, "registry")) return std::nullopt;
  return std::string(platform::text::trim_white_space(line));
}

std::optional<std::string> find_kubelet_certificate_failure(std::span<const std::string> texts) {
  for (const auto& text : texts) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto found = kubelet_certificate_line(line)) return found;
      // The last line has no line feed. Without this break end + 1 would wrap round to 0, nothing
      // would be removed and the loop would not end.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

// Any one of four signs is enough, since installs differ in naming: the name of the Service behind
// the APIService, the usual name, or one of two labels. An absent label is an empty optional and
// equals no text.
bool is_metrics_server_deployment(const json& deployment,
                                  const std::optional<std::string>& expected_name) {
  const std::string_view name = lj::str_at(deployment, "metadata", "name");
  if (expected_name && name == *expected_name) return true;
  if (name == "metrics-server") return true;
  if (lj::opt_str_at(deployment, "metadata", "labels", "k8s-app") == "metrics-server") return true;
  return lj::opt_str_at(deployment, "metadata", "labels", "app.kubernetes.io/name") ==
         "metrics-server";
}

// The digest is cut first because it holds a colon itself: "metrics-server:v0.9.1@sha256:..."
// gives "v0.9.1". A slash after the last colon means that the colon belonged to a registry port,
// so "registry:5000/metrics-server" has no tag.
std::optional<std::string> image_version(std::string_view image) {
  image = image.substr(0, std::min(image.find('@'), image.size()));
  const auto colon = image.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view tag = image.substr(colon + 1);
  if (tag.empty() || contains(tag, "/")) return std::nullopt;
  return std::string(tag);
}

ProbeApiService probe_apiservice_from_json(const json& apiservice) {
  ProbeApiService out;
  if (const json* available = condition_of(apiservice, "Available")) {
    out.reason = opt_string(*available, "reason");
    out.message = opt_string(*available, "message");
    // A status of "False" or "Unknown" sets available to false; without a status it keeps its
    // initial value, which classify_metrics_server compares with true.
    if (auto status = lj::opt_str_at(*available, "status")) out.available = *status == "True";
  }
  const auto ns = lj::opt_str_at(apiservice, "spec", "service", "namespace");
  const auto name = lj::opt_str_at(apiservice, "spec", "service", "name");
  // A reference needs both parts, since the namespace decides where the Deployment is looked for
  // and the name which one is expected.
  if (ns && name) out.service = ApiServiceRef{std::string(*ns), std::string(*name)};
  return out;
}

// The namespace comes from the caller, which listed the Deployments there; the rest is read from
// the object.
ProbeDeployment probe_deployment_from_json(const json& deployment, std::string namespace_name) {
  ProbeDeployment out;
  out.namespace_name = std::move(namespace_name);
  if (auto name = lj::opt_str_at(deployment, "metadata", "name")) out.name = std::string(*name);
  if (const json* container = chosen_container(deployment)) {
    for (const auto& arg : lj::arr_at(*container, "args")) {
      if (arg.is_string()) out.args.push_back(arg.get<std::string>());
    }
    out.image = opt_string(*container, "image");
  }
  out.ready_replicas = static_cast<std::int32_t>(lj::int_at(deployment, "status", "readyReplicas"));
  out.helm =
      lj::opt_str_at(deployment, "metadata", "labels", "app.kubernetes.io/managed-by") == "Helm";
  return out;
}

ProbePod probe_pod_from_json(const json& pod) {
  ProbePod out;
  out.name = std::string(lj::str_at(pod, "metadata", "name"));
  for (const auto& status : lj::arr_at(pod, "status", "containerStatuses")) {
    const json& waiting = lj::obj_at(status, "state", "waiting");
    if (waiting.empty()) continue;
    const auto reason = lj::opt_str_at(waiting, "reason");
    // ContainerCreating is a normal stage of starting and would hide a real problem in a later
    // container. The first other reason, such as CrashLoopBackOff, is kept.
    if (!reason || *reason == "ContainerCreating") continue;
    out.waiting = PodWaiting{std::string(*reason), opt_string(waiting, "message")};
    break;
  }
  if (const json* scheduled = condition_of(pod, "PodScheduled");
      scheduled && lj::str_at(*scheduled, "status") == "False") {
    // A missing message becomes an empty text, not an empty optional, because the presence of the
    // value is what marks the pod as unschedulable.
    out.unschedulable = opt_string(*scheduled, "message").value_or("");
  }
  if (const json* ready = condition_of(pod, "Ready"))
    out.ready = lj::str_at(*ready, "status") == "True";
  return out;
}

// The order of the tests decides which cause is reported when several hold: a refused kubelet
// certificate, a waiting container, an unschedulable pod, and only then what the pods and the
// APIService show. A more specific cause has to stay ahead of a general one.
MetricsServerState classify_metrics_server(const MetricsServerProbe& probe) {
  using State = MetricsServerState;
  using Why = MetricsServerNotReady;
  const auto& api = probe.apiservice;
  const auto& deployment = probe.deployment;
  if (!deployment && !api) return State{State::Missing{}};
  const bool api_available = api && api->available == true;

  MetricsServerFound found;
  if (!deployment) {
    // Without a Deployment the Service is all that is known, so the version stays empty and both
    // flags stay false.
    if (api->service) found = {api->service->namespace_name, api->service->name, {}, false, false};
    if (api_available) return State{State::Ready{found}};
  } else {
    found.namespace_name = deployment->namespace_name;
    found.name = deployment->name.value_or("");
    if (deployment->image) found.version = image_version(*deployment->image);
    found.insecure_tls = has_flag(deployment->args);
    found.helm = deployment->helm;
    // An available API is not enough when the Deployment is known: at least one replica has to be
    // ready too.
    if (api_available && deployment->ready_replicas > 0) return State{State::Ready{found}};
  }
  const auto not_ready = [&](Why why) { return State{State::NotReady{found, std::move(why)}}; };

  // With the flag set metrics-server does not verify the kubelets' certificates, so a matching
  // line, perhaps from an older event, cannot explain the present state.
  if (!found.insecure_tls) {
    if (auto line = find_kubelet_certificate_failure(probe.texts))
      return not_ready({Why::Reason::KubeletCertificate, {}, std::move(line)});
  }
  for (const auto& pod : probe.pods) {
    if (pod.waiting)
      return not_ready({Why::Reason::Waiting, pod.waiting->reason, pod.waiting->message});
  }
  for (const auto& pod : probe.pods) {
    if (pod.unschedulable) return not_ready({Why::Reason::Unschedulable, {}, pod.unschedulable});
  }
  const auto api_reason = [&] {
    return Why{Why::Reason::ApiService, api ? api->reason : std::nullopt,
               api ? api->message : std::nullopt};
  };
  // The early return for Missing guarantees an APIService here, so its condition is the
  // explanation left.
  if (!deployment) return not_ready(api_reason());
  if (probe.pods.empty()) return not_ready({Why::Reason::NoPod, {}, {}});
  if (!api) return not_ready({Why::Reason::ApiServiceMissing, {}, {}});
  const bool some_ready =
      std::any_of(probe.pods.begin(), probe.pods.end(), [](const ProbePod& p) { return p.ready; });
  // If a pod is ready and the API still does not serve, the cause lies with the APIService, so its
  // condition is reported. With no ready pod the server is taken to be starting.
  if (some_ready) return not_ready(api_reason());
  return not_ready({Why::Reason::Starting, {}, {}});
}

// Fills the record in stages and returns early when a later stage has nothing to work on. Just
// three failures end it with an error: no client, an APIService read that fails other than by "not
// found", and unreadable Deployments with no APIService to fall back on.
boost::asio::awaitable<Result<MetricsServerProbe>> probe_metrics_server(std::string context) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  MetricsServerProbe probe;

  auto api_read =
      kube::get_object(*client, apiservice_type(), std::nullopt, std::string(apiservice_name));
  auto api = co_await with_kube_deadline(std::move(api_read));
  if (api) {
    probe.apiservice = probe_apiservice_from_json(*api);
  } else if (!kube::is_not_found(api.error())) {
    co_return fail(read_error_text("APIServices", api.error()));
  }

  const bool has_service = probe.apiservice && probe.apiservice->service;
  // Without a Service reference the search falls back to kube-system, the namespace that the Helm
  // command in metrics_server_install_command also uses.
  const std::string ns = has_service ? probe.apiservice->service->namespace_name : "kube-system";
  std::optional<std::string> expected;
  if (has_service) expected = probe.apiservice->service->name;

  auto list = list_whole(*client, deployment_type(), ns);
  auto deployments = co_await std::move(list);
  if (!deployments) {
    // With an APIService in hand the unreadable list costs only detail: the probe goes back
    // without a Deployment and is judged by the APIService alone. Without one nothing is known,
    // and an empty record would be classified as Missing.
    if (!probe.apiservice)
      co_return fail(read_error_text("deployments in " + ns, deployments.error()));
    platform::log::log_warn(log_target, "metrics-server deployment unreadable in '{}': {}", context,
                            deployments.error().text);
    co_return probe;
  }
  std::optional<json> deployment;
  for (const auto text : deployments->items) {
    auto item = parse_item(text);
    if (item && is_metrics_server_deployment(*item, expected)) {
      deployment = std::move(item);
      break;
    }
  }
  if (!deployment) co_return probe;
  probe.deployment = probe_deployment_from_json(*deployment, ns);

  const std::string selector = label_selector(*deployment);
  // An empty selector would match every pod in the namespace, and strangers' faults would be
  // blamed on metrics-server.
  if (selector.empty()) co_return probe;
  kube::ListParams params;
  params.label_selector = selector;
  auto pod_list = list_whole(*client, kube::kinds::pod(), ns, params, kube::ListItems::Whole);
  auto pods = co_await std::move(pod_list);
  if (pods) {
    for (const auto text : pods->items) {
      if (auto item = parse_item(text)) probe.pods.push_back(probe_pod_from_json(*item));
    }
  }
  // Ready is decided before any text is looked at, so logs and events could not change the result
  // and their requests are saved.
  if (metrics_server_ready(classify_metrics_server(probe))) co_return probe;

  for (const auto& pod : probe.pods) {
    auto path = kube::object_path(kube::kinds::pod(), ns, pod.name, "log");
    if (path) {
      auto log_read = kube::get_text(
          *client, *path, kube::QueryParams{{"tailLines", std::to_string(log_tail_lines)}});
      auto log = co_await with_kube_deadline(std::move(log_read));
      // An unreadable log or event list only leaves less to look through.
      if (log) probe.texts.push_back(std::move(*log));
    }
    // The name is the only filter sent to the server; the type is checked below, so that normal
    // events do not enter the search.
    kube::ListParams event_params;
    event_params.field_selector = "involvedObject.name=" + pod.name;
    auto event_list =
        list_whole(*client, kube::kinds::event(), ns, event_params, kube::ListItems::Whole);
    auto events = co_await std::move(event_list);
    if (!events) continue;
    for (const auto text : events->items) {
      auto event = parse_item(text);
      if (!event || lj::str_at(*event, "type") != "Warning") continue;
      const auto message = lj::opt_str_at(*event, "message");
      if (message && !message->empty()) probe.texts.emplace_back(*message);
    }
  }
  co_return probe;
}

boost::asio::awaitable<MetricsServerState> check_metrics_server(std::string context) {
  auto check = check_metrics_server(std::move(context), platform::async::real_clock());
  auto state = co_await std::move(check);
  co_return state;
}

// The clock is held by reference while the coroutine is suspended, so it has to outlive the check.
// When the deadline passes, what the probe had gathered is lost and the state is Unknown, not a
// guess from half a record.
boost::asio::awaitable<MetricsServerState> check_metrics_server(
    std::string context, const platform::async::Clock& clock) {
  auto probe = probe_metrics_server(std::move(context));
  auto guarded = platform::async::with_deadline(metrics_server_check_deadline, std::move(probe),
                                                "no answer from the cluster within {} s", clock);
  auto outcome = co_await std::move(guarded);
  // The deadline's text and the probe's own failure arrive the same way.
  if (!outcome)
    co_return MetricsServerState{MetricsServerState::Unknown{std::move(outcome.error())}};
  co_return classify_metrics_server(*outcome);
}

}  // namespace tarvelin::core

/*
 * Fetches the lists a graph build needs from the Kubernetes API and reduces them to plain values.
 * read_namespace_objects wraps one read per kind in fill, each writing to its own field of the
 * result, and join_all brings them together before the result is returned. A failed list of a
 * namespace's objects becomes an empty one plus a log line, and its cause is also collected where
 * the caller should hear of it. The cluster's Node list differs: its error goes back to the caller
 * inside a Result.
 */
#include "core/graph/graph_reads.hpp"

#include <array>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/quantity.hpp"
#include "core/graph/graph_rules.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace lj = platform::json;
namespace kube = platform::kube;
using boost::asio::awaitable;
using nlohmann::json;

// The switch has no default, so a compiler that checks enum switches can point out a new GraphKind
// without a case. An empty group string is the Kubernetes core API group.
platform::kube::ResourceType graph_kind_type(GraphKind kind) {
  switch (kind) {
    case GraphKind::Ingress:
      return {"networking.k8s.io", "v1", "ingresses", "Ingress", true};
    case GraphKind::DaemonSet:
      return {"apps", "v1", "daemonsets", "DaemonSet", true};
    case GraphKind::Deployment:
      return {"apps", "v1", "deployments", "Deployment", true};
    case GraphKind::ReplicaSet:
      return {"apps", "v1", "replicasets", "ReplicaSet", true};
    case GraphKind::StatefulSet:
      return {"apps", "v1", "statefulsets", "StatefulSet", true};
    case GraphKind::PersistentVolumeClaim:
      return {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true};
    case GraphKind::Pod:
      return {"", "v1", "pods", "Pod", true};
    case GraphKind::Event:
      return {"", "v1", "events", "Event", true};
    case GraphKind::Service:
      return {"", "v1", "services", "Service", true};
    case GraphKind::Job:
      return {"batch", "v1", "jobs", "Job", true};
    case GraphKind::CronJob:
      return {"batch", "v1", "cronjobs", "CronJob", true};
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return {};
}

// The plural is "pods", just as for core Pods; the group is what makes the request go to the
// metrics API.
platform::kube::ResourceType pod_metrics_type() {
  return {"metrics.k8s.io", "v1beta1", "pods", "PodMetrics", true};
}

namespace {

// Every cluster call of the core runs under the shared request deadline, so a
// server that stops answering ends this build's read instead of stalling it.
awaitable<kube::KubeResult<kube::ObjectList>> list_under_deadline(kube::Client client,
                                                                  kube::ResourceType type,
                                                                  kube::Namespace ns) {
  auto request = list_whole(std::move(client), std::move(type), std::move(ns));
  auto answer = co_await std::move(request);
  co_return answer;
}

}  // namespace

namespace {

// The items, or none; a failure other than an unserved kind also goes to
// `failures`.
awaitable<std::vector<json>> read_graph_kind(kube::Client client, std::string ns, GraphKind kind,
                                             std::vector<std::string>* failures) {
  const kube::ResourceType type = graph_kind_type(kind);
  // `type` and `ns` are passed as copies because the failure texts below still need them.
  auto list = co_await list_under_deadline(std::move(client), type, ns);
  if (!list) {
    platform::log::log_info(graph_log_target, "Skipping a resource kind in namespace {}: {}", ns,
                            list.error().text);
    // A not-found answer is logged but not collected, since a cluster may simply not serve the
    // kind. Other causes give a text such as "Ingress in namespace shop: forbidden".
    if (failures != nullptr && !kube::is_not_found(list.error()))
      failures->push_back(type.kind + " in namespace " + ns + ": " + list.error().text);
    co_return std::vector<json>{};
  }
  co_return kube::parse_items(*list);
}

}  // namespace

awaitable<std::vector<json>> fetch_graph_kind(kube::Client client, std::string ns, GraphKind kind) {
  // The null list means a failure is only logged; a caller of this function cannot tell it from a
  // namespace without such objects.
  auto read = read_graph_kind(std::move(client), std::move(ns), kind, nullptr);
  co_return co_await std::move(read);
}

PodMetricsByName pod_metrics_by_name(const std::vector<json>& items) {
  PodMetricsByName out;
  for (const auto& item : items) {
    const auto name = lj::opt_str_at(item, "metadata", "name");
    if (!name) continue;
    const json* containers = lj::member_at(item, "containers");
    // A pod without a container array gets no entry at all, whereas one whose figures are all
    // unreadable gets an entry with both sums absent.
    if (!containers || !containers->is_array()) continue;
    PodMetricsSums sums;
    for (const auto& container : *containers) {
      if (const auto cpu = lj::opt_str_at(container, "usage", "cpu")) {
        // An unreadable figure is skipped and the others still count: 100, unreadable and 150 sum
        // to 250. The sum comes into being with the first readable value, which keeps absent
        // distinct from zero. CPU and memory are summed independently.
        if (const auto value = parse_cpu_quantity(*cpu))
          sums.cpu_millicores = sums.cpu_millicores.value_or(0.0) + *value;
      }
      if (const auto memory = lj::opt_str_at(container, "usage", "memory")) {
        if (const auto value = parse_memory_quantity(*memory))
          sums.memory_bytes = sums.memory_bytes.value_or(0.0) + *value;
      }
    }
    // If a pod name appears twice, the later item replaces the earlier one; the two are not added
    // up.
    out.insert_or_assign(std::string(*name), sums);
  }
  return out;
}

awaitable<PodMetricsByName> fetch_namespace_pod_metrics(kube::Client client, std::string ns) {
  auto list = co_await list_under_deadline(std::move(client), pod_metrics_type(), ns);
  if (!list) {
    // Without metrics-server this fails for every namespace; the cause adds nothing.
    platform::log::log_info(graph_log_target, "No pod metrics available for namespace {}", ns);
    co_return PodMetricsByName{};
  }
  co_return pod_metrics_by_name(kube::parse_items(*list));
}

namespace {

// Turns a read of any result type into an awaitable<void>, so that reads with different results
// fit in one vector for join_all. `out` is held by reference and must outlive the read.
template <class T>
awaitable<void> fill(T& out, awaitable<T> read) {
  // The assignment happens only after the read has completed, so a read that throws leaves `out`
  // as it was.
  out = co_await std::move(read);
}

}  // namespace

awaitable<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns) {
  NamespaceObjects out;
  // One failure list per kind: the reads end in any order, the texts are
  // kept in the kinds' order.
  std::array<std::vector<std::string>, 11> failures;
  // Counts the slots handed out. There are eleven slots for the eleven kind reads below, so
  // another kind needs a larger array as well.
  std::size_t next = 0;
  // This lambda is an ordinary function, not a coroutine: it picks the slot while the vector is
  // being built, so slots follow the push order however the reads later interleave.
  auto kind = [&](std::vector<json>& field, GraphKind k) {
    return fill(field, read_graph_kind(client, ns, k, &failures[next++]));
  };
  // The reads hold references into `out` and `failures`, both locals of this coroutine, so they
  // must be joined before it returns.
  std::vector<awaitable<void>> reads;
  // Pods must stay first, because pods_unread is taken from slot 0.
  reads.push_back(kind(out.pods, GraphKind::Pod));
  reads.push_back(kind(out.services, GraphKind::Service));
  reads.push_back(kind(out.ingresses, GraphKind::Ingress));
  reads.push_back(kind(out.deployments, GraphKind::Deployment));
  reads.push_back(kind(out.statefulsets, GraphKind::StatefulSet));
  reads.push_back(kind(out.daemonsets, GraphKind::DaemonSet));
  reads.push_back(kind(out.replicasets, GraphKind::ReplicaSet));
  reads.push_back(kind(out.cronjobs, GraphKind::CronJob));
  reads.push_back(kind(out.jobs, GraphKind::Job));
  reads.push_back(kind(out.persistentvolumeclaims, GraphKind::PersistentVolumeClaim));
  reads.push_back(kind(out.events, GraphKind::Event));
  // Metrics have no failure slot, so a cluster without them adds nothing to `errors`.
  reads.push_back(fill(out.pod_metrics, fetch_namespace_pod_metrics(client, ns)));
  // Every read turns its own failure into an empty result, so the join's
  // per-slot errors carry nothing (a cancelled build unwinds from the join).
  co_await platform::async::join_all(std::move(reads));
  out.pods_unread = !failures[0].empty();  // the pods' slot, pushed first
  for (auto& texts : failures)
    for (auto& text : texts) out.errors.push_back(std::move(text));
  co_return out;
}

namespace {

// Keeps the error text instead of returning an empty list, so the caller can tell an unreadable
// Node list from a cluster with no Nodes. Nodes are cluster-scoped, hence no namespace.
awaitable<Result<std::vector<json>>> list_cluster_nodes(kube::Client client) {
  auto list = co_await list_under_deadline(std::move(client), kube::kinds::node(), std::nullopt);
  if (!list) co_return fail(list.error().text);
  co_return kube::parse_items(*list);
}

}  // namespace

awaitable<std::vector<std::string>> read_terminating_namespaces(kube::Client client) {
  auto list =
      co_await list_under_deadline(std::move(client), kube::kinds::namespace_type(), std::nullopt);
  std::vector<std::string> out;
  if (!list) {
    // A user who may not list namespaces still gets the graph, without the mark.
    platform::log::log_info(graph_log_target, "Could not list the namespaces: {}",
                            list.error().text);
    co_return out;
  }
  for (const json& item : kube::parse_items(*list)) {
    // Selects by the status graph_namespace_status derives, so this list changes whenever that
    // rule does.
    if (graph_namespace_status(item).status == status_warning)
      out.emplace_back(lj::str_at(item, "metadata", "name"));
  }
  co_return out;
}

awaitable<ClusterNodesAndUsage> read_cluster_nodes_and_usage(kube::Client client,
                                                             awaitable<TopologyUsage> usage) {
  // `nodes` starts as a successful empty list, because fill needs an existing Result to assign to.
  ClusterNodesAndUsage out{std::vector<json>{}, {}};
  std::vector<awaitable<void>> reads;
  reads.push_back(fill(out.nodes, list_cluster_nodes(client)));
  // An awaitable can be awaited only once, so the caller's `usage` read is moved in and used up
  // here.
  reads.push_back(fill(out.usage, std::move(usage)));
  co_await platform::async::join_all(std::move(reads));
  co_return out;
}

}  // namespace tarvelin::core

#include "core/cluster/k8s_read.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;

struct TypedKindRow {
  TypedKind kind;
  const char* group;
  const char* version;
  const char* plural;
  const char* kind_name;
};

constexpr std::array<TypedKindRow, typed_kind_count> typed_kinds{{
    {TypedKind::Ingress, "networking.k8s.io", "v1", "ingresses", "Ingress"},
    {TypedKind::DaemonSet, "apps", "v1", "daemonsets", "DaemonSet"},
    {TypedKind::Deployment, "apps", "v1", "deployments", "Deployment"},
    {TypedKind::ReplicaSet, "apps", "v1", "replicasets", "ReplicaSet"},
    {TypedKind::StatefulSet, "apps", "v1", "statefulsets", "StatefulSet"},
    {TypedKind::ControllerRevision, "apps", "v1", "controllerrevisions", "ControllerRevision"},
    {TypedKind::PersistentVolumeClaim, "", "v1", "persistentvolumeclaims", "PersistentVolumeClaim"},
    {TypedKind::Pod, "", "v1", "pods", "Pod"},
    {TypedKind::Event, "", "v1", "events", "Event"},
    {TypedKind::Service, "", "v1", "services", "Service"},
    {TypedKind::Job, "batch", "v1", "jobs", "Job"},
    {TypedKind::EndpointSlice, "discovery.k8s.io", "v1", "endpointslices", "EndpointSlice"},
}};

boost::asio::awaitable<kube::KubeResult<kube::ObjectList>> list_in_namespace(
    kube::Client client, kube::ResourceType type, kube::Namespace ns) {
  auto request =
      kube::list_objects(std::move(client), std::move(type), std::move(ns), kube::ListParams{});
  auto answer = co_await with_kube_deadline(std::move(request));
  co_return answer;
}

}  // namespace

void log_left_out(const kube::ObjectList& list) {
  for (const auto& notice : list.left_out)
    platform::log::log_warn("tarvelin_core::k8s_client", "{}", notice);
}

kube::ResourceType typed_kind_resource(TypedKind kind) {
  for (const auto& row : typed_kinds) {
    if (row.kind == kind)
      return kube::ResourceType{row.group, row.version, row.plural, row.kind_name, true};
  }
  return {};
}

namespace {

boost::asio::awaitable<Result<std::size_t>> visit_namespaces(TypedKind kind, kube::Client client,
                                                             std::vector<std::string> namespaces,
                                                             bool in_order,
                                                             IndexedItemVisitor visit) {
  const kube::ResourceType type = typed_kind_resource(kind);
  std::size_t visited = 0;
  auto visit_all = [&](std::size_t index, kube::ObjectList& list) {
    log_left_out(list);
    for (std::string_view item : list.items) visit(index, item);
    visited += list.items.size();
    list.items.clear();
    list.body.reset();
    list.repaired_body.reset();
  };
  if (namespaces.empty()) {
    auto step = list_in_namespace(client, type, std::nullopt);
    auto answer = co_await std::move(step);
    if (!answer) co_return fail(std::move(answer.error().text));
    visit_all(0, *answer);
    co_return visited;
  }

  std::vector<boost::asio::awaitable<kube::KubeResult<kube::ObjectList>>> steps;
  steps.reserve(namespaces.size());
  for (const auto& ns : namespaces) steps.push_back(list_in_namespace(client, type, ns));

  // The failure latest in the input order, whatever order the answers came in.
  std::optional<std::string> last_error;
  std::size_t last_error_index = 0;
  bool some_succeeded = false;
  auto take = [&](std::size_t index, auto answer) {
    std::optional<std::string> error;
    // The outer Result only fails when the step itself died (cancelled).
    if (!answer) {
      error = std::move(answer.error());
    } else if (!*answer) {
      error = std::move(answer->error().text);
    } else {
      some_succeeded = true;
      visit_all(index, **answer);
    }
    if (error && (!last_error || index >= last_error_index)) {
      last_error = std::move(error);
      last_error_index = index;
    }
  };
  // Every read is in flight at once; each answer is visited and dropped as
  // soon as its turn comes, so the answers are not all held until the last
  // one comes.
  const std::size_t in_flight = steps.size();
  if (in_order) {
    std::size_t next = 0;
    auto taken = platform::async::take_in_order(
        std::move(steps), in_flight, [&](auto answer) { take(next++, std::move(answer)); });
    co_await std::move(taken);
  } else {
    auto taken = platform::async::take_as_done(std::move(steps), in_flight, take);
    co_await std::move(taken);
  }

  if (!some_succeeded && last_error) co_return fail(std::move(*last_error));
  co_return visited;
}

}  // namespace

boost::asio::awaitable<Result<std::size_t>> visit_in_namespaces(TypedKind kind, kube::Client client,
                                                                std::vector<std::string> namespaces,
                                                                ItemVisitor visit) {
  auto read = visit_namespaces(
      kind, std::move(client), std::move(namespaces), true,
      [visit = std::move(visit)](std::size_t, std::string_view item) { visit(item); });
  co_return co_await std::move(read);
}

boost::asio::awaitable<Result<std::size_t>> visit_as_answered(TypedKind kind, kube::Client client,
                                                              std::vector<std::string> namespaces,
                                                              IndexedItemVisitor visit) {
  auto read =
      visit_namespaces(kind, std::move(client), std::move(namespaces), false, std::move(visit));
  co_return co_await std::move(read);
}

boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_in_namespaces(
    TypedKind kind, kube::Client client, std::vector<std::string> namespaces) {
  std::vector<nlohmann::json> merged;
  auto read = visit_in_namespaces(
      kind, std::move(client), std::move(namespaces),
      [&merged](std::string_view item) { merged.push_back(kube::parse_item(item)); });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  co_return merged;
}

}  // namespace tarvelin::core

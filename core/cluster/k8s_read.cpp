#include "core/cluster/k8s_read.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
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

namespace {

void log_notices(const std::vector<std::string>& notices) {
  for (const auto& notice : notices)
    platform::log::log_warn("tarvelin_core::k8s_client", "{}", notice);
}

}  // namespace

void log_left_out(const kube::ObjectList& list) { log_notices(list.left_out); }

kube::ResourceType typed_kind_resource(TypedKind kind) {
  for (const auto& row : typed_kinds) {
    if (row.kind == kind)
      return kube::ResourceType{row.group, row.version, row.plural, row.kind_name, true};
  }
  return {};
}

namespace {

// The merge of the namespaces' outcomes: a failure counts only when none
// answered, and then the text of the one latest in the input order,
// whatever order the answers came in.
struct Merge {
  std::optional<std::string> last_error;
  std::size_t last_error_index = 0;
  bool some_succeeded = false;
  std::size_t visited = 0;

  void failed(std::size_t index, std::string error) {
    if (!last_error || index >= last_error_index) {
      last_error = std::move(error);
      last_error_index = index;
    }
  }
  Result<std::size_t> outcome() {
    if (!some_succeeded && last_error) return fail(std::move(*last_error));
    return visited;
  }
};

// The step's own error, or the text of the step that died (cancelled).
template <class T>
std::optional<std::string> step_error(Result<kube::KubeResult<T>>& answer) {
  if (!answer) return std::move(answer.error());
  if (!*answer) return std::move(answer->error().text);
  return std::nullopt;
}

boost::asio::awaitable<kube::KubeResult<kube::StreamedList>> open_and_stream(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListItemVisitor on_item,
    kube::detail::KnownItem known) {
  auto open = kube::open_list_stream(std::move(client), std::move(type), std::move(ns));
  auto opened = co_await with_kube_deadline(std::move(open));
  if (!opened) co_return kube_fail(std::move(opened.error()));
  auto read = kube::read_list_stream(std::move(*opened), std::move(on_item), std::move(known));
  co_return co_await std::move(read);
}

// One namespace's list taken item by item as its answer arrives; the
// deadline bounds the wait for its head, as it does a list read whole, and
// the read bound the read as a whole.
boost::asio::awaitable<kube::KubeResult<kube::StreamedList>> stream_in_namespace(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListItemVisitor on_item,
    kube::detail::KnownItem known) {
  auto read = open_and_stream(std::move(client), std::move(type), std::move(ns), std::move(on_item),
                              std::move(known));
  auto bounded = within_read_bound<kube::StreamedList>(std::move(read));
  co_return co_await std::move(bounded);
}

}  // namespace

boost::asio::awaitable<kube::KubeResult<std::size_t>> stream_list(kube::Client client,
                                                                  kube::ResourceType type,
                                                                  kube::Namespace ns,
                                                                  ItemVisitor visit,
                                                                  kube::detail::KnownItem known) {
  auto read = stream_in_namespace(std::move(client), std::move(type), std::move(ns),
                                  std::move(visit), std::move(known));
  auto answer = co_await std::move(read);
  if (!answer) co_return kube_fail(std::move(answer.error()));
  log_notices(answer->left_out);
  co_return answer->items;
}

boost::asio::awaitable<Result<std::size_t>> visit_in_namespaces(TypedKind kind, kube::Client client,
                                                                std::vector<std::string> namespaces,
                                                                ItemVisitor visit) {
  const kube::ResourceType type = typed_kind_resource(kind);
  Merge merge;
  auto visit_all = [&](kube::ObjectList& list) {
    log_left_out(list);
    for (std::string_view item : list.items) visit(item);
    merge.visited += list.items.size();
    list.items.clear();
    list.body.reset();
    list.repaired_body.reset();
  };
  if (namespaces.empty()) {
    auto step = list_in_namespace(client, type, std::nullopt);
    auto answer = co_await std::move(step);
    if (!answer) co_return fail(std::move(answer.error().text));
    visit_all(*answer);
    co_return merge.visited;
  }

  std::vector<boost::asio::awaitable<kube::KubeResult<kube::ObjectList>>> steps;
  steps.reserve(namespaces.size());
  for (const auto& ns : namespaces) steps.push_back(list_in_namespace(client, type, ns));
  // Every read is in flight at once; each answer is visited and dropped as
  // soon as its turn comes, so the answers are not all held until the last
  // one comes.
  const std::size_t in_flight = steps.size();
  std::size_t next = 0;
  auto taken = platform::async::take_in_order(std::move(steps), in_flight, [&](auto answer) {
    const std::size_t index = next++;
    if (auto error = step_error(answer)) {
      merge.failed(index, std::move(*error));
      return;
    }
    merge.some_succeeded = true;
    visit_all(**answer);
  });
  co_await std::move(taken);
  co_return merge.outcome();
}

boost::asio::awaitable<Result<std::size_t>> visit_as_answered(TypedKind kind, kube::Client client,
                                                              std::vector<std::string> namespaces,
                                                              IndexedItemVisitor visit,
                                                              FailedNamespace failed) {
  const kube::ResourceType type = typed_kind_resource(kind);
  const auto visit_namespace = [&visit](std::size_t index) {
    return [&visit, index](std::string_view item) { visit(index, item); };
  };
  Merge merge;
  if (namespaces.empty()) {
    auto step = stream_in_namespace(client, type, std::nullopt, visit_namespace(0), {});
    auto answer = co_await std::move(step);
    if (!answer) {
      failed(0, answer.error().text);
      co_return fail(std::move(answer.error().text));
    }
    log_notices(answer->left_out);
    co_return answer->items;
  }

  std::vector<boost::asio::awaitable<kube::KubeResult<kube::StreamedList>>> steps;
  steps.reserve(namespaces.size());
  for (std::size_t i = 0; i < namespaces.size(); ++i)
    steps.push_back(stream_in_namespace(client, type, namespaces[i], visit_namespace(i), {}));
  const std::size_t in_flight = steps.size();
  auto taken = platform::async::take_as_done(std::move(steps), in_flight,
                                             [&](std::size_t index, auto answer) {
                                               if (auto error = step_error(answer)) {
                                                 failed(index, *error);
                                                 merge.failed(index, std::move(*error));
                                                 return;
                                               }
                                               merge.some_succeeded = true;
                                               log_notices((*answer)->left_out);
                                               merge.visited += (*answer)->items;
                                             });
  co_await std::move(taken);
  co_return merge.outcome();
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

boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_trees_in_namespaces(
    TypedKind kind, kube::Client client, std::vector<std::string> namespaces, ItemTree tree_of) {
  // The namespaces' items interleave as they come: each keeps a part of its
  // own, and the parts are joined in the namespaces' order at the end.
  std::vector<std::vector<nlohmann::json>> parts(std::max<std::size_t>(namespaces.size(), 1));
  auto read = visit_as_answered(
      kind, std::move(client), std::move(namespaces),
      [&](std::size_t index, std::string_view item) { parts[index].push_back(tree_of(item)); },
      [&](std::size_t index, const std::string&) {
        std::vector<nlohmann::json>().swap(parts[index]);
      });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<nlohmann::json> merged;
  merged.reserve(total);
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(merged));
    std::vector<nlohmann::json>().swap(part);
  }
  co_return merged;
}

}  // namespace tarvelin::core

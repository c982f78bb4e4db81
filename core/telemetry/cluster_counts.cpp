/*
 * Counts namespaces and pods for a list of kubeconfig contexts and puts the totals into a
 * telemetry event. count_contexts starts one deadline-bound operation per context and joins them;
 * within a context the two lists run one after the other on the same client. Failures turn into
 * zeros on the way up, so the caller gets figures and no errors.
 */
#include "core/telemetry/cluster_counts.hpp"

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {

namespace kube = platform::kube;

namespace {

// Asks for metadata only, since just the number of items matters. A failed list gives 0, the same
// as an empty one.
boost::asio::awaitable<std::uint32_t> count_items(kube::Client client, kube::ResourceType type) {
  kube::Namespace all_namespaces;
  auto read = list_whole(std::move(client), std::move(type), std::move(all_namespaces),
                         kube::ListParams{}, kube::ListItems::Metadata);
  auto list = co_await std::move(read);
  co_return list ? static_cast<std::uint32_t>(list->items.size()) : 0u;
}

boost::asio::awaitable<ContextCounts> count_or_zero(std::string context,
                                                    std::chrono::milliseconds limit) {
  // An awaitable's body starts when it is awaited, so the clock runs from the join and not from
  // the loop that builds the operations.
  const auto started = std::chrono::steady_clock::now();
  auto counted =
      co_await platform::async::race_deadline(limit, count_context_objects(std::move(context)));
  // A count cut off by the deadline still answers with what it had (namespaces
  // but no pods): past the limit nothing of it is kept.
  if (!counted || std::chrono::steady_clock::now() - started >= limit) co_return ContextCounts{};
  co_return *counted;
}

}  // namespace

boost::asio::awaitable<ContextCounts> count_context_objects(std::string context) {
  auto client = co_await client_for_context(std::move(context));
  if (!client) co_return ContextCounts{};
  // Named, not built inside the co_await: g++ 12 destroys such temporaries twice.
  kube::ResourceType namespaces{"", "v1", "namespaces", "Namespace", false};
  kube::ResourceType pods{"", "v1", "pods", "Pod", true};
  ContextCounts counts;
  // Both lists draw on the one limit set by count_or_zero: slow namespaces leave less time for
  // pods.
  counts.namespaces = co_await count_items(*client, std::move(namespaces));
  counts.pods = co_await count_items(*client, std::move(pods));
  co_return counts;
}

boost::asio::awaitable<std::vector<ContextCounts>> count_contexts(std::vector<std::string> contexts,
                                                                  std::chrono::milliseconds limit) {
  std::vector<boost::asio::awaitable<ContextCounts>> ops;
  for (auto& context : contexts) ops.push_back(count_or_zero(std::move(context), limit));
  auto results = co_await platform::async::join_all(std::move(ops));
  std::vector<ContextCounts> out;
  // A failed operation still adds an entry, which keeps results lined up with the contexts.
  for (auto& r : results) out.push_back(r ? *r : ContextCounts{});
  co_return out;
}

// Contexts that counted zero still raise cluster_count. For example, (3, 40) and (2, 30) give 2
// clusters, 5 namespaces, 70 pods and "medium".
void set_cluster_counts(TelemetryEvent& event, std::span<const ContextCounts> counts) {
  std::uint32_t namespaces = 0, pods = 0;
  for (const auto& c : counts) {
    namespaces += c.namespaces;
    pods += c.pods;
  }
  event.cluster_count = static_cast<std::uint32_t>(counts.size());
  event.namespace_count = namespaces;
  event.pod_count = pods;
  event.cluster_size = std::string(cluster_size_class(pods));
}

}  // namespace tarvelin::core

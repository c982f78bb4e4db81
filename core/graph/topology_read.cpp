/*
 * Carries out one read for the map in a fixed order: kubeconfig, choice of context, namespace
 * list, then the topology build. Each step writes into a single TopologyRead, and a failed step
 * leaves its error text there while the read goes on as far as it can. Partial graphs sent during
 * the build carry a copy of that record, so a receiver sees the contexts and earlier errors along
 * with them.
 */
#include "core/graph/topology_read.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/graph/graph.hpp"
#include "platform/async/clock.hpp"
#include "platform/json/lenient.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace log = platform::log;
using boost::asio::awaitable;

constexpr std::string_view resources_target = "tarvelin_core::resources";

// The namespace a kubeconfig context names for itself, if any.
std::optional<std::string> context_namespace(const Kubeconfig& config, std::string_view context) {
  for (const auto& entry : config.contexts) {
    // An entry without a context body is passed over, but the first full match decides: an empty
    // namespace there means none.
    if (entry.name != context || !entry.context) continue;
    const auto& ns = entry.context->namespace_name;
    if (ns && !ns->empty()) return *ns;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool current_context_first(const ContextEntry& a, const ContextEntry& b) {
  // False for two entries of equal standing, which lets the stable sort keep their order.
  return a.current && !b.current;
}

std::vector<std::string> namespace_names(const std::vector<NamespaceEntry>& listed) {
  std::vector<std::string> names;
  for (const NamespaceEntry& entry : listed) {
    if (auto name = platform::json::opt_str_at(entry.object, "metadata", "name")) {
      names.emplace_back(*name);
    }
  }
  return names;
}

awaitable<TopologyRead> read_topology(std::optional<std::string> context, bool collapse_replicasets,
                                      TopologyReadProgress progress) {
  TopologyRead read;
  log::log_info(resources_target, "Fetching Kubernetes contexts");
  std::optional<Kubeconfig> config;
  if (auto document = co_await read_kubeconfig(); document) {
    log::log_info(resources_target, "Found {} contexts", document->contexts.size());
    std::vector<ContextEntry> entries;
    for (const auto& entry : document->contexts) {
      entries.push_back({entry.name, entry.name == document->current_context});
    }
    // With a, b, c in the file and b current the result is b, a, c. The front entry is also the
    // default context further down.
    std::stable_sort(entries.begin(), entries.end(), current_context_first);
    for (auto& entry : entries) read.contexts.push_back(std::move(entry.name));
    // Moved only now, because the loops above still read from the document.
    config = std::move(*document);
  } else {
    // Kept, so the map can say why there is no context instead of looking empty.
    read.kubeconfig_error = document.error();
  }
  // A context passed in is taken as it stands, without a look at the list, so the read can go on
  // even when the kubeconfig could not be read.
  read.context = context                 ? context
                 : read.contexts.empty() ? std::nullopt
                                         : std::optional<std::string>(read.contexts.front());
  // The topology keeps its initial failure with an empty text.
  if (!read.context) co_return read;
  const std::string chosen = *read.context;
  // The namespace list and the graph's reads share one bound.
  const auto read_by = platform::async::real_clock().now() + kube_read_bound();

  log::log_info(resources_target, "Fetching namespaces for {} contexts", 1);
  std::vector<std::string> namespaces;
  if (auto listed = co_await fetch_namespaces(chosen); listed) {
    namespaces = namespace_names(*listed);
  } else {
    log::log_error(resources_target, "Error fetching namespaces: {}", listed.error());
    read.namespace_error = listed.error();
    // A user who may not list namespaces can often still read their own.
    if (config) {
      if (auto own = context_namespace(*config, chosen)) {
        read.fallback_namespace = *own;
        namespaces.push_back(std::move(*own));
      }
    }
  }
  log::log_info(resources_target, "Total namespaces found: {}", namespaces.size());

  TopologyProgress partials;
  if (progress) {
    // Captures by reference: read and progress live in this coroutine's frame, which lasts until
    // the build has been awaited. Each call sends a copy, and read.topology itself is set only by
    // the final result.
    partials = [&read, &progress](Topology partial) {
      TopologyRead step = read;
      step.topology = std::move(partial);
      progress(std::move(step));
    };
  }
  TopologySources sources;
  sources.read_by = read_by;
  auto build = build_topology({chosen}, std::move(namespaces), collapse_replicasets,
                              std::move(partials), std::move(sources));
  read.topology = co_await std::move(build);
  co_return read;
}

}  // namespace tarvelin::core

#include "core/graph/graph.hpp"

#include <chrono>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/graph/graph_builder.hpp"
#include "core/graph/graph_reads.hpp"
#include "core/graph/graph_usage.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace log = platform::log;
using boost::asio::awaitable;

namespace {

// ["a", "b"]: each name quoted, with quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

platform::text::Instant instant_of(std::chrono::system_clock::time_point wall) {
  const auto since = wall.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

}  // namespace

awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                           std::vector<std::string> namespaces,
                                           bool collapse_replicasets, TopologyProgress progress,
                                           TopologySources sources) {
  log::log_info(graph_log_target,
                "Fetching topology graph for {} contexts, namespaces {} (collapse_replicasets={})",
                contexts.size(), quoted_list(namespaces), collapse_replicasets);
  if (contexts.empty()) co_return fail(std::string(no_contexts_text));

  const platform::async::Clock& clock =
      sources.clock ? *sources.clock : platform::async::real_clock();
  // Ages are frozen at the start, so one build gives one answer.
  const platform::text::Instant now = instant_of(clock.wall_now());
  const TopologyUsageReader usage =
      sources.usage ? sources.usage : TopologyUsageReader(read_topology_usage);
  TopologyBuilder builder = new_topology_builder();
  ProgressThrottle throttle;

  for (const auto& context : contexts) {
    auto request = sources.client_for ? sources.client_for(context) : client_for_context(context);
    Result<platform::kube::Client> client = co_await std::move(request);
    if (!client) {
      log::log_error(graph_log_target, "{}", client.error());
      builder.errors.push_back(client.error());
      continue;
    }
    GraphContext graph;
    graph.context = context;
    ClusterNodesAndUsage cluster = co_await read_cluster_nodes_and_usage(*client, usage(*client));
    graph.usage = std::move(cluster.usage);
    if (!cluster.nodes) {
      log::log_info(graph_log_target, "Could not list cluster nodes for {}: {}", context,
                    cluster.nodes.error());
      builder.errors.push_back("Node: " + cluster.nodes.error());
    } else {
      add_cluster_nodes(builder, graph, *cluster.nodes, now);
    }
    auto read_terminating = read_terminating_namespaces(*client);
    const std::vector<std::string> terminating = co_await std::move(read_terminating);
    graph.terminating_namespaces.insert(terminating.begin(), terminating.end());
    emit_partial_topology(progress, throttle, builder, clock);

    for (const auto& ns : namespaces) {
      NamespaceObjects objects = co_await read_namespace_objects(*client, ns);
      add_namespace_objects(builder, graph, ns, objects, collapse_replicasets, now);
      for (std::string& error : objects.errors) builder.errors.push_back(std::move(error));
      emit_partial_topology(progress, throttle, builder, clock);
    }
  }

  log::log_info(graph_log_target, "Topology graph built: {} nodes, {} links", builder.nodes.size(),
                builder.links.size());
  co_return finish_topology(std::move(builder));
}

}  // namespace tarvelin::core

namespace tarvelin::core {

boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets,
                                                        TopologyProgress progress) {
  // Built into a local: a temporary with a destructor must not live inside
  // the co_await expression (g++ 12).
  auto build = build_topology(std::move(contexts), std::move(namespaces), collapse_replicasets,
                              std::move(progress), TopologySources{});
  co_return co_await std::move(build);
}

boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets) {
  return build_topology(std::move(contexts), std::move(namespaces), collapse_replicasets,
                        TopologyProgress{});
}

}  // namespace tarvelin::core

/*
 * Builds one topology from several contexts, taken one after another into a single TopologyBuilder
 * and one progress throttle. For each context build_topology gets a client, then runs read_context
 * under a deadline; that coroutine reads the cluster nodes, the terminating namespaces and then
 * each namespace in the given order. It writes through references into state held by
 * build_topology's frame, so when the deadline cuts it off, what it had added so far is still
 * there. Failures to get a client, to list nodes or to finish in time become error texts in the
 * builder, and the loop carries on with the next context.
 */
#include "core/graph/graph.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/graph/graph_builder.hpp"
#include "core/graph/graph_reads.hpp"
#include "core/graph/graph_usage.hpp"
#include "platform/async/join.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace log = platform::log;
using boost::asio::awaitable;
using platform::async::Clock;

namespace {

// ["a", "b"]: each name quoted, with quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& names) {
  // An empty list gives [], and the names a and b"c give ["a", "b\"c"].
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
  // floor rather than a cast, so the remainder is never negative and fits the unsigned
  // nanoseconds: 0.25 s before the epoch becomes -1 s plus 750000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

// What one context's read got through before the bound ended it.
struct ContextRead {
  // Also the index of the first namespace not read, as they are read in list order; unread_text
  // relies on that.
  std::size_t namespaces_read = 0;
};

// Returns nothing: the results go through builder, graph and read, so they outlive a cut.
// Everything passed by reference must stay alive in the caller until this coroutine has ended.
awaitable<void> read_context(platform::kube::Client client,
                             const std::vector<std::string>& namespaces, bool collapse_replicasets,
                             const TopologyProgress& progress, const TopologyUsageReader& usage,
                             const platform::async::Clock& clock, platform::text::Instant now,
                             TopologyBuilder& builder, ProgressThrottle& throttle,
                             GraphContext& graph, ContextRead& read) {
  ClusterNodesAndUsage cluster = co_await read_cluster_nodes_and_usage(client, usage(client));
  graph.usage = std::move(cluster.usage);
  // A failed node list does not end the context. graph.node_names then stays empty, so its pods
  // get no Schedules links.
  if (!cluster.nodes) {
    log::log_info(graph_log_target, "Could not list cluster nodes for {}: {}", graph.context,
                  cluster.nodes.error());
    builder.errors.push_back("Node: " + cluster.nodes.error());
  } else {
    // Must come before the namespace passes, which link a pod only to a node whose name is already
    // in graph.node_names.
    add_cluster_nodes(builder, graph, *cluster.nodes, now);
  }
  auto read_terminating = read_terminating_namespaces(client);
  const std::vector<std::string> terminating = co_await std::move(read_terminating);
  // Filled before the first namespace pass, where it decides the status of the Namespace node.
  graph.terminating_namespaces.insert(terminating.begin(), terminating.end());
  emit_partial_topology(progress, throttle, builder, clock);

  for (const auto& ns : namespaces) {
    NamespaceObjects objects = co_await read_namespace_objects(client, ns);
    add_namespace_objects(builder, graph, ns, objects, collapse_replicasets, now);
    for (std::string& error : objects.errors) builder.errors.push_back(std::move(error));
    // No co_await stands between adding the objects and this count, so a cut cannot leave a
    // namespace on the map but reported as unread.
    ++read.namespaces_read;
    emit_partial_topology(progress, throttle, builder, clock);
  }
}

// "the API server did not send ...; namespaces not read: a, b and 3 more".
std::string unread_text(std::chrono::seconds limit, const std::vector<std::string>& namespaces,
                        std::size_t read) {
  std::string text = "The map's read ended at its bound: " +
                     platform::async::deadline_text(kube_read_bound_text, limit);
  // Also true for an empty namespace list, and it keeps the unsigned subtraction below from
  // wrapping.
  if (read >= namespaces.size()) return text;
  constexpr std::size_t named = 5;
  text += "; namespaces not read: ";
  // With 8 namespaces and 1 read, 7 are left: those at index 1 to 5 are named, followed by "and 2
  // more".
  const std::size_t left = namespaces.size() - read;
  for (std::size_t i = 0; i < std::min(left, named); ++i)
    text += (i == 0 ? "" : ", ") + namespaces[read + i];
  if (left > named) text += " and " + std::to_string(left - named) + " more";
  return text;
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
  // One builder for all contexts: ids already added, links and errors carry over from one context
  // to the next, and partial topologies grow instead of starting again.
  TopologyBuilder builder = new_topology_builder();
  ProgressThrottle throttle;

  for (const auto& context : contexts) {
    auto request = sources.client_for ? sources.client_for(context) : client_for_context(context);
    Result<platform::kube::Client> client = co_await std::move(request);
    // A context without a client costs only its own part of the map: its error is recorded and the
    // next context is tried.
    if (!client) {
      log::log_error(graph_log_target, "{}", client.error());
      builder.errors.push_back(client.error());
      continue;
    }
    // Fresh for each context, so node names, usage figures and terminating namespaces of one
    // cluster are not applied to another.
    GraphContext graph;
    graph.context = context;
    // The context's reads together end at one bound, as every other view's
    // do: each read has its own, and a slow server would hold the map one
    // bound a namespace. What was read by then stays on the map.
    const auto limit = std::chrono::ceil<std::chrono::seconds>(
        sources.read_by ? std::max(*sources.read_by - platform::async::real_clock().now(),
                                   Clock::duration::zero())
                        : Clock::duration(kube_read_bound()));
    // Lives outside the coroutine so that the count can still be read after a cut. As for the
    // limit above, 1.2 s left is rounded up to 2 s, and a read_by already past gives 0 s.
    ContextRead read;
    // Only creates the coroutine: an asio awaitable does not run until it is awaited, here through
    // race_deadline.
    auto body = read_context(*client, namespaces, collapse_replicasets, progress, usage, clock, now,
                             builder, throttle, graph, read);
    // Network time: the real clock, whatever clock the ages come from.
    auto bounded = platform::async::race_deadline(limit, std::move(body));
    // False means the deadline came first.
    if (!co_await std::move(bounded)) {
      const std::string text = unread_text(kube_read_bound(), namespaces, read.namespaces_read);
      log::log_error(graph_log_target, "{}: {}", context, text);
      builder.errors.push_back(text);
    }
  }

  // Logged before finish_topology, which moves the nodes and links out of the builder.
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

// Not a coroutine itself: it hands back the other overload's awaitable, whose own frame takes over
// the moved arguments.
boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets) {
  return build_topology(std::move(contexts), std::move(namespaces), collapse_replicasets,
                        TopologyProgress{});
}

}  // namespace tarvelin::core

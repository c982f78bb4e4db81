// Diagnostics, timeline and topology tools.

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "core/cluster/pod_status.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "core/diagnosis/diagnostics.hpp"
#include "core/diagnosis/timeline.hpp"
#include "core/graph/graph.hpp"
#include "core/graph/topology_read.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/overview.hpp"
#include "core/store/history_records.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// Caps the rows listed, not the tally: the summary still counts all problem pods. The truncation
// note in diagnostics_answer spells the 100 out as text, so the two must change together.
constexpr std::size_t problem_pod_cap = 100;
// Warnings past this cap get no note of their own; a reader learns of the cut by comparing
// warning_events in the summary with the rows listed.
constexpr std::size_t warning_event_cap = 40;

// Rounds halves away from zero, so 249.5 becomes 250. The result stays a double, which figure then
// writes as 250.0.
double whole_millicores(double value) { return std::round(value); }

// Scaling by ten before rounding and back afterwards keeps one decimal: 1600000 bytes is about
// 1.526 MiB, which becomes 15.26, then 15, then 1.5.
double mib_one_decimal(double bytes) { return std::round(bytes / 1048576.0 * 10.0) / 10.0; }

// Floating-point figures are written with a fraction even when integral.
json figure(double value) { return json(static_cast<double>(value)); }

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(platform::text::cut_scalars(text, n));
}

// Later instants first; a time that does not read as one sorts after all.
bool newer(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Missing, empty and unparsable times all collapse to nullopt, so the comparison below has just
  // one unreadable case to handle.
  auto at = [](const std::optional<std::string>& t) -> std::optional<platform::text::Instant> {
    if (!t || t->empty()) return std::nullopt;
    auto parsed = platform::text::parse_rfc3339(*t);
    if (!parsed) return std::nullopt;
    return *parsed;
  };
  const auto x = at(a), y = at(b);
  // Instants are compared, not their text, because offsets differ: 10:00+02:00 is earlier than
  // 09:00Z although its text sorts later. Two unreadable times give false both ways, so they count
  // as equal, and a stable sort leaves them in input order.
  if (x && y) return *x > *y;
  return x.has_value() && !y.has_value();
}

json node_row(const NodeStatusRow& n) {
  json cpu = {{"allocatable", figure(whole_millicores(n.cpu_allocatable_millicores))},
              {"limits", figure(whole_millicores(n.cpu_limits_millicores))},
              {"requested", figure(whole_millicores(n.cpu_requested_millicores))}};
  // Usage is optional. Leaving the member out tells a client that there is no reading, which a 0
  // would hide.
  if (n.cpu_used_millicores) cpu["used"] = figure(whole_millicores(*n.cpu_used_millicores));
  json memory = {{"allocatable", figure(mib_one_decimal(n.memory_allocatable_bytes))},
                 {"limits", figure(mib_one_decimal(n.memory_limits_bytes))},
                 {"requested", figure(mib_one_decimal(n.memory_requested_bytes))}};
  if (n.memory_used_bytes) memory["used"] = figure(mib_one_decimal(*n.memory_used_bytes));
  json row = {{"cpu_millicores", std::move(cpu)},
              {"kubelet", n.kubelet_version},
              {"memory_mib", std::move(memory)},
              {"name", n.name},
              {"pods", std::to_string(n.pod_count) + "/" + std::to_string(n.pods_allocatable)},
              {"ready", n.ready},
              {"unschedulable", n.unschedulable}};
  if (!n.pressure.empty()) row["pressures"] = n.pressure;
  return row;
}

// The severity is the value classify_pod_problem returned: 0 is written as critical and anything
// else as warning.
json pod_row(const PodStatusRow& p, int severity) {
  json row = {
      {"age", short_age_text(p.age_seconds)},
      {"pod", p.namespace_name + "/" + p.name},
      {"ready", std::to_string(p.ready_containers) + "/" + std::to_string(p.total_containers)},
      {"restarts", p.restarts},
      {"severity", severity == 0 ? "critical" : "warning"},
      {"status", p.status}};
  if (p.last_exit_code) row["last_exit_code"] = *p.last_exit_code;
  if (p.last_termination_reason) row["last_terminated_reason"] = *p.last_termination_reason;
  if (p.memory_limit_bytes)
    row["memory_limit_mib"] = figure(mib_one_decimal(*p.memory_limit_bytes));
  if (p.memory_usage_bytes)
    row["memory_usage_mib"] = figure(mib_one_decimal(*p.memory_usage_bytes));
  // Why the pod ended, as the kubelet put it: an eviction names the resource.
  if (p.message && !p.message->empty()) row["message"] = first_chars(*p.message, 300);
  if (p.node) row["node"] = *p.node;
  if (p.owner) row["owner"] = *p.owner;
  if (p.reason && !p.reason->empty()) row["reason"] = *p.reason;
  if (p.scheduling_message) row["scheduling_message"] = *p.scheduling_message;
  return row;
}

json warning_row(const DiagnosisEvent& e) {
  json row = {{"count", e.count},
              {"message", first_chars(e.message, 300)},
              {"object", e.namespace_name + "/" + e.object},
              {"reason", e.reason}};
  if (e.last_seen) row["last_seen"] = *e.last_seen;
  return row;
}

}  // namespace

// The result serves as both filter and sort key: nullopt keeps the pod out of the problem list, 0
// is critical and 1 is a warning, so an ascending sort puts the worst first.
std::optional<int> classify_pod_problem(const PodStatusRow& pod) {
  // The ready test uses >=, so a pod with 0 of 0 containers counts as having its containers ready.
  // The restart count is not passed on; it only orders pods of equal severity later.
  const PodHealthVerdict verdict =
      pod_health({.status = pod.status,
                  .reason = pod.reason,
                  .phase = pod.phase,
                  .containers_ready = pod.ready_containers >= pod.total_containers,
                  .ready_condition_holds = pod.ready_condition_holds,
                  .deletion_overdue = pod.deletion_overdue});
  switch (verdict.health) {
    case PodHealth::failing:
    case PodHealth::lost:
      return 0;
    case PodHealth::ended:
      return std::nullopt;
    case PodHealth::serving:
    case PodHealth::terminating:
      // A restart long ago (a node reboot) is no problem of a pod that is
      // ready now or shutting down within its grace period; an OOM kill is.
      if (pod.last_termination_reason == "OOMKilled") return 1;
      return std::nullopt;
    // These states share the warning result after the switch. With no default label, an enumerator
    // added to PodHealth but not handled here would also end up as a warning.
    case PodHealth::not_ready:
    case PodHealth::waiting:
    case PodHealth::stuck_terminating:
      break;
  }
  return 1;
}

json diagnostics_answer(const std::string& context, const ClusterDiagnostics& snapshot) {
  // Holds pointers into snapshot.pods, so sorting moves no pod data. They stay valid because the
  // snapshot is const here and outlives this call.
  std::vector<std::pair<const PodStatusRow*, int>> problems;
  for (const auto& pod : snapshot.pods) {
    if (auto severity = classify_pod_problem(pod)) problems.emplace_back(&pod, *severity);
  }
  // Severity outranks restarts: a critical pod with 0 restarts comes before a warning pod with 50.
  // The cap is applied after this sort, so the rows it drops are the mildest.
  std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first->restarts > b.first->restarts;
  });
  std::vector<const DiagnosisEvent*> warnings;
  for (const auto& e : snapshot.events) {
    if (e.type == "Warning") warnings.push_back(&e);
  }
  // The most repeated warnings come first and recency only breaks ties: a count of 12 from an hour
  // ago beats a count of 3 from just now.
  std::stable_sort(warnings.begin(), warnings.end(), [](const auto* a, const auto* b) {
    if (a->count != b->count) return a->count > b->count;
    return newer(a->last_seen, b->last_seen);
  });
  json nodes = json::array();
  std::size_t not_ready = 0;
  for (const auto& n : snapshot.nodes) {
    nodes.push_back(node_row(n));
    if (!n.ready) ++not_ready;
  }
  json pods = json::array();
  for (std::size_t i = 0; i < problems.size() && i < problem_pod_cap; ++i) {
    pods.push_back(pod_row(*problems[i].first, problems[i].second));
  }
  json events = json::array();
  for (std::size_t i = 0; i < warnings.size() && i < warning_event_cap; ++i) {
    events.push_back(warning_row(*warnings[i]));
  }
  // The summary takes its sizes from the full lists, not from the capped arrays, so its totals
  // hold even when rows are left out.
  json answer = {{"context", context},
                 {"generated_at", snapshot.generated_at},
                 {"summary",
                  {{"nodes", snapshot.nodes.size()},
                   {"nodes_not_ready", not_ready},
                   {"pods", snapshot.pods.size()},
                   {"pods_with_problems", problems.size()},
                   {"warning_events", warnings.size()}}},
                 {"nodes", std::move(nodes)},
                 {"problem_pods", std::move(pods)},
                 {"warning_events", std::move(events)}};
  if (problems.size() > problem_pod_cap) {
    answer["problem_pods_truncated"] =
        std::to_string(problems.size()) + " pods have problems; the worst 100 are listed.";
  }
  // Goes in before the shedding below, so that the room these messages take is counted when node
  // rows are cut.
  if (!snapshot.errors.empty()) answer["errors"] = snapshot.errors;
  // Node rows are not capped; on a cluster too large for one answer the
  // members after them must still arrive whole.
  const std::size_t kept = shed_rows_to_fit(answer, "nodes");
  if (kept < snapshot.nodes.size()) {
    answer["nodes_truncated"] = std::to_string(snapshot.nodes.size()) + " nodes; the first " +
                                std::to_string(kept) + " are listed.";
  }
  return answer;
}

namespace {

// A client reads the lane, not the severity: Warning events say "warning",
// the lifecycle events beside them plain "event".
std::string timeline_row_lane(const TimelineEntry& entry) {
  if (entry.lane != "event") return entry.lane;
  return is_warning_event(entry.lane, entry.severity) ? "warning" : "event";
}

}  // namespace

json timeline_answer(const std::string& context, const ClusterTimeline& timeline,
                     std::size_t limit) {
  std::vector<const TimelineEntry*> entries;
  for (const auto& e : timeline.entries) entries.push_back(&e);
  // Newest first, so both the limit and the later shedding cost the oldest entries. Entries
  // without a readable time sort last and are dropped first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return newer(a->time, b->time); });
  json rows = json::array();
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    const TimelineEntry& e = *entries[i];
    json row = {
        {"at", e.time},       {"lane", timeline_row_lane(e)}, {"namespace", e.namespace_name},
        {"object", e.object}, {"severity", e.severity},       {"title", e.title}};
    // A count below 2 is left out, since it would tell the reader nothing beyond the row itself.
    if (e.count >= 2) row["count"] = e.count;
    if (e.detail) row["detail"] = first_chars(*e.detail, 300);
    rows.push_back(std::move(row));
  }
  // Braced initialisers are evaluated left to right, so rows.size() is read before rows is moved
  // from. The count member must stay above entries.
  json answer = {{"context", context},
                 {"window_minutes", timeline.window_seconds / 60},
                 {"count", rows.size()},
                 {"entries", std::move(rows)}};
  const std::size_t kept = shed_rows_to_fit(answer, "entries");
  // Replaces the count set above, which was taken before shedding and may now be too high.
  answer["count"] = kept;
  // Comparing with the full list covers both cuts at once: with 500 entries, a limit of 200 and
  // room for 150, the note says 500 entries and the newest 150.
  if (entries.size() > kept) {
    answer["truncated"] = std::to_string(entries.size()) + " entries; the newest " +
                          std::to_string(kept) + " are shown.";
  }
  if (!timeline.errors.empty()) answer["errors"] = timeline.errors;
  return answer;
}

json topology_answer(const std::string& context, const Topology& topology, std::size_t limit) {
  std::vector<const TopologyNode*> ranked;
  for (const auto& n : topology.nodes) ranked.push_back(&n);
  // Splits the objects into two groups only: those with a status other than "Ready" first, then
  // the rest, each group in its input order. An empty status does not count as unhealthy here,
  // though the tally below lists it as "Unknown".
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
    const bool ua = !a->status.empty() && a->status != "Ready";
    const bool ub = !b->status.empty() && b->status != "Ready";
    return ua && !ub;
  });
  if (ranked.size() > limit) ranked.resize(limit);
  // Collects the ids of the listed objects, so that a link is kept only when both its ends appear
  // in the answer.
  std::unordered_set<std::string> shown;
  json nodes = json::array();
  for (const auto* n : ranked) {
    shown.insert(n->id);
    json row = {{"id", n->id}, {"kind", n->kind}, {"name", n->name}};
    if (n->detail) row["detail"] = *n->detail;
    if (n->namespace_name) row["namespace"] = *n->namespace_name;
    if (n->restarts && *n->restarts > 0) row["restarts"] = *n->restarts;
    if (!n->status.empty()) row["status"] = n->status;
    nodes.push_back(std::move(row));
  }
  json links = json::array();
  for (const auto& l : topology.links) {
    if (shown.contains(l.source) && shown.contains(l.target)) {
      // The positions must match link_format below, and the filter after the cut reads the two
      // ends back from positions 0 and 1.
      links.push_back(json::array({l.source, l.target, l.relation}));
    }
  }
  std::map<std::string, std::size_t> by_status;
  // Tallies the whole topology, not just the ranked rows, so objects beyond the limit still show
  // up in by_status.
  for (const auto& n : topology.nodes) ++by_status[n.status.empty() ? "Unknown" : n.status];
  json answer = {{"by_status", by_status},
                 {"context", context},
                 {"link_format", json::array({"source", "target", "relation"})},
                 {"links", std::move(links)},
                 {"nodes", std::move(nodes)},
                 {"objects", topology.nodes.size()}};
  // Before the cut, so the rows shed make room for them too.
  if (!topology.errors.empty()) answer["errors"] = topology.errors;
  // Within the cut: fewer objects, and only the links among those still shown.
  const std::size_t listed = answer["nodes"].size();
  std::size_t kept = shed_rows_to_fit(answer, "nodes");
  if (kept < listed) {
    // The ids are read back from the answer because the shedding happened there; the earlier shown
    // set still names rows that are now gone. With links A-B and B-C, shedding C leaves only A-B.
    std::unordered_set<std::string> still;
    for (const auto& row : answer["nodes"]) still.insert(row["id"].get<std::string>());
    json filtered = json::array();
    for (auto& link : answer["links"]) {
      if (still.contains(link[0].get<std::string>()) &&
          still.contains(link[1].get<std::string>())) {
        filtered.push_back(link);
      }
    }
    answer["links"] = std::move(filtered);
    shed_rows_to_fit(answer, "links");
  }
  // Measured against the full topology, so the note appears whether the limit or the shedding left
  // objects out.
  if (topology.nodes.size() > kept) {
    answer["truncated"] =
        std::to_string(topology.nodes.size()) + " objects; " + std::to_string(kept) +
        " are shown, unhealthy ones first. Restrict `namespaces` to see the rest.";
  }
  return answer;
}

Answer run_get_cluster_diagnostics(std::string context, GetClusterDiagnostics request) {
  // The context is a by-value coroutine parameter, so it lives in the coroutine frame and is still
  // usable after the co_await.
  auto collect = collect_cluster_diagnostics({context}, request.namespaces);
  ClusterDiagnostics snapshot = co_await std::move(collect);
  co_return answer_text(diagnostics_answer(context, snapshot));
}

Answer run_get_timeline(std::string context, GetTimeline request) {
  // The request gives minutes and the collector is handed seconds: 90 becomes 5400, and
  // timeline_answer divides by 60 again for window_minutes.
  auto collect = collect_timelines({context}, request.namespaces, request.since_minutes * 60);
  ClusterTimeline timeline = co_await std::move(collect);
  co_return answer_text(
      timeline_answer(context, timeline, static_cast<std::size_t>(request.limit)));
}

Answer run_get_topology(std::string context, GetTopology request) {
  // The graph is read namespace by namespace; no list given means all of them.
  if (request.namespaces.empty()) {
    auto listed = co_await fetch_namespaces(context);
    if (!listed) {
      // The message points to `namespaces` because a non-empty list skips this lookup altogether,
      // so the call can go ahead even where listing namespaces fails.
      co_return fail("Could not list the namespaces of context '" + context +
                     "': " + listed.error() + ". Name the namespaces to read in `namespaces`.");
    }
    request.namespaces = namespace_names(*listed);
  }
  auto build = build_topology({context}, request.namespaces, true);
  auto topology = co_await std::move(build);
  // Only a build that yields no topology fails the call. Errors recorded inside a topology that
  // was built travel in the answer beside its objects.
  if (!topology) co_return fail(std::move(topology.error()));
  co_return answer_text(
      topology_answer(context, *topology, static_cast<std::size_t>(request.limit)));
}

}  // namespace tarvelin::core::mcp

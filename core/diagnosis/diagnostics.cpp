/*
 * Control starts in collect_cluster_diagnostics, which starts one run_diagnostics per context and
 * merges the answers in the order of `contexts`. Each run lists nodes, pods, events, usage and
 * cause facts concurrently, each into its own local, and assembles the rows after all of them have
 * ended. Pods are folded one item at a time by fold_pod into a PodFold, whose usage figures are
 * filled in afterwards, as the usage is read at the same time. A cluster-wide pod list that is
 * refused falls back to reading namespace by namespace. Partial failures travel as note texts,
 * first in `unread` and then in the snapshot's errors.
 */
#include "core/diagnosis/diagnostics.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using boost::asio::awaitable;
using nlohmann::json;

using Items = Result<std::vector<json>>;

// What node load reads of a pod; the rest of each object is never built, so
// the cluster-wide list beside the namespaced one stays small.
bool node_load_member(int depth, json::parse_event_t event, json& parsed) {
  // Only keys are filtered: returning false for a key drops it together with its whole value. The
  // events for objects, arrays and values have to pass, or kept members would lose their contents.
  if (event != json::parse_event_t::key) return true;
  const auto& key = parsed.get_ref<const std::string&>();
  // Depth counts the objects and arrays around the key: 1 for "spec", 2 for "containers", 4 for
  // "resources" inside a container, because the array takes a level of its own. Deeper keys, such
  // as those below resources, pass by the default. Another member that add_pod_load is to read
  // must be let through here too, or it is absent from the parsed pod.
  switch (depth) {
    case 1:
      return key == "metadata" || key == "spec" || key == "status";
    case 2:
      return key == "name" || key == "namespace" || key == "nodeName" || key == "containers" ||
             key == "initContainers" || key == "phase";
    case 4:  // a container's members
      return key == "name" || key == "resources";
    default:
      return true;
  }
}

// Folds the cluster's pods into node sums one item at a time, so no tree of
// the whole list is built.
awaitable<Result<NodeLoads>> cluster_pod_loads_read(kube::Client client) {
  auto request = list_whole(std::move(client), kube::kinds::pod(), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return fail(std::move(answer.error().text));
  log_left_out(*answer);
  NodeLoads loads;
  // The last argument of the parse turns exceptions off, so an item that is not valid JSON comes
  // back discarded. It is skipped and the sums go on with the remaining pods.
  for (std::string_view item : answer->items) {
    const json pod = json::parse(item, node_load_member, false);
    if (!pod.is_discarded()) add_pod_load(loads, pod);
  }
  co_return loads;
}

// What the diagnosis keeps of each pod of the chosen namespaces. Usage is
// read beside the pods, so the rows get it after both answered.
struct PodFold {
  std::vector<PodStatusRow> rows;
  // Parallel to `rows`: fold_pod pushes one entry to each, so an index means the same pod in both.
  std::vector<PodFacts> facts;
  // Covers the folded pods only, so after a namespaced read it is a partial sum of each node's
  // load.
  NodeLoads loads;
  // Read namespace by namespace after the cluster-wide list was refused:
  // the namespaces that refused too, and the others that failed.
  std::vector<std::string> refused_namespaces;
  std::vector<std::string> failed_namespaces;  // "<namespace>: <error>"
  // Counted by fold_pods_by_namespace alone; after a cluster-wide list or a read of requested
  // namespaces it stays 0 although pods were read.
  std::size_t namespaces_read = 0;
};

void fold_pod(PodFold& fold, const std::string& context, std::string_view item,
              std::int64_t now_unix) {
  // An empty map stands in for the usage, which may not have arrived yet; add_pod_usage sets the
  // figures later. Being static, it is built once and not per pod.
  static const PodUsageMap no_usage;
  const json pod = kube::parse_item(item);
  fold.rows.push_back(pod_status_row(context, pod, no_usage, now_unix));
  fold.facts.push_back(problem_pod_rows(context, pod));
  add_pod_load(fold.loads, pod);
}

// As many namespaces' pod lists at once as a user refused the cluster-wide
// list has namespaces to read, at most.
constexpr std::size_t pod_namespace_reads_at_once = 8;

awaitable<Result<std::vector<std::string>>> namespace_names(kube::Client client) {
  auto request = list_whole(std::move(client), kube::kinds::namespace_type(), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return fail(std::move(answer.error().text));
  std::vector<std::string> names;
  for (const json& item : kube::parse_items(*answer)) {
    // On a const json, operator[] must not be given an absent key and throws on a value that is no
    // object, so each level is tested before it is entered. An item without a text name is left
    // out.
    const json* name = item.contains("metadata") && item["metadata"].is_object() &&
                               item["metadata"].contains("name")
                           ? &item["metadata"]["name"]
                           : nullptr;
    if (name != nullptr && name->is_string()) names.push_back(name->get<std::string>());
  }
  co_return names;
}

// The pods of every namespace the cluster lists, for a user who may read
// some namespaces only. Fails with `refusal` (the cluster-wide list's) when
// the namespaces cannot be listed or none of them answered, and as too large
// when they together hold more than one list may.
awaitable<Result<PodFold>> fold_pods_by_namespace(kube::Client client, std::string context,
                                                  std::int64_t now_unix, std::string refusal) {
  auto listed = namespace_names(client);
  Result<std::vector<std::string>> names = co_await std::move(listed);
  if (!names) co_return fail(std::move(refusal));
  PodFold fold;
  // One tally is handed to the reads of all batches, so the size limit applies to the namespaces
  // together and not to each list alone. It is asked for its error after the last batch.
  const auto joint = std::make_shared<kube::JointTally>();
  // Batches run one after another, the reads inside a batch together: 20 names give [0, 8), [8,
  // 16) and [16, 20).
  for (std::size_t start = 0; start < names->size(); start += pod_namespace_reads_at_once) {
    const std::size_t end = std::min(names->size(), start + pod_namespace_reads_at_once);
    std::vector<awaitable<kube::KubeResult<kube::ObjectList>>> reads;
    for (std::size_t i = start; i < end; ++i)
      reads.push_back(list_whole(client, kube::kinds::pod(), (*names)[i], kube::ListParams{},
                                 kube::ListItems::Whole, joint));
    auto joined = platform::async::join_all(std::move(reads));
    auto answers = co_await std::move(joined);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // Answer i belongs to read i of this batch, hence the offset: in the batch starting at 8,
      // answer 2 is that of name 10.
      const std::string& ns = (*names)[start + i];
      // There are two layers of failure. The outer one means the read itself ended without a
      // result and has only a text; the inner one is the Kubernetes error, which can be told apart
      // as a refusal.
      if (!answers[i]) {
        fold.failed_namespaces.push_back(ns + ": " + answers[i].error());
      } else if (!*answers[i]) {
        if (kube::is_forbidden(answers[i]->error())) {
          fold.refused_namespaces.push_back(ns);
        } else {
          fold.failed_namespaces.push_back(ns + ": " + answers[i]->error().text);
        }
      } else {
        ++fold.namespaces_read;
        log_left_out(**answers[i]);
        for (std::string_view item : (*answers[i])->items) fold_pod(fold, context, item, now_unix);
      }
    }
  }
  // Going past the joint limit fails the whole read, even when some namespaces answered, so this
  // comes before the rows are returned. With no names at all the next check applies, as nothing
  // was read.
  if (auto past = joint->error()) co_return fail(std::move(past->text));
  if (fold.namespaces_read == 0) co_return fail(std::move(refusal));
  co_return fold;
}

// Without namespaces it tries one cluster-wide list, and only a refusal leads on to the
// namespaces; any other error ends the read. With namespaces given, an error from the visit fails
// the read as a whole and the pods folded so far are dropped.
awaitable<Result<PodFold>> fold_pods(kube::Client client, std::string context,
                                     std::vector<std::string> namespaces, std::int64_t now_unix) {
  if (namespaces.empty()) {
    // Read here rather than through visit_in_namespaces, which keeps no
    // code of its failure: a refusal may still leave namespaces to read.
    auto request = list_whole(client, kube::kinds::pod(), std::nullopt);
    auto answer = co_await std::move(request);
    if (!answer && kube::is_forbidden(answer.error())) {
      auto by_namespace =
          fold_pods_by_namespace(std::move(client), context, now_unix, answer.error().text);
      co_return co_await std::move(by_namespace);
    }
    if (!answer) co_return fail(std::move(answer.error().text));
    log_left_out(*answer);
    PodFold fold;
    for (std::string_view item : answer->items) fold_pod(fold, context, item, now_unix);
    co_return fold;
  }
  PodFold fold;
  // The callback refers to `fold`, `context` and `now_unix` in this coroutine's frame, so the
  // visit has to be awaited before the function returns.
  auto read =
      visit_in_namespaces(TypedKind::Pod, std::move(client), std::move(namespaces),
                          [&](std::string_view item) { fold_pod(fold, context, item, now_unix); });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  co_return fold;
}

awaitable<Result<std::vector<DiagnosisEvent>>> fold_events(kube::Client client, std::string context,
                                                           std::vector<std::string> namespaces) {
  // The number beside each event is the key newest_notable_events works with; it is not part of
  // the result. Items for which diagnosis_event gives nothing are not collected.
  std::vector<std::pair<std::int64_t, DiagnosisEvent>> keyed;
  auto read = visit_in_namespaces(TypedKind::Event, std::move(client), std::move(namespaces),
                                  [&](std::string_view item) {
                                    const json event = kube::parse_item(item);
                                    if (auto one = diagnosis_event(event, context))
                                      keyed.push_back(std::move(*one));
                                  });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  co_return newest_notable_events(std::move(keyed));
}

// Matches by namespace and name. A row without an entry in the map keeps the figures it was built
// with, so missing usage is not turned into zero.
void add_pod_usage(std::vector<PodStatusRow>& rows, const PodUsageMap& pod_usage) {
  for (PodStatusRow& row : rows) {
    if (const PodUsage* usage = find_pod_usage(pod_usage, row.namespace_name, row.name)) {
      row.cpu_usage_millicores = usage->cpu_millicores;
      row.memory_usage_bytes = usage->memory_bytes;
    }
  }
}

awaitable<Items> list_all(kube::Client client, kube::ResourceType type) {
  auto request = list_whole(std::move(client), std::move(type), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return fail(std::move(answer.error().text));
  log_left_out(*answer);
  co_return kube::parse_items(*answer);
}

// Names the source that stands for the whole map. Entries with no source or with neither CPU nor
// memory do not count. One metrics-server entry decides at once, so nine kubelet entries and one
// from the metrics server give metrics_server; kubelet is the answer only when no such entry
// exists.
template <class Map>
UsageSource source_over(const Map& entries) {
  bool any = false;
  for (const auto& [key, usage] : entries) {
    if (usage.source == UsageSource::none || (!usage.cpu_millicores && !usage.memory_bytes))
      continue;
    if (usage.source == UsageSource::metrics_server) return UsageSource::metrics_server;
    any = true;
  }
  return any ? UsageSource::kubelet : UsageSource::none;
}

// An empty target takes over the other vector whole, without touching its elements; otherwise they
// are moved one by one to the end. Either way the order is kept and `more` must not be read
// afterwards.
template <class T>
void append_all(std::vector<T>& into, std::vector<T>&& more) {
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

std::string unread_note(std::string_view context, std::string_view what, const std::string& error) {
  return std::string(context) + ": " + std::string(what) + " unavailable (" + error + ")";
}

// The first namespaces by name, so that a reader may ask for them; failures
// other than refusals each with its cause.
constexpr std::size_t named_namespaces = 20;
constexpr std::size_t named_failures = 5;

// The total counts refused, failed and read namespaces. With 25 refused, 3 failed and 2 read the
// text says "25 of 30 namespaces", lists 20 names and ends in "and 5 more". The failed ones are
// only counted here; run_diagnostics adds their own notes.
std::string unread_pods_note(std::string_view context, const PodFold& fold) {
  const std::vector<std::string>& refused = fold.refused_namespaces;
  std::string names;
  for (std::size_t i = 0; i < std::min(named_namespaces, refused.size()); ++i)
    names += (i == 0 ? "" : ", ") + refused[i];
  if (refused.size() > named_namespaces)
    names += " and " + std::to_string(refused.size() - named_namespaces) + " more";
  const std::size_t total = refused.size() + fold.failed_namespaces.size() + fold.namespaces_read;
  return std::string(context) + ": Pods unavailable in " + std::to_string(refused.size()) + " of " +
         std::to_string(total) + " namespaces (access refused: " + names + ")";
}

}  // namespace

UsageStatus usage_status(std::string_view context, const UsageFigures& figures) {
  UsageStatus status;
  status.context = std::string(context);
  status.node_source = source_over(figures.nodes);
  status.pod_source = source_over(figures.pods);
  // With figures from the metrics server the kubelet outcome does not matter, so `unavailable` and
  // `unread_nodes` stay empty.
  if (figures.from_metrics_server) return status;
  switch (figures.kubelet_outcome.kind) {
    case KubeletOutcome::Kind::Forbidden:
      status.unavailable =
          UsageUnavailable{UsageUnavailable::Kind::Forbidden, figures.kubelet_outcome.message};
      break;
    case KubeletOutcome::Kind::Unreachable:
      status.unavailable =
          UsageUnavailable{UsageUnavailable::Kind::Unreachable, figures.kubelet_outcome.message};
      break;
    case KubeletOutcome::Kind::NotRead:
    case KubeletOutcome::Kind::Answered:
      break;
  }
  // A std::map: its keys come in byte order already.
  for (const auto& [node, error] : figures.unread_nodes) status.unread_nodes.push_back(node);
  return status;
}

// Unlike fold_pod, this takes the usage when the rows are built, so it suits a caller that already
// holds both the parsed pods and the usage.
std::vector<PodStatusRow> pod_status_rows(std::string_view context, const std::vector<json>& pods,
                                          const PodUsageMap& pod_usage, std::int64_t now_unix) {
  std::vector<PodStatusRow> rows;
  rows.reserve(pods.size());
  for (const json& pod : pods) rows.push_back(pod_status_row(context, pod, pod_usage, now_unix));
  return rows;
}

// Every list has to be named here: a list added to CauseFacts but not to this function would be
// lost when the contexts are merged.
void append_cause_facts(CauseFacts& into, CauseFacts more) {
  append_all(into.pods, std::move(more.pods));
  append_all(into.rollouts, std::move(more.rollouts));
  append_all(into.jobs, std::move(more.jobs));
  append_all(into.services, std::move(more.services));
  append_all(into.missing_backends, std::move(more.missing_backends));
  append_all(into.claims, std::move(more.claims));
  append_all(into.config_changes, std::move(more.config_changes));
}

awaitable<std::optional<NodeLoads>> cluster_pod_loads(kube::Client client,
                                                      std::vector<std::string> namespaces) {
  // Without a namespace limit the pod fold already holds the cluster's pods, so a second list
  // would add nothing. The caller uses the fold's own sums whenever this gives nothing.
  if (namespaces.empty()) co_return std::nullopt;
  auto read = cluster_pod_loads_read(std::move(client));
  Result<NodeLoads> loads = co_await std::move(read);
  if (!loads) {
    platform::log::log_info(
        diagnostics_log_target,
        "cluster-wide pod list unavailable ({}), node load limited to the requested namespaces",
        loads.error());
    co_return std::nullopt;
  }
  co_return std::move(*loads);
}

awaitable<std::pair<std::string, Result<ContextDiagnostics>>> run_diagnostics(
    std::string context, std::vector<std::string> namespaces) {
  auto lookup = client_for_context(context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client)
    co_return std::pair{std::move(context), Result<ContextDiagnostics>(fail(client.error()))};

  const std::string cancelled(platform::async::cancelled_text);
  const std::int64_t now_unix = platform::text::now().seconds;
  // The results start out as cancelled, so a read that never stores its answer is reported as a
  // failure and not as an empty list.
  Items nodes = fail(cancelled);
  Result<PodFold> pods = fail(cancelled);
  Result<std::vector<DiagnosisEvent>> events = fail(cancelled);
  std::optional<NodeLoads> cluster_loads;
  UsageFigures usage;
  CauseFacts causes;
  std::vector<std::string> cause_notes;
  {
    // The reads write into the locals declared above this block, `cause_notes` included, so those
    // must outlive run_all and are not to be looked at before it has ended.
    std::vector<awaitable<void>> reads;
    reads.push_back(diag_async::store_into(list_all(*client, kube::kinds::node()), nodes));
    reads.push_back(
        diag_async::store_into(fold_pods(*client, context, namespaces, now_unix), pods));
    reads.push_back(diag_async::store_into(cluster_pod_loads(*client, namespaces), cluster_loads));
    reads.push_back(diag_async::store_into(fold_events(*client, context, namespaces), events));
    reads.push_back(diag_async::store_into(
        collect_usage(
            *client, UsageRequest{.node_names = {}, .nodes = true, .pods = true, .network = false}),
        usage));
    reads.push_back(
        diag_async::store_into(gather_causes(*client, context, namespaces, cause_notes), causes));
    auto all = diag_async::run_all(std::move(reads));
    co_await std::move(all);
  }
  // A context that gave neither pods nor nodes could not be diagnosed; one
  // that gave its nodes keeps them, and says which pods it could not read.
  if (!pods && !nodes)
    co_return std::pair{std::move(context), Result<ContextDiagnostics>(fail(pods.error()))};

  ContextDiagnostics diagnosis;
  if (!pods) diagnosis.unread.push_back(unread_note(context, "Pods", pods.error()));
  if (pods && !pods->refused_namespaces.empty())
    diagnosis.unread.push_back(unread_pods_note(context, *pods));
  if (pods) {
    const std::vector<std::string>& failed = pods->failed_namespaces;
    // Each failure already reads "<namespace>: <error>", which gives "ctx: Pods unavailable
    // (namespace a: timeout)". With 8 failures, 5 get such a note and one more speaks of "3 more
    // namespaces".
    for (std::size_t i = 0; i < std::min(failed.size(), named_failures); ++i)
      diagnosis.unread.push_back(unread_note(context, "Pods", "namespace " + failed[i]));
    if (failed.size() > named_failures)
      diagnosis.unread.push_back(std::string(context) + ": Pods unavailable in " +
                                 std::to_string(failed.size() - named_failures) +
                                 " more namespaces");
  }
  if (!nodes) diagnosis.unread.push_back(unread_note(context, "Nodes", nodes.error()));
  if (!events) diagnosis.unread.push_back(unread_note(context, "Events", events.error()));
  append_all(diagnosis.unread, std::move(cause_notes));

  // An empty fold takes the place of pods that could not be read, so the steps below need no case
  // of their own and the nodes still get their rows.
  PodFold none;
  PodFold& fold = pods ? *pods : none;
  // Must come before the rows are moved into the diagnosis, since it writes into them.
  add_pod_usage(fold.rows, usage.pods);
  diagnosis.pods = std::move(fold.rows);
  diagnosis.causes = std::move(causes);
  // Set after the assignment of all causes, which would otherwise overwrite the pod facts gathered
  // by the fold.
  diagnosis.causes.pods = std::move(fold.facts);
  // Cluster-wide sums win when present, because a node also carries pods outside the requested
  // namespaces. `loads` may refer into `fold`, whose rows and facts have been moved out by now but
  // whose sums have not.
  const NodeLoads& loads = cluster_loads ? *cluster_loads : fold.loads;
  diagnosis.nodes =
      node_rows(context, nodes ? std::move(*nodes) : std::vector<json>{}, loads, usage.nodes);
  if (events) diagnosis.events = std::move(*events);
  diagnosis.usage_status = usage_status(context, usage);
  co_return std::pair{std::move(context), Result<ContextDiagnostics>(std::move(diagnosis))};
}

awaitable<ClusterDiagnostics> collect_cluster_diagnostics(std::vector<std::string> contexts,
                                                          std::vector<std::string> namespaces) {
  platform::log::log_info(diagnostics_log_target,
                          "Collecting cluster diagnostics for {} context(s), {} namespace(s)",
                          contexts.size(), namespaces.size());
  std::vector<awaitable<std::pair<std::string, Result<ContextDiagnostics>>>> runs;
  runs.reserve(contexts.size());
  for (const auto& context : contexts) runs.push_back(run_diagnostics(context, namespaces));
  auto joined = platform::async::join_all(std::move(runs));
  auto answers = co_await std::move(joined);

  ClusterDiagnostics snapshot;
  // Taken after every context has answered, so it marks the end of the collection and not its
  // start.
  snapshot.generated_at = platform::text::rfc3339_utc(platform::text::now());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // No pair came back here, so the context's name is taken from the input list at the same
    // index.
    if (!answers[i]) {  // the run itself died (cancelled)
      snapshot.errors.push_back(contexts[i] + ": " + answers[i].error());
      continue;
    }
    auto& [context, outcome] = *answers[i];
    if (!outcome) {
      snapshot.errors.push_back(context + ": " + outcome.error());
      continue;
    }
    ContextDiagnostics& diagnosis = *outcome;
    append_all(snapshot.nodes, std::move(diagnosis.nodes));
    // Pod rows and pod facts are appended in the same context order, here and in
    // append_cause_facts, which keeps the two lists parallel across the snapshot.
    append_all(snapshot.pods, std::move(diagnosis.pods));
    append_all(snapshot.events, std::move(diagnosis.events));
    append_cause_facts(snapshot.causes, std::move(diagnosis.causes));
    snapshot.usage.push_back(std::move(diagnosis.usage_status));
    // A context with unread lists still contributes its rows above, so an entry in `errors` does
    // not mean that the context is missing.
    append_all(snapshot.errors, std::move(diagnosis.unread));
  }
  platform::log::log_info(
      diagnostics_log_target, "Diagnostics collected: {} nodes, {} pods, {} events, {} error(s)",
      snapshot.nodes.size(), snapshot.pods.size(), snapshot.events.size(), snapshot.errors.size());
  co_return snapshot;
}

}  // namespace tarvelin::core

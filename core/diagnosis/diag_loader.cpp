/*
 * Runs the diagnosis and history loads as coroutines on the loader's own runtime and passes their
 * results back over a channel. The launch methods spawn tasks wrapped by guarded, so a failing
 * task still sends a result. refresh acts once per frame: it takes in results through
 * apply_results, then decides whether to load again. A diagnosis arrives in steps, first the
 * cluster report, then history from local reads, then history with the collectors' answers, while
 * log tails come separately. Generations and requests carried in the results let apply_results
 * drop those of a replaced load.
 */
#include "core/diagnosis/diag_loader.hpp"

// Index of this file
// [SECTION] Task helpers
// [SECTION] History tasks
// [SECTION] Collector tasks
// [SECTION] Diagnosis load
// [SECTION] Local store reads
// [SECTION] The loader

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/cluster/k8s_client.hpp"
#include "core/config/settings.hpp"
#include "core/diagnosis/diag_causes.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/collector.hpp"
#include "core/history/history_query.hpp"
#include "core/history/recorder_state.hpp"
#include "core/store/store_async.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

// [SECTION] Task helpers

using boost::asio::awaitable;
using platform::async::Sender;
using platform::async::Waker;

using Cell = std::shared_ptr<std::atomic<std::uint64_t>>;

// The waker may be null, in which case results wait in the channel until the next refresh takes
// them. Tasks send before they call this, so the frame it asks for finds the result.
void repaint(const std::shared_ptr<Waker>& waker) {
  if (waker) waker->request_repaint("diagnosis");
}

std::string now_text() { return platform::text::rfc3339_utc(platform::text::now()); }

// A window of 0 means no lower bound and gives 0, the start of the epoch. Otherwise, with the
// clock at 1,000,000 a window of 3,600 gives 996,400.
std::int64_t window_start(std::uint64_t window_seconds) {
  if (window_seconds == 0) return 0;
  return platform::text::now().seconds - static_cast<std::int64_t>(window_seconds);
}

// Rethrows to learn the type. Anything not derived from std::exception has no text to show, so it
// gets the plain sentence.
std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return std::string("The diagnosis task failed: ") + e.what();
  } catch (...) {
    return "The diagnosis task failed";
  }
}

// Runs a task body that sends its own answers; when it fails on the way the
// fallback sends one in its place, so no slot waits forever.
awaitable<void> guarded(awaitable<void> body, std::function<void(std::string)> fallback) {
  // The body starts to run only when it is awaited here, so whatever it throws lands in this try
  // block. The exception is kept and the fallback called after the handler has ended. The fallback
  // runs only for a thrown failure; results a body already sent are not taken back.
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) fallback(failure_text(failure));
}

template <class R>
awaitable<ContextOutcomes<R>> ask_each(
    std::vector<std::string> contexts,
    std::function<awaitable<BridgeOutcome<R>>(std::string)> ask) {
  // One read per context, run side by side. The function object is held in this coroutine's frame,
  // as are the contexts, until the reads have ended.
  std::vector<awaitable<BridgeOutcome<R>>> reads;
  reads.reserve(contexts.size());
  for (const std::string& context : contexts) reads.push_back(ask(context));
  auto joined = platform::async::join_all(std::move(reads));
  auto results = co_await std::move(joined);
  ContextOutcomes<R> outcomes;
  // Results are matched to contexts by index, which relies on one read having been added per
  // context in the same order. A read that ended in an exception becomes a BridgeFailed of its own
  // context, so the other contexts keep their answers.
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (results[i])
      outcomes.emplace_back(contexts[i], std::move(*results[i]));
    else
      outcomes.emplace_back(contexts[i],
                            BridgeOutcome<R>(BridgeFailed{std::move(results[i].error())}));
  }
  co_return outcomes;
}

// Gives each context its own copy of the one fixture, or its one error, in the shape ask_each
// returns. The folds then treat fixture and bridge answers alike.
template <class R>
ContextOutcomes<R> fixture_outcomes(const std::vector<std::string>& contexts,
                                    const Result<R>& fixture) {
  ContextOutcomes<R> outcomes;
  for (const std::string& context : contexts) {
    if (fixture)
      outcomes.emplace_back(context, BridgeOutcome<R>(*fixture));
    else
      outcomes.emplace_back(context, BridgeOutcome<R>(BridgeFailed{fixture.error()}));
  }
  return outcomes;
}

// [SECTION] History tasks

awaitable<void> load_sizing(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                            std::shared_ptr<HistoryBridge> bridge, DiagRequest request) {
  ContextOutcomes<SizingHistory> outcomes;
  // A fixture that is set but cannot be read still takes this branch and shows up as an error of
  // each context. Only an unset fixture leads to the bridge.
  if (auto fixture = load_capture_fixture<SizingHistory>("TARVELIN_SIZING_FIXTURE")) {
    outcomes = fixture_outcomes(request.contexts, *fixture);
  } else {
    // The bridge is asked without a probe first; a context with no bridge answers so itself and
    // the fold lists it under no_collector. The bridge pointer is held by this coroutine while the
    // reads run, since they run methods of that object.
    const SizingQuery query =
        sizing_query(static_cast<std::int64_t>(request.window_seconds), single_namespace(request));
    auto asked = ask_each<SizingHistory>(request.contexts, [bridge, query](std::string context) {
      return bridge->sizing(std::move(context), query);
    });
    outcomes = co_await std::move(asked);
  }
  // The fold needs the namespaces, so the request is moved into the result only on the step after
  // it. The result carries the request because apply_results matches it against the slot.
  SizingAnswers answers = fold_sizing_answers(request.namespaces, std::move(outcomes));
  (void)sender.send(SizingResult{std::move(request), std::move(answers)});
  repaint(waker);
}

awaitable<void> load_scans(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                           std::shared_ptr<HistoryBridge> bridge, DiagRequest request) {
  ContextOutcomes<ScanHistory> outcomes;
  if (auto fixture = load_capture_fixture<ScanHistory>("TARVELIN_SCANS_FIXTURE")) {
    outcomes = fixture_outcomes(request.contexts, *fixture);
  } else {
    // Only the window is passed on; the namespaces of the request play no part in the scans,
    // neither here nor in the fold.
    const std::int64_t since = scans_window(static_cast<std::int64_t>(request.window_seconds));
    auto asked = ask_each<ScanHistory>(request.contexts, [bridge, since](std::string context) {
      return bridge->scans(std::move(context), since);
    });
    outcomes = co_await std::move(asked);
  }
  ScanAnswers answers = fold_scan_answers(std::move(outcomes));
  (void)sender.send(ScansResult{std::move(request), std::move(answers)});
  repaint(waker);
}

awaitable<void> load_trends(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                            std::shared_ptr<HistoryBridge> bridge, DiagRequest request,
                            TrendKind kind) {
  ContextOutcomes<TrendsHistory> outcomes;
  if (auto fixture = load_capture_fixture<TrendsHistory>("TARVELIN_TRENDS_FIXTURE")) {
    // Trims the fixture before it is copied for each context. A failed fixture has no trends to
    // trim, hence the check of the inner result.
    if (*fixture) keep_trend_kind((*fixture)->trends, kind);
    outcomes = fixture_outcomes(request.contexts, *fixture);
  } else {
    const TrendsQuery query = trends_query(static_cast<std::int64_t>(request.window_seconds), kind,
                                           single_namespace(request));
    auto asked = ask_each<TrendsHistory>(request.contexts, [bridge, query](std::string context) {
      return bridge->trends(std::move(context), query);
    });
    outcomes = co_await std::move(asked);
  }
  TrendAnswers answers = fold_trend_answers(request.namespaces, std::move(outcomes));
  // Holds for bridge answers too: the result goes into the slot of one kind, so rows of the other
  // kind must not come along.
  keep_trend_kind(answers.trends, kind);
  (void)sender.send(TrendsResult{std::move(request), kind, std::move(answers)});
  repaint(waker);
}

// [SECTION] Collector tasks

// g++ 12 reads the inactive members of the status variant as maybe
// uninitialised once its move is inlined into the answer's.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The status takes the place of the one the launch method put into the map, Checking or
// Installing. A path that ended without sending would leave that status standing.
void send_collector(const Sender<DiagResult>& sender, const std::shared_ptr<Waker>& waker,
                    std::string context, CollectorStatus status) {
  (void)sender.send(CollectorResult{std::move(context), std::move(status)});
  repaint(waker);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

std::string collector_state_error(std::string_view error) {
  return std::string(collector_state_error_prefix) + std::string(error);
}

awaitable<void> load_collector_state(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                                     std::string context) {
  auto lookup = client_for_context(context);
  Result<platform::kube::Client> client = co_await std::move(lookup);
  // Without a client the state cannot be read at all. This error gets the prefix of
  // collector_state_error; errors of the read below are passed on unchanged.
  if (!client) {
    send_collector(sender, waker, std::move(context),
                   CollectorFailed{collector_state_error(client.error())});
    co_return;
  }
  // Its failures come worded already.
  auto read = read_collector_state_of(std::move(*client));
  Result<std::optional<std::string>> state = co_await std::move(read);
  if (state)
    send_collector(sender, waker, std::move(context), CollectorRead{std::move(*state)});
  else
    send_collector(sender, waker, std::move(context), CollectorFailed{std::move(state.error())});
}

awaitable<void> load_collector_install(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                                       std::string context) {
  // Afresh: what the settings window saved last is what gets installed.
  const AppSettings settings = load_settings();
  auto install = install_collector(context, collector_image_override(settings),
                                   collector_install_options(settings));
  // The summary is the text shown for a finished install. A failure goes out as CollectorFailed
  // without the state prefix, since it was the install and not the state read that failed.
  Result<std::string> summary = co_await std::move(install);
  if (summary)
    send_collector(sender, waker, std::move(context), CollectorInstalled{std::move(*summary)});
  else
    send_collector(sender, waker, std::move(context), CollectorFailed{std::move(summary.error())});
}

// [SECTION] Diagnosis load

using NodePairs = std::vector<std::pair<std::string, std::string>>;

// Everything read outside the bridge, kept so that the history can be built twice from it, first
// for the local stage and then with the collectors' answers. nodes and node_reads belong together
// by index. The two results begin as failures, so a history task that dies leaves them failed
// rather than empty.
struct LocalReads {
  ClusterTimeline live;
  Result<HistoryTimeline> timeline = fail(std::string("History task failed: not run"));
  Result<PodStateBands> pod_states = fail(std::string("History task failed: not run"));
  NodePairs nodes;  // the nodes under most pressure, in report order
  std::vector<Result<std::vector<MetricSeries>>> node_reads;  // one per node
};

// One build of the history as it is sent to the loader. The empty failures only fill the results
// until build_history_parts assigns both.
struct HistoryParts {
  Result<MergedTimeline> timeline = fail(std::string());
  Result<PodStateBands> pod_states = fail(std::string());
  std::optional<std::vector<NodeSeries>> node_series;
};

// Returns a pointer into data, good only as long as data lives, or null when there is no data or
// no entry for the node. Both names must match, as two contexts may have nodes of the same name.
const std::vector<MetricSeries>* bridge_series_of(const BridgeHistoryData* data,
                                                  const std::string& context,
                                                  const std::string& node) {
  if (data == nullptr) return nullptr;
  for (const BridgeNodeSeries& one : data->nodes)
    if (one.context == context && one.node == node) return &one.series;
  return nullptr;
}

// Each node's local series with the bridge's laid over them, cut to the
// window and thinned for the charts; none when no node had a series read.
std::optional<std::vector<NodeSeries>> node_series_of(const LocalReads& reads,
                                                      const BridgeHistoryData* data,
                                                      std::uint64_t window_seconds) {
  const std::int64_t from_ms = window_start(window_seconds) * 1000;
  std::vector<NodeSeries> out;
  bool any = false;
  // Each node gets an entry even when its merge failed; its points are then empty. any records
  // whether at least one merge worked, and only then is a value returned.
  for (std::size_t i = 0; i < reads.nodes.size() && i < reads.node_reads.size(); ++i) {
    const auto& [context, node] = reads.nodes[i];
    NodeSeries one{context, node, {}};
    BridgeMetricSeries bridged;
    // Copies the series, because data is const and shared. Without bridge series the merge gets an
    // empty set and works from the local read alone.
    if (const auto* series = bridge_series_of(data, context, node)) bridged.series = *series;
    Result<MetricHistory> merged = merge_metric_series(reads.node_reads[i], std::move(bridged));
    if (merged) {
      any = true;
      std::vector<TimedPair> points = metric_points(merged->series);
      // The window is cut before the thinning, so the point budget is spent only on points that
      // will be drawn.
      std::erase_if(points, [&](const TimedPair& point) { return point.time_ms < from_ms; });
      one.points = downsample_points(std::move(points), node_series_budget);
    }
    out.push_back(std::move(one));
  }
  if (!any) return std::nullopt;
  return out;
}

// Called for both stages, so it must leave reads and data untouched and works on copies. The order
// is fixed by the rules of the merges: store and collectors first, then the live entries over
// them. With data null, the result holds only live and local rows.
HistoryParts build_history_parts(const LocalReads& reads, const BridgeHistoryData* data,
                                 std::uint64_t window_seconds) {
  HistoryParts parts;
  ContextOutcomes<HistoryTimeline> timelines =
      data ? data->timelines : ContextOutcomes<HistoryTimeline>{};
  // The keys are gathered before the timelines are moved into the merge. Afterwards the entries no
  // longer show whether the store or a collector supplied them, and merge_live_timeline needs that
  // for its marks.
  std::set<std::string, std::less<>> collector_keys;
  for (const auto& [context, outcome] : timelines)
    if (const auto* answer = std::get_if<HistoryTimeline>(&outcome))
      for (const StoredTimelineEntry& entry : answer->entries)
        collector_keys.insert(timeline_key(entry));
  Result<HistoryTimeline> stored = merge_timeline(reads.timeline, std::move(timelines), now_text());
  HistoryTimeline live;
  live.generated_at = reads.live.generated_at;
  live.errors = reads.live.errors;
  for (const TimelineEntry& entry : reads.live.entries) live.entries.push_back(stored_entry(entry));
  // When neither store nor collectors gave a timeline, recorded stays empty and the failure
  // becomes an error line of the live timeline, so the live entries are still shown.
  std::optional<HistoryTimeline> recorded;
  if (stored)
    recorded = std::move(*stored);
  else
    live.errors.push_back(stored.error());
  parts.timeline = merge_live_timeline(std::move(live), std::move(recorded), collector_keys);
  parts.pod_states = merge_pod_states(reads.pod_states,
                                      data ? data->pod_states : ContextOutcomes<PodStateBands>{});
  parts.node_series = node_series_of(reads, data, window_seconds);
  return parts;
}

// What the bridge stage learned: the contexts with a bridge and their answers. The node series in
// data are filled in later by load_diagnosis, which knows the nodes only after the cluster report.
struct BridgeStatus {
  std::vector<std::string> bridge_contexts;
  BridgeHistoryData data;
};

// Probes each context first, then asks only those with a bridge for timeline and pod states, the
// two kinds side by side. Contexts without a bridge get no outcome at all, so the merges leave
// their local rows as they are.
awaitable<BridgeStatus> load_bridge_status(std::shared_ptr<HistoryBridge> bridge,
                                           DiagRequest request) {
  std::vector<awaitable<Result<bool>>> probes;
  for (const std::string& context : request.contexts) probes.push_back(bridge->probe(context));
  auto probed = platform::async::join_all(std::move(probes));
  auto answers = co_await std::move(probed);
  std::vector<std::pair<std::string, Result<bool>>> results;
  for (std::size_t i = 0; i < request.contexts.size(); ++i)
    results.emplace_back(request.contexts[i], std::move(answers[i]));
  ProbeSplit split = split_probe_results(std::move(results));

  BridgeStatus status;
  BridgeHistoryData& data = status.data;
  auto timelines =
      ask_each<HistoryTimeline>(split.bridge_contexts, [bridge, request](std::string context) {
        return bridge->timeline(std::move(context), request);
      });
  auto pod_states =
      ask_each<PodStateBands>(split.bridge_contexts, [bridge, request](std::string context) {
        return bridge->pod_states(std::move(context), request);
      });
  std::vector<awaitable<void>> both;
  // Both jobs write into data, which lives in this frame, so the frame must not end before run_all
  // has.
  both.push_back(diag_async::store_into(std::move(timelines), data.timelines));
  both.push_back(diag_async::store_into(std::move(pod_states), data.pod_states));
  auto all = diag_async::run_all(std::move(both));
  co_await std::move(all);
  // Added only after run_all, when nothing else writes to the two lists. A failed probe is entered
  // under both kinds, so the timeline and the pod states each show the error.
  for (const auto& [context, error] : split.probe_errors) {
    data.timelines.emplace_back(context, BridgeOutcome<HistoryTimeline>(BridgeFailed{error}));
    data.pod_states.emplace_back(context, BridgeOutcome<PodStateBands>(BridgeFailed{error}));
  }
  status.bridge_contexts = std::move(split.bridge_contexts);
  co_return status;
}

// The bridge's series of each node; a node whose read failed has none and
// keeps its local points.
awaitable<std::vector<BridgeNodeSeries>> read_bridge_nodes(std::shared_ptr<HistoryBridge> bridge,
                                                           NodePairs nodes,
                                                           std::uint64_t window_seconds) {
  std::vector<awaitable<std::vector<MetricSeries>>> reads;
  for (const auto& [context, node] : nodes)
    reads.push_back(bridge->node_metrics(context, node, window_seconds));
  // nodes and results share their index. The nodes come from pairs_in_list, so no context without
  // a bridge is asked.
  auto joined = platform::async::join_all(std::move(reads));
  auto results = co_await std::move(joined);
  std::vector<BridgeNodeSeries> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    BridgeNodeSeries one{nodes[i].first, nodes[i].second, {}};
    if (results[i]) one.series = std::move(*results[i]);
    out.push_back(std::move(one));
  }
  co_return out;
}

awaitable<void> load_log_tails(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                               std::vector<LogTailTarget> targets, std::uint64_t generation) {
  std::vector<awaitable<LogTailAnswer>> reads;
  for (const LogTailTarget& target : targets)
    reads.push_back(fetch_last_log_lines(LogTailRequest{
        target.context, target.namespace_name, target.pod, target.container, target.previous}));
  auto joined = platform::async::join_all(std::move(reads));
  auto answers = co_await std::move(joined);
  // Pods with no lines are left out, so an entry in the map has at least one line. The map is
  // keyed by pod and not by container: if two targets of one pod both give lines, those of the
  // later target stand.
  LogTails tails;
  for (auto& answer : answers) {
    if (!answer) continue;
    auto* lines = std::get_if<std::vector<std::string>>(&answer->outcome);
    if (lines == nullptr || lines->empty()) continue;
    tails[PodId{answer->context, answer->namespace_name, answer->pod}] = std::move(*lines);
  }
  (void)sender.send(LogTailsResult{std::move(tails), generation});
  repaint(waker);
}

// Joins two ways of failing, an exception in the read and a failure it returned, into one result
// per node. The order of nodes is kept, as node_series_of pairs nodes and reads by index.
awaitable<std::vector<Result<std::vector<MetricSeries>>>> read_local_nodes(
    std::shared_ptr<LocalHistory> local, NodePairs nodes, std::uint64_t window_seconds) {
  std::vector<awaitable<Result<std::vector<MetricSeries>>>> reads;
  for (const auto& [context, node] : nodes)
    reads.push_back(local->node_metrics(context, node, window_seconds));
  auto joined = platform::async::join_all(std::move(reads));
  auto results = co_await std::move(joined);
  std::vector<Result<std::vector<MetricSeries>>> out;
  for (auto& result : results) {
    if (result)
      out.push_back(std::move(*result));
    else
      out.push_back(fail(std::move(result.error())));
  }
  co_return out;
}

// The live timeline and the local store's timeline and bands, read side by
// side once the report went out: beside the cluster read, the timeline's
// lists of the same pods and events slowed the report down several times.
// The store reads are made by the caller: one that fails at the call fails
// the load before it answers.
awaitable<LocalReads> read_window_history(awaitable<ClusterTimeline> live,
                                          awaitable<Result<HistoryTimeline>> timeline,
                                          awaitable<Result<PodStateBands>> pod_states) {
  // The three jobs write into this local by reference. It stays in place in the coroutine frame
  // until run_all has ended, and only then is it returned.
  LocalReads reads;
  std::vector<awaitable<void>> all;
  all.push_back(diag_async::store_into(std::move(live), reads.live));
  all.push_back(diag_async::store_into(std::move(timeline), reads.timeline));
  all.push_back(diag_async::store_into(std::move(pod_states), reads.pod_states));
  auto joined = diag_async::run_all(std::move(all));
  co_await std::move(joined);
  co_return reads;
}

// Takes parts and data by value because the result takes them over. data is null at the local
// stage, which tells apply_results to keep the overlay it has.
void send_history(const Sender<DiagResult>& sender, const std::shared_ptr<Waker>& waker,
                  BridgeResult::Stage stage, HistoryParts parts,
                  std::shared_ptr<const BridgeHistoryData> data, std::uint64_t generation) {
  (void)sender.send(BridgeResult{stage, std::move(parts.timeline), std::move(parts.pod_states),
                                 std::move(parts.node_series), std::move(data), generation});
  repaint(waker);
}

// The order of the steps decides what shows first. The bridge task is started ahead of the cluster
// read, so slow collectors use that time; the report is sent next, then the local stage, then the
// bridge stage. After the report is out, a failure must no longer replace it, which first_sent
// tells the fallback. A load that gets to the end has sent one DiagnosisResult and two
// BridgeResults.
awaitable<void> load_diagnosis(Sender<DiagResult> sender, std::shared_ptr<Waker> waker,
                               std::shared_ptr<HistoryBridge> bridge,
                               std::shared_ptr<LocalHistory> local, DiagRequest request, Cell cell,
                               std::shared_ptr<const BridgeHistoryData> lent,
                               std::uint64_t generation, std::shared_ptr<bool> first_sent,
                               std::unique_ptr<DiagnosisReads> cluster_reads) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto status = platform::async::spawn(executor, load_bridge_status(bridge, request));
  // These calls only create the reads; they run once read_window_history awaits them.
  auto stored_timeline = local->timeline(request);
  auto stored_bands = local->pod_states(request);

  // The report goes out as soon as the cluster read ends: the problem rows
  // need nothing else.
  auto collected = collect_cluster_diagnostics(request.contexts, request.namespaces);
  ClusterDiagnostics report = co_await std::move(collected);
  // Both lists are drawn from the report before it is moved into the answer.
  std::vector<LogTailTarget> targets = log_tail_targets(report);
  NodePairs nodes = top_pressure_nodes(report);
  auto answer = std::make_shared<DiagAnswer>();
  answer->request = request;
  answer->report = std::move(report);
  // Tells apply_results that history results follow, so the load still counts as running.
  answer->history_pending = true;
  (void)sender.send(DiagnosisResult{std::move(answer), generation});
  *first_sent = true;
  repaint(waker);
  // Runs as a task of its own, so the node reads below go on at the same time.
  auto history = platform::async::spawn(
      executor,
      read_window_history(collect_timelines(request.contexts, request.namespaces,
                                            static_cast<std::int64_t>(request.window_seconds)),
                          std::move(stored_timeline), std::move(stored_bands)));

  // Detached, because neither history stage waits for logs. It has a guard of its own: a failure
  // here sends empty tails and does not reach the fallback of the whole load.
  if (!targets.empty())
    platform::async::spawn(executor,
                           guarded(load_log_tails(sender, waker, std::move(targets), generation),
                                   [sender, generation](std::string) {
                                     (void)sender.send(LogTailsResult{{}, generation});
                                   }))
        .detach();

  // The nodes are passed as a copy, since the list is needed again for pairing the series and for
  // asking the bridge.
  auto node_reads = read_local_nodes(local, nodes, request.window_seconds);
  std::vector<Result<std::vector<MetricSeries>>> node_results = co_await std::move(node_reads);
  auto joined_history = history.join();
  Result<LocalReads> read = co_await std::move(joined_history);
  LocalReads reads;
  // If the history task died, the node reads are still used. Timeline and pod states then keep
  // their initial failures, and the reason is added to the live errors.
  if (read)
    reads = std::move(*read);
  else
    reads.live.errors.push_back(read.error());
  reads.nodes = std::move(nodes);
  reads.node_reads = std::move(node_results);
  // lent is the collectors' data of the last load of the same request. With it a reload shows
  // collector rows already at this stage instead of dropping to local ones until the bridge
  // answers. On a first load it is null.
  send_history(sender, waker, BridgeResult::Stage::Local,
               build_history_parts(reads, lent.get(), request.window_seconds), nullptr, generation);
  // Released before the wait for the collectors, because a recorder round waits for the load's
  // cluster reads and must not be held up by a slow bridge.
  cluster_reads.reset();  // the bridge stage reads no cluster

  // A newer load has begun, so apply_results would drop the bridge stage by its generation. The
  // bridge task is cancelled and no further result is sent.
  if (cell->load() != generation) {
    status.cancel();
    co_return;
  }
  auto joined = status.join();
  Result<BridgeStatus> bridged = co_await std::move(joined);
  // A bridge task that failed as a whole counts as one that found no bridge. The last stage is
  // still sent, built from the local reads, so the answer does not stay waiting for the bridge.
  BridgeStatus found = bridged ? std::move(*bridged) : BridgeStatus{};
  auto bridge_nodes = read_bridge_nodes(bridge, pairs_in_list(reads.nodes, found.bridge_contexts),
                                        request.window_seconds);
  found.data.nodes = co_await std::move(bridge_nodes);
  // Shared and const from here on: the build below reads it, and the result carries the same
  // object to the loader, which lends it to the next load of this request.
  auto data = std::make_shared<const BridgeHistoryData>(std::move(found.data));
  send_history(sender, waker, BridgeResult::Stage::Bridge,
               build_history_parts(reads, data.get(), request.window_seconds), data, generation);
}

// [SECTION] Local store reads

class StoreHistory final : public LocalHistory {
 public:
  // Keeps a reference, so the store must outlive this object and the reads it has started.
  explicit StoreHistory(Store& store) : store_(store) {}

  // The reads are coroutines that use the object's store reference, so the caller holds its shared
  // pointer until they are done.
  awaitable<Result<HistoryTimeline>> timeline(DiagRequest request) override {
    auto read =
        spawn_store_task(store_, TimelineTask{StoreScope{request.contexts, request.namespaces},
                                              window_start(request.window_seconds)});
    Result<std::vector<StoredTimelineEntry>> entries = co_await std::move(read);
    if (!entries) co_return fail(std::move(entries.error()));
    HistoryTimeline timeline;
    timeline.entries = std::move(*entries);
    // The store returns only entries, so the time of the read is stamped here.
    timeline.generated_at = now_text();
    co_return timeline;
  }
  awaitable<Result<PodStateBands>> pod_states(DiagRequest request) override {
    // The recorder's status is taken when the read starts to run and goes to the store with the
    // task.
    auto read = spawn_store_task(
        store_, PodStateBandsTask{StoreScope{request.contexts, request.namespaces},
                                  window_start(request.window_seconds), recorder_status()});
    Result<PodStateBands> bands = co_await std::move(read);
    co_return bands;
  }
  awaitable<Result<std::vector<MetricSeries>>> node_metrics(std::string context, std::string node,
                                                            std::uint64_t window_seconds) override {
    // The scope names one context and no namespaces, as the series belong to a node.
    auto read =
        spawn_store_task(store_, MetricHistoryTask{StoreScope{{std::move(context)}, {}}, "Node",
                                                   std::move(node), window_start(window_seconds)});
    Result<std::vector<MetricSeries>> series = co_await std::move(read);
    co_return series;
  }

 private:
  Store& store_;
};

// Stands in where no collectors are to be asked. The false probe keeps load_bridge_status from
// asking for timelines and pod states; sizing, scans and trends are asked without a probe and
// answer NoBridge, which the folds list under no_collector.
class NoBridgeHistory final : public HistoryBridge {
 public:
  awaitable<Result<bool>> probe(std::string) override { co_return false; }
  awaitable<BridgeOutcome<HistoryTimeline>> timeline(std::string, DiagRequest) override {
    co_return NoBridge{};
  }
  awaitable<BridgeOutcome<PodStateBands>> pod_states(std::string, DiagRequest) override {
    co_return NoBridge{};
  }
  awaitable<BridgeOutcome<SizingHistory>> sizing(std::string, SizingQuery) override {
    co_return NoBridge{};
  }
  awaitable<BridgeOutcome<ScanHistory>> scans(std::string, std::int64_t) override {
    co_return NoBridge{};
  }
  awaitable<BridgeOutcome<TrendsHistory>> trends(std::string, TrendsQuery) override {
    co_return NoBridge{};
  }
  awaitable<std::vector<MetricSeries>> node_metrics(std::string, std::string,
                                                    std::uint64_t) override {
    co_return std::vector<MetricSeries>{};
  }
};

// The in-cluster collectors, through the bridge client's operations (their
// deadlines, endpoint cache and bookkeeping).
class ClusterBridgeHistory final : public HistoryBridge {
 public:
  awaitable<Result<bool>> probe(std::string context) override {
    auto ask = probe_bridge(std::move(context));
    ContextOutcome<bool> answer = co_await std::move(ask);
    // A failed probe is passed on as an error and kept apart from false: the user sees why the
    // bridge could not be reached. An outcome that is neither failure nor bool counts as no
    // bridge.
    if (const auto* failed = std::get_if<BridgeFailed>(&answer.outcome))
      co_return fail(failed->message);
    if (const auto* found = std::get_if<bool>(&answer.outcome)) co_return *found;
    co_return false;
  }
  awaitable<BridgeOutcome<HistoryTimeline>> timeline(std::string context,
                                                     DiagRequest request) override {
    auto ask = query_timeline(std::move(context), states_of(request));
    auto answer = co_await std::move(ask);
    co_return std::move(answer.outcome);
  }
  awaitable<BridgeOutcome<PodStateBands>> pod_states(std::string context,
                                                     DiagRequest request) override {
    auto ask = query_pod_states(std::move(context), states_of(request));
    auto answer = co_await std::move(ask);
    co_return std::move(answer.outcome);
  }
  awaitable<BridgeOutcome<SizingHistory>> sizing(std::string context, SizingQuery query) override {
    auto ask = query_sizing(std::move(context), std::move(query));
    auto answer = co_await std::move(ask);
    co_return std::move(answer.outcome);
  }
  awaitable<BridgeOutcome<ScanHistory>> scans(std::string context,
                                              std::int64_t since_seconds) override {
    auto ask = query_scans(std::move(context), since_seconds);
    auto answer = co_await std::move(ask);
    co_return std::move(answer.outcome);
  }
  awaitable<BridgeOutcome<TrendsHistory>> trends(std::string context, TrendsQuery query) override {
    auto ask = query_trends(std::move(context), std::move(query));
    auto answer = co_await std::move(ask);
    co_return std::move(answer.outcome);
  }
  awaitable<std::vector<MetricSeries>> node_metrics(std::string context, std::string node,
                                                    std::uint64_t window_seconds) override {
    // Only the series are handed on from the answer. A node without any is drawn from its local
    // points.
    auto ask = bridge_metric_history({std::move(context)}, {}, "Node", std::move(node),
                                     static_cast<std::int64_t>(window_seconds));
    BridgeMetricSeries answer = co_await std::move(ask);
    co_return std::move(answer.series);
  }

 private:
  // Timeline and pod states are asked through the same query, so the two cover the same namespaces
  // and window.
  static StatesQuery states_of(const DiagRequest& request) {
    return states_query(request.namespaces, static_cast<std::int64_t>(request.window_seconds));
  }
};

}  // namespace

std::shared_ptr<HistoryBridge> no_history_bridge() { return std::make_shared<NoBridgeHistory>(); }
std::shared_ptr<HistoryBridge> cluster_history_bridge() {
  return std::make_shared<ClusterBridgeHistory>();
}
// A null store means the store of the process. The object returned refers to the store and does
// not own it.
std::shared_ptr<LocalHistory> store_history(Store* store) {
  return std::make_shared<StoreHistory>(store != nullptr ? *store : process_store());
}

// An empty optional means that no fixture is asked for; a failed result means that one is, but it
// could not be opened. Both TARVELIN_CAPTURE and the given variable must be set and not empty, so
// a leftover fixture path alone changes nothing in a normal run.
template <class R>
std::optional<Result<R>> load_capture_fixture(const char* variable) {
  const char* capture = std::getenv("TARVELIN_CAPTURE");
  if (capture == nullptr || *capture == '\0') return std::nullopt;
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Result<R>(fail(std::string(path) + ": " + std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  return decode_bridge_answer<R>(text.str());
}

// The template is defined in this source file, so other files can link only against the types
// instantiated here. A fixture of a further type needs a line of its own.
template std::optional<Result<SizingHistory>> load_capture_fixture<SizingHistory>(const char*);
template std::optional<Result<ScanHistory>> load_capture_fixture<ScanHistory>(const char*);
template std::optional<Result<TrendsHistory>> load_capture_fixture<TrendsHistory>(const char*);

// [SECTION] The loader

DiagLoader::DiagLoader(std::shared_ptr<Waker> waker, std::shared_ptr<HistoryBridge> bridge,
                       std::shared_ptr<LocalHistory> local, const platform::async::Clock& clock)
    : waker_(std::move(waker)),
      bridge_(bridge ? std::move(bridge) : cluster_history_bridge()),
      local_(local ? std::move(local) : store_history()),
      clock_(clock),
      generation_cell_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      runtime_(std::make_unique<platform::async::Runtime>("", 2)) {
  // Each task gets a copy of the sender, while the one receiver is read in apply_results. Tasks
  // therefore never touch the loader's own state.
  auto channel = platform::async::make_channel<DiagResult>();
  sender_ = std::move(channel.sender);
  receiver_ = std::move(channel.receiver);
}

DiagLoader::~DiagLoader() = default;

void DiagLoader::wait_until_idle() { runtime_->wait_until_idle(); }

boost::asio::any_io_executor DiagLoader::executor() const { return runtime_->executor(); }

// Null means that nothing was launched for this context yet, which check_collector_once relies on.
// The pointer refers to the entry in the loader's map.
const CollectorStatus* DiagLoader::collector(const std::string& context) const {
  auto found = collectors_.find(context);
  return found == collectors_.end() ? nullptr : &found->second;
}

void DiagLoader::launch_collector_state(std::string context) {
  // Set before the task starts, so a check_collector_once in the next frame finds an entry and
  // does not launch a second read.
  collectors_.insert_or_assign(context, CollectorChecking{});
  Sender<DiagResult> sender = sender_;
  auto fallback = [sender, waker = waker_, context](std::string error) {
    send_collector(sender, waker, context, CollectorFailed{collector_state_error(error)});
  };
  platform::async::spawn(
      *runtime_, guarded(load_collector_state(sender_, waker_, context), std::move(fallback)))
      .detach();
}

void DiagLoader::launch_collector_install(std::string context) {
  // A second request during an install is ignored, so two installs do not run against one context.
  // Any other status, a failed install included, lets a new one start.
  if (const CollectorStatus* now = collector(context);
      now != nullptr && std::holds_alternative<CollectorInstalling>(*now))
    return;
  collectors_.insert_or_assign(context, CollectorInstalling{});
  Sender<DiagResult> sender = sender_;
  auto fallback = [sender, waker = waker_, context](std::string error) {
    send_collector(sender, waker, context, CollectorFailed{std::move(error)});
  };
  platform::async::spawn(
      *runtime_, guarded(load_collector_install(sender_, waker_, context), std::move(fallback)))
      .detach();
}

void DiagLoader::check_collector_once(const std::string& context) {
  if (collector(context) == nullptr) launch_collector_state(context);
}

void DiagLoader::launch_diagnosis(DiagRequest request) {
  // The loader compares results with generation_, while running tasks look at the shared cell to
  // see whether they have been replaced. Both are raised before the new task is spawned, so from
  // here on results of the earlier load are dropped.
  ++generation_;
  generation_cell_->store(generation_);
  loading_ = true;
  last_load_ = std::pair{request, clock_.now()};
  // The recorder's last round as of now. recorded_history_awaits_round later compares with it to
  // see whether a round has ended since.
  round_before_load_ = recorder_last_round_at();
  std::shared_ptr<const BridgeHistoryData> lent;
  // Collector data is lent only to a load of the very same request, since another scope or window
  // would show rows that do not belong to it.
  if (overlay_ && overlay_->first == request) lent = overlay_->second;
  // Shared by body and fallback. It is set once the report is out and decides which kind of
  // failure the fallback sends.
  auto first_sent = std::make_shared<bool>(false);
  const std::uint64_t generation = generation_;
  Sender<DiagResult> sender = sender_;
  // The request is moved into the body below, so the fallback needs one of its own.
  DiagRequest copy = request;
  // Taken here, not in the task: a recorder round woken in this frame must
  // already find it.
  std::unique_ptr<DiagnosisReads> reads =
      first_reads_ ? std::move(first_reads_) : std::make_unique<DiagnosisReads>();
  auto body = load_diagnosis(sender_, waker_, bridge_, local_, std::move(request), generation_cell_,
                             std::move(lent), generation, first_sent, std::move(reads));
  auto fallback = [sender, waker = waker_, copy, generation, first_sent](std::string error) {
    // Before the report is out, the whole answer is the failure, with the error in the report,
    // timeline and pod states. Later only the history fails: the report already shown stays, and a
    // result of the bridge stage ends the waiting.
    if (!*first_sent) {
      auto answer = std::make_shared<DiagAnswer>();
      answer->request = copy;
      answer->report.errors.push_back(error);
      answer->timeline = fail(error);
      answer->pod_states = fail(error);
      answer->bridge_pending = false;
      (void)sender.send(DiagnosisResult{std::move(answer), generation});
    } else {
      (void)sender.send(BridgeResult{BridgeResult::Stage::Bridge, fail(error), fail(error),
                                     std::nullopt, nullptr, generation});
    }
    repaint(waker);
  };
  platform::async::spawn(*runtime_, guarded(std::move(body), std::move(fallback))).detach();
}

// Lets a caller hold cluster reads from before the first load is launched. The next
// launch_diagnosis takes them over.
void DiagLoader::hold_reads_for_first_load(std::unique_ptr<DiagnosisReads> reads) {
  first_reads_ = std::move(reads);
}

// Loads even if this scope was loaded just now. The launch notes the scope as the last one loaded,
// so a refresh with the same scope does not load it a second time.
void DiagLoader::launch_requested_diagnosis(DiagRequest request) {
  scope_changed_ = true;
  launch_diagnosis(std::move(request));
}

// Decides whether a history is to be loaded and, if so, marks the slot as under way. A caller that
// gets true must spawn the task, because pending is cleared only by a result that arrives.
template <class Answers>
bool DiagLoader::start_history(HistorySlot<Answers>& slot, const DiagRequest& request,
                               std::chrono::seconds renewal) {
  if (slot.request && *slot.request == request) {
    if (slot.pending) return false;
    // The age is cut to whole seconds: with a renewal of 600, an answer launched 599.9 seconds ago
    // counts as 599 and is not renewed. The age runs from the launch and not from the arrival.
    if (std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - slot.launched_at) < renewal)
      return false;
  } else {
    // Another request makes the old answer wrong, so it goes at once and the revision tells
    // readers so. A renewal of the same request skips this and keeps the old answer on show until
    // the new one is in.
    slot.answer.reset();
    ++slot.revision;
  }
  slot.request = request;
  slot.launched_at = clock_.now();
  slot.pending = true;
  return true;
}

void DiagLoader::launch_sizing(DiagRequest request) {
  if (!start_history(sizing_, request, std::chrono::seconds(600))) return;
  Sender<DiagResult> sender = sender_;
  // Captures a copy of the request, as an answer with another request would be dropped and the
  // slot would stay pending.
  auto fallback = [sender, waker = waker_, request](std::string error) {
    SizingAnswers answers;
    answers.errors.push_back(std::move(error));
    (void)sender.send(SizingResult{request, std::move(answers)});
    repaint(waker);
  };
  platform::async::spawn(*runtime_,
                         guarded(load_sizing(sender_, waker_, bridge_, request), fallback))
      .detach();
}

void DiagLoader::launch_scans(DiagRequest request) {
  // Scans are renewed after 60 seconds, ten times as often as sizing and trends. An ask within
  // that time returns without a new task.
  if (!start_history(scans_, request, std::chrono::seconds(60))) return;
  Sender<DiagResult> sender = sender_;
  auto fallback = [sender, waker = waker_, request](std::string error) {
    ScanAnswers answers;
    answers.errors.push_back(std::move(error));
    (void)sender.send(ScansResult{request, std::move(answers)});
    repaint(waker);
  };
  platform::async::spawn(*runtime_,
                         guarded(load_scans(sender_, waker_, bridge_, request), fallback))
      .detach();
}

void DiagLoader::launch_trends(TrendKind kind, DiagRequest request) {
  // Nodes and pods have separate slots, so a load of one kind neither clears nor delays the other.
  HistorySlot<TrendAnswers>& slot = kind == TrendKind::Node ? node_trends_ : pod_trends_;
  if (!start_history(slot, request, std::chrono::seconds(600))) return;
  Sender<DiagResult> sender = sender_;
  auto fallback = [sender, waker = waker_, request, kind](std::string error) {
    TrendAnswers answers;
    answers.errors.push_back(std::move(error));
    (void)sender.send(TrendsResult{request, kind, std::move(answers)});
    repaint(waker);
  };
  platform::async::spawn(*runtime_,
                         guarded(load_trends(sender_, waker_, bridge_, request, kind), fallback))
      .detach();
}

namespace {

template <class Answers>
void store_history_answer(HistorySlot<Answers>& slot, const DiagRequest& request, Answers answers) {
  // An answer to an earlier request is dropped. If the scope changes from A to B while A loads,
  // the answer for A finds B in the slot, and pending stays set until that of B arrives.
  if (!slot.request || *slot.request != request) return;
  slot.answer = std::move(answers);
  slot.pending = false;
  ++slot.revision;
}

}  // namespace

// Empties the channel without waiting and applies results in the order received. Diagnosis results
// must match the current generation, history results the request of their slot, and collector
// results are taken as they come.
void DiagLoader::apply_results() {
  while (true) {
    auto received = receiver_.try_recv();
    if (!received) break;
    DiagResult& result = *received;
    if (auto* sizing = std::get_if<SizingResult>(&result)) {
      store_history_answer(sizing_, sizing->request, std::move(sizing->answers));
    } else if (auto* scans = std::get_if<ScansResult>(&result)) {
      store_history_answer(scans_, scans->request, std::move(scans->answers));
    } else if (auto* trends = std::get_if<TrendsResult>(&result)) {
      store_history_answer(trends->kind == TrendKind::Node ? node_trends_ : pod_trends_,
                           trends->request, std::move(trends->answers));
    } else if (auto* diagnosis = std::get_if<DiagnosisResult>(&result)) {
      if (diagnosis->generation != generation_ || !diagnosis->answer) continue;
      DiagAnswer& next = *diagnosis->answer;
      // The load stays out until its history arrives (a failed load sends
      // none): no timed reload overtakes it meanwhile.
      if (!next.history_pending) loading_ = false;
      // Values are carried over only within the same request. This comes after the test of
      // history_pending above, since clearing the flag below must not end the load: loading_ stays
      // set until the new history arrives.
      if (diagnosis_ && diagnosis_->request == next.request) {
        // Keeps the earlier log lines on show until the tails of this load come in.
        if (next.log_tails.empty()) next.log_tails = diagnosis_->log_tails;
        // A reload of the scope shows the last history until its own arrives.
        if (next.history_pending && !diagnosis_->history_pending) {
          next.timeline = diagnosis_->timeline;
          next.pod_states = diagnosis_->pod_states;
          next.node_series = diagnosis_->node_series;
          next.history_pending = false;
        }
      }
      next.revision = ++revision_;
      diagnosis_ = std::move(diagnosis->answer);
    } else if (auto* bridged = std::get_if<BridgeResult>(&result)) {
      // History is laid onto an existing report, so without one there is nothing to add it to.
      if (bridged->generation != generation_ || !diagnosis_) continue;
      loading_ = false;
      // Changes are made to a copy which then replaces the answer, so whoever still holds the
      // earlier pointer sees no change under their hands.
      auto next = std::make_shared<DiagAnswer>(*diagnosis_);
      next->timeline = std::move(bridged->timeline);
      next->pod_states = std::move(bridged->pod_states);
      next->node_series = std::move(bridged->node_series);
      next->history_pending = false;
      // After the local stage the history is there but collectors may still answer, so
      // bridge_pending stays as it was until the second stage.
      if (bridged->stage == BridgeResult::Stage::Bridge) next->bridge_pending = false;
      diagnosis_ = std::move(next);
      // Only a result with data renews the overlay. The local stage and a failed load send null
      // and leave the earlier data for the next reload.
      if (bridged->data) overlay_ = std::pair{diagnosis_->request, bridged->data};
    } else if (auto* tails = std::get_if<LogTailsResult>(&result)) {
      if (tails->generation != generation_ || !diagnosis_) continue;
      auto next = std::make_shared<DiagAnswer>(*diagnosis_);
      next->log_tails = std::move(tails->tails);
      next->revision = ++revision_;
      diagnosis_ = std::move(next);
    } else if (auto* collector = std::get_if<CollectorResult>(&result)) {
      collectors_.insert_or_assign(std::move(collector->context), std::move(collector->status));
    }
  }
}

// The first load of a scope reads the store before the recorder's first
// round for it has run (that round waits for the load's cluster reads): read
// again after each round that stored something, while what was read draws
// nothing yet: no band and no node series of any length (a first round's
// spans begin and end at its one sample; a failed read is not empty).
// Meanwhile the recorder is asked for a frame after its next round.
bool DiagLoader::recorded_history_awaits_round() const {
  // last_load_ is read without a check because refresh calls this only after it has found one. The
  // answer must also belong to the scope loaded last.
  if (!diagnosis_ || diagnosis_->history_pending || diagnosis_->request != last_load_->first)
    return false;
  // A segment counts only if both times can be read and the end lies after the start, so one from
  // 10:00 to 10:00 draws nothing. A failed read gives false here and so causes no further load.
  const bool no_bands =
      diagnosis_->pod_states &&
      std::ranges::none_of(diagnosis_->pod_states->rows, [](const PodStateRow& row) {
        return std::ranges::any_of(row.segments, [](const PodStateSegment& segment) {
          const auto from = rfc3339_ms(segment.from);
          const auto to = rfc3339_ms(segment.to);
          return from && to && *to > *from;
        });
      });
  // A series needs at least two points at different times. A single sample, or two of the same
  // millisecond, counts as nothing drawn.
  const bool no_samples =
      !diagnosis_->node_series ||
      std::ranges::none_of(*diagnosis_->node_series, [](const NodeSeries& series) {
        return series.points.size() > 1 &&
               series.points.back().time_ms > series.points.front().time_ms;
      });
  // A band or a series that can be drawn is enough to stop the extra loads.
  if (!no_bands || !no_samples) return false;
  await_history_round();
  const std::optional<std::int64_t> round = recorder_last_round_at();
  // If the last round was at 100 when the load began, 100 now means that nothing new was stored
  // and 160 means a reload is worth it. If there was no round before, the first one counts.
  return round && round != round_before_load_;
}

// The entry point of each frame. Results are applied first, so the choice to load rests on the
// present state of loading_ and the answer.
void DiagLoader::refresh(std::uint64_t frame, const std::optional<DiagRequest>& scope,
                         bool auto_refresh) {
  // Several callers may ask in one frame; only the first does the work.
  if (last_refresh_frame_ == frame) return;
  last_refresh_frame_ = frame;
  apply_results();
  // Answers are applied even when nobody moves the mouse.
  if (waker_)
    waker_->request_repaint_after(auto_refresh ? std::chrono::seconds(5) : std::chrono::seconds(20),
                                  "diagnosis");
  // Without a scope nothing new is loaded, though results already under way were still taken in
  // above.
  if (!scope) return;
  if (last_load_ && last_load_->first == *scope) {
    // A load still out is never overtaken by a timed one: each answer would
    // then be of an older generation and none would ever show.
    if (loading_) return;
    // The interval runs from the launch of the last load. With auto refresh off, only a recorder
    // round that is still awaited can cause a reload of the same scope.
    const bool timed = auto_refresh && clock_.now() - last_load_->second >= auto_refresh_interval;
    if (!timed && !recorded_history_awaits_round()) return;
    // A reload of the scope already on show, as opposed to a new one. Both flags are set just
    // before the launch and stay until the next decision.
    scope_changed_ = false;
  } else {
    scope_changed_ = true;
  }
  launch_diagnosis(*scope);
}

}  // namespace tarvelin::core

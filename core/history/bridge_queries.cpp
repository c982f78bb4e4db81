/*
 * Turns a history query into one GET on the bridge, and the answer into an outcome for one
 * context. A query function builds the path and hands it to run_stamped, which goes through
 * run_operation to bridge_read for the endpoint lookup, the request and the decoding. settle then
 * updates the 403 mark and the endpoint cache, and a stamp writes the context into the decoded
 * records. probe_bridge stops after the lookup, and log_history_task wraps query_logs for the log
 * viewer.
 */
#include <chrono>
#include <exception>
#include <utility>

#include "core/history/bridge_client.hpp"
#include "platform/async/join.hpp"
#include "platform/async/waker.hpp"
#include "platform/text/percent.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;

// Both bounds are in seconds: 730 days for metrics, and 30 days for the queries made by
// states_query.
constexpr std::int64_t metrics_window_bound = 63072000;
constexpr std::int64_t states_window_bound = 2592000;

// A window outside 1 to bound - 1 becomes the bound itself, so zero or a negative value asks for
// the longest span and not for an empty one. With the bound 2592000, 3600 stays 3600, while 0, -5
// and 9000000 all give 2592000.
std::int64_t clamp_window(std::int64_t window, std::int64_t bound) {
  return window >= 1 && window < bound ? window : bound;
}

// Writes key and value unescaped, so free text has to go through add_text. The separator depends
// on `out` being empty: the first call gives "kind=Pod", the next one appends "&name=web".
void add(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += '&';
  out += key;
  out += '=';
  out += value;
}

void add_text(std::string& out, std::string_view key, std::string_view value) {
  add(out, key, encode_query_value(value));
}

void add_number(std::string& out, std::string_view key, std::int64_t value) {
  add(out, key, std::to_string(value));
}

// What every operation does after its reader: the 403 mark, forgetting the
// endpoint after a failure, and the outcome without the forbidden flag.
template <class R>
BridgeOutcome<R> settle(const std::string& context, Result<BridgeRead<R>> read) {
  // The guarded read itself failed, for instance on a missed deadline. That is no 403, so an older
  // mark is cleared.
  if (!read) {
    note_bridge_forbidden(context, false);
    // Without this the same pod and token would be used until the cache entry expires. Forgetting
    // them makes the next operation read the Secret and the pods again, which picks up a replaced
    // pod or a renewed token.
    forget_bridge_endpoint(context);
    return BridgeFailed{std::move(read.error())};
  }
  // Lookup, request and decoding errors all arrive here. The flag is copied in both directions: a
  // 403 sets the mark, any other error removes it.
  if (auto* error = std::get_if<BridgeError>(&*read)) {
    note_bridge_forbidden(context, error->forbidden);
    forget_bridge_endpoint(context);
    return BridgeFailed{std::move(error->message), error->status};
  }
  note_bridge_forbidden(context, false);
  // The endpoint cache is left alone here, so the remembered absence spares further reads of the
  // Secret until it expires.
  if (std::holds_alternative<NoBridge>(*read)) return NoBridge{};
  return std::move(std::get<R>(*read));
}

// One deadline spans lookup, request and decoding together, so a slow API server uses up time the
// bridge would have had. `context` is copied into the reader because settle needs it afterwards.
template <class R>
boost::asio::awaitable<BridgeOutcome<R>> run_operation(std::string context, std::string path,
                                                       std::int64_t deadline_seconds) {
  auto reader = bridge_read<R>(context, std::move(path));
  auto guarded =
      async::with_deadline(std::chrono::seconds(deadline_seconds), std::move(reader),
                           "The history bridge did not answer within {} s", bridge_clock());
  auto read = co_await std::move(guarded);
  co_return settle<R>(context, std::move(read));
}

// One operation of the family: the reader under its deadline, the
// bookkeeping, then the context written into the answer's records.
template <class R, class Stamp>
boost::asio::awaitable<ContextOutcome<R>> run_stamped(std::string context, std::string path,
                                                      std::int64_t deadline_seconds, Stamp stamp) {
  auto run = run_operation<R>(context, std::move(path), deadline_seconds);
  BridgeOutcome<R> outcome = co_await std::move(run);
  // NoBridge and failures pass through unstamped. The stamp has to run before the next statement,
  // which moves `context` away.
  if (auto* answer = std::get_if<R>(&outcome)) stamp(*answer, context);
  co_return ContextOutcome<R>{std::move(context), std::move(outcome)};
}

}  // namespace

std::string_view history_kind_name(HistoryKind kind) {
  return kind == HistoryKind::Node ? "Node" : "Pod";
}

// Only this builder and states_query limit the window; the sizing, trends, scans and logs queries
// are sent with the seconds the caller set.
MetricsQuery metrics_query(HistoryKind kind, std::string namespace_name, std::string name,
                           std::int64_t window) {
  return MetricsQuery{std::move(namespace_name), std::move(name),
                      clamp_window(window, metrics_window_bound), kind};
}

StatesQuery states_query(std::vector<std::string> namespaces, std::int64_t window) {
  return StatesQuery{std::move(namespaces), clamp_window(window, states_window_bound)};
}

std::string encode_query_value(std::string_view text) {
  return platform::text::percent_encode(text);
}

// For a pod "web" in "prod" over an hour the text is
// "kind=Pod&namespace=prod&name=web&since_seconds=3600". An empty namespace drops its parameter,
// as suits a node, which has none.
std::string metrics_query_string(const MetricsQuery& query) {
  std::string out;
  add(out, "kind", history_kind_name(query.kind));
  if (!query.namespace_name.empty()) add_text(out, "namespace", query.namespace_name);
  add_text(out, "name", query.name);
  add_number(out, "since_seconds", query.since_seconds);
  return out;
}

std::string states_query_string(const StatesQuery& query) {
  std::string out;
  add_number(out, "since_seconds", query.since_seconds);
  // An empty list sends no parameter at all. Otherwise the names are joined first, {"dev", "prod"}
  // to "dev,prod", and encoded as one value; a Kubernetes namespace name cannot contain a comma,
  // so the list stays unambiguous.
  if (!query.namespaces.empty()) {
    std::string joined;
    for (const std::string& ns : query.namespaces) {
      if (!joined.empty()) joined += ',';
      joined += ns;
    }
    add_text(out, "namespaces", joined);
  }
  return out;
}

std::string sizing_query_string(const SizingQuery& query) {
  std::string out;
  add_number(out, "since_seconds", query.since_seconds);
  // Leaving the parameter out is how a request for all namespaces is expressed; an empty
  // "namespace=" is not sent here.
  if (!query.namespace_name.empty()) add_text(out, "namespace", query.namespace_name);
  return out;
}

std::string scans_query_string(std::int64_t since_seconds) {
  std::string out;
  add_number(out, "since_seconds", since_seconds);
  return out;
}

std::string trends_query_string(const TrendsQuery& query) {
  std::string out;
  add(out, "kind", history_kind_name(query.kind));
  add_number(out, "since_seconds", query.since_seconds);
  if (!query.namespace_name.empty()) add_text(out, "namespace", query.namespace_name);
  return out;
}

std::string logs_query_string(const LogsQuery& query) {
  // The namespace comes first even when empty, so the text never starts
  // with another parameter.
  std::string out = "namespace=" + encode_query_value(query.namespace_name);
  add_text(out, "pod", query.pod);
  // Unlike the namespace, an empty container is left out, which stands for all containers.
  if (!query.container.empty()) add_text(out, "container", query.container);
  add_number(out, "since_seconds", query.since_seconds);
  add_number(out, "limit", query.limit);
  return out;
}

// [SECTION] Readers

template <BridgeAnswer R>
boost::asio::awaitable<BridgeRead<R>> bridge_read(std::string context, std::string path) {
  auto find = bridge_endpoint(context);
  EndpointLookup endpoint = co_await std::move(find);
  // Handed on unchanged, so that the forbidden flag of a refused Secret read or pod listing still
  // reaches settle.
  if (auto* error = std::get_if<BridgeError>(&endpoint)) co_return std::move(*error);
  if (std::holds_alternative<NoBridge>(endpoint)) co_return NoBridge{};
  BridgeEndpoint& found = std::get<BridgeEndpoint>(endpoint);
  // Moving out of `found` is fine: the lookup returned a copy, and the cache keeps its own.
  auto get = bridge_get(context, std::move(found.pod), std::move(found.token), std::move(path));
  auto body = co_await std::move(get);
  if (auto* error = std::get_if<BridgeError>(&body)) co_return std::move(*error);
  Result<R> decoded = decode_bridge_answer<R>(std::get<std::string>(body));
  // A body that does not decode counts as a failure without the forbidden flag, so settle forgets
  // the endpoint for it too.
  if (!decoded)
    co_return bridge_error_from_text(std::string(bridge_json_error_prefix) + decoded.error());
  co_return std::move(*decoded);
}

// The header only declares bridge_read, and its body is visible in this source alone. A record
// type added to BridgeAnswer needs its own line here, or its users in other sources fail to link.
template boost::asio::awaitable<BridgeRead<MetricHistory>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<PodStateBands>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<HistoryTimeline>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<LogHistory>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<ScanHistory>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<SizingHistory>> bridge_read(std::string, std::string);
template boost::asio::awaitable<BridgeRead<TrendsHistory>> bridge_read(std::string, std::string);

// This and the next six are plain functions that pass on the awaitable of bridge_read, whose frame
// then owns both strings. They set no deadline and touch neither the 403 mark nor the cache after
// a failure; the query functions below add that.
boost::asio::awaitable<BridgeRead<MetricHistory>> bridge_metrics(std::string context,
                                                                 std::string path) {
  return bridge_read<MetricHistory>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<PodStateBands>> bridge_pod_states(std::string context,
                                                                    std::string path) {
  return bridge_read<PodStateBands>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<HistoryTimeline>> bridge_timeline(std::string context,
                                                                    std::string path) {
  return bridge_read<HistoryTimeline>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<LogHistory>> bridge_logs(std::string context, std::string path) {
  return bridge_read<LogHistory>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<ScanHistory>> bridge_scans(std::string context,
                                                             std::string path) {
  return bridge_read<ScanHistory>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<SizingHistory>> bridge_sizing(std::string context,
                                                                std::string path) {
  return bridge_read<SizingHistory>(std::move(context), std::move(path));
}
boost::asio::awaitable<BridgeRead<TrendsHistory>> bridge_trends(std::string context,
                                                                std::string path) {
  return bridge_read<TrendsHistory>(std::move(context), std::move(path));
}

// [SECTION] Operations

boost::asio::awaitable<ContextOutcome<SizingHistory>> query_sizing(std::string context,
                                                                   SizingQuery query) {
  // No coroutine: the path is complete before anything is awaited, so `query` is not needed after
  // the return.
  return run_stamped<SizingHistory>(std::move(context), "/v1/sizing?" + sizing_query_string(query),
                                    BRIDGE_LONG_DEADLINE_SECS,
                                    [](SizingHistory& answer, const std::string& c) {
                                      // Pods in two clusters may share namespace and name; the
                                      // context is what tells them apart once the answers are
                                      // merged.
                                      for (PodSizing& pod : answer.pods) pod.context = c;
                                    });
}

boost::asio::awaitable<ContextOutcome<TrendsHistory>> query_trends(std::string context,
                                                                   TrendsQuery query) {
  return run_stamped<TrendsHistory>(std::move(context), "/v1/trends?" + trends_query_string(query),
                                    BRIDGE_LONG_DEADLINE_SECS,
                                    [](TrendsHistory& answer, const std::string& c) {
                                      for (UsageTrend& trend : answer.trends) trend.context = c;
                                    });
}

boost::asio::awaitable<ContextOutcome<MetricHistory>> query_metrics(std::string context,
                                                                    MetricsQuery query) {
  return run_stamped<MetricHistory>(
      std::move(context), "/v1/metrics?" + metrics_query_string(query), BRIDGE_DEADLINE_SECS,
      [](MetricHistory& answer, const std::string& c) {
        for (MetricSeries& series : answer.series) series.context = c;
      });
}

boost::asio::awaitable<ContextOutcome<PodStateBands>> query_pod_states(std::string context,
                                                                       StatesQuery query) {
  return run_stamped<PodStateBands>(
      std::move(context), "/v1/pod-states?" + states_query_string(query), BRIDGE_DEADLINE_SECS,
      [](PodStateBands& answer, const std::string& c) {
        for (PodStateRow& row : answer.rows) row.context = c;
      });
}

boost::asio::awaitable<ContextOutcome<HistoryTimeline>> query_timeline(std::string context,
                                                                       StatesQuery query) {
  // The timeline takes the same query type and text as the pod states; only the path and the
  // record type differ.
  return run_stamped<HistoryTimeline>(
      std::move(context), "/v1/timeline?" + states_query_string(query), BRIDGE_DEADLINE_SECS,
      [](HistoryTimeline& answer, const std::string& c) {
        for (StoredTimelineEntry& entry : answer.entries) entry.context = c;
      });
}

boost::asio::awaitable<ContextOutcome<ScanHistory>> query_scans(std::string context,
                                                                std::int64_t since_seconds) {
  return run_stamped<ScanHistory>(
      std::move(context), "/v1/scans?" + scans_query_string(since_seconds),
      BRIDGE_LONG_DEADLINE_SECS,
      [](ScanHistory& answer, const std::string& c) { answer.context = c; });
}

boost::asio::awaitable<ContextOutcome<LogHistory>> query_logs(std::string context,
                                                              LogsQuery query) {
  // Nothing is written into a log answer; the context travels only in the ContextOutcome around
  // it.
  return run_stamped<LogHistory>(std::move(context), "/v1/logs?" + logs_query_string(query),
                                 BRIDGE_DEADLINE_SECS, [](LogHistory&, const std::string&) {});
}

boost::asio::awaitable<ContextOutcome<bool>> probe_bridge(std::string context) {
  // Only the lookup runs: no request goes to the bridge itself, and a fresh cache entry, endpoint
  // or absence, settles the probe without reading the Secret or the pods.
  auto find = bridge_endpoint(context);
  auto guarded =
      async::with_deadline(std::chrono::seconds(BRIDGE_DEADLINE_SECS), std::move(find),
                           "The history bridge did not answer within {} s", bridge_clock());
  Result<EndpointLookup> lookup = co_await std::move(guarded);
  // Stays as it is when the lookup succeeds without finding an endpoint. Absence is therefore
  // NoBridge, and the bool is never false.
  BridgeOutcome<bool> outcome = NoBridge{};
  // The branches repeat the bookkeeping of settle, which takes a decoded record and does not fit
  // here; a change to one belongs in the other as well.
  if (!lookup) {
    note_bridge_forbidden(context, false);
    forget_bridge_endpoint(context);
    outcome = BridgeFailed{std::move(lookup.error())};
  } else if (auto* error = std::get_if<BridgeError>(&*lookup)) {
    note_bridge_forbidden(context, error->forbidden);
    forget_bridge_endpoint(context);
    outcome = BridgeFailed{std::move(error->message), error->status};
  } else {
    note_bridge_forbidden(context, false);
    if (std::holds_alternative<BridgeEndpoint>(*lookup)) outcome = true;
  }
  co_return ContextOutcome<bool>{std::move(context), std::move(outcome)};
}

boost::asio::awaitable<void> log_history_task(platform::async::Sender<LogHistoryMessage> viewer,
                                              std::shared_ptr<platform::async::Waker> ui,
                                              LogHistoryRequest request) {
  // NoBridge is a placeholder: the answer or one of the handlers below overwrites it before the
  // message is sent.
  LogHistoryMessage message{request.request, NoBridge{}, request.hours};
  // An exception leaving this coroutine would skip the send below, and the viewer would get no
  // reply to its request number. Both handlers turn it into a BridgeFailed instead.
  try {
    auto read =
        query_logs(std::move(request.context),
                   LogsQuery{std::move(request.namespace_name), std::move(request.pod),
                             std::move(request.container), request.since_seconds, request.limit});
    ContextOutcome<LogHistory> answer = co_await std::move(read);
    message.outcome = std::move(answer.outcome);
  } catch (const std::exception& error) {
    message.outcome = BridgeFailed{error.what()};
  } catch (...) {
    message.outcome = BridgeFailed{"unexpected failure"};
  }
  // The viewer may have closed meanwhile; nobody is left to tell.
  (void)viewer.send(std::move(message));
  // Comes after the send, so that the message is already on its way when the repaint is asked for.
  // A null `ui` skips the request.
  if (ui) ui->request_repaint("logs");
}

}  // namespace tarvelin::core

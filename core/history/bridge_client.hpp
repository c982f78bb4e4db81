#pragma once

// The history bridge's answers and the choice of the pod it is reached
// through. Answer bodies are decoded in one strict pass: exactly one JSON
// value, unknown keys skipped, a known key twice or a required key missing
// refused, integers range-checked, and every error text ending in
// " at line L column C".

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cluster/pod_status.hpp"
#include "core/store/history_records.hpp"
#include "platform/async/channel.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::async {
class Clock;
class Waker;
}  // namespace tarvelin::platform::async

namespace tarvelin::core {

// The readers of the bridge put this before a decoding failure.
inline constexpr std::string_view bridge_json_error_prefix =
    "The history bridge's answer is not the expected JSON: ";

template <class R>
concept BridgeAnswer = std::same_as<R, MetricHistory> || std::same_as<R, PodStateBands> ||
    std::same_as<R, HistoryTimeline> || std::same_as<R, LogHistory> ||
    std::same_as<R, SizingHistory> || std::same_as<R, ScanHistory> ||
    std::same_as<R, TrendsHistory>;

// The record, or the decoder's error text (without the readers' prefix).
template <BridgeAnswer R>
Result<R> decode_bridge_answer(std::string_view text);

extern template Result<MetricHistory> decode_bridge_answer<MetricHistory>(std::string_view);
extern template Result<PodStateBands> decode_bridge_answer<PodStateBands>(std::string_view);
extern template Result<HistoryTimeline> decode_bridge_answer<HistoryTimeline>(std::string_view);
extern template Result<LogHistory> decode_bridge_answer<LogHistory>(std::string_view);
extern template Result<SizingHistory> decode_bridge_answer<SizingHistory>(std::string_view);
extern template Result<ScanHistory> decode_bridge_answer<ScanHistory>(std::string_view);
extern template Result<TrendsHistory> decode_bridge_answer<TrendsHistory>(std::string_view);

// The Kubernetes kind of a rule's `objectType` ("deployments" gives
// "Deployment"); exact and case-sensitive, nothing for any other word.
std::optional<std::string_view> scan_object_kind(std::string_view object_type);

// [SECTION] Ready bridge pod

// The first ready pod in list order; the rest are dropped unexamined.
std::optional<nlohmann::json> first_ready_pod(std::vector<nlohmann::json> pods);

// True for a pod that carries both collector labels and whose controller is
// the collector's workload (the Deployment's ReplicaSet or the StatefulSet
// "tarvelin-collector"): anyone who may create pods in the namespace could
// add the labels alone, and the token must not go to such a pod.
bool is_collector_pod(const nlohmann::json& pod);

// [SECTION] Endpoint and its cache

// The Secret's name is bridge_secret_name (core/history/history_access.hpp).

inline constexpr std::string_view bridge_namespace = "tarvelin";
inline constexpr std::string_view bridge_token_key = "token";
inline constexpr std::string_view bridge_pod_selector = "app=tarvelin-collector";
inline constexpr std::string_view collector_workload_name = "tarvelin-collector";
inline constexpr std::uint16_t bridge_port = 8787;
inline constexpr std::size_t bridge_body_limit = 8388608;

struct BridgeError {
  std::string message;
  bool forbidden = false;  // only the API server's 403 sets it
  unsigned status = 0;     // the bridge's own HTTP answer; 0 when it gave none

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

BridgeError bridge_error_from_text(std::string text);

// The bearer token of the Secret "tarvelin-bridge": data.token decoded and
// taken as it is, an empty one too; nothing when the Secret has no such
// value (the lookup's "no usable 'token'").
std::optional<std::string> bridge_token_of(const nlohmann::json& secret);

struct BridgeEndpoint {
  std::string pod;
  std::string token;

  friend bool operator==(const BridgeEndpoint&, const BridgeEndpoint&) = default;
};

// The context has no collector (its Secret does not exist).
struct NoBridge {
  friend bool operator==(NoBridge, NoBridge) = default;
};

using CachedEndpoint = std::variant<BridgeEndpoint, NoBridge>;
using EndpointLookup = std::variant<BridgeEndpoint, NoBridge, BridgeError>;

// Freshness and 403 marks count on this clock (tests install a manual one;
// it must outlive every bridge call).
void set_bridge_clock(const platform::async::Clock& clock);
const platform::async::Clock& bridge_clock();

std::optional<CachedEndpoint> cached_bridge_endpoint(const std::string& context);
void cache_bridge_endpoint(const std::string& context, CachedEndpoint value);
void forget_bridge_endpoint(const std::string& context);
void note_bridge_forbidden(const std::string& context, bool forbidden);
bool bridge_forbidden_recently(const std::string& context);
// Empties the endpoint cache and the 403 marks; runs whenever the API client
// cache is dropped, since both are keyed by context names whose meaning a
// new kubeconfig may change.
void clear_bridge_tables();

boost::asio::awaitable<EndpointLookup> bridge_endpoint(std::string context);

// [SECTION] One request over a port-forward

// The body of a 2xx answer, or the failure.
boost::asio::awaitable<std::variant<std::string, BridgeError>> bridge_get(std::string context,
                                                                          std::string pod,
                                                                          std::string token,
                                                                          std::string path);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(unsigned code);

// [SECTION] Queries

enum class HistoryKind { Pod, Node };
std::string_view history_kind_name(HistoryKind kind);

struct MetricsQuery {
  std::string namespace_name;
  std::string name;
  std::int64_t since_seconds = 0;
  HistoryKind kind = HistoryKind::Pod;
};

struct StatesQuery {
  std::vector<std::string> namespaces;
  std::int64_t since_seconds = 0;
};

struct SizingQuery {
  std::string namespace_name;  // empty: all namespaces
  std::int64_t since_seconds = 0;

  friend bool operator==(const SizingQuery&, const SizingQuery&) = default;
};

struct TrendsQuery {
  std::string namespace_name;
  std::int64_t since_seconds = 0;
  HistoryKind kind = HistoryKind::Pod;

  friend bool operator==(const TrendsQuery&, const TrendsQuery&) = default;
};

struct LogsQuery {
  std::string namespace_name;
  std::string pod;
  std::string container;
  std::int64_t since_seconds = 0;
  std::int64_t limit = 0;
};

MetricsQuery metrics_query(HistoryKind kind, std::string namespace_name, std::string name,
                           std::int64_t window);
StatesQuery states_query(std::vector<std::string> namespaces, std::int64_t window);

std::string encode_query_value(std::string_view text);
std::string metrics_query_string(const MetricsQuery& query);
std::string states_query_string(const StatesQuery& query);
std::string sizing_query_string(const SizingQuery& query);
std::string scans_query_string(std::int64_t since_seconds);
std::string trends_query_string(const TrendsQuery& query);
std::string logs_query_string(const LogsQuery& query);

// A reader's result: the record as the bridge sent it, no bridge, or the error.
template <BridgeAnswer R>
using BridgeRead = std::variant<R, NoBridge, BridgeError>;

// The endpoint lookup, one GET of `path` and the decoding, for any answer.
template <BridgeAnswer R>
boost::asio::awaitable<BridgeRead<R>> bridge_read(std::string context, std::string path);

boost::asio::awaitable<BridgeRead<MetricHistory>> bridge_metrics(std::string context,
                                                                 std::string path);
boost::asio::awaitable<BridgeRead<PodStateBands>> bridge_pod_states(std::string context,
                                                                    std::string path);
boost::asio::awaitable<BridgeRead<HistoryTimeline>> bridge_timeline(std::string context,
                                                                    std::string path);
boost::asio::awaitable<BridgeRead<LogHistory>> bridge_logs(std::string context, std::string path);
boost::asio::awaitable<BridgeRead<ScanHistory>> bridge_scans(std::string context, std::string path);
boost::asio::awaitable<BridgeRead<SizingHistory>> bridge_sizing(std::string context,
                                                                std::string path);
boost::asio::awaitable<BridgeRead<TrendsHistory>> bridge_trends(std::string context,
                                                                std::string path);

// [SECTION] Operations: one context, under a deadline, with the bookkeeping

inline constexpr std::int64_t BRIDGE_DEADLINE_SECS = 8;
inline constexpr std::int64_t BRIDGE_LONG_DEADLINE_SECS = 30;

struct BridgeFailed {
  std::string message;
  unsigned status = 0;  // the bridge's own HTTP answer; 0 when it gave none

  friend bool operator==(const BridgeFailed&, const BridgeFailed&) = default;
};

template <class T>
using BridgeOutcome = std::variant<T, NoBridge, BridgeFailed>;

template <class T>
struct ContextOutcome {
  std::string context;
  BridgeOutcome<T> outcome;
};

boost::asio::awaitable<ContextOutcome<SizingHistory>> query_sizing(std::string context,
                                                                   SizingQuery query);
boost::asio::awaitable<ContextOutcome<TrendsHistory>> query_trends(std::string context,
                                                                   TrendsQuery query);
// Every series carries the context; the answer's own errors are kept so that
// the merges can show them (generatedAt and clusterContexts are the bridge's).
boost::asio::awaitable<ContextOutcome<MetricHistory>> query_metrics(std::string context,
                                                                    MetricsQuery query);
boost::asio::awaitable<ContextOutcome<PodStateBands>> query_pod_states(std::string context,
                                                                       StatesQuery query);
boost::asio::awaitable<ContextOutcome<HistoryTimeline>> query_timeline(std::string context,
                                                                       StatesQuery query);
boost::asio::awaitable<ContextOutcome<ScanHistory>> query_scans(std::string context,
                                                                std::int64_t since_seconds);
boost::asio::awaitable<ContextOutcome<LogHistory>> query_logs(std::string context, LogsQuery query);
boost::asio::awaitable<ContextOutcome<bool>> probe_bridge(std::string context);

// [SECTION] Stored logs for the log viewer

// The one answer of a stored-log request; request and hours come back
// exactly as they were given.
struct LogHistoryMessage {
  std::uint64_t request = 0;
  BridgeOutcome<LogHistory> outcome;
  std::uint64_t hours = 0;
};

struct LogHistoryRequest {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::string container;  // empty: all containers
  std::int64_t since_seconds = 0;
  std::int64_t limit = 0;
  std::uint64_t request = 0;
  std::uint64_t hours = 0;
};

// Runs query_logs and sends exactly one message to the viewer, also when
// the read throws; a viewer that has gone is not an error. Then asks for a
// repaint and ends.
boost::asio::awaitable<void> log_history_task(platform::async::Sender<LogHistoryMessage> viewer,
                                              std::shared_ptr<platform::async::Waker> ui,
                                              LogHistoryRequest request);

}  // namespace tarvelin::core

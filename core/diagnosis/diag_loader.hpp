#pragma once

// The diagnosis loader: a runtime of two workers that runs the diagnosis
// loads, the history loads and the collector's state read and install of the
// diagnosis views (and the local recorder), and one channel over
// which every task sends exactly one answer per stage (an error answer when
// the task failed). A diagnosis answers in three stages: the cluster's
// report, then the window's history (live timeline, local store, node
// series), then that history with the in-cluster collector's laid over it. The UI thread launches
// and applies once per frame; it never waits. A result carries the request or the generation it
// answers, and one that is no longer current is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/diagnosis/diag_history.hpp"
#include "core/diagnosis/diag_orders.hpp"
#include "core/diagnosis/findings.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/waker.hpp"

namespace tarvelin::core {

// The history bridge of the contexts, behind one seam: the loader asks it and
// never the bridge client directly. Each call answers for one context.
class HistoryBridge {
 public:
  virtual ~HistoryBridge() = default;
  virtual boost::asio::awaitable<Result<bool>> probe(std::string context) = 0;
  virtual boost::asio::awaitable<BridgeOutcome<HistoryTimeline>> timeline(std::string context,
                                                                          DiagRequest request) = 0;
  virtual boost::asio::awaitable<BridgeOutcome<PodStateBands>> pod_states(std::string context,
                                                                          DiagRequest request) = 0;
  virtual boost::asio::awaitable<BridgeOutcome<SizingHistory>> sizing(std::string context,
                                                                      SizingQuery query) = 0;
  virtual boost::asio::awaitable<BridgeOutcome<ScanHistory>> scans(std::string context,
                                                                   std::int64_t since_seconds) = 0;
  virtual boost::asio::awaitable<BridgeOutcome<TrendsHistory>> trends(std::string context,
                                                                      TrendsQuery query) = 0;
  // The series of one node over the window; a failed read gives none.
  virtual boost::asio::awaitable<std::vector<MetricSeries>> node_metrics(
      std::string context, std::string node, std::uint64_t window_seconds) = 0;
};

// Every context without a bridge (tests, and loads that must not ask).
std::shared_ptr<HistoryBridge> no_history_bridge();
// The in-cluster collectors through the bridge client.
std::shared_ptr<HistoryBridge> cluster_history_bridge();

// The local store's reads over the request's scope and window.
class LocalHistory {
 public:
  virtual ~LocalHistory() = default;
  virtual boost::asio::awaitable<Result<HistoryTimeline>> timeline(DiagRequest request) = 0;
  virtual boost::asio::awaitable<Result<PodStateBands>> pod_states(DiagRequest request) = 0;
  // The series of one node of one context over the window.
  virtual boost::asio::awaitable<Result<std::vector<MetricSeries>>> node_metrics(
      std::string context, std::string node, std::uint64_t window_seconds) = 0;
};

struct NodeSeries {
  std::string context;
  std::string node;
  std::vector<TimedPair> points;  // oldest first, at most node_series_budget
};

inline constexpr std::size_t node_series_budget = 1500;

class Store;

// Reads of a history store (core/store), the process's when none is given.
std::shared_ptr<LocalHistory> store_history(Store* store = nullptr);

struct BridgeNodeSeries {
  std::string context;
  std::string node;
  std::vector<MetricSeries> series;
};

// What the bridge stage read; shared read-only with the next load of the
// same request.
struct BridgeHistoryData {
  ContextOutcomes<HistoryTimeline> timelines;
  ContextOutcomes<PodStateBands> pod_states;
  std::vector<BridgeNodeSeries> nodes;
};

struct DiagAnswer {
  DiagRequest request;
  ClusterDiagnostics report;
  // Live and recorded entries together, or the live read's error text.
  Result<MergedTimeline> timeline = fail(std::string());
  Result<PodStateBands> pod_states = fail(std::string());
  LogTails log_tails;
  // The nodes under most pressure; none when no node had samples.
  std::optional<std::vector<NodeSeries>> node_series;
  std::uint64_t revision = 0;
  // The window's history has not arrived yet: timeline, pod_states and
  // node_series hold nothing to show. Set in the loader's first stage.
  bool history_pending = false;
  bool bridge_pending = true;
};

struct SizingResult {
  DiagRequest request;
  SizingAnswers answers;
};
struct ScansResult {
  DiagRequest request;
  ScanAnswers answers;
};
struct TrendsResult {
  DiagRequest request;
  TrendKind kind = TrendKind::Pod;
  TrendAnswers answers;
};
struct DiagnosisResult {
  std::shared_ptr<DiagAnswer> answer;
  std::uint64_t generation = 0;
};
// The window's history: from the live reads and the local store (data
// null, bridge still to come), or with the collector's laid over them.
struct BridgeResult {
  enum class Stage : std::uint8_t { Local, Bridge };
  Stage stage = Stage::Bridge;
  Result<MergedTimeline> timeline = fail(std::string());
  Result<PodStateBands> pod_states = fail(std::string());
  std::optional<std::vector<NodeSeries>> node_series;
  std::shared_ptr<const BridgeHistoryData> data;
  std::uint64_t generation = 0;
};
struct LogTailsResult {
  LogTails tails;
  std::uint64_t generation = 0;
};

// [SECTION] The in-cluster collector of one context

struct CollectorChecking {
  friend bool operator==(CollectorChecking, CollectorChecking) = default;
};
// The state read ended: nothing found, or the ready/expected count (or the
// reason a collector pod waits).
struct CollectorRead {
  std::optional<std::string> state;
  friend bool operator==(const CollectorRead&, const CollectorRead&) = default;
};
struct CollectorInstalling {
  friend bool operator==(CollectorInstalling, CollectorInstalling) = default;
};
struct CollectorInstalled {
  std::string summary;
  friend bool operator==(const CollectorInstalled&, const CollectorInstalled&) = default;
};
struct CollectorFailed {
  std::string error;
  friend bool operator==(const CollectorFailed&, const CollectorFailed&) = default;
};
using CollectorStatus = std::variant<CollectorChecking, CollectorRead, CollectorInstalling,
                                     CollectorInstalled, CollectorFailed>;

struct CollectorResult {
  std::string context;
  CollectorStatus status;
};

using DiagResult = std::variant<SizingResult, ScansResult, TrendsResult, DiagnosisResult,
                                BridgeResult, LogTailsResult, CollectorResult>;

template <class Answers>
struct HistorySlot {
  std::optional<DiagRequest> request;
  std::optional<Answers> answer;
  platform::async::Clock::time_point launched_at{};
  bool pending = false;
  std::uint64_t revision = 0;  // raised whenever `answer` changes
};

inline constexpr std::chrono::seconds auto_refresh_interval{30};

class DiagnosisReads;

class DiagLoader {
 public:
  // `waker` may be null (no repaint asked for); without a bridge the
  // in-cluster collectors are asked, without local reads the process's store.
  DiagLoader(std::shared_ptr<platform::async::Waker> waker, std::shared_ptr<HistoryBridge> bridge,
             std::shared_ptr<LocalHistory> local,
             const platform::async::Clock& clock = platform::async::real_clock());
  DiagLoader(const DiagLoader&) = delete;
  DiagLoader& operator=(const DiagLoader&) = delete;
  ~DiagLoader();

  void launch_diagnosis(DiagRequest request);
  // A diagnosis on screen at start: `reads`, taken before the recorder
  // started, is held by the first load in place of its own, so the
  // recorder's first round already waits for it.
  void hold_reads_for_first_load(std::unique_ptr<DiagnosisReads> reads);
  // A load the user asked for (Refresh, Retry): counted as a changed scope,
  // so that the views show that it runs.
  void launch_requested_diagnosis(DiagRequest request);
  void launch_sizing(DiagRequest request);
  void launch_scans(DiagRequest request);
  void launch_trends(TrendKind kind, DiagRequest request);
  // Replace the context's status with Checking or Installing and start the
  // read or the install. An install while one runs in the context is
  // dropped: two at once would each generate the collector's secrets.
  void launch_collector_state(std::string context);
  void launch_collector_install(std::string context);
  // The views' guard, called while they draw: a read only for a context
  // with no status yet.
  void check_collector_once(const std::string& context);

  // Drains the channel without waiting and applies every current answer.
  void apply_results();

  // Once per frame whoever calls it first: applies the answers, loads a
  // changed scope at once, reloads the same one when no load is out and
  // either auto refresh is on and 30 s passed since the last load started,
  // or the local history it read was empty and the recorder has stored a
  // round since.
  void refresh(std::uint64_t frame, const std::optional<DiagRequest>& scope, bool auto_refresh);

  const std::shared_ptr<DiagAnswer>& diagnosis() const { return diagnosis_; }
  bool loading() const { return loading_; }
  bool scope_changed() const { return scope_changed_; }
  std::uint64_t generation() const { return generation_; }
  const HistorySlot<SizingAnswers>& sizing() const { return sizing_; }
  const HistorySlot<ScanAnswers>& scans() const { return scans_; }
  const HistorySlot<TrendAnswers>& trends(TrendKind kind) const {
    return kind == TrendKind::Node ? node_trends_ : pod_trends_;
  }
  // Nothing for a context never checked.
  const CollectorStatus* collector(const std::string& context) const;
  // The executor of the loader's runtime (the local recorder runs there).
  boost::asio::any_io_executor executor() const;
  // Blocks until every task has ended; for tests (the recorder of
  // start_history_runtime in core/collector/recorder.hpp never ends).
  void wait_until_idle();

 private:
  bool recorded_history_awaits_round() const;
  template <class Answers>
  bool start_history(HistorySlot<Answers>& slot, const DiagRequest& request,
                     std::chrono::seconds renewal);

  std::shared_ptr<platform::async::Waker> waker_;
  std::shared_ptr<HistoryBridge> bridge_;
  std::shared_ptr<LocalHistory> local_;
  const platform::async::Clock& clock_;
  platform::async::Sender<DiagResult> sender_;
  platform::async::Receiver<DiagResult> receiver_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_cell_;
  std::optional<std::pair<DiagRequest, std::shared_ptr<const BridgeHistoryData>>> overlay_;
  std::shared_ptr<DiagAnswer> diagnosis_;
  std::optional<std::pair<DiagRequest, platform::async::Clock::time_point>> last_load_;
  // The recorder's latest stored round when the last load started.
  std::optional<std::int64_t> round_before_load_;
  HistorySlot<SizingAnswers> sizing_;
  HistorySlot<ScanAnswers> scans_;
  HistorySlot<TrendAnswers> node_trends_;
  HistorySlot<TrendAnswers> pod_trends_;
  std::map<std::string, CollectorStatus, std::less<>> collectors_;
  std::unique_ptr<DiagnosisReads> first_reads_;
  std::optional<std::uint64_t> last_refresh_frame_;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  bool loading_ = false;
  bool scope_changed_ = false;
  std::unique_ptr<platform::async::Runtime> runtime_;  // last: its tasks end first
};

// The fixture a history task reads in place of the bridge in capture mode
// (TARVELIN_CAPTURE set and not empty): none, the record, or an error text.
template <class R>
std::optional<Result<R>> load_capture_fixture(const char* variable);

}  // namespace tarvelin::core

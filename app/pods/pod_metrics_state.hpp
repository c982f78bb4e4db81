#pragma once

// The pod metrics tab's state and its three background reads: live usage
// from metrics-server every polling interval, the pod's requests and limits
// once per pod, and the stored history of the chosen window. Results travel
// over one channel, stamped with the selection's generation, and the frame
// drains it without waiting.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/workloads/pod_inspect.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

struct MetricsSample {
  std::int64_t at = 0;  // ms since the Unix epoch, UTC
  double cpu_millicores = 0;
  double memory_bytes = 0;
  friend bool operator==(const MetricsSample&, const MetricsSample&) = default;
};

struct HistoryNote {
  enum class Kind : std::uint8_t { None, ClusterIncluded, ClusterError };
  Kind kind = Kind::None;
  std::string text;  // the cluster's failure, for ClusterError
  friend bool operator==(const HistoryNote&, const HistoryNote&) = default;
};

struct PodMetricsError {
  enum class Kind : std::uint8_t { NoMetrics, MetricsServerMissing, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed: the read's error text as it came
  friend bool operator==(const PodMetricsError&, const PodMetricsError&) = default;
};

struct PodMetricsMessage {
  struct Limits {
    Result<core::PodResourceLimits> answer;
  };
  struct History {
    std::optional<std::vector<MetricsSample>> points;  // none: the read failed as a whole
    HistoryNote note;
    std::int64_t window_seconds = 0;  // the window it was asked for
  };
  struct Usage {
    std::expected<core::PodUsageReading, core::PodMetricsError> answer;
    std::int64_t taken_at = 0;
  };
  std::uint64_t generation = 0;
  std::variant<Limits, History, Usage> body;
};

struct PodMetricsTarget {
  std::string context;
  std::string namespace_name;
  std::string pod;
  friend bool operator==(const PodMetricsTarget&, const PodMetricsTarget&) = default;
};

inline constexpr std::size_t live_sample_cap = 17'280;
inline constexpr std::int64_t default_metrics_window_seconds = 3600;

struct PodMetricsState {
  platform::async::Sender<PodMetricsMessage> sender;
  platform::async::Receiver<PodMetricsMessage> receiver;
  std::optional<core::PodResourceLimits> limits;
  std::vector<MetricsSample> history;  // ascending by `at`
  std::deque<MetricsSample> live;      // arrival order, at most live_sample_cap
  std::optional<PodMetricsTarget> target;
  std::optional<core::PodUsageReading> latest_usage;
  std::optional<std::string> last_update;                     // local "%H:%M:%S"
  std::optional<std::pair<std::string, std::string>> preset;  // namespace, pod
  HistoryNote history_note;
  std::optional<PodMetricsError> error;
  std::chrono::milliseconds interval{15000};
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::uint64_t generation = 0;
  std::int64_t window_seconds = default_metrics_window_seconds;
  bool loading = true;
  bool history_in_flight = false;
  bool usage_in_flight = false;
  std::optional<bool> history_found;
};

// 0 means the default of 15 s.
std::chrono::milliseconds metrics_interval(std::uint64_t setting_ms);

// Start values with the interval and the preset pod (namespace, name).
PodMetricsState new_pod_metrics_state(std::chrono::milliseconds interval,
                                      std::optional<std::pair<std::string, std::string>> preset);

// The answer a usage failure becomes. Decided from the read's failure kind,
// never from its text: a pod metrics-server has no reading of yet is not a
// missing metrics-server.
PodMetricsError classify_usage_error(const core::PodMetricsError& error);

// Applies one message (already known to be of the current generation).
void apply_metrics_message(PodMetricsState& state, PodMetricsMessage message,
                           std::string local_time_now);

void select_metrics_pod(PodMetricsState& state, platform::ui::UiHandle& ui, std::string context,
                        std::string namespace_name, std::string pod);
void start_metrics_history(PodMetricsState& state, platform::ui::UiHandle& ui);
void start_metrics_usage(PodMetricsState& state, platform::ui::UiHandle& ui);

// The per-frame step: the preset once a default context is known, the drain,
// and the next usage read when it is due (else a repaint when it will be).
void refresh_pod_metrics(PodMetricsState& state, platform::ui::UiHandle& ui,
                         const std::optional<std::string>& default_context);

// History first, then the live samples after its last one, all within the
// window ending at `now_ms`.
std::vector<MetricsSample> window_samples(const PodMetricsState& state, std::int64_t now_ms);

}  // namespace tarvelin::app

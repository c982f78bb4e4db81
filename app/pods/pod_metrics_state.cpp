/*
 * Runs the background reads behind the metrics tab and folds their answers into a PodMetricsState.
 * Selecting a pod replaces that state, raises its generation and starts a limits, a history and a
 * usage read, which post messages to the state's channel. The per-frame refresh drains the
 * channel, drops messages of another generation, applies the rest and starts the next usage read
 * once the interval has passed. Stored history and live samples stay in separate containers,
 * trimmed against each other by time, and are joined only when a window is asked for.
 */
#include "app/pods/pod_metrics_state.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "app/pods/podtools.hpp"
#include "app/services/background_jobs.hpp"
#include "app/services/object_refs.hpp"
#include "core/cluster/quantity.hpp"
#include "core/config/settings.hpp"
#include "core/history/history_query.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace {

using Clock = std::chrono::steady_clock;
using Message = PodMetricsMessage;

// Wall-clock time, since live samples are compared with stored points that carry Unix epoch times;
// the steady clock serves only for intervals.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "%H:%M:%S" gives 8 characters plus the terminator, so the 16 bytes are enough.
std::string local_clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Nobody awaits the task: its outcome comes back only through the channel, which is why each read
// holds an AnswerGuard.
void spawn_read(boost::asio::awaitable<void> read) {
  platform::async::spawn(podtools_runtime(), std::move(read)).detach();
}

// Sends `fallback` when the task ends without having sent its own answer (a
// failure thrown inside a read, or the task dropped at exit), so the tab
// never waits for an answer that cannot come.
class AnswerGuard {
 public:
  AnswerGuard(platform::async::Sender<Message> sender, std::shared_ptr<platform::ui::UiHandle> ui,
              Message fallback)
      : sender_(std::move(sender)), ui_(std::move(ui)), fallback_(std::move(fallback)) {}
  // A copy would have its own sent_ flag and could post the fallback in addition to the real
  // answer.
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() {
    if (!sent_) send(std::move(fallback_));
  }
  void send(Message message) {
    // Set before the send, so that a send that throws or finds no receiver is not followed by the
    // fallback from the destructor.
    sent_ = true;
    // A newer selection dropped the receiver: the answer is simply not wanted.
    if (sender_.send(std::move(message))) ui_->request_repaint("pod metrics");
  }

 private:
  platform::async::Sender<Message> sender_;
  std::shared_ptr<platform::ui::UiHandle> ui_;
  Message fallback_;
  bool sent_ = false;
};

// Error text for the limits and usage fallbacks; a history fallback has no text and is marked by
// absent points instead.
constexpr std::string_view no_answer_text = "the read ended without an answer";

// The parameters are taken by value because the detached coroutine outlives the call that started
// it; references into the state would dangle once another pod is selected.
boost::asio::awaitable<void> metrics_limits_task(PodMetricsTarget target,
                                                 platform::async::Sender<Message> sender,
                                                 std::uint64_t generation,
                                                 std::shared_ptr<platform::ui::UiHandle> ui) {
  Message fallback{generation, Message::Limits{fail(std::string(no_answer_text))}};
  // Built before the fetch is called, so an exception from the call or from the await still
  // produces an answer.
  AnswerGuard guard(std::move(sender), std::move(ui), std::move(fallback));
  auto read = core::fetch_pod_resource_bounds(target.context, target.namespace_name, target.pod);
  auto answer = co_await std::move(read);
  guard.send(Message{generation, Message::Limits{std::move(answer)}});
}

boost::asio::awaitable<void> metrics_usage_task(PodMetricsTarget target,
                                                platform::async::Sender<Message> sender,
                                                std::uint64_t generation,
                                                std::shared_ptr<platform::ui::UiHandle> ui) {
  // The zero time in the fallback is never used: apply_metrics_message returns on a failed answer
  // before it reads taken_at.
  AnswerGuard guard(
      std::move(sender), std::move(ui),
      Message{generation,
              Message::Usage{std::unexpected(core::PodMetricsError{core::PodMetricsFailure::Other,
                                                                   std::string(no_answer_text)}),
                             0}});
  auto read = core::fetch_pod_metrics(target.context, target.namespace_name, target.pod);
  auto answer = co_await std::move(read);
  // The sample is stamped when the answer has arrived, not when the read was started.
  guard.send(Message{generation, Message::Usage{std::move(answer), now_ms()}});
}

// Flattens all series into one list by time, skipping points without a time. Points of different
// series are neither summed nor merged: times 10 and 30 from one and 20 from another give 10, 20,
// 30.
std::vector<MetricsSample> samples_of(const std::vector<core::MetricSeries>& series) {
  std::vector<MetricsSample> out;
  for (const auto& one : series) {
    for (const auto& point : one.points) {
      if (!point.at) continue;
      out.push_back({platform::text::unix_ms(*point.at), point.cpu_millicores, point.memory_bytes});
    }
  }
  // The rest of the code takes the last element as the newest, so the order matters; stable
  // sorting keeps points with equal times in series order.
  std::stable_sort(out.begin(), out.end(),
                   [](const MetricsSample& a, const MetricsSample& b) { return a.at < b.at; });
  return out;
}

boost::asio::awaitable<void> metrics_history_task(PodMetricsTarget target,
                                                  platform::async::Sender<Message> sender,
                                                  std::uint64_t generation, std::int64_t window,
                                                  std::shared_ptr<platform::ui::UiHandle> ui) {
  // The window goes into the fallback as well, because an answer for another window than the one
  // shown is ignored and would leave history_in_flight set.
  AnswerGuard guard(std::move(sender), std::move(ui),
                    Message{generation, Message::History{std::nullopt, {}, window}});
  auto both = core::object_metric_history({target.context}, {target.namespace_name}, "Pod",
                                          target.pod, window);
  core::ObjectMetricHistory read = co_await std::move(both);
  // Noted before read.local is moved into the merge.
  const bool local_failed = !read.local.has_value();
  Result<core::MetricHistory> merged =
      core::merge_metric_series(std::move(read.local), std::move(read.bridge));
  // Without the local store and without a series from the cluster there is
  // nothing to draw; the tab says history is unavailable.
  if (!merged || (local_failed && merged->series.empty())) {
    // Absent points mean "unavailable" to the tab, while an empty list, sent when the local store
    // answered but held nothing, means "no history in this window".
    guard.send(Message{generation, Message::History{std::nullopt, {}, window}});
    co_return;
  }
  // Cluster data that was merged in outranks errors: an error is reported only if no cluster
  // context contributed, and then just the first one.
  HistoryNote note;
  if (!merged->cluster_contexts.empty()) {
    note.kind = HistoryNote::Kind::ClusterIncluded;
  } else if (!merged->errors.empty()) {
    note.kind = HistoryNote::Kind::ClusterError;
    note.text = merged->errors.front();
  }
  guard.send(
      Message{generation, Message::History{samples_of(merged->series), std::move(note), window}});
}

// Adds up one field over the pod's containers. A quantity that cannot be parsed counts as 0, so it
// lowers the total instead of failing the reading; CPU values of "250m" and "100m" give 350.
double summed(const std::vector<core::ContainerUsage>& containers,
              std::string core::ContainerUsage::*field,
              std::optional<double> (*parse)(std::string_view)) {
  double total = 0;
  for (const auto& container : containers) total += parse(container.*field).value_or(0.0);
  return total;
}

// Gives a read its own handle, so it does not depend on the lifetime of the caller's reference.
std::shared_ptr<platform::ui::UiHandle> shared_ui(platform::ui::UiHandle& ui) {
  return std::make_shared<platform::ui::UiHandle>(ui);
}

}  // namespace

std::chrono::milliseconds metrics_interval(std::uint64_t setting_ms) {
  if (setting_ms == 0) return std::chrono::milliseconds(15000);
  // A setting above the signed maximum would turn negative in the cast, so it is held at that
  // maximum first.
  const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(setting_ms, cap)));
}

// Each state gets its own channel. It keeps the sender too, since later history and usage reads
// need to copy it.
PodMetricsState new_pod_metrics_state(std::chrono::milliseconds interval,
                                      std::optional<std::pair<std::string, std::string>> preset) {
  auto channel = platform::async::make_channel<Message>();
  PodMetricsState state;
  state.sender = std::move(channel.sender);
  state.receiver = std::move(channel.receiver);
  state.interval = interval;
  state.preset = std::move(preset);
  return state;
}

PodMetricsError classify_usage_error(const core::PodMetricsError& error) {
  switch (error.kind) {
    case core::PodMetricsFailure::NoReading:
      return {PodMetricsError::Kind::NoMetrics, {}};
    case core::PodMetricsFailure::MetricsApiMissing:
      return {PodMetricsError::Kind::MetricsServerMissing, {}};
    case core::PodMetricsFailure::Other:
      break;
  }
  // Only this kind keeps the error text; the two above are explained by the tab in its own
  // translated words.
  return {PodMetricsError::Kind::Failed, error.text};
}

void apply_metrics_message(PodMetricsState& state, PodMetricsMessage message,
                           std::string local_time_now) {
  if (auto* limits = std::get_if<Message::Limits>(&message.body)) {
    // A failed limits read leaves the limits empty and sets no error, so the charts are still
    // drawn, just without limit and request lines.
    state.limits.reset();
    if (limits->answer) state.limits = std::move(*limits->answer);
  } else if (auto* history = std::get_if<Message::History>(&message.body)) {
    // Two reads can be in flight after a window change; only the window
    // shown counts.
    if (history->window_seconds != state.window_seconds) return;
    // Cleared only by an answer for the shown window; an ignored one leaves it set because the
    // wanted read is still running.
    state.history_in_flight = false;
    state.history_note = std::move(history->note);
    state.history_found = history->points.has_value();
    // The new answer replaces the old points entirely, and a failed read clears them.
    state.history = history->points ? std::move(*history->points) : std::vector<MetricsSample>{};
    // With no history the smallest value stands in, so real live samples are all kept.
    const std::int64_t last =
        state.history.empty() ? std::numeric_limits<std::int64_t>::min() : state.history.back().at;
    // Live samples the history already covers go, so no stretch is drawn twice: with history
    // ending at 5000, live samples at 4000 and 5000 are dropped and 6000 stays.
    std::erase_if(state.live, [last](const MetricsSample& s) { return s.at <= last; });
    // Stored points are enough to show the charts before the first usage answer; an empty history
    // leaves the tab waiting for that answer.
    if (!state.history.empty()) state.loading = false;
  } else if (auto* usage = std::get_if<Message::Usage>(&message.body)) {
    state.usage_in_flight = false;
    state.loading = false;
    // On failure the live samples, the latest usage and the update time stay as they were; only
    // the error is set.
    if (!usage->answer) {
      state.error = classify_usage_error(usage->answer.error());
      return;
    }
    const auto& containers = usage->answer->containers;
    state.live.push_back(
        {usage->taken_at, summed(containers, &core::ContainerUsage::cpu, core::parse_cpu_quantity),
         summed(containers, &core::ContainerUsage::memory, core::parse_memory_quantity)});
    while (state.live.size() > live_sample_cap) state.live.pop_front();
    // Moved only now, because `containers` refers into this answer and both sums above read it.
    state.latest_usage = std::move(*usage->answer);
    state.error.reset();
    state.last_update = std::move(local_time_now);
  }
}

void select_metrics_pod(PodMetricsState& state, platform::ui::UiHandle& ui, std::string context,
                        std::string namespace_name, std::string pod) {
  // Saved before the assignment below, which resets both fields to their defaults.
  const std::uint64_t generation = state.generation;
  const std::int64_t window = state.window_seconds;
  // Replacing the state also drops the old receiver, so reads still running for the previous pod
  // find nobody to answer. The empty preset keeps refresh_pod_metrics from selecting it again.
  state = new_pod_metrics_state(state.interval, std::nullopt);
  // The setting is loaded at each selection, so a changed polling interval takes effect with the
  // next pod picked.
  state.interval = metrics_interval(core::load_settings().metrics_polling_interval_ms);
  state.generation = generation + 1;
  state.window_seconds = window;
  // Must precede the starts below: the limits read dereferences the target, and the other two
  // return at once without one.
  state.target = PodMetricsTarget{std::move(context), std::move(namespace_name), std::move(pod)};
  spawn_read(metrics_limits_task(*state.target, state.sender, state.generation, shared_ui(ui)));
  start_metrics_history(state, ui);
  start_metrics_usage(state, ui);
}

// An earlier history read is not cancelled; its answer is told apart by the window it carries.
void start_metrics_history(PodMetricsState& state, platform::ui::UiHandle& ui) {
  if (!state.target) return;
  state.history_in_flight = true;
  spawn_read(metrics_history_task(*state.target, state.sender, state.generation,
                                  state.window_seconds, shared_ui(ui)));
}

void start_metrics_usage(PodMetricsState& state, platform::ui::UiHandle& ui) {
  if (!state.target) return;
  state.usage_in_flight = true;
  // Taken at the start, so the interval runs from start to start. A read slower than the interval
  // is followed by the next one on the first frame after its answer.
  state.last_refresh = Clock::now();
  spawn_read(metrics_usage_task(*state.target, state.sender, state.generation, shared_ui(ui)));
}

void refresh_pod_metrics(PodMetricsState& state, platform::ui::UiHandle& ui,
                         const std::optional<std::string>& default_context) {
  if (state.preset && default_context && !state.target) {
    // Copied out, because select_metrics_pod replaces the state and the preset with it.
    auto [namespace_name, pod] = *state.preset;
    select_metrics_pod(state, ui, *default_context, std::move(namespace_name), std::move(pod));
  }
  while (true) {
    auto message = state.receiver.try_recv();
    if (!message) break;
    if (message->generation != state.generation) continue;
    apply_metrics_message(state, std::move(*message), local_clock_text());
  }
  // At most one usage read runs at a time for the current selection.
  if (!state.target || state.usage_in_flight) return;
  const auto elapsed = state.last_refresh ? Clock::now() - *state.last_refresh : Clock::duration{};
  if (!state.last_refresh || elapsed >= state.interval) {
    start_metrics_usage(state, ui);
    return;
  }
  // Frames may otherwise not be drawn while the user is idle, and the next read is started only
  // from a frame. The delay is positive, since the due case has returned.
  ui.request_repaint_after(state.interval - elapsed, "pod metrics refresh");
}

std::vector<MetricsSample> window_samples(const PodMetricsState& state, std::int64_t now) {
  // The window is in seconds and samples in milliseconds: 3600 puts the start 3,600,000 ms before
  // `now`, and a sample exactly there is included.
  const std::int64_t from = now - state.window_seconds * 1000;
  std::vector<MetricsSample> out;
  for (const auto& sample : state.history) {
    if (sample.at >= from) out.push_back(sample);
  }
  const std::int64_t last =
      state.history.empty() ? std::numeric_limits<std::int64_t>::min() : state.history.back().at;
  for (const auto& sample : state.live) {
    // Compared with the last history point before the window cut, so the two sources cannot
    // overlap in the result.
    if (sample.at > last && sample.at >= from) out.push_back(sample);
  }
  return out;
}

}  // namespace tarvelin::app

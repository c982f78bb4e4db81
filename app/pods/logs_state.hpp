#pragma once

// The logs tab's state for the life of the application, the requests that
// change what it shows, and the per-frame drain of its tasks' answers. One
// tab shows one container of one pod: live from the Kubernetes log stream,
// or the lines the in-cluster collector kept.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/pods/log_lines.hpp"
#include "app/services/object_refs.hpp"
#include "app/services/start_presets.hpp"
#include "core/history/bridge_client.hpp"
#include "core/store/history_records.hpp"
#include "core/workloads/pod_containers.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

inline constexpr std::size_t max_log_lines = 10000;
inline constexpr std::int64_t log_history_limit = 5000;
inline constexpr std::int64_t log_tail_lines = 100;
// Far beyond any kept history; keeps hours x 3600 inside 64 bits.
inline constexpr std::int64_t max_history_hours = 24 * 366 * 100;

struct LogTarget {
  std::string context;
  std::string namespace_name;  // may be empty
  std::string pod;
  bool operator==(const LogTarget&) const = default;
};

struct LogsStatus {
  enum class Tag : std::uint8_t {
    Idle,
    Connecting,
    Streaming,
    Paused,
    Ended,
    Error,
    HistoryShown,
    HistoryNoCollector,
    LoadingHistory
  };
  Tag tag = Tag::Idle;
  std::string error;       // Error
  std::int64_t hours = 0;  // HistoryShown, LoadingHistory
  bool truncated = false;  // HistoryShown

  static LogsStatus of(Tag tag) {
    LogsStatus status;
    status.tag = tag;
    return status;
  }
  static LogsStatus failed(std::string text) {
    LogsStatus status = of(Tag::Error);
    status.error = std::move(text);
    return status;
  }
  static LogsStatus loading_history(std::int64_t hours) {
    LogsStatus status = of(Tag::LoadingHistory);
    status.hours = hours;
    return status;
  }
  static LogsStatus history_shown(std::int64_t hours, bool truncated) {
    LogsStatus status = of(Tag::HistoryShown);
    status.hours = hours;
    status.truncated = truncated;
    return status;
  }
  bool operator==(const LogsStatus&) const = default;
};

struct LogEvent {
  struct Containers {
    std::vector<core::ContainerBrief> containers;
    std::string selected;
  };
  struct Line {
    std::string text;
  };
  struct Failed {
    std::string text;
  };
  // The stream is open: a container that prints nothing is still live.
  struct Opened {};
  struct Ended {};
  std::uint64_t generation = 0;
  std::variant<Containers, Opened, Line, Failed, Ended> body;
};

struct ScrollRequest {
  enum class Tag : std::uint8_t { PageUp, PageDown, ToEnd, ToRow };
  Tag tag = Tag::ToEnd;
  std::size_t row = 0;  // ToRow: a position in the shown rows
};

struct DownloadNotice {
  std::string text;
  bool ok = false;
  std::chrono::steady_clock::time_point at{};
};

struct LogsState {
  platform::async::Sender<LogEvent> events_tx;
  platform::async::Receiver<LogEvent> events_rx;
  // Stored-log answers; each carries the generation it was asked under.
  platform::async::Sender<core::LogHistoryMessage> history_tx;
  platform::async::Receiver<core::LogHistoryMessage> history_rx;
  std::optional<LogTarget> target;
  std::optional<std::string> container;
  std::vector<core::ContainerBrief> containers;
  bool previous = false;
  std::deque<DisplayLogLine> lines;
  std::optional<std::string> last_timestamp;
  // The cursor the running stream resumed from: lines it replays at or
  // before it are the ones already held.
  std::optional<std::string> resume_cursor;
  LogsStatus status;
  std::uint64_t generation = 0;
  std::optional<platform::async::StopSender> cancel_signal;
  std::string search_text;
  std::string exclude_text;
  std::set<LogLevel> hidden_levels;
  std::set<std::uint16_t> hidden_status_classes;
  bool only_matches = false;
  bool pretty = true;
  bool hide_unlevelled = false;
  bool wrap = false;
  bool show_time = true;
  std::size_t current_match = 0;
  std::optional<ScrollRequest> scroll_request;
  float scroll_offset = 0;
  float viewport_height = 0;
  std::optional<DownloadNotice> download_notice;
  std::optional<PodRef> preset_pod;
  std::string picker_pod_text;
  std::string picker_namespace_text;
  bool streaming_default = true;
  std::optional<std::int64_t> history_hours_preset;  // TARVELIN_LOGS_HISTORY
  std::shared_ptr<platform::async::Waker> repaint;
};

// The start pod, search, exclusion and history hours of the presets; the
// streaming default from the settings.
LogsState new_logs_state(std::shared_ptr<platform::async::Waker> repaint, bool streaming_default,
                         const LogsStartPresets& presets = {});

void open_pod_logs(LogsState& state, std::string context, std::string namespace_name,
                   std::string pod, std::optional<std::string> container);
void start_log_stream(LogsState& state);
void cancel_log_request(LogsState& state);
void clear_log_view(LogsState& state);
void fetch_log_history(LogsState& state, std::int64_t hours);
// Once per frame, before the tabs are drawn; never waits.
void drain_log_lines(LogsState& state);
// One event as drain_log_lines applies it.
void apply_log_event(LogsState& state, LogEvent event);
// A stored-log answer; only the one to the newest request is shown.
void apply_log_history(LogsState& state, core::LogHistoryMessage message);

// "+6", "-1", "48": a whole number that fits 64 bits, nothing else.
std::optional<std::int64_t> parse_history_hours(std::string_view text);

// The live stream task behind the Live switch.
struct LogStreamRequest {
  platform::async::Sender<LogEvent> events;
  std::uint64_t generation = 0;
  std::string context, namespace_name, pod;
  std::optional<std::string> container;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> tail;
  bool previous = false;
  bool follow = true;
  bool timestamps = true;
  platform::async::StopReceiver stop;
  std::shared_ptr<platform::async::Waker> repaint;
};
boost::asio::awaitable<void> log_stream_task(LogStreamRequest request);

inline constexpr std::string_view no_container_text = "pod has no container";

}  // namespace tarvelin::app

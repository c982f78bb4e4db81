/*
 * Reads the local store for the history views and runs each read off the calling coroutine. A read
 * turns its window into a start time, packs that with its scope into a store task and passes the
 * task to one shared helper, which runs it as a blocking job and merges the job's failure with the
 * store's own. The node form goes through the general metric read. A scope is noted before it is
 * moved into the task, because the vectors can't be relied on afterwards.
 */
#include "core/history/history.hpp"

#include <utility>

#include "core/history/recorder_state.hpp"
#include "core/store/store.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

// Marks a failure of the blocking job itself; an error from the store is passed on without this
// prefix.
constexpr std::string_view task_failed_prefix = "History task failed: ";

// The outer Result is the blocking task's own fate, the inner one the store's.
template <class Task>
auto run_local_read(Task task)
    -> boost::asio::awaitable<decltype(run_store_task(std::move(task)))> {
  using Read = decltype(run_store_task(std::move(task)));
  // The lambda owns the task, so nothing in the caller's frame is used from the blocking job. It
  // is mutable because running the task moves it out of the capture.
  auto job = [task = std::move(task)]() mutable -> Result<Read> {
    return run_store_task(std::move(task));
  };
  auto outcome = co_await platform::async::spawn_blocking(std::move(job));
  if (!outcome) co_return fail(std::string(task_failed_prefix) + outcome.error());
  // Unwraps the outer layer alone: what is returned may still hold the store's error.
  co_return std::move(*outcome);
}

}  // namespace

std::int64_t now_unix_seconds() { return platform::text::now().seconds; }

// With now at 1000, a window of 300 starts at 700, while windows of 0 and -5 both start at 0.
std::int64_t history_window_start(std::int64_t now, std::int64_t window_seconds) {
  return window_seconds <= 0 ? 0 : now - window_seconds;
}

boost::asio::awaitable<Result<std::vector<MetricSeries>>> local_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds) {
  // Must come before the two vectors are moved into the StoreScope below.
  note_history_read(HistoryRead::ObjectMetrics, contexts, namespaces);
  const std::int64_t since = history_window_start(now_unix_seconds(), window_seconds);
  MetricHistoryTask task{StoreScope{std::move(contexts), std::move(namespaces)}, std::move(kind),
                         std::move(name), since};
  auto read = run_local_read(std::move(task));
  auto series = co_await std::move(read);
  co_return series;
}

boost::asio::awaitable<Result<std::vector<MetricSeries>>> local_node_metric_history(
    std::string context, std::string node, std::int64_t window_seconds) {
  std::vector<std::string> contexts{std::move(context)};
  // The namespace list is empty because a Node belongs to no namespace.
  auto read =
      local_metric_history(std::move(contexts), {}, "Node", std::move(node), window_seconds);
  auto series = co_await std::move(read);
  co_return series;
}

boost::asio::awaitable<Result<PodStateBands>> local_pod_states(std::vector<std::string> contexts,
                                                               std::vector<std::string> namespaces,
                                                               std::int64_t window_seconds) {
  note_history_read(HistoryRead::PodStates, contexts, namespaces);
  const std::int64_t since = history_window_start(now_unix_seconds(), window_seconds);
  // The recorder's status is taken here, before the job starts, so the task works with the status
  // as it was at the call.
  PodStateBandsTask task{StoreScope{std::move(contexts), std::move(namespaces)}, since,
                         recorder_status()};
  auto read = run_local_read(std::move(task));
  auto bands = co_await std::move(read);
  co_return bands;
}

boost::asio::awaitable<Result<std::vector<StoredTimelineEntry>>> local_timeline(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds) {
  note_history_read(HistoryRead::Timeline, contexts, namespaces);
  const std::int64_t since = history_window_start(now_unix_seconds(), window_seconds);
  TimelineTask task{StoreScope{std::move(contexts), std::move(namespaces)}, since};
  auto read = run_local_read(std::move(task));
  auto entries = co_await std::move(read);
  co_return entries;
}

}  // namespace tarvelin::core

#include "app/about/live_event_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/join.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/watch.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
namespace kube = platform::kube;
namespace text = platform::text;
using boost::asio::awaitable;
using nlohmann::json;
using Stop = std::shared_ptr<std::atomic<bool>>;

constexpr int retry_after_failure_s = 15;
constexpr int retry_after_watch_failure_s = 2;
constexpr std::int64_t watch_timeout_s = 240;
constexpr std::int64_t recent_window_s = 900;
constexpr std::int64_t clock_skew_s = 60;
constexpr std::int64_t stale_watch_event_s = 300;
constexpr std::size_t first_list_events = 3;

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> seconds_of(const std::string& time) {
  const auto at = text::rfc3339_instant(time);
  if (!at) return std::nullopt;
  return at->seconds;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

awaitable<bool> sleep_unless_stopped(const Stop& stop, int seconds) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < seconds; ++i) {
    if (stop->load()) co_return true;
    boost::asio::steady_timer timer(executor, std::chrono::seconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return stop->load();
}

struct FeedRun {
  std::string context;
  async::Sender<FeedMessage> sender;
  std::shared_ptr<async::Waker> repaint;
  Stop stop;
  std::optional<std::int64_t> last_seen;
  std::string resource_version;

  // False once the window is gone.
  bool send(FeedMessage message) {
    if (!sender.send(std::move(message))) return false;
    if (repaint) repaint->request_repaint("live-events");
    return true;
  }
};

std::vector<FeedEvent> feed_events_of(const kube::ObjectList& list) {
  std::vector<FeedEvent> out;
  for (const auto item : list.items) {
    const json event = json::parse(item, nullptr, false);
    if (auto feed = feed_event_from(event)) out.push_back(std::move(*feed));
  }
  return out;
}

enum class WatchEnd { Stopped, Relist, Rewatch };

// One watch from run.resource_version, read until it ends.
awaitable<WatchEnd> watch_once(FeedRun& run, const kube::Client& client) {
  kube::WatchParams params;
  params.resource_version = run.resource_version;
  params.timeout_seconds = watch_timeout_s;
  params.allow_bookmarks = true;
  auto opening = kube::start_watch(client, kube::kinds::event(), std::nullopt, params);
  kube::KubeResult<kube::Watch> watch = co_await std::move(opening);
  if (!watch) co_return WatchEnd::Relist;
  for (;;) {
    // Read in steps of a second so a stop is noticed while the stream is quiet.
    std::optional<kube::KubeResult<std::optional<kube::WatchEvent>>> next;
    while (!next) {
      if (run.stop->load()) {
        watch->stop();
        co_return WatchEnd::Stopped;
      }
      auto read = watch->next();
      auto raced = async::race_deadline(std::chrono::seconds(1), std::move(read));
      auto got = co_await std::move(raced);
      if (got && !(!*got && got->error().kind == kube::KubeErrorKind::Cancelled))
        next = std::move(*got);
    }
    if (!*next) co_return WatchEnd::Relist;
    if (!**next) co_return WatchEnd::Rewatch;
    kube::WatchEvent& event = ***next;
    // The watch keeps the newest version of objects and bookmarks.
    run.resource_version = watch->resource_version();
    if (event.type != kube::WatchEventType::Added && event.type != kube::WatchEventType::Modified)
      continue;
    auto feed = feed_event_from(event.object);
    if (!feed) continue;
    const auto at = seconds_of(feed->time);
    if (!at || now_seconds() - *at > stale_watch_event_s) continue;
    run.last_seen = run.last_seen ? std::max(*run.last_seen, *at) : *at;
    if (!run.send(std::move(*feed))) co_return WatchEnd::Stopped;
  }
}

awaitable<void> run_event_feed(FeedRun run) {
  std::optional<kube::Client> client;
  while (!client) {
    auto lookup = core::client_for_context(run.context);
    Result<kube::Client> got = co_await std::move(lookup);
    if (got) {
      client = std::move(*got);
      break;
    }
    if (!run.send(got.error())) co_return;
    if (co_await sleep_unless_stopped(run.stop, retry_after_failure_s)) co_return;
  }
  for (;;) {
    if (run.stop->load()) co_return;
    auto listing = kube::list_objects(*client, kube::kinds::event(), std::nullopt);
    kube::KubeResult<kube::ObjectList> list = co_await std::move(listing);
    if (!list) {
      if (!run.send(list.error().text)) co_return;
      if (co_await sleep_unless_stopped(run.stop, retry_after_failure_s)) co_return;
      continue;
    }
    const std::vector<FeedEvent> events = feed_events_of(*list);
    const std::int64_t now = now_seconds();
    const std::vector<FeedEvent> selected = run.last_seen
                                                ? select_events_after(events, *run.last_seen)
                                                : select_recent_events(events, now);
    std::optional<std::int64_t> newest;
    for (const auto& event : events) {
      if (auto at = seconds_of(event.time)) newest = newest ? std::max(*newest, *at) : *at;
    }
    const std::int64_t candidate = newest.value_or(now);
    run.last_seen = run.last_seen ? std::max(*run.last_seen, candidate) : candidate;
    for (const auto& event : selected) {
      if (!run.send(event)) co_return;
    }
    run.resource_version = list->resource_version;
    for (;;) {
      const WatchEnd end = co_await watch_once(run, *client);
      if (end == WatchEnd::Stopped) co_return;
      if (end == WatchEnd::Rewatch) continue;
      break;
    }
    if (co_await sleep_unless_stopped(run.stop, retry_after_watch_failure_s)) co_return;
  }
}

void event_feed_thread(FeedRun run) {
  async::ensure_signal_stack();
  try {
    boost::asio::io_context io(1);
    boost::asio::co_spawn(io, run_event_feed(std::move(run)), boost::asio::detached);
    io.run();
  } catch (...) {
    // The window shows no events until its context changes.
  }
}

std::vector<std::pair<std::int64_t, const FeedEvent*>> timed(const std::vector<FeedEvent>& events) {
  std::vector<std::pair<std::int64_t, const FeedEvent*>> out;
  for (const auto& event : events) {
    if (auto at = seconds_of(event.time)) out.emplace_back(*at, &event);
  }
  return out;
}

}  // namespace

FeedHandle::FeedHandle(platform::async::Receiver<FeedMessage> messages, std::string context,
                       std::shared_ptr<std::atomic<bool>> stop)
    : messages_(std::move(messages)), context_(std::move(context)), stop_(std::move(stop)) {}

FeedHandle& FeedHandle::operator=(FeedHandle&& other) noexcept {
  if (this != &other) {
    if (stop_) stop_->store(true);
    messages_ = std::move(other.messages_);
    context_ = std::move(other.context_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

FeedHandle::~FeedHandle() {
  if (stop_) stop_->store(true);
}

FeedHandle spawn_event_feed(std::shared_ptr<platform::async::Waker> repaint, std::string context) {
  auto channel = async::make_channel<FeedMessage>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  FeedRun run{context, std::move(channel.sender), std::move(repaint), stop, std::nullopt, {}};
  try {
    std::thread(event_feed_thread, std::move(run)).detach();
  } catch (const std::system_error&) {
    // No thread: the channel closes with no message, as a feed that ended.
  }
  return FeedHandle(std::move(channel.receiver), std::move(context), std::move(stop));
}

std::optional<FeedEvent> feed_event_from(const json& event) {
  const json* involved = member(event, "involvedObject");
  if (!involved) return std::nullopt;
  FeedEvent out;
  out.kind = string_member(*involved, "kind");
  out.name = string_member(*involved, "name");
  if (out.kind.empty() || out.name.empty()) return std::nullopt;
  const json* series = member(event, "series");
  const json* metadata = member(event, "metadata");
  const std::string candidates[] = {
      string_member(event, "lastTimestamp"), string_member(event, "eventTime"),
      series ? string_member(*series, "lastObservedTime") : std::string(),
      string_member(event, "firstTimestamp"),
      metadata ? string_member(*metadata, "creationTimestamp") : std::string()};
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    // A time that does not parse stays as it came; the selections skip it.
    const auto at = text::rfc3339_instant(candidate);
    out.time = at ? text::rfc3339_z(*at) : candidate;
    break;
  }
  if (out.time.empty()) return std::nullopt;
  out.reason = string_member(event, "reason");
  out.message = string_member(event, "message");
  if (auto ns = string_member(*involved, "namespace"); !ns.empty()) out.namespace_name = ns;
  std::int64_t count = 1;
  if (const json* value = member(event, "count"); value && value->is_number_integer()) {
    count = value->get<std::int64_t>();
  } else if (series) {
    const json* in_series = member(*series, "count");
    count = in_series && in_series->is_number_integer() ? in_series->get<std::int64_t>() : 1;
  }
  out.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 1, INT32_MAX));
  out.warning = string_member(event, "type") == "Warning";
  return out;
}

std::vector<FeedEvent> select_recent_events(const std::vector<FeedEvent>& events,
                                            std::int64_t now) {
  auto kept = timed(events);
  std::erase_if(kept, [&](const auto& entry) {
    return now - entry.first > recent_window_s || entry.first > now + clock_skew_s;
  });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (kept.size() > first_list_events) kept.resize(first_list_events);
  if (kept.size() > 1) std::swap(kept.front(), kept.back());
  std::vector<FeedEvent> out;
  for (const auto& entry : kept) out.push_back(*entry.second);
  return out;
}

std::vector<FeedEvent> select_events_after(const std::vector<FeedEvent>& events,
                                           std::int64_t last_seen) {
  auto kept = timed(events);
  std::erase_if(kept, [&](const auto& entry) { return entry.first <= last_seen; });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FeedEvent> out;
  for (const auto& entry : kept) out.push_back(*entry.second);
  return out;
}

}  // namespace tarvelin::app

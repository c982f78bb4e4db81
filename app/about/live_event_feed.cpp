/*
 * Follows the events of one context on a detached thread and passes them to the window as
 * messages. spawn_event_feed makes the channel, the stop flag and the thread, and returns the
 * handle that holds the receiving end. The worker hands core::follow_cluster_events three
 * callbacks, for whole lists, single changes and failures. Events are reduced by feed_event_from,
 * filtered by time against FeedRun::last_seen, and sent with a repaint request. FeedRun moves into
 * the worker, so last_seen needs no lock.
 */
#include "app/about/live_event_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/cluster/event_watch.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
namespace text = platform::text;
using boost::asio::awaitable;
using nlohmann::json;
using Stop = std::shared_ptr<std::atomic<bool>>;

constexpr std::int64_t recent_window_s = 900;
constexpr std::int64_t clock_skew_s = 60;
// Applies to single changes only; lists use recent_window_s or last_seen.
constexpr std::int64_t stale_watch_event_s = 300;
constexpr std::size_t first_list_events = 3;

// Null for a missing key, a JSON null or a value that is not an object, so callers need one check.
// The pointer is into `object` and lives no longer than it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A value of another type reads as empty too, so callers treat empty as absent.
std::string string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Fractions of a second are dropped, so two events within one second compare as equal.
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

struct FeedRun {
  std::string context;
  async::Sender<FeedMessage> sender;
  std::shared_ptr<async::Waker> repaint;
  Stop stop;
  std::optional<std::int64_t> last_seen;

  // False once the window is gone.
  bool send(FeedMessage message) {
    // The message goes in before the repaint is asked for, so the frame that follows can find it.
    if (!sender.send(std::move(message))) return false;
    if (repaint) repaint->request_repaint("live-events");
    return true;
  }
};

std::vector<FeedEvent> feed_events_of(const std::vector<std::string_view>& items) {
  std::vector<FeedEvent> out;
  for (const auto item : items) {
    // Exceptions are turned off: text that is not JSON gives a discarded value, which is no
    // object, so feed_event_from skips that item alone.
    const json event = json::parse(item, nullptr, false);
    if (auto feed = feed_event_from(event)) out.push_back(std::move(*feed));
  }
  return out;
}

// A list's answer: what the window has not shown yet, and the newest time
// seen so far.
bool take_list(FeedRun& run, const std::vector<std::string_view>& items) {
  const std::vector<FeedEvent> events = feed_events_of(items);
  const std::int64_t now = now_seconds();
  // last_seen is empty only before the first list or change. After that a list fills in just what
  // came later, so a repeated list does not show old events again.
  const std::vector<FeedEvent> selected = run.last_seen
                                              ? select_events_after(events, *run.last_seen)
                                              : select_recent_events(events, now);
  std::optional<std::int64_t> newest;
  for (const auto& event : events) {
    if (auto at = seconds_of(event.time)) newest = newest ? std::max(*newest, *at) : *at;
  }
  // Taken over the whole list and not only the selected events, so what was left out now is not
  // sent later. A list without a usable time counts as seen up to now.
  const std::int64_t candidate = newest.value_or(now);
  // Never moves back: with 1000 stored, a newest time of 990 leaves 1000 and 1060 replaces it.
  run.last_seen = run.last_seen ? std::max(*run.last_seen, candidate) : candidate;
  for (const auto& event : selected) {
    if (!run.send(event)) return false;
  }
  return true;
}

bool take_change(FeedRun& run, const json& object) {
  auto feed = feed_event_from(object);
  // True means carry on: an event that is skipped must not look like a closed window.
  if (!feed) return true;
  const auto at = seconds_of(feed->time);
  // An event 300 s old still passes and one 301 s old does not; one whose time does not parse is
  // dropped.
  if (!at || now_seconds() - *at > stale_watch_event_s) return true;
  run.last_seen = run.last_seen ? std::max(*run.last_seen, *at) : *at;
  return run.send(std::move(*feed));
}

awaitable<void> run_event_feed(FeedRun run) {
  core::EventFollowSink sink;
  // The callbacks hold references to `run`, which lives in this coroutine's frame. Awaiting the
  // follow here keeps that frame alive as long as they are used.
  sink.failed = [&run](std::string text) { return run.send(std::move(text)); };
  sink.listed = [&run](const std::vector<std::string_view>& items) {
    return take_list(run, items);
  };
  sink.changed = [&run](const json& object) { return take_change(run, object); };
  auto follow = core::follow_cluster_events(run.context, run.stop, std::move(sink));
  co_await std::move(follow);
}

void event_feed_thread(FeedRun run) {
  async::ensure_signal_stack();
  // An exception that left a thread's function would end the whole process.
  try {
    boost::asio::io_context io(1);
    boost::asio::co_spawn(io, run_event_feed(std::move(run)), boost::asio::detached);
    // Returns once the coroutine has finished, which also ends the thread.
    io.run();
  } catch (...) {
    // The window shows no events until its context changes.
  }
}

// Parses each time once and leaves out events without a valid one. The pointers are into `events`,
// which must outlive the result.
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
    // The old worker has to be told before its flag is replaced; afterwards nothing here could
    // stop it.
    if (stop_) stop_->store(true);
    messages_ = std::move(other.messages_);
    context_ = std::move(other.context_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

FeedHandle::~FeedHandle() {
  // A handle that was moved from has a null flag, so only the last owner stops the worker. The
  // destructor does not wait for it.
  if (stop_) stop_->store(true);
}

FeedHandle spawn_event_feed(std::shared_ptr<platform::async::Waker> repaint, std::string context) {
  auto channel = async::make_channel<FeedMessage>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The context and the flag are copied because the handle keeps its own; the sender and the waker
  // move to the worker.
  FeedRun run{context, std::move(channel.sender), std::move(repaint), stop, std::nullopt};
  try {
    // Detaching works because the worker owns or shares all it uses.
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
  // In order of preference: the latest sighting first, the creation time last. The first that is
  // not empty wins, even if it does not parse.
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
  // The event's own count comes first, then the one in its series, then 1.
  std::int64_t count = 1;
  if (const json* value = member(event, "count"); value && value->is_number_integer()) {
    count = value->get<std::int64_t>();
  } else if (series) {
    const json* in_series = member(*series, "count");
    count = in_series && in_series->is_number_integer() ? in_series->get<std::int64_t>() : 1;
  }
  // A count of 0 becomes 1, and 5000000000 becomes INT32_MAX instead of wrapping.
  out.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 1, INT32_MAX));
  out.warning = string_member(event, "type") == "Warning";
  return out;
}

std::vector<FeedEvent> select_recent_events(const std::vector<FeedEvent>& events,
                                            std::int64_t now) {
  auto kept = timed(events);
  std::erase_if(kept, [&](const auto& entry) {
    // With `now` at 10000 this keeps times from 9100 to 10060, both included.
    return now - entry.first > recent_window_s || entry.first > now + clock_skew_s;
  });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (kept.size() > first_list_events) kept.resize(first_list_events);
  // Swapping the ends reverses a list of two or three: 30, 20, 10 becomes 10, 20, 30. That holds
  // only while first_list_events is at most 3.
  if (kept.size() > 1) std::swap(kept.front(), kept.back());
  std::vector<FeedEvent> out;
  for (const auto& entry : kept) out.push_back(*entry.second);
  return out;
}

std::vector<FeedEvent> select_events_after(const std::vector<FeedEvent>& events,
                                           std::int64_t last_seen) {
  auto kept = timed(events);
  // An event in the same second as last_seen counts as already seen.
  std::erase_if(kept, [&](const auto& entry) { return entry.first <= last_seen; });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FeedEvent> out;
  for (const auto& entry : kept) out.push_back(*entry.second);
  return out;
}

}  // namespace tarvelin::app

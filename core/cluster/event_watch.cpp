/*
 * Keeps a caller supplied with one context's Events by alternating full lists with watches.
 * follow_cluster_events gets a client, hands each list to the sink, then runs watch_once
 * repeatedly from the newest resource version; the WatchEnd that comes back decides between
 * stopping, listing anew and simply watching on. FollowRun carries that version from one watch to
 * the next. The pauses go through sleep_unless_stopped, so the stop flag is noticed there as well
 * as in a quiet stream.
 */
#include "core/cluster/event_watch.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/rewatch_pause.hpp"
#include "platform/kube/watch.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
namespace kube = platform::kube;
using boost::asio::awaitable;
using Stop = std::shared_ptr<std::atomic<bool>>;

// Sent to the server as the watch's own limit, so even a healthy watch ends after about four
// minutes; that clean end leads to Rewatch, without a new list.
constexpr std::int64_t watch_timeout_s = 240;
constexpr auto stop_step = std::chrono::seconds(1);

// True when stopped; sleeps in steps so a stop is seen within one.
awaitable<bool> sleep_unless_stopped(const Stop& stop, const async::Clock& clock,
                                     async::Clock::duration pause) {
  // A pause of 2.5 s is slept as naps ending at 1, 2 and 2.5 s. The flag is read before each nap
  // and once more at the end, so even a zero pause reports a stop.
  const auto until = clock.now() + pause;
  for (;;) {
    if (stop->load()) co_return true;
    const auto now = clock.now();
    if (now >= until) co_return false;
    auto nap = clock.sleep_until(std::min<async::Clock::time_point>(until, now + stop_step));
    co_await std::move(nap);
  }
}

// The references point into the frame of follow_cluster_events or at the caller's clock, so a
// clock passed in the timing must outlive the follow.
struct FollowRun {
  const Stop& stop;
  const EventFollowSink& sink;
  const async::Clock& clock;
  std::string resource_version;
};

enum class WatchEnd { Stopped, Relist, Rewatch };

struct WatchOutcome {
  // Relist is the default because a watch that cannot be opened or whose stream fails may hold a
  // version the server no longer serves; only a fresh list gives a usable one.
  WatchEnd end = WatchEnd::Relist;
  std::size_t events = 0;  // events of any type, bookmarks too
};

// One watch from run.resource_version, read until it ends.
awaitable<WatchOutcome> watch_once(FollowRun& run, const kube::Client& client) {
  WatchOutcome out;
  kube::WatchParams params;
  params.resource_version = run.resource_version;
  params.timeout_seconds = watch_timeout_s;
  params.allow_bookmarks = true;
  auto opening = kube::start_watch(client, kube::kinds::event(), std::nullopt, params);
  kube::KubeResult<kube::Watch> watch = co_await std::move(opening);
  if (!watch) co_return out;
  for (;;) {
    // Read in steps of a second so a stop is noticed while the stream is quiet.
    std::optional<kube::KubeResult<std::optional<kube::WatchEvent>>> next;
    while (!next) {
      if (run.stop->load()) {
        watch->stop();
        out.end = WatchEnd::Stopped;
        co_return out;
      }
      auto read = watch->next();
      auto raced = async::race_deadline(stop_step, std::move(read));
      auto got = co_await std::move(raced);
      // A read that was cancelled is no answer from the server: it leaves `next` empty, and the
      // loop reads the same watch again after checking the flag.
      if (got && !(!*got && got->error().kind == kube::KubeErrorKind::Cancelled))
        next = std::move(*got);
    }
    if (!*next) co_return out;
    // An empty result is the stream's clean end, so the version reached is still good to watch
    // from.
    if (!**next) {
      out.end = WatchEnd::Rewatch;
      co_return out;
    }
    kube::WatchEvent& event = ***next;
    // Counting and taking the version come before the type filter, so bookmarks and deletions also
    // move the restart point forward although the sink never hears of them.
    ++out.events;
    // The watch keeps the newest version of objects and bookmarks.
    run.resource_version = watch->resource_version();
    if (event.type != kube::WatchEventType::Added && event.type != kube::WatchEventType::Modified)
      continue;
    if (!run.sink.changed(event.object)) {
      out.end = WatchEnd::Stopped;
      co_return out;
    }
  }
}

}  // namespace

awaitable<void> follow_cluster_events(std::string context, Stop stop, EventFollowSink sink,
                                      EventFollowTiming timing) {
  const async::Clock& clock = timing.clock ? *timing.clock : async::real_clock();
  std::optional<kube::Client> client;
  while (!client) {
    auto lookup = client_for_context(context);
    Result<kube::Client> got = co_await std::move(lookup);
    if (got) {
      client = std::move(*got);
      break;
    }
    if (!sink.failed(got.error())) co_return;
    if (co_await sleep_unless_stopped(stop, clock, timing.retry_after_failure)) co_return;
  }
  // The version starts empty and is set from a list before the first watch uses it.
  FollowRun run{stop, sink, clock, {}};
  // One for the whole follow: a server that ends every watch at once, or
  // refuses every one, is asked less and less often.
  kube::RewatchPause pause(timing.rewatch);
  for (;;) {
    if (stop->load()) co_return;
    auto listing = list_whole(*client, kube::kinds::event(), std::nullopt);
    kube::KubeResult<kube::ObjectList> list = co_await std::move(listing);
    if (!list) {
      if (!sink.failed(list.error().text)) co_return;
      if (co_await sleep_unless_stopped(stop, clock, timing.retry_after_failure)) co_return;
      continue;
    }
    if (!sink.listed(list->items)) co_return;
    run.resource_version = list->resource_version;
    for (;;) {
      const auto started = clock.now();
      const WatchOutcome watched = co_await watch_once(run, *client);
      if (watched.end == WatchEnd::Stopped) co_return;
      // The pause depends on how long the watch lived and how many events it brought, and it is
      // slept before a new list as well as before a new watch.
      const auto wait = pause.after(clock.now() - started, watched.events);
      if (co_await sleep_unless_stopped(stop, clock, wait)) co_return;
      if (watched.end == WatchEnd::Relist) break;
    }
  }
}

}  // namespace tarvelin::core

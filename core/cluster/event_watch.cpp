#include "core/cluster/event_watch.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/watch.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
namespace kube = platform::kube;
using boost::asio::awaitable;
using Stop = std::shared_ptr<std::atomic<bool>>;

constexpr int retry_after_failure_s = 15;
constexpr int retry_after_watch_failure_s = 2;
constexpr std::int64_t watch_timeout_s = 240;

awaitable<bool> sleep_unless_stopped(const Stop& stop, int seconds) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < seconds; ++i) {
    if (stop->load()) co_return true;
    boost::asio::steady_timer timer(executor, std::chrono::seconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return stop->load();
}

struct FollowRun {
  const Stop& stop;
  const EventFollowSink& sink;
  std::string resource_version;
};

enum class WatchEnd { Stopped, Relist, Rewatch };

// One watch from run.resource_version, read until it ends.
awaitable<WatchEnd> watch_once(FollowRun& run, const kube::Client& client) {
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
    if (!run.sink.changed(event.object)) co_return WatchEnd::Stopped;
  }
}

}  // namespace

awaitable<void> follow_cluster_events(std::string context, Stop stop, EventFollowSink sink) {
  std::optional<kube::Client> client;
  while (!client) {
    auto lookup = client_for_context(context);
    Result<kube::Client> got = co_await std::move(lookup);
    if (got) {
      client = std::move(*got);
      break;
    }
    if (!sink.failed(got.error())) co_return;
    if (co_await sleep_unless_stopped(stop, retry_after_failure_s)) co_return;
  }
  FollowRun run{stop, sink, {}};
  for (;;) {
    if (stop->load()) co_return;
    auto listing = list_whole(*client, kube::kinds::event(), std::nullopt);
    kube::KubeResult<kube::ObjectList> list = co_await std::move(listing);
    if (!list) {
      if (!sink.failed(list.error().text)) co_return;
      if (co_await sleep_unless_stopped(stop, retry_after_failure_s)) co_return;
      continue;
    }
    if (!sink.listed(list->items)) co_return;
    run.resource_version = list->resource_version;
    for (;;) {
      const WatchEnd end = co_await watch_once(run, *client);
      if (end == WatchEnd::Stopped) co_return;
      if (end == WatchEnd::Rewatch) continue;
      break;
    }
    if (co_await sleep_unless_stopped(stop, retry_after_watch_failure_s)) co_return;
  }
}

}  // namespace tarvelin::core

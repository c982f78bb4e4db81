#pragma once

// The Events of one context followed for as long as asked: listed once,
// then watched from the list's version, listed again when a watch fails.
// Every watch that ends, cleanly or not, is followed by a pause that grows
// while watches end at once. What it hears goes to the caller's sink.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/kube/rewatch_pause.hpp"

namespace tarvelin::core {

// Each answer returns false once nobody takes it any more, which ends the
// follow at once.
struct EventFollowSink {
  // The client's or the list's failure; the follow tries again 15 s later.
  std::function<bool(std::string text)> failed;
  // Every Event of a list, each one's JSON text.
  std::function<bool(const std::vector<std::string_view>& items)> listed;
  // An Event a watch saw added or changed.
  std::function<bool(const nlohmann::json& event)> changed;
};

struct EventFollowTiming {
  std::chrono::seconds retry_after_failure{15};  // after a failed client or list
  platform::kube::RewatchTiming rewatch;
  // The pauses and a watch's life are counted on it; null: the real clock.
  const platform::async::Clock* clock = nullptr;
};

// Ends when the sink refuses an answer or `stop` is set; a stop is seen
// within about a second, the watch read and the pauses slept in steps of one.
boost::asio::awaitable<void> follow_cluster_events(std::string context,
                                                   std::shared_ptr<std::atomic<bool>> stop,
                                                   EventFollowSink sink,
                                                   EventFollowTiming timing = {});

}  // namespace tarvelin::core

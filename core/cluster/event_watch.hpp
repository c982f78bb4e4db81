#pragma once

// The Events of one context followed for as long as asked: listed once,
// then watched from the list's version, listed again when a watch fails,
// with a pause after each failure. What it hears goes to the caller's sink.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Ends when the sink refuses an answer or `stop` is set; a stop is seen
// within about a second, the watch read in steps of one.
boost::asio::awaitable<void> follow_cluster_events(std::string context,
                                                   std::shared_ptr<std::atomic<bool>> stop,
                                                   EventFollowSink sink);

}  // namespace tarvelin::core

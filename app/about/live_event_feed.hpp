#pragma once

// The cluster's newest Events for the about window: a worker thread lists the
// Events of one context once, then watches them, and hands each new one to
// the window over a channel with a repaint request. Dropping the handle stops
// the worker within about a second.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/waker.hpp"

namespace tarvelin::app {

struct FeedEvent {
  std::string time;  // RFC 3339 in UTC
  std::string reason;
  std::string kind;
  std::string name;
  std::string message;
  std::optional<std::string> namespace_name;
  std::int32_t count = 1;
  bool warning = false;
};

// An event, or the text of a failure.
using FeedMessage = std::variant<FeedEvent, std::string>;

class FeedHandle {
 public:
  FeedHandle(platform::async::Receiver<FeedMessage> messages, std::string context,
             std::shared_ptr<std::atomic<bool>> stop);
  FeedHandle(FeedHandle&&) noexcept = default;
  FeedHandle& operator=(FeedHandle&&) noexcept;
  FeedHandle(const FeedHandle&) = delete;
  FeedHandle& operator=(const FeedHandle&) = delete;
  ~FeedHandle();

  platform::async::Receiver<FeedMessage>& messages() { return messages_; }
  const std::string& context() const { return context_; }

 private:
  platform::async::Receiver<FeedMessage> messages_;
  std::string context_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

FeedHandle spawn_event_feed(std::shared_ptr<platform::async::Waker> repaint, std::string context);

// One Event as the feed shows it; none without the involved object's kind
// and name, or without any time.
std::optional<FeedEvent> feed_event_from(const nlohmann::json& event);

// The first list: the three newest of the last 900 s (or up to 60 s ahead of
// `now`), the oldest of them first.
std::vector<FeedEvent> select_recent_events(const std::vector<FeedEvent>& events, std::int64_t now);
// A later list: every event newer than `last_seen`, oldest first.
std::vector<FeedEvent> select_events_after(const std::vector<FeedEvent>& events,
                                           std::int64_t last_seen);

}  // namespace tarvelin::app

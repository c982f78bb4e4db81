#pragma once

// A watch of a list: one event per line of a streaming GET with watch=1.
// The watch remembers the newest resourceVersion it saw (objects and
// bookmarks), so a caller can start the next watch from there; an ERROR
// event ends it with the Status as an Api error (410 when the version is too
// old: list again, see is_expired).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kube/json_types.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/stream.hpp"

namespace tarvelin::platform::kube {

enum class WatchEventType { Added, Modified, Deleted, Bookmark };

struct WatchEvent {
  WatchEventType type = WatchEventType::Added;
  nlohmann::json object;
};

struct WatchParams {
  std::string label_selector;
  std::string field_selector;
  std::string resource_version;  // empty: the current objects come first as Added
  std::optional<std::int64_t> timeout_seconds;
  bool allow_bookmarks = true;
  // With a timeout, how long past it the watch may run before it is taken as
  // stuck (a proxy holding the stream, a server dripping bytes) and ends with
  // a Timeout error, so the caller lists again.
  std::chrono::seconds end_margin{30};
};

class Watch {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // Past `deadline` the watch ends with a Timeout error of `stuck_text`.
  Watch(ByteStream stream, std::string resource_version, std::optional<Deadline> deadline = {},
        std::string stuck_text = {})
      : lines_(std::move(stream), std::size_t{64} << 20),
        resource_version_(std::move(resource_version)),
        deadline_(deadline),
        stuck_text_(std::move(stuck_text)) {}

  // The next event; nullopt when the server ended the watch (normally after
  // its timeout: start again from resource_version()).
  StreamTask<std::optional<WatchEvent>> next();
  const std::string& resource_version() const { return resource_version_; }
  void stop() { lines_.stream().cancel(); }

 private:
  StreamTask<std::string> read_line();

  LineReader lines_;
  std::string resource_version_;
  std::optional<Deadline> deadline_;
  std::string stuck_text_;
};

StreamTask<Watch> start_watch(Client client, ResourceType type, Namespace ns, WatchParams params);

}  // namespace tarvelin::platform::kube

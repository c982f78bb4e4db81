#pragma once

// The events that concern one object, as rows of the program's own, newest
// first. A Deployment also gets the related events of its namespace.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

struct EventRecord {
  std::string last_seen = "Unknown";  // UTC time text, or "Unknown"
  std::optional<std::string> first_seen;
  std::string type = "Normal";
  std::string reason = "Unknown";
  std::int32_t count = 1;
  std::string message = "No message";

  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// lastTimestamp, else eventTime, else firstTimestamp.
std::optional<std::string> last_seen_text(std::optional<platform::text::Instant> last_timestamp,
                                          std::optional<platform::text::Instant> first_timestamp,
                                          std::optional<platform::text::Instant> event_time);
// firstTimestamp, else eventTime, else lastTimestamp.
std::optional<std::string> first_seen_text(std::optional<platform::text::Instant> last_timestamp,
                                           std::optional<platform::text::Instant> first_timestamp,
                                           std::optional<platform::text::Instant> event_time);

// A time member that is missing, null or not a readable RFC 3339 text counts
// as absent, so no event can fail a read over its times.
std::optional<platform::text::Instant> event_time_member(const nlohmann::json& event,
                                                         std::string_view member);

// How often and when an event happened. Events recorded through the newer
// events API keep the running count and the latest time in `series`, and the
// older members only for the first occurrence, so `series` is read first.
struct EventOccurrence {
  std::optional<std::int32_t> count;  // series.count, else count (int32 range only)
  // series.lastObservedTime, else lastTimestamp, else eventTime, else firstTimestamp.
  std::optional<platform::text::Instant> last_seen;
  // firstTimestamp, else eventTime, else lastTimestamp, else series.lastObservedTime.
  std::optional<platform::text::Instant> first_seen;
};

EventOccurrence event_occurrence(const nlohmann::json& event);

EventRecord to_event_record(const nlohmann::json& event);

// The message mentions the name, or the event is about a ReplicaSet whose
// name begins with it.
bool is_related_event(const nlohmann::json& event, std::string_view deployment_name);

// "involvedObject.name={name},involvedObject.kind={kind}", with ',', '=' and
// '\' escaped in the values so a name cannot add selector terms of its own.
std::string involved_object_selector(std::string_view kind, std::string_view name);

// Sorted by last_seen as bytes, greatest first, stably. A Deployment in a
// namespace gets, after its direct events, the namespace's related events
// that are not already among the direct ones (same uid). Each list runs
// under kube_request_deadline().
boost::asio::awaitable<Result<std::vector<EventRecord>>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name);

}  // namespace tarvelin::core

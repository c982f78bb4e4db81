#pragma once

// The live timeline: container restarts, rollouts and noteworthy events of
// the chosen contexts and namespaces over a window, as dated entries on
// three lanes. Live data only; nothing is stored.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelin::core {

inline constexpr std::string_view timeline_log_target = "tarvelin_core::timeline";
inline constexpr std::size_t timeline_context_cap = 2000;

struct TimelineEntry {
  std::string context;
  std::string namespace_name;  // "namespace"
  std::string time;            // RFC 3339 UTC ending in Z; empty when unknown
  std::string lane;            // "restart", "rollout" or "event"
  std::string severity;        // "critical", "warning" or "info"
  std::string object;          // kind/name
  std::string title;
  std::optional<std::string> detail;
  std::uint64_t count = 1;
  // The Event object's own name (events lane): two Events of one object with
  // one reason and message stay two.
  std::string event_name;

  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

// An entry with its sort key (Unix seconds), only while one context gathers.
struct KeyedTimelineEntry {
  std::int64_t at = 0;
  TimelineEntry entry;
};

struct ContextTimeline {
  std::string context;
  std::variant<std::vector<TimelineEntry>, std::string> outcome;  // entries or an error text
  std::vector<std::string> errors;  // reads that failed, and the truncation note
};

struct ClusterTimeline {
  std::vector<TimelineEntry> entries;
  std::vector<std::string> errors;
  std::string generated_at;  // +00:00 form, fraction in groups of three digits
  std::int64_t window_seconds = 0;
};

// 3600 for 0 or less, at most 604800.
std::int64_t clamp_timeline_window(std::int64_t window_seconds);

boost::asio::awaitable<ClusterTimeline> collect_timelines(std::vector<std::string> contexts,
                                                          std::vector<std::string> namespaces,
                                                          std::int64_t window_seconds);

boost::asio::awaitable<ContextTimeline> gather_timeline(std::string context,
                                                        std::vector<std::string> namespaces,
                                                        std::int64_t window_start);

std::vector<KeyedTimelineEntry> restart_entries(std::string_view context,
                                                const std::vector<nlohmann::json>& pods,
                                                std::int64_t window_start);
std::vector<KeyedTimelineEntry> deployment_rollout_entries(
    std::string_view context, const std::vector<nlohmann::json>& replica_sets,
    std::int64_t window_start);
std::vector<KeyedTimelineEntry> revision_rollout_entries(
    std::string_view context, const std::vector<nlohmann::json>& revisions,
    std::int64_t window_start);
std::vector<KeyedTimelineEntry> event_entries(std::string_view context,
                                              const std::vector<nlohmann::json>& events,
                                              std::int64_t window_start);

// The parts as one JSON array text, appended to `out`: the recorder's keys
// of its observations, so that no two lists of parts share a key.
void append_observation_key(std::string& out, std::initializer_list<std::string_view> parts);

// The recorder's key of an event entry: it leaves the times out, so the same
// Event keeps its key while it repeats. Without `event_name` the key rows
// were stored under before the Event's name was part of it.
std::string event_observation_key(std::string_view context, std::string_view namespace_name,
                                  std::string_view object, std::string_view reason,
                                  std::string_view message,
                                  std::optional<std::string_view> event_name);

// Newest first (stable), at most `cap`; a cut appends the truncation note.
std::vector<TimelineEntry> sort_and_cap_entries(std::vector<KeyedTimelineEntry> entries,
                                                std::size_t cap, std::string_view context,
                                                std::vector<std::string>& errors);

// The merge order of collect_timelines: time text descending (empty last),
// then object ascending; stable.
void sort_timeline_entries(std::vector<TimelineEntry>& entries);

}  // namespace tarvelin::core

#pragma once

// The live timeline: container restarts, rollouts and noteworthy events of
// the chosen contexts and namespaces over a window, as dated entries on
// three lanes. Live data only; nothing is stored.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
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

// Newest first (stable), at most `cap`; a cut appends the truncation note.
std::vector<TimelineEntry> sort_and_cap_entries(std::vector<KeyedTimelineEntry> entries,
                                                std::size_t cap, std::string_view context,
                                                std::vector<std::string>& errors);

// The merge order of collect_timelines: time text descending (empty last),
// then object ascending; stable.
void sort_timeline_entries(std::vector<TimelineEntry>& entries);

}  // namespace tarvelin::core

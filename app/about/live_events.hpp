#pragma once

// The about window's calm sequence of cluster events: received events wait in
// a short queue, one at a time becomes current for a fixed time while the
// live map's camera flies to its object, and repeats are merged instead of
// shown again. UI thread only; times are seconds of the window's own clock.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/about/live_event_feed.hpp"

namespace tarvelin::app {

struct GraphMapPanel;

inline constexpr double live_event_hold_seconds = 8.6;
inline constexpr double live_event_gap_seconds = 3.0;
inline constexpr double live_event_memory_seconds = 120.0;
inline constexpr double live_pause_seconds = 20.0;
inline constexpr std::size_t live_pending_limit = 8;

struct ShownLiveEvent {
  FeedEvent event;
  double retired = 0;
};

struct CurrentLiveEvent {
  FeedEvent event;
  std::optional<std::string> focus_node;
  double since = 0;
};

struct LiveEventQueue {
  std::deque<FeedEvent> pending;  // oldest at the front
  std::vector<ShownLiveEvent> shown;
  std::optional<CurrentLiveEvent> current;
  double last_retired = -std::numeric_limits<double>::infinity();
  double paused_until = -std::numeric_limits<double>::infinity();
};

struct LiveFocus {
  const FeedEvent* event = nullptr;  // into the queue's current event
  std::optional<std::string> focus_node;
  float focus_weight = 0;
  float follow_weight = 0;
  bool paused = false;
};

enum class LiveMapMode : std::uint8_t { Loading = 0, NoMap = 1, Building = 2, Ready = 3 };

LiveMapMode live_map_mode(const GraphMapPanel& map);

// Same reason and object; time, message, count and warning do not matter.
bool same_live_event(const FeedEvent& a, const FeedEvent& b);

void push_live_event(LiveEventQueue& queue, FeedEvent event, double now);

using EventOwnerResolver =
    std::function<std::optional<std::string>(const FeedEvent& event, const GraphMapPanel& map)>;

// `map` only while the live map is Ready: without it no event becomes current.
LiveFocus advance_live_events(LiveEventQueue& queue, const GraphMapPanel* map,
                              const EventOwnerResolver& resolver, double now);

// The cubic ease-in-out of `x` clamped to [0, 1].
float ease_in_out_cubic(double x);

// The id of the first placed node of the installed layout with that kind
// (ASCII case-insensitive), name and namespace (empty counts as none); none
// without a layout.
std::optional<std::string> lookup_named_entry_text(const GraphMapPanel& map, std::string_view kind,
                                                   const std::optional<std::string>& namespace_name,
                                                   std::string_view name);

// The map node standing for the event's object: the object itself, else the
// CronJob of a Job or the Deployment of a ReplicaSet named after it.
std::optional<std::string> infer_event_owner(const FeedEvent& event, const GraphMapPanel& map);
std::optional<std::string> event_owner_resolver(const FeedEvent& event, const GraphMapPanel& map);

}  // namespace tarvelin::app

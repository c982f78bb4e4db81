/*
 * Chooses which cluster event the live map shows and how strongly the view leans towards it.
 * push_live_event merges repeats and fills a bounded queue; advance_live_events moves one event at
 * a time from waiting to current to shown, and returns the weights for the frame. Both must be
 * given times from the same clock. An event's map node is looked up once, when it becomes current,
 * trying the object itself and then an owner derived from its name.
 */
#include "app/about/live_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/map/state/map_state.hpp"
#include "core/diagnosis/diag_orders.hpp"

namespace tarvelin::app {

namespace {

constexpr std::array<std::string_view, 16> map_kinds = {
    "Pod",       "Deployment", "ReplicaSet",       "StatefulSet",
    "DaemonSet", "Job",        "CronJob",          "Service",
    "Ingress",   "ConfigMap",  "Secret",           "PersistentVolumeClaim",
    "Node",      "Namespace",  "PersistentVolume", "Endpoints"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// True for empty text, so infer_event_owner checks the suffix's length first.
bool all_of(std::string_view text, bool (*accept)(char)) {
  return std::all_of(text.begin(), text.end(), accept);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_or_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

struct Candidate {
  std::string kind;
  std::string name;
};

}  // namespace

LiveMapMode live_map_mode(const GraphMapPanel& map) {
  // The order matters: later tests rely on `latest` and its model being there, and an empty graph
  // is reported as NoMap before a missing layout can read as Loading.
  if (!map.latest) return LiveMapMode::Loading;
  const auto& outcome = map.latest->outcome;
  if (!outcome || !outcome->model || outcome->model->nodes.empty()) return LiveMapMode::NoMap;
  if (map.visible_for && map.visible_count == 0) return LiveMapMode::NoMap;
  if (!map.layout) return LiveMapMode::Loading;
  const bool reading = map.latest->partial || (map.reader.reading && map.reader.reading->load());
  if (reading || map.layout_job) return LiveMapMode::Building;
  return LiveMapMode::Ready;
}

// Time, message, count and severity are left out, so a repeat with a higher count is still the
// same event.
bool same_live_event(const FeedEvent& a, const FeedEvent& b) {
  return a.reason == b.reason && a.kind == b.kind && a.name == b.name &&
         a.namespace_name == b.namespace_name;
}

void push_live_event(LiveEventQueue& queue, FeedEvent event, double now) {
  if (queue.current && same_live_event(queue.current->event, event)) {
    // Only the content is renewed. `since` and the focus node stay, so a stream of repeats cannot
    // keep one event on screen.
    queue.current->event = std::move(event);
    return;
  }
  for (auto& waiting : queue.pending) {
    if (same_live_event(waiting, event)) {
      // The newer content takes over the older one's place in the queue.
      waiting = std::move(event);
      return;
    }
  }
  // Old entries are forgotten only here, when something is pushed. Until then a repeat of a shown
  // event is dropped below.
  std::erase_if(queue.shown, [&](const ShownLiveEvent& shown) {
    return now - shown.retired >= live_event_memory_seconds;
  });
  for (const auto& shown : queue.shown) {
    if (same_live_event(shown.event, event)) return;
  }
  queue.pending.push_back(std::move(event));
  if (queue.pending.size() > live_pending_limit) {
    // Warnings outlast normal events when a burst overflows the queue.
    auto drop = std::find_if(queue.pending.begin(), queue.pending.end(),
                             [](const FeedEvent& e) { return !e.warning; });
    // With only warnings waiting the oldest goes. The event just added can itself be dropped if it
    // is the only normal one.
    if (drop == queue.pending.end()) drop = queue.pending.begin();
    queue.pending.erase(drop);
  }
}

float ease_in_out_cubic(double x) {
  // std::clamp would let a NaN through, so it becomes 0 first. For example 0.25 gives 0.0625, 0.5
  // gives 0.5 and 0.75 gives 0.9375.
  const double t = std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0);
  const double eased = t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
  return static_cast<float>(eased);
}

LiveFocus advance_live_events(LiveEventQueue& queue, const GraphMapPanel* map,
                              const EventOwnerResolver& resolver, double now) {
  if (queue.current && now - queue.current->since >= live_event_hold_seconds) {
    queue.shown.push_back({std::move(queue.current->event), now});
    queue.current.reset();
    // Starts the gap that has to pass before the next event may begin.
    queue.last_retired = now;
  }
  // A null map holds waiting events back. A pause does not: events go on changing while the view
  // is paused.
  if (!queue.current && map != nullptr && now - queue.last_retired >= live_event_gap_seconds &&
      !queue.pending.empty()) {
    FeedEvent next = std::move(queue.pending.front());
    queue.pending.pop_front();
    // Resolved before `next` is moved away, and kept even if the map changes later.
    std::optional<std::string> node = resolver ? resolver(next, *map) : std::nullopt;
    queue.current = CurrentLiveEvent{std::move(next), std::move(node), now};
  }

  LiveFocus focus;
  focus.paused = now < queue.paused_until;
  if (queue.current) {
    // Points into the queue, so it is valid only until the queue next changes.
    focus.event = &queue.current->event;
    focus.focus_node = queue.current->focus_node;
  }
  if (focus.paused) return focus;
  // Following comes back over 2.5 s after a pause: 1.25 s after its end the weight is 0.5. A
  // paused_until that is not finite means there is no pause to ease out of.
  focus.follow_weight = std::isfinite(queue.paused_until)
                            ? ease_in_out_cubic((now - queue.paused_until) / 2.5)
                            : 1.0f;
  if (queue.current && queue.current->focus_node) {
    // The weight rises for 1.8 s, stays at 1 until 6.8 s and falls to 0 at 8.6 s; at 7.7 s it is
    // 0.5.
    const double a = now - queue.current->since;
    if (a < 0) {
      focus.focus_weight = 0;
    } else if (a < 1.8) {
      focus.focus_weight = ease_in_out_cubic(a / 1.8);
    } else if (a < 6.8) {
      focus.focus_weight = 1;
    } else {
      focus.focus_weight = 1 - ease_in_out_cubic((a - 6.8) / 1.8);
    }
  }
  return focus;
}

std::optional<std::string> lookup_named_entry_text(const GraphMapPanel& map, std::string_view kind,
                                                   const std::optional<std::string>& namespace_name,
                                                   std::string_view name) {
  // The camera flies to a position: only a node of the installed layout
  // that has one can stand for the event.
  if (!map.layout || !map.layout->model) return std::nullopt;
  std::vector<std::optional<std::pair<float, float>>> placed;
  placed.reserve(map.layout->base.positions.size());
  for (const std::optional<MapPoint>& at : map.layout->base.positions) {
    // A missing position stays as an empty entry, so the indexes still match those of the layout.
    placed.push_back(at ? std::optional(std::pair{at->x, at->y}) : std::nullopt);
  }
  return core::lookup_named_entry_text(map.layout->model->nodes, std::optional(std::move(placed)),
                                       kind, namespace_name, name);
}

std::optional<std::string> infer_event_owner(const FeedEvent& event, const GraphMapPanel& map) {
  std::vector<Candidate> candidates;
  std::string own_kind = event.kind;
  for (std::string_view known : map_kinds) {
    if (ascii_iequal(known, event.kind)) {
      // Uses the spelling of map_kinds when the event's kind differs only in case; a kind not in
      // the list stays as it came.
      own_kind = std::string(known);
      break;
    }
  }
  candidates.push_back({std::move(own_kind), event.name});
  // A dash at the very start would leave an empty owner name, so it does not count.
  if (const auto dash = event.name.rfind('-'); dash != std::string::npos && dash > 0) {
    const std::string_view prefix = std::string_view(event.name).substr(0, dash);
    const std::string_view suffix = std::string_view(event.name).substr(dash + 1);
    // Job "backup-28391040" also tries CronJob "backup", and ReplicaSet "web-7d4b9c6f5" tries
    // Deployment "web". The suffix tests keep ordinary names with a dash from being cut.
    if (event.kind == "Job" && suffix.size() >= 8 && all_of(suffix, is_digit)) {
      candidates.push_back({"CronJob", std::string(prefix)});
    } else if (event.kind == "ReplicaSet" && suffix.size() >= 5 && suffix.size() <= 10 &&
               all_of(suffix, is_lower_or_digit)) {
      candidates.push_back({"Deployment", std::string(prefix)});
    }
  }
  for (const auto& candidate : candidates) {
    // Nodes and namespaces belong to no namespace, so one named by the event must not narrow their
    // lookup.
    const bool cluster_scoped = candidate.kind == "Namespace" || candidate.kind == "Node";
    const std::optional<std::string> ns = cluster_scoped ? std::nullopt : event.namespace_name;
    // The object itself was added first, so its owner is used only when the object has no place on
    // the map.
    if (auto id = lookup_named_entry_text(map, candidate.kind, ns, candidate.name)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> event_owner_resolver(const FeedEvent& event, const GraphMapPanel& map) {
  return infer_event_owner(event, map);
}

}  // namespace tarvelin::app

#pragma once

// The value formatters and the small shared rules of the diagnosis, sizing
// and trend views: byte sizes and CPU pairs, percentages, windows, clock and
// date texts, state-band labels, the timeline summary, the object-label
// rules, the events filter, the collector readiness text, the zoom range,
// the once-per-run presets and the disclosure triangle. Pure or nearly so;
// UI thread only. Clock and date texts are in the machine's local time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/diagnosis/shared/diag_state.hpp"
#include "app/widgets/formatters.hpp"
#include "core/diagnosis/diag_texts.hpp"
#include "core/diagnosis/diagnostics_nodes.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Shared with the other views: one definition each.
using core::format_age;           // "{count}s" .. "{count}d"
using core::format_relative_age;  // "—", the text itself, "just now", "{age} ago"

// [SECTION] Values

// Binary units after one space; "—" when absent, "0" for zero.
inline std::string format_bytes(std::optional<double> bytes) { return format_byte_size(bytes); }
// Both in the unit the total chooses: "0.5 / 8.0 Gi".
std::string format_bytes_pair(double used, double total);
// "250 / 500 m" below a total of 1000, else "1.5 / 4.0 vCPU".
std::string format_cpu_pair(double used, double total);
// "+25 %", "−30 %" (U+2212), "0 %".
std::string format_change_percent(double fraction);

// [SECTION] Times

// "%H:%M:%S" up to a span of 59,999 ms, "%H:%M" below 3 h, "%d/%m %H:%M"
// below a day, else "%d/%m"; empty outside the calendar.
std::string format_time_label(std::int64_t time_ms, std::uint64_t span_ms);
std::string format_clock(std::int64_t time_ms);             // "%H:%M"
std::string format_datetime_minutes(std::int64_t time_ms);  // "%Y-%m-%d %H:%M"
// "Today", "Yesterday" or the date "%Y-%m-%d" of the day number.
std::string format_day_label(Language language, std::int64_t day, std::int64_t today);
// Milliseconds since 1970 of the current instant.
std::int64_t now_unix_ms();

// [SECTION] Labels

// "Ready", "running, not ready", ... ; "not observed" for any other text.
std::string_view state_band_label(Language language, std::string_view state);
// "pods" -> "Pod", ...; none for any other text.
std::optional<std::string_view> kind_of_plural(std::string_view plural);
// The one-line summary of a timeline over its whole window.
std::string timeline_summary(Language language, std::span<const core::StoredTimelineEntry> entries,
                             std::string_view window_text);

// [SECTION] Object labels

// (kind, name) split at the first "/"; without one the kind is empty.
std::pair<std::string_view, std::string_view> split_object_label(std::string_view label);
// A workload's generated names: web owns web-5d8f7c9b4 and web-5d8f7c9b4-x2k9z.
bool owned_name_matches(std::string_view owner_kind, std::string_view owner_name,
                        std::string_view candidate);

struct ObjectTriple {
  std::string_view context;
  std::string_view namespace_name;
  std::string_view object;
};
// The same object, or a workload and an object it created.
bool same_object_label(const ObjectTriple& a, const ObjectTriple& b);

// The entry's lane is exactly `lane` and its time lies within [start, end].
bool timeline_lane_filter(std::string_view lane, std::int64_t start_ms, std::int64_t end_ms,
                          const core::StoredTimelineEntry& entry);

// [SECTION] Events

bool event_matches_filter(const core::DiagnosisEvent& event, const EventsViewState& filter);
// No readable time passes; else last-seen (or first-seen) within the window.
bool event_in_window(const core::DiagnosisEvent& event, std::int64_t window_seconds,
                     std::int64_t now_ms);
// One check box per option; a tick adds the option to the set, an untick
// removes it.
void events_filter_pick_list(platform::ui::Frame& frame, std::span<const std::string> options,
                             std::set<std::string>& chosen);

// [SECTION] Collector readiness

// None for none, or for a "ready/total" count (blanks trimmed, optional "+")
// with ready at least total; else the text unchanged.
std::optional<std::string> not_fully_ready_text(const std::optional<std::string>& text);

// [SECTION] Zoom

struct TimeRange {
  double start = 0;
  double end = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};
// The visible range scaled by `factor` about `anchor`, kept within the
// bounds and at least `smallest` wide (at most the bounds).
TimeRange zoom_range(TimeRange visible, double anchor, double factor, TimeRange bounds,
                     double smallest);

// [SECTION] Presets

// The preset `value` of variable `name` the first time it is asked for with
// this view in the run (when set and not empty); nothing afterwards.
std::optional<std::string> preset_once(platform::ui::Frame& frame,
                                       const std::optional<std::string>& value, const char* name,
                                       std::string_view view);

// [SECTION] Drawing

// A 10 x 10 box with a filled triangle in the weak text colour: pointing
// down when open, right when closed.
void disclosure_triangle(platform::ui::Frame& frame, bool open);

}  // namespace tarvelin::app

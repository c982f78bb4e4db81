/*
 * Computes what the events table and its filters show, without drawing anything. Day numbers are
 * the shared thread: event_local_day turns an event's time into a local day, and events_table_rows
 * uses those days to place its headings. Rows point at the caller's events and own none of them,
 * so the events must outlive the rows.
 */
#include "app/diagnosis/shared/events_model.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "core/diagnosis/diag_texts.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace {

constexpr std::int64_t day_ms = 86'400'000;

// Division in C++ rounds toward zero, which would put instants just before 1970 into day 0.
// Rounding down gives -1 for floor_div(-1, day_ms), where a plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string_view facet_of(const DiagnosisEvent& event, EventFacet facet) {
  switch (facet) {
    case EventFacet::Type:
      return event.type;
    case EventFacet::Reason:
      return event.reason;
    case EventFacet::Namespace:
      return event.namespace_name;
    case EventFacet::Kind:
      return event_kind(event.object);
  }
  return {};
}

}  // namespace

std::string_view event_kind(std::string_view object) {
  const std::size_t slash = object.find('/');
  if (slash == std::string_view::npos || slash == 0) return "Pod";
  return object.substr(0, slash);
}

std::vector<std::string> facet_values(const std::vector<const DiagnosisEvent*>& events,
                                      EventFacet facet) {
  // Sorting and removing duplicates works on views into the events' own text; strings are copied
  // only for the values that remain.
  std::vector<std::string_view> values;
  values.reserve(events.size());
  for (const DiagnosisEvent* event : events) values.push_back(facet_of(*event, facet));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return std::vector<std::string>(values.begin(), values.end());
}

std::string filter_chip_text(Language language, std::string_view label,
                             const std::vector<std::string>& chosen) {
  if (chosen.empty()) return tr_format(tr(language, "diagEventsFilterAll"), {{"label", label}});
  if (chosen.size() == 1) return std::string(label) + ": " + chosen.front();
  const std::string count = std::to_string(chosen.size());
  return tr_format(tr(language, "diagEventsFilterSome"), {{"label", label}, {"count", count}});
}

std::int64_t local_day_of_ms(std::int64_t ms) {
  // Rounding the seconds down keeps the fraction from going negative, as its unsigned type
  // requires: -1 ms becomes second -1 plus 999'000'000 ns.
  const platform::text::Instant at{
      floor_div(ms, 1000),
      static_cast<std::uint32_t>((ms - floor_div(ms, 1000) * 1000) * 1'000'000)};
  const std::int64_t offset_ms =
      static_cast<std::int64_t>(platform::text::to_local(at).utc_offset_seconds) * 1000;
  // The offset is added before dividing, so days change at local midnight. At two hours ahead,
  // 82'800'000 ms (23:00 UTC on day 0) becomes 90'000'000 and falls in day 1.
  return floor_div(ms + offset_ms, day_ms);
}

std::optional<std::int64_t> event_local_day(const DiagnosisEvent& event) {
  const std::optional<std::int64_t> ms = core::event_time_ms(event);
  if (!ms) return std::nullopt;
  return local_day_of_ms(*ms);
}

std::vector<EventTableRow> events_table_rows(const std::vector<const DiagnosisEvent*>& events) {
  std::unordered_set<std::int64_t> days;
  for (const DiagnosisEvent* event : events)
    if (auto day = event_local_day(*event)) days.insert(*day);
  std::vector<EventTableRow> rows;
  rows.reserve(events.size() + days.size());
  // The days are counted in a first pass because a single day gets no heading at all.
  if (days.size() < 2) {
    for (const DiagnosisEvent* event : events) rows.push_back({event, 0});
    return rows;
  }
  std::optional<std::int64_t> heading;
  for (const DiagnosisEvent* event : events) {
    const std::optional<std::int64_t> day = event_local_day(*event);
    // Compared with the last heading only, so the events should come ordered by time; otherwise a
    // day can be headed twice. Days 5, 5, none, 4 give heading 5, three events, heading 4 and one
    // event.
    if (day && (!heading || *heading != *day)) {
      rows.push_back({nullptr, *day});
      heading = day;
    }
    rows.push_back({event, 0});
  }
  return rows;
}

std::string event_time_text(Language language, std::int64_t now_ms,
                            std::optional<std::string_view> time) {
  if (!time) return "\u2014";
  const std::optional<platform::text::Instant> at = platform::text::rfc3339_instant(*time);
  if (!at) return "\u2014";
  const platform::text::LocalTime local = platform::text::to_local(*at);
  // The local offset is already added to the seconds, so gmtime_r must split them; localtime_r
  // would apply the zone a second time.
  const std::time_t seconds = static_cast<std::time_t>(at->seconds + local.utc_offset_seconds);
  std::tm tm{};
  char text[32] = {};
  if (gmtime_r(&seconds, &tm) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return "\u2014";
  return std::string(text) + ", " + core::format_relative_age(language, time, now_ms);
}

void apply_sort_header_click(std::uint8_t column, std::uint8_t& sort_column, bool& sort_ascending) {
  if (column == sort_column) {
    sort_ascending = !sort_ascending;
    return;
  }
  sort_column = column;
  // Time and count therefore start descending, with the newest or largest first.
  sort_ascending = column == static_cast<std::uint8_t>(core::EventSortColumn::Reason) ||
                   column == static_cast<std::uint8_t>(core::EventSortColumn::Object);
}

float events_table_max_height(bool own_tab, float available_height, bool has_selection) {
  if (!own_tab) return 360;
  // With 600 available the result is 390 beside a selected event and 540 without one; with 300 and
  // a selection, 90 is raised to 160.
  return std::max(available_height - (has_selection ? 170.0f : 20.0f) - 40.0f, 160.0f);
}

std::string one_line_message(std::string_view message) {
  std::string out(message);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace tarvelin::app

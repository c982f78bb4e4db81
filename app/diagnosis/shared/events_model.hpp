#pragma once

// The pure part of the events section and its table: the Warning groups by
// reason, the facet value lists, the day rows of the log, the header's sort
// rule and the table's height. The drawing lives in events_section and
// events_table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "core/diagnosis/diag_orders.hpp"
#include "core/diagnosis/diagnostics_nodes.hpp"

namespace tarvelin::app {

using core::DiagnosisEvent;

// [SECTION] Facets

// The text before the first "/", "Pod" when there is none or it comes first.
std::string_view event_kind(std::string_view object);

enum class EventFacet : std::uint8_t { Type, Reason, Namespace, Kind };

// The distinct values of one facet, byte order.
std::vector<std::string> facet_values(const std::vector<const DiagnosisEvent*>& events,
                                      EventFacet facet);

// "{label}: all", "{label}: {value}" or "{label}: {count} chosen".
std::string filter_chip_text(Language language, std::string_view label,
                             const std::vector<std::string>& chosen);

// [SECTION] Day rows

// The event's time (last seen, else first seen; the other is not tried when
// the chosen one does not parse) as a local day since 1970-01-01.
std::optional<std::int64_t> event_local_day(const DiagnosisEvent& event);

// The local day of an instant in milliseconds.
std::int64_t local_day_of_ms(std::int64_t ms);

// A day row (no event) or an event row.
struct EventTableRow {
  const DiagnosisEvent* event = nullptr;
  std::int64_t day = 0;
  friend bool operator==(const EventTableRow&, const EventTableRow&) = default;
};

// The events in their order, a day row before the first event of each day
// when they span two or more local days; events without a day start none.
std::vector<EventTableRow> events_table_rows(const std::vector<const DiagnosisEvent*>& events);

// [SECTION] Details

// "%Y-%m-%d %H:%M:%S" in local time, ", " and the relative age; an em dash
// when absent or not a time.
std::string event_time_text(Language language, std::int64_t now_ms,
                            std::optional<std::string_view> time);

// [SECTION] Table rules

// A click on a sortable header: the same column flips the direction;
// another becomes the column, ascending for reason and object only.
void apply_sort_header_click(std::uint8_t column, std::uint8_t& sort_column, bool& sort_ascending);

// The table's maximum height: in its own tab the available height less
// room for the details (170 with a selected event, 20 without) and 40, at
// least 160; in the panel 360.
float events_table_max_height(bool own_tab, float available_height, bool has_selection);

// The message on one line: line feeds as blanks.
std::string one_line_message(std::string_view message);

}  // namespace tarvelin::app

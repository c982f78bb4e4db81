#pragma once

// Small row contents the diagnosis charts and lists lay out: the hover card
// of a chart point and of a sizing pod and the detail line of a timeline
// mark. They draw what they are given and change no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/widgets/i18n.hpp"
#include "core/diagnosis/diag_texts.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The prepared text in the pointer's tooltip, 11 points, not selectable.
void hover_text_card(platform::ui::Frame& frame, std::string_view text);

// The pod of a sizing chart point: name, namespace, two figure lines and how
// the selection works.
void sizing_pod_hover_card(platform::ui::Frame& frame, std::string_view first_line,
                           std::string_view second_line, std::string_view namespace_name,
                           std::string_view pod, Language language, bool selected);

// The selected object of the timeline, compared byte for byte.
struct ObjectSelection {
  std::string context;
  std::string namespace_name;
  std::string object;
  friend bool operator==(const ObjectSelection&, const ObjectSelection&) = default;
};

// What the mark stands for: object, namespace, time and age, occurrences,
// where the record comes from, how many entries it groups, and whether a
// second click opens it. Drawn into a wrapping row.
void timeline_mark_details(platform::ui::Frame& frame, const core::StoredTimelineEntry& entry,
                           std::int64_t entry_ms, Language language, const core::TimelineMark& mark,
                           const core::TimelineSourceIndex& sources,
                           const std::optional<ObjectSelection>& selection);

}  // namespace tarvelin::app

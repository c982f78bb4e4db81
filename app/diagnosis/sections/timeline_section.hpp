#pragma once

// The timeline: restarts, warnings and rollouts of the window on three
// lanes, grouped into marks, with zoom and pan in time, a selection that
// highlights one object in every lane, and the detail of a mark.

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnosis/sections/section_body.hpp"
#include "app/diagnosis/shared/chart_cards.hpp"
#include "app/diagnosis/shared/time_axis.hpp"

namespace tarvelin::app {

// The selection under "diag-timeline-selected".
using TimelineSelection = ObjectSelection;

// One drawn mark: restart marks first, then warnings, then rollouts, each
// lane in x order. Rectangles as (left, top, right, bottom).
struct TimelineHit {
  core::TimelineMark mark;
  std::shared_ptr<const std::vector<core::StoredTimelineEntry>> entries;  // the mark points here
  ImVec4 draw{};
  ImVec4 hit{};
  std::uint8_t kind = 0;  // 0 restart, 1 warning, 2 rollout
  bool labelled = false;
  float label_end = 0;  // rollouts: where the label is cut
};

// Whether a restart or warning mark of this height has room for its count.
bool count_fits(float mark_height);

// The marks of the visible range in a 134-point plot whose rectangle starts
// at `top_left`; the plot itself starts 96 points right of it.
std::vector<TimelineHit> timeline_hits(const std::vector<core::StoredTimelineEntry>& entries,
                                       VisibleRange visible, ImVec2 top_left, float plot_width);

// The first hit whose rectangle holds the pointer, edges included.
const TimelineHit* hit_at(const std::vector<TimelineHit>& hits, ImVec2 pointer);

// Among the hits whose representative is the selected object, the latest.
const TimelineHit* latest_selected_mark(const std::vector<TimelineHit>& hits,
                                        const TimelineSelection& selection);

void draw_timeline(platform::ui::Frame& frame, Language language, DiagState& state,
                   const DiagSelection& selection, const DiagViewModel& model);

void timeline_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app

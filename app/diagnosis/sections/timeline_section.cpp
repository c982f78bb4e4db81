/*
 * Draws the timeline view, a plot with two lanes of bars and one of dots, where a mark can stand
 * for several history entries. Each frame draw_timeline submits the plot as one invisible button,
 * and timeline_hits turns the entries into rectangles inside it. hit_at tests the pointer against
 * the same list that paint draws from, so a mark's drawing and its hit area stay in step. The
 * selection is kept in frame.memory as an object rather than a mark, since marks are rebuilt every
 * frame. Clicks are settled before painting, so a new selection shows at once.
 */
#include "app/diagnosis/sections/timeline_section.hpp"

// Index of this file:
// [SECTION] Marks and geometry (pure)
// [SECTION] Painting
// [SECTION] The view

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/diagnosis/header/diag_header.hpp"
#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/sections/state_bands_section.hpp"
#include "app/diagnosis/shared/chart_cards.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/diagnosis/shared/time_axis.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

// [SECTION] Marks and geometry (pure)

namespace {

// The index in this array is the hit's kind. Kinds 0 and 1 become bars and kind 2 a dot with a
// label, so the order is fixed by the geometry and colours below.
constexpr std::array<std::string_view, 3> lanes{"restart", "event", "rollout"};

// Gives 1 for 0 through 9 and 3 for 120; timeline_hits uses it to size a bar for its count.
int digits(std::int64_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

}  // namespace

// The count is 11-point text starting 1 point below the mark's top: on a
// shorter mark its lower half would be cut off.
bool count_fits(float mark_height) { return mark_height >= 1 + 11; }

std::vector<TimelineHit> timeline_hits(const std::vector<core::StoredTimelineEntry>& entries,
                                       VisibleRange visible, ImVec2 top_left, float plot_width) {
  std::vector<TimelineHit> hits;
  // The left 96 hold the lane labels. paint and the time axis add the same offset, so a change
  // here must be made there too.
  const float plot_left = top_left.x + 96;
  const float top = top_left.y;
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    std::vector<core::StoredTimelineEntry> lane;
    for (const core::StoredTimelineEntry& entry : entries)
      if (timeline_lane_filter(lanes[kind], visible.start, visible.end, entry))
        lane.push_back(entry);
    // The marks point into the lane's entries, which live as long as the hits.
    auto owned = std::make_shared<std::vector<core::StoredTimelineEntry>>(std::move(lane));
    std::vector<core::TimelineMark> marks =
        core::timeline_marks(*owned, visible.start, visible.end, plot_width);
    if (kind < 2) {
      std::int64_t largest = 0;
      for (const auto& mark : marks) largest = std::max(largest, mark.total);
      // More than 16 marks in a lane turns off counts for the whole lane and makes every bar 6
      // wide.
      const bool dense = marks.size() > 16;
      // The y that the bars stand on. paint draws its two lane lines at the same 44 and 88.
      const float base = top + (kind == 0 ? 44.0f : 88.0f);
      for (auto& mark : marks) {
        float height = 38;
        // Heights follow a log scale, so one large group does not flatten the rest. With a largest
        // total of 99, a total of 9 gives half height, 19, and a total of 1 is lifted to the 0.18
        // floor, about 6.8. When no total exceeds 1, all bars keep the full 38.
        if (largest >= 2)
          height = 38 * std::clamp(static_cast<float>(std::log1p(static_cast<double>(mark.total)) /
                                                      std::log1p(static_cast<double>(largest))),
                                   0.18f, 1.0f);
        const bool counted = !dense && mark.total >= 2;
        // Roughly 7 per digit plus padding: one digit gives 14, two give 18 and three give 25.
        // Bars without a count are 6 wide.
        const float width =
            counted ? std::max(7.0f * static_cast<float>(digits(mark.total)) + 4, 14.0f) : 6.0f;
        // A bar at either end of the window stays whole inside the plot.
        const float x =
            std::clamp(plot_left + mark.x, plot_left + width / 2,
                       std::max(plot_left + width / 2, plot_left + plot_width - width / 2));
        TimelineHit hit;
        hit.draw = {x - width / 2, base - height, x + width / 2, base};
        // Both rectangles hold left, top, right and bottom. The hit area reaches 2 further on each
        // side, which makes thin bars easier to point at.
        hit.hit = {hit.draw.x - 2, hit.draw.y - 2, hit.draw.z + 2, hit.draw.w + 2};
        hit.kind = kind;
        // With a largest total of 99, a total of 3 gives a bar about 11.4 high and no count, while
        // 4 gives about 13.3 and shows it.
        hit.labelled = counted && count_fits(height);
        hit.mark = std::move(mark);
        // Each hit shares ownership of the lane's entries. Without this the pointers inside its
        // mark would dangle when the lane loop moves on.
        hit.entries = owned;
        hits.push_back(std::move(hit));
      }
    } else {
      const float plot_right = plot_left + plot_width;
      for (std::size_t i = 0; i < marks.size(); ++i) {
        const float x = plot_left + marks[i].x;
        // The free space runs to the next mark, or to the plot's right edge for the last one. This
        // relies on marks coming in order from left to right.
        const float next = i + 1 < marks.size() ? plot_left + marks[i + 1].x : plot_right;
        const float gap = next - x;
        const float room = std::min(gap, 160.0f);
        TimelineHit hit;
        hit.draw = {x - 4, top + 98, x + 4, top + 106};
        // The hit area also covers the label, up to 160 from the dot's left edge, and never ends
        // less than 6 right of the centre. A gap of 100 ends it at x + 96, a gap of 300 at x +
        // 156.
        hit.hit = {x - 6, top + 94, std::max(x + 6, x - 4 + room), top + 110};
        hit.kind = 2;
        // With less than 56 to the next mark there is no label, only the dot.
        hit.labelled = gap >= 56;
        hit.label_end = next - 5;
        // Moved out only after its x was used. The next turn reads marks from i + 1 onward, which
        // are still whole.
        hit.mark = std::move(marks[i]);
        hit.entries = owned;
        hits.push_back(std::move(hit));
      }
    }
  }
  return hits;
}

// Edges count as inside. Hit areas of close marks can overlap, and then the one earlier in the
// list wins. The result points into hits, so it must not outlive that vector.
const TimelineHit* hit_at(const std::vector<TimelineHit>& hits, ImVec2 pointer) {
  for (const TimelineHit& hit : hits)
    if (pointer.x >= hit.hit.x && pointer.x <= hit.hit.z && pointer.y >= hit.hit.y &&
        pointer.y <= hit.hit.w)
      return &hit;
  return nullptr;
}

// Compares only the entry that stands for the mark. belongs is wider and accepts a match on any
// entry of the group; it decides what paint highlights, while this one decides clicks and the
// details shown.
bool representative_is(const core::TimelineMark& mark, const TimelineSelection& selection) {
  const core::StoredTimelineEntry& entry = core::mark_representative(mark);
  return entry.context == selection.context && entry.namespace_name == selection.namespace_name &&
         entry.object == selection.object;
}

const TimelineHit* latest_selected_mark(const std::vector<TimelineHit>& hits,
                                        const TimelineSelection& selection) {
  const TimelineHit* best = nullptr;
  for (const TimelineHit& hit : hits) {
    if (!representative_is(hit.mark, selection)) continue;
    // The >= lets a later hit replace an earlier one with an equal time, so a tie goes to the
    // later lane.
    if (!best || core::mark_representative(hit.mark).at >= core::mark_representative(best->mark).at)
      best = &hit;
  }
  return best;
}

// [SECTION] Painting

namespace {

constexpr std::string_view zoom_base = "diag-timeline-zoom";
constexpr std::string_view selected_id = "diag-timeline-selected";

// True if any entry in the group is about the selected object, so a mark lights up even when
// another object represents it.
bool belongs(const core::TimelineMark& mark, const TimelineSelection& selection) {
  return std::any_of(mark.entries.begin(), mark.entries.end(), [&](const auto* entry) {
    return same_object_label({entry->context, entry->namespace_name, entry->object},
                             {selection.context, selection.namespace_name, selection.object});
  });
}

void paint(platform::ui::Frame& frame, Language language, const std::vector<TimelineHit>& hits,
           ImVec2 top_left, float plot_width, const std::optional<TimelineSelection>& selection) {
  const Palette& p = current_palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = frame.fonts.get(platform::ui::FontStyle::Regular, 11);
  if (!font) font = ImGui::GetFont();
  const float top = top_left.y;
  const float plot_left = top_left.x + 96;
  // With a selection, marks outside it fade to 22%. With none, every colour passes through
  // unchanged.
  const auto dim = [&](Rgba colour, bool in_selection) {
    return selection && !in_selection ? scaled(colour, 0.22f) : colour;
  };
  // A pass of its own before the bars, so the rollout lines run behind them through all the lanes
  // down to the dots.
  for (const TimelineHit& hit : hits)
    if (hit.kind == 2) {
      const bool in = selection && belongs(hit.mark, *selection);
      const float x = (hit.draw.x + hit.draw.z) / 2;
      draw->AddLine({x, top}, {x, top + 102}, to_u32(dim(scaled(p.text_weak, 0.7f), in)), 1);
    }
  // Each y is the middle of its label: 22 and 66 are halfway down the two bar lanes, and 102 is
  // the height of the dots.
  const std::array<std::pair<std::string_view, float>, 3> labels{
      {{"diagTimelineLaneRestarts", top + 22},
       {"diagTimelineLaneWarnings", top + 66},
       {"diagTimelineLaneRollouts", top + 102}}};
  for (const auto& [key, y] : labels) {
    const std::string_view text = tr(language, key);
    const float h = font->CalcTextSizeA(11, FLT_MAX, 0, "M").y;
    // The end pointer is passed because a string_view need not be null-terminated.
    draw->AddText(font, 11, {top_left.x, y - h / 2}, to_u32(p.text_weak), text.data(),
                  text.data() + text.size());
  }
  draw->AddLine({plot_left, top + 44}, {plot_left + plot_width, top + 44}, to_u32(p.border), 1);
  draw->AddLine({plot_left, top + 88}, {plot_left + plot_width, top + 88}, to_u32(p.border), 1);
  for (const TimelineHit& hit : hits) {
    const bool in = selection && belongs(hit.mark, *selection);
    const ImVec2 min{hit.draw.x, hit.draw.y}, max{hit.draw.z, hit.draw.w};
    if (hit.kind < 2) {
      draw->AddRectFilled(min, max, to_u32(dim(hit.kind == 0 ? p.error : p.warning, in)), 2);
      if (hit.labelled) {
        const std::string count = std::to_string(hit.mark.total);
        const ImVec2 size = font->CalcTextSizeA(11, FLT_MAX, 0, count.c_str());
        // The text starts 1 below the bar's top, the placement count_fits allows for.
        draw->AddText(font, 11, {(min.x + max.x - size.x) / 2, min.y + 1},
                      to_u32(dim(p.background, in)), count.c_str());
      }
      if (in)
        draw->AddRect({min.x - 1.5f, min.y - 1.5f}, {max.x + 1.5f, max.y + 1.5f}, to_u32(p.text), 2,
                      0, 1);
    } else {
      const ImVec2 c{(min.x + max.x) / 2, top + 102};
      draw->AddCircleFilled(c, 4, to_u32(dim(p.text_weak, in)));
      if (in) draw->AddCircle(c, 6.5f, to_u32(p.text), 0, 1);
      if (hit.labelled) {
        // A lone entry shows its title, a group shows how many entries it holds.
        const std::string text =
            hit.mark.entries.size() == 1
                ? core::mark_representative(hit.mark).title
                : tr_format(tr(language, "diagTimelineRolloutGroup"),
                            {{"count", std::to_string(hit.mark.entries.size())}});
        const float h = font->CalcTextSizeA(11, FLT_MAX, 0, "M").y;
        // Cuts the label off 5 before the next mark's centre, just short of that dot's left edge.
        draw->PushClipRect({c.x, top}, {hit.label_end, top + 116}, true);
        draw->AddText(font, 11, {c.x + 7, c.y - h / 2}, to_u32(in ? p.text : dim(p.text_weak, in)),
                      text.c_str());
        draw->PopClipRect();
      }
    }
  }
}

std::optional<TimelineSelection> read_selection(platform::ui::UiMemory& memory) {
  if (const auto* s = memory.get<TimelineSelection>(selected_id)) return *s;
  return std::nullopt;
}

}  // namespace

// [SECTION] The view

void draw_timeline(platform::ui::Frame& frame, Language language, DiagState& state,
                   const DiagSelection& selection, const DiagViewModel& model) {
  // The answer must not be null. Its timeline may hold an error instead of a value, and the null
  // pointer below stands for that case.
  const core::DiagAnswer& answer = *model.answer;
  const auto window_seconds = static_cast<std::int64_t>(model.window_seconds());
  const core::HistoryTimeline* timeline = answer.timeline ? &answer.timeline->timeline : nullptr;
  std::int64_t now = now_unix_ms();
  // The window ends at the time the timeline was generated, so marks do not drift as the clock
  // runs. The clock is used if there is no timeline or its time does not parse.
  if (timeline)
    if (auto at = core::rfc3339_ms(timeline->generated_at)) now = *at;
  const std::int64_t window_start = now - window_seconds * 1000;
  const std::string zoom = zoom_id(zoom_base, window_seconds);

  const std::string hint(tr(language, "diagTimelineHint"));
  // Zoom is offered only when there is a timeline to zoom. The last argument leaves out the window
  // chips in both cases.
  if (timeline)
    window_zoom_bar(frame, language, state, hint, ZoomArgs{zoom, window_start, now}, false);
  else
    window_zoom_bar(frame, language, state, hint, std::nullopt, false);
  // Checked before the missing timeline, so the loading line is shown rather than an error while
  // history is still pending.
  if (model.window_history_pending()) {
    loading_line(frame, tr(language, "diagHistoryLoading"));
    return;
  }
  if (!timeline) {
    styled_text(frame, tr(language, "diagTimelineUnavailableShort"));
    styled_label(frame, answer.timeline.error(),
                 {.size = 11, .colour = current_palette().text_weak});
    retry_row(frame, state, language, selection);
    return;
  }
  // Errors here do not stop the view; the entries that did arrive are still drawn below them.
  for (const std::string& error : timeline->errors)
    styled_label(frame, tr_format(tr(language, "diagPartialCollection"), {{"error", error}}),
                 {.size = 11, .colour = current_palette().error});
  // Leaves before the presets are looked at, so they are not applied while there are no entries.
  if (timeline->entries.empty()) {
    styled_text(frame, tr_format(tr(language, "diagTimelineEmpty"),
                                 {{"window", format_window(language, window_seconds)}}));
    return;
  }
  collector_notice(frame, language, state, model.contexts());
  const core::TimelineSourceIndex& sources = answer.timeline->sources;
  std::int64_t from_cluster = 0;
  for (const auto& entry : timeline->entries)
    if (core::object_key_index(sources, entry) == 2) ++from_cluster;
  if (from_cluster > 0)
    small_text_owned(frame, tr_plural(language, "diagTimelineFromCluster", from_cluster));

  if (auto value = preset_once(frame, state.presets.zoom, "TARVELIN_DIAG_ZOOM", "timeline")) {
    char* end = nullptr;
    const double z = std::strtod(value->c_str(), &end);
    // Accepts a full number strictly between 0 and 1, the share of the window to keep up to now.
    // For a one-day window, 0.5 shows the last 12 hours.
    if (end != value->c_str() && *end == '\0' && z > 0 && z < 1)
      store_zoom(frame.memory, zoom,
                 ZoomPair{static_cast<double>(now) - z * static_cast<double>(now - window_start),
                          static_cast<double>(now)});
  }
  if (auto value = preset_once(frame, state.presets.select, "TARVELIN_DIAG_SELECT", "timeline")) {
    for (const auto& entry : timeline->entries)
      if (entry.object.find(*value) != std::string::npos) {
        // Takes the first entry whose object contains the text, then stops. The read below
        // follows, so the selection takes effect in this same frame.
        frame.memory.insert(selected_id,
                            TimelineSelection{entry.context, entry.namespace_name, entry.object});
        break;
      }
  }
  std::optional<TimelineSelection> chosen = read_selection(frame.memory);
  if (chosen && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    frame.memory.remove(selected_id);
    chosen.reset();
  }
  const VisibleRange visible = visible_range(window_start, now, stored_zoom(frame.memory, zoom));

  const float width = std::max(ImGui::GetContentRegionAvail().x, 240.0f);
  ImGui::InvisibleButton("diag-timeline-plot", {width, 134});
  const ImVec2 top_left = ImGui::GetItemRectMin();
  // Takes off the 96 for the labels and 4 at the right edge: a width of 500 leaves a plot of 400.
  const float plot_width = std::max(width - 100, 60.0f);
  const bool plot_hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  // hovered and shown below point into this vector, so it has to stay unchanged until the details
  // are drawn.
  const std::vector<TimelineHit> hits =
      timeline_hits(timeline->entries, visible, top_left, plot_width);
  const TimelineHit* hovered = plot_hovered ? hit_at(hits, ImGui::GetIO().MousePos) : nullptr;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // A click on empty plot clears the selection. A click on a mark selects its representative's
  // object, and if that object is already selected it is queued in row_actions instead.
  if (clicked) {
    if (!hovered) {
      frame.memory.remove(selected_id);
      chosen.reset();
    } else if (chosen && representative_is(hovered->mark, *chosen)) {
      const auto& entry = core::mark_representative(hovered->mark);
      // If the entry's object does not parse into a reference, nothing is queued and the selection
      // stays.
      if (auto object = parse_object_ref(entry.context, entry.namespace_name, entry.object))
        state.row_actions.push_back(clone_object_ref(*object));
    } else {
      const auto& entry = core::mark_representative(hovered->mark);
      chosen = TimelineSelection{entry.context, entry.namespace_name, entry.object};
      frame.memory.insert(selected_id, *chosen);
    }
  }
  time_axis(frame, zoom, window_start, now, top_left.x + 96, plot_width);
  paint(frame, language, hits, top_left, plot_width, chosen);
  timeline_now_marker(frame, language, {top_left.x + 96, top_left.y},
                      {top_left.x + 96 + plot_width, top_left.y + 116}, visible.start, visible.end,
                      visible.end == now);
  ImGui::Separator();

  // Hover outranks the selection. A selected object that represents no mark in the visible range
  // gives null, and the hint is shown although the selection is kept.
  const TimelineHit* shown =
      hovered ? hovered : (chosen ? latest_selected_mark(hits, *chosen) : nullptr);
  if (!shown) {
    small_text(frame, tr(language, "diagTimelineHoverSelectHint"));
    return;
  }
  const core::StoredTimelineEntry& entry = core::mark_representative(shown->mark);
  // An entry whose time does not parse is placed at the end of the visible range.
  const std::int64_t entry_ms = core::rfc3339_ms(entry.at).value_or(visible.end);
  std::optional<ObjectSelection> selected;
  if (chosen) selected = ObjectSelection{chosen->context, chosen->namespace_name, chosen->object};
  timeline_mark_details(frame, entry, entry_ms, language, shown->mark, sources, selected);
  styled_label(frame, entry.detail.empty() ? entry.title : entry.detail,
               {.size = 11, .colour = current_palette().text_weak});
}

void timeline_section(platform::ui::Frame& frame, const SectionInputs& inputs) {
  draw_timeline(frame, inputs.language, inputs.state, inputs.selection, inputs.model);
}

}  // namespace tarvelin::app

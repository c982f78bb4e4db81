/*
 * Draws one band per pod, cut into coloured segments over a time window, together with the chip
 * and zoom bar that the timeline view also calls. Each frame state_bands_section settles the
 * report time and window start, draws the bar, and returns early while history is pending, failed
 * or empty; otherwise it paints at most twenty rows and then the details of the segment under the
 * pointer. The zoom, the selected row, the row hovered last frame and the built rows stay in
 * frame.memory under string ids. Presets are applied before the zoom and selection are read, and
 * the rows are drawn before the details, because band_row fills the Hovered they use.
 */
#include "app/diagnosis/sections/state_bands_section.hpp"

// Index of this file:
// [SECTION] Shared pieces: report time, window and zoom bar, segment paint
// [SECTION] Legend and hover details
// [SECTION] The section

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/diagnosis/shared/time_axis.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_texts.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

// [SECTION] Shared pieces: report time, window and zoom bar, segment paint

std::int64_t report_now_ms(const core::ClusterDiagnostics& report) {
  // A parsed report time is the same on every frame, so the rows cached by state_bands_section can
  // be reused. The clock fallback moves, and that cache is keyed on the result.
  if (auto at = core::rfc3339_ms(report.generated_at)) return *at;
  return now_unix_ms();
}

Rgba scaled(Rgba colour, float factor) {
  // Rounds to the nearest step, then clamps before the narrowing cast, so a factor above 1
  // saturates instead of wrapping. For example 201 * 0.5 gives 101, and 200 * 1.5 gives 255.
  const auto channel = [&](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * factor), 0L, 255L));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

namespace {

// In seconds, the unit of state.window: one hour, six hours, then 1, 7, 30 and 90 days.
constexpr std::array<std::int64_t, 6> window_lengths{3600,    21'600,    86'400,
                                                     604'800, 2'592'000, 7'776'000};

bool window_chip(platform::ui::Frame& frame, std::string_view label, std::string_view id,
                 bool selected) {
  const Palette& palette = current_palette();
  // The push here and the pop after the button hang on the same flag. ImGui's style stack would
  // end up unbalanced if only one of them ran.
  if (selected)
    ImGui::PushStyleColor(ImGuiCol_Button, premultiplied_to_vec4(selection_fill(palette)));
  const bool clicked = small_button(frame, label, id);
  if (selected) ImGui::PopStyleColor();
  return clicked;
}

}  // namespace

void window_zoom_bar(platform::ui::Frame& frame, Language language, DiagState& state,
                     std::optional<std::string_view> note, const std::optional<ZoomArgs>& zoom,
                     bool window_chips) {
  // A click changes state.window inside the loop, so chips already drawn this frame keep their old
  // highlight until the next one. The SameLine after each chip leaves the line open for the zoom
  // text or the note.
  if (window_chips)
    for (std::int64_t seconds : window_lengths) {
      const std::string label = format_window(language, seconds);
      const std::string id = "diag-window-chip/" + std::to_string(seconds);
      if (window_chip(frame, label, id, state.window == seconds)) state.window = seconds;
      ImGui::SameLine();
    }
  if (zoom) {
    const VisibleRange range =
        visible_range(zoom->window_start, zoom->now, stored_zoom(frame.memory, zoom->id));
    // A visible range equal to the full window counts as not zoomed, whether or not a zoom is
    // stored.
    if (range == VisibleRange{zoom->window_start, zoom->now}) {
      small_text(frame, tr(language, "diagZoomHint"));
    } else {
      // Storing nullopt clears the zoom. The range was read before the button, so the label beside
      // it still shows the old span for this one frame.
      if (small_button(frame, tr(language, "diagZoomReset"), std::string(zoom->id) + "/reset"))
        store_zoom(frame.memory, zoom->id, std::nullopt);
      ImGui::SameLine();
      // Labelled for the span shown, so a range of days says its days.
      const auto span =
          static_cast<std::uint64_t>(std::max<std::int64_t>(range.end - range.start, 0));
      // The span was floored at zero before its unsigned cast, since a negative difference would
      // turn into a huge one and mislead the label format.
      small_text_owned(frame, tr_format(tr(language, "diagZoomedRange"),
                                        {{"from", format_time_label(range.start, span)},
                                         {"to", format_time_label(range.end, span)}}));
    }
    if (note) ImGui::SameLine();
  }
  if (note) small_text(frame, *note);
  // With neither zoom text nor note, nothing has closed the line the chips left open, so it is
  // ended here.
  if (!zoom && !note) ImGui::NewLine();
  add_space(4);
}

void band_state_color(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view state) {
  const Palette& p = current_palette();
  const auto fill = [&](Rgba colour) { draw->AddRectFilled(min, max, to_u32(colour)); };
  // Names are matched exactly, case included. Each match fills the rectangle and leaves, so text
  // that matches none of them reaches the hatching below.
  if (state == "Ready") return fill(p.ok);
  if (state == "Failed" || state == "Waiting") return fill(p.error);
  if (state == "NotReady") return fill(p.warning);
  if (state == "Pending") return fill(scaled(p.warning, 0.5f));
  if (state == "Succeeded") return fill(scaled(p.text_weak, 0.4f));
  fill(p.raised);
  const float h = max.y - min.y;
  const ImU32 hatch = to_u32(scaled(p.text_weak, 0.45f));
  draw->PushClipRect(min, max, true);
  // Strokes rise to the right by the band's own height, 5 apart. The first starts one height left
  // of the band so the top left corner is hatched too: a band 12 high starts at min.x - 12. The
  // clip rectangle cuts off what sticks out at both ends.
  for (float x = min.x - h; x < max.x; x += 5) draw->AddLine({x, max.y}, {x + h, min.y}, hatch, 1);
  draw->PopClipRect();
}

// [SECTION] Legend and hover details

void band_legend(platform::ui::Frame& frame, Language language,
                 const std::vector<std::string>& states) {
  for (const std::string& state : states) {
    // Read before the Dummy, which moves the cursor. The Dummy only reserves the swatch's width in
    // the layout; the swatch itself goes straight to the draw list.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({16, 8});
    const float line = ImGui::GetTextLineHeight();
    // Centres the 8 high swatch on the text line: a line height of 14 moves it down by 3. The
    // floor keeps it from rising above the line with a very small font.
    const ImVec2 min{at.x, at.y + std::max(0.0f, (line - 8) / 2)};
    band_state_color(ImGui::GetWindowDrawList(), min, {min.x + 16, min.y + 8}, state);
    ImGui::SameLine();
    small_text(frame, state_band_label(language, state));
    ImGui::SameLine(0, 6);
  }
  // Ends the line that the last SameLine in the loop left open.
  ImGui::NewLine();
}

void band_hover_details(platform::ui::Frame& frame, const BandRow& row, Language language,
                        const BandSegment& segment, std::int64_t interval_seconds) {
  styled_label(frame, row.pod, {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine();
  small_text(frame, row.namespace_name);
  ImGui::SameLine();
  styled_label(frame, state_band_label(language, segment.state),
               {.size = 13, .colour = {}, .wrap = false});
  if (!segment.reason.empty()) {
    ImGui::SameLine();
    styled_label(frame, segment.reason,
                 {.size = 11, .colour = current_palette().text_weak, .wrap = false});
  }
  ImGui::SameLine();
  // Segment times are in milliseconds and format_age is given seconds, so a segment 90,000 long is
  // passed as 90.
  const std::string lasted = tr_format(
      tr(language, "diagBandsFor"),
      {{"duration",
        format_age(language, static_cast<double>(segment.end - segment.start) / 1000.0)}});
  small_text_owned(frame, format_clock(segment.start) + ", " + lasted);
  ImGui::SameLine();
  small_text_owned(frame, tr_format(tr(language, "diagBandsApprox"),
                                    {{"seconds", std::to_string(interval_seconds)}}));
}

// [SECTION] The section

namespace {

// Identifies a row by value, because a pointer to a BandRow would dangle once the cached rows are
// rebuilt. All three fields are needed, as pods in different contexts or namespaces can share a
// name.
struct BandKey {
  std::string context;
  std::string namespace_name;
  std::string pod;
  friend bool operator==(const BandKey&, const BandKey&) = default;
};

// The answer, start and now form the cache key; rows and legend are derived from them. The weak
// pointer lets an old answer be freed while its rows are still cached.
struct BandCache {
  std::weak_ptr<const core::DiagAnswer> answer;
  std::int64_t start = 0;
  std::int64_t now = 0;
  std::vector<BandRow> rows;
  std::vector<std::string> legend;
};

constexpr std::string_view selected_id = "diag-state-selected";
constexpr std::string_view hovered_id = "diag-state-hovered";
// Rows past this count are not drawn, only counted in a line at the end of the section.
constexpr std::size_t drawn_rows = 20;
// Distance from a row's left edge to its track. The now marker under the rows uses the same
// offset, so the two must change together.
constexpr float name_width = 200;

BandKey key_of(const BandRow& row) { return {row.context, row.namespace_name, row.pod}; }

std::optional<BandKey> read_key(platform::ui::UiMemory& memory, std::string_view id) {
  if (const BandKey* key = memory.get<BandKey>(id)) return *key;
  return std::nullopt;
}

// Takes an optional so that writing "none" removes the entry, which is how the selection and the
// hover are cleared.
void write_key(platform::ui::UiMemory& memory, std::string_view id, std::optional<BandKey> key) {
  if (key)
    memory.insert(id, std::move(*key));
  else
    memory.remove(id);
}

void apply_presets(platform::ui::Frame& frame, const DiagStartPresets& presets,
                   const std::vector<BandRow>& rows, const std::string& zoom,
                   std::int64_t window_start, std::int64_t now) {
  if (auto value = preset_once(frame, presets.zoom, "TARVELIN_DIAG_ZOOM", "state")) {
    char* end = nullptr;
    const double z = std::strtod(value->c_str(), &end);
    // The whole text must be a number strictly between 0 and 1. Empty text, "0.5x", 0, 1 and NaN
    // all fail and leave the zoom as it was.
    if (end != value->c_str() && *end == '\0' && z > 0 && z < 1) {
      const double span = static_cast<double>(now - window_start);
      // The preset is the share of the window to keep, counted back from now. With a window of
      // 3,600,000 ms, 0.25 shows the last 900,000 ms.
      store_zoom(frame.memory, zoom,
                 ZoomPair{static_cast<double>(now) - z * span, static_cast<double>(now)});
    }
  }
  if (auto value = preset_once(frame, presets.select, "TARVELIN_DIAG_SELECT", "state")) {
    // Matches any part of the pod name and takes the first row in list order. With no match the
    // stored selection is left alone.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const BandRow& row) {
      return row.pod.find(*value) != std::string::npos;
    });
    if (found != rows.end()) write_key(frame.memory, selected_id, key_of(*found));
  }
}

// Points into the cached rows, so it may be used only within the frame that filled it. Both
// pointers are set together.
struct Hovered {
  const BandRow* row = nullptr;
  const BandSegment* segment = nullptr;
};

// One band; returns whether the pointer was over it.
bool band_row(platform::ui::Frame& frame, const SectionInputs& in, const BandRow& row,
              const std::optional<BandKey>& selection, const std::optional<BandKey>& focus,
              VisibleRange visible, const std::string& zoom, std::int64_t window_start,
              std::int64_t now, Hovered& hovered) {
  const Palette& palette = current_palette();
  const BandKey key = key_of(row);
  // Every row names its button "band", so the three pushed IDs are what keep the rows apart in
  // ImGui. They must be matched by the three pops at the end.
  ImGui::PushID(row.context.c_str());
  ImGui::PushID(row.namespace_name.c_str());
  ImGui::PushID(row.pod.c_str());
  // The floor of 360 leaves a track at least 160 wide beside the 200 for the name, even in a
  // narrow panel.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 360.0f);
  ImGui::InvisibleButton("band", {width, 16},
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // These queries describe the last submitted item, so they must come before any other widget is
  // added.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const bool over = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  const bool secondary = context_menu_requested();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A row out of sight paints nothing: a month of bands is hundreds of
  // segments a row.
  const bool in_sight = ImGui::IsItemVisible();
  // Painted first, since the draw list stacks in call order and the name and track must lie on
  // top.
  if (in_sight && (over || selection == key)) draw->AddRectFilled(min, max, to_u32(palette.raised));

  ImFont* font = frame.fonts.get(platform::ui::FontStyle::Regular, 11);
  if (!font) font = ImGui::GetFont();
  if (in_sight) {
    const std::string name = core::ellipsize_middle(row.pod, 28);
    const ImVec2 text_size = font->CalcTextSizeA(11, FLT_MAX, 0, name.c_str());
    // The clip stops 8 short of the track, so a name that is still too wide after shortening
    // cannot run into it.
    draw->PushClipRect(min, {std::min(max.x, min.x + 192), max.y}, true);
    draw->AddText(font, 11, {min.x, min.y + (16 - text_size.y) / 2}, to_u32(palette.text),
                  name.c_str());
    draw->PopClipRect();
  }

  const ImVec2 track_min{min.x + name_width, min.y + 2};
  const ImVec2 track_max{max.x, max.y - 2};
  const float track_width = track_max.x - track_min.x;
  if (in_sight) draw->AddRectFilled(track_min, track_max, to_u32(palette.surface));
  // At least 1, because the segment positions below divide by it.
  const double span = static_cast<double>(std::max<std::int64_t>(visible.end - visible.start, 1));
  const float w = std::max(track_width, 1.0f);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  for (const BandSegment& segment : row.segments) {
    if (!in_sight) break;
    if (segment.end < visible.start || segment.start > visible.end) continue;
    // Maps a time to its share of the visible range. With 1000 to 5000 visible, 2000 gives 0.25
    // and 6000 is held at 1, so a segment that crosses an edge is cut there.
    const auto f = [&](std::int64_t t) {
      return static_cast<float>(
          std::clamp(static_cast<double>(t - visible.start) / span, 0.0, 1.0));
    };
    const float x0 = track_min.x + f(segment.start) * w;
    // A segment is at least 0.4% of the track wide, 4 on a track of 1000, so a brief state can
    // still be seen and pointed at.
    const float x1 = std::max(track_min.x + f(segment.end) * w, x0 + 0.004f * track_width);
    band_state_color(draw, {x0, track_min.y}, {x1, track_max.y}, segment.state);
    // Widened segments can overlap the next one. The last match wins, which is also the one
    // painted on top.
    if (over && mouse.x >= x0 && mouse.x <= x1 && mouse.y >= track_min.y &&
        mouse.y <= track_max.y) {
      hovered.row = &row;
      hovered.segment = &segment;
    }
  }
  // Dims the other rows with a partly transparent coat of the background colour. It has to follow
  // the segments, or they would cover it.
  if (in_sight && focus && *focus != key)
    draw->AddRectFilled(min, max, to_u32(scaled(palette.background, 0.65f)));
  if (over) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  const DiagObjectRef object{row.context, "Pod", row.pod, row.namespace_name};
  // The first click selects the row, and a click on the row already selected queues its object in
  // row_actions. The selection was read before the rows were drawn, so one click cannot do both.
  if (clicked) {
    if (selection == key)
      in.state.row_actions.push_back(clone_object_ref(object));
    else
      write_key(frame.memory, selected_id, key);
  }
  time_axis(frame, zoom, window_start, now, track_min.x, track_width);
  // Called before the pops, so any ImGui ID made from the menu's name differs from row to row.
  object_context_menu(frame, secondary, in.language, in.state, object, std::nullopt,
                      "diag-state-menu");
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  // True over the name as well as the track, so pointing at a name brings the row into focus
  // without choosing a segment.
  return over;
}

}  // namespace

void state_bands_section(platform::ui::Frame& frame, const SectionInputs& in) {
  const Language language = in.language;
  // The answer must not be null here; it is dereferenced unchecked.
  const core::DiagAnswer& answer = *in.model.answer;
  const auto window_seconds = static_cast<std::int64_t>(in.model.window_seconds());
  const std::int64_t now = report_now_ms(answer.report);
  const std::int64_t window_start = band_window_start_ms(now, window_seconds);
  const std::string zoom = zoom_id("diag-state-zoom", window_seconds);

  // Kept in a local string because the optional note passed to the bar is only a view of it.
  const std::string shared_note = std::string(tr(language, "diagBandsSharedWindow"));
  window_zoom_bar(frame, language, in.state,
                  in.standalone ? std::nullopt : std::optional<std::string_view>(shared_note),
                  ZoomArgs{zoom, window_start, now});
  const std::string window_text = format_window(language, window_seconds);
  if (window_seconds > state_history_bound_seconds)
    small_text_owned(frame,
                     tr_format(tr(language, "diagBandsWindowClamped"),
                               {{"covered", format_window(language, state_history_bound_seconds)},
                                {"window", window_text}}));

  // The bar is drawn before the early returns, so another window can be chosen while history loads
  // or after it fails.
  if (in.model.window_history_pending()) {
    loading_line(frame, tr(language, "diagHistoryLoading"));
    return;
  }
  if (!answer.pod_states) {
    history_store_error_notice(frame, language, in.state, in.selection, answer.pod_states.error());
    return;
  }
  const core::PodStateBands& bands = *answer.pod_states;
  const auto interval_seconds = static_cast<std::int64_t>(
      std::llround(static_cast<double>(bands.sample_interval_ms) / 1000.0));
  const std::string interval_text = format_age(language, static_cast<double>(interval_seconds));
  // Parsing every segment's times each frame costs tens of milliseconds with
  // hundreds of pods: the rows are kept while the answer and window stay.
  BandCache& cache = frame.memory.get_or_insert<BandCache>("diag-state-rows");
  // If the old answer has been freed, lock gives null and the rows are rebuilt, even if the new
  // answer sits at the same address.
  if (cache.answer.lock().get() != in.model.answer.get() || cache.start != window_start ||
      cache.now != now) {
    cache = BandCache{
        in.model.answer, window_start, now, build_state_band_rows(bands, window_start, now), {}};
    cache.legend = band_legend_states(cache.rows);
  }
  // Refers into frame.memory while later code inserts and removes other ids there, so it relies on
  // stored values not being moved by that.
  const std::vector<BandRow>& rows = cache.rows;

  if (rows.empty()) {
    if (bands.collecting)
      styled_text(frame, tr_format(tr(language, "diagBandsEmpty"),
                                   {{"window", window_text}, {"interval", interval_text}}));
    else
      styled_text(frame, tr(language, "diagBandsPaused"));
    local_history_notice(frame, language, in.state, in.model.contexts());
    return;
  }
  collector_notice(frame, language, in.state, in.model.contexts());
  for (const std::string& error : bands.errors)
    styled_label(frame, tr_format(tr(language, "diagPartialCollection"), {{"error", error}}),
                 {.size = 11, .colour = current_palette().error});
  band_legend(frame, language, cache.legend);
  apply_presets(frame, in.state.presets, rows, zoom, window_start, now);

  std::optional<BandKey> selection = read_key(frame.memory, selected_id);
  // The false turns off key repeat. The stored key and the local copy are both cleared, so the
  // rows drawn below already appear unselected.
  if (selection && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    selection.reset();
    write_key(frame.memory, selected_id, std::nullopt);
  }
  const VisibleRange visible = visible_range(window_start, now, stored_zoom(frame.memory, zoom));
  // The row under the pointer is known only after the rows are drawn, but dimming needs it while
  // drawing. Last frame's hover is used instead, one frame late, and outranks the selection.
  const std::optional<BandKey> previous_hover = read_key(frame.memory, hovered_id);
  const std::optional<BandKey> focus = previous_hover ? previous_hover : selection;

  Hovered hovered;
  std::optional<BandKey> hovered_key;
  const std::size_t count = std::min(rows.size(), drawn_rows);
  for (std::size_t i = 0; i < count; ++i)
    if (band_row(frame, in, rows[i], selection, focus, visible, zoom, window_start, now, hovered))
      hovered_key = key_of(rows[i]);
  // Written even when no row was hovered: that removes the entry, and the next frame's focus falls
  // back to the selection.
  write_key(frame.memory, hovered_id, hovered_key);

  const float axis_width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy({axis_width, 18});
  const ImVec2 axis_min = ImGui::GetItemRectMin();
  const ImVec2 axis_max = ImGui::GetItemRectMax();
  timeline_now_marker(frame, language, {axis_min.x + name_width, axis_min.y},
                      {axis_max.x, axis_min.y}, visible.start, visible.end, visible.end == now);
  ImGui::Separator();

  // The rows are not rebuilt between the loop and this point, so the pointers in hovered are still
  // valid.
  if (hovered.segment)
    band_hover_details(frame, *hovered.row, language, *hovered.segment, interval_seconds);
  else
    small_text(frame, tr(language, "diagBandsHoverSelectHint"));
  small_text_owned(frame,
                   tr_format(tr(language, "diagBandsPrecision"), {{"interval", interval_text}}));
  small_text(frame, tr(language, "diagBandsUnobserved"));
  if (bands.earliest_observation_at)
    small_text_owned(
        frame, tr_format(tr(language, "diagBandsSince"),
                         {{"time", format_relative_age(language, *bands.earliest_observation_at,
                                                       now_unix_ms())}}));
  if (rows.size() > drawn_rows)
    small_text_owned(frame, tr_plural(language, "diagBandsMoreRows",
                                      static_cast<std::int64_t>(rows.size() - drawn_rows)));
  if (bands.truncated)
    styled_label(frame, tr(language, "diagBandsTruncatedSpans"),
                 {.size = 11, .colour = current_palette().warning});
}

}  // namespace tarvelin::app

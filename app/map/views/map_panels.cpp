/*
 * Draws the panels around the map: toolbar, filter bar, pickers, attention list, dense notice,
 * legend and empty states. Widgets are submitted anew each frame and write their result straight
 * into GraphMapPanel or the flags passed in, while context changes, refreshes and the ReplicaSet
 * option go to the panel's reader as requests. The attention list only returns what was clicked,
 * and apply_attention_requests carries it out. Rows of controls share one FlowRow, whose next()
 * must run right before the item it makes room for.
 */
#include "app/map/views/map_panels.hpp"

// Index of this file
// [SECTION] Small drawing helpers
// [SECTION] Toolbar
// [SECTION] Filter bar and pickers
// [SECTION] Attention list
// [SECTION] Too-dense notice
// [SECTION] Legend strip
// [SECTION] Empty states

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/map/layout/map_layout.hpp"
#include "app/map/model/map_views.hpp"
#include "app/map/scene/gpu3d.hpp"
#include "app/map/scene/scene3d.hpp"
#include "app/map/views/map_tab.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// [SECTION] Small drawing helpers

void FlowRow::next(float width) {
  // The first item of a row has nothing to stand beside, so it only clears the flag.
  if (std::exchange(first_, false)) return;
  // Both edges are in screen coordinates. The left one comes from the item submitted last, so
  // nothing else may be submitted between the previous control and this call.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float after = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
  // ImGui has already moved to a new line after the last item, so wrapping means doing nothing.
  // With a right edge of 800, a last item ending at 590 and a spacing of 8, a width of 200 stays
  // on the line (798) and 210 wraps (808).
  if (after + width <= right) ImGui::SameLine();
}

Rgba status_colour(const Palette& p, std::uint8_t rank) { return tone_colour(p, rank_tone(rank)); }

// Scales alpha along with the colour channels, so a factor below 1 also makes the colour more
// transparent. Halves round up: 255 at 0.5 becomes 127.5 and then 128. The clamp comes before the
// cast because converting an out-of-range float to an 8-bit integer is undefined.
Rgba scaled_colour(Rgba colour, float factor) {
  const auto scale = [factor](std::uint8_t c) {
    const float v = std::floor(static_cast<float>(c) * factor + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {scale(colour.r), scale(colour.g), scale(colour.b), scale(colour.a)};
}

// Without a colour the text keeps the style colour in force, so the push and the pop hang on the
// same condition. Passing both ends of the text lets a view without a terminating zero be drawn,
// and a percent sign is not read as a format.
void map_label(ui::Frame& frame, std::string_view text, float size, std::optional<Rgba> colour,
               bool strong, bool monospace) {
  FontScope font(frame, size, strong, monospace);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (colour) ImGui::PopStyleColor();
}

// Belongs to the item submitted just before the call, so it must follow its control directly.
// Disabled items count as hovered too; the 3D button relies on this to say why it cannot be used.
// Lines wrap at 30 font sizes, which is 390 pixels for a 13 pixel font.
void hover_text(std::string_view text) {
  if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  ui::text_dump_resume();
}

// The cursor is read before Dummy moves it on. Dummy reserves the square cell in the layout, and
// the circle is then painted into it without becoming an item of its own.
void status_dot(float cell, float radius, Rgba colour) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(cell, cell));
  const float line = ImGui::GetItemRectSize().y;
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(origin.x + cell / 2, origin.y + line / 2),
                                              radius, to_u32(colour), 16);
}

bool select_button(std::string_view label, bool selected, bool enabled) {
  const Palette& p = current_palette();
  // An unselected button gets a fully transparent fill and so looks like plain text until it is
  // hovered.
  ImGui::PushStyleColor(ImGuiCol_Button,
                        selected ? to_vec4(selection_fill(p)) : ImVec4(0, 0, 0, 0));
  ImGui::BeginDisabled(!enabled);
  // ImGui expects a zero-terminated label, which a string_view does not promise, hence the copy.
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  return clicked && enabled;
}

// ImGui builds the id from the part starting at "###" and shows only what stands before it. The
// widget thus keeps its identity, and with it its active state, when the language changes the
// visible text. Two widgets with the same key in one id scope would share an id.
std::string keyed(Language language, std::string_view key) {
  std::string label(tr(language, key));
  label += "###";
  label += key;
  return label;
}

// The direction is passed explicitly through the internal call, since the public Separator chooses
// it from the window's layout.
void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

void graph_status_line(ui::Frame& frame, std::string_view text) {
  add_space(24);
  const Palette& p = current_palette();
  // The text plus 18 for the spinner and 8 for the gap, used to centre the pair as one block. A
  // block wider than the space left starts at the current position instead of moving to the left
  // of it.
  const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + 18 + 8;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
  ImGui::BeginGroup();
  ui::spinner(frame.ui, 18, to_u32(p.text_weak));
  ImGui::SameLine();
  map_label(frame, text, 13, p.text_weak);
  ImGui::EndGroup();
}

namespace {

float label_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x +
         ImGui::GetStyle().FramePadding.x * 2;
}

bool flow_select(FlowRow& row, std::string_view label, bool selected, bool enabled = true) {
  row.next(label_width(label));
  return select_button(label, selected, enabled);
}

bool flow_button(FlowRow& row, const std::string& label) {
  row.next(label_width(label));
  return ImGui::Button(label.c_str());
}

void flow_separator(FlowRow& row) {
  row.next(1);
  vertical_separator();
}

}  // namespace

// [SECTION] Toolbar

void release_lost_3d(GraphMapPanel& panel) {
  // graph3d_owner holds the slot that last switched to 3D through the toolbar. When that is
  // another panel's slot, this one falls back from 3D; the value 255 switches nothing off. The
  // owner is loaded once so that both comparisons see the same value.
  const std::uint8_t owner = graph3d_owner.load();
  if (panel.show_3d && owner != 255 && owner != panel.slot) panel.show_3d = false;
}

std::uint64_t seconds_since(MapClock::time_point at, MapClock::time_point now) {
  // A start at or after now counts as zero. Without this a negative difference would turn into a
  // huge unsigned number. Parts of a second are cut off, so 1.9 seconds gives 1.
  if (now <= at) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
}

void context_choice_list(ui::Frame&, std::span<const std::string> contexts,
                         std::string_view current, std::optional<std::string>& picked) {
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const std::string& name = contexts[i];
    // Every row uses the same "##context" label, so the row number is what keeps the ids apart.
    ImGui::PushID(static_cast<int>(i));
    // The name is drawn as text over an unlabelled row, so no character of
    // it is read as part of an id.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // An empty current context marks no row, not even one whose name is empty. `picked` is written
    // only on a click, so the caller can tell a closed list from a choice.
    if (ImGui::Selectable("##context", !current.empty() && name == current, 0,
                          ImVec2(0, ImGui::GetTextLineHeight()))) {
      picked = name;
    }
    ImGui::SetCursorScreenPos(at);
    ImGui::TextUnformatted(name.c_str());
    ImGui::PopID();
  }
}

namespace {

// One entry of the view row; label and hint are translation keys, not text to show.
struct ViewButton {
  GraphView view;
  std::string_view label;
  std::string_view hint;
};

// The buttons appear in the order of this table.
constexpr ViewButton view_buttons[] = {
    {GraphView::Topology, "graphViewTopology", "graphViewTopologyHint"},
    {GraphView::Failures, "graphViewFailures", "graphViewFailuresHint"},
    {GraphView::TrafficPath, "graphViewTraffic", "graphViewTrafficHint"},
    {GraphView::Placement, "graphViewPlacement", "graphViewPlacementHint"},
    {GraphView::ConfigStorage, "graphViewConfig", "graphViewConfigHint"},
};

struct SizeButton {
  SizeMode mode;
  std::string_view label;
};

constexpr SizeButton size_buttons[] = {
    {SizeMode::Kind, "graphSizeKind"},
    {SizeMode::Cpu, "graphSizeCpu"},
    {SizeMode::Memory, "graphSizeMemory"},
    {SizeMode::Network, "graphSizeNetwork"},
};

void toolbar_views(ui::Frame& frame, FlowRow& row, GraphMapPanel& panel, Language language) {
  const Palette& p = current_palette();
  for (const ViewButton& button : view_buttons) {
    const bool current = panel.filter.view == button.view;
    FontScope font(frame, 13, current);
    // Together with the strong font, the full text colour marks the current view. The colour is
    // popped before the hover text so that the tooltip does not inherit it.
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current ? p.text : p.text_weak));
    if (flow_select(row, keyed(language, button.label), current)) panel.filter.view = button.view;
    ImGui::PopStyleColor();
    hover_text(tr(language, button.hint));
  }
}

// The three modes are stored in two flags: 2D means that neither show_3d nor bubbles is set. Each
// button therefore writes both flags, which keeps 3D and bubbles from being on together.
void toolbar_presentation(ui::Frame& frame, FlowRow& row, GraphMapPanel& panel, Language language) {
  // Read once, so the 3D button, its explanation and the controls after it agree within the frame.
  const bool gpu = graph3d_available.load();
  if (flow_select(row, keyed(language, "graphView2d"), !panel.show_3d && !panel.bubbles)) {
    panel.show_3d = false;
    panel.bubbles = false;
  }
  // Without a usable GPU the button is disabled and shown as unselected, even if show_3d is still
  // set.
  if (flow_select(row, keyed(language, "graphView3d"), gpu && panel.show_3d, gpu)) {
    panel.show_3d = true;
    panel.bubbles = false;
    // Takes over the 3D view. Another panel that still shows 3D notices the changed owner in its
    // own release_lost_3d and steps back.
    graph3d_owner.store(panel.slot);
  }
  if (!gpu) hover_text(tr(language, "graphNoGpu"));
  if (flow_select(row, keyed(language, "graphBubbles"), panel.bubbles)) {
    panel.bubbles = true;
    panel.bubbles_fit_pending = true;
    panel.show_3d = false;
  }
  hover_text(tr(language, "graphBubblesHint"));
  // The optional start time is also the on/off state: a value means that the sweep runs, and
  // clicking again removes it.
  if (flow_select(row, keyed(language, "graphSweep"), panel.sweep_started.has_value())) {
    if (panel.sweep_started) {
      panel.sweep_started.reset();
    } else {
      panel.sweep_started = ImGui::GetTime();
    }
  }
  hover_text(tr(language, "graphSweepHint"));
  // City and rotate matter only in 3D. Hiding them leaves their values alone, so they return as
  // they were.
  if (!gpu || !panel.show_3d) return;
  flow_separator(row);
  if (flow_select(row, keyed(language, "graphCity"), panel.city)) panel.city = !panel.city;
  hover_text(tr(language, "graphCityHint"));
  if (flow_select(row, keyed(language, "graphRotate"), panel.rotate)) panel.rotate = !panel.rotate;
  hover_text(tr(language, "graphRotateHint"));
  // The size choices are offered only while the city display is off.
  if (panel.city) return;
  flow_separator(row);
  const std::string_view size_label = tr(language, "graphSizeBy");
  row.next(ImGui::CalcTextSize(size_label.data(), size_label.data() + size_label.size()).x);
  map_label(frame, size_label, 12, current_palette().text_weak);
  for (const SizeButton& button : size_buttons) {
    if (flow_select(row, keyed(language, button.label), panel.size_mode == button.mode)) {
      panel.size_mode = button.mode;
    }
    hover_text(tr(language, "graphSizeHint"));
  }
}

// Before the first read result there is nothing to show. Several contexts give a combo box, a
// single one with a name gives a plain label, and otherwise the group is left out with its
// separator.
void toolbar_context(ui::Frame& frame, FlowRow& row, GraphMapPanel& panel, Language language) {
  if (!panel.latest) return;
  const ReadResult& latest = *panel.latest;
  const std::string current = latest.context.value_or(std::string());
  if (latest.contexts.size() > 1) {
    flow_separator(row);
    row.next(200);
    ImGui::SetNextItemWidth(200);
    std::optional<std::string> picked;
    if (ImGui::BeginCombo("##graph-context", current.c_str())) {
      context_choice_list(frame, latest.contexts, current, picked);
      ImGui::EndCombo();
      // This runs only when the combo was open, like EndCombo, which ImGui allows only after
      // BeginCombo returned true.
      ui::text_dump_resume();
    }
    hover_text(tr(language, "context"));
    // Picking the context already in use sends no request. A real change drops the selection,
    // which was made in the old context, and clears view_moved as a fit does.
    if (picked && *picked != current) {
      send_read_request(panel.reader, {ReadRequest::SetContext{*picked}});
      panel.selected.reset();
      panel.view_moved = false;
    }
  } else if (!current.empty()) {
    flow_separator(row);
    row.next(ImGui::CalcTextSize(current.c_str()).x);
    map_label(frame, current, 11, current_palette().text_weak);
    hover_text(tr(language, "context"));
  }
}

void toolbar_read_state(ui::Frame& frame, FlowRow& row, GraphMapPanel& panel, Language language) {
  const Palette& p = current_palette();
  // The flag can change while the frame is drawn. One load keeps the disabled state, the click
  // check and the text below consistent with each other.
  const bool reading = panel.reader.reading->load();
  flow_separator(row);
  row.next(14 + ImGui::GetStyle().FramePadding.x * 2);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::BeginDisabled(reading);
  const bool refresh =
      icon_text_button(frame, icon_image(Icon::Refresh, p.text_weak), "##graph-refresh").clicked;
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  hover_text(tr(language, "refresh"));
  // A refresh is requested only when no read was running at the start of this group.
  if (refresh && !reading) send_read_request(panel.reader, {ReadRequest::Refresh{}});
  if (panel.reader_lost) {
    // Said for the map's life: a restart may have lost a read in between.
    const std::string_view restarted = tr(language, "graphReadRestarted");
    row.next(ImGui::CalcTextSize(restarted.data(), restarted.data() + restarted.size()).x);
    map_label(frame, restarted, 11, p.warning);
    hover_text(tr_format(tr(language, "graphReadRestartedHint"),
                         {{"count", std::to_string(panel.reader_restarts)}}));
  }
  if (reading) {
    row.next(12);
    ui::spinner(frame.ui, 12, to_u32(p.text_weak));
    // Either the newest result or the layout on screen may be the partial one, and each is enough
    // to show the count. The number comes from the newest model and is 0 while there is none.
    const bool partial =
        (panel.latest && panel.latest->partial) || (panel.layout && panel.layout->partial);
    if (partial) {
      const ModelPair* pair = latest_model(panel);
      const std::size_t count = pair ? pair->model->nodes.size() : 0;
      const std::string text =
          tr_format(tr(language, "graphReadSoFar"), {{"count", std::to_string(count)}});
      row.next(ImGui::CalcTextSize(text.c_str()).x);
      map_label(frame, text, 11, p.text_weak);
    }
    // The age of the last result is left out while a new read runs; the spinner takes its place.
    return;
  }
  if (!panel.latest) return;
  const std::string ago =
      tr_format(tr(language, "graphSecondsAgo"),
                {{"value", std::to_string(seconds_since(panel.latest->at, MapClock::now()))}});
  row.next(ImGui::CalcTextSize(ago.c_str()).x);
  map_label(frame, ago, 11, p.text_weak);
  // The hover text repeats the age and adds the refresh interval in whole seconds, but only when
  // automatic refresh is on.
  std::string hover = std::string(tr(language, "lastUpdate")) + ": " + ago;
  if (panel.latest->auto_refresh) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(panel.latest->refresh);
    hover += " (" + std::string(tr(language, "autoRefreshEvery")) + " " +
             std::to_string(secs.count()) + " " + std::string(tr(language, "seconds")) + ")";
  }
  hover_text(hover);
}

}  // namespace

// One FlowRow runs through all groups, so they wrap together as a single line of controls.
// release_lost_3d comes before the presentation buttons, so these already show the mode that is
// left after 3D was lost to another panel.
void graph_map_toolbar(ui::Frame& frame, GraphMapPanel& panel, Language language) {
  FlowRow row;
  toolbar_views(frame, row, panel, language);
  flow_separator(row);
  release_lost_3d(panel);
  toolbar_presentation(frame, row, panel, language);
  toolbar_context(frame, row, panel, language);
  toolbar_read_state(frame, row, panel, language);
}

// [SECTION] Filter bar and pickers

std::string namespaces_toggle_text(Language language, const GraphFilters& filter,
                                   std::size_t namespaces_in_model) {
  // With a selection the count is that of the picked names; without one it is the total in the
  // model, as an empty set means no restriction.
  if (!filter.namespaces.empty()) {
    return tr_format(tr(language, "graphNamespacesPicked"),
                     {{"count", std::to_string(filter.namespaces.size())}});
  }
  return tr_format(tr(language, "graphAllNamespaces"),
                   {{"count", std::to_string(namespaces_in_model)}});
}

std::string kinds_toggle_text(Language language, const GraphFilters& filter) {
  if (!filter.kinds.empty()) {
    return tr_format(tr(language, "graphKindsPicked"),
                     {{"count", std::to_string(filter.kinds.size())}});
  }
  return std::string(tr(language, "graphAllKinds"));
}

// The one field holds 0 for namespaces, 1 for kinds and 2 for closed, so at most one picker is
// open. With 0 open, clicking namespaces gives 2 and closes it, while clicking kinds gives 1 and
// swaps the pickers.
std::uint8_t toggle_picker(std::uint8_t open_picker, std::uint8_t picker) {
  return open_picker == picker ? 2 : picker;
}

void graph_filter_bar(ui::Frame& frame, GraphMapPanel& panel, Language language,
                      std::span<const NameCount> namespaces) {
  const Palette& p = current_palette();
  GraphFilters& filter = panel.filter;
  FlowRow row;
  row.next(200);
  ImGui::SetNextItemWidth(200);
  ImGui::InputTextWithHint("##graph-focus", tr_owned(language, "graphFocusPlaceholder").c_str(),
                           &filter.focus);
  // Text made of spaces alone counts as no focus, so the depth choices stay hidden for it.
  if (!trim_spaces(filter.focus).empty()) {
    const std::string_view label = tr(language, "graphNeighbourhood");
    row.next(ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
    map_label(frame, label, 11, p.text_weak);
    for (std::uint8_t depth = 1; depth <= 3; ++depth) {
      const std::string chip = std::to_string(depth) + "##graph-depth";
      if (flow_select(row, chip, filter.focus_depth == depth)) filter.focus_depth = depth;
    }
  }
  flow_separator(row);
  const std::string ns_text = namespaces_toggle_text(language, filter, namespaces.size());
  // The visible text changes with the count, so the fixed part after "###" keeps the id stable.
  // The button looks selected while its picker is open or its filter is in use, so a filter stays
  // noticeable after the picker closes.
  if (flow_select(row, ns_text + "###graph-namespaces",
                  !filter.namespaces.empty() || panel.open_picker == 0)) {
    panel.open_picker = toggle_picker(panel.open_picker, 0);
  }
  const std::string kind_text = kinds_toggle_text(language, filter);
  if (flow_select(row, kind_text + "###graph-kinds",
                  !filter.kinds.empty() || panel.open_picker == 1)) {
    panel.open_picker = toggle_picker(panel.open_picker, 1);
  }
  // Offered only when one of the two sets has entries, and clears just these; the focus text and
  // the hide options stay.
  if (!filter.namespaces.empty() || !filter.kinds.empty()) {
    if (flow_button(row, keyed(language, "graphClearFilters"))) {
      filter.namespaces.clear();
      filter.kinds.clear();
    }
  }
  flow_separator(row);
  const auto check = [&](std::string_view key, bool& value) {
    const std::string label = keyed(language, key);
    // The box is a square of one frame height, added to the width of the label.
    row.next(label_width(label) + ImGui::GetFrameHeight());
    return ImGui::Checkbox(label.c_str(), &value);
  };
  check("graphHideHealthy", filter.hide_healthy);
  check("graphHideConfigStorage", filter.hide_config_storage);
  // Unlike the two filters above, this option lives in the panel and is sent to the reader, and
  // only in the frame in which the box changes.
  if (check("graphCollapseReplicaSets", panel.collapse_replicasets)) {
    // A reader that ended is not told; the box keeps its value.
    (void)send_read_request(panel.reader,
                            {ReadRequest::SetCollapseReplicaSets{panel.collapse_replicasets}});
  }
  // Needs a selected object and is disabled without one, but its value is kept for the next
  // selection.
  if (flow_select(row, keyed(language, "graphForwardOnly"), panel.forward_only,
                  panel.selected.has_value())) {
    panel.forward_only = !panel.forward_only;
  }
}

// Keeps entries whose name contains the trimmed query, in their given order. Case is ignored for
// ASCII letters only: " Kube " finds "kube-system". A blank query returns the whole list.
std::vector<NameCount> picker_entries(std::span<const NameCount> list, std::string_view query) {
  const std::string needle = platform::text::ascii_lowercase(trim_spaces(query));
  std::vector<NameCount> out;
  for (const NameCount& entry : list) {
    if (needle.empty() ||
        platform::text::ascii_lowercase(entry.name).find(needle) != std::string::npos) {
      out.push_back(entry);
    }
  }
  return out;
}

// Adds a missing name and removes a present one, so a second click undoes the first.
void toggle_member(std::set<std::string, std::less<>>& set, const std::string& name) {
  if (const auto found = set.find(name); found != set.end()) {
    set.erase(found);
  } else {
    set.insert(name);
  }
}

namespace {

// Draws one row and reports a click on the box or on the name. It changes nothing itself: the set
// in the filter is the only record of what is chosen, and the caller toggles it.
bool picker_row(ui::Frame& frame, bool chosen, bool kind_icon, const NameCount& entry,
                std::size_t index) {
  const Palette& p = current_palette();
  ImGui::PushID(static_cast<int>(index));
  // The checkbox needs a bool to write to. This copy is thrown away, and the box is drawn from the
  // set again in the next frame.
  bool ticked = chosen;
  bool clicked = ImGui::Checkbox("##pick", &ticked);
  ImGui::SameLine();
  if (kind_icon) {
    ImageSource icon = kind_icon_image(entry.name);
    icon.size = ImVec2(14, 14);
    draw_image(frame, icon);
    ImGui::SameLine();
  }
  {
    FontScope font(frame, 12);
    const ImVec2 size = ImGui::CalcTextSize(entry.name.c_str());
    // The name is drawn as text; the selectable only takes the click.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##pick-name", false, 0, size)) clicked = true;
    ImGui::SetCursorScreenPos(at);
    ImGui::TextUnformatted(entry.name.c_str());
  }
  const std::string count = std::to_string(entry.count);
  {
    FontScope font(frame, 11);
    // Measured inside the font scope of the count, since the width needed to align it to the right
    // depends on that font size.
    const float width = ImGui::CalcTextSize(count.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text_weak));
    ImGui::TextUnformatted(count.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
  return clicked;
}

}  // namespace

void namespace_kind_picker(ui::Frame& frame, GraphMapPanel& panel, Language language,
                           const NamespaceKindCounts& counts) {
  // Any value above 1 means that no picker is open.
  if (panel.open_picker > 1) return;
  const Palette& p = current_palette();
  const bool kinds = panel.open_picker == 1;
  const float width = std::min(420.0f, ImGui::GetContentRegionAvail().x);
  ui::begin_framed({to_u32(p.surface), to_u32(p.border), 1.0f, 6.0f, ImVec2(6, 6)});
  ImGui::BeginGroup();
  std::vector<NameCount> entries;
  if (kinds) {
    // The kinds are listed in full, without a search field. In both cases the rows come from a
    // local copy, so toggling a name inside the loop does not touch the list being walked.
    entries = counts.kinds;
  } else {
    ImGui::SetNextItemWidth(width);
    ImGui::InputTextWithHint("##graph-picker-search",
                             tr_owned(language, "graphFilterNamespaces").c_str(),
                             &panel.picker_search);
    entries = picker_entries(counts.namespaces, panel.picker_search);
  }
  // Refers to the filter's own set, so a click takes effect without a separate step to confirm it.
  auto& chosen = kinds ? panel.filter.kinds : panel.filter.namespaces;
  const float row_height = ImGui::GetFrameHeightWithSpacing();
  // As tall as its rows, up to 200 pixels. With rows of 23, 5 entries give 119, while 10 would
  // need 234 and scroll within 200.
  const float height = std::min(200.0f, row_height * static_cast<float>(entries.size()) + 4);
  if (!entries.empty() && ImGui::BeginChild("graph-picker", ImVec2(width, height), false)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (picker_row(frame, chosen.contains(entries[i].name), kinds, entries[i], i)) {
        toggle_member(chosen, entries[i].name);
      }
    }
  }
  // ImGui wants EndChild after every BeginChild, whatever that returned. BeginChild is skipped for
  // an empty list, so the same condition guards this call.
  if (!entries.empty()) ImGui::EndChild();
  // Keeps the frame at its width when the search matches nothing.
  if (entries.empty()) ImGui::Dummy(ImVec2(width, 0));
  ImGui::EndGroup();
  ui::end_framed();
}

// [SECTION] Attention list

std::string attention_why(const core::TopologyNode& node) {
  // A failed object's card names what blocks it (ImagePullBackOff, Evicted);
  // its events' first reason may be a vaguer word ("Failed", "BackOff").
  if (node.status == "Failed" && node.detail && !node.detail->empty()) return *node.detail;
  // The collected reasons go before the full warnings, and the detail is the last resort. A
  // Pending node with the reason "BackOff" and some detail therefore shows "BackOff". With none of
  // them the result is empty.
  if (!node.warning_reasons.empty()) return node.warning_reasons.front();
  if (node.warnings && !node.warnings->empty()) return node.warnings->front().reason;
  if (node.detail) return *node.detail;
  return {};
}

// Gives "default/Pod/web-0" for a namespaced object and "Node/worker-1" for one without a
// namespace. The selection preset of apply_attention_requests uses this form.
std::string node_path(const core::TopologyNode& node) {
  if (node.namespace_name) return *node.namespace_name + "/" + node.kind + "/" + node.name;
  return node.kind + "/" + node.name;
}

namespace {

// The invisible button is the only item submitted here, and the triangle is merely painted over
// it. The caller can thus ask right after the call whether the item was clicked. An open block
// points down, a closed one to the right.
void attention_triangle(bool open, Rgba colour) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##attention-toggle", ImVec2(14, 14));
  const float cx = origin.x + 7, cy = origin.y + 7;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (open) {
    draw->AddTriangleFilled(ImVec2(cx - 4, cy - 2), ImVec2(cx + 4, cy - 2), ImVec2(cx, cy + 3),
                            to_u32(colour));
  } else {
    draw->AddTriangleFilled(ImVec2(cx - 2, cy - 4), ImVec2(cx + 3, cy), ImVec2(cx - 2, cy + 4),
                            to_u32(colour));
  }
}

}  // namespace

// Draws the list and returns what was clicked; `open` is the only state it changes. No entries
// means no frame at all. Each entry must be a valid index into the model's nodes and status ranks,
// as they are used here without a check.
AttentionRequests attention_panel(ui::Frame& frame, Language language,
                                  std::span<const std::size_t> entries, bool& open,
                                  const GraphModel& model, float available_height) {
  AttentionRequests requests;
  if (entries.empty()) return requests;
  const Palette& p = current_palette();
  // The border takes its colour from the first entry alone, so it shows the worst status only if
  // the list arrives with the worst entry first.
  const std::uint8_t worst = model.status_ranks[entries.front()];
  const Rgba stroke = scaled_colour(status_colour(p, worst), 0.6f);
  const float width = ImGui::GetContentRegionAvail().x;
  ui::begin_framed({to_u32(p.surface), to_u32(stroke), 1.0f, 6.0f, ImVec2(8, 4)});
  ImGui::BeginGroup();
  // An item without height stretches the group to the full width, less the padding of 8 on both
  // sides.
  ImGui::Dummy(ImVec2(std::max(0.0f, width - 16), 0));
  // Header: the triangle and the title flip the block; Diagnose all at the end.
  attention_triangle(open, p.text_weak);
  // Refers to the triangle's button, so it has to be asked before the next item is submitted.
  bool flip = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImGui::SameLine();
  {
    FontScope font(frame, 13, true);
    const std::string title = std::string(tr(language, "graphNeedsAttention")) + " (" +
                              std::to_string(entries.size()) + ")###attention-title";
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (ImGui::Button(title.c_str())) flip = true;
    ImGui::PopStyleColor();
  }
  {
    // The assistant takes one object at a time: the button says which.
    const std::string first = keyed(language, "graphDiagnoseFirst");
    // Measured from the translated text alone, without the id that keyed() appends, so that the
    // button ends near the right edge.
    const float button = label_width(tr(language, "graphDiagnoseFirst"));
    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - button - 8));
    if (ImGui::Button(first.c_str())) requests.diagnose = entries.front();
    if (ImGui::IsItemHovered()) {
      const std::string hint = tr_format(tr(language, "graphDiagnoseFirstHint"),
                                         {{"name", model.nodes[entries.front()].name}});
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(hint.c_str());
      ImGui::EndTooltip();
    }
  }
  // Applied after the whole header, so a click opens or closes the list within the same frame.
  if (flip) open = !open;
  if (open) {
    const std::size_t shown = std::min(entries.size(), attention_rows_shown);
    const float row = ImGui::GetFrameHeight() + 2;
    // A fifth of the available height but at least 48, and never more than the rows need. With 600
    // available the limit is 120: 3 rows of 25 take 81, while 10 rows would need 256 and scroll
    // within 120.
    const float height =
        std::min(std::max(0.2f * available_height, 48.0f), row * static_cast<float>(shown) + 6);
    if (ImGui::BeginChild("graph-attention-scroll", ImVec2(width - 16, height), false)) {
      ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 1));
      if (ImGui::BeginTable("graph-attention", 5, ImGuiTableFlags_SizingFixedFit)) {
        for (std::size_t i = 0; i < shown; ++i) {
          const std::size_t index = entries[i];
          const core::TopologyNode& node = model.nodes[index];
          const Rgba colour = status_colour(p, model.status_ranks[index]);
          // The rows repeat the same labels, so the row number keeps their ids apart.
          ImGui::PushID(static_cast<int>(i));
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          status_dot(10, 4, colour);
          ImGui::TableNextColumn();
          ImageSource icon = kind_icon_image(node.kind);
          icon.size = ImVec2(14, 14);
          draw_image(frame, icon);
          ImGui::SameLine();
          {
            FontScope font(frame, 12);
            // Only the drawn name is shortened; the hover text gives it in full.
            const std::string name = truncate_with_ellipsis(node.name, 48);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size = ImGui::CalcTextSize(name.c_str());
            // The selectable takes the click for the row's name, and the text is drawn over it
            // afterwards. The hover text has to come in between, while the selectable is still the
            // last item.
            if (ImGui::Selectable("##attention-name", false, 0, size)) requests.select = index;
            hover_text(node.name);
            ImGui::SetCursorScreenPos(at);
            ImGui::TextUnformatted(name.c_str());
          }
          ImGui::TableNextColumn();
          map_label(frame, node.kind + "  " + node.namespace_name.value_or("-"), 11, p.text_weak);
          ImGui::TableNextColumn();
          map_label(frame, attention_why(node), 12, colour);
          ImGui::TableNextColumn();
          if (ImGui::SmallButton(keyed(language, "graphDiagnose").c_str())) {
            requests.diagnose = index;
          }
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      ImGui::PopStyleVar();
    }
    // Outside the condition because ImGui requires it even when BeginChild returned false.
    ImGui::EndChild();
    // Entries beyond the limit are only counted. The title still gives the full number.
    if (entries.size() > attention_rows_shown) {
      map_label(frame,
                "+" + std::to_string(entries.size() - attention_rows_shown) + " " +
                    std::string(tr(language, "graphMore")),
                11, p.text_weak);
    }
  }
  ImGui::EndGroup();
  ui::end_framed();
  return requests;
}

// Carries out what attention_panel returned, against the newest model. The indices carry no model
// of their own, so they must come from a list built for that same model. Without a model the
// requests are dropped. Selecting and diagnosing are independent of each other.
void apply_attention_requests(ui::UiMemory& memory, GraphMapPanel& panel,
                              const AttentionRequests& requests) {
  const ModelPair* pair = latest_model(panel);
  if (!pair) return;
  const std::shared_ptr<const GraphModel>& model = pair->model;
  if (requests.select && *requests.select < model->nodes.size()) {
    const std::size_t index = *requests.select;
    // An index beyond the mask counts as hidden.
    if (index < panel.visible.size() && panel.visible[index]) {
      select_node(panel, MapNodeRef{model, index});
      if (panel.layout) {
        // The layout on screen may still belong to an earlier model, in which the same node can
        // have another index. The node is therefore looked up in the layout's model before its
        // position is read. If it is missing there or has no position, it stays selected but the
        // view does not move.
        if (const auto at = resolve_node(MapNodeRef{model, index}, *panel.layout->model);
            at && *at < panel.layout->base.positions.size() && panel.layout->base.positions[*at]) {
          panel.centre2d = *panel.layout->base.positions[*at];
          // Brings the zoom into the range from 1 to 6: 0.3 becomes 1, 2.5 stays and 8 becomes 6.
          // Setting view_moved afterwards marks the view as no longer the fitted one.
          panel.zoom2d = std::min(std::max(panel.zoom2d, 1.0f), 6.0f);
          panel.view_moved = true;
        }
      }
    } else {
      // The filter hides the node, so the whole filter is reset, including the chosen view, the
      // focus and the hide options. The node is then named by its path in select_preset instead of
      // being selected here.
      panel.filter = GraphFilters{};
      panel.select_preset = node_path(model->nodes[index]);
    }
  }
  if (requests.diagnose) {
    // Nothing happens for a node without an object reference.
    if (const auto object = node_object_ref(*model, *requests.diagnose)) {
      graph_map_actions(memory, graph_map_action(GraphMapAction::Code::Diagnose, *object));
    }
  }
}

// [SECTION] Too-dense notice

bool too_dense(const GraphMapPanel& panel) {
  // The notice concerns the flat map only and needs a finished layout.
  if (!panel.layout || panel.show_3d) return false;
  const MapRect& canvas = panel.canvas_rect;
  // Written as a negation so that a canvas with a NaN edge is refused as well as an empty one.
  if (!(canvas.max_x > canvas.min_x && canvas.max_y > canvas.min_y)) return false;
  if (panel.visible_count <= 120) return false;
  const ModelPair* pair = latest_model(panel);
  // The figures belong together only when the layout was made from the newest model, so no verdict
  // is given while a newer model still waits for its layout.
  if (!pair || panel.layout->model != pair->model) return false;
  // True when the scale that fits the layout into the canvas is below 15 / 40 = 0.375. The user's
  // own zoom plays no part in it.
  return fit_scale(panel.layout->base.bounds, canvas) * 40.0f < 15.0f;
}

// Counts what is on screen and what the two hide options could take away. The categories overlap:
// a visible Secret of rank 3 counts both as config storage and as healthy, so the two numbers must
// not be added up.
DenseCounts too_dense_counts(const GraphModel& model, const NodeMask& visible,
                             std::size_t visible_count) {
  DenseCounts counts;
  counts.nodes = visible_count;
  // Nodes beyond the end of the mask are treated as hidden.
  const auto shown = [&](std::size_t i) { return i < visible.size() && visible[i]; };
  for (const ModelLink& link : model.links) {
    // A link counts only when both of its ends are visible.
    if (shown(link.from) && shown(link.to)) ++counts.links;
  }
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (!shown(i)) continue;
    const std::string& kind = model.nodes[i].kind;
    if (kind == "ConfigMap" || kind == "Secret" || kind == "PersistentVolumeClaim") {
      ++counts.config_storage;
    }
    // Rank 3 is the one that the legend labels as ready. Namespaces are left out of the healthy
    // count.
    if (i < model.status_ranks.size() && model.status_ranks[i] == 3 && kind != "Namespace") {
      ++counts.healthy;
    }
  }
  return counts;
}

// Counting walks all links and nodes, so the result is kept in the panel together with the model
// and filter it was made for. The returned reference points into the panel and holds only until
// the figures are replaced.
const DenseCounts& panel_dense_counts(GraphMapPanel& panel, const ModelPair& pair) {
  // Without a visible_for key the stored figures never count as current, so they are counted again
  // on each call.
  const bool current = panel.visible_figures && panel.visible_for &&
                       panel.visible_figures->of.model == panel.visible_for->model &&
                       panel.visible_figures->of.filter == panel.visible_for->filter;
  if (!current) {
    // The key describes the mask being counted, not necessarily the present filter; the latter is
    // used only when the mask has no key.
    VisibleKey of = panel.visible_for.value_or(VisibleKey{pair.model, panel.filter});
    panel.visible_figures = VisiblePanelFigures{
        std::move(of), too_dense_counts(*pair.model, panel.visible, panel.visible_count)};
  }
  return panel.visible_figures->counts;
}

void graph_too_dense_notice(ui::Frame& frame, Language language, bool& hide_healthy,
                            bool& hide_config_storage, const DenseCounts& counts) {
  const Palette& p = current_palette();
  FlowRow row;
  const std::string heading =
      tr_format(tr(language, "graphTooDense"),
                {{"nodes", std::to_string(counts.nodes)}, {"links", std::to_string(counts.links)}});
  {
    FontScope font(frame, 12, true);
    row.next(ImGui::CalcTextSize(heading.c_str()).x);
    ImGui::TextUnformatted(heading.c_str());
  }
  hover_text(tr(language, "graphTooDenseWhy"));
  const std::string_view hint = tr(language, "graphZoomToSee");
  row.next(ImGui::CalcTextSize(hint.data(), hint.data() + hint.size()).x);
  map_label(frame, hint, 11, p.text_weak);
  const bool config_off = !hide_config_storage, healthy_off = !hide_healthy;
  const auto offer = [&](std::string_view key, std::size_t count, bool& flag) {
    // The suffix ends up in the id part of the label, so the offer differs from the filter bar's
    // checkbox with the same key while showing the same text.
    if (flow_button(row, keyed(language, key) + "-offer")) flag = true;
    const std::string removes =
        tr_format(tr(language, "graphTooDenseWouldRemove"), {{"count", std::to_string(count)}});
    row.next(ImGui::CalcTextSize(removes.c_str()).x);
    map_label(frame, removes, 11, p.text_weak);
  };
  // An option is offered only while it is off and would remove at least one visible node.
  if (config_off && counts.config_storage > 0) {
    offer("graphHideConfigStorage", counts.config_storage, hide_config_storage);
  }
  if (healthy_off && counts.healthy > 0) offer("graphHideHealthy", counts.healthy, hide_healthy);
}

// [SECTION] Legend strip

const LegendKinds& legend_kinds(const GraphMapPanel& panel) {
  // The function returns a reference, so the empty list for a missing layout has to outlive the
  // call.
  static const LegendKinds none;
  return panel.layout ? panel.layout->kinds : none;
}

// Mounts is the only dashed relation. The factors also scale alpha, which makes Schedules with
// 0.22 by far the faintest. The return after the switch covers a value outside the listed
// relations.
LinkSampleStyle link_sample_style(const Palette& p, Relation relation) {
  switch (relation) {
    case Relation::Contains:
      return {scaled_colour(p.border, 0.5f), 1.0f, false};
    case Relation::Routes:
      return {scaled_colour(p.text, 0.55f), 1.4f, false};
    case Relation::Owns:
      return {scaled_colour(p.text_weak, 0.75f), 1.3f, false};
    case Relation::Schedules:
      return {scaled_colour(p.text_weak, 0.22f), 1.0f, false};
    case Relation::Mounts:
      return {scaled_colour(p.text_weak, 0.7f), 1.2f, true};
  }
  return {p.text_weak, 1.0f, false};
}

void draw_link_sample(ImDrawList* draw, ImVec2 min, ImVec2 max, Relation relation) {
  const LinkSampleStyle style = link_sample_style(current_palette(), relation);
  const float y = (min.y + max.y) / 2;
  const ImU32 colour = to_u32(style.colour);
  if (!style.dashed) {
    draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), colour, style.width);
    return;
  }
  // Dashes of 5 start every 8 pixels, and the last one is cut at the right end. A sample 22 wide
  // gets dashes at 0 to 5, 8 to 13 and 16 to 21.
  for (float x = min.x; x < max.x; x += 8) {
    draw->AddLine(ImVec2(x, y), ImVec2(std::min(x + 5, max.x), y), colour, style.width);
  }
}

namespace {

// Sets the text 4 pixels after the symbol before it and then stays on the line, 6 pixels further
// on, so the next symbol or separator continues the row.
void legend_entry_text(ui::Frame& frame, std::string_view text) {
  ImGui::SameLine(0, 4);
  map_label(frame, text, 11, current_palette().text_weak);
  ImGui::SameLine(0, 6);
}

void map_legend_contents(ui::Frame& frame, const LegendKinds& kinds, Language language) {
  const Palette& p = current_palette();
  for (const auto& [column, kind] : kinds) {
    ImageSource icon = kind_icon_image(kind);
    icon.size = ImVec2(14, 14);
    draw_image(frame, icon);
    legend_entry_text(frame, kind);
  }
  vertical_separator();
  ImGui::SameLine(0, 6);
  // Listed in display order, not by rank: ready (3) comes before unknown (2).
  constexpr std::pair<std::uint8_t, std::string_view> statuses[] = {{0, "graphStatusFailed"},
                                                                    {1, "graphStatusWarning"},
                                                                    {3, "graphStatusReady"},
                                                                    {2, "graphStatusUnknown"}};
  for (const auto& [rank, key] : statuses) {
    status_dot(12, 4.5f, status_colour(p, rank));
    legend_entry_text(frame, tr(language, key));
  }
  vertical_separator();
  ImGui::SameLine(0, 6);
  // Contains has a link style but no entry here.
  constexpr std::pair<Relation, std::string_view> relations[] = {
      {Relation::Routes, "graphEdgeRoutes"},
      {Relation::Owns, "graphEdgeOwns"},
      {Relation::Schedules, "graphEdgeSchedules"},
      {Relation::Mounts, "graphEdgeMounts"}};
  for (const auto& [relation, key] : relations) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 12));
    const float line = ImGui::GetItemRectSize().y;
    const float top = origin.y + (line - 12) / 2;
    draw_link_sample(ImGui::GetWindowDrawList(), ImVec2(origin.x, top),
                     ImVec2(origin.x + 22, top + 12), relation);
    legend_entry_text(frame, tr(language, key));
  }
  // The last entry left the cursor on the same line; this ends the row.
  ImGui::NewLine();
}

}  // namespace

// Takes all the space that is left in the window, so it has to be drawn after everything else
// there. The entries form one line that never wraps, hence the horizontal scrollbar.
void legend_strip(ui::Frame& frame, const GraphMapPanel& panel, Language language) {
  if (!panel.layout) return;
  const LegendKinds& kinds = legend_kinds(panel);
  if (ImGui::BeginChild("graph-legend", ImGui::GetContentRegionAvail(), false,
                        ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
    map_legend_contents(frame, kinds, language);
  }
  ImGui::EndChild();
}

// [SECTION] Empty states

bool filter_at_defaults(const GraphFilters& filter) {
  // The chosen view is not looked at, so another view alone still counts as default. The focus
  // text is not trimmed here: a single space already makes the filter differ. A depth of 0 passes
  // just like 1.
  return filter.focus.empty() && filter.namespaces.empty() && filter.kinds.empty() &&
         !filter.hide_healthy && !filter.hide_config_storage && filter.focus_depth <= 1;
}

void no_failures_state(ui::Frame& frame, Language language, std::size_t node_count,
                       GraphView& view) {
  const Palette& p = current_palette();
  map_label(frame,
            tr_format(tr(language, "graphNoFailures"), {{"count", std::to_string(node_count)}}), 15,
            p.ok, true);
  map_label(frame, tr(language, "graphNoFailuresHint"), 13, p.text_weak);
  // Only the view changes; the other filters stay as they are.
  if (ImGui::Button(keyed(language, "graphShowTopology").c_str())) view = GraphView::Topology;
}

void nothing_visible_state(ui::Frame& frame, Language language, GraphFilters& filter) {
  const Palette& p = current_palette();
  map_label(frame, tr(language, "graphNothingVisible"), 15, std::nullopt, true);
  map_label(frame, tr(language, "graphNothingVisibleHint"), 13, p.text_weak);
  // Resets the whole filter, including view, focus and hide options, whereas the button in the
  // filter bar empties only the namespaces and kinds.
  if (ImGui::Button(keyed(language, "graphClearFilters").c_str())) filter = GraphFilters{};
}

}  // namespace tarvelin::app

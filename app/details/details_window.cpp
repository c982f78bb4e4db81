/*
 * Draws the modal details window for one object and carries out what the user picks in it. Drawing
 * and acting are kept apart: object_details_window only reads the list state, while the header,
 * action row, body and footer record clicks in one shared outcome. apply_details_outcome then
 * updates the label filter, clears the target and returns a panel request if there is one. It has
 * to run after the drawing, because the drawn row is a reference into the state that clearing the
 * target would invalidate.
 */
#include "app/details/details_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "app/details/details_sections.hpp"
#include "app/details/pod_timeline.hpp"
#include "app/objects/list/events.hpp"
#include "app/objects/model/filters.hpp"
#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;

constexpr float content_width = 640;
// The largest part of the viewport height the body may take: on a viewport 1000 high it starts to
// scroll past 700.
constexpr float body_height_share = 0.7f;

std::int64_t wall_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count; it is raised to 0. Fractions of a second
  // are cut off.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The size icon_text_button takes for a 14-point icon and the text.
ImVec2 icon_button_size(std::string_view text) {
  // Uses the current font and style, so the caller must have the button's font active. With an
  // inner spacing of 4, frame padding of 4 x 3 and a text of 60 x 13, the result is 14 + 4 + 60 +
  // 8 = 86 wide and 14 + 6 = 20 high.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  return ImVec2(14 + style.ItemInnerSpacing.x + size.x + style.FramePadding.x * 2,
                std::max(14.0f, size.y) + style.FramePadding.y * 2);
}

void tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

void details_header(Frame& frame, Language language, const core::ObjectSummary& row,
                    ObjectDetailsOutcome& outcome) {
  const Palette& p = current_palette();
  // Taken before anything is drawn, while the cursor is still at the left edge; the close button
  // is later aligned to this x.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  ImageSource icon = kind_icon_image(row.kind);
  icon.size = ImVec2(32, 32);
  draw_image(frame, icon);
  ImGui::SameLine();
  ImGui::BeginGroup();
  styled_label(
      frame, row.name,
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = true, .wrap = false});
  styled_label(
      frame, row.kind,
      {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  ImGui::EndGroup();
  // The close button shows no text, so the gap between icon and text is taken off again, leaving
  // the icon and its padding.
  const float width = icon_button_size("").x - ImGui::GetStyle().ItemInnerSpacing.x;
  ImGui::SameLine();
  // Pushes the button to the right edge, but never left of the current cursor, so a long object
  // name moves it outwards instead of being covered.
  ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, right - width),
                                   ImGui::GetCursorScreenPos().y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const Response close = icon_text_button(frame, icon_image(Icon::Close), "##details-close");
  ImGui::PopStyleColor();
  if (close.hovered) tooltip(tr(language, "close"));
  if (close.clicked) outcome.close = true;
}

// Entries are drawn in the order details_actions gives and wrap to new lines. If two were chosen
// in one frame, the later one would overwrite the request.
void details_actions_row(Frame& frame, Language language, const core::ObjectSummary& row,
                         ObjectDetailsOutcome& outcome) {
  const std::vector<DetailsAction> actions = details_actions(row);
  ui::WrappedRow wrap;
  for (const DetailsAction& action : actions) {
    const std::string_view text = tr(language, action.key);
    {
      // The size has to be measured in the 13-point font the entry is drawn with, or the row would
      // wrap in the wrong place.
      FontScope scope(frame.fonts.get(ui::FontStyle::Regular, 13));
      wrap.next(icon_button_size(text));
    }
    if (action.request) {
      if (icon_menu_entry(language, frame, action.icon, action.key, action.enabled, 13)) {
        outcome.request = PanelRequest{*action.request, core::object_ref_from_row(row)};
      }
      continue;
    }
    // An entry without a request lands here and is always handled as "view events". Another action
    // of that sort would need its own flag in the outcome and its own button ID.
    FontScope scope(frame.fonts.get(ui::FontStyle::Regular, 13));
    const std::string label = std::string(text) + "###details-view-events";
    if (icon_text_button(frame, icon_image(action.icon), label).clicked) outcome.view_events = true;
  }
  wrap.end();
}

void details_body(Frame& frame, const ObjectListState& state, Language language,
                  const core::ObjectSummary& row, std::int64_t now, ObjectDetailsOutcome& outcome) {
  details_kind_section(frame, language, row, now);
  if (row.pod_details) {
    // Joins the moments unpacked from the row with those stored in the list state, so a moment
    // found in both appears once.
    const std::vector<core::PodMoment> moments =
        merge_timeline_entries(row.pod_details->timeline.unpacked(), state.details_pod_moments);
    details_pod_timeline_section(frame, language, moments);
  }
  std::string events_heading(tr(language, "events"));
  // The count is added only after loading has finished, so an unfinished or failed load does not
  // read as "(0)".
  if (state.details_events.phase == EventsLoad::Phase::Loaded) {
    events_heading += " (" + std::to_string(state.details_events.events.size()) + ")";
  }
  details_events_section(frame, events_heading, state.details_events, language);
  details_basic_section(frame, tr(language, "basicInformation"), language, row, now);
  const std::string labels_heading =
      std::string(tr(language, "labels")) + " (" + std::to_string(row.labels.size()) + ")";
  details_labels_section(frame, labels_heading, language, row, state.filters.label_filter,
                         outcome.clicked_label);
  details_api_section(frame, tr(language, "apiInformation"), language, row);
}

// The body scrolls once it would pass 70% of the screen; its height is the
// one it took in the previous frame.
void details_scroll_body(Frame& frame, const ObjectListState& state, Language language,
                         const core::ObjectSummary& row, std::int64_t now,
                         ObjectDetailsOutcome& outcome) {
  // Both the storage and the ID are taken before BeginChild, so they belong to the enclosing
  // window. The pointer stays usable inside the child, where the new height is written.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_id = ImGui::GetID("details-body-height");
  const float limit = ImGui::GetMainViewport()->Size.y * body_height_share;
  // The first frame has no stored height and uses the limit. The upper bound is kept at 1 or more
  // because std::clamp needs it not to be below the lower one. With a limit of 700, a stored 450
  // stays 450 and a stored 1200 becomes 700.
  const float height = std::clamp(storage->GetFloat(height_id, limit), 1.0f, std::max(1.0f, limit));
  if (ImGui::BeginChild("details-body", ImVec2(content_width, height))) {
    details_body(frame, state, language, row, now, outcome);
    // After the last section the cursor's y is the full content height, which the next frame uses.
    // When the child is not drawn, the old height stays.
    storage->SetFloat(height_id, ImGui::GetCursorPosY());
  }
  // ImGui requires EndChild even when BeginChild gave false.
  ImGui::EndChild();
}

void details_footer(Frame& frame, Language language, ObjectDetailsOutcome& outcome) {
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  small_text(frame, tr(language, "clickLabelsToFilter"));
  // ImGui takes the ID only from the part starting at "###", so it stays the same when the
  // language changes the visible word.
  const std::string label = std::string(tr(language, "close")) + "###details-footer-close";
  const float width = ui::button_size(label.c_str()).x;
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, right - width),
                                   ImGui::GetCursorScreenPos().y));
  if (ImGui::Button(label.c_str())) outcome.close = true;
}

}  // namespace

// The kind decides which entries exist, the status which are enabled. A Pending pod has logs and
// terminal listed but greyed out, while a Running one has both enabled.
std::vector<DetailsAction> details_actions(const core::ObjectSummary& row) {
  const core::KindCapabilities allows = core::kind_capabilities(row.kind);
  // False for an object without a status, which leaves logs enabled and the terminal disabled.
  const auto status_is = [&](std::string_view word) { return row.status && *row.status == word; };
  std::vector<DetailsAction> actions;
  actions.push_back({"viewYaml", Icon::Yaml, true, OpenPanel::Yaml});
  if (allows.logs)
    actions.push_back({"viewLogs", Icon::Log, !status_is("Pending"), OpenPanel::Logs});
  if (allows.exec) {
    actions.push_back({"openTerminal", Icon::Terminal, status_is("Running"), OpenPanel::Terminal});
  }
  if (allows.metrics)
    actions.push_back({"viewMetrics", Icon::Metrics, true, OpenPanel::PodMetrics});
  if (allows.startup)
    actions.push_back({"startupBreakdown", Icon::Clock, true, OpenPanel::PodStartup});
  actions.push_back({"aiAskAi", Icon::Info, true, OpenPanel::AskAi});
  actions.push_back({"viewEvents", Icon::Event, true, std::nullopt});
  return actions;
}

ObjectDetailsOutcome object_details_window(platform::ui::Frame& frame, const ObjectListState& state,
                                           Language language) {
  ObjectDetailsOutcome outcome;
  if (!state.details_target) return outcome;
  const core::ObjectSummary& row = *state.details_target;
  // Read once, so all ages and health colours in this frame refer to the same moment.
  const std::int64_t now = wall_seconds();

  // A darker backdrop than the theme's; the frame is for the two windows
  // begin_modal opens, the body draws in the plain style.
  const ModalFrame details_frame{.padding = ImVec2(16, 16),
                                 .backdrop = ImVec4(0, 0, 0, 100.0f / 255.0f),
                                 .styled_body = false};
  const ui::ModalClose closed = themed_modal(
      "object-details",
      [&] {
        // An empty item of full width keeps the window from shrinking to its contents.
        ImGui::Dummy(ImVec2(content_width, 0));
        details_header(frame, language, row, outcome);
        add_space(4);
        details_actions_row(frame, language, row, outcome);
        ImGui::Separator();
        details_scroll_body(frame, state, language, row, now, outcome);
        ImGui::Separator();
        details_footer(frame, language, outcome);
      },
      details_frame);
  if (closed != ui::ModalClose::None) outcome.close = true;
  return outcome;
}

// A label click only changes the filter and leaves the window open. Of the rest, view events comes
// before a request and a request before a plain close, so a frame with both a request and a close
// still returns the request.
std::optional<PanelRequest> apply_details_outcome(ObjectListState& state,
                                                  const ObjectDetailsOutcome& outcome) {
  if (outcome.clicked_label) toggle_in_list(state.filters.label_filter, *outcome.clicked_label);
  if (!state.details_target) return std::nullopt;
  if (outcome.view_events) {
    // Built before the reset, since it is read from the row that the reset removes.
    core::ObjectRef target = core::object_ref_from_row(*state.details_target);
    point_events_panel(state, target);
    state.details_target.reset();
    return PanelRequest{OpenPanel::Events, std::move(target)};
  }
  if (outcome.request) {
    state.details_target.reset();
    return outcome.request;
  }
  if (outcome.close) state.details_target.reset();
  return std::nullopt;
}

}  // namespace tarvelin::app

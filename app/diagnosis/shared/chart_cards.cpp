/*
 * Draws text contents for hover tooltips and for a timeline mark's detail line. The two hover
 * cards open a tooltip, stack their labels and close it again, so each must run within a UI frame.
 * The detail line instead feeds its pieces one after another to a small wrapping helper, which
 * measures each piece before placing it.
 */
#include "app/diagnosis/shared/chart_cards.hpp"

#include <imgui.h>

#include "app/diagnosis/shared/diag_format.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {
namespace {

// Items side by side, the next one on a new line when it would not fit.
class WrapRow {
 public:
  explicit WrapRow(platform::ui::Frame& frame) : frame_(frame) {
    // The right edge is fixed here, before anything is drawn, because the available width shrinks
    // as the cursor moves along the row.
    right_ = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  }
  void label(std::string_view text, const LabelStyle& style) {
    // The width is measured with the font and size the label asks for; with another font the wrap
    // decision below would be off.
    ImFont* font = frame_.fonts.get(
        style.monospace ? platform::ui::FontStyle::Mono : platform::ui::FontStyle::Regular,
        style.size);
    if (!font) font = ImGui::GetFont();
    const float width =
        font->CalcTextSizeA(style.size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    if (!first_) {
      // SameLine moves the cursor to where the item would start, so the test uses the real
      // position with spacing included. With a right edge of 300, an item of width 60 stays on the
      // line at x 240 and moves down at x 241.
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
    }
    first_ = false;
    LabelStyle single = style;
    // Wrapping is turned off because the measured width is that of a single line; the row breaks
    // between items, not inside one.
    single.wrap = false;
    styled_label(frame_, text, single);
  }
  void hint(std::string_view text) {
    label(text, {.size = 11, .colour = current_palette().text_weak});
  }

 private:
  platform::ui::Frame& frame_;
  float right_ = 0;
  bool first_ = true;
};

}  // namespace

void hover_text_card(platform::ui::Frame& frame, std::string_view text) {
  ImGui::BeginTooltip();
  styled_label(frame, text, {.size = 11, .colour = {}, .wrap = false});
  ImGui::EndTooltip();
}

void sizing_pod_hover_card(platform::ui::Frame& frame, std::string_view first_line,
                           std::string_view second_line, std::string_view namespace_name,
                           std::string_view pod, Language language, bool selected) {
  ImGui::BeginTooltip();
  styled_label(frame, pod,
               {.size = 13, .colour = {}, .strong = true, .monospace = true, .wrap = false});
  small_text(frame, namespace_name);
  styled_label(frame, first_line, {.size = 11, .colour = {}, .wrap = false});
  styled_label(frame, second_line, {.size = 11, .colour = {}, .wrap = false});
  small_text(frame, tr(language, selected ? "diagClickAgainToOpen" : "diagClickToSelect"));
  ImGui::EndTooltip();
}

void timeline_mark_details(platform::ui::Frame& frame, const core::StoredTimelineEntry& entry,
                           std::int64_t entry_ms, Language language, const core::TimelineMark& mark,
                           const core::TimelineSourceIndex& sources,
                           const std::optional<ObjectSelection>& selection) {
  WrapRow row(frame);
  row.label(entry.object, {.size = 13, .colour = {}, .monospace = true});
  row.hint(entry.namespace_name);
  // A span of 1000 ms selects the hour, minute and second form of the time label.
  row.hint(format_time_label(entry_ms, 1000) + ", " +
           format_relative_age(language, entry.at, now_unix_ms()));
  row.hint(tr_plural(language, "diagOccurrenceCount", mark.total));
  constexpr std::array<std::string_view, 3> source_keys{"diagSourceLive", "diagSourceLocal",
                                                        "diagSourceCluster"};
  const std::uint8_t source = core::object_key_index(sources, entry);
  // An index above 2 falls back to the first key, which keeps the lookup inside the three-entry
  // array.
  row.hint(tr(language, source_keys[source <= 2 ? source : 0]));
  if (mark.entries.size() >= 2)
    row.hint(tr_format(tr(language, "diagTimelineCollapsed"),
                       {{"count", std::to_string(mark.entries.size())}}));
  // All three parts must match, since the same object label can occur in several namespaces or
  // contexts.
  if (selection && selection->context == entry.context &&
      selection->namespace_name == entry.namespace_name && selection->object == entry.object)
    row.hint(tr(language, "diagClickAgainToOpen"));
}

}  // namespace tarvelin::app

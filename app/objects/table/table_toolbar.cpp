/*
 * Draws the toolbar above the object table: scope link, kinds and refresh switches, read status,
 * columns menu, and on the right the row count, read times and search box. Controls write straight
 * into ObjectListState, so a change made by an earlier control already shows in the ones drawn
 * after it. Changes in the columns menu only set layout_dirty; the table header code saves them.
 * The order of calls matters, because each item is placed on the line of the one before it.
 */
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "app/objects/scope/scope_bar.hpp"
#include "app/objects/table/table_parts.hpp"
#include "app/widgets/theme.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

// A read is late once more than three refresh periods have passed. With a period of 5000 ms, 15000
// ms is still on time and 15001 ms is late. Without a period or a first read nothing can be late.
bool read_is_late(std::optional<std::chrono::milliseconds> refresh_period,
                  std::int64_t last_read_at_ms, std::int64_t now_ms) {
  if (!refresh_period || last_read_at_ms <= 0) return false;
  return now_ms - last_read_at_ms > 3 * refresh_period->count();
}

namespace table_parts {
namespace {

namespace ui = platform::ui;

constexpr std::size_t max_search_characters = 50;

bool icon_button(Frame& frame, const char* id, Icon icon, Rgba tint, const std::string& hover) {
  ImageSource image = icon_image(icon, tint);
  image.size = ImVec2(14, 14);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(18, 18));
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // The tooltip is tested while the invisible button is still the last item, before the image is
  // drawn over it.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
  // The 14 by 14 image is centred in the 18 by 18 click area, which leaves 2 on each side.
  ImGui::SetCursorScreenPos(ImVec2(at.x + 2, at.y + 2));
  draw_image(frame, image);
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

void icon(Frame& frame, Icon which, Rgba tint) {
  ImageSource image = icon_image(which, tint);
  image.size = ImVec2(14, 14);
  draw_image(frame, image);
}

// Uses the system clock because the result is compared with last_read_at_ms, which is also shown
// as a time of day.
std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// "%H:%M:%S" in the local zone; none beyond what the calendar can hold.
std::optional<std::string> local_clock_text(std::int64_t ms) {
  // Whole seconds are enough for the text, so 61999 ms becomes second 61.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  char text[16];
  if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return std::nullopt;
  return std::string(text);
}

void columns_menu(Frame& frame, ObjectListState& state, Language language,
                  std::span<const ObjectColumn> offered) {
  const Palette& p = current_palette();
  ImGui::Dummy(ImVec2(220, 0));
  for (ObjectColumn column : offered) {
    bool shown = !is_column_hidden(state.column_prefs, column);
    // Name cannot be hidden, so its box is shown but does not react.
    ImGui::BeginDisabled(column == ObjectColumn::Name);
    const std::string label = std::string(tr(language, column_title_key(column))) + "###" +
                              std::string(column_title_key(column));
    if (ImGui::Checkbox(label.c_str(), &shown)) {
      set_column_hidden(state.column_prefs, column, !shown);
      state.layout_dirty = true;
    }
    ImGui::EndDisabled();
  }
  ImGui::Separator();
  LabelStyle hint = style(11, p.text_weak);
  hint.wrap = true;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 220);
  styled_label(frame, tr(language, "objectsColumnsHint"), hint);
  ImGui::PopTextWrapPos();
  // Reset is offered only if something differs from the defaults. It replaces the whole
  // preferences, so stored widths are lost along with hidden columns.
  const bool changed = !(state.column_prefs == ColumnPrefs{});
  ImGui::BeginDisabled(!changed);
  if (ImGui::Button((tr_owned(language, "objectsColumnsReset") + "###reset-columns").c_str())) {
    state.column_prefs = ColumnPrefs{};
    state.layout_dirty = true;
  }
  ImGui::EndDisabled();
}

void filter_box(Frame& frame, ObjectListState& state, Language language) {
  const CompiledSearch compiled = compile_search(state.filters.search);
  // Taken once before the input is drawn. An edit in this frame may change the kind of search, but
  // the colour pushed below is still popped exactly when it was pushed.
  const bool literal = compiled.kind() == CompiledSearch::Kind::Literal;
  ImGui::SetNextItemWidth(240);
  // 50 characters at most, of up to four bytes each.
  char buffer[max_search_characters * 4 + 1];
  const std::string_view kept =
      platform::text::cut_scalars(state.filters.search, max_search_characters);
  const std::size_t n = std::min(kept.size(), sizeof buffer - 1);
  std::copy_n(kept.data(), n, buffer);
  buffer[n] = '\0';
  if (literal) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().warning));
  // After every edit, typed or pasted, the text is cut back to the limit.
  const auto at_most_50 = [](ImGuiInputTextCallbackData* data) {
    const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    // The limit is in characters but keep is in bytes, which is what DeleteChars expects. For 60
    // ASCII letters keep is 50, and 10 bytes are deleted from position 50.
    const std::size_t keep = platform::text::cut_scalars(text, max_search_characters).size();
    if (keep < text.size()) {
      data->DeleteChars(static_cast<int>(keep), static_cast<int>(text.size() - keep));
    }
    return 0;
  };
  if (ImGui::InputTextWithHint("###objects-search", tr_owned(language, "filter").c_str(), buffer,
                               sizeof buffer, ImGuiInputTextFlags_CallbackEdit, at_most_50))
    state.filters.search = buffer;
  if (literal) {
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr_owned(language, "objectsSearchLiteral").c_str());
  }
  (void)frame;
}

}  // namespace

void object_list_toolbar(Frame& frame, ObjectListState& state, Language language,
                         const core::AppSettings& settings, std::size_t visible_rows) {
  const Palette& p = current_palette();
  ImGui::PushID("objects-toolbar");
  if (!state.own_scope) {
    // Unlinking starts the panel's own scope from the current one; linking again drops it, along
    // with any choice made in the picker.
    if (icon_button(frame, "scope", Icon::Unlink, p.text_weak, tr_owned(language, "unlinkPanel")))
      state.own_scope = own_scope_from(state.scope, true);
  } else if (icon_button(frame, "scope", Icon::Link, p.text_weak,
                         tr_owned(language, "linkPanel"))) {
    state.own_scope.reset();
  }
  // Tested after the button, so the picker appears or goes in the same frame as the click.
  if (state.own_scope) {
    ImGui::SameLine();
    contexts_picker(frame, language, *state.own_scope);
  }
  ImGui::SameLine();
  if (icon_button(frame, "kinds", state.show_all_kinds ? Icon::HideAll : Icon::ShowAll, p.text_weak,
                  tr_owned(language, state.show_all_kinds ? "showDefaultResourceTypes"
                                                          : "showAllResourceTypes")))
    state.show_all_kinds = !state.show_all_kinds;
  ImGui::SameLine();
  // The panel's own choice wins over the setting. A click stores the opposite of what is in
  // effect, so from then on the panel no longer follows the setting.
  const bool automatic = state.auto_refresh_override.value_or(settings.auto_refresh_enabled);
  const std::string refresh_hover = automatic
                                        ? tr_owned(language, "autoRefreshEnabled") + " (" +
                                              std::to_string(settings.refresh_interval_ms) + " ms)"
                                        : tr_owned(language, "autoRefreshDisabled");
  if (icon_button(frame, "refresh", Icon::Refresh, automatic ? p.ok : p.text_weak, refresh_hover))
    state.auto_refresh_override = !automatic;
  ImGui::SameLine();
  // The spinner is for the wait until a result has arrived. After that the late notice can take
  // its place, but only with automatic refresh on, since otherwise an old read is expected.
  if (state.in_flight && !state.result_arrived) {
    ui::spinner(frame.ui, ImGui::GetTextLineHeight(), to_u32(p.text));
    ImGui::SameLine();
  } else if (state.result_arrived && automatic &&
             read_is_late(state.refresh_period, state.last_read_at_ms->load(), now_ms())) {
    icon(frame, Icon::Info, p.warning);
    ImGui::SameLine();
    styled_label(frame, tr(language, "objectsReadLate"), style(11, p.warning));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr_owned(language, "objectsReadLateHint").c_str());
    ImGui::SameLine();
  }

  std::vector<std::string> kinds;
  for (const auto& kind : state.selected_kinds) kinds.push_back(kind.kind);
  const std::vector<ObjectColumn> offered = default_columns_for_kind(kinds);
  // Only columns offered for the selected kinds are counted, so one hidden earlier that these
  // kinds do not have does not raise the number.
  const auto hidden = std::count_if(offered.begin(), offered.end(), [&](ObjectColumn c) {
    return is_column_hidden(state.column_prefs, c);
  });
  std::string columns = tr_owned(language, "objectsColumns");
  if (hidden > 0)
    columns +=
        " (" +
        tr_format(tr(language, "objectsColumnsHidden"), {{"count", std::to_string(hidden)}}) + ")";
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  if (ImGui::SmallButton((columns + "###columns").c_str()))
    ImGui::OpenPopup("objects-columns-menu");
  // Popped before the popup begins, so that the reset button in the menu keeps its normal
  // background.
  ImGui::PopStyleColor();
  if (ImGui::BeginPopup("objects-columns-menu")) {
    columns_menu(frame, state, language, offered);
    ImGui::EndPopup();
  }

  // The right-hand group: count, duration, read time, then the filter box.
  const std::int64_t read_at = state.last_read_at_ms->load();
  std::optional<std::string> clock;
  if (read_at > 0 && state.result_arrived) clock = local_clock_text(read_at);
  std::string read_text, duration_text, count_text;
  // Starts with the width of the search box, then adds each text with its icon of 14 and two gaps.
  // Texts of 50, 40 and 30 with a gap of 8 give 240 + 120 + 3 * 30 = 450.
  float width = 240;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  if (clock) {
    read_text = tr_format(tr(language, "objectsReadAt"), {{"time", *clock}});
    duration_text =
        tr_format(tr(language, "durationMs"), {{"value", std::to_string(state.last_duration_ms)}});
    // While filters hide rows, both numbers are shown, such as "12 / 340"; otherwise the total
    // stands alone.
    count_text = visible_rows != state.rows.size()
                     ? std::to_string(visible_rows) + " / " + std::to_string(state.rows.size())
                     : std::to_string(state.rows.size());
    for (const std::string* text : {&read_text, &duration_text, &count_text})
      width += ImGui::CalcTextSize(text->c_str()).x + 14 + 2 * gap;
  }
  ImGui::SameLine();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // Moves the group to the right edge only if it fits. With the cursor at 300 and the edge at
  // 1000, a width of 450 starts at 550; with the edge at 700 the group simply follows the columns
  // button.
  if (right - width > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right - width);
  if (clock) {
    icon(frame, Icon::Cube, p.text_weak);
    ImGui::SameLine();
    styled_label(frame, count_text, style(13));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr_owned(language, "resourceTypes").c_str());
    ImGui::SameLine();
    icon(frame, Icon::Clock, p.text_weak);
    ImGui::SameLine();
    styled_label(frame, duration_text, style(11, p.text_weak));
    ImGui::SameLine();
    icon(frame, Icon::Clock, p.text_weak);
    ImGui::SameLine();
    styled_label(frame, read_text, style(11, p.text_weak));
    ImGui::SameLine();
  }
  filter_box(frame, state, language);
  ImGui::PopID();
}

}  // namespace table_parts
}  // namespace tarvelin::app

/*
 * Filters a list of entries by a typed query and returns the picked entry for the caller to carry
 * out. palette_entries builds the list, and palette_command later turns an entry's id into a
 * command. On each frame command_palette takes the keys first, then matches, moves the selection
 * and draws the modal. Two kinds of index are in play: the selection is a position among the
 * matches, while the chosen index points into the entries. PaletteState keeps the query and
 * selection between frames.
 */
#include "app/shell/palette.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>

#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "core/cluster/resources.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;
namespace text = platform::text;

// An id with an action is resolved through this table by palette_command; one without is opened as
// a tab of that name.
struct ActionRow {
  std::string_view id;
  std::string_view label_key;
  std::optional<PaletteAction> action;  // none: the id names a tab
};

// The order here is the order in the palette, ahead of the tabs and contexts.
constexpr std::array<ActionRow, 9> action_rows{{
    {"new-canvas", "newCanvas", PaletteAction::NewCanvas},
    {"new-graph", "graphSideBySide", PaletteAction::NewGraph},
    {"tab-graph", "graphClusterMap", std::nullopt},
    {"tab-diagnostics", "panelDiagnostics", std::nullopt},
    {"reset-layout", "paletteResetLayout", PaletteAction::ResetLayout},
    {"tab-settings", "settings", std::nullopt},
    {"metrics-server", "msPaletteEntry", PaletteAction::MetricsServer},
    {"share", "shareTitle", PaletteAction::Share},
    {"about", "about", PaletteAction::About},
}};

constexpr std::array<PaletteTab, 14> tab_rows{{
    {"tab-pods", "panelObjectList"},
    {"tab-logs", "panelLogs"},
    {"tab-yaml", "panelYaml"},
    {"tab-events", "panelEvents"},
    {"tab-ai", "aiCopilot"},
    {"tab-diag-saturation", "diagSaturation"},
    {"tab-diag-timeline", "diagTimeline"},
    {"tab-diag-state", "diagBands"},
    {"tab-diag-sizing", "diagSizingTitle"},
    {"tab-diag-events", "diagEvents"},
    {"tab-diag-checks", "checksTitle"},
    {"tab-terminal", "panelTerminal"},
    {"tab-pod-metrics", "podMetrics"},
    {"tab-pod-startup", "startupBreakdown"},
}};

// palette_entries adds this prefix and palette_command strips it, so "ctx:dev" stands for the
// context "dev". Other ids must not begin with it.
constexpr std::string_view context_prefix = "ctx:";
constexpr float row_height = 26;

// Lower-cased, then decomposed, as scalars.
std::u32string match_form(std::string_view utf8) {
  // Decomposing splits accents off: "É" becomes "e" and a combining accent, so typing a plain "e"
  // finds it, and both spellings of an accented letter compare equal.
  const std::string folded = text::unicode_nfd(text::unicode_lowercase(utf8));
  return text::decode_utf8(folded).value_or(std::u32string());
}

ImFont* font_at(ui::Frame& frame, float size) {
  return frame.fonts.get(ui::FontStyle::Regular, size);
}

// Fonts are absent in a bare context; the default font then serves.
float font_size_of(ImFont* font, float size) {
  // Goes together with or_default: when the default font stands in, its current size is used in
  // place of the requested one, for measuring and drawing alike.
  return font != nullptr ? size : ImGui::GetFontSize();
}
ImFont* or_default(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

ImVec2 text_size(ImFont* font, float size, std::string_view s) {
  return or_default(font)->CalcTextSizeA(font_size_of(font, size), FLT_MAX, 0.0f, s.data(),
                                         s.data() + s.size());
}

// The longest prefix that fits with "…" after it, cut at a scalar boundary.
std::string fit_label(ImFont* font, float size, std::string_view label, float max_width) {
  if (text_size(font, size, label).x <= max_width) return std::string(label);
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  // Drops one scalar at a time, so the first cut that fits is the longest. A nine-letter label is
  // tried with eight letters and the ellipsis, then seven, and so on.
  std::size_t scalars = text::count_scalars(label);
  while (scalars > 0) {
    --scalars;
    std::string cut(text::cut_scalars(label, scalars));
    cut += ellipsis;
    if (text_size(font, size, cut).x <= max_width) return cut;
  }
  // Returned even when the ellipsis itself is wider than the room.
  return std::string(ellipsis);
}

void weak_label(ui::Frame& frame, std::string_view s, float size) {
  styled_label(frame, s, {.size = size, .colour = current_palette().text_weak});
}

void pick_list_rows(ui::Frame& frame, const PaletteBodyInputs& inputs, std::size_t& selected,
                    std::optional<std::size_t>& chosen) {
  if (inputs.matches.empty()) {
    add_space(12);
    weak_label(frame, inputs.texts->no_result, 13);
    add_space(12);
    return;
  }
  // A heading is drawn whenever the group differs from the row before, so entries of one group
  // have to be adjacent or their heading repeats.
  const std::string* previous_group = nullptr;
  for (std::size_t i = 0; i < inputs.matches.size(); ++i) {
    const std::size_t index = inputs.matches[i];
    // Skips an index that does not fit the entries, before anything is read from them.
    if (index >= inputs.entries.size()) continue;
    const PaletteEntry& entry = inputs.entries[index];
    if (previous_group == nullptr || *previous_group != entry.group) {
      add_space(6);
      ImGui::PushID(static_cast<int>(i));
      weak_label(frame, entry.group, 11);
      ImGui::PopID();
      add_space(2);
    }
    previous_group = &entry.group;
    // Scoped by the entry's id rather than its position, so a row keeps its ImGui id when
    // filtering moves it. Ids therefore have to be unique in the list.
    ImGui::PushID(entry.id.c_str());
    const Response row = pick_list_row(frame, entry, i == selected);
    ImGui::PopID();
    // In a frame with an arrow key the pointer does not select; otherwise a pointer resting on the
    // list would undo the key's move at once.
    if (row.hovered && !inputs.keyboard_moved) selected = i;
    if (inputs.keyboard_moved && i == selected)
      ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
    // Stores the index into the entries, not the row's position. It replaces a choice made with
    // Enter in the same frame.
    if (row.clicked) chosen = index;
  }
}

}  // namespace

PaletteTexts palette_texts(Language language) {
  return {tr_owned(language, "palettePlaceholder"), tr_owned(language, "paletteNoResult"),
          tr_owned(language, "paletteFooter")};
}

// [SECTION] Opening and closing

void open_palette_with_query(PaletteState& state, std::string_view query) {
  state.open = true;
  state.query = std::string(query);
  // Keeping both queries equal stops command_palette from seeing the opening as an edit.
  state.last_query = state.query;
  state.selected = 0;
}

void toggle_palette(PaletteState& state) {
  if (state.open) {
    state.open = false;
  } else {
    // Reopening starts with an empty query; the old one is not restored.
    open_palette_with_query(state, "");
  }
}

bool palette_shortcut(PaletteState& state) {
  if (!ui::consume_key(ui::Key::K, ui::Ctrl)) return false;
  toggle_palette(state);
  return true;
}

// [SECTION] Matching

bool palette_matches(std::string_view query, const PaletteEntry& entry) {
  const std::u32string wanted = match_form(query);
  if (wanted.empty()) return true;
  // Label and group are joined, so a query may match letters from both, label first.
  const std::u32string haystack = match_form(entry.label + " " + entry.group);
  std::size_t at = 0;
  for (const char32_t c : wanted) {
    // The letters must occur in order but not side by side. In "settings actions" the query "stg"
    // is found at 0, 2 and 6, while "tsg" takes 2 and 7 and then finds no "g".
    at = haystack.find(c, at);
    if (at == std::u32string::npos) return false;
    // Steps past the hit, so a doubled letter in the query needs two in the text.
    ++at;
  }
  return true;
}

std::vector<std::size_t> palette_match_indices(std::span<const PaletteEntry> entries,
                                               std::string_view query) {
  // A query of blanks alone becomes empty and matches every entry.
  const std::string_view trimmed = text::trim_white_space(query);
  std::vector<std::size_t> out;
  // Matches keep the order of the entries, without ranking, and the search stops at
  // palette_match_limit.
  for (std::size_t i = 0; i < entries.size() && out.size() < palette_match_limit; ++i) {
    if (palette_matches(trimmed, entries[i])) out.push_back(i);
  }
  return out;
}

// [SECTION] Entries

PaletteEntry tab_entry(std::string_view id, std::string_view group, std::string_view label) {
  // Starts without a shortcut and with both flags off; palette_entries sets these afterwards where
  // needed.
  return PaletteEntry{
      std::string(id), std::string(group), std::string(label), std::nullopt, false, false};
}

PaletteEntry set_entry_shortcut(PaletteEntry entry, std::string_view shortcut) {
  entry.shortcut = std::string(shortcut);
  return entry;
}

std::span<const PaletteTab> palette_tabs() { return tab_rows; }

std::vector<PaletteEntry> tab_entries(std::span<const PaletteTab> tabs, std::string_view group,
                                      Language language) {
  std::vector<PaletteEntry> out;
  out.reserve(tabs.size());
  for (const auto& tab : tabs) out.push_back(tab_entry(tab.id, group, tr(language, tab.label_key)));
  return out;
}

std::vector<PaletteEntry> palette_entries(Language language,
                                          std::span<const core::ContextInfo> contexts,
                                          std::optional<std::string_view> current_context) {
  const std::string actions(tr(language, "paletteActions"));
  std::vector<PaletteEntry> out;
  out.reserve(action_rows.size() + tab_rows.size() + contexts.size());
  for (const auto& row : action_rows) {
    PaletteEntry entry = tab_entry(row.id, actions, tr(language, row.label_key));
    // This text is only displayed on the row; it binds no key.
    if (row.id == "tab-settings") entry = set_entry_shortcut(std::move(entry), "Ctrl+,");
    out.push_back(std::move(entry));
  }
  for (auto& entry : tab_entries(tab_rows, actions, language)) out.push_back(std::move(entry));
  const std::string group(tr(language, "paletteContexts"));
  for (const auto& context : contexts) {
    PaletteEntry entry = tab_entry(std::string(context_prefix) + context.name, group, context.name);
    // The shortcut field doubles as the text at the right of the row, here the context's cluster.
    entry.shortcut = context.cluster;
    entry.current = current_context && *current_context == context.name;
    // Choosing a context leaves the palette open, unlike the other entries.
    entry.keep_open = true;
    out.push_back(std::move(entry));
  }
  return out;
}

PaletteCommand palette_command(std::string_view id) {
  for (const auto& row : action_rows) {
    // Rows without an action are passed over, so "tab-graph" ends as PaletteOpenTab below, as does
    // an id that no rule knows.
    if (row.action && row.id == id) return *row.action;
  }
  if (id.starts_with(context_prefix)) {
    return PaletteSwitchContext{std::string(id.substr(context_prefix.size()))};
  }
  return PaletteOpenTab{std::string(id)};
}

// [SECTION] Drawing

Response pick_list_row(ui::Frame& frame, const PaletteEntry& entry, bool selected) {
  const Palette& p = current_palette();
  // Read before the button, which moves the cursor to the next row.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // At least 1, because InvisibleButton does not accept a width of 0.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  Response response;
  response.clicked = ImGui::InvisibleButton("##palette-row", ImVec2(width, row_height));
  response.hovered = ImGui::IsItemHovered();
  // A row scrolled out of view skips the painting, but its button has already taken up the space,
  // so the scroll height stays right.
  if (!ImGui::IsItemVisible()) return response;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float left = origin.x;
  const float right = origin.x + width;
  const float middle = origin.y + row_height / 2;
  if (selected) {
    draw->AddRectFilled(origin, ImVec2(right, origin.y + row_height), to_u32(p.raised), 4.0f);
  }
  if (entry.current) {
    // The three points of a check mark, inside the 24 wide margin left of the label.
    const ImVec2 mark[3] = {ImVec2(left + 6, middle), ImVec2(left + 9, middle + 3.5f),
                            ImVec2(left + 15, middle - 4)};
    draw->AddPolyline(mark, 3, to_u32(p.accent), 0, 1.8f);
  }
  float reserved = 0;
  if (entry.shortcut) {
    ImFont* font = font_at(frame, 12);
    const ImVec2 size = text_size(font, 12, *entry.shortcut);
    // For a shortcut 40 wide in a row of 600, 56 is reserved and the label gets 510. It then ends
    // at 534 at most, 16 before the shortcut at 550.
    reserved = size.x + 16;
    draw->AddText(or_default(font), font_size_of(font, 12),
                  ImVec2(right - 10 - size.x, middle - size.y / 2), to_u32(p.text_weak),
                  entry.shortcut->data(), entry.shortcut->data() + entry.shortcut->size());
  }
  ImFont* font = font_at(frame, 13);
  // The floor of 20 keeps the room positive in a very narrow row.
  const float room = std::max(width - 24 - 10 - reserved, 20.0f);
  const std::string label = fit_label(font, 13, entry.label, room);
  const ImVec2 size = text_size(font, 13, label);
  draw->AddText(or_default(font), font_size_of(font, 13), ImVec2(left + 24, middle - size.y / 2),
                to_u32(p.text), label.data(), label.data() + label.size());
  return response;
}

void palette_body(ui::Frame& frame, const PaletteBodyInputs& inputs, std::string& query,
                  std::size_t& selected, std::optional<std::size_t>& chosen) {
  const float width = inputs.width;
  // Without vertical spacing the rows touch, and the gaps come from add_space alone. The fallback
  // height below counts on this.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::Dummy(ImVec2(width, 0));

  ui::begin_framed({.fill = 0, .stroke = 0, .stroke_width = 0, .rounding = 0, .padding = {14, 12}});
  // The 28 is the frame's padding of 14 on both sides.
  ImGui::SetNextItemWidth(width - 28);
  // Typing always goes into the field, but a row held down by the pointer
  // keeps the activation until its click lands.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  // The matches were computed before this field was drawn, so newly typed text filters the rows
  // from the next frame on.
  ImGui::InputTextWithHint("##palette-query", inputs.texts->placeholder.c_str(), &query);
  ui::end_framed();
  ImGui::Separator();

  // As tall as the rows were last frame, at most 46 % of the screen.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Storage and key are taken in the outer window, before BeginChild, because the child has its
  // own.
  const ImGuiID height_key = ImGui::GetID("###palette-rows-height");
  const float max_height = (inputs.screen.max.y - inputs.screen.min.y) * 0.46f;
  // Used until a height has been stored: three matches give 12 + 3 * 26 = 90, where 12 is the
  // child's padding above and below. No matches count as one row.
  const float fallback =
      12 + row_height * static_cast<float>(std::max<std::size_t>(inputs.matches.size(), 1));
  const float height = std::min(storage->GetFloat(height_key, fallback), max_height);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::BeginChild("##palette-rows", ImVec2(width, std::max(height, 1.0f)), false);
  pick_list_rows(frame, inputs, selected, chosen);
  // Taken inside the child, where the position includes the scroll offset, so it gives the full
  // height of the rows. The 6 is the bottom padding.
  const float content_height = ImGui::GetCursorPosY() + 6;
  ImGui::EndChild();
  ImGui::PopStyleVar();
  storage->SetFloat(height_key, content_height);

  ImGui::Separator();
  ui::begin_framed({.fill = 0, .stroke = 0, .stroke_width = 0, .rounding = 0, .padding = {12, 6}});
  weak_label(frame, inputs.texts->footer, 11);
  ui::end_framed();
  ImGui::PopStyleVar();
}

std::optional<PaletteEntry> command_palette(PaletteState& state, ui::Frame& frame,
                                            std::span<const PaletteEntry> entries,
                                            const PaletteTexts& texts) {
  if (!state.open) return std::nullopt;
  // The keys are consumed before the query field is drawn, so arrows, Enter and Escape drive the
  // list instead of the field.
  const bool escape = ui::consume_key(ui::Key::Escape);
  const bool up = ui::consume_key(ui::Key::Up);
  const bool down = ui::consume_key(ui::Key::Down);
  const bool enter = ui::consume_key(ui::Key::Enter) || ui::consume_key(ui::Key::KeypadEnter);
  if (escape) {
    state.open = false;
    return std::nullopt;
  }

  const std::vector<std::size_t> matches = palette_match_indices(entries, state.query);
  // After an edit the old position would point at some other entry, so the selection returns to
  // the top.
  if (state.query != state.last_query) {
    state.last_query = state.query;
    state.selected = 0;
  }
  const std::size_t n = matches.size();
  // The list can also shrink while the query stays the same, when the caller passes fewer entries.
  if (state.selected >= n) state.selected = 0;
  // Adding n before subtracting avoids going below zero in unsigned arithmetic: with five matches,
  // Up from 0 gives (0 + 5 - 1) % 5 = 4. The test on n avoids a division by zero.
  if (up) state.selected = n > 0 ? (state.selected + n - 1) % n : 0;
  if (down) state.selected = n > 0 ? (state.selected + 1) % n : 0;
  std::optional<std::size_t> chosen;
  if (enter && state.selected < n) chosen = matches[state.selected];

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const PaletteBodyInputs inputs{
      .width = std::min(viewport->Size.x * 0.9f, 640.0f),
      .texts = &texts,
      .screen = {viewport->Pos,
                 ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)},
      .matches = matches,
      .entries = entries,
      .keyboard_moved = up || down,
  };
  // The body writes the query, the selection and the choice through the captured references, so
  // they are read again only after this call.
  const ui::ModalClose closed = themed_modal(
      "command-palette", [&] { palette_body(frame, inputs, state.query, state.selected, chosen); },
      {.padding = ImVec2(0, 0), .backdrop = std::nullopt, .styled_body = true});
  if (closed != ui::ModalClose::None) state.open = false;

  if (!chosen || *chosen >= entries.size()) return std::nullopt;
  // A copy, so the result does not depend on how long the caller keeps its entries.
  PaletteEntry entry = entries[*chosen];
  if (!entry.keep_open) state.open = false;
  return entry;
}

}  // namespace tarvelin::app

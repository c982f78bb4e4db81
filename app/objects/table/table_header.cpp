/*
 * Draws the header row of the object table and turns pointer actions on it into changes of sort
 * order, filters, column order and column widths. Each frame has two phases: header_row runs
 * inside the table, draws the cells and fills a HeaderRecords, then column_interactions runs after
 * the table has ended and applies those records to ObjectListState. The functions at the top
 * decide drops, widths and saving without drawing anything. Layout changes set layout_dirty, and
 * save_layout_when_due writes them once no mouse button is down.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "app/objects/table/table_parts.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

// [SECTION] Rules

std::optional<ColumnDrop> column_drop_target(std::span<const HeaderCellRect> cells, float x) {
  for (const HeaderCellRect& cell : cells) {
    // Both edges count as inside, so on an edge shared by two cells the earlier one wins. With
    // cells 0 to 100 and 100 to 160, x = 100 means after the first cell, with the line at 100. The
    // exact middle, x = 50, counts as before.
    if (x < cell.left || x > cell.right) continue;
    const bool after = x > (cell.left + cell.right) * 0.5f;
    return ColumnDrop{cell.column, after, after ? cell.right : cell.left};
  }
  return std::nullopt;
}

// Returns true only if the preferences really differ afterwards, so a drop outside the cells, or
// one that leaves the order as it was, does not mark the layout for saving.
bool drop_column(ColumnPrefs& prefs, std::span<const ObjectColumn> shown, ObjectColumn dragged,
                 const std::optional<ColumnDrop>& drop) {
  if (!drop) return false;
  const ColumnPrefs before = prefs;
  move_column(prefs, shown, dragged, drop->target, drop->after);
  return prefs != before;
}

// Stores a measured width as the user's choice if it differs from the reference by at least one
// unit, and reports whether it did. Calling it on each frame of an edge drag is fine, since an
// unchanged width returns false.
bool capture_column_width(ColumnPrefs& prefs, std::optional<float>& last_name_width,
                          ObjectColumn column, float measured) {
  // The table never draws a column narrower than its minimum.
  const float least = column == ObjectColumn::Name ? 130.0f : 40.0f;
  measured = std::max(least, std::round(measured));
  const std::string key(column_title_key(column));
  // The stored width is raised to the same minimum as the measured one. Otherwise a stored 30
  // against a drawn 40 would look like a resize by the user.
  float reference = std::max(least, column_width(prefs, column));
  // Name without a stored width has no fixed reference, so it is compared with its previous
  // measurement. The first measurement is compared with itself and stores nothing. With a previous
  // 300, measuring 300.4 rounds to 300 and is ignored, while 312 is stored.
  if (column == ObjectColumn::Name && !prefs.widths.contains(key)) {
    reference = last_name_width.value_or(measured);
    last_name_width = measured;
  }
  if (std::fabs(measured - reference) < 1) return false;
  prefs.widths[key] = measured;
  return true;
}

void save_layout_when_due(ObjectListState& state, bool pointer_held) {
  // Returning before the flag is read keeps layout_dirty set through a drag, so the save happens
  // after the release.
  if (pointer_held) return;
  const bool changed = state.column_prefs != state.saved_column_prefs;
  // The exchange comes first so that the flag is cleared on every pass. Comparing with the last
  // saved preferences also catches changes that did not set the flag.
  if (!std::exchange(state.layout_dirty, false) && !changed) return;
  // The snapshot is taken before the write, so a failed write is logged once and tried again only
  // after another layout change, not on every frame.
  state.saved_column_prefs = state.column_prefs;
  const auto path = column_prefs_path();
  if (!path) return;
  if (auto saved = save_column_prefs(*path, state.column_prefs); !saved)
    platform::log::log_warn("tarvelin::objects", "Column layout not saved: {}", saved.error());
}

namespace table_parts {
namespace {

constexpr const char* column_payload = "objects-column";

bool is_filter_column(ObjectColumn column) {
  return column == ObjectColumn::Name || column_facet(column).has_value();
}

// Counts active filters on a column: 0 or 1 for the name text, the number of chosen values for a
// facet, and 0 for a column without a filter.
std::size_t filter_count(const ObjectFilters& filters, ObjectColumn column) {
  if (column == ObjectColumn::Name) return filters.name_contains.empty() ? 0 : 1;
  const auto facet = column_facet(column);
  if (!facet) return 0;
  const auto it = filters.facets.find(*facet);
  return it == filters.facets.end() ? 0 : it->second.size();
}

// Hashed without the window's ID stack, so the cell inside the table and filter_popup outside it
// mean the same popup. The untranslated key keeps the ID the same in every language.
ImGuiID popup_id(ObjectColumn column) {
  return ImHashStr(("objects-header-menu/" + std::string(column_title_key(column))).c_str());
}

// Must directly follow the item that is to be dragged, because ImGui attaches the source to the
// last item. The payload is the column as one byte, which column_interactions reads back with the
// same type; ImGui keeps its own copy, so a local variable is enough.
void drag_source(ObjectColumn column, const std::string& title) {
  if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) return;
  const auto payload = static_cast<std::uint8_t>(column);
  ImGui::SetDragDropPayload(column_payload, &payload, sizeof payload);
  ImGui::TextUnformatted(title.c_str());
  ImGui::EndDragDropSource();
}

bool frameless_button(const std::string& label) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  const bool clicked = ImGui::SmallButton(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return clicked;
}

// Draws one title with its filter and sort controls. It leaves the list state alone and reports
// clicks through records, because popups and sorting are handled after the table.
void column_header_cell(Frame& frame, Language language, const ObjectListState& state,
                        ObjectColumn column, HeaderRecords& records) {
  const Palette& p = current_palette();
  const std::string key(column_title_key(column));
  const std::string title(tr(language, key));
  const std::size_t n = filter_count(state.filters, column);
  const bool sorted = state.sort_column == column;
  const HeaderTitle shown = header_title(language, column, state.filters, state.sort_column);
  const Rgba colour = sorted || n > 0 ? p.text : p.text_weak;
  ImGui::PushID(("objects-column-drag/" + key).c_str());
  if (!column_sortable(column)) {
    // A button that answers nothing: a drag source needs an item with an id.
    const FontScope plain(frame, 11);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text_weak));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
    // The part after ### alone makes the ID, so a title that changes with the language or a filter
    // count remains the same item, even in the middle of a click or drag.
    frameless_button(title + "###title");
    drag_source(column, title);
    ImGui::PopStyleColor(3);
    ImGui::PopID();
    return;
  }
  // Titles at 11 points, strong while sorted or filtered.
  const FontScope title_font(frame, 11, sorted || n > 0);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  // On a filter column the title and the triangle open the popup, and only the arrow sorts. On
  // other sortable columns the title sorts too.
  if (is_filter_column(column)) {
    const std::string& text = shown.text;
    const ImVec2 area_min = ImGui::GetCursorScreenPos();
    bool clicked = frameless_button(text + "###title");
    bool hovered = ImGui::IsItemHovered();
    drag_source(column, title);
    ImGui::SameLine(0, 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button call stands first in the expression because it also submits the item. With the
    // operands swapped, a click on the title would skip it for that frame.
    clicked = ImGui::InvisibleButton("filter", ImVec2(11, 16)) || clicked;
    hovered = hovered || ImGui::IsItemHovered();
    const ImVec2 c(at.x + 5.5f, at.y + 8);
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(c.x - 3.5f, c.y - 1.75f),
                                                  ImVec2(c.x + 3.5f, c.y - 1.75f),
                                                  ImVec2(c.x, c.y + 2.25f), to_u32(colour));
    const ImGuiID popup = popup_id(column);
    // The press outside an open popup closes it before the click lands, so
    // the click reopens it unless the press remembers it was open.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      memory->SetBool(popup, ImGui::IsPopupOpen(popup, ImGuiPopupFlags_AnyPopupLevel));
    const bool was_open = memory->GetBool(popup);
    // The popup opens at the left edge of the title and just below the triangle's button, which is
    // still the last item here.
    records.anchors.push_back(
        {column, popup, ImVec2(area_min.x, ImGui::GetItemRectMax().y), clicked, was_open});
    // The remembered state serves one click only. The anchor already holds its value, so clearing
    // it here does not affect this click.
    if (clicked) memory->SetBool(popup, false);
  } else {
    if (frameless_button(title + "###title")) records.clicked = column;
    drag_source(column, title);
  }
  ImGui::SameLine(0, 4);
  // This second text colour lies on top of the one pushed for the title, which is why two are
  // popped at the end.
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(sorted ? p.text : p.text_weak));
  const char* arrow = !sorted ? "\u2195" : state.sort_descending ? "\u2193" : "\u2191";
  if (frameless_button(std::string(arrow) + "###sort")) records.clicked = column;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr_owned(language, "sort").c_str());
  drag_source(column, title);
  ImGui::PopStyleColor(2);
  ImGui::PopID();
}

void name_filter_popup(Language language, std::string& name_contains) {
  char buffer[256];
  // One byte is kept for the terminator, so at most 255 bytes are shown. The filter itself is
  // written back only when the user edits the text.
  const std::size_t n = std::min(name_contains.size(), sizeof buffer - 1);
  std::copy_n(name_contains.data(), n, buffer);
  buffer[n] = '\0';
  ImGui::SetNextItemWidth(240);
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  if (ImGui::InputTextWithHint("###name-contains", tr_owned(language, "facetNameContains").c_str(),
                               buffer, sizeof buffer))
    name_contains = buffer;
  if (!name_contains.empty() &&
      ImGui::Button((tr_owned(language, "clearAll") + "###clear-name").c_str()))
    name_contains.clear();
}

// Returns a view into the given text, which must outlive it. Blank text gives an empty view; for
// two spaces, "ab" and one space, first is 2, last is 3 and the length is 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Draws the value list of one facet without touching the filters. Clicks come back through
// clear_requested and toggled, and filter_popup applies them once the list is drawn.
void facet_popup(Frame& frame, Language language,
                 const std::vector<std::pair<std::string, std::size_t>>& values,
                 const FacetValues& chosen, std::string& facet_search, bool& clear_requested,
                 std::vector<std::string>& toggled) {
  const Palette& p = current_palette();
  styled_label(
      frame,
      tr_format(tr(language, "facetValuesPresent"), {{"count", std::to_string(values.size())}}),
      style(11, p.text_weak));
  if (!chosen.empty()) {
    ImGui::SameLine();
    if (ImGui::SmallButton((tr_owned(language, "clearAll") + "###clear-facet").c_str()))
      clear_requested = true;
  }
  char buffer[256];
  const std::size_t n = std::min(facet_search.size(), sizeof buffer - 1);
  std::copy_n(facet_search.data(), n, buffer);
  buffer[n] = '\0';
  ImGui::SetNextItemWidth(240);
  if (ImGui::InputTextWithHint("###facet-search", tr_owned(language, "search").c_str(), buffer,
                               sizeof buffer))
    facet_search = buffer;
  const std::string needle = platform::text::ascii_lowercase(trimmed(facet_search));
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (needle.empty() ||
        platform::text::ascii_lowercase(values[i].first).find(needle) != std::string::npos)
      shown.push_back(i);
  const float line = ImGui::GetFrameHeightWithSpacing();
  // Leaves room for at least one line, which the "no results" text needs, and stops at 300, after
  // which the list scrolls. With lines of 25, four values take 100 and twenty take 300 instead of
  // 500.
  const float height = std::min(300.0f, std::max(1.0f, static_cast<float>(shown.size())) * line);
  ImGui::BeginChild("facet-values", ImVec2(std::max(240.0f, ImGui::GetContentRegionAvail().x),
                                           height + ImGui::GetStyle().WindowPadding.y));
  if (shown.empty()) styled_label(frame, tr(language, "noResults"), style(13, p.text_weak));
  for (std::size_t i : shown) {
    const auto& [value, count] = values[i];
    bool ticked = chosen.contains(value);
    // The ID is the index in the full list, not the position among the matches, so a row keeps its
    // ID while the search narrows the list.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Checkbox("##value", &ticked)) toggled.push_back(value);
    ImGui::SameLine();
    ImGui::TextUnformatted(value.c_str());
    const std::string counted = std::to_string(count);
    const float width = ImGui::CalcTextSize(counted.c_str()).x;
    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX() + 8, ImGui::GetWindowContentRegionMax().x - width));
    styled_label(frame, counted, style(11, p.text_weak));
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void filter_popup(Frame& frame, ObjectListState& state, Language language,
                  const HeaderAnchor& anchor) {
  // A click on the title of an open popup leaves it closed, since the press has already closed it.
  if (anchor.clicked && !anchor.was_open) ImGui::OpenPopupEx(anchor.popup);
  // Leaving here keeps the position and size set below from being prepared for a popup that is not
  // open.
  if (!ImGui::IsPopupOpen(anchor.popup, ImGuiPopupFlags_None)) return;
  ImGui::SetNextWindowPos(anchor.below, ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(FLT_MAX, FLT_MAX));
  if (!ImGui::BeginPopupEx(anchor.popup, ImGuiWindowFlags_AlwaysAutoResize |
                                             ImGuiWindowFlags_NoTitleBar |
                                             ImGuiWindowFlags_NoSavedSettings))
    return;
  if (anchor.column == ObjectColumn::Name) {
    name_filter_popup(language, state.filters.name_contains);
  } else if (const auto facet = column_facet(anchor.column)) {
    auto& cached = state.facet_values_cache[*facet];
    // Values are counted again only when the rows have a new generation. The second test covers a
    // fresh, empty entry whose generation happens to match already.
    if (cached.first != state.rows_generation || (cached.second.empty() && !state.rows.empty())) {
      cached = {state.rows_generation, facet_value_counts(state.rows, *facet)};
    }
    const auto values = cached.second;
    // A lookup with find does not add an empty entry for a facet that has no filter.
    const auto chosen_at = state.filters.facets.find(*facet);
    const FacetValues chosen =
        chosen_at == state.filters.facets.end() ? FacetValues{} : chosen_at->second;
    bool clear = false;
    std::vector<std::string> toggled;
    facet_popup(frame, language, values, chosen, state.facet_search, clear, toggled);
    // Clearing runs before the toggles, so a value ticked in the same frame is applied to the
    // emptied filter.
    if (clear) state.filters.facets.erase(*facet);
    for (const auto& value : toggled) toggle_facet_value(state.filters, *facet, value);
  }
  ImGui::EndPopup();
}

}  // namespace
}  // namespace table_parts

// Gives the title text and whether it is strong. A facet with two chosen values adds " (2)" to the
// title and makes it strong even if the column is not sorted.
HeaderTitle header_title(Language language, ObjectColumn column, const ObjectFilters& filters,
                         std::optional<ObjectColumn> sort_column) {
  const std::size_t n = table_parts::filter_count(filters, column);
  std::string text(tr(language, column_title_key(column)));
  if (n > 0 && table_parts::is_filter_column(column)) text += " (" + std::to_string(n) + ")";
  return {std::move(text), sort_column == column || n > 0};
}

namespace table_parts {

void header_row(Frame& frame, Language language, const ObjectListState& state,
                std::span<const ObjectColumn> columns, bool labels_shown, HeaderRecords& records) {
  ImGuiTable* table = ImGui::GetCurrentTable();
  records.table = table;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The given columns start at table column 1. With three of them they take 1 to 3, and the
    // labels title below goes to column 5.
    const int index = static_cast<int>(i) + 1;
    ImGui::TableSetColumnIndex(index);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    column_header_cell(frame, language, state, columns[i], records);
    ImGuiTableColumn& column = table->Columns[index];
    const float least = columns[i] == ObjectColumn::Name ? 130.0f : 40.0f;
    // Raises a request that is too narrow to the minimum that capture_column_width uses as well. A
    // request of zero or less is not a width yet and stays as it is.
    if (column.WidthRequest > 0 && column.WidthRequest < least) column.WidthRequest = least;
    // Cells are added in column order, and column_interactions relies on it to get from a cell
    // back to its table column.
    records.cells.push_back({columns[i], column.MinX, top.y, column.MaxX, top.y + 24});
  }
  if (labels_shown) {
    ImGui::TableSetColumnIndex(static_cast<int>(columns.size()) + 2);
    styled_label(frame, tr(language, "labels"), style(11, current_palette().text_weak));
  }
}

void column_interactions(Frame& frame, ObjectListState& state, Language language,
                         std::span<const ObjectColumn> columns, const HeaderRecords& records) {
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  // Drags of any other payload type are ignored, so they neither move columns nor block clicks
  // here.
  const bool dragging = payload != nullptr && payload->IsDataType(column_payload);
  const ImGuiIO& io = ImGui::GetIO();
  bool released = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) released = released || io.MouseReleased[b];

  // A release that ends a drag over a header is not a click on it.
  if (records.clicked && !dragging) apply_sort_click(state, *records.clicked);
  for (const HeaderAnchor& anchor : records.anchors) {
    HeaderAnchor effective = anchor;
    if (dragging) effective.clicked = false;
    filter_popup(frame, state, language, effective);
  }

  if (dragging && ImGui::IsMousePosValid()) {
    // Only x is tested, so a title may be dropped at any height over a column.
    const std::optional<ColumnDrop> drop = column_drop_target(records.cells, io.MousePos.x);
    if (drop) {
      // The search finds a cell because the target was taken from these same records.
      const auto cell = std::find_if(records.cells.begin(), records.cells.end(),
                                     [&](const auto& c) { return c.column == drop->target; });
      ImGui::GetForegroundDrawList()->AddLine(ImVec2(drop->line_x, cell->top),
                                              ImVec2(drop->line_x, cell->bottom),
                                              to_u32(current_palette().accent), 2);
    }
    if (released) {
      // The column is read before ClearDragDrop, which discards the payload. The dragging flag
      // stays true for the rest of this frame, so the release is not taken for a width change.
      const auto dragged =
          static_cast<ObjectColumn>(*static_cast<const std::uint8_t*>(payload->Data));
      if (drop_column(state.column_prefs, columns, dragged, drop)) state.layout_dirty = true;
      ImGui::ClearDragDrop();
    }
  }

  const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const bool name_stored =
      state.column_prefs.widths.contains(std::string(column_title_key(ObjectColumn::Name)));
  for (std::size_t i = 0; i < records.cells.size(); ++i) {
    const ObjectColumn column = records.cells[i].column;
    // A drag of an edge reaches the request at the end of the table and the
    // drawn width only in the next frame, which may be the release.
    const int index = static_cast<int>(i) + 1;
    const ImGuiTable& table = *records.table;
    const ImGuiTableColumn& drawn = table.Columns[index];
    float measured = drawn.WidthRequest > 0 ? drawn.WidthRequest : drawn.WidthGiven;
    if (table.ResizedColumn == index && table.ResizedColumnNextWidth != FLT_MAX)
      measured = table.ResizedColumnNextWidth;
    // Widths are captured only while the left button is down and no title is dragged, so a width
    // that shifts by itself with the button up is not stored. In that time an unstored Name width
    // only refreshes its reference: 412 before the press and 430 during an edge drag stores 430.
    if (held && !dragging) {
      if (capture_column_width(state.column_prefs, state.last_name_width, column, measured))
        state.layout_dirty = true;
    } else if (column == ObjectColumn::Name && !name_stored) {
      state.last_name_width = std::round(measured);
    }
  }
  bool any_held = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) any_held = any_held || io.MouseDown[b];
  // Comes last so that a drop or width captured in this frame is part of the same save.
  save_layout_when_due(state, any_held);
}

}  // namespace table_parts
}  // namespace tarvelin::app

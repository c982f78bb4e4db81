/*
 * Draws a row of drop-down menus and the layout controls, and hands clicks back as data. Constant
 * tables pair a label source with a MenuAction; menu_entries walks one table and copies a clicked
 * entry's action into the slot that the four menus share, and menu_bar moves that slot into its
 * outcome. layout_selector instead writes the preset in place and reports the change as a flag.
 * menu_bar_panel wraps this in a borderless window, whose position, size and style have to be set
 * before Begin.
 */
#include "app/shell/menu_bar.hpp"

#include <imgui.h>

#include <array>
#include <string>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

using Action = MenuAction;
using Tab = MenuAction::OpenTab;

// The action holds a view, not a copy. The tables pass string literals, which live as long as the
// program; a temporary string passed here would leave the view dangling.
constexpr Action open_tab(std::string_view tab) { return Action{Tab{tab}}; }

// An entry sets either the MenuTexts member or, after nullptr, a translation key. The last field
// draws a separator above the entry, here to set Exit apart.
const std::array<MenuEntry, 4> app_entries = {{
    {&MenuTexts::about, {}, {}, Action{Action::About{}}, false},
    {&MenuTexts::settings, {}, {}, open_tab("tab-settings"), false},
    {nullptr, "shareMenu", {}, Action{Action::Share{}}, false},
    {&MenuTexts::exit, {}, {}, Action{Action::Exit{}}, true},
}};

const std::array<MenuEntry, 7> diagnostics_entries = {{
    {&MenuTexts::overview, {}, {}, open_tab("tab-diagnostics"), false},
    {&MenuTexts::saturation, {}, {}, open_tab("tab-diag-saturation"), false},
    {&MenuTexts::timeline, {}, {}, open_tab("tab-diag-timeline"), false},
    {&MenuTexts::state_over_time, {}, {}, open_tab("tab-diag-state"), false},
    {&MenuTexts::sizing, {}, {}, open_tab("tab-diag-sizing"), false},
    {&MenuTexts::events, {}, {}, open_tab("tab-diag-events"), false},
    {nullptr, "checksTitle", {}, open_tab("tab-diag-checks"), false},
}};

const std::array<MenuEntry, 3> graph_entries = {{
    {nullptr, "graphClusterMap", "graphMenuMapHint", open_tab("tab-graph"), false},
    {nullptr, "graphSideBySide", "graphNewMapHint", Action{Action::NewGraphMap{}}, false},
    {nullptr, "diagSizingTitle", "diagSizingMenuHint", open_tab("tab-diag-sizing"), true},
}};

const std::array<MenuEntry, 6> panel_entries = {{
    {nullptr, "panelObjectList", {}, open_tab("tab-pods"), false},
    {nullptr, "panelLogs", {}, open_tab("tab-logs"), false},
    {nullptr, "panelYaml", {}, open_tab("tab-yaml"), false},
    {nullptr, "panelTerminal", {}, open_tab("tab-terminal"), false},
    {nullptr, "podMetrics", {}, open_tab("tab-pod-metrics"), false},
    {nullptr, "startupBreakdown", {}, open_tab("tab-pod-startup"), false},
}};

// Every entry is a plain item: a click fills the slot and closes the list.
void menu_entries(std::span<const MenuEntry> entries, const MenuTexts& texts, Language language,
                  MenuSlot& slot) {
  // The index becomes the ID scope, since all items share the id "###entry" and would otherwise
  // collide within one list.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    if (entry.separator_before) ImGui::Separator();
    std::string label(menu_entry_label(entry, texts, language));
    // ImGui hashes only from "###" on, so a translated label keeps the same id as the language
    // changes.
    label += "###entry";
    ImGui::PushID(static_cast<int>(i));
    // The slot is written only on a click, so drawing a menu without one leaves an action from an
    // earlier menu in place.
    if (ImGui::MenuItem(label.c_str())) slot = entry.action;
    // IsItemHovered asks about the last item, so this test has to follow the MenuItem directly.
    if (!entry.hint_key.empty() && ImGui::IsItemHovered()) {
      const std::string hint(tr(language, entry.hint_key));
      // The "%s" keeps a percent sign in a translation from being read as a format.
      ImGui::SetTooltip("%s", hint.c_str());
    }
    ImGui::PopID();
  }
}

// A menu button whose label may change with the language while its id stays.
void menu(std::string_view label, const char* id, std::span<const MenuEntry> entries,
          const MenuTexts& texts, Language language, MenuSlot& slot) {
  // For example "Graph" with "menu-graph" gives "Graph###menu-graph": the first part is shown, the
  // rest is the id, so an open menu stays open when its label changes.
  std::string full(label);
  full += "###";
  full += id;
  // EndMenu may be called only when BeginMenu returned true.
  if (ImGui::BeginMenu(full.c_str())) {
    menu_entries(entries, texts, language, slot);
    ImGui::EndMenu();
  }
}

}  // namespace

std::string_view menu_entry_label(const MenuEntry& entry, const MenuTexts& texts,
                                  Language language) {
  // A set member pointer wins over the key; the key is looked up only when the pointer is null.
  return entry.text ? texts.*entry.text : tr(language, entry.key);
}

// These spans view constant arrays with static storage, so callers may keep them.
std::span<const MenuEntry> app_menu_entries() { return app_entries; }
std::span<const MenuEntry> diagnostics_menu_entries() { return diagnostics_entries; }
std::span<const MenuEntry> graph_menu_entries() { return graph_entries; }
std::span<const MenuEntry> add_panel_menu_entries() { return panel_entries; }

void app_menu(platform::ui::Frame&, const MenuTexts& texts, Language language, MenuSlot& slot) {
  // Draws the items alone, without BeginMenu, so the caller has to have a menu or window open.
  menu_entries(app_entries, texts, language, slot);
}

void diagnostics_menu(platform::ui::Frame&, const MenuTexts& texts, Language language,
                      MenuSlot& slot) {
  menu_entries(diagnostics_entries, texts, language, slot);
}

void graph_menu(platform::ui::Frame&, Language language, MenuSlot& slot) {
  // Graph entries all use translation keys, so the texts are fetched just to satisfy menu_entries.
  // An entry with a MenuTexts member would work here too.
  menu_entries(graph_entries, menu_texts(language_code(language)), language, slot);
}

void add_panel_menu(platform::ui::Frame&, Language language, MenuSlot& slot) {
  menu_entries(panel_entries, menu_texts(language_code(language)), language, slot);
}

void menu_bar_menus(platform::ui::Frame& frame, const MenuTexts& texts, Language language,
                    MenuSlot& slot) {
  (void)frame;
  // The order of these calls is the order on screen.
  menu(product_menu_label, "menu-app", app_entries, texts, language, slot);
  menu(texts.diagnostics, "menu-diagnostics", diagnostics_entries, texts, language, slot);
  menu(texts.graph, "menu-graph", graph_entries, texts, language, slot);
  menu(tr(language, "menuView"), "menu-view", panel_entries, texts, language, slot);
}

bool pick_layout_preset(LayoutPreset& preset, LayoutPreset picked) {
  // Choosing the current preset again reports no change, so the caller has nothing to react to.
  if (picked == preset) return false;
  preset = picked;
  return true;
}

LayoutSelection layout_selector(platform::ui::Frame& frame, Language language,
                                LayoutPreset& preset) {
  LayoutSelection out;
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string layout_label(tr(language, "layout"));
  const std::string new_canvas = std::string(tr(language, "newCanvas")) + "###new-canvas";
  const ImageSource plus = icon_image(Icon::Plus);
  constexpr float combo_width = 130;

  // Laid out from the right edge leftwards: button, list, label.
  const ImVec2 label_size = ImGui::CalcTextSize(layout_label.c_str());
  // Measured without the "###new-canvas" suffix, which is never drawn and would make the button
  // seem too wide.
  const std::string_view shown_canvas = tr(language, "newCanvas");
  const ImVec2 canvas_text =
      ImGui::CalcTextSize(shown_canvas.data(), shown_canvas.data() + shown_canvas.size());
  // Mirrors the button's own layout: icon, gap, text and padding on both sides. With a 16 wide
  // icon, gap 4, text 70 and padding 4 this is 98. An empty text drops the gap.
  const float button_width = plus.size.x + (shown_canvas.empty() ? 0 : style.ItemInnerSpacing.x) +
                             canvas_text.x + style.FramePadding.x * 2;
  // With a label of 40, spacing 8 and a button of 98, the total is 284. If the right edge is 1000,
  // the label starts at 716, the list at 764 and the button at 902.
  const float total =
      label_size.x + style.ItemSpacing.x + combo_width + style.ItemSpacing.x + button_width;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - style.WindowPadding.x;
  const float row_height = ImGui::GetFrameHeight();
  // Read before the cursor moves, because all three items are placed from this same top.
  const float top = ImGui::GetCursorScreenPos().y;

  ImGui::SetCursorScreenPos(ImVec2(right - total, top + (row_height - label_size.y) / 2));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().text_weak));
  ImGui::TextUnformatted(layout_label.c_str());
  ImGui::PopStyleColor();

  ImGui::SetCursorScreenPos(ImVec2(right - button_width - style.ItemSpacing.x - combo_width, top));
  ImGui::SetNextItemWidth(combo_width);
  const std::string current(tr(language, layout_preset_label_key(preset)));
  // A preset without a label key shows an empty preview.
  const char* preview = layout_preset_label_key(preset).empty() ? "" : current.c_str();
  if (ImGui::BeginCombo("##layout-selector", preview)) {
    for (LayoutPreset option : offered_layout_presets) {
      // The id comes from the preset's name, not its translated label, so it holds across
      // languages.
      const std::string text = std::string(tr(language, layout_preset_label_key(option))) + "###" +
                               std::string(layout_preset_name(option));
      if (ImGui::Selectable(text.c_str(), option == preset)) {
        // The pick stands first in the ||, so it always runs. The other way round, a flag already
        // set would skip the write to the preset.
        out.layout_changed = pick_layout_preset(preset, option) || out.layout_changed;
      }
    }
    ImGui::EndCombo();
  }

  ImGui::SetCursorScreenPos(ImVec2(right - button_width, top));
  const Response button = icon_text_button(frame, plus, new_canvas);
  if (button.clicked) out.new_canvas = true;
  if (button.hovered) {
    const std::string hint(tr(language, "addNewCanvas"));
    ImGui::SetTooltip("%s", hint.c_str());
  }
  return out;
}

MenuBarOutcome menu_bar(platform::ui::Frame& frame, Language language, LayoutPreset& preset) {
  const MenuTexts& texts = menu_texts(language_code(language));
  // A fresh slot on each call limits an action to the frame of its click.
  MenuSlot slot;
  MenuBarOutcome outcome;
  // When the window has no visible menu bar, nothing is drawn, the outcome stays empty and the
  // preset is untouched.
  if (ImGui::BeginMenuBar()) {
    menu_bar_menus(frame, texts, language, slot);
    const LayoutSelection selection = layout_selector(frame, language, preset);
    outcome.layout_changed = selection.layout_changed;
    outcome.new_canvas = selection.new_canvas;
    ImGui::EndMenuBar();
  }
  outcome.action = std::move(slot);
  return outcome;
}

MenuBarOutcome menu_bar_panel(platform::ui::Frame& frame, Language language, LayoutPreset& preset,
                              float* bottom) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  // A height of 0 lets ImGui fit that axis to the content, within the constraints set below.
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, 0));
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_MenuBar;
  // Begin reads these styles, so they are pushed before it; the PopStyleVar(2) at the end has to
  // match their number.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  MenuBarOutcome outcome;
  // Only the bar shows: the window is as tall as its menu bar.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0),
                                      ImVec2(viewport->Size.x, ImGui::GetFrameHeight()));
  if (ImGui::Begin("menu-bar", nullptr, flags)) {
    outcome = menu_bar(frame, language, preset);
  }
  // Has to be read between Begin and End, while this window is the current one. End is called
  // whatever Begin returned.
  if (bottom) *bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
  ImGui::End();
  ImGui::PopStyleVar(2);
  return outcome;
}

}  // namespace tarvelin::app

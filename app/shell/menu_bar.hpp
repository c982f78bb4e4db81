#pragma once

// The menu bar: the product, Diagnostics, Graph and View menus on the left,
// the layout preset choice and the New Canvas button at the right. Only the
// layout choice changes anything itself; every other choice comes back in
// the outcome for the frame to carry out.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "app/services/layout_preset.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct MenuAction {
  // The tab to open or bring forward, by its start-tab name ("tab-settings",
  // "tab-graph", "tab-diag-sizing", ...); the frame parses it into its tab kind.
  struct OpenTab {
    std::string_view tab;
    friend bool operator==(const OpenTab&, const OpenTab&) = default;
  };
  struct NewGraphMap {
    friend bool operator==(const NewGraphMap&, const NewGraphMap&) = default;
  };
  struct About {
    friend bool operator==(const About&, const About&) = default;
  };
  struct Share {
    friend bool operator==(const Share&, const Share&) = default;
  };
  struct Exit {
    friend bool operator==(const Exit&, const Exit&) = default;
  };

  std::variant<OpenTab, NewGraphMap, About, Share, Exit> value;
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// At most one action per frame: a later click replaces an earlier one.
using MenuSlot = std::optional<MenuAction>;

struct MenuBarOutcome {
  std::optional<MenuAction> action;
  bool layout_changed = false;  // another preset was picked this frame
  bool new_canvas = false;      // the New Canvas button was clicked this frame
};

// One entry of a menu: its label (a field of the menu texts, or else a
// translation key), an optional hover-text key, and what a click does.
struct MenuEntry {
  std::string_view MenuTexts::*text = nullptr;
  std::string_view key;
  std::string_view hint_key;  // empty: no hover text
  MenuAction action;
  bool separator_before = false;
};

std::string_view menu_entry_label(const MenuEntry& entry, const MenuTexts& texts,
                                  Language language);

// The entries of each menu in their order.
std::span<const MenuEntry> app_menu_entries();
std::span<const MenuEntry> diagnostics_menu_entries();
std::span<const MenuEntry> graph_menu_entries();
std::span<const MenuEntry> add_panel_menu_entries();

// The product menu's label, the same in every language.
inline constexpr std::string_view product_menu_label = "Tarvelin";

// The whole row. Call it inside a window that has ImGuiWindowFlags_MenuBar
// (menu_bar_panel opens one); it draws into that window's menu bar.
MenuBarOutcome menu_bar(platform::ui::Frame& frame, Language language, LayoutPreset& preset);

// The top panel "menu-bar" across the main viewport, holding menu_bar; the
// panel's bottom edge goes to `bottom` for the bars below it.
MenuBarOutcome menu_bar_panel(platform::ui::Frame& frame, Language language, LayoutPreset& preset,
                              float* bottom = nullptr);

// The four menus; the bodies below are what each drop-down list holds.
void menu_bar_menus(platform::ui::Frame& frame, const MenuTexts& texts, Language language,
                    MenuSlot& slot);
void app_menu(platform::ui::Frame& frame, const MenuTexts& texts, Language language,
              MenuSlot& slot);
void diagnostics_menu(platform::ui::Frame& frame, const MenuTexts& texts, Language language,
                      MenuSlot& slot);
void graph_menu(platform::ui::Frame& frame, Language language, MenuSlot& slot);
void add_panel_menu(platform::ui::Frame& frame, Language language, MenuSlot& slot);

struct LayoutSelection {
  bool layout_changed = false;
  bool new_canvas = false;
};

// The right end of the row: "Layout", the preset list "layout-selector"
// (130 points) and the New Canvas button, ending at the row's right edge.
LayoutSelection layout_selector(platform::ui::Frame& frame, Language language,
                                LayoutPreset& preset);

// Picking a preset: true (and `preset` written) only when it differs.
bool pick_layout_preset(LayoutPreset& preset, LayoutPreset picked);

}  // namespace tarvelin::app

#pragma once

// The dock's tab viewer: each tab's UI id, title and body for one frame, and
// the two layout actions of the menu bar and the palette.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "app/objects/table/table.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/shell/app.hpp"
#include "platform/ui/dock.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The canvas record's own title for codes 0 and 9, else the translated key;
// maps get their slot number plus one when more than one map is open.
std::string tab_title(std::span<const CanvasRecord> canvases, Language language,
                      std::size_t graph_maps_open, const TabKind& tab);

// How many of the four map slots the dock holds.
std::size_t graph_maps_open(const Dock& dock);

class ShellTabViewer final : public platform::ui::TabViewer<TabKind> {
 public:
  ShellTabViewer(App& app, platform::ui::Frame& frame, std::vector<PanelRequest>& requests,
                 std::size_t graph_maps_open)
      : app_(app), frame_(frame), requests_(requests), graph_maps_open_(graph_maps_open) {}

  std::string_view title(TabKind& tab) override;
  platform::ui::TabSalt id_salt(const TabKind& tab) override;
  void body(TabKind& tab) override;
  // A settings tab with unsaved edits asks first.
  bool on_close(TabKind& tab) override;
  // The terminal sizes its grid to the tab and takes the wheel itself.
  bool scroll_bars(const TabKind& tab) override {
    return tab.code != TabCode::Settings && !(tab.code == TabCode::PodTool && tab.sub == 0);
  }

  // What the object tables' rows asked for while the dock drew, in order.
  std::vector<PanelRequest> take_panel_requests();

 private:
  App& app_;
  platform::ui::Frame& frame_;
  std::vector<PanelRequest>& requests_;
  std::size_t graph_maps_open_ = 0;
  std::string title_;
  std::vector<PanelRequest> row_panels_;
};

// What the diagnosis views are handed each frame: the contexts the shell
// knows and its current one.
DiagSelection diagnosis_selection(const App& app);

// The dock options of the workspace: close buttons, middle-click closing and
// splits in every direction.
platform::ui::DockOptions workspace_dock_options();

// The settings tab with the contexts the shell has loaded.
void settings_window_tab(platform::ui::Frame& frame, App& app);

// One line saying the tab's view is not available yet.
void unavailable_view_tab(platform::ui::Frame& frame, Language language);

// Appends a "New Object List" record and opens its tab; with every canvas
// of the layout in use a toast says so instead.
void add_canvas(App& app, ToastClock::time_point now);
// Deletes the layout files and rebuilds the dock and the canvases from the
// settings, with the settings' preset.
void reset_layout(App& app);

}  // namespace tarvelin::app

/*
 * Maps each dock tab to its title, UI id and drawing call for one frame, and carries out the two
 * layout actions. ShellTabViewer holds references to App and Frame, so a body draws straight from
 * the application state, picked by the tab's code and sub. Object tables append their row requests
 * to row_panels_ while they draw, and the shell collects them afterwards through
 * take_panel_requests. The layout actions keep the canvas records and the dock in step: a canvas
 * tab's index is its position in App::canvases.
 */
#include "app/shell/tab_viewer.hpp"

#include <imgui.h>

#include <utility>

#include "app/assistant/ai_panel.hpp"
#include "app/details/yaml_panel.hpp"
#include "app/diagnosis/header/diagnosis_scope_menu.hpp"
#include "app/diagnosis/panel/diag_panel.hpp"
#include "app/map/views/map_tab.hpp"
#include "app/objects/list/events.hpp"
#include "app/objects/table/table.hpp"
#include "app/pods/logs_view.hpp"
#include "app/pods/pod_metrics_view.hpp"
#include "app/pods/pod_startup_view.hpp"
#include "app/pods/terminal_view.hpp"
#include "app/settings/metrics_server_section.hpp"
#include "app/settings/team_access_section.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// The main object list reads record 0 and a canvas tab the record at its own index. An index past
// the list, or a record without a title, falls through to the translated key. Map slots count from
// 0 but show from 1: with two maps open, slot 2 gets the suffix " 3", while a single open map gets
// none whatever its slot.
std::string tab_title(std::span<const CanvasRecord> canvases, Language language,
                      std::size_t graph_maps_open, const TabKind& tab) {
  if (tab.code == TabCode::ObjectList || tab.code == TabCode::Canvas) {
    const std::uint64_t index = tab.code == TabCode::ObjectList ? 0 : tab.canvas;
    if (index < canvases.size() && canvases[index].title) return *canvases[index].title;
  }
  std::string title(tr(language, tab_title_key(tab)));
  if (tab.code == TabCode::GraphMap && graph_maps_open > 1) {
    title += " " + std::to_string(static_cast<int>(tab.sub) + 1);
  }
  return title;
}

std::size_t graph_maps_open(const Dock& dock) {
  std::size_t open = 0;
  for (std::uint8_t slot = 0; slot < graph_map_slots; ++slot) {
    if (dock.find_tab(graph_map_tab(slot))) ++open;
  }
  return open;
}

// Before the first data load there is no snapshot, so known_contexts_from gets null and the scope
// bar stays off. The primary context chosen for the objects wins over the one the loaded data
// calls current.
DiagSelection diagnosis_selection(const App& app) {
  DiagSelection selection;
  const KnownContexts known = known_contexts_from(app.data.latest ? &*app.data.latest : nullptr);
  selection.has_scope_bar = app.data.latest.has_value();
  selection.current_context =
      app.objects.primary_context ? app.objects.primary_context : known.current;
  selection.known_contexts = known.names;
  return selection;
}

// The text is kept in title_ because the result is only a view. The next call overwrites it, so a
// caller has to use or copy one title before asking for another.
std::string_view ShellTabViewer::title(TabKind& tab) {
  title_ = tab.code == TabCode::Assistant
               ? ai_tab_title(app_.ai, app_.language)
               : tab_title(app_.canvases, app_.language, graph_maps_open_, tab);
  return title_;
}

// Canvas tabs differ by index and the others by sub, since all canvases share one salt text and so
// do all maps. The id does not depend on the title, so renaming a canvas or switching the language
// leaves it unchanged.
ui::TabSalt ShellTabViewer::id_salt(const TabKind& tab) {
  return {tab_salt_text(tab), tab.code == TabCode::Canvas ? tab.canvas : tab.sub};
}

// A sub value outside the known range, such as pod tool 3 or map slot 4, draws the "not available"
// line instead of reaching a view.
void ShellTabViewer::body(TabKind& tab) {
  switch (tab.code) {
    case TabCode::ObjectList:
    case TabCode::Canvas:
      object_list_tab(frame_, app_.objects, app_.language, app_.settings, row_panels_);
      return;
    case TabCode::Yaml:
      yaml_panel(frame_, app_.language, app_.yaml);
      return;
    case TabCode::Events:
      events_panel(frame_, app_.objects, app_.language, app_.settings);
      return;
    case TabCode::Logs:
      logs_tab(frame_, app_.language, app_.data.latest, app_.logs);
      return;
    case TabCode::PodTool:
      if (tab.sub == 0) {
        terminal_tab(frame_, app_.language, app_.terminal);
      } else if (tab.sub == 1) {
        pod_metrics_tab(frame_, app_.language, app_.pod_metrics);
      } else if (tab.sub == 2) {
        pod_startup_tab(frame_, app_.language, app_.startup);
      } else {
        unavailable_view_tab(frame_, app_.language);
      }
      return;
    case TabCode::Settings:
      settings_window_tab(frame_, app_);
      return;
    case TabCode::Diagnostics:
      diagnostics_panel_tab(frame_, app_.language, app_.diag, diagnosis_selection(app_));
      return;
    case TabCode::DiagnosisView:
      if (const auto view = diag_view_of(tab.sub)) {
        diagnosis_view_tab(frame_, *view, app_.language, app_.diag, diagnosis_selection(app_));
      } else {
        unavailable_view_tab(frame_, app_.language);
      }
      return;
    case TabCode::Assistant:
      ai_tab(frame_, app_.language, app_.ai);
      return;
    case TabCode::GraphMap:
      if (tab.sub < graph_map_slots) {
        graph_map_tab(frame_, app_.language, tab.sub, app_.map_presets);
      } else {
        unavailable_view_tab(frame_, app_.language);
      }
      return;
    default:
      unavailable_view_tab(frame_, app_.language);
      return;
  }
}

// Swapping in an empty vector hands each request out once; a plain copy would repeat the same
// requests on the next call.
std::vector<PanelRequest> ShellTabViewer::take_panel_requests() {
  return std::exchange(row_panels_, {});
}

ui::DockOptions workspace_dock_options() {
  ui::DockOptions options;
  options.close_buttons = true;
  options.middle_click_closes = true;
  options.allow_splits = true;
  // The same margin right as left, so what aligns to the right edge or wraps
  // at it stays clear of the window's edge and of the scroll bar.
  options.body_padding = ImVec2(10, 8);
  return options;
}

// True lets the dock drop the tab. For settings the answer comes from request_settings_close,
// which is given the window state and the language.
bool ShellTabViewer::on_close(TabKind& tab) {
  if (tab.code != TabCode::Settings) return true;
  return request_settings_close(app_.settings_window, app_.language);
}

// The scope borrows the contexts as a span into app.data.latest, so the loaded data must not be
// replaced until settings_tab returns. Both app.mcp and app.team_access are dereferenced and must
// be set. Without loaded data the context fields keep their defaults.
void settings_window_tab(ui::Frame& frame, App& app) {
  SettingsScope scope;
  if (app.data.latest) {
    scope.contexts = std::span<const core::ContextInfo>(app.data.latest->contexts);
    for (const auto& context : app.data.latest->contexts) {
      if (context.is_current) scope.current_contexts = {context.name};
    }
  }
  scope.updater = &app.updater;
  scope.team_access = app.team_access.get();
  settings_tab(app.settings_window, frame, app.language, scope, *app.mcp);
  team_access_dialogs(frame, *app.team_access);
}

void unavailable_view_tab(ui::Frame& frame, Language language) {
  muted_text(frame, tr(language, "viewNotAvailableYet"));
}

void add_canvas(App& app, ToastClock::time_point now) {
  if (app.canvases.size() >= max_canvases) {
    // Closed canvases keep their records, so only a new layout frees one.
    app.toasts.push_back(Toast{tr_format(tr(app.language, "canvasesAllUsed"),
                                         {{"count", std::to_string(max_canvases)},
                                          {"action", tr(app.language, "paletteResetLayout")}}),
                               now, toast_lifetime, ToastKind::Info});
    return;
  }
  // The record goes in before its tab opens, so the title is there when the tab is first drawn.
  // The size before the append becomes the index: with three records the new tab is canvas 3, and
  // with none it is the main object list, which owns record 0.
  CanvasRecord record;
  record.title = std::string(tr(app.language, "panelNewObjectList"));
  const std::size_t n = app.canvases.size();
  app.canvases.push_back(std::move(record));
  open_or_focus_tab(app.dock, n == 0 ? object_list_tab_kind() : canvas_tab_kind(n));
}

// Dock and canvases come from the same StartDock and are replaced together, because canvas tabs
// refer to records by index. A default layout that parses to None becomes Horizontal, so a preset
// is set afterwards.
void reset_layout(App& app) {
  remove_saved_layout();
  StartDock start = build_start_dock(app.settings);
  app.dock = std::move(start.dock);
  app.canvases = std::move(start.canvases);
  app.layout_preset = parse_layout_preset(app.settings.default_layout);
  if (app.layout_preset == LayoutPreset::None) app.layout_preset = LayoutPreset::Horizontal;
}

}  // namespace tarvelin::app

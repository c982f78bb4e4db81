#pragma once

// The application state that the frame loop owns, built once when the window
// exists: the settings, the dock and its canvases, the object list with its
// fetch worker, the data worker, the palette, the dialogs and the toasts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/about/about_page.hpp"
#include "app/assistant/ai_state.hpp"
#include "app/details/yaml_panel.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "app/objects/list/list.hpp"
#include "app/pods/logs_state.hpp"
#include "app/pods/pod_metrics_state.hpp"
#include "app/pods/pod_startup.hpp"
#include "app/pods/terminal_session.hpp"
#include "app/services/pod_snapshot.hpp"
#include "app/services/single_instance.hpp"
#include "app/settings/mcp_shell.hpp"
#include "app/settings/settings_window.hpp"
#include "app/shell/diag_start.hpp"
#include "app/shell/layout.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/presets.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/tabs.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/toasts.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/config/settings.hpp"
#include "core/update/updater.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/dock.hpp"
#include "platform/ui/window.hpp"

namespace tarvelin::app {

// Held by pointer: its header brings the cluster client along.
struct TeamAccessState;
std::shared_ptr<TeamAccessState> make_team_access_state();

using Dock = platform::ui::DockState<TabKind>;

struct App {
  // Settings and presentation
  core::AppSettings settings;
  Language language = Language::en;

  // Dock and layout
  Dock dock;
  std::vector<CanvasRecord> canvases;
  LayoutPreset layout_preset = LayoutPreset::Horizontal;
  std::optional<std::string> last_saved_layout;
  std::string start_canvases_text;  // the settings' startup canvases as the layout file keeps them
  platform::ui::Clock::time_point layout_checked_at{};
  WindowSizing window_sizing;
  PaletteState palette;

  // Views and dialogs
  MapStartPresets map_presets;  // each map tab's, taken when the tab is first drawn
  ObjectListState objects;
  YamlPanelState yaml;
  TerminalState terminal;
  bool share_open = false;
  // The about page; its live map and event feed exist only while it is open.
  AboutState about;
  std::vector<Toast> toasts;
  AiPanelState ai;
  LogsState logs;
  PodStartupState startup;
  // The diagnosis views' state with their loader, built once at start; the
  // local history recorder runs on the loader's runtime for the life of the
  // process. Its row actions are performed once per frame.
  DiagState diag;
  PodMetricsState pod_metrics;
  std::optional<PodMetricsTarget> metrics_pod_request;  // taken after the frame's requests
  // The settings tab's state for the whole run; closing the tab keeps it.
  SettingsWindowState settings_window;
  std::shared_ptr<TeamAccessState> team_access = make_team_access_state();
  // The MCP HTTP server of this window and the settings page's own state.
  std::shared_ptr<McpShell> mcp = make_mcp_shell();
  // The updater for the life of the window; its workers share only the status.
  core::Updater updater;

  // Shell services
  DataWorkerHandle data;
  std::optional<platform::ui::CaptureState> capture;
  bool capture_off = true;
  std::optional<platform::ui::TextDump> text_dump;
  platform::ui::FrameLog frame_log;
  std::vector<std::string> default_contexts;
  bool default_context_applied = true;
  std::unique_ptr<SingleInstanceGuard> instance_guard;  // the lock lasts as long as the window
  platform::ui::Clock::time_point started_at{};
};

// TARVELIN_HISTORY_DB when set and not empty, else "history.sqlite" in the
// application directory; the store opens it on first use.
void choose_history_db_path(const platform::ui::EnvLookup& env = platform::ui::process_env);

// The dock, its canvas records and the preset of the settings' default_layout.
struct StartDock {
  Dock dock;
  std::vector<CanvasRecord> canvases;
};
StartDock build_start_dock(const core::AppSettings& settings);

// Adds the tab to the focused leaf when it is not in the dock, then makes it
// the active tab of its leaf; the focus does not move.
void open_or_focus_tab(Dock& dock, const TabKind& tab);

// The dock of this run: the saved one unless capture mode is on or the
// startup canvases changed, else the one of the preset; then the start tabs,
// then a canvas record for every canvas tab the dock holds.
StartDock placed_start_dock(const core::AppSettings& settings, const StartPresets& presets,
                            bool capture_off);
void place_start_dock(App& app, const StartPresets& presets);

// Never fails: every part that cannot start only costs its feature. Without
// `early` the diagnosis state is started here.
std::unique_ptr<App> create_app(
    platform::ui::CreationContext& context, core::AppSettings settings,
    std::unique_ptr<SingleInstanceGuard> guard, std::optional<EarlyDiagnosis> early = std::nullopt,
    std::optional<core::SettingsFileProblem> settings_problem = std::nullopt,
    const StartPresets& presets = start_presets_from_env());

// The creator handed to run_native: moves the settings, the guard and the
// diagnosis started before the window into the state once, then draws it
// every frame.
platform::ui::AppCreator make_app_creator(
    core::AppSettings settings, std::unique_ptr<SingleInstanceGuard> guard,
    std::optional<EarlyDiagnosis> early = std::nullopt,
    std::optional<core::SettingsFileProblem> settings_problem = std::nullopt,
    StartPresets presets = start_presets_from_env());

}  // namespace tarvelin::app

#include "app/shell/app.hpp"
#include "app/settings/update_banner.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/map/scene/gpu3d.hpp"
#include "app/objects/list/results.hpp"
#include "app/objects/list/schedule.hpp"
#include "app/shell/frame.hpp"
#include "app/widgets/fonts.hpp"
#include "app/widgets/theme.hpp"
#include "core/store/store.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

constexpr std::chrono::seconds settings_problem_toast_lifetime{30};

std::vector<TabKind> dock_tabs(const Dock& dock) { return dock.tabs(); }

bool settings_in_front(const Dock& dock) {
  for (const ui::NodeId leaf : dock.leaves()) {
    const auto tab = dock.active_tab(leaf);
    if (tab && tab->code == TabCode::Settings) return true;
  }
  return false;
}

std::size_t start_pane_count(LayoutPreset preset, std::size_t startup_canvases) {
  switch (preset) {
    case LayoutPreset::Tabs:
    case LayoutPreset::Horizontal:
    case LayoutPreset::Vertical:
      return std::max<std::size_t>(1, std::min<std::size_t>(startup_canvases, max_canvases));
    case LayoutPreset::TwoCols:
    case LayoutPreset::TwoRows:
    case LayoutPreset::MainSide:
      return 2;
    case LayoutPreset::ThreeCols:
      return 3;
    case LayoutPreset::Grid2x2:
      return 4;
    case LayoutPreset::None:
      break;
  }
  return 1;
}

}  // namespace

void choose_history_db_path(const ui::EnvLookup& env) {
  const auto chosen = env("TARVELIN_HISTORY_DB");
  if (chosen && !chosen->empty()) {
    core::set_history_db_path(*chosen);
    return;
  }
  if (auto path = core::default_history_db_path()) {
    core::set_history_db_path(std::move(*path));
  } else {
    platform::log::log_warn(startup_target, "No history database: {}", path.error());
  }
}

StartDock build_start_dock(const core::AppSettings& settings) {
  const LayoutPreset preset = parse_layout_preset(settings.default_layout);
  const std::size_t panes = start_pane_count(preset, settings.startup_canvases.size());
  StartDock start;
  start.canvases = canvases_for_panes(settings.startup_canvases, panes);
  const std::vector<TabKind> tabs = start_tabs(panes);
  if (auto arranged = rearrange_dock_in_preset(preset, tabs)) {
    start.dock = std::move(*arranged);
  } else {
    start.dock = Dock(std::vector<TabKind>{object_list_tab_kind()});
  }
  return start;
}

void open_or_focus_tab(Dock& dock, const TabKind& tab) {
  if (!dock.find_tab(tab)) {
    const ui::NodeId focused = dock.focused_leaf();
    dock.push_tab_to_focused_leaf(tab);
    dock.focus_leaf(focused);
  }
  if (const auto at = dock.find_tab(tab)) dock.set_active_tab(*at);
}

StartDock placed_start_dock(const core::AppSettings& settings, const StartPresets& presets,
                            bool capture_off) {
  StartDock start = build_start_dock(settings);
  if (capture_off) {
    auto saved =
        load_saved_layout<TabKind>(start_canvases_json(settings.startup_canvases), parse_start_tab);
    if (saved) start.dock = std::move(*saved);
  }
  for (const auto& tab : start_tabs(presets.shell)) open_or_focus_tab(start.dock, tab);
  // After the start tabs, so that no canvas tab ever names a missing record.
  extend_canvases_for(start.canvases, dock_tabs(start.dock));
  return start;
}

void place_start_dock(App& app, const StartPresets& presets) {
  StartDock start = placed_start_dock(app.settings, presets, app.capture_off);
  app.dock = std::move(start.dock);
  app.canvases = std::move(start.canvases);
}

std::unique_ptr<App> create_app(ui::CreationContext& context, core::AppSettings settings,
                                std::unique_ptr<SingleInstanceGuard> guard,
                                std::optional<EarlyDiagnosis> early,
                                std::optional<core::SettingsFileProblem> settings_problem,
                                const StartPresets& presets) {
  auto app = std::make_unique<App>();
  apply_theme(theme_from_setting(settings.theme));
  app->language = language_index(settings.language).value_or(Language::en);
  load_fonts(context.fonts, app->language);
  if (guard) register_ui_context(*guard, context.ui);
  choose_history_db_path();

  app->capture = ui::capture_state_from_env();
  app->capture_off = !app->capture.has_value();
  if (app->capture) ui::apply_start_dialog_warmup(*app->capture);
  app->text_dump = ui::text_dump_from_env();

  app->settings = settings;
  app->settings_window = new_settings_window(settings, presets.settings);
  app->start_canvases_text = start_canvases_json(settings.startup_canvases);
  place_start_dock(*app, presets);
  if (settings_problem) {
    // Long enough to read a path and a parser's message. The settings tab
    // says it too until a save; in front at start, it alone says it, since
    // the toast would cover its Save.
    if (!settings_in_front(app->dock)) {
      app->toasts.push_back(Toast{settings_file_problem_text(app->language, *settings_problem),
                                  ToastClock::now(), settings_problem_toast_lifetime,
                                  ToastKind::Error});
    }
    app->settings_window.file_problem = std::move(settings_problem);
  }
  const ShellStartPresets& shell = presets.shell;
  if (shell.palette_query) open_palette_with_query(app->palette, *shell.palette_query);
  app->about.open = shell.dialog == StartDialog::About;
  app->about.map_presets = presets.map;
  app->map_presets = presets.map;
  app->share_open = shell.dialog == StartDialog::Share;
  {
    std::optional<std::pair<std::string, std::string>> metrics_preset;
    if (shell.pod) metrics_preset.emplace(shell.pod->namespace_name, shell.pod->pod);
    app->pod_metrics = new_pod_metrics_state(metrics_interval(settings.metrics_polling_interval_ms),
                                             std::move(metrics_preset));
  }
  auto waker = std::make_shared<ui::UiHandle>(context.ui);
  app->updater = make_app_updater(app->capture.has_value());
  // Capture mode checks only against the local release server it was given.
  const bool check_now = app->capture_off
                             ? settings.check_updates_on_startup
                             : ui::process_env("TARVELIN_UPDATE_MANIFEST_URL").has_value();
  if (check_now) core::spawn_update_check(app->updater, waker, false);
  // The context the object list is going to start with. The list's own
  // kubeconfig read answers only after the first frame; what reads the
  // start context at once needs not wait for it.
  const std::optional<std::string> start_context =
      early ? early->start_context : kubeconfig_start_context(settings.default_contexts);
  if (early) {
    early->waker->attach(waker);
    app->diag = std::move(early->state);
  } else {
    // After the history path is settled: the recorder's store opens it.
    app->diag = start_diagnosis_state(waker, diagnosis_in_front(app->dock), start_context,
                                      presets.diagnosis);
  }
  app->objects = new_object_list_state(ObjectListOptions{waker}, settings, presets.objects);
  if (diagnosis_in_front(app->dock) && !object_list_in_front(app->dock))
    hold_first_read_for_diagnosis(app->objects);
  app->data = spawn_data_worker(waker, {}, start_context);
  app->logs = new_logs_state(waker, settings.pod_logs_streaming_default, presets.logs);
  if (shell.pod) {
    app->startup.pending = PodStartupState::Request{shell.pod->namespace_name, shell.pod->pod};
  }
  app->startup.repaint = waker;
  app->yaml = new_yaml_panel_state(context.ui);
  app->terminal = new_terminal_state(waker, app->capture.has_value(), presets.terminal);
  app->ai = new_ai_panel_state(*waker);
  {
    std::optional<core::ObjectRef> ai_target;
    if (presets.assistant.target) {
      const auto& t = *presets.assistant.target;
      ai_target = build_ai_target(t.context, t.namespace_name, t.kind, t.name);
    }
    apply_ai_presets(app->ai, ai_target, presets.assistant.autorun);
  }

  app->layout_preset = parse_layout_preset(settings.default_layout);
  if (app->layout_preset == LayoutPreset::None) app->layout_preset = LayoutPreset::Horizontal;
  app->started_at = ui::Clock::now();
  app->layout_checked_at = app->started_at;
  app->default_contexts = settings.default_contexts;
  app->default_context_applied = app->default_contexts.empty();
  app->instance_guard = std::move(guard);
  app->window_sizing =
      WindowSizing{settings.window_width_percent, settings.window_height_percent, false};
  app->settings = std::move(settings);
  return app;
}

ui::AppCreator make_app_creator(core::AppSettings settings,
                                std::unique_ptr<SingleInstanceGuard> guard,
                                std::optional<EarlyDiagnosis> early,
                                std::optional<core::SettingsFileProblem> settings_problem,
                                StartPresets presets) {
  // run_native takes a copyable callable; the settings, the guard and the
  // diagnosis are moved out of this holder on the one call.
  struct Pending {
    core::AppSettings settings;
    std::unique_ptr<SingleInstanceGuard> guard;
    std::optional<EarlyDiagnosis> early;
    std::optional<core::SettingsFileProblem> settings_problem;
    StartPresets presets;
  };
  auto pending =
      std::make_shared<Pending>(Pending{std::move(settings), std::move(guard), std::move(early),
                                        std::move(settings_problem), std::move(presets)});
  return [pending](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    std::shared_ptr<App> app = create_app(context, std::move(pending->settings),
                                          std::move(pending->guard), std::move(pending->early),
                                          std::move(pending->settings_problem), pending->presets);
    // The 3D programs are compiled once the first frame is on screen (a 3D
    // map draws from the second frame on); the GL context is current in
    // every frame. Without them 3D is not offered. The about page picks 2D
    // or 3D for good when it opens, so opened at start it needs them at once.
    // Unless a 3D view drew in that frame they go again, and the first one
    // to draw builds them anew.
    return [app, pipelines_made = false](ui::Frame& frame) mutable {
      const bool make = !pipelines_made && (frame.number > 0 || app->about.open);
      if (make) {
        pipelines_made = true;
        if (auto made = create_graph3d_pipelines(frame.memory); !made) {
          platform::log::log_warn(startup_target, "3D map unavailable: {}", made.error());
        }
      }
      update(*app, frame);
      if (make) release_undrawn_graph3d_pipelines(frame.memory);
    };
  };
}

}  // namespace tarvelin::app

#include "app/shell/frame.hpp"

// Index of this file
// [SECTION] Data worker
// [SECTION] Requests
// [SECTION] The frame

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/details/details_window.hpp"
#include "app/objects/list/results.hpp"
#include "app/objects/list/schedule.hpp"
#include "app/objects/scope/scope_bar.hpp"
#include "app/objects/table/table.hpp"
#include "app/pods/podtools.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/settings/metrics_server_section.hpp"
#include "app/settings/update_banner.hpp"
#include "app/shell/diag_start.hpp"
#include "app/shell/menu_bar.hpp"
#include "app/shell/object_dialogs.hpp"
#include "app/shell/panel_openers.hpp"
#include "app/shell/tab_viewer.hpp"
#include "app/widgets/fonts.hpp"
#include "app/widgets/share.hpp"
#include "app/widgets/theme.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// [SECTION] Data worker

void request_data(DataWorkerHandle& data, const std::string& context) {
  // The worker reads its start context already; asking for it again would
  // only read the same pods twice at start.
  if (auto started_for = std::exchange(data.start_request, std::nullopt);
      started_for && *started_for == context) {
    return;
  }
  if (!data.latest || !data.latest->context || *data.latest->context != context) {
    data.pending_context = context;
  }
  // A worker that has ended drops the request.
  (void)data.context_names.send(context);
}

const std::optional<DataSnapshot>& poll_data(DataWorkerHandle& data) {
  if (data.snapshots) {
    if (auto snapshot = data.snapshots->take()) {
      if (data.pending_context &&
          (snapshot->context == data.pending_context || snapshot->asked == data.pending_context)) {
        data.pending_context.reset();
      }
      data.latest = std::move(*snapshot);
    }
  }
  return data.latest;
}

std::optional<std::string> default_context_to_apply(App& app, const DataSnapshot& answer) {
  if (app.default_context_applied || answer.contexts.empty()) return std::nullopt;
  app.default_context_applied = true;
  for (const auto& wanted : app.default_contexts) {
    for (const auto& context : answer.contexts) {
      if (context.name == wanted) return wanted;
    }
  }
  return std::nullopt;
}

// [SECTION] Requests

namespace {

const core::ObjectSummary* listed_object(const ObjectListState& objects, const std::string& context,
                                         const std::string& kind,
                                         const std::optional<std::string>& namespace_name,
                                         const std::string& name) {
  for (const auto& row : objects.rows) {
    const core::ObjectSummary& s = *row.summary;
    if (s.context == context && s.kind == kind && s.name == name &&
        s.namespace_name.value_or("") == namespace_name.value_or("")) {
      return &s;
    }
  }
  return nullptr;
}

core::ObjectRef object_target(const App& app, const std::string& context, const std::string& kind,
                              std::optional<std::string> namespace_name, const std::string& name) {
  if (namespace_name && namespace_name->empty()) namespace_name.reset();
  return build_ai_target(context, std::move(namespace_name), kind, name,
                         app.objects.available_kinds);
}

// The details window shows a row of the list; true when the object is one.
bool open_listed_details(App& app, const std::string& context, const std::string& kind,
                         const std::optional<std::string>& namespace_name,
                         const std::string& name) {
  const auto* row = listed_object(app.objects, context, kind, namespace_name, name);
  if (!row) return false;
  open_object_details(app.objects, *row);
  return true;
}

}  // namespace

void perform_diag_row_actions(App& app, std::vector<DiagRowAction> actions,
                              std::vector<PanelRequest>& requests) {
  for (auto& action : actions) {
    switch (action.kind) {
      case DiagRowAction::Kind::Open:
        if (open_listed_details(app, action.context, action.kind_name, action.namespace_name,
                                action.name)) {
          break;
        }
        [[fallthrough]];  // not in the list: its YAML is what can be shown
      case DiagRowAction::Kind::ViewYaml:
        requests.push_back({OpenPanel::Yaml, object_target(app, action.context, action.kind_name,
                                                           action.namespace_name, action.name)});
        break;
      case DiagRowAction::Kind::ViewLogs:
        requests.push_back(
            {OpenPanel::Logs, pod_object_ref(action.context, action.namespace_name, action.name)});
        break;
      case DiagRowAction::Kind::AskAi:
        requests.push_back({OpenPanel::AskAi, object_target(app, action.context, action.kind_name,
                                                            action.namespace_name, action.name)});
        break;
    }
  }
}

void perform_graph_map_actions(App& app, std::span<const GraphMapAction> actions,
                               std::vector<PanelRequest>& requests) {
  using Code = GraphMapAction::Code;
  for (const auto& action : actions) {
    core::ObjectRef target =
        object_target(app, action.context, action.kind, action.namespace_name, action.name);
    switch (action.code) {
      case Code::Open:
        if (open_listed_details(app, action.context, action.kind, action.namespace_name,
                                action.name)) {
          break;
        }
        [[fallthrough]];  // not in the list: its YAML is what can be shown
      case Code::Yaml:
        requests.push_back({OpenPanel::Yaml, std::move(target)});
        break;
      case Code::Events:
        requests.push_back({OpenPanel::Events, std::move(target)});
        break;
      case Code::Logs:
        requests.push_back(
            {OpenPanel::Logs, pod_object_ref(action.context, action.namespace_name, action.name)});
        break;
      case Code::Terminal:
        requests.push_back({OpenPanel::Terminal,
                            pod_object_ref(action.context, action.namespace_name, action.name)});
        break;
      case Code::Diagnose:
        requests.push_back({OpenPanel::AskAi, std::move(target)});
        break;
      case Code::Scale:
        // The dialog starts from the object's current replica count: a
        // listed row knows it, else it is read first, so that a click never
        // scales from a guess.
        if (const auto* row = listed_object(app.objects, action.context, action.kind,
                                            action.namespace_name, action.name)) {
          open_scale_dialog(app.objects, *row);
        } else {
          request_scale_dialog(app.objects, std::move(target));
        }
        break;
    }
  }
}

namespace {

// The details window draws over the dock while an object is chosen; what it
// asks for is performed with the frame's other requests.
void details_window_step(App& app, ui::Frame& frame, std::vector<PanelRequest>& requests) {
  if (!app.objects.details_target) return;
  const ObjectDetailsOutcome outcome = object_details_window(frame, app.objects, app.language);
  if (auto request = apply_details_outcome(app.objects, outcome))
    requests.push_back(std::move(*request));
}

}  // namespace

void perform_panel_requests(App& app, std::span<const PanelRequest> requests) {
  for (const auto& request : requests) open_panel(app, request);
}

// [SECTION] The frame

namespace {

void frame_log_step(App& app, ui::Frame& frame) {
  if (!ui::frame_log_enabled()) return;
  for (const auto& line : ui::frame_log_step(app.frame_log, frame.repaint_causes, frame.now)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void shortcuts(App& app, const ui::Frame& frame) {
  // A shell needs its control keys (Ctrl+K kills a line): while it has the
  // keyboard, the workspace shortcuts wait.
  if (terminal_has_keyboard(app.terminal, frame.number)) return;
  palette_shortcut(app.palette);
  if (ui::consume_key(ui::Key::Comma, ui::Ctrl)) {
    open_or_focus_tab(app.dock, simple_tab(TabCode::Settings));
  }
}

void draw_dock(App& app, ui::Frame& frame, std::vector<PanelRequest>& requests, float top) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, top));
  ImGui::SetNextWindowSize(
      ImVec2(viewport->Size.x, std::max(0.0f, viewport->Pos.y + viewport->Size.y - top)));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  if (ImGui::Begin("###workspace-dock", nullptr, flags)) {
    ImGui::PopStyleVar(3);
    ui::text_dump_resume();
    ShellTabViewer viewer(app, frame, requests, graph_maps_open(app.dock));
    ui::draw_dock(app.dock, viewer, workspace_dock_options());
    for (auto& request : viewer.take_panel_requests()) requests.push_back(std::move(request));
  } else {
    ImGui::PopStyleVar(3);
  }
  ImGui::End();
}

void add_toasts(App& app, std::vector<Toast> toasts) {
  for (auto& toast : toasts) app.toasts.push_back(std::move(toast));
}

void outcome_toasts(App& app, ui::Frame& frame) {
  for (auto& outcome : std::exchange(app.objects.toasts, {})) {
    const auto lifetime = outcome.kind == ToastKind::Error ? error_toast_lifetime : toast_lifetime;
    app.toasts.push_back(Toast{std::move(outcome.text), frame.now, lifetime, outcome.kind});
  }
}

// The check runs at most every two seconds and only in a frame; a frame that
// came too early asks for one frame when the check is due, so the last change
// before the window goes idle is written too.
void persist_layout(App& app, ui::Frame& frame) {
  if (!app.capture_off) return;
  const auto checked = app.layout_checked_at;
  save_layout_if_due(app.last_saved_layout, app.capture_off, app.layout_checked_at, app.dock,
                     tab_name, app.start_canvases_text);
  if (app.layout_checked_at == checked) {
    frame.ui.request_repaint_after(checked + layout_check_interval - ui::Clock::now(),
                                   "layout check");
  }
}

void perform_menu_action(App& app, ui::Frame& frame, const MenuAction& action) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, MenuAction::OpenTab>) {
          if (const auto tab = parse_start_tab(value.tab)) open_or_focus_tab(app.dock, *tab);
        } else if constexpr (std::is_same_v<T, MenuAction::NewGraphMap>) {
          open_new_graph_map(app, frame.now);
        } else if constexpr (std::is_same_v<T, MenuAction::About>) {
          app.about.open = true;
        } else if constexpr (std::is_same_v<T, MenuAction::Share>) {
          app.share_open = true;
        } else {
          frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
        }
      },
      action.value);
}

// The saved record takes effect where it is read live: language and fonts,
// theme, the layout preset and, when the start canvases changed, the dock.
void take_settings_outcome(App& app, ui::Frame& frame) {
  SettingsOutcome outcome = std::exchange(app.settings_window.outcome, std::monostate{});
  if (std::holds_alternative<std::monostate>(outcome)) return;
  bool close = true;
  if (auto* saved = std::get_if<SettingsSaved>(&outcome)) {
    close = saved->close;
    const bool canvases_changed = start_canvases_json(app.settings.startup_canvases) !=
                                  start_canvases_json(saved->settings.startup_canvases);
    app.settings = std::move(saved->settings);
    if (canvases_changed) {
      platform::log::log_info("tarvelin_app",
                              "Startup canvases changed: rebuilding the layout so the setting "
                              "takes effect");
      app.start_canvases_text = start_canvases_json(app.settings.startup_canvases);
      reset_layout(app);
    }
    app.language = language_index(app.settings.language).value_or(Language::en);
    load_fonts(frame.fonts, app.language);
    apply_theme(theme_from_setting(app.settings.theme));
    const LayoutPreset preset = parse_layout_preset(app.settings.default_layout);
    app.layout_preset = preset == LayoutPreset::None ? LayoutPreset::Horizontal : preset;
    if (close) {
      app.toasts.push_back(Toast{std::string(tr(app.language, "settingsSaved")), frame.now,
                                 toast_lifetime, ToastKind::Success});
    }
  }
  if (!close) return;
  if (const auto at = app.dock.find_tab(simple_tab(TabCode::Settings))) app.dock.remove_tab(*at);
}

void run_palette(App& app, ui::Frame& frame) {
  const auto& answer = app.data.latest;
  std::span<const core::ContextInfo> contexts;
  std::optional<std::string_view> current;
  if (answer) {
    contexts = answer->contexts;
    if (answer->context) current = *answer->context;
  }
  const std::vector<PaletteEntry> entries = palette_entries(app.language, contexts, current);
  const auto chosen = command_palette(app.palette, frame, entries, palette_texts(app.language));
  if (!chosen) return;
  const PaletteCommand command = palette_command(chosen->id);
  if (const auto* action = std::get_if<PaletteAction>(&command)) {
    switch (*action) {
      case PaletteAction::NewCanvas:
        add_canvas(app, frame.now);
        break;
      case PaletteAction::NewGraph:
        open_new_graph_map(app, frame.now);
        break;
      case PaletteAction::ResetLayout:
        reset_layout(app);
        break;
      case PaletteAction::MetricsServer:
        // Taken by the next frame, which opens the settings tab for it.
        frame.memory.insert<std::optional<std::string>>(metrics_server_open_id, std::nullopt);
        break;
      case PaletteAction::Share:
        app.share_open = true;
        break;
      case PaletteAction::About:
        app.about.open = true;
        break;
    }
  } else if (const auto* context = std::get_if<PaletteSwitchContext>(&command)) {
    request_data(app.data, context->name);
  } else if (const auto* open = std::get_if<PaletteOpenTab>(&command)) {
    if (const auto tab = parse_start_tab(open->id)) open_or_focus_tab(app.dock, *tab);
  }
  frame.ui.request_repaint("palette choice");
}

}  // namespace

void open_new_graph_map(App& app, ToastClock::time_point now) {
  for (std::uint8_t slot = 0; slot < graph_map_slots; ++slot) {
    if (!app.dock.find_tab(graph_map_tab(slot))) {
      open_or_focus_tab(app.dock, graph_map_tab(slot));
      return;
    }
  }
  app.toasts.push_back(Toast{
      tr_format(tr(app.language, "graphMapsAllOpen"), {{"count", std::to_string(graph_map_slots)}}),
      now, toast_lifetime, ToastKind::Info});
}

std::optional<std::string> pod_tools_default_context(const App& app) {
  return podtools_default_context(app.data.latest ? app.data.latest->context : std::nullopt);
}

namespace {

// The context in focus: the scope's primary one, else the data worker's.
std::optional<std::string> about_context(const App& app) {
  if (app.objects.primary_context) return app.objects.primary_context;
  if (app.data.latest) return app.data.latest->context;
  return std::nullopt;
}

}  // namespace

void update(App& app, ui::Frame& frame) {
  ui::text_dump_begin(app.text_dump);
  frame_log_step(app, frame);
  ui::capture_frame_step(app.capture, frame);
  apply_initial_window_size(app.window_sizing, frame);
  // Keeps the HTTP server's snapshot in step with the live settings and
  // starts, stops or restarts it when its switch or port changed.
  mcp_frame_step(*app.mcp, app.settings);
  shortcuts(app, frame);
  // Before the views, so that its Escape reaches it first; its areas are put
  // in front of everything else.
  about_page(frame, app.language, app.about, about_context(app));

  float bars_bottom = 0;
  const MenuBarOutcome menu = menu_bar_panel(frame, app.language, app.layout_preset, &bars_bottom);
  poll_object_results(app.objects, app.language);
  if (object_list_in_front(app.dock)) release_first_read(app.objects);
  // The table draws what the reads bring; they are started here, shown or not.
  schedule_object_reads(app.objects, app.settings);
  scope_bar_panel(frame, app.objects, app.language, data_worker_waiting(app.data), bars_bottom,
                  &bars_bottom);
  if (std::exchange(app.objects.primary_changed, false) && app.objects.primary_context) {
    request_data(app.data, *app.objects.primary_context);
  }
  std::optional<std::string> default_context;
  if (const auto& answer = poll_data(app.data))
    default_context = default_context_to_apply(app, *answer);

  drain_log_lines(app.logs);
  {
    const std::optional<std::string> pod_tools_context = pod_tools_default_context(app);
    poll_terminal_session(app.terminal, pod_tools_context);
    // The pod metrics keep reading whether or not their tab is shown.
    refresh_pod_metrics(app.pod_metrics, frame.ui, pod_tools_context);
    pod_startup_frame(app.startup, frame, pod_tools_context);
  }

  poll_ai_answers(app.ai);

  std::vector<PanelRequest> requests;
  draw_dock(app, frame, requests, bars_bottom);
  // With no contexts in the settings, the recorder keeps what the window
  // shows. Told after the views: a diagnosis they start this frame then
  // holds the recorder's round before it wakes. Not in the first frame,
  // whose drawing a round beside it would slow down; the next comes at once.
  if (frame.number > 0) core::show_history_contexts(app.objects.scope.contexts);
  if (const auto panel = std::exchange(app.ai.focus_request, std::nullopt))
    open_panel(app, {*panel, {}});

  if (auto open = take_metrics_server_request(frame.memory)) {
    apply_metrics_server_open(app.settings_window.metrics_server, std::move(*open));
    open_panel(app, {OpenPanel::MetricsServer, {}});
  }
  if (take_collector_settings_request(frame.memory)) open_panel(app, {OpenPanel::Collector, {}});
  if (default_context) request_data(app.data, *default_context);

  add_toasts(app, object_list_dialogs(app.objects, frame, app.language).toasts);
  details_window_step(app, frame, requests);
  outcome_toasts(app, frame);
  settings_dialogs(app.settings_window, frame, app.language);
  take_settings_outcome(app, frame);
  // Changes made where no table is drawn (a hidden tab's menu) are written too.
  save_layout_when_due(app.objects, ImGui::IsAnyMouseDown());

  if (menu.layout_changed) {
    if (auto arranged = rearrange_dock_in_preset(app.layout_preset, app.dock.tabs())) {
      app.dock = std::move(*arranged);
    }
  }
  if (menu.new_canvas) add_canvas(app, frame.now);
  persist_layout(app, frame);
  if (menu.action) perform_menu_action(app, frame, *menu.action);

  perform_diag_row_actions(app, std::exchange(app.diag.row_actions, {}), requests);
  if (auto actions = take_graph_map_actions(frame.memory)) {
    perform_graph_map_actions(app, *actions, requests);
  }
  perform_panel_requests(app, requests);
  if (auto pod = std::exchange(app.metrics_pod_request, std::nullopt)) {
    select_metrics_pod(app.pod_metrics, frame.ui, std::move(pod->context),
                       std::move(pod->namespace_name), std::move(pod->pod));
  }
  run_palette(app, frame);

  if (share_modal(frame, app.language, app.share_open)) {
    app.toasts.push_back(Toast{std::string(tr(app.language, "shareCopied")), frame.now,
                               toast_lifetime, ToastKind::Success});
  }
  updater_frame_step(app.updater, frame, app.language);
  toasts_frame(frame, app.toasts);
  ui::text_dump_end(app.text_dump);
}

}  // namespace tarvelin::app

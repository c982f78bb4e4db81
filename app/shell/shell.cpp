/*
 * Builds the application state once and then advances it frame by frame. The creator returned to
 * the native runner holds settings and instance guard until it is called, turns them into an App,
 * and returns an update callable that keeps that App alive. Each update takes preview requests
 * first, then runs the share dialog, the toasts and the capture step on the same state.
 */
#include "app/shell/shell.hpp"

#include <cstdio>
#include <utility>

#include "app/widgets/fonts.hpp"
#include "app/shell/share.hpp"
#include "app/widgets/theme.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// The comparison is exact and case-sensitive, so at most one of the two flags is set here; an
// unset variable or other text sets neither.
StartPresets start_presets_from_env(const ui::EnvLookup& env) {
  const auto dialog = env("TARVELIN_START_DIALOG");
  StartPresets presets;
  if (dialog == std::optional<std::string>("about")) presets.about = true;
  if (dialog == std::optional<std::string>("share")) presets.share = true;
  return presets;
}

std::unique_ptr<App> create_app(ui::CreationContext& context, core::AppSettings settings,
                                std::unique_ptr<SingleInstanceGuard> guard) {
  auto app = std::make_unique<App>();
  apply_theme(theme_from_setting(settings.theme));
  // Comes before the font loading, which depends on the language; an unknown setting falls back to
  // English.
  app->language = language_index(settings.language).value_or(Language::en);
  load_fonts(context.fonts, app->language);
  // Needs the guard while this function still owns it: further down it is moved into the app. A
  // null guard is accepted.
  if (guard) register_ui_context(*guard, context.ui);

  app->capture = ui::capture_state_from_env();
  app->capture_off = !app->capture.has_value();
  if (app->capture) ui::apply_start_dialog_warmup(*app->capture);
  const StartPresets presets = start_presets_from_env();
  app->about_open = presets.about;
  app->share_open = presets.share;

  app->window_sizing =
      WindowSizing{settings.window_width_percent, settings.window_height_percent, false};
  app->started_at = ui::Clock::now();
  app->instance_guard = std::move(guard);
  // Moved last, since theme, language and window size are read from it above.
  app->settings = std::move(settings);
  app->toasts = preview_start_toasts(app->language, app->started_at);
  return app;
}

void update(App& app, ui::Frame& frame) {
  apply_initial_window_size(app.window_sizing, frame);
  // The metrics-server panel is not built yet; the request is still taken so
  // that it acts once when it is.
  (void)take_metrics_server_request(frame.memory);

  const PreviewRequests requests = shell_preview(app.preview, frame, app.language);
  // A request can only open the dialog; its absence does not close it.
  if (requests.open_share) app.share_open = true;
  for (const auto& toast : requests.toasts) app.toasts.push_back(toast);

  if (share_modal(frame, app.language, app.share_open)) {
    app.toasts.push_back(Toast{std::string(tr(app.language, "shareCopied")), frame.now,
                               toast_lifetime, ToastKind::Success});
  }
  // Runs after the pushes above, so a toast added in this frame is already in the list.
  toasts_frame(frame, app.toasts);

  ui::capture_frame_step(app.capture, frame);
  if (ui::frame_log_enabled()) {
    for (const auto& line : ui::frame_log_step(app.frame_log, frame.repaint_causes, frame.now)) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

ui::AppCreator make_app_creator(core::AppSettings settings,
                                std::unique_ptr<SingleInstanceGuard> guard) {
  // run_native takes a copyable callable; the settings and the guard are
  // moved out of this holder on the one call.
  struct Pending {
    core::AppSettings settings;
    std::unique_ptr<SingleInstanceGuard> guard;
  };
  // Copies of the lambda share this one holder, so a second call would find the guard null and the
  // settings moved from.
  auto pending = std::make_shared<Pending>(Pending{std::move(settings), std::move(guard)});
  return [pending](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    std::shared_ptr<App> app =
        create_app(context, std::move(pending->settings), std::move(pending->guard));
    // Captures the shared pointer by value: the app lives until the last copy of this callable is
    // gone.
    return [app](ui::Frame& frame) { update(*app, frame); };
  };
}

}  // namespace tarvelin::app

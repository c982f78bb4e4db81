#pragma once

// The application state that the frame loop owns, built once when the
// window exists, and the per-frame update that draws the shell, the shared
// dialogs and the toasts and runs the capture steps.

#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "app/shell/shell_preview.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/startup.hpp"
#include "app/widgets/toasts.hpp"
#include "core/config/settings.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/window.hpp"

namespace tarvelin::app {

struct App {
  core::AppSettings settings;
  Language language = Language::en;
  WindowSizing window_sizing;
  std::optional<platform::ui::CaptureState> capture;
  bool capture_off = true;
  platform::ui::FrameLog frame_log;
  std::vector<Toast> toasts;
  bool share_open = false;
  bool about_open = false;
  // Kept so the lock lasts as long as the window.
  std::unique_ptr<SingleInstanceGuard> instance_guard;
  platform::ui::Clock::time_point started_at{};
  // Until the workspace lands the window shows the shared widgets.
  ShellPreview preview;
};

struct StartPresets {
  bool about = false;
  bool share = false;
};

// TARVELIN_START_DIALOG: exactly "about" or "share"; anything else opens nothing.
StartPresets start_presets_from_env(const platform::ui::EnvLookup& env = platform::ui::process_env);

// Never fails: every part that cannot start only costs its feature.
std::unique_ptr<App> create_app(platform::ui::CreationContext& context, core::AppSettings settings,
                                std::unique_ptr<SingleInstanceGuard> guard);

void update(App& app, platform::ui::Frame& frame);

// The creator handed to run_native: moves the settings and the guard into
// the state once, then draws it every frame.
platform::ui::AppCreator make_app_creator(core::AppSettings settings,
                                          std::unique_ptr<SingleInstanceGuard> guard);

}  // namespace tarvelin::app

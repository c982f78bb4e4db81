// The process entry: the start-up steps in their fixed order, then the
// window's frame loop until it closes.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "app/pods/podtools.hpp"
#include "app/services/single_instance.hpp"
#include "app/shell/app.hpp"
#include "app/shell/mcp_entry.hpp"
#include "app/shell/startup.hpp"
#include "core/cluster/helper_processes.hpp"
#include "core/config/settings.hpp"
#include "core/i18n/i18n.hpp"
#include "platform/async/free_memory.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/curl/curl_loader.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/window.hpp"

namespace app = tarvelin::app;

namespace {

constexpr const char* window_app_id = "tarvelin";

// Workers still in a read when the window closes are not waited for (their
// reads have deadlines of their own); static destructors and OpenSSL's exit
// handlers running beside them would free what they use. So the process ends
// without running either, once the log and standard streams are written out.
// This also skips LeakSanitizer's exit check in sanitizer builds: run beside
// those workers, its tracer thread crashed. A credential plugin still
// running would outlive the process in its own group: it ends here.
[[noreturn]] void end_process(int code) {
  tarvelin::core::end_helper_processes();
  tarvelin::platform::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  tarvelin::platform::async::limit_allocator_arenas();
  // Both hold for the MCP mode too, so they come before the command line.
  app::fix_display_backend();
  // Before any thread: the window is named through the environment.
  tarvelin::platform::ui::name_window_in_environment(window_app_id);
  app::install_crypto_provider();
  if (auto status = app::run_mcp_subcommand(std::span<const char* const>(argv, argc))) {
    end_process(*status);
  }

  tarvelin::core::LoadedSettings loaded = tarvelin::core::load_settings_reporting();
  tarvelin::core::AppSettings settings = std::move(loaded.settings);
  app::InstanceCheck instance = app::check_single_instance(settings.allow_multiple_instances);
  if (instance.outcome == app::InstanceOutcome::AlreadyRunning) return 0;
  // The catalogues are parsed beside the window's creation, not in the
  // first frame's first translated text, which waits for them if need be;
  // the pod tools' runtime, which the first frame asks for, is made there
  // too, so that the window's thread does not wait for its threads.
  std::thread([] {
    tarvelin::platform::async::ensure_signal_stack();
    (void)tarvelin::core::i18n::primary_catalogue();
    (void)tarvelin::core::i18n::extra_catalogue();
    (void)app::podtools_runtime();
  }).detach();

  app::log_start_banner(settings);
  app::remove_stale_temporary_files();
  app::init_telemetry(settings);
  app::start_metrics_server_job(settings);
  // A diagnosis in front at start reads its clusters while the window and
  // its GPU context are made, which takes a good part of a second.
  const app::StartPresets presets = app::start_presets_from_env();
  app::EarlyDiagnosis early = app::start_diagnosis_before_window(settings, presets);

  tarvelin::platform::ui::NativeOptions options;
  options.app_id = window_app_id;
  options.icon = app::window_icon;
  options.preload = tarvelin::platform::preload_curl;
  options.fonts.cache = tarvelin::platform::ui::default_font_cache_file();
  auto result = tarvelin::platform::ui::run_native(
      options, app::make_app_creator(std::move(settings), std::move(instance.guard),
                                     std::move(early), std::move(loaded.problem), presets));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    end_process(1);
  }
  end_process(0);
}

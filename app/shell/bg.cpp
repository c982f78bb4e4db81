#include "app/shell/bg.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace {
std::atomic<bool> built{false};
constexpr std::string_view target = "tarvelin_app::bg";
}  // namespace

platform::async::Runtime& shell_runtime() {
  // Never destroyed: jobs still running at exit end with the process instead
  // of racing the runtime's teardown.
  static platform::async::Runtime* runtime = [] {
    try {
      auto* made = new platform::async::Runtime("tarvelin-shell", shell_runtime_workers);
      built.store(true);
      return made;
    } catch (const std::exception& e) {
      // Fatal: the panic hook reports it with this text.
      throw std::runtime_error(
          std::string("cannot build the shell's runtime \"tarvelin-shell\": ") + e.what());
    }
  }();
  return *runtime;
}

bool shell_runtime_started() { return built.load(); }

namespace detail {

void log_job_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    platform::log::log_error(target, "Background job failed: {}", e.what());
  } catch (...) {
    platform::log::log_error(target, "Background job failed with an unknown exception");
  }
}

boost::asio::awaitable<void> run_detached(boost::asio::awaitable<void> job) {
  try {
    co_await std::move(job);
  } catch (...) {
    log_job_failure(std::current_exception());
  }
}

}  // namespace detail

void spawn_detached(boost::asio::awaitable<void> job) {
  platform::async::spawn(shell_runtime(), detail::run_detached(std::move(job))).detach();
}

}  // namespace tarvelin::app

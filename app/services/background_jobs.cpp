#include "app/services/background_jobs.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace {
std::atomic<bool> built{false};
constexpr std::string_view target = "tarvelin_app::bg";

// The runtime with the jobs started on it. At exit the jobs still running are
// cancelled and awaited before the runtime goes, so none of them resumes into
// a runtime that is being torn down.
class ShellRuntime {
 public:
  ShellRuntime() {
    try {
      runtime_ =
          std::make_unique<platform::async::Runtime>("tarvelin-shell", shell_runtime_workers);
    } catch (const std::exception& e) {
      // Fatal: the panic hook reports it with this text.
      throw std::runtime_error(
          std::string("cannot build the shell's runtime \"tarvelin-shell\": ") + e.what());
    }
  }
  ShellRuntime(const ShellRuntime&) = delete;
  ShellRuntime& operator=(const ShellRuntime&) = delete;
  ~ShellRuntime() {
    std::vector<platform::async::Task<void>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(jobs_);
    }
    for (auto& job : left) job.cancel();
    for (auto& job : left) (void)platform::async::block_on(*runtime_, job.join());
  }

  platform::async::Runtime& runtime() { return *runtime_; }

  void keep(platform::async::Task<void> job) {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [](const platform::async::Task<void>& j) { return j.finished(); });
    jobs_.push_back(std::move(job));
  }

 private:
  std::unique_ptr<platform::async::Runtime> runtime_;
  std::mutex mutex_;
  std::vector<platform::async::Task<void>> jobs_;
};

ShellRuntime& shell() {
  static ShellRuntime shell;
  built.store(true);
  return shell;
}
}  // namespace

platform::async::Runtime& shell_runtime() { return shell().runtime(); }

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

void keep_job(platform::async::Task<void> job) { shell().keep(std::move(job)); }

boost::asio::awaitable<void> run_detached(boost::asio::awaitable<void> job) {
  try {
    co_await std::move(job);
  } catch (...) {
    log_job_failure(std::current_exception());
  }
}

}  // namespace detail

void spawn_detached(boost::asio::awaitable<void> job) {
  detail::keep_job(platform::async::spawn(shell_runtime(), detail::run_detached(std::move(job))));
}

}  // namespace tarvelin::app

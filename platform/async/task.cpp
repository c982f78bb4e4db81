#include "platform/async/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <mutex>

namespace tarvelin::platform::async::detail {

namespace asio = boost::asio;

namespace {

std::string describe_with(std::exception_ptr error, std::string_view prefix) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) {
      return std::string(cancelled_text);
    }
    return std::string(prefix) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string(prefix) + ": " + e.what();
  } catch (...) {
    return std::string(prefix) + " with an unknown exception";
  }
}

// A strand wrapping another strand would tie a new task to the spawning one.
asio::any_io_executor base_executor(const asio::any_io_executor& executor) {
  if (auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return strand->get_inner_executor();
  }
  if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return executor;
}

}  // namespace

std::string describe_exception(std::exception_ptr error) {
  return describe_with(error, "task failed");
}

std::string describe_blocking_failure(std::exception_ptr error) {
  return describe_with(error, "blocking task failed");
}

struct TaskControl {
  mutable std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Wakeup wake;
  // Emitted only on the strand and only before the task finished.
  asio::cancellation_signal signal;
  asio::any_io_executor strand;
  std::shared_ptr<ContextLife> life;
};

TaskCore::TaskCore() : control_(std::make_unique<TaskControl>()) {}

TaskCore::~TaskCore() = default;

void TaskCore::cancel() {
  asio::any_io_executor strand;
  std::shared_ptr<ContextLife> life;
  {
    std::lock_guard lock(control_->mutex);
    if (control_->finished || !control_->life) {
      return;
    }
    strand = control_->strand;
    life = control_->life;
  }
  post_if_alive(*life, strand, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->control_->mutex);
      if (self->control_->finished) {
        return;
      }
    }
    self->control_->signal.emit(asio::cancellation_type::terminal);
  });
}

void TaskCore::release_context() {
  asio::any_io_executor strand;
  std::shared_ptr<ContextLife> life;
  {
    std::lock_guard lock(control_->mutex);
    strand.swap(control_->strand);
    life.swap(control_->life);
  }
  // The spawn's cancellation handler holds an executor of the context too.
  control_->signal.slot().clear();
}

bool TaskCore::finished() const {
  std::lock_guard lock(control_->mutex);
  return control_->finished;
}

asio::awaitable<void> TaskCore::wait_finished() {
  std::uint64_t seen = control_->wake.epoch();
  while (!finished()) {
    const bool woken = co_await control_->wake.wait(seen);
    if (!woken) {
      throw_cancelled();
    }
    seen = control_->wake.epoch();
  }
}

void TaskCore::wait_finished_blocking() {
  std::unique_lock lock(control_->mutex);
  control_->done.wait(lock, [&] { return control_->finished; });
}

void TaskCore::complete(std::string_view failure_if_empty) {
  {
    std::lock_guard lock(control_->mutex);
    if (control_->finished) {
      return;
    }
    if (!has_outcome()) {
      set_failure(std::string(failure_if_empty));
    }
    control_->finished = true;
  }
  control_->done.notify_all();
  control_->wake.notify();
}

namespace {

// Drops the task's hold on its context once the coroutine has fully unwound:
// when run, or when destroyed unrun because the context is shutting down.
// Either way it happens while the context's services still exist.
class ReleaseContext {
 public:
  explicit ReleaseContext(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
  ReleaseContext(ReleaseContext&& other) noexcept : core_(std::move(other.core_)) {}
  ReleaseContext& operator=(ReleaseContext&&) = delete;
  ~ReleaseContext() { run(); }
  void operator()() { run(); }

 private:
  void run() {
    if (auto core = std::move(core_)) {
      core->release_context();
    }
  }
  std::shared_ptr<TaskCore> core_;
};

// Lives in the completion handler. If the handler is destroyed without being
// called (the runtime stopped first), the task still ends, with a text.
class CompletionGuard {
 public:
  explicit CompletionGuard(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
  CompletionGuard(CompletionGuard&& other) noexcept : core_(std::move(other.core_)) {}
  CompletionGuard& operator=(CompletionGuard&&) = delete;
  ~CompletionGuard() {
    if (core_) {
      core_->complete(runtime_stopped_text);
      core_->release_context();
    }
  }
  std::shared_ptr<TaskCore> release() { return std::move(core_); }

 private:
  std::shared_ptr<TaskCore> core_;
};

struct TaskDone {
  CompletionGuard guard;
  asio::any_io_executor strand;

  void operator()(std::exception_ptr error) {
    auto core = guard.release();
    core->complete(error ? describe_exception(error) : std::string(cancelled_text));
    // This runs inside the coroutine's last step; the cancellation signal
    // must outlive that step, so release it from a later handler.
    asio::post(strand, ReleaseContext(std::move(core)));
  }
};

}  // namespace

void launch(const asio::any_io_executor& executor, asio::awaitable<void> body,
            std::shared_ptr<TaskCore> core) {
  asio::any_io_executor strand = asio::make_strand(base_executor(executor));
  TaskControl& control = *core->control_;
  control.strand = strand;
  control.life = context_life(strand);
  asio::cancellation_slot slot = control.signal.slot();
  asio::co_spawn(
      strand, std::move(body),
      asio::bind_cancellation_slot(slot, TaskDone{CompletionGuard(std::move(core)), strand}));
}

}  // namespace tarvelin::platform::async::detail

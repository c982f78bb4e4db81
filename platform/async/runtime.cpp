#include "platform/async/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/async/join.hpp"
#include "platform/async/signal_stack.hpp"

namespace tarvelin::platform::async {

namespace asio = boost::asio;

std::string thread_name_for(std::string_view name) {
  constexpr std::size_t limit = 15;
  if (name.size() <= limit) {
    return std::string(name);
  }
  std::size_t cut = limit;
  // Back off continuation bytes (10xxxxxx) so the last character stays whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = thread_name_for(name);
  // Naming is cosmetic; a refusal leaves the inherited name.
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

// [SECTION] Runtime

namespace {
thread_local const void* current_runtime = nullptr;
}  // namespace

struct Runtime::Impl {
  std::string name;
  int workers;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  Impl(std::string n, int w) : name(std::move(n)), workers(w), io(w) {
    guard.emplace(io.get_executor());
    if (w == 1) runs_on_one_thread(io);
  }

  void run_worker(std::latch& started) {
    ensure_signal_stack();
    current_runtime = this;
    set_current_thread_name(name);
    started.count_down();
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler that throws must not take a worker down with it; the task
        // wrappers already turn their own exceptions into results.
      }
    }
  }
};

Runtime::Runtime(std::string name, int workers) {
  if (workers <= 0) {
    workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  impl_ = std::make_unique<Impl>(std::move(name), workers);
  impl_->threads.reserve(static_cast<std::size_t>(workers));
  // Wait for the workers to be named, so a new runtime's threads are
  // recognisable at once (ps, debuggers, tests).
  std::latch started(workers);
  for (int i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([impl = impl_.get(), &started] { impl->run_worker(started); });
  }
  started.wait();
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  if (!in_worker_thread()) {
    for (auto& thread : impl_->threads) {
      if (thread.joinable()) thread.join();
    }
    return;
  }
  // Dropped from inside one of its own tasks: this thread is still inside
  // io.run(), so the context must outlive that call. A thread of its own
  // joins every worker, this one included once it returns, then frees it.
  Impl* impl = impl_.release();
  try {
    std::thread([impl] {
      ensure_signal_stack();
      std::unique_ptr<Impl> owned(impl);
      for (auto& thread : owned->threads) {
        if (thread.joinable()) thread.join();
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: keeping the context is the one safe choice left.
  }
}

void Runtime::wait_until_idle() {
  impl_->guard.reset();
  for (auto& thread : impl_->threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

const std::string& Runtime::name() const { return impl_->name; }

int Runtime::workers() const { return impl_->workers; }

bool Runtime::in_worker_thread() const { return current_runtime == impl_.get(); }

// [SECTION] Blocking pool

struct BlockingPool::Impl {
  std::string name;
  std::size_t max_threads;
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  bool stopping = false;

  void run_worker() {
    ensure_signal_stack();
    set_current_thread_name(name);
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      ready.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (queue.empty()) {
        return;
      }
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // spawn_blocking reports its own failures; a bare job's throw is dropped
        // so the thread keeps serving.
      }
      job = nullptr;
      lock.lock();
    }
  }
};

BlockingPool::BlockingPool(std::string name, std::size_t max_threads)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->max_threads = std::max<std::size_t>(1, max_threads);
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->ready.notify_all();
  for (auto& thread : impl_->threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool BlockingPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) {
    return false;
  }
  impl_->queue.push_back(std::move(job));
  if (impl_->queue.size() > impl_->idle && impl_->threads.size() < impl_->max_threads) {
    try {
      impl_->threads.emplace_back([impl = impl_.get()] { impl->run_worker(); });
    } catch (const std::system_error&) {
      // Out of threads: the queued job waits for a running thread, if any.
      if (impl_->threads.empty()) {
        impl_->queue.pop_back();
        return false;
      }
    }
  }
  impl_->ready.notify_one();
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads.size();
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool("tarvelin-block", 64);
  return *pool;
}

}  // namespace tarvelin::platform::async

#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin::platform::async {

// A pool of named worker threads running coroutines and I/O. Tasks go on it
// through spawn(); destruction stops the workers and joins them, and tasks
// still running are abandoned (their waiters learn it, they never hang).
class Runtime {
 public:
  // workers <= 0 takes one worker per hardware thread.
  Runtime(std::string name, int workers);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::any_io_executor executor() const;
  const std::string& name() const;
  int workers() const;
  // True on one of this runtime's worker threads.
  bool in_worker_thread() const;
  // Lets the workers end once no work is left that could resume on them
  // (tracked work such as an unanswered request counts), and joins them.
  // Afterwards the runtime runs nothing; destroying it is then always safe.
  void wait_until_idle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Threads for work that blocks: files, the store, child processes. Grows a
// thread whenever every thread is busy, up to max_threads; jobs beyond that
// wait in order. Destruction runs the jobs already queued, then joins.
class BlockingPool {
 public:
  BlockingPool(std::string name, std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // False when the job cannot run: the pool is stopping or has no thread.
  bool submit(std::move_only_function<void()> job);
  std::size_t thread_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide pool ("tarvelin-block", at most 64 threads). It is never
// torn down: blocking work still running at exit ends with the process.
BlockingPool& blocking_pool();

// The kernel keeps 15 bytes of a thread name; cut there without splitting a
// UTF-8 sequence.
std::string thread_name_for(std::string_view name);
void set_current_thread_name(std::string_view name);

}  // namespace tarvelin::platform::async

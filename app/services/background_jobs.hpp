#pragma once

// Background jobs of the shell: an operation that owns its inputs runs on the
// shared "tarvelin-shell" runtime (two workers, built on first use; at exit
// the jobs still running are cancelled and awaited) and hands exactly one
// value back through a channel that the frame drains with try_recv. A
// repaint is asked for after the send, so the frame it brings already finds
// the value.

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

inline constexpr int shell_runtime_workers = 2;

// The shared runtime; the first caller builds it, concurrent first callers
// wait for that one build.
platform::async::Runtime& shell_runtime();

// True once some caller has built the runtime.
bool shell_runtime_started();

namespace detail {
// A job that threw: logged, and its receiver is left closed and empty.
void log_job_failure(std::exception_ptr error);

template <class T>
boost::asio::awaitable<void> run_job(boost::asio::awaitable<T> job,
                                     platform::async::Sender<T> sender,
                                     std::shared_ptr<platform::async::Waker> waker) {
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(job));
  } catch (...) {
    log_job_failure(std::current_exception());
    co_return;
  }
  // Nobody listening any more is fine: the value is dropped.
  (void)sender.send(std::move(*value));
  waker->request_repaint("background job");
}

boost::asio::awaitable<void> run_detached(boost::asio::awaitable<void> job);

// Holds a started job until it ends, so that exit can stop it.
void keep_job(platform::async::Task<void> job);
}  // namespace detail

// Starts `job` and returns the end on which its one value arrives. The job is
// cancelled only at exit; a dropped receiver only discards the value.
template <class T>
platform::async::Receiver<T> spawn_job(std::shared_ptr<platform::async::Waker> waker,
                                       boost::asio::awaitable<T> job) {
  auto channel = platform::async::make_channel<T>();
  detail::keep_job(platform::async::spawn(
      shell_runtime(),
      detail::run_job<T>(std::move(job), std::move(channel.sender), std::move(waker))));
  return std::move(channel.receiver);
}

template <class T>
platform::async::Receiver<T> spawn_job(const platform::ui::UiHandle& ui,
                                       boost::asio::awaitable<T> job) {
  return spawn_job<T>(std::make_shared<platform::ui::UiHandle>(ui), std::move(job));
}

// Runs `job` on the shared runtime with no channel and no repaint.
void spawn_detached(boost::asio::awaitable<void> job);

}  // namespace tarvelin::app

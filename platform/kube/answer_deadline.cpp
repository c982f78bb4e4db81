#include "platform/kube/answer_deadline.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>

#include "platform/async/wakeup.hpp"

namespace tarvelin::platform::kube::detail {
namespace {

namespace asio = boost::asio;

struct DeadlineRun {
  explicit DeadlineRun(asio::any_io_executor ex) : strand(std::move(ex)), timer(strand) {}
  asio::any_io_executor strand;
  asio::steady_timer timer;
  asio::cancellation_signal signal;  // touched on the strand only
  async::detail::Wakeup wake;
  std::atomic<bool> done{false};
  std::atomic<bool> passed{false};
};

bool on_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

// Lets the partial cancellation through to the request, and keeps it from
// turning into an exception at the body's next await: the request decides.
asio::awaitable<void> soften(asio::awaitable<void> body) {
  co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await std::move(body);
}

struct BodyDone {
  std::shared_ptr<DeadlineRun> run;
  void operator()(std::exception_ptr) {
    run->done.store(true);
    run->wake.notify();
    // Called inside the body's last step: the signal must outlive that step.
    asio::post(run->strand, [keep = run] {});
  }
};

}  // namespace

asio::awaitable<bool> run_under_answer_deadline(std::chrono::milliseconds limit,
                                                asio::awaitable<void> body) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto run =
      std::make_shared<DeadlineRun>(on_strand(executor) ? executor : asio::make_strand(executor));
  std::uint64_t seen = run->wake.epoch();
  asio::co_spawn(run->strand, soften(std::move(body)),
                 asio::bind_cancellation_slot(run->signal.slot(), BodyDone{run}));
  run->timer.expires_after(limit);
  run->timer.async_wait([run](const boost::system::error_code& error) {
    if (error || run->done.load()) return;
    run->passed.store(true);
    run->signal.emit(asio::cancellation_type::partial);
  });
  bool cancelled = false;
  while (!run->done.load()) {
    // g++ 12 miscompiles a co_await inside a condition; keep them apart.
    bool woken = false;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool caller_cancelled = async::detail::stop_asked(state);
    if (!caller_cancelled) {
      woken = co_await run->wake.wait(seen);
    }
    seen = run->wake.epoch();
    if (!woken) {
      // Stop the body but wait for it: it may borrow from the caller. Reset
      // at every stop, so the waits go on however often it is asked.
      co_await asio::this_coro::reset_cancellation_state();
      if (!cancelled) {
        cancelled = true;
        asio::post(run->strand, [run] {
          if (!run->done.load()) run->signal.emit(asio::cancellation_type::terminal);
        });
      }
    }
  }
  asio::post(run->strand, [run] { run->timer.cancel(); });
  if (cancelled) async::detail::throw_cancelled();
  co_return run->passed.load();
}

}  // namespace tarvelin::platform::kube::detail

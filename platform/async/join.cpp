#include "platform/async/join.hpp"

#include "platform/async/wakeup.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarvelin::platform::async {

namespace asio = boost::asio;

std::string deadline_text(std::string_view text, std::chrono::seconds limit) {
  const std::string seconds = std::to_string(limit.count());
  std::string out;
  out.reserve(text.size() + seconds.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t hole = text.find("{}", at);
    if (hole == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hole - at));
    out.append(seconds);
    at = hole + 2;
  }
}

namespace {

// Marks an execution context whose handlers run on one thread.
class OneThread : public asio::execution_context::service {
 public:
  using key_type = OneThread;
  static inline asio::execution_context::id id;
  explicit OneThread(asio::execution_context& context) : service(context) {}

 private:
  void shutdown() override {}
};

}  // namespace

void runs_on_one_thread(asio::execution_context& context) {
  if (!asio::has_service<OneThread>(context)) (void)asio::make_service<OneThread>(context);
}

namespace detail {

namespace {

struct Group {
  std::mutex mutex;
  std::vector<std::size_t> finished;
  std::vector<char> running;
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  Wakeup wake;
  asio::any_io_executor executor;
};

// A body's end is recorded in the body's own last step. Recording it in the
// spawn's completion handler instead would leave a gap in which another
// body, resumed meanwhile, could be recorded first and the completion order
// would not be the order in which the bodies ended.
asio::awaitable<void> recorded(asio::awaitable<void> body, std::shared_ptr<Group> group,
                               std::size_t index) {
  try {
    co_await std::move(body);
  } catch (...) {
    // Cancelled or failed: it ended all the same, and its outcome, if any,
    // was stored by the body itself.
  }
  {
    std::lock_guard lock(group->mutex);
    group->running[index] = 0;
    group->finished.push_back(index);
  }
  group->wake.notify();
}

struct BodyDone {
  std::shared_ptr<Group> group;

  void operator()(std::exception_ptr) {
    // Called inside the body's last step: its signal must outlive that step.
    asio::post(group->executor, [keep = group] {});
  }
};

// On a strand, or where there is no other thread a handler could run on.
bool on_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
         asio::has_service<OneThread>(
             asio::query(executor, asio::execution::context_as<asio::execution_context&>));
}

// Emits on the bodies' strand, where their cancellation slots live.
void cancel_running(const std::shared_ptr<Group>& group) {
  asio::post(group->executor, [group] {
    for (std::size_t i = 0; i < group->signals.size(); ++i) {
      bool running = false;
      {
        std::lock_guard lock(group->mutex);
        running = group->running[i] != 0;
      }
      if (running) {
        group->signals[i]->emit(asio::cancellation_type::terminal);
      }
    }
  });
}

}  // namespace

asio::awaitable<std::vector<std::size_t>> run_group(std::vector<asio::awaitable<void>> bodies,
                                                    std::size_t limit, bool race) {
  const std::size_t count = bodies.size();
  limit = std::max<std::size_t>(1, limit);
  asio::any_io_executor executor = co_await asio::this_coro::executor;

  auto group = std::make_shared<Group>();
  group->executor = on_strand(executor) ? executor : asio::make_strand(executor);
  group->running.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    group->signals.push_back(std::make_unique<asio::cancellation_signal>());
  }

  std::vector<std::size_t> order;
  order.reserve(count);
  std::size_t next = 0;
  std::size_t active = 0;
  bool cancelled = false;
  bool cut = false;

  auto start_more = [&] {
    while (!cancelled && !cut && next < count && active < limit) {
      const std::size_t i = next++;
      {
        std::lock_guard lock(group->mutex);
        group->running[i] = 1;
      }
      ++active;
      asio::co_spawn(group->executor, recorded(std::move(bodies[i]), group, i),
                     asio::bind_cancellation_slot(group->signals[i]->slot(), BodyDone{group}));
    }
  };

  std::uint64_t seen = group->wake.epoch();
  start_more();
  while (active > 0) {
    // g++ 12 miscompiles a co_await inside an if condition; keep them apart.
    bool woken = false;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool caller_cancelled = stop_asked(state);
    if (!caller_cancelled) {
      woken = co_await group->wake.wait(seen);
    }
    seen = group->wake.epoch();
    if (!woken) {
      // Our caller is being cancelled: stop the bodies, but wait for them, as
      // they may borrow from the caller. Reset so the waits below can run.
      cancelled = true;
      co_await asio::this_coro::reset_cancellation_state();
      cancel_running(group);
      continue;
    }
    std::size_t ended = 0;
    {
      std::lock_guard lock(group->mutex);
      for (std::size_t k = order.size(); k < group->finished.size(); ++k) {
        order.push_back(group->finished[k]);
        ++ended;
      }
    }
    active -= ended;
    if (race && ended > 0 && !cut) {
      cut = true;
      cancel_running(group);
    }
    start_more();
  }
  if (cancelled) {
    throw_cancelled();
  }
  co_return order;
}

asio::awaitable<void> deadline_sleeper(const Clock& clock, Clock::time_point deadline) {
  try {
    co_await clock.sleep_until(deadline);
  } catch (...) {
    // Cancelled because the operation ended first.
  }
}

namespace {

struct TimerRun {
  explicit TimerRun(asio::any_io_executor ex) : strand(std::move(ex)), timer(strand) {}
  asio::any_io_executor strand;
  asio::steady_timer timer;
  asio::cancellation_signal signal;  // touched on the strand only
  Wakeup wake;
  std::atomic<bool> done{false};
  std::atomic<bool> passed{false};
};

struct TimerBodyDone {
  std::shared_ptr<TimerRun> run;
  void operator()(std::exception_ptr) {
    run->done.store(true);
    run->wake.notify();
    // Called inside the body's last step: the signal must outlive that step.
    asio::post(run->strand, [keep = run] {});
  }
};

}  // namespace

asio::awaitable<bool> run_against_timer(Clock::duration limit, asio::awaitable<void> body,
                                        asio::cancellation_type on_time_out) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto run =
      std::make_shared<TimerRun>(on_strand(executor) ? executor : asio::make_strand(executor));
  std::uint64_t seen = run->wake.epoch();
  asio::co_spawn(run->strand, std::move(body),
                 asio::bind_cancellation_slot(run->signal.slot(), TimerBodyDone{run}));
  run->timer.expires_after(limit);
  run->timer.async_wait([run, on_time_out](const boost::system::error_code& error) {
    if (error || run->done.load()) return;
    run->passed.store(true);
    run->signal.emit(on_time_out);
  });
  bool cancelled = false;
  while (!run->done.load()) {
    // g++ 12 miscompiles a co_await inside a condition; keep them apart.
    bool woken = false;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool caller_cancelled = stop_asked(state);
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
  if (cancelled) throw_cancelled();
  co_return run->passed.load();
}

}  // namespace detail

}  // namespace tarvelin::platform::async

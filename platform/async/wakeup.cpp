#include "platform/async/wakeup.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelin::platform::async::detail {

namespace asio = boost::asio;
using boost::system::error_code;

struct PendingWait {
  std::move_only_function<void(error_code)> handler;
  // Tracked, so a bare io_context.run() does not return while we wait for
  // another thread.
  asio::any_io_executor executor;
  std::shared_ptr<ContextLife> life;
  std::uint64_t id = 0;
};

struct ContextLife {
  std::mutex mutex;
  bool alive = true;
  std::unordered_map<WakeupState*, std::weak_ptr<WakeupState>> waiting;

  void shut_down();
};

struct WakeupState : std::enable_shared_from_this<WakeupState> {
  std::mutex mutex;
  bool notified = false;
  std::uint64_t next_id = 0;
  std::optional<PendingWait> pending;

  void begin(std::move_only_function<void(error_code)> handler, asio::any_io_executor executor,
             asio::cancellation_slot slot);
  // Completes the pending wait (when `id` is set, only that wait) with `ec`.
  // With nothing to complete, `remember` keeps the wake-up for the next wait.
  bool finish(error_code ec, std::optional<std::uint64_t> id, bool remember);
};

namespace {

// Ties a ContextLife to its execution context: the context's shutdown (in the
// io_context destructor, before its queues are torn down) marks it dead and
// destroys the handlers still parked in wake-ups.
class LifeService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit LifeService(asio::execution_context& context)
      : asio::execution_context::service(context), life_(std::make_shared<ContextLife>()) {}

  std::shared_ptr<ContextLife> life() const { return life_; }

 private:
  void shutdown() override { life_->shut_down(); }

  std::shared_ptr<ContextLife> life_;
};

asio::execution_context::id LifeService::id;

struct CancelWait {
  std::shared_ptr<WakeupState> state;
  std::uint64_t id;

  void operator()(asio::cancellation_type_t type) {
    if (type != asio::cancellation_type::none) {
      state->finish(asio::error::operation_aborted, id, false);
    }
  }
};

struct InitiateWait {
  std::shared_ptr<WakeupState> state;

  template <class Handler>
  void operator()(Handler&& handler) const {
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    state->begin(std::forward<Handler>(handler), std::move(executor), slot);
  }
};

}  // namespace

void ContextLife::shut_down() {
  std::vector<PendingWait> abandoned;
  {
    std::lock_guard lock(mutex);
    alive = false;
    for (auto& [raw, weak] : waiting) {
      (void)raw;
      if (auto state = weak.lock()) {
        std::lock_guard state_lock(state->mutex);
        if (state->pending && state->pending->life.get() == this) {
          abandoned.push_back(std::move(*state->pending));
          state->pending.reset();
        }
      }
    }
    waiting.clear();
  }
  // Destroying a suspended coroutine's handler queues its unwinding on the
  // context, which is still able to take it at this point of the shutdown.
  abandoned.clear();
}

void WakeupState::begin(std::move_only_function<void(error_code)> handler,
                        asio::any_io_executor executor, asio::cancellation_slot slot) {
  auto life = context_life(executor);
  std::uint64_t id = 0;
  {
    std::lock_guard life_lock(life->mutex);
    std::lock_guard lock(mutex);
    if (notified) {
      notified = false;
      asio::post(executor, [h = std::move(handler)]() mutable { h(error_code{}); });
      return;
    }
    id = ++next_id;
    pending = PendingWait{std::move(handler),
                          asio::prefer(executor, asio::execution::outstanding_work.tracked), life,
                          id};
    life->waiting[this] = weak_from_this();
  }
  // The slot belongs to the waiting coroutine, which is the thread we run on.
  if (slot.is_connected()) {
    slot.template emplace<CancelWait>(CancelWait{shared_from_this(), id});
  }
}

bool WakeupState::finish(error_code ec, std::optional<std::uint64_t> id, bool remember) {
  for (;;) {
    std::shared_ptr<ContextLife> life;
    {
      std::lock_guard lock(mutex);
      if (!pending || (id && pending->id != *id)) {
        notified = notified || remember;
        return false;
      }
      life = pending->life;
    }
    // Lock order is life, then state, as in shut_down(); re-check after relocking.
    std::lock_guard life_lock(life->mutex);
    std::optional<PendingWait> taken;
    {
      std::lock_guard lock(mutex);
      if (!pending || (id && pending->id != *id)) {
        notified = notified || remember;
        return false;
      }
      if (pending->life != life) {
        continue;
      }
      taken = std::move(pending);
      pending.reset();
    }
    life->waiting.erase(this);
    // A dead context has already taken every handler parked on it.
    if (life->alive) {
      asio::post(taken->executor, [h = std::move(taken->handler), ec]() mutable { h(ec); });
    }
    taken.reset();
    return true;
  }
}

Wakeup::Wakeup() : state_(std::make_shared<WakeupState>()) {}

Wakeup::~Wakeup() = default;

asio::awaitable<bool> Wakeup::wait() {
  try {
    // g++ 12 destroys a temporary initiation object twice when it is built
    // inside the co_await expression; build the operation first.
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
        InitiateWait{state_}, asio::use_awaitable);
    co_await std::move(operation);
    co_return true;
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

void Wakeup::notify() { state_->finish(error_code{}, std::nullopt, true); }

std::shared_ptr<ContextLife> context_life(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<LifeService>(context).life();
}

bool post_if_alive(ContextLife& life, const asio::any_io_executor& executor,
                   std::move_only_function<void()> work) {
  std::lock_guard lock(life.mutex);
  if (!life.alive) {
    return false;
  }
  asio::post(executor, std::move(work));
  return true;
}

void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<bool> is_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace tarvelin::platform::async::detail

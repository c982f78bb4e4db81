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
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelin::platform::async::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// One lock for every wake-up and context life: waits and notifies are short,
// and a single lock leaves no ordering between contexts to get wrong.
std::mutex& wake_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct PendingWait {
  std::move_only_function<void(error_code)> handler;
  // Tracked, so a bare io_context.run() does not return while we wait for
  // another thread.
  asio::any_io_executor executor;
  std::shared_ptr<ContextLife> life;
  std::uint64_t id = 0;
};

// Guarded by wake_mutex().
struct ContextLife {
  bool alive = true;
  // Wake-ups with at least one wait parked on this context.
  std::unordered_map<WakeupState*, std::weak_ptr<WakeupState>> waiting;
  // Handlers parked on this context, not resumed yet.
  std::unordered_map<ParkedHandler*, ParkedHandler*> parked;

  void shut_down();
};

// Guarded by wake_mutex().
struct WakeupState : std::enable_shared_from_this<WakeupState> {
  std::uint64_t epoch = 0;
  std::uint64_t next_id = 0;
  std::vector<PendingWait> pending;

  void begin(std::move_only_function<void(error_code)> handler, asio::any_io_executor executor,
             asio::cancellation_slot slot, std::uint64_t seen);
  void cancel(std::uint64_t id);
  void notify();

 private:
  // Hands the waits over to their contexts; wake_mutex() must be held.
  void resume(std::vector<PendingWait> waits, error_code ec);
  void forget_if_idle(ContextLife& life);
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
      state->cancel(id);
    }
  }
};

struct InitiateWait {
  std::shared_ptr<WakeupState> state;
  std::uint64_t seen;

  template <class Handler>
  void operator()(Handler&& handler) const {
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    state->begin(std::forward<Handler>(handler), std::move(executor), slot, seen);
  }
};

}  // namespace

void ContextLife::shut_down() {
  std::vector<PendingWait> abandoned;
  std::vector<std::pair<std::move_only_function<void()>, asio::any_io_executor>> abandoned_calls;
  {
    std::lock_guard lock(wake_mutex());
    alive = false;
    for (auto& [raw, handler] : parked) {
      (void)raw;
      abandoned_calls.emplace_back(std::move(handler->call_), std::move(handler->executor_));
    }
    parked.clear();
    for (auto& [raw, weak] : waiting) {
      (void)raw;
      auto state = weak.lock();
      if (!state) {
        continue;
      }
      auto& waits = state->pending;
      for (auto it = waits.begin(); it != waits.end();) {
        if (it->life.get() == this) {
          abandoned.push_back(std::move(*it));
          it = waits.erase(it);
        } else {
          ++it;
        }
      }
    }
    waiting.clear();
  }
  // Destroying a suspended coroutine's handler queues its unwinding on the
  // context, which is still able to take it at this point of the shutdown.
  abandoned.clear();
  abandoned_calls.clear();
}

void WakeupState::begin(std::move_only_function<void(error_code)> handler,
                        asio::any_io_executor executor, asio::cancellation_slot slot,
                        std::uint64_t seen) {
  auto life = context_life(executor);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(wake_mutex());
    if (epoch != seen) {
      asio::post(executor, [h = std::move(handler)]() mutable { h(error_code{}); });
      return;
    }
    id = ++next_id;
    life->waiting[this] = weak_from_this();
    pending.push_back(PendingWait{std::move(handler),
                                  asio::prefer(executor, asio::execution::outstanding_work.tracked),
                                  std::move(life), id});
  }
  // The slot belongs to the waiting coroutine, which is the thread we run on.
  if (slot.is_connected()) {
    slot.template emplace<CancelWait>(CancelWait{shared_from_this(), id});
  }
}

void WakeupState::cancel(std::uint64_t id) {
  std::lock_guard lock(wake_mutex());
  auto it = std::find_if(pending.begin(), pending.end(),
                         [&](const PendingWait& wait) { return wait.id == id; });
  if (it == pending.end()) {
    return;
  }
  std::vector<PendingWait> taken;
  taken.push_back(std::move(*it));
  pending.erase(it);
  resume(std::move(taken), asio::error::operation_aborted);
}

void WakeupState::notify() {
  std::lock_guard lock(wake_mutex());
  ++epoch;
  std::vector<PendingWait> taken;
  taken.swap(pending);
  resume(std::move(taken), error_code{});
}

void WakeupState::resume(std::vector<PendingWait> waits, error_code ec) {
  for (auto& wait : waits) {
    forget_if_idle(*wait.life);
    // A dead context has already taken every wait parked on it.
    if (wait.life->alive) {
      asio::post(wait.executor, [h = std::move(wait.handler), ec]() mutable { h(ec); });
    }
  }
}

void WakeupState::forget_if_idle(ContextLife& life) {
  const bool still_parked = std::any_of(
      pending.begin(), pending.end(), [&](const PendingWait& w) { return w.life.get() == &life; });
  if (!still_parked) {
    life.waiting.erase(this);
  }
}

Wakeup::Wakeup() : state_(std::make_shared<WakeupState>()) {}

Wakeup::~Wakeup() = default;

std::uint64_t Wakeup::epoch() const {
  std::lock_guard lock(wake_mutex());
  return state_->epoch;
}

asio::awaitable<bool> Wakeup::wait(std::uint64_t seen) {
  try {
    // g++ 12 destroys a temporary initiation object twice when it is built
    // inside the co_await expression; build the operation first.
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
        InitiateWait{state_, seen}, asio::use_awaitable);
    co_await std::move(operation);
    co_return true;
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

void Wakeup::notify() { state_->notify(); }

std::shared_ptr<ContextLife> context_life(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<LifeService>(context).life();
}

bool post_if_alive(ContextLife& life, const asio::any_io_executor& executor,
                   std::move_only_function<void()> work) {
  std::lock_guard lock(wake_mutex());
  if (!life.alive) {
    return false;
  }
  asio::post(executor, std::move(work));
  return true;
}

std::shared_ptr<ParkedHandler> ParkedHandler::park(const asio::any_io_executor& executor,
                                                   std::move_only_function<void()> resume) {
  std::shared_ptr<ParkedHandler> handler(new ParkedHandler());
  handler->life_ = context_life(executor);
  std::lock_guard lock(wake_mutex());
  if (!handler->life_->alive) return handler;  // dropped with the context's other work
  handler->call_ = std::move(resume);
  handler->executor_ = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  handler->life_->parked.emplace(handler.get(), handler.get());
  return handler;
}

bool ParkedHandler::resume() {
  std::lock_guard lock(wake_mutex());
  if (!call_ || !life_->alive) return false;
  life_->parked.erase(this);
  asio::post(executor_, std::move(call_));
  call_ = nullptr;
  // The posted call keeps the context's work from here on.
  executor_ = asio::any_io_executor();
  return true;
}

ParkedHandler::~ParkedHandler() {
  // Never resumed (the answer was dropped): destroyed outside the lock, as
  // the handler's unwinding may reach other wake-ups.
  std::move_only_function<void()> call;
  asio::any_io_executor executor;
  {
    std::lock_guard lock(wake_mutex());
    if (life_) life_->parked.erase(this);
    call = std::move(call_);
    executor = std::move(executor_);
  }
}

void throw_cancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

bool stop_asked(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace tarvelin::platform::async::detail

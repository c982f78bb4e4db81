/*
 * Collects repaint requests and viewport commands from any thread and hands them to the window's
 * loop in batches. Copies of a UiHandle share one locked Shared record. A request is stored there
 * first and then wakes the loop, if one is attached and the request comes from another thread.
 * Delayed requests wait in a map until take_due_repaints finds their deadline reached, and
 * next_deadline tells the loop how long it may sleep.
 */
#include "platform/ui/ui_handle.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvelin::platform::ui {

namespace {
// A flood of requests between two frames must not grow without bound; the
// frame log only needs a representative sample. Commands share the cap.
constexpr std::size_t max_causes_per_frame = 1024;
}  // namespace

struct UiHandle::Shared {
  mutable std::mutex mutex;
  std::function<void()> wake;
  std::thread::id loop_thread;
  bool wake_pending = false;
  bool immediate = false;
  std::vector<std::string> immediate_causes;
  // Earliest deadline per cause, so repeated delayed requests stay bounded.
  std::map<std::string, Clock::time_point, std::less<>> deferred;
  std::vector<ViewportCommand> commands;

  // Called with the lock held.
  void wake_loop() {
    // The loop's own thread needs no wake-up, since it looks at the pending state before it
    // sleeps. wake_pending keeps a burst to one call until the next take_due_repaints(). wake runs
    // under the mutex, so it must not call back into this handle.
    if (!wake || wake_pending || std::this_thread::get_id() == loop_thread) return;
    wake_pending = true;
    wake();
  }
};

std::string repaint_cause_text(std::string_view cause, const std::source_location& where) {
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  if (cause.empty()) return fmt::format("{}:{}", file, where.line());
  return fmt::format("{} ({}:{})", cause, file, where.line());
}

UiHandle::UiHandle() : shared_(std::make_shared<Shared>()) {}

void UiHandle::request_repaint(std::string_view cause, std::source_location where) {
  add_immediate(repaint_cause_text(cause, where));
}

void UiHandle::request_repaint_after(std::chrono::nanoseconds delay, std::string_view cause,
                                     std::source_location where) {
  add_deferred(delay, repaint_cause_text(cause, where));
}

void UiHandle::on_repaint(std::string_view cause) {
  add_immediate(std::string(cause.empty() ? "worker" : cause));
}

void UiHandle::on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) {
  add_deferred(delay, std::string(cause.empty() ? "worker" : cause));
}

void UiHandle::add_immediate(std::string text) {
  std::lock_guard lock(shared_->mutex);
  // Set even when the cause list is full, so the cap costs log text but no frame.
  shared_->immediate = true;
  if (shared_->immediate_causes.size() < max_causes_per_frame) {
    shared_->immediate_causes.push_back(std::move(text));
  }
  shared_->wake_loop();
}

void UiHandle::add_deferred(std::chrono::nanoseconds delay, std::string text) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    add_immediate(std::move(text));
    return;
  }
  auto now = Clock::now();
  // Saturate instead of overflowing the clock for absurd delays.
  auto room = Clock::time_point::max() - now;
  auto at = delay >= room ? Clock::time_point::max()
                          : now + std::chrono::duration_cast<Clock::duration>(delay);
  std::lock_guard lock(shared_->mutex);
  // The earliest deadline wins: asking for 400 ms and at once for 100 ms under the same text
  // leaves one entry, due after 100 ms.
  auto [it, inserted] = shared_->deferred.try_emplace(std::move(text), at);
  if (!inserted) it->second = std::min(it->second, at);
  // Nothing is due yet, but a sleeping loop has to shorten its wait to the new deadline.
  shared_->wake_loop();
}

void UiHandle::send_viewport_command(ViewportCommand command) {
  std::lock_guard lock(shared_->mutex);
  // A handle outliving its window must not pile up commands nobody takes.
  if (shared_->commands.size() >= max_causes_per_frame) return;
  shared_->commands.push_back(command);
  shared_->immediate = true;
  shared_->wake_loop();
}

void UiHandle::attach_wakeup(std::function<void()> wake) {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = std::move(wake);
  // The calling thread is recorded as the loop's, so attach from the thread that runs the loop.
  shared_->loop_thread = std::this_thread::get_id();
  shared_->wake_pending = false;
}

void UiHandle::detach_wakeup() {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = nullptr;
  shared_->loop_thread = {};
}

std::vector<ViewportCommand> UiHandle::take_commands() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->commands, {});
}

DueRepaints UiHandle::take_due_repaints(Clock::time_point now) {
  std::lock_guard lock(shared_->mutex);
  DueRepaints out;
  // Cleared under the lock that also empties the requests, so a later request wakes the loop again
  // and none falls in between.
  shared_->wake_pending = false;
  out.due = std::exchange(shared_->immediate, false);
  out.causes = std::exchange(shared_->immediate_causes, {});
  // With deadlines at 10 and 50 and now at 20, the first is reported and erased, and next_deadline
  // becomes 50.
  for (auto it = shared_->deferred.begin(); it != shared_->deferred.end();) {
    if (it->second <= now) {
      out.due = true;
      if (out.causes.size() < max_causes_per_frame) out.causes.push_back(it->first);
      it = shared_->deferred.erase(it);
    } else {
      if (!out.next_deadline || it->second < *out.next_deadline) out.next_deadline = it->second;
      ++it;
    }
  }
  return out;
}

std::optional<Clock::time_point> UiHandle::next_deadline() const {
  std::lock_guard lock(shared_->mutex);
  std::optional<Clock::time_point> next;
  for (const auto& [cause, at] : shared_->deferred) {
    if (!next || at < *next) next = at;
  }
  return next;
}

bool UiHandle::has_pending() const {
  std::lock_guard lock(shared_->mutex);
  // Deferred requests do not count here; next_deadline() reports them.
  return shared_->immediate || !shared_->commands.empty();
}

}  // namespace tarvelin::platform::ui

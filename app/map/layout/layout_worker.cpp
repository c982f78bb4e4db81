/*
 * Runs layout and visibility jobs on one background thread and hands results back through
 * mutex-guarded slots. A submit call stores its job in the shared state, wakes the thread and
 * starts it if needed; run takes a job out under the lock, computes without it, fills the job's
 * slot and asks for a repaint. The caller later empties the slot with take_layout or take_visible.
 * The thread co-owns the shared state, so that state outlives the worker object if a job is still
 * running.
 */
#include "app/map/layout/layout_worker.hpp"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "platform/async/waker.hpp"

namespace tarvelin::app {

std::optional<GraphLayout> take_layout(LayoutSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<GraphLayout> out = std::move(slot.result);
  // A moved-from optional still holds a value; without the reset the next call would return a
  // hollow layout instead of nothing.
  slot.result.reset();
  return out;
}

VisibleSet compute_visible_set(const GraphModel& model, const ModelAdjacency& adjacency,
                               const GraphFilters& filter) {
  VisibleSet set;
  set.mask = visible_nodes_for_view(model, adjacency, filter);
  // Count and signature both derive from the mask, so it has to be filled first.
  set.count = mask_count(set.mask);
  set.signature = layout_signature(model, set.mask, filter.view == GraphView::Placement);
  return set;
}

std::optional<VisibleSet> take_visible(VisibleSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<VisibleSet> out = std::move(slot.result);
  slot.result.reset();
  return out;
}

LayoutWorker::LayoutWorker(std::shared_ptr<platform::async::Waker> repaint)
    : shared_(std::make_shared<Shared>()), repaint_(std::move(repaint)) {}

LayoutWorker::~LayoutWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // Jobs not yet started are dropped, and their slots stay as they were.
    shared_->waiting.reset();
    shared_->waiting_visible.reset();
  }
  shared_->wake.notify_all();
}

void LayoutWorker::submit(LayoutRequest request) {
  {
    std::lock_guard lock(shared_->mutex);
    // Stored before the thread exists on the first call; run tests its condition before sleeping,
    // so the early notify is not missed.
    shared_->waiting = std::move(request);
  }
  shared_->wake.notify_one();
  start_thread();
}

void LayoutWorker::submit_visible(VisibleRequest request) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting_visible = std::move(request);
  }
  shared_->wake.notify_one();
  start_thread();
}

// The flag is read and set without the lock, so the submit calls must not overlap across threads.
void LayoutWorker::start_thread() {
  // Started on first use: most maps never need it.
  if (!thread_started_) {
    thread_started_ = true;
    // A layout in progress is left to finish when the map goes; it only
    // writes its own slot.
    thread_ = platform::async::OwnedThread(
        std::chrono::milliseconds(100),
        [shared = shared_, repaint = repaint_] { run(shared, repaint); });
  }
}

std::size_t LayoutWorker::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

void LayoutWorker::hold(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->held = on;
  }
  shared_->wake.notify_all();
}

void LayoutWorker::run(const std::shared_ptr<Shared>& shared,
                       const std::shared_ptr<platform::async::Waker>& repaint) {
  (void)pthread_setname_np(pthread_self(), "graph-layout");
  for (;;) {
    LayoutRequest request;
    std::optional<VisibleRequest> visible;
    {
      std::unique_lock lock(shared->mutex);
      // Stopping is tested apart from `held`, so a held worker can still end.
      shared->wake.wait(lock, [&] {
        return shared->stopping ||
               ((shared->waiting.has_value() || shared->waiting_visible.has_value()) &&
                !shared->held);
      });
      if (shared->stopping) return;
      // A layout waiting alongside stays in place for a later pass. If there is no visible
      // request, the wait condition guarantees that `waiting` has a value.
      if (shared->waiting_visible) {
        visible = std::move(shared->waiting_visible);
        shared->waiting_visible.reset();
      } else {
        request = std::move(*shared->waiting);
        shared->waiting.reset();
      }
    }
    if (visible) {
      VisibleSet set = compute_visible_set(*visible->model, *visible->adjacency, visible->filter);
      {
        std::lock_guard lock(visible->slot->mutex);
        // Written before the repaint request, so the frame it triggers can find the result. An
        // untaken older result is replaced.
        visible->slot->result = std::move(set);
      }
      if (repaint) repaint->request_repaint("graph-visible");
      continue;
    }
    // Carrying needs both the old layout and its model; if either is absent the graph is laid out
    // afresh from the mask.
    BaseLayout base = request.carry && request.carry_from
                          ? remap_layout(*request.carry, *request.carry_from, *request.model)
                          : layout_graph(*request.model, request.mask, request.placement);
    GraphLayout layout = finish_layout(std::move(base), request.model, request.partial);
    {
      std::lock_guard lock(request.slot->mutex);
      request.slot->result = std::move(layout);
    }
    {
      std::lock_guard lock(shared->mutex);
      // Raised after the slot is filled, so a rise in the count means the result was already
      // delivered. Visible sets are not counted.
      ++shared->finished;
    }
    if (repaint) repaint->request_repaint("graph-layout");
  }
}

}  // namespace tarvelin::app

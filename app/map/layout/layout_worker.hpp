#pragma once

// The map's one layout thread for graphs too large to lay out inside a
// frame. A job names its slot; a newer job replaces one still waiting, so a
// burst of filter changes costs one layout, never one thread each. The
// worker reads the shared model only and writes only the job's slot.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/map/layout/layout_carry.hpp"
#include "app/map/layout/map_layout.hpp"
#include "app/map/model/map_views.hpp"
#include "platform/async/owned_thread.hpp"

namespace tarvelin::platform::async {
class Waker;
}

namespace tarvelin::app {

// The worker also finishes the layout (bundles, pick grid, figures), so the
// frame that installs it does no work proportional to the map.
struct LayoutSlot {
  std::mutex mutex;
  std::optional<GraphLayout> result;
};

struct LayoutRequest {
  NodeMask mask;
  std::shared_ptr<const GraphModel> model;
  bool placement = false;
  bool partial = false;
  std::shared_ptr<LayoutSlot> slot;
  // Set to carry this layout of `carry_from` onto `model` instead of laying out.
  std::optional<BaseLayout> carry;
  std::shared_ptr<const GraphModel> carry_from;
};

// Empty when nothing was left there yet.
std::optional<GraphLayout> take_layout(LayoutSlot& slot);

// The visible set of a filter and the signature of its layout: on a large
// model both cost more than a frame can spare, so a filter change computes
// them here while the map keeps showing the previous set.
struct VisibleSet {
  NodeMask mask;
  std::size_t count = 0;
  std::uint64_t signature = 0;
};

VisibleSet compute_visible_set(const GraphModel& model, const ModelAdjacency& adjacency,
                               const GraphFilters& filter);

struct VisibleSlot {
  std::mutex mutex;
  std::optional<VisibleSet> result;
};

struct VisibleRequest {
  std::shared_ptr<const GraphModel> model;
  std::shared_ptr<const ModelAdjacency> adjacency;
  GraphFilters filter;
  std::shared_ptr<VisibleSlot> slot;
};

std::optional<VisibleSet> take_visible(VisibleSlot& slot);

class LayoutWorker {
 public:
  // `repaint` may be null; it is asked for a frame after each result.
  explicit LayoutWorker(std::shared_ptr<platform::async::Waker> repaint);
  ~LayoutWorker();
  LayoutWorker(const LayoutWorker&) = delete;
  LayoutWorker& operator=(const LayoutWorker&) = delete;

  void submit(LayoutRequest request);
  // Runs before a waiting layout; a newer request replaces one still waiting.
  void submit_visible(VisibleRequest request);
  // Layouts finished since the start; for tests and benchmarks.
  std::size_t finished() const;
  // While held, a waiting job is not started (a running one finishes): lets
  // a test decide when a layout lands.
  void hold(bool on);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<LayoutRequest> waiting;
    std::optional<VisibleRequest> waiting_visible;
    bool stopping = false;
    bool held = false;
    std::size_t finished = 0;
  };
  static void run(const std::shared_ptr<Shared>& shared,
                  const std::shared_ptr<platform::async::Waker>& repaint);

  std::shared_ptr<Shared> shared_;
  void start_thread();

  std::shared_ptr<platform::async::Waker> repaint_;
  bool thread_started_ = false;
  platform::async::OwnedThread thread_;
};

}  // namespace tarvelin::app

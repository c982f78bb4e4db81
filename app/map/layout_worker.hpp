#pragma once

// The map's one layout thread for graphs too large to lay out inside a
// frame. A job names its slot; a newer job replaces one still waiting, so a
// burst of filter changes costs one layout, never one thread each. The
// worker reads the shared model only and writes only the job's slot.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/map/layout_carry.hpp"
#include "app/map/map_layout.hpp"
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

class LayoutWorker {
 public:
  // `repaint` may be null; it is asked for a frame after each result.
  explicit LayoutWorker(std::shared_ptr<platform::async::Waker> repaint);
  ~LayoutWorker();
  LayoutWorker(const LayoutWorker&) = delete;
  LayoutWorker& operator=(const LayoutWorker&) = delete;

  void submit(LayoutRequest request);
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
    bool stopping = false;
    bool held = false;
    std::size_t finished = 0;
  };
  static void run(const std::shared_ptr<Shared>& shared,
                  const std::shared_ptr<platform::async::Waker>& repaint);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<platform::async::Waker> repaint_;
  bool thread_started_ = false;
  platform::async::OwnedThread thread_;
};

}  // namespace tarvelin::app

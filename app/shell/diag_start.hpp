#pragma once

// The diagnosis state of the run, started before the window opens: its
// loader (and the local recorder on the loader's runtime) runs from the
// process start, and a diagnosis in front at start reads its clusters while
// the window and its GPU context are made.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnosis/shared/diag_state.hpp"
#include "app/services/start_presets.hpp"
#include "app/shell/tabs.hpp"
#include "core/config/settings.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/dock.hpp"

namespace tarvelin::app {

// Passes repaints on to a waker set later. Until it is set only whether one
// was asked for is kept: the first frame follows anyway, and one asked for
// is passed on when the target arrives.
class LateWaker final : public platform::async::Waker {
 public:
  void attach(std::shared_ptr<platform::async::Waker> target);

 private:
  void on_repaint(std::string_view cause) override;
  void on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) override;

  std::mutex mutex_;
  std::shared_ptr<platform::async::Waker> target_;
  bool asked_ = false;
};

// A diagnosis tab in front in one of the dock's leaves: it loads at once.
bool diagnosis_in_front(const platform::ui::DockState<TabKind>& dock);
// An object list (its own tab or a canvas) in front in one of the leaves.
bool object_list_in_front(const platform::ui::DockState<TabKind>& dock);

// The diagnosis state with its loader, which starts the local recorder. With
// `in_front` the first load starts now, for `start_context` (the context the
// shell is going to name current) unless the contexts preset names others,
// and the recorder's first round waits for its cluster reads.
DiagState start_diagnosis_state(std::shared_ptr<platform::async::Waker> waker, bool in_front,
                                const std::optional<std::string>& start_context,
                                const DiagStartPresets& presets);

// What main starts before the window and create_app takes over.
struct EarlyDiagnosis {
  std::shared_ptr<LateWaker> waker;
  DiagState state;
  std::optional<std::string> start_context;  // read from the kubeconfig once per run
};

// Chooses the history path (the recorder's store opens it), reads the start
// context and starts the diagnosis state for the dock this run is going to
// place.
EarlyDiagnosis start_diagnosis_before_window(
    const core::AppSettings& settings, const StartPresets& presets = start_presets_from_env());

}  // namespace tarvelin::app

/*
 * Gets the diagnosis going before there is a window to repaint. The dock this run will place
 * decides whether a diagnosis tab is in front; if so, the first load starts at once and the
 * recorder is held back behind its reads. Repaints asked for meanwhile go to a LateWaker, which
 * remembers under its mutex that one was wanted and hands it on when the real waker is attached.
 */
#include "app/shell/diag_start.hpp"

#include <optional>
#include <utility>

#include "app/objects/list/results.hpp"
#include "app/shell/app.hpp"
#include "core/collector/recorder.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

void LateWaker::attach(std::shared_ptr<platform::async::Waker> target) {
  bool asked = false;
  {
    // Setting the target and taking the flag happen under one lock: a concurrent repaint either
    // finds the target or leaves the flag for this call, so none is lost between the two.
    std::lock_guard lock(mutex_);
    target_ = target;
    asked = std::exchange(asked_, false);
  }
  // Called after the lock is released, so the target's code never runs while mutex_ is held.
  // However many requests came early, one is passed on.
  if (asked && target) target->request_repaint("diagnosis");
}

void LateWaker::on_repaint(std::string_view cause) {
  std::shared_ptr<platform::async::Waker> target;
  {
    std::lock_guard lock(mutex_);
    target = target_;
    if (!target) asked_ = true;
  }
  if (target) target->request_repaint(cause);
}

void LateWaker::on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) {
  std::shared_ptr<platform::async::Waker> target;
  {
    std::lock_guard lock(mutex_);
    target = target_;
    // The delay is not kept: a repaint asked for in 500 ms before the target is there becomes an
    // immediate one in attach.
    if (!target) asked_ = true;
  }
  if (target) target->request_repaint_after(delay, cause);
}

namespace {

bool in_front(const Dock& dock, TabCode one, TabCode other) {
  for (const platform::ui::NodeId leaf : dock.leaves()) {
    // Only a leaf's active tab counts, so a tab hidden behind another in the same leaf is not in
    // front.
    const auto tab = dock.active_tab(leaf);
    if (tab && (tab->code == one || tab->code == other)) return true;
  }
  return false;
}

}  // namespace

bool diagnosis_in_front(const Dock& dock) {
  return in_front(dock, TabCode::Diagnostics, TabCode::DiagnosisView);
}

bool object_list_in_front(const Dock& dock) {
  return in_front(dock, TabCode::ObjectList, TabCode::Canvas);
}

DiagState start_diagnosis_state(std::shared_ptr<platform::async::Waker> waker, bool in_front,
                                const std::optional<std::string>& start_context,
                                const DiagStartPresets& presets) {
  // Taken before the recorder starts, so that its first round already waits.
  std::unique_ptr<core::DiagnosisReads> first_reads;
  if (in_front) first_reads = std::make_unique<core::DiagnosisReads>();
  DiagState state = new_diagnosis_state(core::start_history_runtime(std::move(waker)), presets);
  if (first_reads && state.loader) {
    state.loader->hold_reads_for_first_load(std::move(first_reads));
    start_first_diagnosis(state, state.contexts_preset ? std::nullopt : start_context);
  }
  return state;
}

EarlyDiagnosis start_diagnosis_before_window(const core::AppSettings& settings,
                                             const StartPresets& presets) {
  // Has to come before start_diagnosis_state, which starts the recorder.
  choose_history_db_path();
  const bool capture_off = !platform::ui::capture_state_from_env().has_value();
  const StartDock start = placed_start_dock(settings, presets, capture_off);
  EarlyDiagnosis early;
  early.waker = std::make_shared<LateWaker>();
  early.start_context = kubeconfig_start_context(settings.default_contexts);
  early.state = start_diagnosis_state(early.waker, diagnosis_in_front(start.dock),
                                      early.start_context, presets.diagnosis);
  return early;
}

}  // namespace tarvelin::app

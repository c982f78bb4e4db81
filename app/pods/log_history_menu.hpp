#pragma once

// The entries of the logs panel's "Cluster history" menu: how far back to
// read the lines the cluster's collector kept for the pod.

#include "app/pods/logs_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// "1 h", "6 h", "48 h"; a choice replaces any read that still runs, then the
// menu closes.
void log_history_window_menu(Language language, LogsState& state, platform::ui::Frame& frame);

}  // namespace tarvelin::app

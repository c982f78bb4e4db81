#pragma once

// The notices about the two sources of recorded history: a row per context
// whose in-cluster collector is installed but not ready, the box that
// explains the local recorder and lists each context's collector with Check
// and Install, and the notice standing in for a chart when the local store
// did not answer. Checks and installs run in the background; an install
// asks first, as a change to the cluster.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// True when at least one context's collector is known and all its pods are
// ready ("ready/total" with ready not below total); contexts never checked
// get a check started. Known without a text (not installed) is not running.
bool collector_running_anywhere(DiagState& state, std::span<const std::string> contexts);

// The status text cut to `room` characters with "…" when longer.
std::string fit_status_text(std::string_view text, std::size_t room);

// The confirmation of an install in the context: what it writes, as a
// change to the cluster.
ConfirmRequest collector_install_request(Language language, std::string_view context);

// Asks to install the collector in the context; the per-frame refresh shows
// the question and starts the install once it is confirmed.
void request_collector_install(DiagState& state, Language language, std::string_view context);

void collector_not_running_row(platform::ui::Frame& frame, Language language,
                               std::string_view context, std::string_view status, bool checking,
                               DiagState& state);

void collector_state_row(platform::ui::Frame& frame, const core::CollectorStatus& status,
                         Language language, std::string_view context, bool busy, DiagState& state);

// One not-running row per context whose collector waits; the state bands,
// saturation and timeline views place it above their charts.
void collector_notice(platform::ui::Frame& frame, Language language, DiagState& state,
                      std::span<const std::string> contexts);

// The local recorder's explanation and one collector row per context.
void local_history_notice(platform::ui::Frame& frame, Language language, DiagState& state,
                          std::span<const std::string> contexts);

void history_store_error_notice(platform::ui::Frame& frame, Language language, DiagState& state,
                                const DiagSelection& selection,
                                const std::optional<std::string>& error);

// One warning line per context whose bridge refused the user in the last
// 300 s.
void team_denied_notice(platform::ui::Frame& frame, Language language,
                        std::span<const std::string> contexts);

}  // namespace tarvelin::app

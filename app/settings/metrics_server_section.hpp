#pragma once

// The metrics-server section of the settings window: the install method,
// the exact command an install would run, a refresh, one collapsible row per
// context, and the confirmations every change to a cluster goes through.

#include <optional>
#include <span>
#include <string>

#include "app/settings/metrics_server_panel.hpp"
#include "app/settings/startup_metrics.hpp"

namespace tarvelin::app {

// Draws one frame of the section; `contexts` is absent while the kubeconfig
// is still being read.
void metrics_server_section(platform::ui::Frame& frame, Language language,
                            MetricsServerSection& section,
                            std::optional<std::span<const core::ContextInfo>> contexts);

// Shows the pending confirmation and starts the confirmed job.
void metrics_server_dialogs(platform::ui::Frame& frame, Language language,
                            MetricsServerSection& section);

// The confirmation texts of a pending install or repair.
ConfirmRequest metrics_server_confirmation(Language language,
                                           const PendingMetricsServerDialog& pending);

// The sentence beside the auto-install switch: on which contexts the
// start-up install will act.
std::string metrics_server_auto_targets(Language language,
                                        std::span<const std::string> default_contexts,
                                        std::optional<std::span<const core::ContextInfo>> contexts);

// Applies a request the shell took: selects and expands that context's row.
void apply_metrics_server_open(MetricsServerSection& section, std::optional<std::string> context);

}  // namespace tarvelin::app

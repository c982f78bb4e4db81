#pragma once

// The per-frame update: drain the workers, draw the bars, the dock and the
// dialogs, then perform, once each and in a fixed order, what the menus,
// views and dialogs asked for while they drew.

#include <span>
#include <vector>

#include "app/services/frame_outbox.hpp"
#include "app/shell/app.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

void update(App& app, platform::ui::Frame& frame);

// Sends the context to the data worker; it stays pending until an answer
// for it arrives, unless the newest answer is already for it.
void request_data(DataWorkerHandle& data, const std::string& context);
// The newest answer (older ones are dropped); none before the first.
const std::optional<DataSnapshot>& poll_data(DataWorkerHandle& data);

// Diagnosis row actions: Open and View YAML show the object's YAML (any kind
// with its coordinates), View Logs a pod's logs, Ask AI points the assistant.
void perform_diag_row_actions(App& app, std::vector<DiagRowAction> actions,
                              std::vector<PanelRequest>& requests);
// Graph map actions, every code: open and YAML show the YAML, events the
// events tab, scale the scale dialog, logs and terminal their pod tabs,
// diagnose the assistant.
void perform_graph_map_actions(App& app, std::span<const GraphMapAction> actions,
                               std::vector<PanelRequest>& requests);
void perform_panel_requests(App& app, std::span<const PanelRequest> requests);

// The first free map slot's tab, or a notice when all four are open.
void open_new_graph_map(App& app, ToastClock::time_point now);

// The first default context, in settings order, that the answer lists;
// applied once per run.
std::optional<std::string> default_context_to_apply(App& app, const DataSnapshot& answer);

// The context the pod tools act in: the one of the shell's latest answer,
// which follows the scope bar, else the kubeconfig's current context.
std::optional<std::string> pod_tools_default_context(const App& app);

}  // namespace tarvelin::app

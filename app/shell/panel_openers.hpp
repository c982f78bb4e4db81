#pragma once

// What opens each panel a request names: one opener per entry of
// OpenPanel, which points the panel's state at the request's object where
// it takes one and brings its tab to the front.

#include "app/services/frame_outbox.hpp"
#include "app/shell/app.hpp"

namespace tarvelin::app {

using PanelOpener = void (*)(App& app, const core::ObjectRef& target);

// Null only for a value outside the enum.
PanelOpener panel_opener(OpenPanel panel);

void open_panel(App& app, const PanelRequest& request);

}  // namespace tarvelin::app

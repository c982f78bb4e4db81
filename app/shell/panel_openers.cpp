/*
 * Carries out a panel request by using its enum value as an index into a table of captureless
 * lambdas. An opener that takes an object hands it to the panel's state in App first and asks for
 * the tab afterwards, through one shared focus helper. Openers that need no object ignore the
 * target.
 */
#include "app/shell/panel_openers.hpp"

#include <array>
#include <cstddef>

namespace tarvelin::app {
namespace {

void focus(App& app, const TabKind& tab) { open_or_focus_tab(app.dock, tab); }

// Overwrites the section even when the settings tab is already open; the plain Settings opener
// leaves the last one in place.
void open_settings_section(App& app, SettingsSection section) {
  app.settings_window.section = section;
  focus(app, simple_tab(TabCode::Settings));
}

// In the order of OpenPanel's values.
constexpr std::array<PanelOpener, open_panel_count> openers = {
    [](App& app, const core::ObjectRef& target) {
      // A target without a namespace is passed on with an empty string, here and in the other pod
      // openers.
      open_pod_logs(app.logs, target.context, target.namespace_name.value_or(""), target.name,
                    std::nullopt);
      focus(app, simple_tab(TabCode::Logs));
    },
    [](App& app, const core::ObjectRef& target) {
      open_terminal(app.terminal, target.context, target.namespace_name.value_or(""), target.name,
                    std::nullopt);
      // The pod tools share one tab function and differ by index: 0 terminal, 1 metrics, 2
      // startup.
      focus(app, pod_tool_tab(0));
    },
    [](App& app, const core::ObjectRef& target) {
      // Assignment replaces an earlier target, so the latest request wins.
      app.metrics_pod_request =
          PodMetricsTarget{target.context, target.namespace_name.value_or(""), target.name};
      focus(app, pod_tool_tab(1));
    },
    [](App& app, const core::ObjectRef& target) {
      spawn_pod_startup_fetch(app.startup, target.context, target.namespace_name.value_or(""),
                              target.name);
      focus(app, pod_tool_tab(2));
    },
    // The assistant asks for its own tab once it holds the target.
    [](App& app, const core::ObjectRef& target) { set_ai_target(app.ai, target); },
    [](App& app, const core::ObjectRef& target) {
      show_object_yaml(app.yaml, target);
      focus(app, simple_tab(TabCode::Yaml));
    },
    [](App& app, const core::ObjectRef& target) {
      point_events_panel(app.objects, target);
      focus(app, simple_tab(TabCode::Events));
    },
    [](App& app, const core::ObjectRef&) { focus(app, simple_tab(TabCode::Assistant)); },
    [](App& app, const core::ObjectRef&) { focus(app, simple_tab(TabCode::Settings)); },
    [](App& app, const core::ObjectRef&) { open_settings_section(app, SettingsSection::Metrics); },
    [](App& app, const core::ObjectRef&) {
      open_settings_section(app, SettingsSection::Collector);
    },
};

}  // namespace

// The table must follow the enum's order: swapped openers still compile but open the wrong panel.
// Too many fail to compile, while one missing at the end leaves a null slot.
PanelOpener panel_opener(OpenPanel panel) {
  const auto index = static_cast<std::size_t>(panel);
  return index < openers.size() ? openers[index] : nullptr;
}

// Without an opener the request is dropped and the app stays unchanged.
void open_panel(App& app, const PanelRequest& request) {
  if (const PanelOpener opener = panel_opener(request.panel)) opener(app, request.target);
}

}  // namespace tarvelin::app

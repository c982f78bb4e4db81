#pragma once

// The sizing section: does each pod of the scope reserve about what it uses
// right now? A chart of usage against requests for one resource, the pods
// without requests and without limits, and the usage notices.

#include <span>
#include <string>
#include <vector>

#include "app/diagnosis/sections/section_body.hpp"
#include "app/diagnosis/sections/sizing_model.hpp"

namespace tarvelin::app {

void sizing_section(platform::ui::Frame& frame, const SectionInputs& inputs);

// The Now form: toolbar, usage notices, chart and the two lists.
void draw_sizing_now(platform::ui::Frame& frame, Language language, DiagState& state,
                     std::span<const core::PodStatusRow* const> pods,
                     const std::vector<core::UsageStatus>& sources, bool own_tab);
// The same from rows built beforehand (kept per answer by the section).
void draw_sizing_now(platform::ui::Frame& frame, Language language, DiagState& state,
                     const SizingNowRows& rows, bool own_tab);

// A click on a pod in a list or on the chart: selects it, or opens it when
// it is the selected one (the selection stays).
void select_sizing_pod(platform::ui::Frame& frame, DiagState& state, const core::PodStatusRow& pod);

DiagObjectRef pod_object_ref(const core::PodStatusRow& pod);

// The Auto mode's test: an empty or other-scope slot, or no answer yet, is
// worth it; an answer with no collector, no pod or only pods under a day of
// history is not.
bool sizing_history_worth_showing(const DiagState& state, const std::vector<std::string>& contexts);

}  // namespace tarvelin::app

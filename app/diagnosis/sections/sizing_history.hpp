#pragma once

// The History form of the Sizing section: over 7, 30 or 90 days read from
// the in-cluster collector, every running pod in view judged against its
// requests and memory limit, with the totals of what could be freed, a
// chart of usage against requests, the selected pod's detail with its
// recommended resources, and the table of all pods. The view only asks the
// loader for the answers it needs and draws what the loader holds.

#include <span>
#include <string>
#include <vector>

#include "app/diagnosis/sections/sizing_model.hpp"
#include "app/diagnosis/shared/sizing_advice.hpp"
#include "core/diagnosis/diagnostics_pods.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::core {
struct TrendAnswers;
}

namespace tarvelin::app {

struct DiagState;

// The Escape key clears the stored selection.
void escape_clears_sizing_selection(platform::ui::Frame& frame);

// The detail of the selected pod (none: a hint).
void sizing_pod_detail(platform::ui::Frame& frame, Language language, const SizingAdvice* advice,
                       const std::vector<core::UsageTrend>& trends);

// "Pod total over {count} containers: ..." for more than one container.
std::optional<std::string> sizing_yaml_note(Language language, const core::PodStatusRow& row);

struct SizingTableOutcome {
  const SizingAdvice* clicked = nullptr;
  std::optional<SizingPodKey> hovered;
};
SizingTableOutcome sizing_history_table(platform::ui::Frame& frame, Language language,
                                        DiagState& state, const std::vector<SizingAdvice>& rows,
                                        const std::vector<core::UsageTrend>& trends,
                                        const std::optional<SizingPodKey>& selected, bool tall);

void sizing_history_view(platform::ui::Frame& frame, Language language, DiagState& state,
                         std::span<const core::PodStatusRow* const> pods,
                         const std::vector<std::string>& contexts,
                         const std::vector<std::string>& namespaces, bool tall);

// One line per context whose collector is too old for trends, then the
// errors of the trends answer.
void trends_outdated_notice(platform::ui::Frame& frame, Language language,
                            const core::TrendAnswers& answer);

// The node trend line under a node's saturation card, when the node
// trends answer holds a trend for it.
void node_trend_line(platform::ui::Frame& frame, Language language, DiagState& state,
                     const std::string& context, const std::string& node,
                     std::optional<double> allocatable_memory_bytes);

}  // namespace tarvelin::app

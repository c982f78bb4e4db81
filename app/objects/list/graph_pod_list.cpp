#include "app/objects/list/graph_pod_list.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {
namespace {

std::optional<Rgba> rank_colour(const CardPodState& card, std::uint64_t index) {
  if (index >= card.status_ranks.size()) return std::nullopt;
  const std::uint8_t rank = card.status_ranks[index];
  // A rank past the known four draws no dot.
  if (rank > 3) return std::nullopt;
  return tone_colour(current_palette(), rank_tone(rank));
}

constexpr float scrolled_height_limit = 320;
constexpr float scrolled_minimum = 64;

}  // namespace

GraphMapAction pod_logs_action(const CardPodEntry& pod) {
  return {GraphMapAction::Code::Logs, pod.context, pod.kind, pod.name, pod.namespace_name};
}

bool card_pod_entry(platform::ui::Frame& frame, const CardPodState& card, const CardPodEntry& pod) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(8, 8));
  if (const auto colour = rank_colour(card, pod.model_index); colour && ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 4, at.y + 4), 3.5f, to_u32(*colour),
                                                16);
  }
  ImGui::SameLine();
  const FontScope small(frame, 12);
  // The pod's place keeps the line's id apart from a namesake's.
  ImGui::PushID(static_cast<int>(pod.model_index));
  const std::string label = pod.name + "##pod";
  // The list closes the menu itself, after it has posted the request. As
  // wide as the name, so the highlight stays under the text.
  const bool clicked = ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_DontClosePopups,
                                         ImGui::CalcTextSize(pod.name.c_str()));
  ImGui::PopID();
  return clicked;
}

void graph_card_pod_list(platform::ui::Frame& frame, std::span<const CardPodEntry> pods,
                         const CardPodState& card) {
  for (std::size_t i = 0; i < pods.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = card_pod_entry(frame, card, pods[i]);
    ImGui::PopID();
    if (clicked) {
      frame.memory.get_or_insert<std::vector<GraphMapAction>>(graph_map_actions_id)
          .push_back(pod_logs_action(pods[i]));
      ImGui::CloseCurrentPopup();
    }
  }
}

void graph_card_pod_list_scrolled(platform::ui::Frame& frame, std::span<const CardPodEntry> pods,
                                  const CardPodState& card) {
  const ImFont* small = frame.fonts.get(platform::ui::FontStyle::Regular, 12);
  const float text = small ? small->FontSize : ImGui::GetFontSize();
  const float line = std::max(8.0f, text) + ImGui::GetStyle().ItemSpacing.y;
  const float height =
      std::clamp(static_cast<float>(pods.size()) * line, scrolled_minimum, scrolled_height_limit);
  const float width = std::max(ImGui::GetContentRegionAvail().x, scrolled_minimum);
  if (ImGui::BeginChild("card-pods", ImVec2(width, height))) {
    graph_card_pod_list(frame, pods, card);
  }
  ImGui::EndChild();
}

}  // namespace tarvelin::app

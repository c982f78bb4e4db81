/*
 * Draws two small editors for lists the caller owns, changing them in place during the frame.
 */
#include "app/settings/list_widgets.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/objects/model/filters.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

void namespace_toggle_list(platform::ui::Frame& frame, std::span<const std::string> available,
                           std::vector<std::string>& chosen) {
  // The click is only remembered here and applied after the loop, so all lines of a frame are
  // drawn against the same selection.
  const std::string* clicked = nullptr;
  const FontScope font(frame, 13);
  for (const auto& name : available) {
    const bool selected = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    // The full name is the ID scope, since the selectables share one label.
    ImGui::PushID(name.data(), name.data() + name.size());
    // "##" in a name must not cut the text shown: the label is only an id.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 text = ImGui::CalcTextSize(name.data(), name.data() + name.size());
    if (ImGui::Selectable("##line", selected, 0, ImVec2(0, text.y))) clicked = &name;
    ImGui::GetWindowDrawList()->AddText(start, ImGui::GetColorU32(ImGuiCol_Text), name.data(),
                                        name.data() + name.size());
    ImGui::PopID();
  }
  // Runs after the last line is drawn; clicked points into available, which the toggle leaves
  // alone.
  if (clicked) toggle_in_list(chosen, *clicked);
}

void add_startup_canvas_button(platform::ui::Frame& frame, Language language,
                               std::vector<core::StartupCanvas>& canvases) {
  (void)frame;
  // Only the part from "###" on forms the ID, so it survives a language change.
  const std::string label = "+ " + std::string(tr(language, "addCanvas")) + "###add-canvas";
  if (ImGui::Button(label.c_str())) {
    canvases.push_back(core::StartupCanvas{std::string(tr(language, "newCanvas")), {}});
  }
}

}  // namespace tarvelin::app

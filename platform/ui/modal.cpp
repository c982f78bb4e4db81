#include "platform/ui/modal.hpp"

#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "platform/ui/keys.hpp"

namespace tarvelin::platform::ui {

namespace {

constexpr const char* panel_prefix = "##modal-panel/";

bool any_popup_open() {
  return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// The frontmost modal panel that is shown (this frame or the last one).
bool is_topmost(const ImGuiWindow* panel) {
  const ImGuiContext& g = *GImGui;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!(w->Active || w->WasActive) || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
    if (std::strncmp(w->Name, panel_prefix, std::strlen(panel_prefix)) != 0) continue;
    return w == panel;
  }
  return false;
}

}  // namespace

ModalClose begin_modal(const char* id, const ModalOptions& options) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const bool popup_open = any_popup_open();
  ModalClose close = ModalClose::None;

  std::string backdrop_name = std::string("##modal-backdrop/") + id;
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_ModalWindowDimBg));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(backdrop_name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
  // A popup of the panel (a combo) sits above it; reordering would bury it.
  if (!popup_open) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // Hover is false while a popup is open, so that click only closes the popup.
  if (options.close_on_backdrop && ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0)) {
    close = ModalClose::Backdrop;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  std::string panel_name = std::string(panel_prefix) + id;
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f,
                                 viewport->Pos.y + viewport->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoCollapse;
  if (options.size.x > 0 && options.size.y > 0) {
    ImGui::SetNextWindowSize(options.size);
  } else {
    flags |= ImGuiWindowFlags_AlwaysAutoResize;
  }
  ImGui::Begin(panel_name.c_str(), nullptr, flags);
  ImGuiWindow* panel = ImGui::GetCurrentWindow();
  if (!popup_open) ImGui::BringWindowToDisplayFront(panel);
  const bool topmost = is_topmost(panel);
  if (topmost && !popup_open &&
      (ImGui::IsWindowAppearing() ||
       !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows))) {
    ImGui::SetWindowFocus();
  }
  if (close == ModalClose::None && options.close_on_escape && topmost && !popup_open &&
      consume_key(Key::Escape)) {
    close = ModalClose::Escape;
  }
  return close;
}

void end_modal() { ImGui::End(); }

}  // namespace tarvelin::platform::ui

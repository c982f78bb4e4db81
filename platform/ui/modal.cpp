#include "platform/ui/modal.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/capture.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::platform::ui {

namespace {

bool any_popup_open() {
  return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Stacking follows call order: a modal called later in a frame lies above
// the earlier ones. The topmost is judged by the previous frame's order, as
// the later modals of this frame have not been called yet.
struct ModalOrder {
  const ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<std::string> previous;
  std::vector<std::string> current;
};

bool register_and_test_topmost(const char* id) {
  static ModalOrder order;  // UI thread only
  const int frame = ImGui::GetFrameCount();
  if (order.context != GImGui) {
    order = ModalOrder{};
    order.context = GImGui;
  }
  if (order.frame != frame) {
    // After a frame without modals nothing from before counts.
    order.previous =
        order.frame == frame - 1 ? std::move(order.current) : std::vector<std::string>{};
    order.current.clear();
    order.frame = frame;
  }
  order.current.emplace_back(id);
  auto it = std::find(order.previous.begin(), order.previous.end(), id);
  // A modal that was not there before has just opened on top.
  return it == order.previous.end() || std::next(it) == order.previous.end();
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
  // The second click of a double click that opened the modal is not a
  // click on its backdrop.
  if (options.close_on_backdrop && ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0) &&
      !ImGui::IsMouseDoubleClicked(0)) {
    close = ModalClose::Backdrop;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  std::string panel_name = std::string("##modal-panel/") + id;
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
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
  text_dump_resume();
  if (!popup_open) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const bool topmost = register_and_test_topmost(id);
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

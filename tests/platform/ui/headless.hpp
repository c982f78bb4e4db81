#pragma once

// A real ImGui context without a window: frames run, widgets lay out and
// react to input set on ImGuiIO, nothing is drawn to a screen.
#include <imgui.h>

#include <utility>

namespace tarvelin::platform::ui::testing {

class Headless {
 public:
  explicit Headless(ImVec2 display = ImVec2(800, 600)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // Key slots as the SDL back end maps them (SDL scancodes).
    io.KeyMap[ImGuiKey_Tab] = 43;
    io.KeyMap[ImGuiKey_Backspace] = 42;
    io.KeyMap[ImGuiKey_Enter] = 40;
    io.KeyMap[ImGuiKey_Escape] = 41;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 88;
    io.KeyMap[ImGuiKey_A] = 4;
    io.KeyMap[ImGuiKey_C] = 6;
    io.KeyMap[ImGuiKey_V] = 25;
    io.KeyMap[ImGuiKey_X] = 27;
    io.KeyMap[ImGuiKey_Y] = 28;
    io.KeyMap[ImGuiKey_Z] = 29;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Headless() { ImGui::DestroyContext(ctx_); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Runs one frame around `body`.
  template <class F>
  void frame(F&& body) {
    ImGui::NewFrame();
    std::forward<F>(body)();
    ImGui::Render();
  }
  void frame() {
    frame([] {});
  }

 private:
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace tarvelin::platform::ui::testing

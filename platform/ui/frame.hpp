#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/fonts.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/textures.hpp"
#include "platform/ui/ui_handle.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::platform::ui {

// Key presses (auto-repeats included) and typed text of one frame in the
// order they came. ImGui 1.86 keeps only key states, which lose that order
// and a key pressed and released between two frames.
struct InputEvent {
  enum class Kind : std::uint8_t { Key, Text };
  Kind kind = Kind::Key;
  int key = 0;            // the ImGui key slot, as keys.hpp numbers it
  std::uint8_t mods = 0;  // Mods bits of keys.hpp
  bool repeat = false;
  std::string text;  // Text: UTF-8
};

// What the loop hands the application's update, once per frame, between
// ImGui::NewFrame and ImGui::Render.
struct Frame {
  UiHandle& ui;
  UiMemory& memory;
  Fonts& fonts;
  IconCache& icons;
  std::shared_ptr<TextureFreeQueue> textures;  // for upload_texture
  // The image asked for with ViewportCommandKind::Screenshot in the
  // previous frame: that frame as drawn, RGBA, top row first.
  std::optional<Image> screenshot;
  // Causes of the repaint requests that led to this frame.
  std::vector<std::string> repaint_causes;
  std::optional<ImVec2> monitor_size;  // points; absent until the system reports it
  Clock::time_point now{};
  std::uint64_t number = 0;  // 0 for the first frame
  std::vector<InputEvent> input_events;
  // The wheel as SDL measured it since the last frame, in notches with
  // fractions (a touchpad scrolls by parts of one); positive is up and right.
  float wheel_x = 0;
  float wheel_y = 0;
};

}  // namespace tarvelin::platform::ui

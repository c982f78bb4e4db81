#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/ui/fonts.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/image.hpp"

namespace tarvelin::platform::ui {

struct NativeOptions {
  // WM_CLASS on X11 and app_id on Wayland; also the window title.
  std::string app_id = "tarvelin";
  int width = 1280;  // first inner size in points
  int height = 800;
  // Made and set once the first frame is on screen, which it does not delay.
  std::function<std::optional<Image>()> icon;
  // Run on the thread that loads the graphics driver, once it has: opens the
  // libraries that workers of the first frame would open beside it, holding
  // the loader's lock that every new thread takes.
  std::function<void()> preload;
  FontFiles fonts;
  // Frames drawn after each input event so ImGui's hover and layout settle.
  int settle_frames = 3;
  std::array<float, 4> clear_colour{0.07f, 0.07f, 0.086f, 1.0f};
};

// Where a frame takes the pointer to be. Over the window: the last position
// its events gave, else SDL's own reading. Off it: nowhere, so that no hover
// outlives the pointer (the back end would keep the last position inside on a
// driver without a global pointer, as on Wayland), unless a held button drags
// on past the edge, where the back end's reading stands. None is nowhere.
using PointerAt = std::array<float, 2>;
std::optional<PointerAt> frame_pointer(bool over_window, bool button_held,
                                       std::optional<PointerAt> last_event, PointerAt sdl_reading,
                                       PointerAt back_end);

// Handed to the application's creator once the window and ImGui exist.
struct CreationContext {
  UiHandle& ui;  // copy it for workers and listeners
  UiMemory& memory;
  Fonts& fonts;
  IconCache& icons;
  std::shared_ptr<TextureFreeQueue> textures;
};

using UpdateFn = std::function<void(Frame&)>;
using AppCreator = std::function<Result<UpdateFn>(CreationContext&)>;

// Opens the window (desktop OpenGL 3.3 core, Dear ImGui), calls `create`
// once and then `update` for every frame until the window closes. The loop
// sleeps until input, a repaint request or the earliest repaint deadline.
// Fails when the window system or the graphics back end cannot start.
Result<void> run_native(const NativeOptions& options, const AppCreator& create);

// True from the start of run_native until its first frame is on screen, or
// until run_native ended without one. Work that would compete with that
// frame for the processor, the allocator and the memory map (the first
// cluster reads) waits for it.
bool first_frame_pending();

// Names the window to come in the environment SDL reads (X11's WM_CLASS,
// Wayland's app_id). glibc's getenv is not safe beside a setenv, so a
// program calls this before it starts threads; run_native then sets
// nothing.
void name_window_in_environment(const std::string& app_id);

}  // namespace tarvelin::platform::ui

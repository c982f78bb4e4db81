// Real frames: the loop runs against a private Xvfb server with Mesa's
// software renderer.
#include "platform/ui/window.hpp"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <imgui_stdlib.h>

#include "platform/ui/keys.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/textures.hpp"
#include "process.hpp"

// Xlib's macros (None, Bool, Status) clash with gtest; it comes last.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarvelin::platform::ui {
namespace {

using namespace std::chrono_literals;

class UiWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static testing::Xvfb* xvfb_;
};
testing::Xvfb* UiWindow::xvfb_ = nullptr;

// Stops a run that never finishes instead of hanging the test binary.
struct Watchdog {
  explicit Watchdog(UiHandle ui, int ticks = 200) : ui_(std::move(ui)) {
    thread_ = std::thread([this, ticks] {
      for (int i = 0; i < ticks && !done_; ++i) std::this_thread::sleep_for(50ms);
      if (!done_) {
        fired_ = true;
        ui_.send_viewport_command({ViewportCommandKind::Close});
      }
    });
  }
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  UiHandle ui_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

std::array<std::uint8_t, 4> pixel(const Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::string class_hint(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return "not X11";
  XClassHint hint{};
  if (!XGetClassHint(info.info.x11.display, info.info.x11.window, &hint)) return "no hint";
  std::string out = std::string(hint.res_name) + "/" + hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return out;
}

// The window's _NET_WM_ICON as CARDINALs (width, height, pixels); none: 0.
unsigned long icon_cardinals(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_ICON", False),
                         0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success) {
    return 0;
  }
  if (data) XFree(data);
  return count;
}

TEST_F(UiWindow, FramesShowWhatWasDrawnWithTheApplicationId) {
  const std::string square =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="#fff"/></svg>)";
  NativeOptions options;
  options.width = 320;
  options.height = 200;
  int icons_made = 0;
  options.icon = [&icons_made]() -> std::optional<Image> {
    ++icons_made;
    return Image{2, 2, std::vector<std::uint8_t>(16, 200)};
  };
  // Run on the loader's thread once the window's GL functions are bound.
  auto preloaded = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> preloaded_on = preloaded->get_future();
  options.preload = [preloaded] { preloaded->set_value(std::this_thread::get_id()); };
  bool icon_made_before_first_frame = false;
  // Cluster reads wait for this: pending until frame 0 is on screen.
  std::vector<bool> pending_in_frames;
  bool pending_at_creation = false;
  unsigned long icon_on_window = 0;
  std::optional<Image> shot;
  std::string wm_class, title;
  std::optional<ImVec2> monitor;
  bool armenian_baked = false, screenshot_asked = false;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = run_native(options, [&](CreationContext& context) -> Result<UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    pending_at_creation = first_frame_pending();
    // Armenian is outside the baked ranges: the fallback hook must bake it
    // and the font texture must be uploaded again.
    std::ifstream serif("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
    context.fonts.add_fallback("fallback", {std::istreambuf_iterator<char>(serif), {}});
    context.fonts.require_text("\xD4\xB1");
    return [&](Frame& frame) {
      if (frame.number < 3) pending_in_frames.push_back(first_frame_pending());
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(320, 200));
      ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 255, 255));
      ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      // Icons are drawn off this thread: the frame that finds it made draws it.
      const bool icon_ready = frame.icons.get("square", square, 40, 40) != nullptr;
      icon(frame.icons, "square", square, ImVec2(40, 40), IM_COL32(255, 0, 0, 255));
      ImGui::SetCursorScreenPos(ImVec2(100, 20));
      ImGui::PushFont(frame.fonts.get(FontStyle::Bold, 18));
      ImGui::TextUnformatted("\xD4\xB1\xD4\xB1\xD4\xB1");
      ImGui::PopFont();
      ImGui::End();
      ImGui::PopStyleColor();
      if (frame.number == 0) {
        armenian_baked = frame.fonts.has_glyph(FontStyle::Bold, 18, 0x0531);
        wm_class = class_hint(SDL_GL_GetCurrentWindow());
        title = SDL_GetWindowTitle(SDL_GL_GetCurrentWindow());
        monitor = frame.monitor_size;
        icon_made_before_first_frame = icons_made > 0;
      }
      if (frame.screenshot) {
        icon_on_window = icon_cardinals(SDL_GL_GetCurrentWindow());
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ViewportCommandKind::Close});
      } else if (icon_ready && !screenshot_asked) {
        screenshot_asked = true;
        frame.ui.send_viewport_command({ViewportCommandKind::Screenshot});
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_EQ(wm_class, "tarvelin/tarvelin");
  EXPECT_EQ(title, "tarvelin");
  ASSERT_TRUE(monitor.has_value());
  EXPECT_FLOAT_EQ(monitor->x, 1280);
  EXPECT_FLOAT_EQ(monitor->y, 800);
  EXPECT_TRUE(armenian_baked);
  // Made once the first frame is shown, so that it does not delay it.
  EXPECT_FALSE(icon_made_before_first_frame);
  EXPECT_TRUE(pending_at_creation);
  EXPECT_EQ(pending_in_frames, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(first_frame_pending()) << "after the window closed";
  EXPECT_EQ(icons_made, 1);
  EXPECT_EQ(icon_on_window, 2u + 2 * 2) << "the window's icon";
  ASSERT_EQ(preloaded_on.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the caller's libraries were never loaded";
  EXPECT_NE(preloaded_on.get(), std::this_thread::get_id());

  ASSERT_TRUE(shot.has_value()) << "the screenshot arrives with the next frame";
  EXPECT_EQ(shot->width, 320);
  EXPECT_EQ(shot->height, 200);
  EXPECT_EQ(pixel(*shot, 40, 40), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "tinted icon";
  EXPECT_EQ(pixel(*shot, 300, 180), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << "background";
  EXPECT_EQ(pixel(*shot, 40, 70), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << "top row first";
  int text_pixels = 0;
  for (int y = 20; y < 45; ++y) {
    for (int x = 100; x < 200; ++x) text_pixels += pixel(*shot, x, y)[0] > 128;
  }
  EXPECT_GT(text_pixels, 30) << "the fallback glyphs are drawn";
}

TEST_F(UiWindow, IdleLoopDrawsNothingUntilAWorkerOrADeadlineAsks) {
  std::atomic<int> frames = 0;
  std::atomic<bool> saw_worker = false, saw_deadline = false;
  std::atomic<int> frames_while_idle = -1;
  std::thread worker;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = run_native({}, [&](CreationContext& context) -> Result<UpdateFn> {
    // The settling wait alone may take 10 s on a loaded machine.
    watchdog = std::make_unique<Watchdog>(context.ui, 600);
    worker = std::thread([&, ui = context.ui]() mutable {
      // Wait for the start-up frames to settle (no frame for 200 ms), however
      // slow the machine is.
      int before = frames;
      for (int quiet = 0, i = 0; quiet < 4 && i < 200; ++i) {
        std::this_thread::sleep_for(50ms);
        int now = frames;
        quiet = now == before ? quiet + 1 : 0;
        before = now;
      }
      std::this_thread::sleep_for(300ms);
      frames_while_idle = frames - before;
      ui.request_repaint("worker");
    });
    return [&](Frame& frame) {
      ++frames;
      ImGui::Begin("w");
      ImGui::TextUnformatted("idle");
      ImGui::End();
      for (const auto& cause : frame.repaint_causes) {
        if (cause.starts_with("worker (window_test.cpp:")) {
          saw_worker = true;
          frame.ui.request_repaint_after(50ms, "deadline");
        }
        if (cause.starts_with("deadline (")) {
          saw_deadline = true;
          frame.ui.send_viewport_command({ViewportCommandKind::Close});
        }
      }
    };
  });
  worker.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_EQ(frames_while_idle, 0);
  EXPECT_TRUE(saw_worker);
  EXPECT_TRUE(saw_deadline);
}

TEST_F(UiWindow, ViewportCommandsResizeAndTexturesDroppedElsewhereAreFreedHere) {
  NativeOptions options;
  options.width = 300;
  options.height = 200;
  ImVec2 resized;
  unsigned int texture_name = 0;
  bool freed = false;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = run_native(options, [&](CreationContext& context) -> Result<UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    return [&](Frame& frame) {
      if (frame.number == 0) {
        frame.ui.send_viewport_command({ViewportCommandKind::InnerSize, 400, 260});
        auto texture =
            upload_texture(Image{2, 2, std::vector<std::uint8_t>(16, 255)}, frame.textures);
        ASSERT_TRUE(texture) << texture.error();
        texture_name = texture->name();
        EXPECT_EQ(glIsTexture(texture_name), GL_TRUE);
        std::thread([t = std::move(*texture)]() mutable { Texture gone = std::move(t); }).join();
        EXPECT_EQ(glIsTexture(texture_name), GL_TRUE) << "not deleted off the UI thread";
      } else {
        freed = glIsTexture(texture_name) == GL_FALSE;
        resized = ImGui::GetIO().DisplaySize;
        if (resized.x == 400 || frame.number > 100) {
          frame.ui.send_viewport_command({ViewportCommandKind::Close});
        } else {
          frame.ui.request_repaint("waiting for the resize");
        }
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_TRUE(freed);
  EXPECT_FLOAT_EQ(resized.x, 400);
  EXPECT_FLOAT_EQ(resized.y, 260);
}

// The atlas is one channel on the GPU; shapes (its white texel) and glyphs
// must still draw in exactly the colour asked for.
TEST_F(UiWindow, TheOneChannelFontTextureDrawsShapesAndTextInTheirColours) {
  NativeOptions options;
  options.width = 200;
  options.height = 100;
  GLint format = 0;
  std::optional<Image> shot;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = run_native(options, [&](CreationContext& context) -> Result<UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    return [&](Frame& frame) {
      ImDrawList* draw = ImGui::GetBackgroundDrawList();
      draw->AddRectFilled(ImVec2(0, 0), ImVec2(200, 100), IM_COL32(0, 0, 0, 255));
      draw->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32(10, 200, 30, 255));
      draw->AddText(frame.fonts.get(FontStyle::Bold, 18), 18, ImVec2(80, 20),
                    IM_COL32(250, 40, 0, 255), "MMMM");
      if (frame.number == 0) {
        const auto name =
            static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        frame.ui.send_viewport_command({ViewportCommandKind::Screenshot});
      } else if (frame.screenshot) {
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ViewportCommandKind::Close});
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_EQ(format, GL_R8);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(pixel(*shot, 30, 30), (std::array<std::uint8_t, 4>{10, 200, 30, 255}));
  int glyph_pixels = 0, stray_pixels = 0;
  for (int y = 15; y < 45; ++y) {
    for (int x = 75; x < 190; ++x) {
      const auto p = pixel(*shot, x, y);
      glyph_pixels += p == std::array<std::uint8_t, 4>{250, 40, 0, 255};
      stray_pixels += p[2] != 0 || p[1] > p[0];
    }
  }
  EXPECT_GT(glyph_pixels, 40) << "the glyphs' solid strokes are the text's colour";
  EXPECT_EQ(stray_pixels, 0) << "coverage blends the text's colour with black only";
}

// A slow frame: the taps reach SDL together, before the next frame reads them
// (12 ms apart, as SDL reads a release and press at one instant as a repeat).
TEST_F(UiWindow, KeysTappedWithinOneFrameAreEachSeenPressedWithTheirModifiers) {
  int frame_count = 0, tapped_at = -1;
  int plain = 0, with_ctrl = 0, typed = 0;
  std::string tool_error;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = run_native({}, [&](CreationContext& context) -> Result<UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui, 600);
    return [&](Frame& frame) {
      ++frame_count;
      ImGui::Begin("w");
      ImGui::TextUnformatted("keys");
      ImGui::End();
      if (key_pressed(Key::K)) ++plain;
      if (key_pressed(Key::K, Ctrl)) ++with_ctrl;
      typed += ImGui::GetIO().InputQueueCharacters.Size;
      if (frame_count >= 3 && tapped_at < 0 && tool_error.empty()) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        XWindowAttributes attributes{};
        if (!SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info) ||
            info.subsystem != SDL_SYSWM_X11) {
          tool_error = "not X11";
        } else if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window,
                                         &attributes) ||
                   attributes.map_state != IsViewable) {
          // Focus goes only to a mapped window; a loaded server maps it late.
        } else {
          auto env = testing::environment_with({});
          const std::string id = std::to_string(info.info.x11.window);
          auto focus = testing::run({"xdotool", "windowfocus", "--sync", id}, env, 10s);
          auto keys =
              testing::run({"xdotool", "key", "--delay", "12", "k", "k", "ctrl+k"}, env, 10s);
          if (focus.exit_code != 0 || keys.exit_code != 0) tool_error = focus.err + keys.err;
          // Everything the taps made is in SDL's reach before this frame ends.
          XSync(info.info.x11.display, False);
          tapped_at = frame_count;
        }
      }
      if (tapped_at > 0 && frame_count > tapped_at + 10) {
        frame.ui.send_viewport_command({ViewportCommandKind::Close});
      } else {
        frame.ui.request_repaint("counting");
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(tool_error.empty()) << tool_error;
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_EQ(plain, 2) << "each plain tap is one press";
  EXPECT_EQ(with_ctrl, 1) << "the chord keeps its Ctrl";
  EXPECT_EQ(typed, 2) << "the plain taps type their letters, the chord none";
}

// The X window of the frame's GL window once the server shows it; 0 before.
unsigned long viewable_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  XWindowAttributes attributes{};
  if (!SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info) || info.subsystem != SDL_SYSWM_X11 ||
      !XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) ||
      attributes.map_state != IsViewable) {
    return 0;
  }
  return info.info.x11.window;
}

// Real input sent from inside frames, so that it reaches SDL while a frame is
// drawn, as on a loaded machine. Each script points at its place, then runs
// one xdotool step per frame (commands split by ";", "{window}" names the
// window), at the
// frame's start or (`at_end`) once it is drawn; a frame that sees a press is
// slow, as a loaded one is.
struct InputStep {
  bool at_end = false;
  std::vector<std::string> xdotool;
};
struct InputScript {
  const char* name;
  int x, y;  // where the pointer goes first, in the window
  std::vector<InputStep> steps;
  std::string want;
};

class ScriptedInput {
 public:
  explicit ScriptedInput(std::vector<InputScript> scripts) : scripts_(std::move(scripts)) {
    seen_.resize(scripts_.size());
  }

  // Runs the window until every script is done, `draw` drawing in a window
  // that covers it, and checks what each script's frames saw.
  void run(const std::function<void()>& draw) {
    std::unique_ptr<Watchdog> watchdog;
    auto ran = run_native({}, [&](CreationContext& context) -> Result<UpdateFn> {
      watchdog = std::make_unique<Watchdog>(context.ui, 600);
      return [&](Frame& frame) {
        const bool more = begin_frame();
        const ImGuiIO& io = ImGui::GetIO();
        if (io.MouseClicked[0]) record(std::to_string(io.MouseClickedCount[0]));
        if (io.MouseReleased[0]) record("up");
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("scripted", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        end_frame(!frame.input_events.empty());
        if (more) {
          frame.ui.request_repaint("scripted input");
        } else {
          frame.ui.send_viewport_command({ViewportCommandKind::Close});
        }
      };
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_FALSE(watchdog->fired_);
    ASSERT_TRUE(error_.empty()) << error_;
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
      EXPECT_EQ(seen_[i], scripts_[i].want) << scripts_[i].name;
    }
  }

  // What a frame's ImGui saw: a press with its click count, a release.
  void record(const std::string& what) {
    if (placed_ && current_ < scripts_.size()) {
      seen_[current_] += (seen_[current_].empty() ? "" : " ") + what;
      quiet_ = 0;
    }
  }

 private:
  // Call at a frame's start; false once every script is done.
  bool begin_frame() {
    if (error_.empty() && !window_) window_ = viewable_window();
    if (!error_.empty() || current_ >= scripts_.size()) return false;
    if (!window_) return true;
    const InputScript& script = scripts_[current_];
    const ImVec2 pos = ImGui::GetIO().MousePos;
    if (!placed_) {
      if (pos.x == script.x && pos.y == script.y) {
        placed_ = true;
      } else if (!asked_place_) {
        asked_place_ = true;
        xdo({"mousemove", "--window", std::to_string(window_), std::to_string(script.x),
             std::to_string(script.y)});
      }
      return true;
    }
    if (step_ < script.steps.size() && !script.steps[step_].at_end)
      xdo(script.steps[step_++].xdotool);
    return true;
  }

  // Call once the frame is drawn, telling whether it had key or text input.
  void end_frame(bool keys) {
    if (keys) quiet_ = 0;
    if (!placed_ || current_ >= scripts_.size()) return;
    const InputScript& script = scripts_[current_];
    if (ImGui::GetIO().MouseClicked[0]) std::this_thread::sleep_for(320ms);  // a slow frame
    if (step_ < script.steps.size()) {
      if (script.steps[step_].at_end) xdo(script.steps[step_++].xdotool);
      return;
    }
    // Held input comes in the frames right after; a few without any ends
    // the script.
    if (++quiet_ > 8) {
      ++current_;
      step_ = 0;
      quiet_ = 0;
      placed_ = asked_place_ = false;
    }
  }

  void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    for (std::size_t i = 0; i <= args.size(); ++i) {
      if (i < args.size() && args[i] != ";") {
        command.push_back(args[i] == "{window}" ? std::to_string(window_) : args[i]);
        continue;
      }
      auto done = testing::run(command, testing::environment_with({}), 10s);
      if (done.exit_code != 0) error_ += done.err;
      command.resize(1);
    }
    // Everything the command made is in SDL's reach before the frame goes on.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info)) XSync(info.info.x11.display, False);
  }

  std::vector<InputScript> scripts_;
  std::vector<std::string> seen_;
  std::string error_;
  unsigned long window_ = 0;
  std::size_t current_ = 0, step_ = 0;
  int quiet_ = 0;
  bool placed_ = false, asked_place_ = false;
};

// Each press and release reaches ImGui in a frame of its own, where it was
// made, and a double or triple click counts by the clicks' own times, not
// by the frames that carry them.
TEST_F(UiWindow, ClicksWithinSlowFramesAreEachSeenWhereAndWhenTheyWereMade) {
  const std::vector<std::string> click = {"click", "1"};
  ScriptedInput input({
      {"a triple click within one frame",
       200,
       150,
       {{false, {"click", "--repeat", "3", "--delay", "60", "1"}}},
       "1 up 2 up 3 up"},
      {"a double click across a slow frame",
       240,
       150,
       {{true, click}, {false, click}},
       "1 up 2 up"},
      {"two clicks further apart than a double click, within one frame",
       280,
       150,
       {{false, {"click", "--repeat", "2", "--delay", "400", "1"}}},
       "1 up 1 up"},
      {"a click on the button and a move off it within one frame",
       60,
       40,
       {{false, {"click", "1", "mousemove_relative", "150", "100"}}},
       "1 up button"},
  });
  input.run([&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    if (ImGui::Button("button", ImVec2(80, 40))) input.record("button");
  });
}

// Keys held back for the next frame must not be overtaken by a click: the
// end of what was typed would land in the field clicked next.
TEST_F(UiWindow, TextTypedBeforeAClickWithinOneFrameStaysInItsField) {
  std::string first, second;
  ScriptedInput input({
      {"typing, a click on the next field and typing again, within one frame",
       60,
       90,
       {{false, {"windowfocus", "--sync", "{window}", "click", "1"}},
        {false,
         {"type", "--delay", "12", "https://x.example/v1", ";", "mousemove_relative", "0", "40",
          "click", "1", ";", "type", "--delay", "12", "sk-12"}}},
       "1 up 1 up"},
  });
  input.run([&] {
    for (auto [field, y] : {std::pair{&first, 80.0f}, std::pair{&second, 120.0f}}) {
      ImGui::PushID(field);
      ImGui::SetCursorScreenPos(ImVec2(20, y));
      ImGui::SetNextItemWidth(300);
      ImGui::InputText("##field", field);
      ImGui::PopID();
    }
  });
  EXPECT_EQ(first, "https://x.example/v1");
  EXPECT_EQ(second, "sk-12");
}

TEST(FramePointer, OffTheWindowThePointerIsNowhereUnlessAButtonDragsOn) {
  const PointerAt event{40, 12}, sdl{41, 13}, back_end{-30, 12};
  const struct {
    const char* name;
    bool over, held;
    std::optional<PointerAt> last_event;
    std::optional<PointerAt> expected;
  } cases[] = {
      {"over it, where its events left it", true, false, event, event},
      {"over it before any event, where SDL reads it", true, false, std::nullopt, sdl},
      {"left it: no hover stays behind", false, false, event, std::nullopt},
      {"a drag past the edge goes on outside", false, true, event, back_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_pointer(c.over, c.held, c.last_event, sdl, back_end), c.expected);
  }
}

TEST_F(UiWindow, ACreatorErrorIsTheRunsError) {
  auto ran = run_native({}, [](CreationContext&) -> Result<UpdateFn> { return fail("no state"); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "no state");
  EXPECT_FALSE(first_frame_pending()) << "reads waiting for a frame that never comes";
}

// SIGTERM before the first frame: the application is torn down with no frame
// drawn, and workers that wait for the first frame (and that its teardown
// waits for) are let go by then.
TEST_F(UiWindow, ATermSignalBeforeTheFirstFrameEndsTheRunAndItsWaitForTheFrame) {
  struct Teardown {
    std::optional<bool>& pending;
    ~Teardown() { pending = first_frame_pending(); }
  };
  std::optional<bool> pending_at_teardown;
  int frames = 0;
  bool handled = false;
  auto ran = run_native({}, [&](CreationContext&) -> Result<UpdateFn> {
    struct sigaction action {};
    handled = ::sigaction(SIGTERM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL;
    if (!handled) return fail("SIGTERM has no handler: it would end the test");
    ::raise(SIGTERM);
    auto teardown = std::make_shared<Teardown>(pending_at_teardown);
    return UpdateFn([teardown, &frames](Frame&) { ++frames; });
  });
  ASSERT_TRUE(handled);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(pending_at_teardown, false);
}

}  // namespace
}  // namespace tarvelin::platform::ui

#include "platform/ui/window.hpp"

// Index of this file
// [SECTION] Font texture, buttons and clicks
// [SECTION] Session
// [SECTION] Library and font loads
// [SECTION] Running the window

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <dlfcn.h>
#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cfloat>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/async/signal_stack.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/keys.hpp"

// Xlib's macros (None, Bool, Status) would clash with what comes before.
#include <SDL_syswm.h>

namespace tarvelin::platform::ui {

namespace {

// [SECTION] Font texture, buttons and clicks

#if defined(__SANITIZE_ADDRESS__) && defined(TARVELIN_MULTIARCH)
// Sanitizer builds only: Mesa's software driver is unloaded when the last
// display closes, and the state it kept until then would count as leaked.
// Held for the process, it stays reachable.
[[maybe_unused]] const void* const kept_gl_driver =
    dlopen("/usr/lib/" TARVELIN_MULTIARCH "/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
#endif

using namespace std::chrono_literals;

#if defined(TARVELIN_MULTIARCH)
constexpr const char* gl_libraries[] = {
    "libGL.so.1",
    "libGLX_mesa.so.0",
    // Every Mesa driver of the system is this one file under other names.
    "/usr/lib/" TARVELIN_MULTIARCH "/dri/swrast_dri.so",
};
#else
constexpr const char* gl_libraries[] = {"libGL.so.1"};
#endif

// While a text field has focus its caret blinks, which needs frames.
constexpr auto caret_blink = 400ms;

std::string sdl_error(std::string_view what) { return fmt::format("{}: {}", what, SDL_GetError()); }

// The font atlas in one channel, sampled as (1, 1, 1, alpha): what the back
// end's own RGBA copy holds, at a quarter of the bytes to widen and upload.
class FontTexture {
 public:
  void upload(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    release();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name_)));
  }

  void release() {
    if (name_) glDeleteTextures(1, &name_);
    name_ = 0;
  }

 private:
  GLuint name_ = 0;
};

// The back end's device objects without its font texture: it is made from
// a one-texel stand-in atlas, which it takes as already widened, and is
// dropped again at once.
bool create_device_objects_without_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas stand_in;
  stand_in.TexWidth = stand_in.TexHeight = 1;
  stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
  *stand_in.TexPixelsRGBA32 = 0xFFFFFFFF;
  ImFontAtlas* const fonts = std::exchange(io.Fonts, &stand_in);
  const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts = fonts;
  return made;
}

// ImGui's left, right and middle buttons; -1 for the rest, which it leaves
// alone.
int imgui_button(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}
constexpr int imgui_buttons = 3;

// Counts the presses of a double or triple click by their own times and
// places, into SDL's `clicks`, since the frames that carry them may come far
// apart. SDL stamps an event when it reads it, which under load is a frame
// late; on X11 the server's time of the press comes from the window system
// event just before it.
class ClickCounter {
 public:
  void configure(float double_click_seconds, float max_distance) {
    double_click_ms_ = static_cast<Uint32>(double_click_seconds * 1000.0f);
    max_distance_ = max_distance;
  }

  // SDL's event filter, called wherever an event is pushed: its state is
  // only touched by button and window system events, which the main
  // thread's pump pushes.
  static int SDLCALL filter(void* self, SDL_Event* event) {
    auto& counter = *static_cast<ClickCounter*>(self);
    if (event->type == SDL_SYSWMEVENT) {
      counter.note(*event->syswm.msg);
      return 0;  // nothing else reads them
    }
    if (event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP) {
      counter.count(event->button);
    }
    return 1;
  }

 private:
  struct Press {
    Uint32 time = 0;
    bool server_time = false;
    Sint32 x = 0, y = 0;
    Uint8 clicks = 0;
  };

  void note(const SDL_SysWMmsg& message) {
    server_button_ = 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (message.subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message.msg.x11.event;
    if (event.type == ButtonPress || event.type == ButtonRelease) {
      server_button_ = event.xbutton.button;
      server_time_ = static_cast<Uint32>(event.xbutton.time);
    }
#else
    (void)message;
#endif
  }

  void count(SDL_MouseButtonEvent& event) {
    const bool server_time = server_button_ != 0 && server_button_ == event.button;
    const Uint32 time = server_time ? server_time_ : event.timestamp;
    server_button_ = 0;
    const int button = imgui_button(event.button);
    if (button < 0) return;
    Press& last = last_[button];
    if (event.state == SDL_PRESSED) {
      const float dx = static_cast<float>(event.x - last.x),
                  dy = static_cast<float>(event.y - last.y);
      // The clock wraps after 49 days; the difference stays right.
      const bool again = last.clicks > 0 && last.server_time == server_time &&
                         time - last.time < double_click_ms_ &&
                         dx * dx + dy * dy < max_distance_ * max_distance_;
      last = Press{time, server_time, event.x, event.y,
                   static_cast<Uint8>(again ? std::min(last.clicks + 1, 255) : 1)};
    }
    event.clicks = std::max<Uint8>(last.clicks, 1);
  }

  std::array<Press, imgui_buttons> last_{};
  unsigned server_button_ = 0;
  Uint32 server_time_ = 0;
  Uint32 double_click_ms_ = 300;
  float max_distance_ = 6;
};

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Without either variable libwayland would still probe a default socket and
// complain on standard error.
bool wayland_requested() { return env_set("WAYLAND_DISPLAY") || env_set("WAYLAND_SOCKET"); }

}  // namespace

void name_window_in_environment(const std::string& app_id) {
  for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
    const char* value = std::getenv(name);
    if (!value || app_id != value) ::setenv(name, app_id.c_str(), 1);
  }
}

// [SECTION] Session

namespace {

class Session {
 public:
  ~Session() { close(); }

  // The window system and ImGui's context, which need no window.
  Result<void> start(const NativeOptions& options) {
    name_window_in_environment(options.app_id);
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Only real display servers: SDL would otherwise fall back to its
    // off-screen driver and run an invisible window. SDL_VIDEODRIVER in the
    // environment still wins.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland_requested() ? "wayland,x11" : "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(sdl_error("cannot start the window system"));
    sdl_ = true;
    // Set while the queue holds nothing: setting it drops what is queued.
    SDL_SetEventFilter(&ClickCounter::filter, &click_counter_);
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && std::string_view(driver) == "x11") {
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<Uint32>(-1)) return fail(sdl_error("cannot register events"));
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window placement is the application's business
    io.LogFilename = nullptr;
    click_counter_.configure(io.MouseDoubleClickTime, io.MouseDoubleClickMaxDist);
    return {};
  }

  Result<void> open_window(const NativeOptions& options) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    window_ = SDL_CreateWindow(options.app_id.c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, options.width, options.height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return fail(sdl_error("cannot open the window"));
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) return fail(sdl_error("cannot create an OpenGL 3.3 context"));
    SDL_GL_MakeCurrent(window_, gl_);
    SDL_GL_SetSwapInterval(1);
    return {};
  }

  // ImGui's back ends, once nothing else uses ImGui beside them.
  Result<void> start_backends() {
    if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_))
      return fail("the SDL input back end did not start");
    sdl_backend_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
      return fail("the OpenGL 3.3 renderer did not start");
    }
    gl_backend_ = true;
    return {};
  }

  void set_icon(const Image& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
      return;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width,
                                           icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;  // no icon is not worth failing the start for
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }

  float pixels_per_point() const {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    return w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  }

  std::optional<ImVec2> monitor_size() const {
    int display = SDL_GetWindowDisplayIndex(window_);
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0 || mode.w <= 0) {
      return std::nullopt;
    }
    float scale = pixels_per_point();
    return ImVec2(static_cast<float>(mode.w) / scale, static_cast<float>(mode.h) / scale);
  }

  Image read_back(int width, int height) const {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    flip_vertically(image);
    // The window is opaque on screen, whatever the blending left in alpha.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
  }

  void apply(const ViewportCommand& command, bool& running) {
    switch (command.kind) {
      case ViewportCommandKind::Visible:
        SDL_ShowWindow(window_);
        break;
      case ViewportCommandKind::Unminimise:
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
        break;
      case ViewportCommandKind::Focus:
        SDL_RaiseWindow(window_);
        break;
      case ViewportCommandKind::InnerSize:
        if (command.x > 0 && command.y > 0) SDL_SetWindowSize(window_, command.x, command.y);
        break;
      case ViewportCommandKind::OuterPosition: {
        int top = 0, left = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) != 0) top = left = 0;
        SDL_SetWindowPosition(window_, command.x + left, command.y + top);
        break;
      }
      case ViewportCommandKind::Screenshot:
        break;  // taken while drawing
      case ViewportCommandKind::Close:
        running = false;
        break;
    }
  }

  // True for anything that should be answered with settle frames.
  bool process(const SDL_Event& event, bool& running) {
    if (event.type == wake_event_) return false;
    if (event.type == SDL_QUIT) {
      running = false;
      return false;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
      running = false;
      return false;
    }
    if (is_input(event)) {
      if (!holding_) holding_ = cuts_batch(event);
      if (holding_) {
        held_.push_back(event);
        return true;
      }
    }
    if (event.type == SDL_KEYDOWN) {
      const Uint16 mod = event.key.keysym.mod;
      std::uint8_t mods = 0;
      if (mod & KMOD_CTRL) mods |= Ctrl;
      if (mod & KMOD_SHIFT) mods |= Shift;
      if (mod & KMOD_ALT) mods |= Alt;
      input_events_.push_back(
          InputEvent{InputEvent::Kind::Key,
                     logical_key_slot(event.key.keysym.sym, event.key.keysym.scancode),
                     mods,
                     event.key.repeat != 0,
                     {}});
    } else if (event.type == SDL_TEXTINPUT) {
      input_events_.push_back(InputEvent{InputEvent::Kind::Text, 0, 0, false, event.text.text});
    } else if (event.type == SDL_MOUSEWHEEL) {
      const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      wheel_x_ += event.wheel.preciseX * flip;
      wheel_y_ += event.wheel.preciseY * flip;
    }
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      // ImGui repeats held keys itself; SDL's repeats would re-press a
      // key that the shell consumed.
      if (event.key.repeat) return true;
      SDL_Event copy = event;
      copy.key.keysym.scancode = static_cast<SDL_Scancode>(
          logical_key_slot(event.key.keysym.sym, event.key.keysym.scancode));
      ImGui_ImplSDL2_ProcessEvent(&copy);
      // The back end reads SDL's modifier state of now, which already holds
      // every key of the batch: a quick Ctrl+K would arrive without Ctrl.
      ImGuiIO& io = ImGui::GetIO();
      const Uint16 mod = event.key.keysym.mod;
      io.KeyShift = (mod & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mod & KMOD_CTRL) != 0;
      io.KeyAlt = (mod & KMOD_ALT) != 0;
      io.KeySuper = (mod & KMOD_GUI) != 0;
      return true;
    }
    if (event.type == SDL_MOUSEMOTION) {
      pointer_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      return true;
    }
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
      pointer_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      if (const int button = imgui_button(event.button.button); button >= 0) {
        buttons_down_.set(button, event.type == SDL_MOUSEBUTTONDOWN);
        if (event.type == SDL_MOUSEBUTTONDOWN) clicks_[button] = event.button.clicks;
      }
      return true;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    return true;
  }

  // The pointer and its buttons as the events passed so far left them,
  // after the back end's new frame: it reads SDL's state of now, which
  // already holds every held event (and which X11 leaves stale while a button
  // holds the capture: drags would never move).
  void pass_pointer(ImGuiIO& io) const {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    std::optional<PointerAt> last_event;
    if (pointer_) last_event = PointerAt{pointer_->x, pointer_->y};
    const std::optional<PointerAt> at = frame_pointer(
        SDL_GetMouseFocus() == window_, buttons_down_.any(), last_event,
        {static_cast<float>(x), static_cast<float>(y)}, {io.MousePos.x, io.MousePos.y});
    io.MousePos = at ? ImVec2((*at)[0], (*at)[1]) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int button = 0; button < imgui_buttons; ++button)
      io.MouseDown[button] = buttons_down_[button];
  }

  // After ImGui's new frame, which counts clicks by frame times.
  void pass_click_counts(ImGuiIO& io) {
    for (int button = 0; button < imgui_buttons; ++button) {
      const Uint8 clicks = std::exchange(clicks_[button], 0);
      if (clicks == 0 || !io.MouseClicked[button]) continue;
      io.MouseClickedCount[button] = io.MouseClickedLastCount[button] = clicks;
      io.MouseDoubleClicked[button] = clicks == 2;
    }
  }

  static bool is_input(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
      case SDL_TEXTINPUT:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL:
        return true;
      default:
        return false;
    }
  }

  // ImGui keeps key and button states, not presses: a key or a click
  // pressed and released before one frame would never be seen down (nor two
  // clicks apart), nor a chord whose modifier lets go in the same batch, and
  // a click followed by a move would land where the move ends. A batch takes
  // one change of each key and button, no release after a press and no move
  // after a button's change; from there every input event waits, in order,
  // for the next batch.
  bool cuts_batch(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (event.key.repeat) return false;
        const int slot = logical_key_slot(event.key.keysym.sym, event.key.keysym.scancode);
        if (slot < 0 || slot >= SDL_NUM_SCANCODES) return false;
        const bool cut = changed_in_batch_[slot] || (event.type == SDL_KEYUP && pressed_in_batch_);
        changed_in_batch_.set(slot);
        pressed_in_batch_ |= event.type == SDL_KEYDOWN;
        return cut;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const int button = imgui_button(event.button.button);
        if (button < 0) return false;
        const bool cut = buttons_changed_in_batch_[button];
        buttons_changed_in_batch_.set(button);
        pressed_in_batch_ |= event.type == SDL_MOUSEBUTTONDOWN;
        return cut;
      }
      case SDL_MOUSEMOTION:
        return buttons_changed_in_batch_.any();
      default:
        return false;
    }
  }

  bool replay_held_input(bool& running) {
    changed_in_batch_.reset();
    buttons_changed_in_batch_.reset();
    pressed_in_batch_ = false;
    holding_ = false;
    if (held_.empty()) return false;
    std::vector<SDL_Event> held;
    held.swap(held_);
    bool input = false;
    for (const SDL_Event& event : held) input |= process(event, running);
    return input;
  }

  void close() {
    font_texture_.release();
    if (gl_backend_) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_backend_) ImGui_ImplSDL2_Shutdown();
    if (imgui_) ImGui::DestroyContext();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) {
      SDL_SetEventFilter(nullptr, nullptr);
      SDL_Quit();
    }
    gl_backend_ = sdl_backend_ = imgui_ = sdl_ = false;
    gl_ = nullptr;
    window_ = nullptr;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  FontTexture font_texture_;
  std::vector<InputEvent> input_events_;
  std::vector<SDL_Event> held_;
  std::bitset<SDL_NUM_SCANCODES> changed_in_batch_;
  std::bitset<imgui_buttons> buttons_changed_in_batch_;
  bool pressed_in_batch_ = false;
  bool holding_ = false;
  ClickCounter click_counter_;
  std::optional<ImVec2> pointer_;
  std::bitset<imgui_buttons> buttons_down_;
  std::array<Uint8, imgui_buttons> clicks_{};
  float wheel_x_ = 0, wheel_y_ = 0;
  Uint32 wake_event_ = 0;
  bool sdl_ = false;
  bool imgui_ = false;
  bool sdl_backend_ = false;
  bool gl_backend_ = false;
};

// [SECTION] Library and font loads

std::atomic<bool> first_frame_to_come{false};

// Opened once the window and its GL functions are: until then the loader's
// lock, which every dlopen, dlsym and new thread takes, belongs to the
// driver's loads and the back end's function lookups.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The GL libraries are mapped and relocated while the main thread opens the
// window; never closed, so the window's own loads find them resident. The
// caller's libraries follow once the window's GL functions are bound: loaded
// before, they would hold the lock the driver's loads wait for.
void preload_libraries(std::function<void()> more, std::shared_ptr<Gate> gl_bound) {
  std::thread([more = std::move(more), gl_bound = std::move(gl_bound)] {
    async::ensure_signal_stack();
    for (const char* library : gl_libraries) (void)dlopen(library, RTLD_NOW | RTLD_LOCAL);
    gl_bound->wait();
    if (more) more();
  }).detach();
}

void load_fonts(Fonts& fonts, const FontFiles& files, float scale) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (auto loaded = fonts.load(atlas, files, scale); !loaded) {
    std::fputs(fmt::format("fonts: {}; using the built-in font\n", loaded.error()).c_str(), stderr);
    fonts.load_builtin(atlas, scale);
  }
}

}  // namespace

// [SECTION] Running the window

bool first_frame_pending() { return first_frame_to_come.load(std::memory_order_acquire); }

std::optional<PointerAt> frame_pointer(bool over_window, bool button_held,
                                       std::optional<PointerAt> last_event, PointerAt sdl_reading,
                                       PointerAt back_end) {
  if (over_window) return last_event ? *last_event : sdl_reading;
  if (button_held) return back_end;
  return std::nullopt;
}

Result<void> run_native(const NativeOptions& options, const AppCreator& create) {
  first_frame_to_come.store(true, std::memory_order_release);
  struct ShownOrEnded {
    void operator()() { first_frame_to_come.store(false, std::memory_order_release); }
    ~ShownOrEnded() { (*this)(); }
  } shown_or_ended;
  Session session;
  if (auto started = session.start(options); !started) return started;
  // After the start's setenv: fontconfig reads the environment, and glibc's
  // getenv races with a setenv beside it.
  auto gl_bound = std::make_shared<Gate>();
  // Also when the start fails on the way.
  struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
  } open_on_exit{*gl_bound};
  preload_libraries(options.preload, gl_bound);
  // X11 windows draw a pixel per point, so the fonts are read beside the
  // window's creation and the driver's load; elsewhere the window tells the
  // scale. Until the thread is joined it is ImGui's only user.
  Fonts fonts;
  float fonts_scale = 0;
  std::jthread fonts_reader;
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver && std::string_view(driver) == "x11") {
    fonts_scale = 1.0f;
    fonts_reader = std::jthread([&fonts, &options] {
      async::ensure_signal_stack();
      load_fonts(fonts, options.fonts, 1.0f);
    });
  }
  auto opened = session.open_window(options);
  if (fonts_reader.joinable()) fonts_reader.join();
  if (!opened) return opened;
  if (auto started = session.start_backends(); !started) return started;
  gl_bound->open();
  if (const float scale = session.pixels_per_point(); scale != fonts_scale) {
    load_fonts(fonts, options.fonts, scale);
  }
  ImGuiIO& io = ImGui::GetIO();
  if (!create_device_objects_without_fonts()) return fail("the OpenGL 3.3 shaders did not build");
  session.font_texture_.upload(*io.Fonts);
  fonts.drop_build_inputs();
  auto textures = std::make_shared<TextureFreeQueue>();
  UiHandle ui;
  UiMemory memory;
  std::optional<IconCache> icons;
  icons.emplace([textures](const Image& image) { return upload_texture(image, textures); },
                [ui]() mutable { ui.request_repaint("icon drawn"); });
  // The first frame can only ask for icons; drawn beside it, they would
  // compete with it for the loader and the allocator.
  icons->hold();
  ui.attach_wakeup([type = session.wake_event_] {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);  // thread-safe; a full queue only loses a wake-up
  });

  CreationContext context{ui, memory, fonts, *icons, textures};
  auto created = create(context);
  if (!created) {
    ui.detach_wakeup();
    return fail(created.error());
  }
  UpdateFn update = std::move(*created);

  text_dump_hold_until_shown(true);
  int settle = options.settle_frames;
  std::optional<Image> screenshot;
  std::uint64_t number = 0;
  bool running = true;
  while (running) {
    bool input = session.replay_held_input(running);
    if (!input && settle <= 0 && !screenshot && !ui.has_pending()) {
      int timeout = -1;
      if (auto deadline = ui.next_deadline()) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
      }
      SDL_Event event;
      int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
      if (got) input |= session.process(event, running);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) input |= session.process(event, running);
    if (!running) break;
    if (input) settle = std::max(settle, options.settle_frames);

    auto now = Clock::now();
    DueRepaints due = ui.take_due_repaints(now);
    if (!due.due && settle <= 0 && !screenshot) continue;
    if (settle > 0) --settle;

    if (fonts.rebuild_if_needed()) {
      session.font_texture_.upload(*io.Fonts);
      fonts.drop_build_inputs();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    session.pass_pointer(io);
    ImGui::NewFrame();
    session.pass_click_counts(io);
    Frame frame{ui,
                memory,
                fonts,
                *icons,
                textures,
                std::move(screenshot),
                std::move(due.causes),
                session.monitor_size(),
                now,
                number++,
                {}};
    screenshot.reset();
    frame.input_events = std::move(session.input_events_);
    session.input_events_.clear();
    frame.wheel_x = std::exchange(session.wheel_x_, 0.0f);
    frame.wheel_y = std::exchange(session.wheel_y_, 0.0f);
    update(frame);
    if (io.WantTextInput) ui.request_repaint_after(caret_blink, "text cursor");
    ImGui::Render();

    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(session.window_, &width, &height);
    glViewport(0, 0, width, height);
    const auto& c = options.clear_colour;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    auto commands = ui.take_commands();
    for (const auto& command : commands) {
      if (command.kind == ViewportCommandKind::Screenshot && !screenshot && width > 0) {
        screenshot = session.read_back(width, height);
      }
    }
    SDL_GL_SwapWindow(session.window_);
    text_dump_frame_shown();
    if (number == 1) {
      shown_or_ended();
      icons->release();
      if (options.icon) {
        if (const std::optional<Image> icon = options.icon()) session.set_icon(*icon);
      }
    }
    delete_queued_textures(*textures);
    for (const auto& command : commands) session.apply(command, running);
  }

  // Asked to close before its first frame: workers that wait for that frame
  // would hold up the application's teardown for ever.
  shown_or_ended();
  text_dump_hold_until_shown(false);
  ui.detach_wakeup();
  update = nullptr;  // the application's textures go back to the queue first
  icons.reset();
  delete_queued_textures(*textures);
  return {};
}

}  // namespace tarvelin::platform::ui

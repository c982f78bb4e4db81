/*
 * Captures a running interface as a picture or as text, and logs frame rates and repaint causes,
 * all switched on by environment variables. capture_frame_step advances a picture capture frame by
 * frame: it waits out the warm-up, requests a screenshot, then writes it and closes the window
 * once a frame delivers it. A text dump borrows ImGui's clipboard logging between text_dump_begin
 * and text_dump_end, and its text is written at once or held until text_dump_frame_shown. The dump
 * functions share their state through function-local statics, so there is one dump at a time.
 */
#include "platform/ui/capture.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/ui/image.hpp"

namespace tarvelin::platform::ui {

namespace {

constexpr std::uint64_t default_warmup = 6;
constexpr std::uint64_t about_warmup = 20;

// Reads a number of seconds. "+12" gives 12, while "-3", "4s", a lone "+" and a number past 64
// bits all give the default.
std::uint64_t parse_warmup(const std::optional<std::string>& text) {
  if (!text || text->empty()) return default_warmup;
  std::string_view digits = *text;
  // std::from_chars takes no leading plus, so it is removed here.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return default_warmup;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return default_warmup;
  return value;
}

}  // namespace

// A variable set to nothing gives an empty string, not nullopt; apply_start_dialog_warmup depends
// on the difference. The value is copied because a later change to the environment may invalidate
// getenv's pointer.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<CaptureState> capture_state_from_env(const EnvLookup& env, Clock::time_point now) {
  auto path = env("TARVELIN_CAPTURE");
  if (!path || path->empty()) return std::nullopt;
  CaptureState state;
  state.path = std::move(*path);
  state.started = now;
  state.warmup = parse_warmup(env("TARVELIN_CAPTURE_WARMUP"));
  return state;
}

void apply_start_dialog_warmup(CaptureState& state, const EnvLookup& env) {
  // Only the presence of the variable counts, so a warm-up given explicitly stands, even one that
  // parse_warmup turned into the default.
  if (env("TARVELIN_START_DIALOG") == std::optional<std::string>("about") &&
      !env("TARVELIN_CAPTURE_WARMUP") && state.warmup < about_warmup) {
    state.warmup = about_warmup;
  }
}

bool warmup_elapsed(const CaptureState& state, Clock::time_point now) {
  using std::chrono::nanoseconds;
  // A warm-up beyond the clock's range never elapses instead of wrapping.
  constexpr auto max_seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count());
  if (state.warmup >= max_seconds) return false;
  return now - state.started >= std::chrono::seconds(static_cast<std::int64_t>(state.warmup));
}

bool handle_capture_screenshot(const CaptureState& state, Frame& frame, std::FILE* err) {
  if (!frame.screenshot) return false;
  // Taken out of the frame, so the same picture is not handled twice.
  Image image = std::move(*frame.screenshot);
  frame.screenshot.reset();
  std::size_t needed = 0;
  // Needs four bytes per pixel: 1920 x 1080 asks for 8'294'400. Negative sides are ruled out
  // first, as the casts would turn them into huge sizes, and the products are checked for
  // overflow.
  bool size_ok = image.width >= 0 && image.height >= 0 &&
                 !__builtin_mul_overflow(static_cast<std::size_t>(image.width),
                                         static_cast<std::size_t>(image.height), &needed) &&
                 !__builtin_mul_overflow(needed, std::size_t{4}, &needed) &&
                 image.rgba.size() >= needed;
  if (!size_ok) {
    std::fputs("capture: image buffer has an unexpected size\n", err);
  } else if (auto written = write_image(state.path, image); written) {
    std::fputs(fmt::format("capture: wrote {}\n", state.path).c_str(), err);
  } else {
    std::fputs(fmt::format("capture: cannot write {}: {}\n", state.path, written.error()).c_str(),
               err);
  }
  std::fflush(err);
  // Sent after a failure too, so a capture run ends whether or not a picture was written.
  frame.ui.send_viewport_command({ViewportCommandKind::Close});
  return true;
}

void capture_frame_step(std::optional<CaptureState>& state, Frame& frame, std::FILE* err) {
  if (!state) return;
  // Asks for another frame each time; the warm-up is only checked when a frame is drawn, and an
  // idle interface might draw none.
  frame.ui.request_repaint("capture");
  // Icons still being drawn would be missing from the picture.
  if (!state->screenshot_requested && warmup_elapsed(*state, frame.now)) {
    // The first frame past the warm-up only sets the flag, so the request goes out in the next one
    // at the earliest, and later still while icons are being drawn.
    if (state->drawn_after_warmup && !frame.icons.drawing()) {
      frame.ui.send_viewport_command({ViewportCommandKind::Screenshot});
      state->screenshot_requested = true;
    }
    state->drawn_after_warmup = true;
  }
  // The picture comes back through frame.screenshot. Dropping the state then ends the capture and
  // its repaint requests.
  if (handle_capture_screenshot(*state, frame, err)) state.reset();
}

std::optional<TextDump> text_dump_from_env(const EnvLookup& env) {
  const auto capture = env("TARVELIN_CAPTURE");
  auto path = env("TARVELIN_TEXT_DUMP");
  // A dump path alone is not enough: the dump belongs to a capture run and needs that path set as
  // well.
  if (!capture || capture->empty() || !path || path->empty()) return std::nullopt;
  return TextDump{std::move(*path), {}};
}

namespace {

// The toolkit ends its log at the end of every top-level window and hands
// the text to the clipboard function; during a dumped frame that function
// collects it, and passes any other clipboard text on.
struct DumpFrame {
  bool active = false;
  std::string text;
  // The clipboard function and data that were in place before the dump, put back by text_dump_end.
  void (*set_clipboard)(void*, const char*) = nullptr;
  void* clipboard_data = nullptr;
};

DumpFrame& dump_frame() {
  static DumpFrame frame;
  return frame;
}

// A frame's text between text_dump_end and the frame's swap.
struct HeldDump {
  bool holding = false;
  // Null when no text is waiting. It points into the caller's optional, which must keep its value
  // until the text is written or dropped.
  TextDump* dump = nullptr;
  std::string text;
};

HeldDump& held_dump() {
  static HeldDump held;
  return held;
}

void write_dump(TextDump& dump, std::string text) {
  // Whole or not at all: a reader never sees half a frame.
  const std::string partial = dump.path + ".part";
  std::error_code error;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // Owner only: a revealed Secret's values are text on screen too.
    std::filesystem::permissions(
        partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    out << text;
    if (error || !out.flush()) return;
  }
  std::filesystem::rename(partial, dump.path, error);
  // Remembered only after the rename worked. After a failure, the same text in a later frame still
  // differs from last and is tried again.
  if (!error) dump.last = std::move(text);
}

void collect_logged_text(void* data, const char* text) {
  DumpFrame& frame = *static_cast<DumpFrame*>(data);
  // The log is recognised by the address of its buffer, not by its content, so text a user copies
  // during the frame still reaches the real clipboard.
  if (GImGui->LogEnabled && text == GImGui->LogBuffer.begin()) {
    // Appended, as each logged window hands over its own part.
    frame.text += text;
  } else if (frame.set_clipboard) {
    frame.set_clipboard(frame.clipboard_data, text);
  }
}

}  // namespace

void text_dump_begin(const std::optional<TextDump>& dump) {
  DumpFrame& frame = dump_frame();
  // A second start must not get through: it would save collect_logged_text as the function to
  // restore, which would then call itself.
  if (!dump || frame.active || !ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  frame.active = true;
  frame.text.clear();
  frame.set_clipboard = io.SetClipboardTextFn;
  frame.clipboard_data = io.ClipboardUserData;
  io.SetClipboardTextFn = collect_logged_text;
  io.ClipboardUserData = &frame;
  text_dump_resume();
}

void text_dump_resume() {
  if (!dump_frame().active || GImGui->LogEnabled) return;
  // Only at the window's top level, and with depth 0: logging then opens no
  // tree node the user left closed. The read form of the window keeps the
  // implicit window unused, so that it is not shown.
  if (ImGui::GetCurrentWindowRead()->DC.TreeDepth != 0) return;
  ImGui::LogToClipboard(0);
}

// While logging is on, ImGui's clipper hands out every row instead of the visible ones. Logging is
// off just for the step and restored after it, so the rows drawn in view are still logged.
bool clipper_step_in_view(ImGuiListClipper& clipper) {
  ImGuiContext& g = *GImGui;
  const bool logging = g.LogEnabled;
  g.LogEnabled = false;
  const bool more = clipper.Step();
  g.LogEnabled = logging;
  return more;
}

void text_dump_end(std::optional<TextDump>& dump) {
  DumpFrame& frame = dump_frame();
  if (!dump || !frame.active) return;
  // Has to come before the clipboard function is restored, because it hands over the last of the
  // log through that function.
  ImGui::LogFinish();
  ImGuiIO& io = ImGui::GetIO();
  io.SetClipboardTextFn = frame.set_clipboard;
  io.ClipboardUserData = frame.clipboard_data;
  frame.active = false;
  HeldDump& held = held_dump();
  // Text still held from an earlier frame is dropped, as this frame replaces it.
  held.dump = nullptr;
  // An unchanged screen leaves the file alone.
  if (frame.text == dump->last) return;
  if (!held.holding) {
    write_dump(*dump, std::move(frame.text));
    return;
  }
  held.dump = &*dump;
  held.text = std::move(frame.text);
}

void text_dump_hold_until_shown(bool hold) {
  HeldDump& held = held_dump();
  // Switching either way also discards text that is waiting.
  held.holding = hold;
  held.dump = nullptr;
}

void text_dump_frame_shown() {
  HeldDump& held = held_dump();
  // The pointer is cleared as it is taken, so a second call writes nothing.
  if (TextDump* dump = std::exchange(held.dump, nullptr)) write_dump(*dump, std::move(held.text));
}

bool frame_log_enabled() {
  // Read once, on the first call; any value turns the log on, even an empty one.
  static const bool enabled = std::getenv("TARVELIN_FRAME_LOG") != nullptr;
  return enabled;
}

// Keeps two independent windows, five seconds for frames and ten for causes. Both are checked only
// when a frame calls in, so they can run longer, which is why the measured time is printed.
std::vector<std::string> frame_log_step(FrameLog& log, std::span<const std::string> causes,
                                        Clock::time_point now) {
  using namespace std::chrono_literals;
  std::vector<std::string> lines;
  log.frames += 1;
  if (!log.window_start) log.window_start = now;
  if (now - *log.window_start >= 5s) {
    double seconds = std::chrono::duration<double>(now - *log.window_start).count();
    lines.push_back(fmt::format("frames: {} in {:.1f} s", log.frames, seconds));
    log.frames = 0;
    log.window_start = now;
  }

  if (!log.causes_start) log.causes_start = now;
  for (const auto& cause : causes) {
    auto [it, inserted] = log.causes.try_emplace(cause, 0);
    // Stops at the maximum instead of wrapping to zero.
    if (it->second < std::numeric_limits<std::uint32_t>::max()) ++it->second;
  }
  if (now - *log.causes_start >= 10s) {
    std::vector<std::pair<std::string, std::uint32_t>> sorted(
        std::make_move_iterator(log.causes.begin()), std::make_move_iterator(log.causes.end()));
    log.causes.clear();
    // Highest count first; equal counts in text order so the output is stable.
    std::ranges::stable_sort(sorted,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    // Reports the six most frequent causes; the rest are dropped with the window, as the counts
    // were cleared above.
    for (std::size_t i = 0; i < sorted.size() && i < 6; ++i) {
      lines.push_back(fmt::format("  repaint cause x{}: {}", sorted[i].second, sorted[i].first));
    }
    log.causes_start = now;
  }
  return lines;
}

}  // namespace tarvelin::platform::ui

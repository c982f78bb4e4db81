#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/frame.hpp"
#include "platform/ui/ui_handle.hpp"

struct ImGuiListClipper;

namespace tarvelin::platform::ui {

// Capture mode: after the warm-up, one screenshot of the window is written
// to `path` and the window closes.
struct CaptureState {
  std::string path;
  Clock::time_point started{};
  std::uint64_t warmup = 6;  // whole seconds
  bool screenshot_requested = false;
  // A frame has been drawn since the warm-up ended: every icon on screen has
  // been asked for.
  bool drawn_after_warmup = false;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// From TARVELIN_CAPTURE and TARVELIN_CAPTURE_WARMUP; absent when capture is off.
std::optional<CaptureState> capture_state_from_env(const EnvLookup& env = process_env,
                                                   Clock::time_point now = Clock::now());

// The about window needs longer to settle: with TARVELIN_START_DIALOG
// "about" and no TARVELIN_CAPTURE_WARMUP the warm-up is at least 20 s.
void apply_start_dialog_warmup(CaptureState& state, const EnvLookup& env = process_env);

bool warmup_elapsed(const CaptureState& state, Clock::time_point now);

// This frame's screenshot, if any, written to the state's path; the window
// is told to close either way. True when a screenshot was handled.
bool handle_capture_screenshot(const CaptureState& state, Frame& frame, std::FILE* err = stderr);

// The per-frame capture steps: keep frames coming, request the screenshot
// once the warm-up has passed, handle it, and drop the state when done.
void capture_frame_step(std::optional<CaptureState>& state, Frame& frame, std::FILE* err = stderr);

// Capture mode's text dump: what the frame drew as text (the toolkit's log
// of rendered text, table cells between "|"), written to `path` each time it
// changes, so that a test driving the window can read what is on screen.
struct TextDump {
  std::string path;
  std::string last;
};

// From TARVELIN_TEXT_DUMP, honoured only while capture mode is on.
std::optional<TextDump> text_dump_from_env(const EnvLookup& env = process_env);

// Around one frame's drawing: begin after the toolkit's new frame, end
// before it renders. Nothing happens without a dump.
void text_dump_begin(const std::optional<TextDump>& dump);
void text_dump_end(std::optional<TextDump>& dump);
// The window holds a changed dump back until its frame is on screen, so that
// a reader never times or acts on text not shown yet; without a window
// (headless drawing) text_dump_end writes it at once.
void text_dump_hold_until_shown(bool hold);
// Writes the dump held since the last text_dump_end, if any.
void text_dump_frame_shown();
// Takes the dump up again in the current window after a top-level window,
// a tooltip or a popup ended it; nothing outside a dumped frame.
void text_dump_resume();
// One step of a list clipper that clips as an undumped frame does: the
// toolkit would hand every item to a logging frame, so a long table's dump
// would cost its whole length each frame, and the dump holds the rows in view.
bool clipper_step_in_view(ImGuiListClipper& clipper);

// True when TARVELIN_FRAME_LOG exists, whatever its value; read once.
bool frame_log_enabled();

struct FrameLog {
  std::uint64_t frames = 0;
  std::optional<Clock::time_point> window_start;
  std::map<std::string, std::uint32_t, std::less<>> causes;
  std::optional<Clock::time_point> causes_start;
};

// Counts this frame and its repaint causes; returns the lines due now
// ("frames: 312 in 5.0 s", "  repaint cause x4: ..."), without line ends.
std::vector<std::string> frame_log_step(FrameLog& log, std::span<const std::string> causes,
                                        Clock::time_point now);

}  // namespace tarvelin::platform::ui

/*
 * Checks screenshot capture mode, the frame log and the text dump without a real window. Settings
 * come from a lookup function over a map, frames are put together by hand or run through a
 * headless ImGui, and times are passed in, so that waits of seconds or years take none. The
 * capture steps follow the order of a run: wait for the warm-up, let icons finish drawing, ask for
 * one screenshot, write the picture, close the window. The log and dump tests call their functions
 * frame after frame, because the result depends on state kept between calls.
 */
#include "platform/ui/capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "headless.hpp"
#include "process.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::platform::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the closure, so the lookup stays usable after the argument is gone. A
  // missing name gives nullopt and an empty value gives "", which the tests need to keep apart.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UiCapture, WarmupParsing) {
  struct Case {
    const char* name;
    std::optional<std::string> warmup;
    // A value that isn't a plain decimal with at most one leading plus falls back to 6, as does
    // one past 64 bits: 18446744073709551615 is accepted and the next number is not.
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, 6},
      {"zero", "0", 0},
      {"leading plus", "+3", 3},
      {"negative", "-1", 6},
      {"decimal fraction", "1.5", 6},
      {"letters", "abc", 6},
      {"empty", "", 6},
      {"lone plus", "+", 6},
      {"two plus signs", "++3", 6},
      {"surrounding blank", " 3", 6},
      {"u64 max", "18446744073709551615", 18446744073709551615ull},
      {"overflow", "18446744073709551616", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars{{"TARVELIN_CAPTURE", "/tmp/x.png"}};
    if (c.warmup) vars["TARVELIN_CAPTURE_WARMUP"] = *c.warmup;
    auto state = capture_state_from_env(env_of(vars));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->warmup, c.expected);
    EXPECT_EQ(state->path, "/tmp/x.png");
    EXPECT_FALSE(state->screenshot_requested);
  }
  EXPECT_FALSE(capture_state_from_env(env_of({})).has_value());
  EXPECT_FALSE(capture_state_from_env(env_of({{"TARVELIN_CAPTURE", ""}})).has_value());
}

TEST(UiCapture, AboutDialogWaitsTwentySecondsUnlessTheWarmupIsGiven) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    // 20 replaces the default when the dialog is exactly "about" and no warm-up variable is set. A
    // variable that can't be parsed still counts as set, so "x" gives 6 and not 20.
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"about, no warm-up", {{"TARVELIN_START_DIALOG", "about"}}, 20},
      {"about, warm-up 2",
       {{"TARVELIN_START_DIALOG", "about"}, {"TARVELIN_CAPTURE_WARMUP", "2"}},
       2},
      {"about, warm-up 30",
       {{"TARVELIN_START_DIALOG", "about"}, {"TARVELIN_CAPTURE_WARMUP", "30"}},
       30},
      {"about, unusable warm-up",
       {{"TARVELIN_START_DIALOG", "about"}, {"TARVELIN_CAPTURE_WARMUP", "x"}},
       6},
      {"other dialog", {{"TARVELIN_START_DIALOG", "settings"}}, 6},
      {"About in capitals", {{"TARVELIN_START_DIALOG", "About"}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vars = c.vars;
    vars["TARVELIN_CAPTURE"] = "/tmp/x.png";
    auto env = env_of(vars);
    auto state = capture_state_from_env(env);
    ASSERT_TRUE(state.has_value());
    apply_start_dialog_warmup(*state, env);
    EXPECT_EQ(state->warmup, c.expected);
  }
}

// A frame as the loop builds it, without a window.
struct FakeFrameParts {
  // Members are initialised in the order they are declared, so frame, which is built from the ones
  // above it, has to stay last.
  UiHandle ui;
  UiMemory memory;
  Fonts fonts;
  // The upload function fails each time, so this cache gets no texture, yet the drawing of icons
  // can still be followed through drawing() and wait_drawn().
  IconCache icons{[](const Image&) -> Result<Texture> { return fail("no GPU here"); }};
  Frame frame{ui, memory, fonts, icons, nullptr, std::nullopt, {}, std::nullopt, {}, 0, {}};
};

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof(buf), f)) out.append(buf, n);
  return out;
}

bool close_requested(UiHandle& ui) {
  for (const auto& c : ui.take_commands()) {
    if (c.kind == ViewportCommandKind::Close) return true;
  }
  return false;
}

TEST(UiCapture, StepsRequestTheScreenshotAfterTheWarmupThenWriteItAndClose) {
  auto dir = fs::temp_directory_path() / ("tarvelin-capture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  FakeFrameParts parts;
  auto start = Clock::now();
  std::optional<CaptureState> state = CaptureState{(dir / "shot.png").string(), start, 3, false};
  std::FILE* err = std::tmpfile();

  // 2.9 s is short of the 3 s warm-up, so no command may be sent yet, but a repaint must be due at
  // once: with no input, nothing else would bring the next frame.
  parts.frame.now = start + 2900ms;
  capture_frame_step(state, parts.frame, err);
  EXPECT_TRUE(parts.ui.take_due_repaints(parts.frame.now).due) << "frames must keep coming";
  EXPECT_TRUE(parts.ui.take_commands().empty());

  // The first frame after the warm-up asks for every icon it shows; the
  // picture is taken in the next one, once no icon is still being drawn.
  parts.frame.now = start + 3s;
  capture_frame_step(state, parts.frame, err);
  EXPECT_TRUE(parts.ui.take_commands().empty());
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8"/></svg>)";
  EXPECT_EQ(parts.icons.get("square", svg, 8, 8), nullptr);
  parts.frame.now = start + 3100ms;
  // The icon may already be drawn; the screenshot waits only while it is not.
  if (parts.icons.drawing()) {
    capture_frame_step(state, parts.frame, err);
    EXPECT_TRUE(parts.ui.take_commands().empty()) << "an icon is still being drawn";
  }
  // Waiting makes the rest independent of how fast the icon is drawn; the step after it must then
  // send the screenshot command.
  parts.icons.wait_drawn();
  EXPECT_FALSE(parts.icons.drawing());
  capture_frame_step(state, parts.frame, err);
  auto commands = parts.ui.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, ViewportCommandKind::Screenshot);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->screenshot_requested);

  parts.frame.now = start + 4s;
  capture_frame_step(state, parts.frame, err);
  EXPECT_TRUE(parts.ui.take_commands().empty()) << "asked once only";

  // Four by three pixels at 4 bytes each is 48 bytes. Its arrival in the frame is what makes the
  // next step write the file.
  parts.frame.screenshot = Image{4, 3, std::vector<std::uint8_t>(48, 200)};
  capture_frame_step(state, parts.frame, err);
  EXPECT_FALSE(state.has_value());
  EXPECT_TRUE(close_requested(parts.ui));
  EXPECT_EQ(read_all(err), "capture: wrote " + (dir / "shot.png").string() + "\n");

  // A separate program reads the file back, so an encoding mistake can't be hidden by a matching
  // decoder. 3,2 is the last pixel of the 4 by 3 picture, counted from zero.
  auto check = testing::run(
      {"python3", std::string(TARVELIN_SOURCE_DIR) + "/tests/platform/ui/png_pixels.py",
       (dir / "shot.png").string(), "3,2"},
      testing::environment_with({}));
  EXPECT_EQ(check.out, "4 3 6\n200 200 200 200\n") << check.err;
  std::fclose(err);
  fs::remove_all(dir);
}

TEST(UiCapture, FailuresArePrintedAndTheWindowClosesAnyway) {
  struct Case {
    const char* name;
    std::string path;
    // 2 x 2 x 4 is 16, so the first row passes the size check, while 100 x 100 would need 40000
    // bytes. With 1 << 30 each way the product would wrap to 0 in 32 bits and match the empty
    // buffer, so the sum has to be done with overflow in mind.
    Image image;
    std::string expected;
  };
  // The two size errors use this same bad path and still report the size, so the buffer is checked
  // before the file is opened.
  const std::string missing = "/nonexistent-dir-for-tarvelin/x.png";
  const Case cases[] = {
      {"missing directory", missing, Image{2, 2, std::vector<std::uint8_t>(16)},
       "capture: cannot write " + missing + ": No such file or directory\n"},
      {"buffer shorter than the size", missing, Image{100, 100, std::vector<std::uint8_t>(16)},
       "capture: image buffer has an unexpected size\n"},
      {"size that overflows", missing, Image{1 << 30, 1 << 30, {}},
       "capture: image buffer has an unexpected size\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameParts parts;
    CaptureState state{c.path, Clock::now(), 0, true};
    std::FILE* err = std::tmpfile();
    // Without a picture the handler returns false; with one it returns true even when the write
    // fails, and the error is left in the stream.
    EXPECT_FALSE(handle_capture_screenshot(state, parts.frame, err));
    parts.frame.screenshot = c.image;
    EXPECT_TRUE(handle_capture_screenshot(state, parts.frame, err));
    EXPECT_EQ(read_all(err), c.expected);
    EXPECT_TRUE(close_requested(parts.ui));
    std::fclose(err);
  }
}

TEST(UiCapture, HugeWarmupNeverElapses) {
  CaptureState state{"/tmp/x.png", Clock::now(), 18446744073709551615ull, false};
  // Turned into a signed count, the largest u64 would be -1 and elapse at once. Two hundred years
  // is about 6.3e18 nanoseconds, which still fits a signed 64-bit duration.
  EXPECT_FALSE(warmup_elapsed(state, Clock::now() + std::chrono::hours(24 * 365 * 200)));
  state.warmup = 0;
  EXPECT_TRUE(warmup_elapsed(state, state.started));
}

TEST(FrameLog, CountsFramesPerFiveSecondWindow) {
  FrameLog log;
  auto t0 = Clock::now();
  std::vector<std::string> printed;
  // 60 frames 83 ms apart reach 4.98 s; the 61st, at 5.0 s, prints.
  for (int i = 0; i <= 60; ++i) {
    // Multiplying before dividing keeps the last step exact: 60 * 250 / 3 is 5000 ms, while 60
    // steps of 83 ms would stop at 4980.
    auto lines = frame_log_step(log, {}, t0 + i * 250ms / 3);
    printed.insert(printed.end(), lines.begin(), lines.end());
  }
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "frames: 61 in 5.0 s");
  EXPECT_EQ(log.frames, 0u);
  // The new window starts at the frame that printed, 5.0 s, so this one at 12.3 s closes a window
  // of 7.3 s with itself as the one frame.
  auto later = frame_log_step(log, {}, t0 + 5s + 7300ms);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], "frames: 1 in 7.3 s");
}

TEST(FrameLog, PrintsTheSixMostFrequentCausesEveryTenSeconds) {
  FrameLog log;
  auto t0 = Clock::now();
  auto cause_lines = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.starts_with("  repaint")) out.push_back(l);
    }
    return out;
  };
  frame_log_step(log, {}, t0);
  // The counts run from 1 for "a" to 7 for "g", and the reporting frame brings "g" to 8. With
  // seven causes and six places, "a" drops out.
  std::vector<std::string> seven = {"a", "b", "b", "c", "c", "c", "d", "d", "d", "d",
                                    "e", "e", "e", "e", "e", "f", "f", "f", "f", "f",
                                    "f", "g", "g", "g", "g", "g", "g", "g"};
  frame_log_step(log, seven, t0 + 1s);
  // The frame that reports counts its own causes first.
  auto lines = cause_lines(frame_log_step(log, std::vector<std::string>{"g"}, t0 + 10s));
  const std::vector<std::string> expected = {"  repaint cause x8: g", "  repaint cause x6: f",
                                             "  repaint cause x5: e", "  repaint cause x4: d",
                                             "  repaint cause x3: c", "  repaint cause x2: b"};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(log.causes.empty());

  // The second period began at 10 s: at 19 s nine seconds have passed and no cause is printed, at
  // 20 s both are.
  frame_log_step(log, std::vector<std::string>{"x", "y", "x"}, t0 + 11s);
  EXPECT_TRUE(cause_lines(frame_log_step(log, {}, t0 + 19s)).empty());
  const std::vector<std::string> two = {"  repaint cause x2: x", "  repaint cause x1: y"};
  EXPECT_EQ(cause_lines(frame_log_step(log, {}, t0 + 20s)), two);
}

TEST(FrameLog, AnEmptyVariableTurnsTheLogOn) {
  // The switch is read once per process; ctest runs this test in its own.
  ::setenv("TARVELIN_FRAME_LOG", "", 1);
  // Being set is what counts, as even an empty value turns the log on, unlike the capture path,
  // where empty means off.
  EXPECT_TRUE(frame_log_enabled());
}

TEST(UiCapture, TheTextDumpIsOnlyForCaptureMode) {
  EXPECT_FALSE(text_dump_from_env(env_of({{"TARVELIN_TEXT_DUMP", "/tmp/d.txt"}})).has_value());
  EXPECT_FALSE(text_dump_from_env(env_of({{"TARVELIN_CAPTURE", "/tmp/x.png"}})).has_value());
  EXPECT_FALSE(
      text_dump_from_env(env_of({{"TARVELIN_CAPTURE", "/tmp/x.png"}, {"TARVELIN_TEXT_DUMP", ""}}))
          .has_value());
  const auto dump = text_dump_from_env(
      env_of({{"TARVELIN_CAPTURE", "/tmp/x.png"}, {"TARVELIN_TEXT_DUMP", "/tmp/d.txt"}}));
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->path, "/tmp/d.txt");
}

std::string copied;  // what reached the clipboard function

// Two windows, a tooltip and a table: the dump holds the text of each, the
// tooltip's End does not lose the text after it once taken up again, other
// clipboard text still reaches the clipboard, and an unchanged frame is not
// written again.
TEST(UiCapture, TheTextDumpHoldsWhatEveryWindowDrew) {
  const fs::path dir = fs::temp_directory_path() / ("tarvelin-dump-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "drawn.txt").string();
  std::optional<TextDump> dump = TextDump{path, {}};
  testing::Headless imgui;
  // A lambda that captures nothing converts to the C function pointer ImGui wants, which is why
  // the text goes to a variable at namespace scope.
  ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { copied = text; };
  const auto frame = [&](const char* cell) {
    imgui.frame([&] {
      text_dump_begin(dump);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("first");
      ImGui::TextUnformatted("before the tooltip");
      ImGui::SetTooltip("a tooltip");
      // ImGui finishes its text log when a top-level window ends, so after the tooltip the log has
      // to be taken up again before more is drawn.
      text_dump_resume();
      ImGui::TextUnformatted("after the tooltip");
      if (ImGui::BeginTable("t", 2)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted("name");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(cell);
        ImGui::EndTable();
      }
      // This goes through the clipboard function while the dump is running, and must end in
      // `copied` and not in the file.
      ImGui::SetClipboardText("copied by the user");
      ImGui::End();
      ImGui::SetNextWindowPos(ImVec2(400, 0));
      ImGui::Begin("second");
      text_dump_resume();
      ImGui::TextUnformatted("second window");
      ImGui::End();
      text_dump_end(dump);
    });
  };
  frame("Running");
  std::string text = test::read_file(path);
  for (const char* part : {"before the tooltip", "a tooltip", "after the tooltip", "| name |",
                           "Running", "second window"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  EXPECT_EQ(text.find("copied by the user"), std::string::npos);
  EXPECT_EQ(copied, "copied by the user");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Removing the file makes a second write visible: if the same text were written again, the file
  // would be back.
  fs::remove(path);
  frame("Running");
  EXPECT_FALSE(fs::exists(path)) << "an unchanged frame was written again";
  frame("Pending");
  EXPECT_NE(test::read_file(path).find("Pending"), std::string::npos);
  fs::remove_all(dir);
}

// The window's hold: a changed frame's text reaches the file only once the
// frame is shown, an unchanged one not at all, and without the hold at once.
TEST(UiCapture, AHeldDumpIsWrittenOnceItsFrameIsShown) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarvelin-dump-held-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "drawn.txt").string();
  std::optional<TextDump> dump = TextDump{path, {}};
  testing::Headless imgui;
  const auto frame = [&](const char* text) {
    imgui.frame([&] {
      text_dump_begin(dump);
      ImGui::Begin("window");
      ImGui::TextUnformatted(text);
      ImGui::End();
      text_dump_end(dump);
    });
  };
  // The hold takes no dump as argument, so it is a switch outside `dump`; the test turns it off
  // again before its last frame.
  text_dump_hold_until_shown(true);
  frame("first");
  EXPECT_FALSE(fs::exists(path)) << "written before its frame was shown";
  text_dump_frame_shown();
  EXPECT_NE(test::read_file(path).find("first"), std::string::npos);
  fs::remove(path);
  frame("first");
  text_dump_frame_shown();
  EXPECT_FALSE(fs::exists(path)) << "an unchanged frame was written again";
  frame("second");
  text_dump_frame_shown();
  text_dump_frame_shown();
  EXPECT_NE(test::read_file(path).find("second"), std::string::npos);
  text_dump_hold_until_shown(false);
  frame("third");
  EXPECT_NE(test::read_file(path).find("third"), std::string::npos);
  fs::remove_all(dir);
}

// A long clipped list in a dumped frame: the dump holds the rows in view,
// with the text around the list, and not the thousands below them.
TEST(UiCapture, AClippedListDumpsTheRowsInView) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarvelin-dump-clip-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "drawn.txt").string();
  std::optional<TextDump> dump = TextDump{path, {}};
  testing::Headless imgui;
  int submitted = 0;
  imgui.frame([&] {
    text_dump_begin(dump);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("list");
    ImGui::TextUnformatted("above the list");
    ImGuiListClipper clipper;
    clipper.Begin(10'000, ImGui::GetTextLineHeightWithSpacing());
    // ImGui's own Step submits the whole list while text is being logged, so the loop goes through
    // this helper to keep to the rows in view.
    while (clipper_step_in_view(clipper)) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        ++submitted;
        ImGui::Text("row %d", row);
      }
    }
    ImGui::TextUnformatted("below the list");
    ImGui::End();
    text_dump_end(dump);
  });
  const std::string text = test::read_file(path);
  // The newline ends the number, so "row 5" can't be matched by "row 50".
  for (const char* part : {"above the list", "row 0\n", "row 5\n", "below the list"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  EXPECT_EQ(text.find("row 9999"), std::string::npos);
  EXPECT_LT(submitted, 100);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelin::platform::ui

/*
 * Draws the start-up tab of one pod: a header with the total, then a row for each stage with its
 * name, a bar scaled to the longest stage, its duration and its time. The tab function rebuilds
 * the timeline from the stored answer on each call and leaves early when there is no target, the
 * read failed or is still running, or the events give no timeline. The helpers above it keep no
 * state; they position themselves from the current ImGui cursor, so the order of the calls is the
 * layout. While the timeline is not done, the tab asks for another frame a second later.
 */
#include "app/pods/pod_startup_view.hpp"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string_view>
#include <variant>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// The translation under key must carry a {count} placeholder; the number is passed as finished
// text, so the caller decides on rounding.
std::string count_text(Language language, std::string_view key, std::string count) {
  return tr_format(tr(language, key), {{"count", count}});
}

// Gives an empty string when the time cannot be converted or the formatted text does not fit the
// buffer.
std::string local_time(EpochMs at, const char* format) {
  // Division truncates toward zero, so times before 1970 are shifted first to round down: -1 ms
  // gives second -1, not 0, and -1,000 ms still gives -1.
  const std::time_t seconds = static_cast<std::time_t>(at >= 0 ? at / 1000 : (at - 999) / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char out[64];
  if (std::strftime(out, sizeof out, format, &local) == 0) return {};
  return out;
}

}  // namespace

// The precision drops as the duration grows: 9,950 ms gives 9.9 seconds, 12,400 ms gives 12
// seconds, 125,000 ms gives 2 minutes 5 seconds, and 3,725,000 ms gives 1 hour 2 minutes with the
// seconds left out. A zero second part is omitted. Negative input falls under the first case.
std::string format_startup_duration(EpochMs ms, Language language) {
  if (ms < 1000) return std::string(tr(language, "startupUnderOneSecond"));
  const double s = static_cast<double>(ms) / 1000.0;
  if (s < 10) {
    char text[32];
    // Truncated, not rounded: 9.95 s must not read as 10.0 s.
    std::snprintf(text, sizeof text, "%.1f", std::floor(s * 10) / 10);
    return count_text(language, "diagAgeSeconds", text);
  }
  if (s < 60) return count_text(language, "diagAgeSeconds", std::to_string(std::llround(s)));
  const auto m = static_cast<std::int64_t>(std::floor(s / 60));
  if (m >= 60) {
    std::string text = count_text(language, "diagAgeHours", std::to_string(m / 60));
    // Whole hours show no minute part: 7,200,000 ms is 120 minutes and reads as 2 hours.
    if (m % 60 != 0) text += " " + count_text(language, "diagAgeMinutes", std::to_string(m % 60));
    return text;
  }
  std::string text = count_text(language, "diagAgeMinutes", std::to_string(m));
  const auto rest = std::llround(s - 60.0 * static_cast<double>(m));
  if (rest != 0) text += " " + count_text(language, "diagAgeSeconds", std::to_string(rest));
  return text;
}

std::string format_time_hms(EpochMs at) { return local_time(at, "%H:%M:%S"); }
std::string format_datetime(EpochMs at) { return local_time(at, "%Y-%m-%d %H:%M:%S"); }

namespace {

// The width left on the current line inside the visible part of the window;
// the content region grows with what was drawn and would feed back.
float visible_width() {
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() -
                      ImGui::GetStyle().WindowPadding.x -
                      (ImGui::GetScrollMaxY() > 0 ? ImGui::GetStyle().ScrollbarSize : 0.0f);
  // Never below 1, so that widths derived from it stay positive in a very narrow window.
  return std::max(1.0f, right - ImGui::GetCursorScreenPos().x);
}

LabelStyle style(float size, std::optional<Rgba> colour, bool strong = false) {
  return {.size = size, .colour = colour, .strong = strong, .monospace = false, .wrap = false};
}

// A child window of fixed size keeps the columns aligned from row to row whatever the text length,
// and clips text that is too long. The id must be unique within the parent window, hence the stage
// index in the callers' ids.
void fixed_width_cell(ui::Frame& frame, const char* id, float width, bool right,
                      std::string_view text, const LabelStyle& label) {
  ImGui::BeginChild(id, ImVec2(width, 18), false, ImGuiWindowFlags_NoScrollbar);
  if (right) {
    // The text has to be measured in the font it is drawn with, or the right edge would be off.
    // Text wider than the cell starts at its left edge.
    const FontScope font(frame, label.size, label.strong);
    const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::SetCursorPosX(std::max(0.0f, width - w));
  }
  styled_label(frame, text, label);
  ImGui::EndChild();
}

// The card's height is known only after its wrapped text has been laid out, yet the background has
// to lie beneath it. The text therefore goes into draw channel 1 first, the rectangles into
// channel 0 afterwards, and the merge puts channel 0 underneath.
void failure_card(ui::Frame& frame, const std::optional<std::string>& reason,
                  std::string_view message, const std::optional<std::string>& extra) {
  const Palette& p = current_palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = visible_width();
  ImGui::SetCursorScreenPos(ImVec2(top.x + 8, top.y + 6));
  ImGui::BeginGroup();
  // The wrap position is relative to the window and the cursor is already 8 px in, so width - 16
  // leaves the same 8 px on the right.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 16);
  if (reason) styled_label(frame, *reason, style(11, p.error));
  styled_label(frame, message,
               {.size = 11, .colour = p.text, .strong = false, .monospace = false, .wrap = true});
  if (extra) styled_label(frame, *extra, style(11, p.text_weak));
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The item rectangle is that of the group just ended, so this has to be read before another item
  // is submitted.
  const float bottom = ImGui::GetItemRectMax().y + 6;
  draw->ChannelsSetCurrent(0);
  // Scales the error colour to 8 percent at full opacity: a channel value of 250 becomes 20.
  const auto tint = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.08)); };
  const Rgba fill{tint(p.error.r), tint(p.error.g), tint(p.error.b), 255};
  draw->AddRectFilled(top, ImVec2(top.x + width, bottom), to_u32(fill));
  draw->AddRectFilled(top, ImVec2(top.x + 2, bottom), to_u32(p.error));
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  // Moving the cursor alone does not extend the window's content; an item of zero height makes the
  // card's bottom edge count for layout and scrolling.
  ImGui::Dummy(ImVec2(width, 0));
}

void stage_row(ui::Frame& frame, Language language, std::size_t index, const StartupStage& stage,
               EpochMs largest, Rgba fill, Rgba duration_colour) {
  const Palette& p = current_palette();
  const std::string id = "stage-" + std::to_string(index);
  if (stage.label) {
    fixed_width_cell(frame, (id + "-label").c_str(), 140, false, *stage.label, style(13, p.text));
  } else {
    fixed_width_cell(frame, (id + "-label").c_str(), 140, false, tr(language, "startupNoEvent"),
                     style(13, p.text_weak));
  }
  ImGui::SameLine();
  // Leaves room for the duration cell of 96 and the time cell of 110 that follow on the same line,
  // plus 16 px. Changing either cell's width means changing it here too.
  const float bar = std::max(60.0f, visible_width() - 96 - 110 - 16);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The bar is painted by hand; the invisible button reserves its space and provides the hover
  // test below, which refers to the last item and so must come before the next cell.
  ImGui::InvisibleButton((id + "-bar").c_str(), ImVec2(bar, 18));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float y = at.y + 5;
  draw->AddRectFilled(ImVec2(at.x, y), ImVec2(at.x + bar, y + 8), to_u32(p.raised), 2);
  // At least 2 percent is filled, so a stage of zero length remains visible: 500 of 7,000 ms fills
  // about 7 percent, 50 ms would be 0.7 and is raised to 2. largest must not be zero.
  const double share =
      std::max(0.02, static_cast<double>(stage.duration) / static_cast<double>(largest));
  draw->AddRectFilled(ImVec2(at.x, y),
                      ImVec2(at.x + bar * static_cast<float>(std::min(1.0, share)), y + 8),
                      to_u32(fill), 2);
  if (ImGui::IsItemHovered()) {
    const std::string tip = stage.end ? tr_format(tr(language, "startupStageRange"),
                                                  {{"from", format_datetime(stage.start)},
                                                   {"to", format_datetime(*stage.end)}})
                                      : tr_format(tr(language, "startupStageOpenSince"),
                                                  {{"from", format_datetime(stage.start)}});
    // Passed through "%s" so that a percent sign in the translated text is not read as a format.
    ImGui::SetTooltip("%s", tip.c_str());
  }
  ImGui::SameLine();
  fixed_width_cell(frame, (id + "-duration").c_str(), 96, true,
                   format_startup_duration(stage.duration, language), style(13, duration_colour));
  ImGui::SameLine();
  const std::string when =
      stage.end ? format_time_hms(*stage.end)
                : tr_format(tr(language, "startupSince"), {{"time", format_time_hms(stage.start)}});
  fixed_width_cell(frame, (id + "-time").c_str(), 110, true, when, style(11, p.text_weak));
}

void header(ui::Frame& frame, Language language, const PodStartupTarget& target,
            const std::optional<StartupTimeline>& timeline) {
  const Palette& p = current_palette();
  styled_label(frame, tr(language, "startupBreakdown"), style(15, std::nullopt, true));
  ImGui::SameLine();
  styled_label(frame, target.pod, style(13, std::nullopt));
  ImGui::SameLine();
  styled_label(frame, target.namespace_name, style(11, p.text_weak));
  ImGui::SameLine();
  styled_label(frame, target.context, style(11, p.text_weak));
  if (!timeline) return;
  const std::string total =
      tr_format(tr(language, timeline->done ? "startupTotal" : "startupSoFar"),
                {{"duration", format_startup_duration(timeline->total, language)}});
  // Measured with the size and weight used for drawing; the lambda ends the font scope before the
  // label is drawn.
  const float w = [&] {
    const FontScope bold(frame, 15, true);
    return ImGui::CalcTextSize(total.c_str()).x;
  }();
  ImGui::SameLine();
  // Pushes the total to the right edge; when the names leave too little room it simply follows
  // them.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, visible_width() - w));
  styled_label(frame, total, style(15, timeline->done ? p.text : p.warning, true));
}

// Wall-clock time, because it is compared with the event timestamps, which are points in calendar
// time.
EpochMs now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void pod_startup_tab(ui::Frame& frame, Language language, PodStartupState& state) {
  const Palette& p = current_palette();
  if (!state.target) {
    add_space(24);
    styled_label(frame, tr(language, "startupBreakdown"), style(15, std::nullopt, true));
    muted_text(frame, tr(language, "podToolsPickPod"));
    return;
  }
  std::optional<StartupTimeline> timeline;
  const auto* answer = std::get_if<Result<PodStartupData>>(&state.result);
  // Points into state.result, so it is valid only until a new read replaces that value.
  const PodStartupData* loaded = answer && answer->has_value() ? &**answer : nullptr;
  if (loaded) timeline = build_startup_timeline(*loaded, now_ms());
  header(frame, language, *state.target, timeline);
  add_space(8);
  // A read that ended without answering will not answer later.
  std::optional<std::string_view> read_failure;
  if (answer && !answer->has_value()) read_failure = answer->error();
  if (std::holds_alternative<PodStartupState::Closed>(state.result))
    read_failure = tr(language, "startupReadStopped");
  // read_failure may view the error text inside state.result. A retry overwrites that result, so
  // the text is drawn before the button and the function returns right after.
  if (read_failure) {
    styled_label(frame, tr(language, "error"), style(13, p.error));
    styled_label(
        frame, *read_failure,
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
    // The part after ### alone forms the button's id, which therefore stays the same when the
    // language changes.
    if (ImGui::Button((tr_owned(language, "podToolsRetry") + "###startup-retry").c_str())) {
      const PodStartupTarget target = *state.target;
      spawn_pod_startup_fetch(state, target.context, target.namespace_name, target.pod);
    }
    return;
  }
  if (!loaded) {
    spinner_line(frame, tr(language, "startupLoading"));
    return;
  }
  if (!timeline) {
    styled_label(
        frame, tr(language, "startupEventsExpired"),
        {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
    // No bound is given, since without a timeline there is no stage start to compare with; even a
    // failure without a readable time is shown, just without the last-seen line.
    if (const auto* failure = latest_failure_event(loaded->events, std::nullopt)) {
      add_space(6);
      std::optional<std::string> extra;
      if (const auto at = event_time(*failure)) {
        extra =
            tr_format(tr(language, "startupLastSeen"),
                      {{"time", format_time_hms(*at)}, {"count", std::to_string(failure->count)}});
      }
      failure_card(frame, failure->reason, failure->message, extra);
    }
    add_space(6);
    styled_label(
        frame, tr(language, "startupEventsExpiredHint"),
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
    return;
  }
  if (timeline->restart) {
    styled_label(
        frame, tr(language, "startupRestartNote"),
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
    add_space(6);
  }
  // Starts at 1 so that stage_row does not divide by zero when all durations are 0.
  EpochMs largest = 1;
  for (const auto& stage : timeline->stages) largest = std::max(largest, stage.duration);
  for (std::size_t i = 0; i < timeline->stages.size(); ++i) {
    const auto& stage = timeline->stages[i];
    Rgba fill{110, 110, 110, 255};
    Rgba text = p.text_weak;
    if (stage.status == StageStatus::Failed) {
      fill = text = p.error;
    } else if (stage.status == StageStatus::Open) {
      // Failed and open colours take precedence over the highlight for the slowest stage. That
      // highlight also needs a total of at least 5,000 ms: in a start of 10,000 ms a slowest stage
      // of 7,000 stands out, in one of 4,900 ms none does.
      fill = text = p.warning;
    } else if (i == timeline->slowest && timeline->total >= 5000) {
      fill = Rgba{184, 184, 184, 255};
      text = p.text;
    }
    stage_row(frame, language, i, stage, largest, fill, text);
    styled_label(frame, tr(language, stage.meaning), style(11, p.text_weak));
    if (stage.status == StageStatus::Failed && stage.failure_message) {
      std::optional<std::string> reason = stage.failure_reason;
      // A stage labelled FailedScheduling usually fails for that same reason; the card then omits
      // it instead of showing the word twice.
      if (reason && stage.label && *reason == *stage.label) reason.reset();
      failure_card(frame, reason, *stage.failure_message, std::nullopt);
    }
    add_space(6);
  }
  // Open stages are measured against the current time, so the numbers move only if frames keep
  // coming. A done timeline no longer depends on the time and needs no timer.
  if (!timeline->done) frame.ui.request_repaint_after(std::chrono::seconds(1), "pod-startup");
}

}  // namespace tarvelin::app

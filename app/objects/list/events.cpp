/*
 * Event records are drawn here in two ways: as a scrolling table inside a panel with a filter and
 * a refresh button, and as a stack of cards in a details section. Both cut a message into coloured
 * segments, break those into positioned runs that fit a width, and paint the runs by hand. The
 * table runs the same layout beforehand to learn its row heights, so measuring and painting have
 * to agree on font and width. The panel also decides when to ask a worker for events: it keeps the
 * target, load phase, last request time and in-flight flag in the shared list state, and checks
 * them on each frame it is drawn.
 */
#include "app/objects/list/events.hpp"

// Index of this file:
// [SECTION] Message highlighting
// [SECTION] Cell rules
// [SECTION] Filter
// [SECTION] Table
// [SECTION] Panel
// [SECTION] Details section

#include <imgui.h>
#include <imgui_stdlib.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/objects/model/model.hpp"
#include "app/widgets/context_badge.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;

// [SECTION] Message highlighting

bool is_word_scalar(char32_t c) {
  // These four marks keep names such as "web-1.example/v2_a" in one word. Other punctuation ends a
  // word, so "Error:" yields "Error", which word_kind can match, and a separate ":".
  if (c == U'-' || c == U'.' || c == U'/' || c == U'_') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Changes just the bytes A to Z, so multi-byte UTF-8 sequences pass through intact and the result
// has the same length, whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts a word with a slash inside it: "default/web-1" passes, while "/var/log", "logs/" and
// "a//b" do not. The first test also rules out an empty word, which front() and back() rely on.
bool is_path_like(std::string_view word) {
  if (word.find('/') == std::string_view::npos) return false;
  if (word.front() == '/' || word.back() == '/') return false;
  return word.find("//") == std::string_view::npos;
}

// Compares the whole word without regard to ASCII case, so "Failed" is a failure but "errors" is
// plain. The word lists are tried before the path rule.
MessageTokenKind word_kind(std::string_view word) {
  const std::string lower = ascii_lower(word);
  if (lower == "warn" || lower == "warning") return MessageTokenKind::warning_word;
  for (std::string_view failure :
       {"error", "failed", "failure", "backoff", "critical", "oomkilled", "unhealthy"})
    if (lower == failure) return MessageTokenKind::failure;
  for (std::string_view success : {"success", "succeeded", "successful", "completed"})
    if (lower == success) return MessageTokenKind::success_word;
  return is_path_like(word) ? MessageTokenKind::literal : MessageTokenKind::plain;
}

// Joins text to the last segment when the kinds match, so two neighbours never share a kind. This
// matters for wrapping: "web-1," arrives as a word and a comma, and joining them lets
// layout_message treat them as one unbreakable piece.
void append_segment(std::vector<MessageSegment>& out, std::string_view text,
                    MessageTokenKind kind) {
  if (!out.empty() && out.back().kind == kind) {
    out.back().text.append(text);
  } else {
    out.push_back({std::string(text), kind});
  }
}

// Row measuring and message painting both take their font from here; if they differed, the heights
// computed for the table would not fit the text drawn in it.
ImFont* mono_12(ui::Frame& frame) { return frame.fonts.get(ui::FontStyle::Mono, 12); }

}  // namespace

// Splits the message from left to right into quoted text, words and single other characters. No
// byte is dropped, so the segments joined together give the message again. For example, Failed to
// pull "web" becomes "Failed" as a failure, " to pull " as plain and "web" with its quotes as a
// literal. An empty message gives no segments.
std::vector<MessageSegment> highlight_segments(std::string_view message) {
  std::vector<MessageSegment> out;
  std::string_view rest = message;
  while (!rest.empty()) {
    const char first = rest.front();
    if (first == '\'' || first == '"') {
      // The search starts at 1 to step over the opening quote, and must find the same quote
      // character. With no partner, the quote falls through to the end of the loop and is taken as
      // one plain character.
      const std::size_t close = rest.find(first, 1);
      if (close != std::string_view::npos) {
        append_segment(out, rest.substr(0, close + 1), MessageTokenKind::literal);
        rest.remove_prefix(close + 1);
        continue;
      }
    }
    std::size_t word_end = 0;
    while (word_end < rest.size()) {
      const auto step = platform::text::decode_utf8_step(rest.substr(word_end));
      // Malformed UTF-8 ends the word just as punctuation does, and the bytes are then handled by
      // the single-character step below.
      if (!step.valid || !is_word_scalar(step.scalar)) break;
      word_end += step.length;
    }
    if (word_end > 0) {
      const std::string_view word = rest.substr(0, word_end);
      append_segment(out, word, word_kind(word));
      rest.remove_prefix(word_end);
      continue;
    }
    const auto step = platform::text::decode_utf8_step(rest);
    // At least one byte is taken even if the decoder reports a length of zero; otherwise the outer
    // loop would never finish.
    const std::size_t length = std::max<std::size_t>(step.length, 1);
    append_segment(out, rest.substr(0, length), MessageTokenKind::plain);
    rest.remove_prefix(length);
  }
  return out;
}

Rgba message_token_colour(MessageTokenKind kind) {
  return tone_colour(current_palette(), [&] {
    switch (kind) {
      case MessageTokenKind::literal:
        // The accent, not a fixed white: white is invisible on the light theme.
        return Tone::Accent;
      case MessageTokenKind::failure:
        return Tone::Bad;
      case MessageTokenKind::warning_word:
        return Tone::Warning;
      case MessageTokenKind::success_word:
        return Tone::Good;
      case MessageTokenKind::plain:
        break;
    }
    return Tone::Text;
  }());
}

// Measures with whatever ImGui font is current, so the caller must push the drawing font first.
// The runs hold views into the segments' text, so the segments must outlive any use of the runs.
// Positions are relative to the top left corner of the message.
MessageLayout layout_message(const std::vector<MessageSegment>& segments, float wrap_width) {
  MessageLayout layout;
  const float line_height = ImGui::GetTextLineHeight();
  float x = 0;
  float y = 0;
  bool line_empty = true;
  const auto put = [&](std::string_view piece, MessageTokenKind kind) {
    // The splitting loop below hands over each line feed as a piece of its own, so two in a row
    // leave an empty line. Line feeds produce no run.
    if (piece == "\n") {
      x = 0;
      y += line_height;
      line_empty = true;
      return;
    }
    const float width = ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    const bool blank = piece.find_first_not_of(' ') == std::string_view::npos;
    // Take a wrap width of 80 and pieces 30, blank 8, 40, blank 8, 30 wide. The first three end at
    // x = 78, the second blank would reach 86, so it breaks the line and is dropped, and the last
    // piece starts the second line at x = 0. A piece wider than the whole line is placed anyway
    // when the line is empty, and sticks out rather than being split.
    if (!line_empty && x + width > wrap_width) {
      x = 0;
      y += line_height;
      line_empty = true;
      if (blank) return;  // a line never starts with the blank that broke it
    }
    layout.runs.push_back({x, y, piece, kind});
    x += width;
    line_empty = false;
  };
  // Pieces are words, runs of blanks and line feeds, so lines break between words.
  for (const MessageSegment& segment : segments) {
    std::string_view text = segment.text;
    while (!text.empty()) {
      std::size_t end = 1;
      if (text.front() == ' ') {
        while (end < text.size() && text[end] == ' ') ++end;
      } else if (text.front() != '\n') {
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
      }
      put(text.substr(0, end), segment.kind);
      text.remove_prefix(end);
    }
  }
  // y is the top of the last line, so one more line height closes the block. Without segments the
  // height is 0, and event_row_height supplies a minimum.
  layout.height = segments.empty() ? 0 : y + line_height;
  return layout;
}

float highlight_event_message(ui::Frame& frame, std::string_view message, float wrap_width) {
  FontScope font(mono_12(frame));
  // This vector owns the text that the runs point into, so it has to stay alive until the drawing
  // loop is done.
  const std::vector<MessageSegment> segments = highlight_segments(message);
  const MessageLayout layout = layout_message(segments, wrap_width);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const MessageRun& run : layout.runs) {
    draw->AddText(ImVec2(origin.x + run.x, origin.y + run.y),
                  to_u32(message_token_colour(run.kind)), run.text.data(),
                  run.text.data() + run.text.size());
  }
  // Text added to the draw list does not move the ImGui cursor. The dummy item claims the area, so
  // that the table row or card grows around the message and later items land below it.
  ImGui::Dummy(ImVec2(wrap_width, layout.height));
  return layout.height;
}

// [SECTION] Cell rules

Rgba event_type_colour(std::string_view type) {
  const std::string lower = ascii_lower(type);
  const Palette& p = current_palette();
  if (lower == "error") return p.error;
  if (lower == "warning") return p.warning;
  // Every other type ends up here, including "Normal", an empty string and types not known to this
  // code.
  return p.ok;
}

std::string timestamp_text(std::string_view text) {
  // The two slices need 11 + 8 = 19 characters. The first takes ten, the character at index 10 is
  // replaced by a blank, and the second takes eight from index 11. Anything after that, such as
  // fractions or a zone, is cut off without converting the time. Text that is too short or does
  // not parse is returned unchanged.
  if (text.size() > 18 && parse_timestamp(text)) {
    return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 8));
  }
  return std::string(text);
}

// The width must be the one later passed to highlight_event_message, or the row will not match its
// text. A message 30 high gives a row of 38; an empty one gets the minimum, 18 + 8 = 26.
float event_row_height(ui::Frame& frame, std::string_view message, float width) {
  FontScope font(mono_12(frame));
  // The segments are a temporary that ends with this statement. Reading just the height is fine,
  // but keeping the layout would leave its runs pointing at freed text.
  const float height = layout_message(highlight_segments(message), width).height;
  return std::max(18.0f, height) + 8;
}

std::string count_text(std::int32_t count) { return "\u00d7" + std::to_string(count); }

// [SECTION] Filter

std::vector<const core::EventRecord*> filter_events(const std::vector<core::EventRecord>& events,
                                                    std::string_view filter) {
  std::vector<const core::EventRecord*> out;
  out.reserve(events.size());
  const std::string_view trimmed = platform::text::trim_white_space(filter);
  // Left empty, the pattern lets every event through. RE2 objects cannot be copied or assigned,
  // hence the optional that is filled in place.
  std::optional<RE2> pattern;
  if (!trimmed.empty()) {
    RE2::Options options;
    options.set_case_sensitive(false);
    // The expression is compiled anew on each call, also while the user is halfway through typing
    // it, so errors would otherwise flood the log.
    options.set_log_errors(false);
    pattern.emplace(trimmed, options);
    // An unfinished expression filters nothing.
    if (!pattern->ok()) pattern.reset();
  }
  for (const core::EventRecord& event : events) {
    // A partial match in any of the three fields is enough: the filter "back|fail" finds the
    // reason "BackOff" as well as a message containing "failed".
    if (!pattern || RE2::PartialMatch(event.reason, *pattern) ||
        RE2::PartialMatch(event.message, *pattern) || RE2::PartialMatch(event.type, *pattern))
      out.push_back(&event);
  }
  return out;
}

// Despite the name, every type other than "normal" moves to the front, errors included. The stable
// sort keeps the given order inside both groups: Normal A, Warning B, Normal C, Error D becomes B,
// D, A, C. The pointers refer to the given vector, which must outlive them.
std::vector<const core::EventRecord*> warnings_first(const std::vector<core::EventRecord>& events) {
  std::vector<const core::EventRecord*> out;
  out.reserve(events.size());
  for (const auto& event : events) out.push_back(&event);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return ascii_lower(a->type) != "normal" && ascii_lower(b->type) == "normal";
  });
  return out;
}

// [SECTION] Table

void events_table(ui::Frame& frame, const std::vector<const core::EventRecord*>& events,
                  Language language) {
  const Palette& p = current_palette();
  const float available = ImGui::GetContentRegionAvail().x;
  // Subtracts the four fixed column widths set up below and 40 more, so 1000 available leaves 470
  // for messages. Change a column width there and this sum has to follow, since both the heights
  // and the drawn text use it.
  const float message_width = std::max(200.0f, available - 150 - 80 - 200 - 60 - 40);
  std::vector<float> heights;
  heights.reserve(events.size());
  for (const auto* event : events)
    heights.push_back(event_row_height(frame, event->message, message_width));

  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                    ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV;
  if (!ImGui::BeginTable("events-table", 5, flags,
                         ImVec2(0, std::max(200.0f, ImGui::GetContentRegionAvail().y))))
    return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("timestamp",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 150);
  ImGui::TableSetupColumn("type", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                          80);
  ImGui::TableSetupColumn("reason",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 200);
  ImGui::TableSetupColumn("count",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 60);
  ImGui::TableSetupColumn("message", ImGuiTableColumnFlags_WidthStretch);

  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
  for (int column = 0; column < 5; ++column) {
    static constexpr std::string_view keys[] = {"timestamp", "type", "reason", "count", "message"};
    ImGui::TableSetColumnIndex(column);
    styled_label(
        frame, tr(language, keys[column]),
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  }

  // Rows of different heights: skip the ones above the view by their
  // heights and stop below it, so only visible rows are drawn.
  const float scroll = ImGui::GetScrollY();
  // With ImGuiTableFlags_ScrollY the table body is a child window, so the scroll offset and height
  // read between BeginTable and EndTable are those of the table, not of the panel around it.
  const float view = ImGui::GetWindowHeight();
  float top = 0;
  // Example: with heights 26, 26, 40 and a scroll of 60, two rows are skipped, top is 52 and the
  // third row is the first one drawn, since it ends at 92.
  std::size_t first = 0;
  while (first < events.size() && top + heights[first] < scroll) top += heights[first++];
  // One empty row as high as all the skipped ones pushes the drawn rows to their true position.
  if (first > 0) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, top);
  }
  float y = top;
  std::size_t i = first;
  for (; i < events.size() && y < scroll + view; ++i) {
    const core::EventRecord& event = *events[i];
    ImGui::TableNextRow(ImGuiTableRowFlags_None, heights[i]);
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableSetColumnIndex(0);
    styled_label(
        frame, timestamp_text(event.last_seen),
        {.size = 12, .colour = p.text_weak, .strong = false, .monospace = true, .wrap = false});
    ImGui::TableSetColumnIndex(1);
    styled_label(frame, event.type,
                 {.size = 13,
                  .colour = event_type_colour(event.type),
                  .strong = true,
                  .monospace = false,
                  .wrap = false});
    ImGui::TableSetColumnIndex(2);
    styled_label(
        frame, event.reason,
        {.size = 12, .colour = std::nullopt, .strong = false, .monospace = true, .wrap = false});
    ImGui::TableSetColumnIndex(3);
    // A count of 1 is drawn normally, 2 to 5 in bold, and 6 or more in bold with the error colour.
    styled_label(frame, count_text(event.count),
                 {.size = 13,
                  .colour = event.count >= 6 ? p.error : p.text,
                  .strong = event.count >= 2,
                  .monospace = false,
                  .wrap = false});
    ImGui::TableSetColumnIndex(4);
    highlight_event_message(frame, event.message, message_width);
    ImGui::PopID();
    y += heights[i];
  }
  // The rows left out at the bottom are replaced by one empty row too, which keeps the total
  // height, and with it the scrollbar, the same wherever the user has scrolled.
  float below = 0;
  for (; i < events.size(); ++i) below += heights[i];
  if (below > 0) ImGui::TableNextRow(ImGuiTableRowFlags_None, below);
  ImGui::EndTable();
}

// [SECTION] Panel

void request_object_events(ObjectListState& state, std::uint64_t request_id) {
  if (!state.events_target) return;
  // A copy, because it is moved into the request below while the state keeps its own target.
  core::ObjectRef target = *state.events_target;
  state.events_request_id = request_id;
  // Events already loaded stay on screen during a refresh. Any other phase, a failure included, is
  // reset to an empty Loading state.
  if (state.events_load.phase != EventsLoad::Phase::Loaded) {
    state.events_load = EventsLoad{EventsLoad::Phase::Loading, {}, {}};
  }
  state.events_last_request = state.clock->now();
  // Needed besides the phase, which stays Loaded during a refresh. While this is true, the timed
  // refresh in events_panel sends nothing; the refresh button does not look at it.
  state.events_in_flight = true;
  // A worker that has ended drops the request.
  (void)state.link.requests.send(FetchRequest{FetchRequest::Events{request_id, std::move(target)}});
}

// Returns nothing when automatic refresh is off. Settings below one second are raised to it, so 0
// or 200 both give 1000 ms.
std::optional<std::chrono::milliseconds> events_refresh_interval(
    const core::AppSettings& settings) {
  if (!settings.auto_refresh_enabled) return std::nullopt;
  return std::chrono::milliseconds(
      std::max<std::uint64_t>(settings.events_refresh_interval_ms, 1000));
}

namespace {

void send_fresh(ObjectListState& state) {
  // Counting up first gives every request sent from here a new id.
  state.request_counter += 1;
  request_object_events(state, state.request_counter);
}

void pick_hint(ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  add_space(24);
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - 32) / 2));
  ImageSource icon = icon_image(Icon::Event, p.text_weak);
  icon.size = ImVec2(32, 32);
  draw_image(frame, icon);
  const std::string_view hint = tr(language, "objectsEventsPickHint");
  const float text_width = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size()).x;
  // Centred only when it fits; a longer hint starts at the left and wraps.
  if (text_width < width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - text_width) / 2);
  styled_label(
      frame, hint,
      {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
}

// Requires a target, which events_panel checks before calling. The loading flag disables the
// refresh button.
void header_row(ui::Frame& frame, ObjectListState& state, Language language, std::size_t shown,
                bool loading) {
  const Palette& p = current_palette();
  const core::ObjectRef& target = *state.events_target;
  if (context_badge(target.context, 16)) ImGui::SetTooltip("%s", target.context.c_str());
  ImGui::SameLine();
  styled_label(
      frame, target.context,
      {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  ImGui::SameLine();
  ImageSource icon = kind_icon_image(target.kind);
  icon.size = ImVec2(18, 18);
  draw_image(frame, icon);
  ImGui::SameLine();
  styled_label(
      frame, target.kind + " " + std::string(tr(language, "events")),
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = false, .wrap = false});
  ImGui::SameLine();
  styled_label(
      frame, target.name,
      {.size = 13, .colour = std::nullopt, .strong = false, .monospace = true, .wrap = false});
  if (target.namespace_name && !target.namespace_name->empty()) {
    ImGui::SameLine();
    styled_label(
        frame, *target.namespace_name,
        {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  }

  // Toolbar at the row's right end: filter field, refresh, count.
  const std::string count = std::to_string(shown) + " " + std::string(tr(language, "eventsCount"));
  float count_width = 0;
  {
    const FontScope font(frame, 13);  // as the count is drawn
    count_width = ImGui::CalcTextSize(count.c_str()).x;
  }
  const float button = 14 + ImGui::GetStyle().FramePadding.x * 2;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine();
  // The toolbar is placed as a block: filter field, gap, button, gap and count. Its full width has
  // to be known before the first item is drawn, so anything added to the toolbar must be added to
  // this sum.
  ui::align_right(260 + spacing + button + spacing + count_width);
  ImGui::SetNextItemWidth(260);
  const std::string hint(tr(language, "filterEvents"));
  // The text after ### serves as the ImGui id and none of it is shown. The field writes straight
  // into the state, so the filter can change in the middle of a frame.
  ImGui::InputTextWithHint("###events-filter", hint.c_str(), &state.events_filter);
  ImGui::SameLine();
  ImGui::BeginDisabled(loading);
  ImageSource refresh = icon_image(Icon::Refresh, p.text_weak);
  refresh.size = ImVec2(14, 14);
  const bool clicked = ImGui::Button("###events-refresh", ImVec2(button, ImGui::GetFrameHeight()));
  // Refers to the last item submitted, so it has to be read before anything else is drawn.
  const ImVec2 min = ImGui::GetItemRectMin();
  // A disabled item does not count as hovered by default; the flag keeps the tooltip available
  // during loading.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr_owned(language, "refreshEvents").c_str());
  ImGui::EndDisabled();
  // Moves back over the button to paint the icon inside it, 14 high and centred vertically.
  ImGui::SetCursorScreenPos(
      ImVec2(min.x + ImGui::GetStyle().FramePadding.x, min.y + (ImGui::GetFrameHeight() - 14) / 2));
  draw_image(frame, refresh);
  // The count follows the button's rectangle, not the icon's, lower and narrower.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(button, ImGui::GetFrameHeight()));
  ImGui::SameLine();
  styled_label(
      frame, count,
      {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  // Sent after the row is complete. If the phase was Failed it turns to Loading here, and
  // events_panel, which reads the phase again afterwards, shows the spinner in the same frame.
  if (clicked && !loading) send_fresh(state);
}

}  // namespace

// Order matters: send a request if one is due, book the next repaint, draw the header, then draw
// the body from the phase as it stands by then.
void events_panel(ui::Frame& frame, ObjectListState& state, Language language,
                  const core::AppSettings& settings) {
  const Palette& p = current_palette();
  const auto interval = events_refresh_interval(settings);
  if (!state.events_target) {
    pick_hint(frame, language);
    return;
  }
  const bool loading = state.events_load.phase == EventsLoad::Phase::Loading;
  const auto now = state.clock->now();
  // No request has been made yet, so one goes out at once, even when automatic refresh is off.
  if (!state.events_last_request) {
    if (!loading) send_fresh(state);
  } else if (interval && now - *state.events_last_request >= *interval && !loading &&
             !state.events_in_flight) {
    // A read slower than the interval is not overtaken by the next one.
    send_fresh(state);
  }
  if (interval && state.events_last_request) {
    // The clock and the request time are read again because a request may just have been sent, in
    // which case the wait is a full interval.
    const auto elapsed = state.clock->now() - *state.events_last_request;
    const auto remaining =
        std::max<std::chrono::nanoseconds>(*interval - elapsed, std::chrono::nanoseconds(0));
    // The timer is checked only when the panel is drawn, so a repaint must be booked or an idle
    // window would never refresh. With an interval of 5000 ms and 3200 ms elapsed, it comes after
    // 1800 ms; an overdue one gives 0.
    frame.ui.request_repaint_after(remaining, "events refresh");
  }

  // Read again, since send_fresh may have moved the phase to Loading.
  const bool now_loading = state.events_load.phase == EventsLoad::Phase::Loading;
  std::vector<const core::EventRecord*> shown;
  // These pointers lead into the loaded events. They survive a refresh click in the header,
  // because request_object_events leaves a Loaded list in place.
  if (state.events_load.phase == EventsLoad::Phase::Loaded)
    shown = filter_events(state.events_load.events, state.events_filter);
  header_row(frame, state, language, shown.size(), now_loading);
  add_space(6);

  switch (state.events_load.phase) {
    case EventsLoad::Phase::Idle:
    case EventsLoad::Phase::Loading:
      spinner_line(frame, tr(language, "loadingEvents"));
      break;
    case EventsLoad::Phase::Loaded:
      // The filter may have changed in the header this frame.
      shown = filter_events(state.events_load.events, state.events_filter);
      if (shown.empty()) {
        add_space(16);
        styled_label(
            frame,
            std::string(tr(language, "noEventsFound")) + " " + state.events_target->kind + ".",
            {.size = 13, .colour = p.text, .strong = false, .monospace = false, .wrap = true});
        styled_label(
            frame, tr(language, "noEventsFoundHint"),
            {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
      } else {
        events_table(frame, shown, language);
      }
      break;
    case EventsLoad::Phase::Failed:
      styled_label(
          frame, tr(language, "error"),
          {.size = 15, .colour = p.error, .strong = true, .monospace = false, .wrap = false});
      styled_label(
          frame, state.events_load.error,
          {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
      break;
  }
}

// [SECTION] Details section

void details_events_section(ui::Frame& frame, std::string_view heading, const EventsLoad& events,
                            Language language) {
  const Palette& p = current_palette();
  add_space(10);
  styled_label(
      frame, heading,
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = false, .wrap = false});
  add_space(4);
  switch (events.phase) {
    case EventsLoad::Phase::Idle:
    case EventsLoad::Phase::Loading:
      spinner_line(frame, tr(language, "loadingEvents"));
      return;
    case EventsLoad::Phase::Failed:
      styled_label(
          frame, events.error,
          {.size = 13, .colour = p.error, .strong = false, .monospace = true, .wrap = true});
      return;
    case EventsLoad::Phase::Loaded:
      break;
  }
  if (events.events.empty()) {
    styled_label(
        frame, tr(language, "noRecentEventsFound"),
        {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
    return;
  }
  int index = 0;
  for (const core::EventRecord* event : warnings_first(events.events)) {
    // The position in the sorted list serves as id, keeping apart the widgets of cards with
    // identical contents.
    ImGui::PushID(index++);
    ui::FrameStyle card;
    card.fill = to_u32(p.raised);
    card.rounding = 4;
    card.padding = ImVec2(8, 6);
    ui::begin_framed(card);
    const Rgba colour = event_type_colour(event->type);
    styled_label(frame, event->type,
                 {.size = 13, .colour = colour, .strong = true, .monospace = false, .wrap = false});
    ImGui::SameLine();
    styled_label(
        frame, event->reason,
        {.size = 13, .colour = std::nullopt, .strong = false, .monospace = true, .wrap = false});
    // A single occurrence shows no count, unlike the table, which prints it for every row.
    if (event->count >= 2) {
      ImGui::SameLine();
      styled_label(
          frame, count_text(event->count),
          {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
    }
    const std::string last =
        std::string(tr(language, "last")) + ": " + timestamp_text(event->last_seen);
    const float last_width = ImGui::CalcTextSize(last.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - last_width));
    styled_label(
        frame, last,
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
    highlight_event_message(frame, event->message, ImGui::GetContentRegionAvail().x);
    ui::end_framed();
    add_space(4);
    ImGui::PopID();
  }
}

}  // namespace tarvelin::app

#pragma once

// The events of one object: the events tab (filter, count, refresh and a
// timed refresh while it is shown), its table of rows with wrapped and
// coloured messages, and the recent-events section of the details window.
// The reads go through the object list's fetch worker; answers are applied
// by the list's result handling.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/list/list.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"
#include "core/cluster/k8s_events.hpp"

namespace tarvelin::core {
struct AppSettings;
}
namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// [SECTION] Message highlighting

enum class MessageTokenKind : std::uint8_t { plain, literal, failure, warning_word, success_word };

struct MessageSegment {
  std::string text;
  MessageTokenKind kind = MessageTokenKind::plain;
  friend bool operator==(const MessageSegment&, const MessageSegment&) = default;
};

// Quoted texts and words with a slash are literal; whole words such as
// "failed" or "completed" take their colour; neighbours of one kind merge.
std::vector<MessageSegment> highlight_segments(std::string_view message);

// Colour of a segment kind in the current theme.
Rgba message_token_colour(MessageTokenKind kind);

// One piece of a laid-out message, relative to its top-left corner.
struct MessageRun {
  float x = 0;
  float y = 0;
  std::string_view text;  // into the segments it was laid out from
  MessageTokenKind kind = MessageTokenKind::plain;
};
struct MessageLayout {
  std::vector<MessageRun> runs;
  float height = 0;
};

// Wraps at `wrap_width` between words in the current font (12-point mono
// when drawn by the table); a word wider than the width gets a line of its own.
MessageLayout layout_message(const std::vector<MessageSegment>& segments, float wrap_width);

// Draws the message at the cursor in 12-point monospace and reserves its
// height; gives that height.
float highlight_event_message(platform::ui::Frame& frame, std::string_view message,
                              float wrap_width);

// [SECTION] Cell rules

// "warning" warning, "error" error, anything else ok (any letter case).
Rgba event_type_colour(std::string_view type);

// "2024-05-01T10:20:30Z" -> "2024-05-01 10:20:30"; texts that do not read
// as a time stay as they are.
std::string timestamp_text(std::string_view text);

// The laid-out message height at `width` (at least 18) plus 8.
float event_row_height(platform::ui::Frame& frame, std::string_view message, float width);

// "×5" for every count.
std::string count_text(std::int32_t count);

// [SECTION] Filter

// Trimmed filter text as a case-insensitive expression over reason,
// message and type; an empty or invalid expression lets every event pass.
std::vector<const core::EventRecord*> filter_events(const std::vector<core::EventRecord>& events,
                                                    std::string_view filter);

// Not "normal" (any case) first, list order kept within each group.
std::vector<const core::EventRecord*> warnings_first(const std::vector<core::EventRecord>& events);

// [SECTION] Panel

// Sends the fetch worker a read of the events target with `request_id`. A
// loaded list stays on screen while it is read again.
void request_object_events(ObjectListState& state, std::uint64_t request_id);

// The refresh interval the settings give: none when auto refresh is off,
// else at least one second.
std::optional<std::chrono::milliseconds> events_refresh_interval(const core::AppSettings& settings);

void events_panel(platform::ui::Frame& frame, ObjectListState& state, Language language,
                  const core::AppSettings& settings);

// The table over events that already passed the filter (not empty).
void events_table(platform::ui::Frame& frame, const std::vector<const core::EventRecord*>& events,
                  Language language);

// The details window's section: heading, then loading, error, none, or one
// card per event with warnings first.
void details_events_section(platform::ui::Frame& frame, std::string_view heading,
                            const EventsLoad& events, Language language);

}  // namespace tarvelin::app

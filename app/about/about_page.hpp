#pragma once

// The about page: over the whole window a live map of one cluster that
// follows the cluster's events, a card with the product's header, the map's
// tagline, hints and links, and a caption of the event being shown.

#include <optional>
#include <string>
#include <string_view>

#include "app/about/live_event_feed.hpp"
#include "app/about/live_events.hpp"
#include "app/map/views/showcase.hpp"
#include "app/widgets/i18n.hpp"
#include "platform/ui/textures.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

inline constexpr std::string_view product_repository = "https://github.com/tarvelin/tarvelin";

struct AboutLive {
  ShowcaseState map;
  std::optional<FeedHandle> feed;
  LiveEventQueue queue;
  std::optional<std::string> events_error;
  platform::ui::Clock::time_point started{};
};

struct AboutState {
  bool open = false;
  std::optional<platform::ui::Texture> logo;
  bool logo_tried = false;
  std::optional<AboutLive> live;
  MapStartPresets map_presets;  // for the live map
};

// Every frame, open or not; `context` is the one the shell has in focus and
// is read only when the live part is built.
void about_page(platform::ui::Frame& frame, Language language, AboutState& state,
                const std::optional<std::string>& context);

struct EventCaption {
  std::string line;
  std::string message;
  std::optional<std::string> note;
  bool warning = false;
};

// The event's line (local time, reason, object, repeats), its message on
// one line and the note when its object is not on the map.
EventCaption event_caption(Language language, const FeedEvent& event, bool has_focus_node);

// White space runs become single spaces; more than `n` characters (Unicode
// scalar values) end in "…" at exactly `n`.
std::string compact_text(std::string_view text, std::size_t n);

// The caption's width in a window `window_width` points wide.
float about_caption_width(float window_width);
// The card's content width in a window `window_width` points wide.
float about_card_content_width(float window_width);

}  // namespace tarvelin::app

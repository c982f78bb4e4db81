/*
 * Draws the about page as ImGui windows over the main viewport: one of full size for the live map,
 * a card of product details, and a caption while an event is held. about_page works in a fixed
 * order: refresh the map state, drain the event feed into the queue, settle the mode, then draw.
 * The mode decides where the card sits, what it says and how soon the next frame is requested. The
 * map window comes first because drawing it yields the caption and the paused flag that the other
 * two show. What lasts between frames sits in AboutState; its live part goes when the page closes,
 * while the logo stays.
 */
#include "app/about/about_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "app/map/scene/gpu3d.hpp"
#include "app/services/links.hpp"
#include "app/settings/settings_window.hpp"
#include "app/widgets/share.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "assets/logo_png.hpp"
#include "core/config/config.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;
namespace text = platform::text;

namespace {

// No window background: the map fills its own rectangle, and the card and the caption paint theirs
// through ui::begin_framed.
constexpr ImGuiWindowFlags area_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse;

// Used twice: as the caption's distance from the top, and on both sides when its width is worked
// out.
constexpr float caption_margin = 16.0f;

// A window of the page pinned to `anchor` by `pivot`; each one is put in
// front of the last, so the card and the caption stay above the map.
bool begin_area(const char* id, ImVec2 anchor, ImVec2 pivot, std::optional<ImVec2> size,
                ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, pivot);
  // Without a size the window has to fit its contents, so those callers pass
  // ImGuiWindowFlags_AlwaysAutoResize in `extra`.
  if (size) ImGui::SetNextWindowSize(*size, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // ImGui wants an End for each Begin whatever it returns, so callers call ImGui::End outside the
  // `if` on this result.
  const bool open = ImGui::Begin(id, nullptr, area_flags | extra);
  // Begin has already taken both values, so popping them here keeps the zero padding and border
  // away from windows opened later.
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ui::text_dump_resume();
  return open;
}

// Gives HH:MM:SS in local time, or the input unchanged when it does not parse, so the caption
// still shows something.
std::string format_local_time(std::string_view rfc3339) {
  const auto instant = text::rfc3339_instant(rfc3339);
  if (!instant) return std::string(rfc3339);
  const text::LocalTime local = text::to_local(*instant);
  // The remainder keeps the sign of the sum, so a negative one needs a day added to land in
  // 0..86399. For example 1800 s with an offset of -3600 gives -1800, then 84600, which prints as
  // 23:30:00.
  std::int64_t second = (local.at.seconds + local.utc_offset_seconds) % 86400;
  if (second < 0) second += 86400;
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return out;
}

void label(ui::Frame& frame, std::string_view value, float size, Rgba colour, bool strong = false) {
  // Wrapped at the caller's wrap position: the card and the caption size
  // themselves to their content, so the window's edge cannot be the limit.
  styled_label(frame, value, {.size = size, .colour = colour, .strong = strong, .wrap = false});
}

std::string_view tagline_key(const GraphMapPanel& map) {
  return showcase_draws_3d(map) ? "aboutLiveTagline3d" : "aboutLiveTagline2d";
}

// The tagline's and the building line's text: the live map's context and
// how many objects it shows.
std::string tagline_text(Language language, std::string_view key, const GraphMapPanel& map) {
  std::string_view context;
  // Stays empty until a read has named its context. The view borrows from map.latest, so it must
  // not outlive this call.
  if (map.latest && map.latest->context) context = *map.latest->context;
  const std::string count = std::to_string(map.visible_count);
  return tr_format(tr(language, key), {{"context", context}, {"count", count}});
}

// [SECTION] Blocks of the card

void about_version_block(ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  label(frame, "Tarvelin", 15, p.text, true);
  label(frame, std::string(tr(language, "version")) + " " + std::string(core::application_version),
        13, p.text);
  label(frame, std::string(tr(language, "buildDate")) + " " + build_date_text(), 11, p.text_weak);
}

void about_header(ui::Frame& frame, Language language, const std::optional<ui::Texture>& logo) {
  if (logo && *logo) {
    ImGui::Image(logo->id(), ImVec2(48, 48));
    ImGui::SameLine(0, 12);
  }
  // The group keeps the text lines stacked beside the logo; without it the second line would go
  // back to the window's left edge.
  ImGui::BeginGroup();
  about_version_block(frame, language);
  ImGui::EndGroup();
}

// Returns whether the caption was clicked, even when opening the address failed; a failure is only
// logged.
bool hyperlink(ui::Frame& frame, std::string_view caption, std::string_view url) {
  const Palette& p = current_palette();
  const Response r = styled_label(frame, caption, {.size = 13, .colour = p.accent, .wrap = false});
  if (r.hovered) {
    // These calls describe the last item submitted, so no other item may come between styled_label
    // and here.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, to_u32(p.accent));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (!r.clicked) return false;
  if (auto opened = open_url(url); !opened)
    platform::log::log_warn("tarvelin_app::about", "{}", opened.error());
  return true;
}

void about_links(ui::Frame& frame, Language language, float right_x, bool& close_request) {
  hyperlink(frame, tr(language, "aboutWebsite"), product_home_page);
  ImGui::SameLine(0, 16);
  hyperlink(frame, tr(language, "aboutRepository"), product_repository);
  // ImGui takes the button's identity from the part after ###, so it stays the same button when
  // the translated caption changes.
  const std::string close = std::string(tr(language, "close")) + "###about-close";
  const float width = ui::button_size(close.c_str()).x;
  // Puts the button's right edge on right_x: with right_x at 396 and a button 60 wide it starts at
  // 336.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right_x - width));
  // Only ever sets the flag, so an Escape press taken earlier in the frame still counts.
  if (ImGui::Button(close.c_str())) close_request = true;
}

void about_building_line(ui::Frame& frame, Language language, const GraphMapPanel& map) {
  const Palette& p = current_palette();
  ui::spinner(frame.ui, 12, to_u32(p.text));
  ImGui::SameLine();
  label(frame, tagline_text(language, "aboutLiveBuilding", map), 13, p.text);
}

void loading_resources_row(ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  ui::spinner(frame.ui, 12, to_u32(p.text_weak));
  ImGui::SameLine();
  styled_label(frame, tr(language, "loadingKubernetesResources"),
               {.size = 13, .colour = p.text_weak, .wrap = false});
}

void no_live_map_body(ui::Frame& frame, Language language, const std::optional<ui::Texture>& logo,
                      LiveMapMode mode) {
  if (logo && *logo) {
    ImGui::Image(logo->id(), ImVec2(96, 96));
    add_space(8);
  }
  about_version_block(frame, language);
  add_space(10);
  // about_card_body comes here only for NoMap and Loading, so the other branch means a map is
  // still expected.
  if (mode == LiveMapMode::NoMap) {
    label(frame, tr(language, "aboutLiveConnect"), 13, current_palette().text);
  } else {
    loading_resources_row(frame, language);
  }
}

// Borrowed pointers for one call of about_card. `logo` is dereferenced in both layouts, `map` and
// `events_error` only when `showing` is true; none is checked for null.
struct CardInput {
  float window_width = 0;
  bool showing = false;
  const std::optional<ui::Texture>* logo = nullptr;
  const GraphMapPanel* map = nullptr;
  LiveMapMode mode = LiveMapMode::Loading;
  bool paused = false;
  const std::optional<std::string>* events_error = nullptr;
};

void about_card_body(ui::Frame& frame, Language language, const CardInput& in, bool& close) {
  const Palette& p = current_palette();
  const float width = about_card_content_width(in.window_width);
  const float right_x = ImGui::GetCursorPosX() + width;
  ImGui::PushTextWrapPos(right_x);
  // An item of no height but full width stops the auto-sized window from shrinking to its longest
  // line, so right_x stays inside the card.
  ImGui::Dummy(ImVec2(width, 0));
  if (in.showing) {
    about_header(frame, language, *in.logo);
    add_space(8);
    if (in.mode == LiveMapMode::Building) {
      about_building_line(frame, language, *in.map);
    } else {
      label(frame, tagline_text(language, tagline_key(*in.map), *in.map), 13, p.text);
    }
    const bool three_d = showcase_draws_3d(*in.map);
    // Paused wins over the control hints, which otherwise follow whether the map is drawn in 3D.
    const char* hint = in.paused ? "aboutLivePaused"
                       : three_d ? "aboutLiveControls3d"
                                 : "aboutLiveControls2d";
    label(frame, tr(language, hint), 11, p.text_weak);
    // The feed's last failure, cut to 120 characters so a long one cannot flood the card. It
    // disappears once an event arrives or the context changes.
    if (*in.events_error) {
      label(frame,
            tr_format(tr(language, "aboutLiveEventsUnavailable"),
                      {{"detail", compact_text(**in.events_error, 120)}}),
            11, p.text_weak);
    }
  } else {
    ImGui::BeginGroup();
    no_live_map_body(frame, language, *in.logo, in.mode);
    ImGui::EndGroup();
  }
  // The links and the Close button end the card in every mode.
  add_space(10);
  about_links(frame, language, right_x, close);
  ImGui::PopTextWrapPos();
}

void about_card(ui::Frame& frame, Language language, const CardInput& in, bool& close) {
  const Palette& p = current_palette();
  ui::FrameStyle style;
  style.fill = to_u32(p.surface);
  style.stroke = to_u32(p.border);
  style.stroke_width = 1;
  style.rounding = 6;
  style.padding = ImVec2(16, 16);
  ui::begin_framed(style);
  about_card_body(frame, language, in, close);
  ui::end_framed();
}

void event_caption_card(ui::Frame& frame, float width, const EventCaption& caption) {
  const Palette& p = current_palette();
  ui::FrameStyle style;
  style.fill = to_u32(p.surface);
  style.stroke = to_u32(caption.warning ? p.warning : p.border);
  style.stroke_width = 1;
  style.rounding = 6;
  style.padding = ImVec2(12, 8);
  ui::begin_framed(style);
  // Takes off the 12 of padding on each side: a caption 640 wide leaves 616 for text. As in the
  // card, the empty item below holds that width.
  const float inner = std::max(width - 24, 1.0f);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  ImGui::Dummy(ImVec2(inner, 0));
  label(frame, caption.line, 13, caption.warning ? p.warning : p.text);
  if (!caption.message.empty()) label(frame, caption.message, 11, p.text_weak);
  if (caption.note) label(frame, *caption.note, 11, p.text_weak);
  ImGui::PopTextWrapPos();
  ui::end_framed();
}

// [SECTION] The map under everything

struct OverlayOut {
  // Empty when no event is held or no map is there, and then no caption window is opened. The
  // texts are owned here, so they do not depend on the queue.
  std::optional<EventCaption> caption;
  bool paused = false;
};

OverlayOut live_map_overlay(ui::Frame& frame, Language language, const MapRect& rect,
                            LiveMapMode mode, AboutLive& live, double now) {
  OverlayOut out;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The window itself has no background, so this fill is what hides the application below.
  list->AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y),
                      to_u32(current_palette().background));
  if (mode == LiveMapMode::Loading || mode == LiveMapMode::NoMap) {
    // Nothing under the page reacts while the map is not there.
    ImGui::SetCursorScreenPos(ImVec2(rect.min_x, rect.min_y));
    // ImGui does not accept an invisible button of zero size, hence the minimum of 1. Returning
    // here also leaves the queue alone, so events wait until there is a map.
    ImGui::InvisibleButton("about-overlay-block", ImVec2(std::max(rect.max_x - rect.min_x, 1.0f),
                                                         std::max(rect.max_y - rect.min_y, 1.0f)));
    return out;
  }
  // While the map is Building the queue gets no map: a held event can still run out, but no new
  // one starts.
  const GraphMapPanel* ready = mode == LiveMapMode::Ready ? &live.map.panel : nullptr;
  const LiveFocus focus = advance_live_events(live.queue, ready, event_owner_resolver, now);
  if (focus.event) {
    // focus.event points into live.queue, so the caption is made before the queue can change
    // again.
    out.caption = event_caption(language, *focus.event, focus.focus_node.has_value());
  }
  out.paused = focus.paused;
  ShowcaseInput input;
  input.focus = focus.focus_node;
  input.focus_progress = focus.focus_weight;
  input.resume_blend = focus.follow_weight;
  input.clock = static_cast<float>(now);
  input.paused = focus.paused;
  if (graph_showcase(live.map, frame, language, rect, input)) {
    // Each frame in which graph_showcase returns true moves the end of the pause forward. The
    // focus for this frame is already worked out, so the pause shows from the next one.
    live.queue.paused_until = now + live_pause_seconds;
  }
  return out;
}

void load_logo(ui::Frame& frame, AboutState& state) {
  const std::string_view png = asset_logo_png();
  auto image = ui::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  // A failed decode or upload leaves state.logo empty, and the card is then laid out without an
  // image.
  if (!image) return;
  auto texture = ui::upload_texture(*image, frame.textures);
  if (texture) state.logo = std::move(*texture);
}

}  // namespace

// [SECTION] Texts

std::string compact_text(std::string_view input, std::size_t n) {
  std::string out;
  std::size_t scalars = 0;
  bool gap = false;
  std::vector<std::size_t> starts;  // byte offset of each scalar in `out`
  while (!input.empty()) {
    const text::Utf8Step step = text::decode_utf8_step(input);
    // At least one byte is taken per step, so the loop ends on any input.
    const std::size_t length = std::max<std::size_t>(step.length, 1);
    // Bytes that do not decode are never white space: they are copied as they came, and each step
    // counts as one character.
    if (step.valid && text::is_white_space(step.scalar)) {
      // A space is only noted here and written before the next character, so leading and trailing
      // white space vanish.
      gap = !out.empty();
    } else {
      if (gap) {
        starts.push_back(out.size());
        out.push_back(' ');
        ++scalars;
        gap = false;
      }
      starts.push_back(out.size());
      out.append(input.substr(0, length));
      ++scalars;
    }
    input.remove_prefix(std::min(length, input.size()));
  }
  if (scalars <= n) return out;
  if (n == 0) return {};
  // Cuts where character n begins, to leave room for the ellipsis. "ab  cdef" with n = 5 becomes
  // "ab cdef", seven characters; starts[4] is 4, so "ab c" stays and the ellipsis is the fifth.
  out.resize(starts[n - 1]);
  out += "\u2026";
  return out;
}

EventCaption event_caption(Language language, const FeedEvent& event, bool has_focus_node) {
  EventCaption caption;
  // Reads "Pod default/web-1" with a namespace and "Node worker-1" without one.
  const std::string object = event.namespace_name
                                 ? event.kind + " " + *event.namespace_name + "/" + event.name
                                 : event.kind + " " + event.name;
  caption.line = tr_format(
      tr(language, "aboutLiveEventLine"),
      {{"time", format_local_time(event.time)}, {"reason", event.reason}, {"object", object}});
  // A count of 1 is the normal case and adds nothing to the line.
  if (event.count >= 2) {
    caption.line += " " + tr_format(tr(language, "aboutLiveRepeated"),
                                    {{"count", std::to_string(event.count)}});
  }
  caption.message = compact_text(event.message, 160);
  if (!has_focus_node) caption.note = std::string(tr(language, "aboutLiveNotOnMap"));
  caption.warning = event.warning;
  return caption;
}

float about_caption_width(float window_width) {
  // A window 500 wide gives 468 and one of 1000 gives the cap of 640. Below 232 the floor of 200
  // wins over the margins.
  return std::clamp(window_width - 2 * caption_margin, 200.0f, 640.0f);
}

float about_card_content_width(float window_width) {
  // The 64 covers 16 outside the card and 16 of padding on each side: a window 420 wide leaves
  // 356, and from 444 on it stays at 380.
  return std::clamp(window_width - 64.0f, 200.0f, 380.0f);
}

// [SECTION] The page

void about_page(ui::Frame& frame, Language language, AboutState& state,
                const std::optional<std::string>& context) {
  if (!state.open) {
    // Runs however `open` became false. Dropping the live part destroys the FeedHandle, which
    // tells the worker to stop.
    state.live.reset();
    return;
  }
  if (!state.logo_tried) {
    // Set before the attempt, so a logo that fails to load is not decoded again on every frame.
    state.logo_tried = true;
    load_logo(frame, state);
  }
  const bool opening = !state.live;
  if (opening) {
    auto repaint = std::make_shared<ui::UiHandle>(frame.ui);
    // The values follow the order of AboutLive's fields. `context` is used only here, so a later
    // change of it does not move a map that is already open.
    state.live.emplace(AboutLive{new_showcase_state(context, repaint, state.map_presets),
                                 std::nullopt,
                                 {},
                                 std::nullopt,
                                 frame.now});
  }
  AboutLive& live = *state.live;
  // Seconds since the page opened. Every time kept in the queue is on this clock, and a new
  // opening starts again from 0 with a new queue.
  const double now = std::chrono::duration<double>(frame.now - live.started).count();
  GraphMapPanel& map = live.map.panel;
  // The floor of 0 matters because a negative count cast to unsigned would turn into a huge one.
  map.reader.last_drawn_ms->store(static_cast<std::uint64_t>(std::max<std::int64_t>(
      0,
      std::chrono::duration_cast<std::chrono::milliseconds>(MapClock::now() - map.reader.created_at)
          .count())));
  // Both calls come before the context test and live_map_mode, so the rest of the frame works from
  // the state they leave.
  poll_graph_read(map);
  refresh_visible_graph(map);

  // The feed follows the context that the map's read reports. A feed that has ended keeps its
  // context, so it is not started again until that changes.
  if (map.latest && map.latest->context &&
      (!live.feed || live.feed->context() != *map.latest->context)) {
    // Destroying the old handle first sets its stop flag before the new worker starts.
    live.feed.reset();
    live.feed.emplace(
        spawn_event_feed(std::make_shared<ui::UiHandle>(frame.ui), *map.latest->context));
    live.events_error.reset();
  }
  if (live.feed) {
    // Takes everything that has arrived, without waiting. The last failure replaces earlier ones,
    // and any event after it clears it.
    while (auto message = live.feed->messages().try_recv()) {
      if (auto* error = std::get_if<std::string>(&*message)) {
        live.events_error = std::move(*error);
      } else {
        live.events_error.reset();
        push_live_event(live.queue, std::get<FeedEvent>(std::move(*message)), now);
      }
    }
  }

  const LiveMapMode mode = live_map_mode(map);
  const bool showing = mode == LiveMapMode::Building || mode == LiveMapMode::Ready;
  // About 30 frames a second while the map moves, one a second otherwise. New events need no
  // polling, since the feed asks for a repaint itself.
  frame.ui.request_repaint_after(showing ? std::chrono::milliseconds(33) : std::chrono::seconds(1),
                                 "about page");

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->Pos;
  const ImVec2 size = viewport->Size;
  const MapRect rect{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
  bool close = ui::consume_key(ui::Key::Escape);

  OverlayOut overlay;
  // Only on the first frame, so the page does not take focus back on each later one.
  if (opening) ImGui::SetNextWindowFocus();
  if (begin_area("###about-overlay", origin, ImVec2(0, 0), size)) {
    overlay = live_map_overlay(frame, language, rect, mode, live, now);
  }
  ImGui::End();

  // With a map the card's lower left corner is pinned 16 from the window's: at 1280 by 720 that is
  // (16, 704) with pivot (0, 1). Without one the card is centred.
  const ImVec2 card_anchor = showing ? ImVec2(origin.x + 16, origin.y + size.y - 16)
                                     : ImVec2(origin.x + size.x / 2, origin.y + size.y / 2);
  const ImVec2 card_pivot = showing ? ImVec2(0, 1) : ImVec2(0.5f, 0.5f);
  if (begin_area("###about-card", card_anchor, card_pivot, std::nullopt,
                 ImGuiWindowFlags_AlwaysAutoResize)) {
    const CardInput in{size.x, showing,        &state.logo,       &map,
                       mode,   overlay.paused, &live.events_error};
    about_card(frame, language, in, close);
  }
  ImGui::End();

  if (overlay.caption) {
    const float width = about_caption_width(size.x);
    if (begin_area("###about-caption", ImVec2(origin.x + size.x / 2, origin.y + caption_margin),
                   ImVec2(0.5f, 0), std::nullopt, ImGuiWindowFlags_AlwaysAutoResize)) {
      event_caption_card(frame, width, *overlay.caption);
    }
    ImGui::End();
  }

  // Done last, because `live` and `map` refer into state.live and the windows above still read
  // them.
  if (close) {
    state.open = false;
    state.live.reset();
  }
}

}  // namespace tarvelin::app

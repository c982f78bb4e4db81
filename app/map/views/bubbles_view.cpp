/*
 * Draws a bubble layout as nested circles under a pan-and-zoom camera and turns mouse input into
 * camera moves, selection and tooltips. The camera is kept in the panel between frames; the free
 * functions only compute cameras, hits and colours from their arguments. Each frame runs in a
 * fixed order: pending fit, sweep, drag, wheel, then one frozen camera for circles, hit test and
 * labels. The hit becomes the panel's hovered node, which the click and the tooltip then read, so
 * the hit test has to come before them.
 */
#include "app/map/views/bubbles_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/map/scene/scene3d.hpp"
#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/map/views/sweep.hpp"
#include "app/map/views/view_input.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

MapPoint view_centre(const MapRect& view) {
  return {(view.min_x + view.max_x) * 0.5f, (view.min_y + view.max_y) * 0.5f};
}

float clamp_zoom(float zoom) { return std::clamp(zoom, bubbles_zoom_min, bubbles_zoom_max); }

ImU32 imgui_colour(Rgba premultiplied) {
  return ImGui::ColorConvertFloat4ToU32(premultiplied_to_vec4(premultiplied));
}

// The 20 units of padding also keep both sides above zero for a circle of radius 0, so fit_bubbles
// takes its normal path.
MapRect stop_rect(const Bubble& b) {
  const float r = b.radius + 20.0f;
  return {b.x - r, b.y - r, b.x + r, b.y + r};
}

}  // namespace

// The tighter of the two axis ratios wins. A world of 1600 by 600 in a view of 848 by 648 gives
// 800/1600 = 0.5 and 600/600 = 1, so the zoom is 0.5. A small world that would give 2 is held at
// 1.25.
BubbleCamera fit_bubbles(const MapRect& world, const MapRect& view) {
  const float width = world.max_x - world.min_x;
  const float height = world.max_y - world.min_y;
  const MapPoint centre{(world.min_x + world.max_x) * 0.5f, (world.min_y + world.max_y) * 0.5f};
  // An infinite side would put the centre at infinity: it counts as unusable.
  if (width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)) {
    // A view narrower than the margin would give a negative ratio; the floor of 1 keeps it
    // positive.
    const float a = std::max(view.max_x - view.min_x - 48.0f, 1.0f) / width;
    const float b = std::max(view.max_y - view.min_y - 48.0f, 1.0f) / height;
    // fmin takes the other ratio when one is NaN.
    return {centre, std::clamp(std::fmin(a, b), 0.01f, 1.25f)};
  }
  // A world with no area, such as a single point, still has a usable centre, so it is shown at
  // zoom 1.
  if (std::isfinite(world.min_x) && std::isfinite(world.min_y) && std::isfinite(world.max_x) &&
      std::isfinite(world.max_y)) {
    return {centre, 1.0f};
  }
  return {MapPoint{0, 0}, 1.0f};
}

// Each leg rests on one circle for the hold time and then glides to the next in layout order. The
// camera follows from the elapsed time alone, so skipped frames do not shift the tour.
std::optional<BubbleCamera> bubble_sweep_camera(const BubbleLayout& layout, double started,
                                                double now, const MapRect& view) {
  std::vector<const Bubble*> stops;
  for (const Bubble& b : layout.circles) {
    if (b.level == BubbleLevel::Namespace) stops.push_back(&b);
  }
  if (stops.empty()) return std::nullopt;
  // A clock that reads earlier than the start counts as zero elapsed time and shows the first
  // stop.
  const auto elapsed = static_cast<float>(std::max(now - started, 0.0));
  const float leg = std::floor(elapsed / static_cast<float>(sweep_leg_seconds));
  const auto n = stops.size();
  // The tour wraps: with 3 stops, leg 7 goes from stop 1 to stop 2 and leg 8 from stop 2 back to
  // stop 0. With a single stop both ends are the same circle and the camera stands still.
  const auto current = static_cast<std::size_t>(std::fmod(leg, static_cast<float>(n)));
  const std::size_t next = (current + 1) % n;
  const float within = elapsed - static_cast<float>(sweep_leg_seconds) * leg;
  float e = 0;
  if (within > static_cast<float>(sweep_hold_seconds)) {
    // The glide takes two seconds after the hold. The smoothstep below starts and ends it at rest:
    // half a second in, h is 0.25 and e is 0.0625 * 2.5, about 0.16.
    const float h =
        std::clamp((within - static_cast<float>(sweep_hold_seconds)) * 0.5f, 0.0f, 1.0f);
    e = h * h * (3 - 2 * h);
  }
  const BubbleCamera a = fit_bubbles(stop_rect(*stops[current]), view);
  const BubbleCamera b = fit_bubbles(stop_rect(*stops[next]), view);
  BubbleCamera out;
  out.centre = {a.centre.x + (b.centre.x - a.centre.x) * e,
                a.centre.y + (b.centre.y - a.centre.y) * e};
  // Zoom is blended by ratio, not by difference, so the speed looks even: halfway from 0.25 to 1
  // is 0.5. The lower bound in fit_bubbles keeps the divisor above zero.
  out.zoom = clamp_zoom(a.zoom * std::pow(b.zoom / a.zoom, e));
  return out;
}

BubbleCamera bubble_zoom(BubbleCamera camera, float dy, float factor, MapPoint anchor,
                         const MapRect& view) {
  const MapPoint c = view_centre(view);
  // Keeps the world point under the anchor in place. With the anchor 100 points right of the
  // centre, going from zoom 1 to 2 moves the centre by 100 - 50 = 50 units, and the anchor still
  // shows the unit at +100. When the clamp leaves the zoom as it was, the two terms cancel and the
  // centre stays.
  auto zoom_to = [&](float zoom) {
    const float old = camera.zoom;
    camera.zoom = zoom;
    camera.centre.x += (anchor.x - c.x) / old - (anchor.x - c.x) / zoom;
    camera.centre.y += (anchor.y - c.y) / old - (anchor.y - c.y) / zoom;
  };
  if (dy != 0 && std::isfinite(dy)) {
    // The exponential makes equal scrolls up and down cancel. A scroll of 100 zooms by about 1.22,
    // and the cap makes everything beyond 250 act like 250, about 1.65.
    zoom_to(clamp_zoom(camera.zoom * std::exp(std::clamp(dy * 0.002f, -0.5f, 0.5f))));
  }
  if (factor != 1 && std::isfinite(factor) && factor > 0) zoom_to(clamp_zoom(camera.zoom * factor));
  return camera;
}

// Projects each circle to the screen with the same formula the drawing uses; the two have to stay
// in step or the pointer hits something other than what is seen.
std::optional<std::size_t> bubble_hit(const BubbleLayout& layout, const BubbleCamera& camera,
                                      const MapRect& view, MapPoint pointer) {
  const MapPoint c = view_centre(view);
  std::optional<std::size_t> hit;
  bool pod_hit = false;
  for (std::size_t i = 0; i < layout.circles.size(); ++i) {
    const Bubble& b = layout.circles[i];
    // The caller dereferences the index of the returned circle, so circles without one have to be
    // dropped here.
    if (!b.index || b.level == BubbleLevel::Namespace) continue;
    const float sx = (b.x - camera.centre.x) * camera.zoom + c.x;
    const float sy = (b.y - camera.centre.y) * camera.zoom + c.y;
    const float r = b.radius * camera.zoom;
    if (std::hypot(pointer.x - sx, pointer.y - sy) > r) continue;
    if (b.level == BubbleLevel::Pod) {
      // A pod replaces an earlier hit, including a cluster node, and the last pod is the one
      // painted on top.
      hit = i;
      pod_hit = true;
    } else if (!hit && !pod_hit) {
      hit = i;
    }
  }
  return hit;
}

Rgba scale_premultiplied(Rgba colour, float f) {
  auto channel = [f](std::uint8_t v) {
    // The clamp comes before the cast because converting an out-of-range float to a byte is
    // undefined. With f = 0.55 a channel of 200 becomes 110.
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

namespace {

struct BubbleLabelStyle {
  // Compared with the radius on screen, after zoom: a pod of radius 10 gets its name from zoom 2.
  float from_radius;
  float font_size;
  float offset;  // below the circle's top; 0 centres the label
  bool centred;
};

BubbleLabelStyle label_style(BubbleLevel level) {
  switch (level) {
    case BubbleLevel::Pod:
      return {20, 10, 0, true};
    case BubbleLevel::Namespace:
      return {26, 11, 4, false};
    case BubbleLevel::ClusterNode:
      break;
  }
  return {40, 13, 6, false};
}

}  // namespace

void graph_bubbles_view(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                        const MapRect& rect) {
  if (!latest_model(panel)) return;
  // Holding the shared pointer keeps the layout, and the raw model pointer taken from it below,
  // alive until the end of the call.
  const std::shared_ptr<const BubbleLayout> layout = ensure_bubble_layout(panel, language);
  const Palette& palette = current_palette();
  const ImGuiIO& io = ImGui::GetIO();

  const ImVec2 min(rect.min_x, rect.min_y), max(rect.max_x, rect.max_y);
  // ImGui does not accept an invisible button with a zero side, so a collapsed rectangle still
  // gets 1 point.
  const ImVec2 size(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f));
  ImGui::SetCursorScreenPos(min);
  ImGui::InvisibleButton("##graph-bubbles", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  // The zero threshold makes the first movement count, so a sweep stops as soon as the user pulls.
  const bool dragging = active && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) &&
                        ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f);
  // A release counts as a click only if the pointer stayed within the drag threshold for the whole
  // press; otherwise ending a pan would change the selection.
  const bool clicked =
      hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
      io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
  const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(min, max, true);
  list->AddRectFilled(min, max, to_u32(palette.background));

  if (panel.bubbles_fit_pending) {
    // The 20 units are world space and shrink with the zoom; the 48-point margin in fit_bubbles is
    // added on screen.
    MapRect world = layout->bounds;
    world.min_x -= 20;
    world.min_y -= 20;
    world.max_x += 20;
    world.max_y += 20;
    const BubbleCamera fit = fit_bubbles(world, rect);
    panel.bubbles_centre = fit.centre;
    panel.bubbles_zoom = fit.zoom;
    panel.bubbles_fit_pending = false;
  }
  // Has to come before the sweep step, which would otherwise overwrite the camera the user is
  // dragging.
  if (dragging || clicked) panel.sweep_started.reset();
  if (panel.sweep_started) {
    const double now = ImGui::GetTime();
    if (auto camera = bubble_sweep_camera(*layout, *panel.sweep_started, now, rect)) {
      panel.bubbles_centre = camera->centre;
      panel.bubbles_zoom = camera->zoom;
      // The sweep moves without any input, so each of its frames has to ask for the next.
      frame.ui.request_repaint("bubbles sweep");
    }
  }
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    // Dividing by the zoom keeps the grabbed point under the pointer: 30 screen points at zoom 0.5
    // move the centre by 60 units.
    panel.bubbles_centre.x -= io.MouseDelta.x / panel.bubbles_zoom;
    panel.bubbles_centre.y -= io.MouseDelta.y / panel.bubbles_zoom;
  }
  const bool pointer_known = ImGui::IsMousePosValid();
  if (hovered) {
    const MapWheel wheel = map_wheel(frame);
    // The sweep has already set this frame's camera, so the wheel takes over from where the tour
    // was.
    if (wheel.scroll_y != 0 || wheel.zoom_factor != 1) panel.sweep_started.reset();
    const MapPoint anchor = pointer_known
                                ? MapPoint{io.MousePos.x, io.MousePos.y}
                                : MapPoint{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
    const BubbleCamera zoomed = bubble_zoom({panel.bubbles_centre, panel.bubbles_zoom},
                                            wheel.scroll_y, wheel.zoom_factor, anchor, rect);
    panel.bubbles_centre = zoomed.centre;
    panel.bubbles_zoom = zoomed.zoom;
    consume_map_wheel();
  }

  // Copied once all input is applied, so circles, hit test and labels agree on one camera.
  const BubbleCamera camera{panel.bubbles_centre, panel.bubbles_zoom};
  const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  auto screen = [&](const Bubble& b) {
    return ImVec2((b.x - camera.centre.x) * camera.zoom + c.x,
                  (b.y - camera.centre.y) * camera.zoom + c.y);
  };
  // No hit test while a button is held. On the frame of the release the item is no longer active,
  // so a click still finds its circle.
  const bool hover_testing = hovered && pointer_known && !active;
  const auto* model = layout->model.get();
  std::optional<std::size_t> selected;
  // Looked up by id because the selection can come from another model, where the same index may
  // mean another node.
  if (model && panel.selected) selected = index_of_node_id(*model, *panel.selected);

  const ImU32 text = to_u32(palette.text);
  for (const Bubble& b : layout->circles) {
    const ImVec2 p = screen(b);
    const float r = b.radius * camera.zoom;
    // The margin of one radius keeps circles whose centre is outside but whose edge still reaches
    // into the view.
    if (p.x < min.x - r || p.x > max.x + r || p.y < min.y - r || p.y > max.y + r) continue;
    const Rgba status = status_colour(palette, b.status);
    const bool bad = b.status < 2;
    switch (b.level) {
      case BubbleLevel::Pod:
        list->AddCircleFilled(p, r, imgui_colour(scale_premultiplied(status, bad ? 0.85f : 0.55f)));
        list->AddCircle(p, r, to_u32(status), 0, 1.0f);
        // The first test matters: a circle without an index would compare equal to an empty
        // selection.
        if (selected && b.index == selected) list->AddCircle(p, r + 3, text, 0, 1.5f);
        break;
      case BubbleLevel::Namespace:
        list->AddCircleFilled(p, r, to_u32(palette.raised));
        list->AddCircle(
            p, r, bad ? imgui_colour(scale_premultiplied(status, 0.8f)) : to_u32(palette.border), 0,
            1.0f);
        break;
      case BubbleLevel::ClusterNode:
        list->AddCircleFilled(p, r, to_u32(palette.surface));
        list->AddCircle(p, r, bad ? to_u32(status) : to_u32(palette.border), 0, 1.5f);
        break;
    }
  }
  std::optional<std::size_t> hit;
  if (hover_testing) hit = bubble_hit(*layout, camera, rect, {io.MousePos.x, io.MousePos.y});

  for (const Bubble& b : layout->circles) {
    const ImVec2 p = screen(b);
    // Names are tested by the centre alone, so a circle that is only partly in view can be painted
    // without its name.
    if (p.x < min.x || p.x > max.x || p.y < min.y || p.y > max.y) continue;
    const float r = b.radius * camera.zoom;
    const BubbleLabelStyle style = label_style(b.level);
    if (r < style.from_radius) continue;
    // The name may fill 80 percent of the diameter at about 0.62 of the font size per character:
    // radius 40 at size 10 gives 64 / 6.2, so 10 characters. Tiny results are raised to 3.
    const auto chars =
        static_cast<std::size_t>(std::max(r * 2 * 0.8f / (style.font_size * 0.62f), 3.0f));
    const std::string label = truncate_with_ellipsis(b.label, chars);
    ImFont* font = frame.fonts.get(platform::ui::FontStyle::Mono, style.font_size);
    if (!font) continue;
    const ImVec2 extent =
        font->CalcTextSizeA(style.font_size, FLT_MAX, 0, label.data(), label.data() + label.size());
    const ImVec2 at = style.centred ? ImVec2(p.x - extent.x * 0.5f, p.y - extent.y * 0.5f)
                                    : ImVec2(p.x - extent.x * 0.5f, p.y - r + style.offset);
    list->AddText(font, style.font_size, at,
                  b.level == BubbleLevel::Pod ? IM_COL32(255, 255, 255, 255) : text, label.data(),
                  label.data() + label.size());
  }

  {
    const std::string_view legend = tr(language, "graphBubblesLegend");
    ImFont* font = frame.fonts.get(platform::ui::FontStyle::Regular, 11);
    if (font) {
      const ImVec2 extent =
          font->CalcTextSizeA(11, FLT_MAX, 0, legend.data(), legend.data() + legend.size());
      const ImVec2 at(max.x - extent.x - 10, max.y - extent.y - 10);
      list->AddRectFilled(ImVec2(at.x - 4, at.y - 4),
                          ImVec2(at.x + extent.x + 4, at.y + extent.y + 4),
                          imgui_colour(scale_premultiplied(palette.background, 0.85f)), 3);
      list->AddText(font, 11, at, to_u32(palette.text_weak), legend.data(),
                    legend.data() + legend.size());
    }
  }
  list->PopClipRect();

  if (hit && model) {
    // The index is present because bubble_hit skips circles without one.
    panel.hovered = MapNodeRef{layout->model, *layout->circles[*hit].index};
  } else {
    panel.hovered.reset();
  }
  if (clicked) select_node(panel, panel.hovered);
  if (double_clicked && panel.hovered) {
    if (auto object = node_object_ref(*panel.hovered)) {
      graph_map_actions(frame.memory, graph_map_action(GraphMapAction::Code::Open, *object));
    }
  }
  if (panel.hovered && model) {
    ImGui::BeginTooltip();
    graph_card_pod_summary(frame, language, *model, panel.hovered->index);
    ImGui::EndTooltip();
  }
}

}  // namespace tarvelin::app

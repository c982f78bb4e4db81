/*
 * Draws one frame of the 3D map and applies pointer and keyboard input to it. graph_view_3d fills
 * a View3d step by step, and later steps read what earlier ones stored, so the order is fixed:
 * scene, camera, input, projection, GPU geometry, then the ImGui overlay. Geometry and overlay use
 * the same matrix, which keeps labels, rings and icons on their spheres. The camera comes from the
 * panel at the start and goes back at the end, unless a reset drops it. In the showcase the frame
 * ends before clicks, menu and controls.
 */
#include "app/map/views/view_3d.hpp"

// Index of this file
// [SECTION] Vector and drawing helpers
// [SECTION] Selection and figures
// [SECTION] Frame state
// [SECTION] Scene, camera and input
// [SECTION] The GPU scene
// [SECTION] Traffic labels and rings
// [SECTION] Hover, labels and legends
// [SECTION] Clicks and the node menu
// [SECTION] Axes, hint and pinned card
// [SECTION] The view

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "app/map/model/map_views.hpp"
#include "app/map/scene/gpu3d.hpp"
#include "app/map/scene/kind_icons.hpp"
#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_overlay.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/map/views/sweep.hpp"
#include "app/map/views/view_input.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::app {

namespace {

// [SECTION] Vector and drawing helpers

namespace ui = platform::ui;

// OpenPopup, BeginPopup and IsPopupOpen must use this same id in the same window, since ImGui
// hashes it with the window's id stack.
constexpr const char* menu_id = "##graph-3d-menu";

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float length(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
// Perpendicular to both inputs, and zero when they are parallel; add_lines tests for that case.
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Replaces the colour's own alpha instead of scaling it.
Colour4 with_alpha(Rgba c, float a) {
  Colour4 out = colour4(c);
  out[3] = a;
  return out;
}

ImU32 imgui_colour(const Colour4& c) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
}

// A palette colour with all four channels scaled: premultiplied, so ImGui
// gets its straight form.
ImU32 scaled(Rgba c, float f) {
  const Colour4 p = colour4(c);
  return imgui_colour(straight_alpha({p[0] * f, p[1] * f, p[2] * f, p[3] * f}));
}

void line(Graph3dFrame& frame, const Vec3& a, const Vec3& b, const Colour4& c) {
  add_line(frame, LineVertex{a, c}, LineVertex{b, c});
}

// One drawn link with a traffic figure. add_lines creates these just for links whose two ends have
// spheres, so later steps dereference sphere_of for them without a check.
struct TrafficLink {
  std::size_t link = 0;
  double traffic = 0;
  float weight = 0;
  Rgba base;  // danger or accent, unblended
  // 2 when no highlight is active, 1 when both ends are highlighted, 0 when the link is dimmed.
  int highlight = 2;
};

// A label waiting for placement. Its rect includes 16 points at the left for the icon. The
// priority also picks the font when drawn: 2, which group frames get, uses mono13, the others
// mono11.
struct Label {
  std::string text;
  std::string kind;
  MapRect rect;
  ImU32 colour = 0;
  std::uint8_t priority = 3;
  float font_size = 11;
};

ImFont* font_of(ui::Frame& frame, ui::FontStyle style, float size) {
  return frame.fonts.get(style, size);
}

ImVec2 text_size(ImFont* font, float size, std::string_view text) {
  // Without a font the text measures zero and draw_text draws nothing, so callers need no check of
  // their own.
  if (!font) return ImVec2(0, 0);
  // The end pointer is passed because a string_view need not end in a null character.
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* list, ImFont* font, float size, ImVec2 at, ImU32 colour,
               std::string_view text) {
  if (!font) return;
  list->AddText(font, size, at, colour, text.data(), text.data() + text.size());
}

void draw_icon(ui::Frame& frame, KindIconCache& icons, ImDrawList* list, std::string_view kind,
               ImVec2 centre, float side, ImU32 tint) {
  const auto texture = kind_icon_texture(icons, frame, kind, side);
  // A kind without a texture is left without an icon; the space reserved in a label stays.
  if (!texture) return;
  const float h = side * 0.5f;
  list->AddImage(*texture, ImVec2(centre.x - h, centre.y - h), ImVec2(centre.x + h, centre.y + h),
                 ImVec2(0, 0), ImVec2(1, 1), tint);
}

// A point's screen position when it lies in front of the camera.
std::optional<ImVec2> project_point(const std::array<float, 16>& m, const Vec3& p,
                                    const MapRect& rect) {
  // Just x, y and the visible flag are read from the result, so the radius is 0 and the point also
  // serves as the eye argument.
  const ProjectedSphere s = project_sphere(m, p, p, 0, rect);
  if (!s.visible) return std::nullopt;
  return ImVec2(s.x, s.y);
}

bool inside(const MapRect& rect, ImVec2 p) {
  // The edges count as inside. A point in front of the camera can still project outside the
  // rectangle, so callers test both.
  return p.x >= rect.min_x && p.x <= rect.max_x && p.y >= rect.min_y && p.y <= rect.max_y;
}

// [SECTION] Selection and figures

// The selection's highlight for the layout's model, which can be older than the newest.
NodeMask layout_highlight(GraphMapPanel& panel, const GraphModel& layout_model) {
  const NodeMask* mask = selection_highlight(panel);
  // An empty mask means no highlight at all, and graph_view_3d derives highlight_active from that.
  if (!mask) return {};
  const ModelPair* latest = latest_model(panel);
  // The mask is indexed by the newest model; when the layout uses that very model, it fits as it
  // is.
  if (latest && latest->model.get() == &layout_model) return *mask;
  NodeMask out(layout_model.nodes.size(), false);
  for (std::size_t i = 0; i < layout_model.nodes.size(); ++i) {
    // Indices differ between models, so the nodes are matched by id. A node that the newest model
    // no longer holds stays false and is drawn dimmed.
    const auto at =
        latest ? index_of_node_id(*latest->model, layout_model.nodes[i].id) : std::nullopt;
    if (at && *at < mask->size()) out[i] = (*mask)[*at];
  }
  return out;
}

// Selects the node a reference names, when the newest model holds it.
void select_from(GraphMapPanel& panel, const std::optional<MapNodeRef>& ref) {
  const ModelPair* latest = latest_model(panel);
  // An empty reference, as from a click beside the nodes, clears the selection, and so does a node
  // that has gone from the newest model.
  if (!ref || !latest || !resolve_node(*ref, *latest->model)) {
    panel.selected.reset();
    return;
  }
  select_node(panel, ref);
}

std::string figure_text(SizeMode mode, Language language, double value) {
  switch (mode) {
    case SizeMode::Cpu:
      return format_graph_cpu(tr(language, "graphCores"), value);
    case SizeMode::Network:
      return format_graph_bytes(value) + "/s";
    case SizeMode::Memory:
      return format_graph_bytes(value);
    case SizeMode::Kind:
      // This mode has no figure, so the text stays empty.
      break;
  }
  return {};
}

// [SECTION] Frame state

// The frame's locals that its steps share, filled in drawing order.
struct View3d {
  // graph_view_3d sets these members with designated initialisers, which C++ requires in
  // declaration order; moving a member means moving its initialiser too.
  ui::Frame& frame;
  Language language;
  GraphMapPanel& panel;
  const MapRect& rect;
  const GraphLayout& layout;
  // Shares ownership of the model that the reference below points into, and is copied into
  // panel.hovered so that the hovered node keeps its model.
  std::shared_ptr<const GraphModel> model_ptr;
  const GraphModel& model;
  std::optional<std::size_t> selected;
  // Indexed by the layout model's nodes; empty when nothing is highlighted.
  NodeMask highlight;
  bool highlight_active = false;
  const Palette& palette;
  Colour4 background{};
  const ImGuiIO& io;
  double now = 0;
  KindIconCache& icons;
  Scene3d scene{};
  std::vector<CityBox> city{};
  // The distance at which the whole scene fits, the measure for the zoom preset, click flights and
  // the test for close labels.
  float fit = 0;
  OrbitCamera camera{};
  ImVec2 min{}, max{};
  float width = 1, height = 1;
  std::array<float, 16> m{};
  Vec3 eye{};
  // Framebuffer pixels per ImGui point.
  float ppp = 1;
  bool traffic_view = false;
  // The scale for all traffic weights, so add_lines completes it before it computes the first
  // weight.
  double largest_traffic = 0;
  std::vector<TrafficLink> traffic{};
  // Parallel to scene.spheres: entry i is the screen image of sphere i.
  std::vector<ProjectedSphere> projected{};
  ImFont* mono11 = nullptr;
  ImFont* mono13 = nullptr;
  ImFont* prose11 = nullptr;

  bool dimmed(std::size_t node) const {
    // With a highlight active, a node beyond the end of the mask counts as dimmed.
    return highlight_active && !(node < highlight.size() && highlight[node]);
  }
  std::uint8_t rank_of(std::size_t node) const {
    // A node without a recorded rank gets 2, which is neither an error nor a warning in the
    // colours here.
    return node < model.status_ranks.size() ? model.status_ranks[node] : std::uint8_t{2};
  }
  const SceneSphere* sphere_of(std::size_t node) const {
    // Null for a node that has no sphere. The pointer leads into scene.spheres and holds until
    // build_scene replaces the scene.
    if (node >= scene.node_sphere.size() || !scene.node_sphere[node]) return nullptr;
    return &scene.spheres[*scene.node_sphere[node]];
  }
};

// The pointer's state for one frame, sampled once in claim_rect so that camera, picking and clicks
// work from the same facts.
struct Pointer3d {
  bool hovered = false;
  bool under_pointer = false;  // also while the node menu blocks hovering
  bool dragging = false;
  bool clicked = false;
  bool double_clicked = false;
  bool secondary_clicked = false;
  bool pointer_known = false;
};

// [SECTION] Scene, camera and input

// Scene, and in the city the buildings; spheres then only pick and carry labels.
void build_scene(View3d& v) {
  v.scene = build_scene3d(v.model.nodes, v.model.status_ranks, v.layout.base, v.panel.size_mode);
  if (!v.panel.city) return;
  v.city = build_city_boxes(v.model.nodes, v.layout.base.positions);
  for (const CityBox& box : v.city) {
    // A building whose node has no sphere is still drawn, but cannot be picked or labelled.
    if (box.node >= v.scene.node_sphere.size() || !v.scene.node_sphere[box.node]) continue;
    SceneSphere& s = v.scene.spheres[*v.scene.node_sphere[box.node]];
    s.centre = box.centre;
    // The larger of half the width and half the height, so the pick sphere reaches the farther of
    // those two faces.
    s.radius = std::max(box.half[0], box.half[1]);
    // In the city the figure is the memory, whatever the size mode says.
    s.has_figure = box.has_memory;
    s.figure = box.memory;
    s.has_ring = false;
    s.has_dashed = false;
  }
}

// Camera start and the zoom preset.
void start_camera(View3d& v) {
  // There is no stored camera on the first frame or after a reset, and the default one frames the
  // whole scene.
  v.camera = v.panel.camera3d.value_or(default_camera(v.scene.centre, v.scene.radius));
  // The zoom preset waits until the selection preset is used up and the layout is complete,
  // because it aims at the selected node's final place. It is cleared at once, so it applies a
  // single time.
  if (v.panel.zoom_preset && !v.panel.select_preset && !v.layout.partial) {
    const float factor = *v.panel.zoom_preset;
    v.panel.zoom_preset.reset();
    if (v.selected) {
      if (const SceneSphere* s = v.sphere_of(*v.selected)) v.camera.target = s->centre;
    }
    // With a fit of 40, factor 2 gives distance 20. The floor of 0.1 limits the distance to ten
    // times the fit and avoids dividing by zero.
    v.camera.distance = v.fit / std::max(factor, 0.1f);
  }
}

Pointer3d claim_rect(View3d& v) {
  const ImGuiIO& io = v.io;
  ImGui::SetCursorScreenPos(v.min);
  // Claims the three mouse buttons for the map. The IsItem calls below refer to the last item, so
  // nothing may be submitted between them and this button.
  ImGui::InvisibleButton("##graph-3d", ImVec2(v.width, v.height),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  Pointer3d p;
  p.hovered = ImGui::IsItemHovered();
  // The node menu blocks hovering; Escape over the map still closes it.
  p.under_pointer = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
  const bool active = ImGui::IsItemActive();
  // Requiring the active item means that a drag which began elsewhere and enters the map does not
  // move the camera.
  p.dragging = active && (ImGui::IsMouseDragging(ImGuiMouseButton_Left) ||
                          ImGui::IsMouseDragging(ImGuiMouseButton_Right) ||
                          ImGui::IsMouseDragging(ImGuiMouseButton_Middle));
  // ImGui keeps the drag distance squared, so the threshold is squared too.
  const float threshold2 = io.MouseDragThreshold * io.MouseDragThreshold;
  // A release counts as a click if the pointer stayed within the threshold since the press; the
  // end of an orbit drag thus selects nothing.
  p.clicked = p.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
              io.MouseDragMaxDistanceSqr[0] < threshold2;
  p.double_clicked = p.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  p.secondary_clicked = p.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
                        io.MouseDragMaxDistanceSqr[1] < threshold2;
  p.pointer_known = ImGui::IsMousePosValid();
  return p;
}

// Sweep camera, then the input steps. True when Escape closed the selection.
bool sweep_and_input(View3d& v, const Pointer3d& pointer) {
  GraphMapPanel& panel = v.panel;
  const ImGuiIO& io = v.io;
  // Collects the camera, a running flight and the sweep flag, which the steps below change; the
  // results go back to the view and the panel afterwards.
  CameraFrame step{v.camera, panel.camera_flight, panel.sweep_started.has_value(), false};
  // The showcase steers its own camera, so no tour runs there.
  if (panel.sweep_started && !panel.showcase) {
    std::vector<SweepFrame> frames;
    frames.reserve(v.layout.base.groups.size());
    for (const GroupFrame& g : v.layout.base.groups) {
      // One entry per group in the same order, so the leg's indices are group indices. Skipping
      // empty groups here would shift them; sweep_leg_at does the filtering.
      frames.push_back({g.rect.min_x, g.rect.min_y, g.rect.max_x, g.rect.max_y, g.members.size()});
    }
    if (const auto leg = sweep_leg_at(panel.sweep_started, v.now, frames)) {
      auto framing = [&](std::size_t index) {
        for (const SceneFrame& f : v.scene.frames) {
          // Scene frames carry their group's index, and that index, not the position in the list,
          // is what the leg names.
          if (f.index != index) continue;
          const float half_diagonal = std::hypot(f.x1 - f.x0, f.z1 - f.z0) * 0.5f;
          // Centre and half diagonal of the frame: 6 by 8 gives radius 5. The minimum of 4 keeps
          // the camera from closing in on a tiny group.
          return std::pair<Vec3, float>{Vec3{(f.x0 + f.x1) * 0.5f, 0, (f.z0 + f.z1) * 0.5f},
                                        std::max(half_diagonal, 4.0f)};
        }
        // A group without a frame in the scene is shown as the whole scene.
        return std::pair<Vec3, float>{v.scene.centre, v.scene.radius};
      };
      const auto [from_centre, from_radius] = framing(leg->from);
      const auto [to_centre, to_radius] = framing(leg->to);
      step.camera =
          sweep_camera(step.camera, from_centre, from_radius, to_centre, to_radius, leg->progress);
      // The tour is driven by the clock and would stand still without a further frame.
      step.repaint = true;
    }
  }
  // Away from the map the wheel reads as empty, so scrolling another widget does not zoom.
  const MapWheel wheel = pointer.hovered ? map_wheel(v.frame) : MapWheel{};
  CameraInput input;
  input.dragging = pointer.dragging;
  input.clicked = pointer.clicked;
  input.primary_down = io.MouseDown[0];
  input.secondary_down = io.MouseDown[1];
  input.middle_down = io.MouseDown[2];
  input.shift = io.KeyShift;
  input.dx = io.MouseDelta.x;
  input.dy = io.MouseDelta.y;
  input.hovered = pointer.hovered;
  input.scroll_y = wheel.scroll_y;
  input.zoom_factor = wheel.zoom_factor;
  if (pointer.pointer_known) input.pointer = std::array<float, 2>{io.MousePos.x, io.MousePos.y};
  input.dt = io.DeltaTime;
  input.now = v.now;
  input.rotate = panel.rotate;
  input.showcase = panel.showcase;
  input.rect = ScreenRect{v.min.x, v.min.y, v.min.x + v.width, v.min.y + v.height};
  // Runs after the sweep, so the user's input acts on the toured camera and can end the tour
  // through sweep_running.
  camera_input_steps(step, input, v.scene.radius);
  // The wheel is consumed after map_wheel has read it above.
  if (pointer.hovered) consume_map_wheel();
  v.camera = step.camera;
  panel.camera_flight = step.flight;
  if (!step.sweep_running) panel.sweep_started.reset();
  // The node menu acts on the selected object; it goes with the selection.
  const bool escape = pointer.under_pointer && !panel.showcase && ui::key_pressed(ui::Key::Escape);
  if (escape) {
    panel.selected.reset();
    panel.menu_target.reset();
  }
  if (step.repaint) v.frame.ui.request_repaint("3d camera");
  return escape;
}

// [SECTION] The GPU scene

// Lines: frames, links, traffic bands, stems.
void add_lines(View3d& v, Graph3dFrame& gpu) {
  // Needs v.eye and v.ppp, and fills the traffic list that the dots and the traffic labels read
  // later.
  const Palette& palette = v.palette;
  const GraphModel& model = v.model;
  const GraphLayout& layout = v.layout;
  for (const SceneFrame& f : v.scene.frames) {
    // A frame without problem data gets 3 and thus the plain border colour.
    const std::uint8_t worst =
        f.index < layout.frame_problems.size() ? layout.frame_problems[f.index].worst : 3;
    const Colour4 c = worst == 0   ? with_alpha(palette.error, 0.55f)
                      : worst == 1 ? with_alpha(palette.warning, 0.55f)
                                   : with_alpha(palette.border, 0.9f);
    const float y = scene_ground_y;
    line(gpu, {f.x0, y, f.z0}, {f.x1, y, f.z0}, c);
    line(gpu, {f.x1, y, f.z0}, {f.x1, y, f.z1}, c);
    line(gpu, {f.x1, y, f.z1}, {f.x0, y, f.z1}, c);
    line(gpu, {f.x0, y, f.z1}, {f.x0, y, f.z0}, c);
  }
  v.traffic_view = v.panel.filter.view == GraphView::TrafficPath;
  if (v.traffic_view) {
    // A first pass for the maximum, because each weight in the second pass is relative to it.
    // Links without two spheres are not drawn and must not set the scale.
    for (std::size_t i = 0; i < model.links.size() && i < layout.route_figures.size(); ++i) {
      const auto& figure = layout.route_figures[i];
      if (figure && v.sphere_of(model.links[i].from) && v.sphere_of(model.links[i].to)) {
        v.largest_traffic = std::max(v.largest_traffic, figure->traffic);
      }
    }
  }
  for (std::size_t i = 0; i < model.links.size(); ++i) {
    const ModelLink& link = model.links[i];
    if (link.relation == Relation::Contains) continue;
    const SceneSphere* a = v.sphere_of(link.from);
    const SceneSphere* b = v.sphere_of(link.to);
    if (!a || !b) continue;
    // The class stored later as TrafficLink::highlight. One dimmed end is enough to dim the link.
    const int cls = !v.highlight_active ? 2 : (!v.dimmed(link.from) && !v.dimmed(link.to)) ? 1 : 0;
    // Null outside the traffic view or for a link without a figure; such a link is drawn as a
    // single thin line.
    const std::optional<RouteFigure>* figure =
        v.traffic_view && i < layout.route_figures.size() && layout.route_figures[i]
            ? &layout.route_figures[i]
            : nullptr;
    if (!figure) {
      const Colour4 c = cls == 2   ? with_alpha(palette.text_weak,
                                              link.relation == Relation::Schedules ? 0.12f : 0.35f)
                        : cls == 1 ? with_alpha(palette.text, 0.9f)
                                   : with_alpha(palette.text_weak, 0.06f);
      line(gpu, a->centre, b->centre, c);
      continue;
    }
    const double value = (*figure)->traffic;
    const float w = traffic_weight(value, v.largest_traffic);
    // One or more errors turn the link to the error colour, whatever its traffic.
    const Rgba base = (*figure)->errors > 0 ? palette.error : palette.accent;
    const Colour4 c = mix_colour(colour4(base), v.background, cls == 0 ? 0.85f : 0.5f);
    const Vec3 mid = mul(add(a->centre, b->centre), 0.5f);
    // Perpendicular to both the link and the line of sight, so the strands spread sideways on
    // screen and the band faces the camera.
    Vec3 n = cross(sub(b->centre, a->centre), sub(v.eye, mid));
    const float n_len = length(n);
    // Near zero when the link points at the eye or its ends coincide. There is no sideways
    // direction then, and normalising would divide by zero.
    if (n_len <= 1e-6f) {
      line(gpu, a->centre, b->centre, c);
    } else {
      n = mul(n, 1.0f / n_len);
      // Scene units per screen point at each end. Scaling the offsets separately keeps the band
      // equally wide on screen although one end is farther away: 4 points at 20 points per unit
      // are 0.2 units.
      const float sa = 1.0f / points_per_unit(length(sub(a->centre, v.eye)), v.height);
      const float sb = 1.0f / points_per_unit(length(sub(b->centre, v.eye)), v.height);
      // The width runs from 1.2 points at weight 0 to 9 at weight 1. The second value is 0.8
      // framebuffer pixels, expressed in points.
      for (const float o : strand_offsets(w * 7.8f + 1.2f, 0.8f / v.ppp)) {
        line(gpu, add(a->centre, mul(n, o * sa)), add(b->centre, mul(n, o * sb)), c);
      }
    }
    // Recorded for the single-line case as well, so such a link still gets its dots and label.
    v.traffic.push_back({i, value, w, base, cls});
  }
  if (!v.panel.city) {
    for (const SceneSphere& s : v.scene.spheres) {
      // Stems join raised spheres to the ground; a sphere at height 0 or below needs none.
      if (!(s.centre[1] > 0)) continue;
      line(gpu, {s.centre[0], scene_ground_y, s.centre[2]}, s.centre,
           with_alpha(status_colour(palette, v.rank_of(s.node)), v.dimmed(s.node) ? 0.12f : 0.55f));
    }
  }
}

// Buildings.
void add_buildings(const View3d& v, Graph3dFrame& gpu) {
  for (const CityBox& box : v.city) {
    // The boxes were built from this same node list, so box.node is a valid index.
    const Colour4 c = building_colour(v.palette, v.model.nodes[box.node], v.rank_of(box.node),
                                      v.dimmed(box.node));
    add_box(gpu, BoxInstance{{box.centre[0], box.centre[1], box.centre[2], 0},
                             {box.half[0], box.half[1], box.half[2], 0},
                             straight_alpha(c)});
  }
}

// Traffic dots. True when any moves, so the frame repaints.
bool add_traffic_dots(const View3d& v, Graph3dFrame& gpu) {
  bool dots = false;
  // A dot crosses its link in 2.4 seconds, whatever the link's length.
  const auto t = static_cast<float>(v.now / 2.4);
  std::size_t k = 0;
  for (const TrafficLink& tl : v.traffic) {
    if (!(tl.traffic > 0)) continue;
    // Counted before the overlap test below, so that two spheres touching on one link do not shift
    // the phase of the links after it.
    const std::size_t record = k++;
    const SceneSphere& a = *v.sphere_of(v.model.links[tl.link].from);
    const SceneSphere& b = *v.sphere_of(v.model.links[tl.link].to);
    const Vec3 ab = sub(b.centre, a.centre);
    const float d = length(ab);
    // Touching or overlapping spheres leave no gap for a dot to cross.
    if (!(d > a.radius + b.radius)) continue;
    // Steps of 0.618034 spread the starting phases: records 0, 1 and 2 start at 0, 0.618 and
    // 0.236, so the links do not pulse together.
    const float fk = static_cast<float>(record) * 0.618034f;
    const float phase_raw = (fk - std::floor(fk)) + t;
    const float phase = phase_raw - std::floor(phase_raw);
    // One dot at weight 0, four at 0.5 and seven at 1.
    const int n = static_cast<int>(std::lround(tl.weight * 6.0f)) + 1;
    const Vec3 dir = mul(ab, 1.0f / d);
    const Vec3 start = add(a.centre, mul(dir, a.radius));
    // Dots run from surface to surface: centres 10 apart with radii 1 and 2 leave 7.
    const float len = d - a.radius - b.radius;
    Colour4 c = mix_colour(colour4(tl.base), {1, 1, 1, 1}, 0.35f);
    if (tl.highlight == 0) c = mix_colour(c, v.background, 0.75f);
    for (int i = 0; i < n; ++i) {
      // The dots sit 1/n apart, and dropping the whole part sends a dot that reached the end back
      // to the start.
      const float u_raw = static_cast<float>(i) / static_cast<float>(n) + phase;
      const float u = u_raw - std::floor(u_raw);
      const Vec3 p = add(start, mul(dir, u * len));
      // A size in screen points, 1.8 to 4.2 by weight, divided by the points per unit at the dot,
      // so distance does not shrink it.
      const float radius =
          (tl.weight * 2.4f + 1.8f) / points_per_unit(length(sub(p, v.eye)), v.height);
      add_sphere(gpu, SphereInstance{{p[0], p[1], p[2], radius}, straight_alpha(c)});
      dots = true;
    }
  }
  return dots;
}

void add_spheres(const View3d& v, Graph3dFrame& gpu) {
  for (const SceneSphere& s : v.scene.spheres) {
    const std::uint8_t rank = v.rank_of(s.node);
    Colour4 c = colour4(status_colour(v.palette, rank));
    if (rank >= 2) c = mix_colour(c, v.background, 0.25f);
    if (v.dimmed(s.node)) c = mix_colour(c, v.background, 0.75f);
    // The selected sphere grows by the factor that the selection ring also uses; change both
    // together. Picking and labels keep the unscaled radius.
    const float radius = s.radius * (v.selected && s.node == *v.selected ? 1.45f : 1.0f);
    add_sphere(gpu,
               SphereInstance{{s.centre[0], s.centre[1], s.centre[2], radius}, straight_alpha(c)});
  }
}

// [SECTION] Traffic labels and rings

// 3-point dashes with 3-point gaps along the closed path.
void dashed_circle(ImDrawList* list, const ProjectedSphere& p, float r, ImU32 dash) {
  std::vector<ImVec2> path;
  path.reserve(49);
  // 48 segments need 49 points; the last one lies on the first and closes the circle.
  for (int k = 0; k <= 48; ++k) {
    const float angle = static_cast<float>(k) / 48.0f * 6.2831855f;
    path.emplace_back(p.x + r * std::cos(angle), p.y + r * std::sin(angle));
  }
  // Path length before the current segment. Carrying it over lets a dash continue around a corner
  // instead of restarting there.
  float carried = 0;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const ImVec2 from = path[k], to = path[k + 1];
    const float seg = std::hypot(to.x - from.x, to.y - from.y);
    for (float d = 0; d < seg;) {
      const float phase = std::fmod(carried + d, 6.0f);
      // Distance to the next change between dash and gap: phase 1 leaves 2 points of dash, phase 4
      // leaves 2 points of gap.
      const float run = phase < 3.0f ? 3.0f - phase : 6.0f - phase;
      const float e = std::min(d + run, seg);
      if (phase < 3.0f) {
        const float u0 = d / seg, u1 = e / seg;
        list->AddLine(ImVec2(from.x + (to.x - from.x) * u0, from.y + (to.y - from.y) * u0),
                      ImVec2(from.x + (to.x - from.x) * u1, from.y + (to.y - from.y) * u1), dash,
                      1.0f);
      }
      d = e;
    }
    carried += seg;
  }
}

// Overlay part one: traffic labels, rings and icons.
void draw_traffic_labels_and_rings(const View3d& v, ImDrawList* list,
                                   const std::vector<std::size_t>& busiest) {
  const Palette& palette = v.palette;
  for (const TrafficLink& tl : v.traffic) {
    const bool busy = std::find(busiest.begin(), busiest.end(), tl.link) != busiest.end();
    // To limit clutter, a link is labelled when both its ends are highlighted or when it is among
    // the busiest.
    if (tl.highlight != 1 && !busy) continue;
    const SceneSphere& a = *v.sphere_of(v.model.links[tl.link].from);
    const SceneSphere& b = *v.sphere_of(v.model.links[tl.link].to);
    // The label sits where the link's middle in space projects, which perspective can shift from
    // the middle of the line on screen.
    const auto at = project_point(v.m, mul(add(a.centre, b.centre), 0.5f), v.rect);
    if (!at || !inside(v.rect, *at)) continue;
    const std::string text = format_graph_bytes(tl.traffic) + "/s";
    const ImVec2 size = text_size(v.mono11, 10.5f, text);
    const ImVec2 top(at->x - size.x * 0.5f, at->y - size.y * 0.5f);
    list->AddRectFilled(ImVec2(top.x - 2, top.y - 2),
                        ImVec2(top.x + size.x + 2, top.y + size.y + 2),
                        scaled(palette.background, 0.9f), 2);
    draw_text(list, v.mono11, 10.5f, top, to_u32(tl.base), text);
  }
  for (const std::size_t i : ring_order(v.projected, v.rect)) {
    const SceneSphere& s = v.scene.spheres[i];
    const ProjectedSphere& p = v.projected[i];
    const float a = v.dimmed(s.node) ? 0.25f : 1.0f;
    // Screen points per scene unit at this sphere, used to bring ring radii to the screen: radius
    // 2 shown as 20 points gives 10. The floor avoids dividing by zero.
    const float per = p.radius / std::max(s.radius, 0.0001f);
    if (s.has_dashed) {
      dashed_circle(list, p, s.dashed_radius * per, scaled(palette.text_weak, a * 0.9f));
    }
    if (s.has_ring) {
      list->AddCircle(ImVec2(p.x, p.y), s.ring_radius * per, scaled(palette.text, a * 0.85f), 0,
                      1.3f);
    }
    // Icons are left out below 6 points, and in the city, where buildings stand in place of the
    // spheres.
    if (!v.panel.city && p.radius >= 6) {
      draw_icon(v.frame, v.icons, list, v.model.nodes[s.node].kind, ImVec2(p.x, p.y),
                p.radius * 1.25f, imgui_colour(straight_alpha({a, a, a, a})));
    }
  }
}

// [SECTION] Hover, labels and legends

// Hover pick.
std::optional<std::size_t> hover_pick(View3d& v, const Pointer3d& pointer) {
  std::optional<std::size_t> hovered_node;
  // No pick during a drag, so nodes passing under the pointer while the view orbits do not light
  // up.
  if (pointer.hovered && !pointer.dragging && pointer.pointer_known) {
    if (const auto hit = pick_sphere(v.projected, {v.io.MousePos.x, v.io.MousePos.y})) {
      hovered_node = v.scene.spheres[*hit].node;
    }
  }
  if (hovered_node) {
    // The index means something only together with its model, so the reference carries both.
    v.panel.hovered = MapNodeRef{v.model_ptr, *hovered_node};
  } else {
    v.panel.hovered.reset();
  }
  return hovered_node;
}

std::vector<Label> object_labels(const View3d& v, std::optional<std::size_t> hovered_node) {
  const std::vector<Leader> leaders = figure_leaders(v.scene, v.city, v.panel.city);
  auto leader_value = [&](std::size_t node) -> std::optional<double> {
    for (const Leader& l : leaders) {
      if (l.node == node) return l.value;
    }
    return std::nullopt;
  };
  std::vector<const CityBox*> box_of;
  if (v.panel.city) {
    // Indexed by node, with null for a node without a building.
    box_of.assign(v.model.nodes.size(), nullptr);
    for (const CityBox& box : v.city) box_of[box.node] = &box;
  }
  // With a fit of 40, the camera counts as close at distance 18 or less.
  const bool close = v.camera.distance <= 0.45f * v.fit;
  std::vector<Label> labels;
  for (std::size_t i = 0; i < v.scene.spheres.size(); ++i) {
    const SceneSphere& s = v.scene.spheres[i];
    const ProjectedSphere& p = v.projected[i];
    if (!p.visible || !inside(v.rect, ImVec2(p.x, p.y))) continue;
    const core::TopologyNode& node = v.model.nodes[s.node];
    const std::optional<double> lead = leader_value(s.node);
    LabelFacts facts;
    // Comparing an index with an empty optional is false, so having no hover or selection matches
    // no node.
    facts.hovered_or_selected = s.node == hovered_node || s.node == v.selected;
    facts.leader = lead.has_value();
    facts.rank = v.rank_of(s.node);
    facts.dimmed = v.dimmed(s.node);
    facts.close = close;
    facts.city = v.panel.city;
    facts.pod = node.kind == "Pod";
    const auto priority = object_label_priority(facts);
    // No priority means that this object gets no label in the present view.
    if (!priority) continue;
    std::string text = truncate_with_ellipsis(node.name, 30);
    if (!v.panel.city) {
      std::optional<double> value = lead;
      // A label of priority 0 shows its own figure even when the node is not among the leaders.
      if (!value && *priority == 0 && s.has_figure) value = s.figure;
      if (value && v.panel.size_mode != SizeMode::Kind) {
        text += "  " + figure_text(v.panel.size_mode, v.language, *value);
      }
    } else if (*priority <= 1 && box_of[s.node]) {
      // City labels show CPU and memory together, and just at priority 0 or 1, to keep the rest
      // short.
      const CityBox& box = *box_of[s.node];
      std::string figures;
      if (box.has_cpu) figures = format_graph_cpu(tr(v.language, "graphCores"), box.cpu);
      if (box.has_memory) {
        if (!figures.empty()) figures += " · ";
        figures += format_graph_bytes(box.memory);
      }
      if (!figures.empty()) text += "  " + figures;
    }
    const ImVec2 size = text_size(v.mono11, 11, text);
    // Starts 4 points right of the sphere, centred on its height. The extra 16 in the width below
    // is the icon column.
    const float x0 = p.x + p.radius + 4, y0 = p.y - size.y * 0.5f;
    labels.push_back({std::move(text), node.kind, MapRect{x0, y0, x0 + size.x + 16, y0 + size.y},
                      *priority == 3 ? scaled(v.palette.text, 0.8f) : to_u32(v.palette.text),
                      *priority, 11});
  }
  return labels;
}

void add_frame_labels(const View3d& v, std::vector<Label>& labels) {
  for (const SceneFrame& f : v.scene.frames) {
    // A frame whose group is not in the layout has no title to show.
    if (f.index >= v.layout.base.groups.size()) continue;
    const GroupFrame& group = v.layout.base.groups[f.index];
    // Anchored at the frame's corner of smallest x and largest z on the ground; when that corner
    // is out of view the label is dropped.
    const auto at = project_point(v.m, {f.x0, scene_ground_y, f.z1}, v.rect);
    if (!at || !inside(v.rect, *at)) continue;
    std::string text = group.kind == GroupKind::Unscheduled
                           ? std::string(tr(v.language, "graphUnscheduled"))
                           : truncate_with_ellipsis(group.title, 32);
    const ImVec2 size = text_size(v.mono13, 13, text);
    const float x0 = at->x, y0 = at->y + 4;
    labels.push_back({std::move(text), group.kind == GroupKind::ClusterNode ? "Node" : "Namespace",
                      MapRect{x0, y0, x0 + size.x + 16, y0 + size.y}, to_u32(v.palette.text), 2,
                      13});
  }
}

void draw_size_legend(const View3d& v, ImDrawList* list) {
  LegendFacts facts;
  facts.mode = v.panel.size_mode;
  facts.city = v.panel.city;
  facts.traffic_view = v.traffic_view;
  facts.largest_traffic = v.largest_traffic;
  for (const SceneSphere& s : v.scene.spheres) {
    // One node with a used figure settles the question, so the search stops there.
    if (graph_node_size_figures(v.model.nodes[s.node], v.panel.size_mode).used) {
      facts.any_used = true;
      break;
    }
  }
  // The notes stack upwards from the lower right corner; each moves the baseline for the next one
  // 10 points above its own top.
  float bottom = v.max.y - 10;
  for (const std::string_view key : legend_keys(facts)) {
    const std::string_view text = tr(v.language, key);
    const ImVec2 size = text_size(v.prose11, 11, text);
    const ImVec2 top(v.max.x - 10 - size.x, bottom - size.y);
    list->AddRectFilled(ImVec2(top.x - 4, top.y - 4), ImVec2(top.x + size.x + 4, bottom + 4),
                        scaled(v.palette.background, 0.8f), 3);
    draw_text(list, v.prose11, 11, top, to_u32(v.palette.text_weak), text);
    bottom = top.y - 10;
  }
}

// Overlay part two: labels, the selection ring, legends.
void draw_labels_and_legends(const View3d& v, ImDrawList* list,
                             std::optional<std::size_t> hovered_node) {
  std::vector<Label> labels = object_labels(v, hovered_node);
  add_frame_labels(v, labels);
  std::vector<LabelBox> boxes;
  boxes.reserve(labels.size());
  // Kept in the order of labels, because place_labels answers with indices into this list and
  // those are used on labels directly.
  for (const Label& l : labels) boxes.push_back({l.rect, l.priority});
  for (const std::size_t k : place_labels(boxes)) {
    const Label& l = labels[k];
    list->AddRectFilled(ImVec2(l.rect.min_x - 1.5f, l.rect.min_y - 1.5f),
                        ImVec2(l.rect.max_x + 1.5f, l.rect.max_y + 1.5f),
                        scaled(v.palette.background, 0.75f), 2);
    // A 13-point icon centred 6.5 in fills the first 13 of the 16 reserved points and leaves a gap
    // of 3 before the text.
    draw_icon(v.frame, v.icons, list, l.kind,
              ImVec2(l.rect.min_x + 6.5f, (l.rect.min_y + l.rect.max_y) * 0.5f), 13,
              IM_COL32(255, 255, 255, 255));
    draw_text(list, l.priority == 2 ? v.mono13 : v.mono11, l.font_size,
              ImVec2(l.rect.min_x + 16, l.rect.min_y), l.colour, l.text);
  }
  if (v.selected) {
    if (const auto at = v.scene.node_sphere.size() > *v.selected ? v.scene.node_sphere[*v.selected]
                                                                 : std::nullopt) {
      const ProjectedSphere& p = v.projected[*at];
      if (p.visible) {
        // The factor 1.45 follows the enlarged sphere of add_spheres, plus 3 points of clearance:
        // a radius of 20 gives a ring of 32.
        list->AddCircle(ImVec2(p.x, p.y), p.radius * 1.45f + 3, to_u32(v.palette.text), 0, 1.5f);
      }
    }
  }
  if (!v.panel.showcase) draw_size_legend(v, list);
}

// [SECTION] Clicks and the node menu

// Clicks, the double click's open and the node menu. True when the menu asked
// for the camera's reset.
bool node_clicks_and_menu(View3d& v, const Pointer3d& pointer,
                          std::optional<std::size_t> hovered_node, bool escape) {
  GraphMapPanel& panel = v.panel;
  if (pointer.clicked) {
    // A click on empty space passes an empty reference, which clears the selection.
    select_from(panel, panel.hovered);
    // The camera flies to the clicked node unless the latest read has click_focus off.
    if (hovered_node && (!panel.latest || panel.latest->click_focus)) {
      if (const SceneSphere* s = v.sphere_of(*hovered_node)) {
        // Stored in the panel, because sweep_and_input has already run and advances the flight
        // from the next frame on.
        panel.camera_flight = flight_to(v.camera, s->centre, v.fit, v.now);
        v.frame.ui.request_repaint("3d flight");
      }
    }
  }
  if (pointer.double_clicked && panel.hovered) {
    if (auto object = node_object_ref(*panel.hovered)) {
      graph_map_actions(v.frame.memory, graph_map_action(GraphMapAction::Code::Open, *object));
    }
  }
  if (pointer.secondary_clicked) {
    // The target is remembered here because the open menu blocks hovering, and hover_pick then
    // clears panel.hovered.
    panel.menu_target = panel.hovered;
    // Over empty space the menu opens without a target and the selection stays as it is.
    if (panel.hovered) select_from(panel, panel.hovered);
    ImGui::OpenPopup(menu_id);
  }
  bool reset = false;
  if (ImGui::BeginPopup(menu_id)) {
    if (escape) {
      // Escape cleared the menu's target earlier in this frame, so the popup closes without
      // drawing its entries.
      ImGui::CloseCurrentPopup();
    } else {
      std::optional<GraphObjectRef> target;
      if (panel.menu_target) target = node_object_ref(*panel.menu_target);
      map3d_context_menu(v.frame, target, v.language, reset);
    }
    // EndPopup belongs to a BeginPopup that returned true, hence its place inside the branch.
    ImGui::EndPopup();
  }
  return reset;
}

// [SECTION] Axes, hint and pinned card

// Overlay part three: the axes legend and the hint.
void draw_axes_and_hint(const View3d& v, ImDrawList* list) {
  // Both lists have the same three rows, with the height first, which is drawn in the stronger
  // colour.
  const char* keys_3d[] = {"graph3dAxisY", "graph3dAxisX", "graph3dAxisZ"};
  const char* keys_city[] = {"graphCityHeight", "graphCityWidth", "graphCityColour"};
  const Palette& palette = v.palette;
  float y = v.min.y + 10;
  for (int row = 0; row < 3; ++row) {
    const std::string_view text = tr(v.language, v.panel.city ? keys_city[row] : keys_3d[row]);
    const ImVec2 size = text_size(v.prose11, 11, text);
    const ImVec2 top(v.min.x + 10, y);
    list->AddRectFilled(ImVec2(top.x - 2, top.y - 2),
                        ImVec2(top.x + size.x + 2, top.y + size.y + 2),
                        scaled(palette.background, 0.85f), 2);
    draw_text(list, v.prose11, 11, top, to_u32(row == 0 ? palette.text : palette.text_weak), text);
    y = top.y + size.y + 3;
  }
  const std::string_view hint = tr(v.language, "graphView3dHint");
  const ImVec2 size = text_size(v.prose11, 11, hint);
  draw_text(list, v.prose11, 11, ImVec2(v.min.x + 10, v.max.y - 10 - size.y),
            to_u32(palette.text_weak), hint);
}

void pinned_card(const View3d& v) {
  const std::optional<std::size_t>& selected = v.selected;
  // Shown when the tooltip preset is on and the selected node has a sphere; the checks also make
  // the lookup below valid.
  if (!v.panel.tooltip_preset || !selected || *selected >= v.scene.node_sphere.size() ||
      !v.scene.node_sphere[*selected]) {
    return;
  }
  const ProjectedSphere& p = v.projected[*v.scene.node_sphere[*selected]];
  if (!p.visible) return;
  // Placed at the lower right of the sphere and set again each frame, so the card follows its node
  // as the camera moves.
  ImGui::SetNextWindowPos(ImVec2(p.x + p.radius + 20, p.y + 12));
  if (ImGui::Begin("graph-pinned-3d", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                       ImGuiWindowFlags_NoNav)) {
    graph_card_pod_summary(v.frame, v.language, v.model, *selected);
  }
  // ImGui requires End even when Begin returns false.
  ImGui::End();
}

}  // namespace

// [SECTION] The view

void graph_view_3d(ui::Frame& frame, Language language, GraphMapPanel& panel, const MapRect& rect) {
  // Returns without touching the panel, so a stored camera survives until a layout exists.
  if (!panel.layout || !panel.layout->model) return;
  const GraphLayout& layout = *panel.layout;
  const std::shared_ptr<const GraphModel> model_ptr = layout.model;
  View3d v{.frame = frame,
           .language = language,
           .panel = panel,
           .rect = rect,
           .layout = layout,
           .model_ptr = model_ptr,
           .model = *model_ptr,
           .selected = selected_layout_index(panel),
           .highlight = layout_highlight(panel, *model_ptr),
           .palette = current_palette(),
           .io = ImGui::GetIO(),
           .now = ImGui::GetTime(),
           .icons = map_kind_icons(panel)};
  v.highlight_active = !v.highlight.empty();
  v.background = colour4(v.palette.background);

  build_scene(v);
  // Needed before start_camera, which divides it by the zoom preset.
  v.fit = fit_distance(v.scene.radius);
  start_camera(v);

  v.min = ImVec2(rect.min_x, rect.min_y);
  v.max = ImVec2(rect.max_x, rect.max_y);
  // At least 1, because ImGui rejects an invisible button of zero size and the aspect ratio below
  // divides by the height.
  v.width = std::max(v.max.x - v.min.x, 1.0f);
  v.height = std::max(v.max.y - v.min.y, 1.0f);
  const Pointer3d pointer = claim_rect(v);
  // Input comes before the projection, so a drag shows in this very frame and the pick uses the
  // camera that is drawn.
  const bool escape = sweep_and_input(v, pointer);

  v.m = camera_projection(v.camera, v.width / v.height);
  const CameraBasis basis = camera_basis(v.camera);
  v.eye = basis.eye;
  // A scale of 0 or less would break the divisions by ppp, so 1 is used instead.
  v.ppp = v.io.DisplayFramebufferScale.y > 0 ? v.io.DisplayFramebufferScale.y : 1.0f;

  Graph3dFrame gpu;
  // Comes first because it collects the traffic links that the dots run along.
  add_lines(v, gpu);
  if (panel.city) add_buildings(v, gpu);
  if (add_traffic_dots(v, gpu)) {
    // Asks for a frame about 30 times a second, and just while dots move.
    frame.ui.request_repaint_after(std::chrono::milliseconds(33), "traffic dots");
  }
  if (!panel.city) add_spheres(v, gpu);

  gpu.globals.view_proj = v.m;
  gpu.globals.eye = {v.eye[0], v.eye[1], v.eye[2], 1};
  gpu.globals.right = {basis.right[0], basis.right[1], basis.right[2], 0};
  gpu.globals.up = {basis.up[0], basis.up[1], basis.up[2], 0};
  gpu.globals.light = {0.35f, 0.8f, 0.5f, 0};
  // The render target is measured in framebuffer pixels and has at least one: 800 points at scale
  // 2 give 1600.
  gpu.width = static_cast<std::uint32_t>(std::max(std::lround(v.width * v.ppp), 1L));
  gpu.height = static_cast<std::uint32_t>(std::max(std::lround(v.height * v.ppp), 1L));
  gpu.background = {v.background[0], v.background[1], v.background[2]};
  const ImVec2 min = v.min;
  const ImVec2 corner(min.x + v.width, min.y + v.height);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Queued before the overlay, since a draw list runs in order and labels and rings must come out
  // on top. The frame is moved from and must not be used afterwards.
  graph3d_paint_callback(frame.memory, list, min, corner, std::move(gpu));
  list->PushClipRect(min, corner, true);

  v.projected.reserve(v.scene.spheres.size());
  for (const SceneSphere& s : v.scene.spheres) {
    // Spheres behind the camera are added too, as invisible entries, so that indices match
    // scene.spheres.
    v.projected.push_back(project_sphere(v.m, v.eye, s.centre, s.radius, rect));
  }

  const std::vector<std::size_t> busiest =
      v.traffic_view ? busiest_links(v.model, layout.route_figures, v.scene)
                     : std::vector<std::size_t>{};
  v.mono11 = font_of(frame, ui::FontStyle::Mono, 11);
  v.mono13 = font_of(frame, ui::FontStyle::Mono, 13);
  v.prose11 = font_of(frame, ui::FontStyle::Regular, 11);
  draw_traffic_labels_and_rings(v, list, busiest);
  // Hovering is settled before the labels, because the hovered node's label gets its own priority.
  const std::optional<std::size_t> hovered_node = hover_pick(v, pointer);
  draw_labels_and_legends(v, list, hovered_node);

  if (panel.showcase) {
    // The early return needs its own PopClipRect to balance the push above.
    list->PopClipRect();
    if (hovered_node) {
      ImGui::BeginTooltip();
      graph_card_pod_summary(frame, language, v.model, *hovered_node);
      ImGui::EndTooltip();
    }
    // graph_showcase compares this camera with the one it set, to tell whether the user moved the
    // view.
    panel.camera3d = v.camera;
    return;
  }

  // The menu can ask for a reset here and the overlay controls can do so below; it takes effect at
  // the end.
  bool reset = node_clicks_and_menu(v, pointer, hovered_node, escape);
  draw_axes_and_hint(v, list);
  list->PopClipRect();

  // 200 from the right edge with a width of 192 leaves a margin of 8.
  ImGui::SetCursorScreenPos(ImVec2(min.x + v.width - 200, min.y + 8));
  if (ImGui::BeginChild("##graph-3d-controls", ImVec2(192, 24), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    map3d_overlay_controls(frame, language, reset);
  }
  // EndChild is due whatever BeginChild returned.
  ImGui::EndChild();

  // The tooltip stays away while the node menu is open, so it does not cover the entries.
  if (hovered_node && !ImGui::IsPopupOpen(menu_id)) {
    ImGui::BeginTooltip();
    graph_card_pod_summary(frame, language, v.model, *hovered_node);
    ImGui::EndTooltip();
  }
  pinned_card(v);

  if (reset) {
    // Dropping the camera instead of storing it makes start_camera take the default view in the
    // next frame.
    panel.camera3d.reset();
  } else {
    panel.camera3d = v.camera;
  }
}

}  // namespace tarvelin::app

/*
 * Paints the graph as a 2D map and applies the frame's mouse, wheel and key input to the camera
 * held in the panel. graph_canvas_2d claims the rectangle, settles the camera, picks what is under
 * the pointer and gathers it all in a Paint; frames, links, nodes and labels are then painted back
 * to front, and clicks, menu and tooltips follow. Zoomed out, an overview replaces bundled pods by
 * one disc and merges their links. The scratch buffers carry dots, texts and labels from the step
 * that collects them to the step that paints them, so each is reset before it is filled.
 */
#include "app/map/views/canvas_2d.hpp"

// Index of this file
// [SECTION] Scratch and paint helpers
// [SECTION] Frames, links and traffic
// [SECTION] Nodes, bundles and labels
// [SECTION] Input
// [SECTION] Frame steps
// [SECTION] The canvas

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/map/scene/kind_icons.hpp"
#include "app/map/scene/scene3d.hpp"
#include "app/map/views/canvas_2d_view.hpp"
#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_overlay.hpp"
#include "app/map/views/sweep.hpp"
#include "app/widgets/theme.hpp"
#include "platform/ui/fonts.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::app {

// [SECTION] Scratch and paint helpers

// Buffers the canvas fills every frame; kept so a large map allocates once.
struct Canvas2dScratch {
  // A link that carries moving traffic marks. The ends are screen points of this frame, and w is
  // the link's width share from 0 to 1.
  struct Dot {
    MapPoint a, b;
    float w = 0;
    Rgba colour;
    bool dimmed = false;
  };
  struct TrafficText {
    std::string text;
    MapPoint at;
    Rgba colour;
  };
  // Node indices in the layout's model that lie in view. draw_nodes_normal sorts this list in
  // place, so its order afterwards is paint order, not index order.
  std::vector<std::size_t> visible;
  std::vector<LabelCandidate> labels;
  // Number of entries of labels in use this frame. Entries beyond it are left over from earlier
  // frames and must not be read.
  std::size_t label_count = 0;
  // Backing store for the mask that layout_highlight may return by pointer; it must stay untouched
  // while a Paint refers to it.
  NodeMask highlight;
  std::vector<Dot> dots;
  std::vector<TrafficText> traffic_texts;
  // One flag per link of the model, sized in draw_links for the detailed mode only.
  std::vector<bool> top_link;
  std::unordered_set<std::uint64_t> merged;
  std::vector<SweepFrame> sweep_frames;
  // The rectangle of the previous frame, kept here too: a caller that
  // writes `canvas_rect` before the canvas runs must not hide a resize.
  std::optional<MapRect> last_rect;
};

namespace {

namespace ui = platform::ui;
using platform::ui::FontStyle;

ImVec2 im(MapPoint p) { return {p.x, p.y}; }

// The maths works on premultiplied colours; ImGui blends straight alpha.
ImU32 paint(Rgba premultiplied) {
  return ImGui::ColorConvertFloat4ToU32(premultiplied_to_vec4(premultiplied));
}

// Five points on, three off, measured on screen so the pattern does not scale with the zoom. A
// line of 20 gives dashes at 0-5, 8-13 and 16-20, the last cut at the end.
void dashed_line(ImDrawList* list, MapPoint a, MapPoint b, ImU32 colour, float width) {
  constexpr float dash = 5.0f, gap = 3.0f;
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length = std::hypot(dx, dy);
  // Written as a negation so that a NaN length is rejected as well as zero, which would divide by
  // zero below.
  if (!(length > 0.0f)) return;
  const float ux = dx / length, uy = dy / length;
  for (float s = 0; s < length; s += dash + gap) {
    const float e = std::min(s + dash, length);
    list->AddLine({a.x + ux * s, a.y + uy * s}, {a.x + ux * e, a.y + uy * e}, colour, width);
  }
}

void stroke(ImDrawList* list, MapPoint a, MapPoint b, const LinkStyle& style) {
  if (style.dashed) {
    dashed_line(list, a, b, paint(style.colour), style.width);
  } else {
    list->AddLine(im(a), im(b), paint(style.colour), style.width);
  }
}

// The tip stops at the target's rim instead of its centre, where the node painted later would
// cover it. The head is 6 points long and 6 wide at any zoom.
void arrowhead(ImDrawList* list, MapPoint a, MapPoint b, float target_radius, Rgba colour) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length = std::hypot(dx, dy);
  // Links of 24 points or less, or that end within the target's radius, get no head.
  if (!(length > target_radius + 1.0f) || !(length > 24.0f)) return;
  const MapPoint u{dx / length, dy / length};
  const MapPoint n{-u.y, u.x};
  const MapPoint tip{b.x - u.x * target_radius, b.y - u.y * target_radius};
  const MapPoint back{tip.x - 6 * u.x, tip.y - 6 * u.y};
  list->AddTriangleFilled(im(tip), {back.x + 3 * n.x, back.y + 3 * n.y},
                          {back.x - 3 * n.x, back.y - 3 * n.y}, paint(colour));
}

// Uses floor rather than truncation, so a negative value also wraps upwards: -0.25 gives 0.75.
float fract(double v) { return static_cast<float>(v - std::floor(v)); }

// Moves each channel 35 percent of the way to 255, so 100 becomes 154. Alpha moves by the same
// rule, which keeps the colour channels at or below alpha as premultiplied colours need.
Rgba lighten(Rgba c) {
  auto channel = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(v + (255.0f - v) * 0.35f));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

// Everything one frame of drawing reads.
struct Paint {
  ui::Frame& frame;
  Language language;
  // This and the other references point at objects that graph_canvas_2d keeps for one call; a
  // Paint must not outlive that call.
  const GraphLayout& layout;
  const GraphModel& model;
  const Palette& palette;
  CanvasTransform view;
  // In screen points, unlike visible below, which is the same area in layout units. Culling
  // compares layout rectangles with visible, while labels are checked against canvas.
  MapRect canvas;
  MapRect visible;
  bool overview = false;
  CanvasHover hover;
  // Null when there is no selection chain, in which case nothing is dimmed.
  const NodeMask* highlight = nullptr;  // per node of the layout's model
  std::optional<std::size_t> selected;  // in the layout's model
  bool traffic_view = false;
  bool showcase = false;
  bool show_labels = false;
  Canvas2dScratch& scratch;
  ImDrawList* list = nullptr;
  KindIconCache& icons;

  // False both for a node outside the chain and when there is no mask, so callers test highlight
  // first before they dim.
  bool highlighted(std::size_t i) const {
    return highlight && i < highlight->size() && (*highlight)[i];
  }
  // A node without a rank counts as 2, which the drawing treats as no problem.
  std::uint8_t rank(std::size_t i) const {
    return i < model.status_ranks.size() ? model.status_ranks[i] : 2;
  }
  bool hovered_node(std::size_t i) const {
    return hover.kind == CanvasHover::Kind::Node && hover.index == i;
  }
  // Unchecked: the index has to be in range, and the value may be empty. placed tests both.
  const std::optional<MapPoint>& position(std::size_t i) const { return layout.base.positions[i]; }
  bool placed(std::size_t i) const {
    return i < layout.base.positions.size() && layout.base.positions[i].has_value();
  }
};

ImFont* font(const Paint& p, FontStyle style, float size) { return p.frame.fonts.get(style, size); }

// A missing font gives a zero size; draw_text then skips the text as well.
ImVec2 text_size(ImFont* f, float size, std::string_view text) {
  if (!f) return {0, 0};
  return f->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* list, ImFont* f, float size, ImVec2 at, Rgba colour,
               std::string_view text) {
  if (!f) return;
  list->AddText(f, size, at, paint(colour), text.data(), text.data() + text.size());
}

// [SECTION] Frames, links and traffic

void draw_frames(Paint& p) {
  ImFont* badge_font = font(p, FontStyle::Regular, 11);
  ImFont* title_font = font(p, FontStyle::Mono, 13);
  const auto& groups = p.layout.base.groups;
  // Computed for all groups, also those out of view, because a title's place is worked out from
  // the whole list and the index into it.
  const std::vector<MapRect> screen_frames = frame_screen_rects(groups, p.view);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const GroupFrame& g = groups[i];
    if (!rects_overlap(g.rect, p.visible)) continue;
    MapRect s = screen_frames[i];
    const float width = s.max_x - s.min_x;
    FrameTitlePlace title;
    // Frames under 14 points high or 80 wide are not given a title place.
    if (s.max_y - s.min_y >= 14.0f && width >= 80.0f) {
      title = frame_title_place(screen_frames, i,
                                frame_content_top(g, p.model, p.layout.base.positions, p.view));
      // The box is painted from this top edge, so making room for a title can change the frame's
      // height on screen.
      s.min_y = title.frame_top;
    }
    const FrameProblem problem =
        i < p.layout.frame_problems.size() ? p.layout.frame_problems[i] : FrameProblem{};
    p.list->AddRectFilled({s.min_x, s.min_y}, {s.max_x, s.max_y}, paint(p.palette.surface), 6.0f);
    if (problem.worst <= 1) {
      const Rgba edge = problem.worst == 0 ? p.palette.error : p.palette.warning;
      p.list->AddRect({s.min_x, s.min_y}, {s.max_x, s.max_y}, paint(scaled_colour(edge, 0.7f)),
                      6.0f, 0, 1.5f);
    } else {
      p.list->AddRect({s.min_x, s.min_y}, {s.max_x, s.max_y}, paint(p.palette.border), 6.0f, 0,
                      1.0f);
    }
    if (!title.shown) continue;
    const float top = title.row_top;
    const char* icon_kind = g.kind == GroupKind::ClusterNode ? "Node" : "Namespace";
    if (auto tex = kind_icon_texture(p.icons, p.frame, icon_kind, 16.0f)) {
      p.list->AddImage(*tex, {s.min_x + 6, top}, {s.min_x + 22, top + 16});
    }
    float badge_estimate = 0;
    // The badge comes before the name because its width decides how many characters the name may
    // have.
    if (problem.problems > 0) {
      const std::string badge =
          tr_plural(p.language, "diagProblemCount", static_cast<std::int64_t>(problem.problems));
      const ImVec2 size = text_size(badge_font, 11, badge);
      draw_text(p.list, badge_font, 11, {s.max_x - 8 - size.x, top + 2},
                status_colour(p.palette, problem.worst), badge);
      // Characters, not bytes: the estimate counts what the eye sees.
      std::size_t chars = 0;
      // Skips UTF-8 continuation bytes, whose top two bits are 10.
      for (unsigned char c : badge) chars += (c & 0xC0) != 0x80;
      badge_estimate = 6.0f * static_cast<float>(chars) + 16.0f;
    }
    const std::string_view name =
        g.kind == GroupKind::Unscheduled ? tr(p.language, "graphUnscheduled") : g.title;
    // About 7.8 points per monospace character at size 13, after 34 points for icon and padding. A
    // frame 300 wide with a 10-character badge, estimated at 76, leaves 190 / 7.8, so 24
    // characters. The floor of 4 keeps a stub of the name in narrow frames.
    const float limit = std::max(std::trunc((width - 34.0f - badge_estimate) / 7.8f), 4.0f);
    draw_text(p.list, title_font, 13, {s.min_x + 26, top}, p.palette.text,
              truncate_with_ellipsis(name, static_cast<std::size_t>(limit)));
  }
}

// Gives 0 for a plain link, 1 for a lit one and 2 for a dimmed one. Hover is tested first, so the
// links of a hovered node light up even when they lie outside the selection chain, where both ends
// have to be in the chain.
std::uint8_t link_emphasis(const Paint& p, const ModelLink& link) {
  if (p.hover.kind == CanvasHover::Kind::Node &&
      (link.from == p.hover.index || link.to == p.hover.index)) {
    return 1;
  }
  if (p.highlight) return p.highlighted(link.from) && p.highlighted(link.to) ? 1 : 2;
  return 0;
}

// Tests the box around the line, not the line itself. A diagonal may pass without crossing the
// view, but a line that does cross it is not lost.
bool box_visible(const Paint& p, MapPoint a, MapPoint b) {
  return rects_overlap(
      {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}, p.visible);
}

void draw_links_normal(Paint& p, double max_traffic) {
  auto& scratch = p.scratch;
  const auto& links = p.model.links;
  const float z = p.view.zoom;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const ModelLink& link = links[i];
    // The placed checks have to come before position is dereferenced on the next line.
    if (link.relation == Relation::Contains || !p.placed(link.from) || !p.placed(link.to)) continue;
    const MapPoint la = *p.position(link.from), lb = *p.position(link.to);
    if (!box_visible(p, la, lb)) continue;
    const std::uint8_t emphasis = link_emphasis(p, link);
    const MapPoint a = p.view.to_screen(la), b = p.view.to_screen(lb);
    // Repeats the disc size from draw_nodes_normal and adds a gap of 3 points. If the size rule
    // changes there, it has to change here too or the arrowheads slip under the discs.
    const float target_radius =
        std::max(node_base_size(p.model.nodes[link.to].kind) * z, 12.0f) / 2.0f + 3.0f;
    const std::optional<RouteFigure>* figure =
        i < p.layout.route_figures.size() && p.layout.route_figures[i] ? &p.layout.route_figures[i]
                                                                       : nullptr;
    // In the traffic view a link with figures is painted by its traffic and skips the relation
    // style below; links without figures keep that style.
    if (p.traffic_view && figure) {
      const double traffic = (*figure)->traffic;
      const float w =
          max_traffic > 0 ? static_cast<float>(std::sqrt(std::max(traffic, 0.0) / max_traffic)) : 0;
      const Rgba base = (*figure)->errors > 0 ? p.palette.error : p.palette.accent;
      const Rgba colour = scaled_colour(base, emphasis == 2 ? 0.11f : 0.4675f);
      p.list->AddLine(im(a), im(b), paint(colour), 7.8f * w + 1.2f);
      arrowhead(p.list, a, b, target_radius, colour);
      // Collected here and painted by draw_traffic_marks after the last link, so no line runs over
      // a dot or a figure.
      if (traffic > 0) scratch.dots.push_back({a, b, w, base, emphasis == 2});
      if (emphasis == 1 || scratch.top_link[i]) {
        scratch.traffic_texts.push_back(
            {format_graph_bytes(traffic) + "/s", {(a.x + b.x) / 2, (a.y + b.y) / 2}, base});
      }
      continue;
    }
    const auto style = link_style(p.palette, link.relation, emphasis);
    if (!style) continue;
    stroke(p.list, a, b, *style);
    // Schedules links get an arrowhead only while lit.
    if (link.relation != Relation::Schedules || emphasis == 1) {
      arrowhead(p.list, a, b, target_radius, style->colour);
    }
  }
}

// Each link end is moved to the bundle that holds its node, and links that then share ends and
// relation are drawn once.
void draw_links_overview(Paint& p) {
  auto& merged = p.scratch.merged;
  merged.clear();
  const std::size_t count = p.model.nodes.size();
  struct End {
    std::size_t key;
    MapPoint at;
  };
  auto end_of = [&](std::size_t i) -> std::optional<End> {
    if (i < p.layout.bundle_of.size() && p.layout.bundle_of[i]) {
      const std::size_t b = *p.layout.bundle_of[i];
      // Bundle keys start after the node indices so the two cannot collide: with 100 nodes, bundle
      // 3 has key 103.
      return End{count + b, p.layout.bundles[b].position};
    }
    if (!p.placed(i)) return std::nullopt;
    return End{i, *p.position(i)};
  };
  for (const ModelLink& link : p.model.links) {
    if (link.relation == Relation::Contains) continue;
    const auto a = end_of(link.from);
    const auto b = end_of(link.to);
    // Equal keys mean both ends fall into one bundle, which would leave a line of no length.
    if (!a || !b || a->key == b->key) continue;
    const std::uint8_t emphasis = link_emphasis(p, link);
    // Has to come before the insert below. Otherwise an unlit link could take the key and keep a
    // lit one between the same ends from being drawn.
    if (link.relation == Relation::Schedules && emphasis != 1) continue;
    if (!box_visible(p, a->at, b->at)) continue;
    // Keys stay below 2^29 for any map this canvas can hold.
    const std::uint64_t triple = (static_cast<std::uint64_t>(a->key) << 32) ^
                                 (static_cast<std::uint64_t>(b->key) << 3) ^
                                 static_cast<std::uint64_t>(link.relation);
    if (!merged.insert(triple).second) continue;
    const auto style = link_style(p.palette, link.relation, emphasis);
    if (!style) continue;
    stroke(p.list, p.view.to_screen(a->at), p.view.to_screen(b->at), *style);
  }
}

void draw_traffic_marks(Paint& p) {
  const double t = ImGui::GetTime();
  const auto& dots = p.scratch.dots;
  for (std::size_t k = 0; k < dots.size(); ++k) {
    const auto& d = dots[k];
    // One to seven dots by width share: w = 0.5 gives round(3) + 1 = 4 dots with a radius of 3
    // points.
    const auto n = static_cast<int>(std::round(6.0f * d.w)) + 1;
    const float radius = 2.4f * d.w + 1.8f;
    // The golden-ratio step gives neighbouring links different phases so they do not pulse
    // together. One full run takes 2.4 seconds.
    const float o = fract(fract(static_cast<double>(k) * 0.618034) + t / 2.4);
    const ImU32 colour = paint(d.dimmed ? scaled_colour(d.colour, 0.25f) : lighten(d.colour));
    for (int j = 0; j < n; ++j) {
      // Dots are spaced evenly by j / n and squeezed into 8 to 92 percent of the line, which keeps
      // them off the ends.
      const float s = fract(static_cast<double>(j) / n + o) * 0.84f + 0.08f;
      p.list->AddCircleFilled({d.a.x + (d.b.x - d.a.x) * s, d.a.y + (d.b.y - d.a.y) * s}, radius,
                              colour);
    }
  }
  if (!dots.empty()) {
    // About 30 frames a second, requested only while there are dots, so a still map costs no
    // repaints.
    p.frame.ui.request_repaint_after(std::chrono::milliseconds(33), "map traffic");
  }
  ImFont* mono = font(p, FontStyle::Mono, 11);
  const Rgba back = scaled_colour(p.palette.background, 0.9f);
  for (const auto& label : p.scratch.traffic_texts) {
    const ImVec2 size = text_size(mono, 10.5f, label.text);
    const ImVec2 at{label.at.x - size.x / 2, label.at.y - size.y / 2};
    p.list->AddRectFilled({at.x - 2, at.y - 2}, {at.x + size.x + 2, at.y + size.y + 2}, paint(back),
                          2.0f);
    draw_text(p.list, mono, 10.5f, at, label.colour, label.text);
  }
}

// With no traffic to show, the text changes to a waiting message instead of explaining widths.
void draw_traffic_legend(Paint& p, double max_traffic) {
  const std::string_view text =
      tr(p.language, max_traffic > 0 ? "graphTrafficLegend" : "graphSizeLegendNetworkWait");
  ImFont* f = font(p, FontStyle::Regular, 11);
  const ImVec2 size = text_size(f, 11, text);
  const ImVec2 at{p.canvas.max_x - 10 - size.x, p.canvas.max_y - 10 - size.y};
  p.list->AddRectFilled({at.x - 4, at.y - 4}, {at.x + size.x + 4, at.y + size.y + 4},
                        paint(scaled_colour(p.palette.background, 0.85f)), 3.0f);
  draw_text(p.list, f, 11, at, p.palette.text_weak, text);
}

void draw_links(Paint& p) {
  auto& scratch = p.scratch;
  // Cleared in both modes; the overview adds nothing to them, so leftovers of a detailed frame do
  // not stay behind.
  scratch.dots.clear();
  scratch.traffic_texts.clear();
  // Taken over all placed links, not just those in view, so line widths do not change while the
  // user pans.
  double max_traffic = 0;
  if (p.traffic_view) {
    const auto& links = p.model.links;
    for (std::size_t i = 0; i < links.size() && i < p.layout.route_figures.size(); ++i) {
      const auto& f = p.layout.route_figures[i];
      if (f && p.placed(links[i].from) && p.placed(links[i].to) && f->traffic > max_traffic) {
        max_traffic = f->traffic;
      }
    }
  }
  if (p.overview) {
    draw_links_overview(p);
  } else {
    // draw_links_normal reads a flag for each traffic link it draws, so the list has to match the
    // link count before that call.
    scratch.top_link.assign(p.model.links.size(), false);
    if (p.traffic_view) {
      for (const TrafficLink& top :
           top_traffic_links(p.model.links, p.layout.route_figures, p.layout.base.positions)) {
        scratch.top_link[top.link] = true;
      }
    }
    draw_links_normal(p, max_traffic);
    draw_traffic_marks(p);
  }
  if (p.traffic_view && !p.showcase) draw_traffic_legend(p, max_traffic);
}

// [SECTION] Nodes, bundles and labels

void add_label(Paint& p, std::string text, float size, bool mono, Rgba colour, float left,
               float centre_y, std::uint8_t priority) {
  auto& labels = p.scratch.labels;
  // Grows only when the used part is full; otherwise an entry of an earlier frame is overwritten,
  // which is why each field is set below.
  if (p.scratch.label_count == labels.size()) labels.emplace_back();
  LabelCandidate& c = labels[p.scratch.label_count++];
  // Measured before the text is moved into the candidate; afterwards the parameter no longer holds
  // it.
  const ImVec2 extent =
      text_size(font(p, mono ? FontStyle::Mono : FontStyle::Regular, size), size, text);
  c.text = std::move(text);
  c.font_size = size;
  c.mono = mono;
  c.colour = colour;
  c.rect = {left, centre_y - extent.y / 2, left + extent.x, centre_y + extent.y / 2};
  // Runs from 0 for the hovered or selected object, through 1 for problems, to 4 for the least
  // important names.
  c.priority = priority;
}

bool problem(const Paint& p, std::size_t i) { return p.rank(i) < 2; }

void draw_nodes_normal(Paint& p, const LabelLimits& limits) {
  auto& order = p.scratch.visible;
  const float z = p.view.zoom;
  // Ready first and failed last, so problems paint over healthy objects; the selection on top.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // With stable sorting, nodes of equal rank keep their relative order, so overlapping discs do
    // not swap from frame to frame.
    const bool sa = p.selected == a, sb = p.selected == b;
    if (sa != sb) return sb;
    return p.rank(a) > p.rank(b);
  });
  // With 60 nodes or fewer in view there is room to name them all.
  const bool forced = p.show_labels || order.size() < 61;
  for (std::size_t i : order) {
    const core::TopologyNode& node = p.model.nodes[i];
    const MapPoint s = p.view.to_screen(*p.position(i));
    const bool is_selected = p.selected == i;
    const float f = p.highlight && !p.highlighted(i) ? 0.28f : 1.0f;
    // Scales with the zoom but stays at least 12 points across, so nodes remain easy to see and to
    // point at.
    float d = std::max(node_base_size(node.kind) * z, 12.0f);
    if (is_selected) d += 6.0f;
    const float r = d / 2.0f;
    if (is_selected) {
      p.list->AddCircle(im(s), r + 4, paint(scaled_colour(p.palette.text, f)), 0, 1.5f);
    }
    // An opaque base hides the links that run to the node's centre.
    p.list->AddCircleFilled(im(s), r, paint(scaled_colour(p.palette.background, f)));
    const std::uint8_t rank = p.rank(i);
    // The share of the radius used by the status ring grows with severity: at radius 40 it is
    // about 8.1 points for rank 0, 6.9 for rank 1 and 5 otherwise.
    const float k = rank == 0 ? 0.203125f : rank == 1 ? 0.171875f : 0.125f;
    const float w = std::max(r * k, 1.5f);
    // Inset by half the stroke so the ring's outer edge falls on the disc's edge.
    p.list->AddCircle(im(s), r - w / 2, paint(scaled_colour(status_colour(p.palette, rank), f)), 0,
                      w);
    const std::optional<double> ratio =
        node.kind == "Pod" ? tightest_limit_ratio(node) : std::nullopt;
    // The icon shrinks a little when the limit ring is shown: 22.4 instead of 24.8 points on a
    // disc of 40.
    const float icon = d * (ratio ? 0.56f : 0.62f);
    if (auto tex = kind_icon_texture(p.icons, p.frame, node.kind, icon)) {
      // The scaled white tint fades the icon together with the rest of a dimmed node.
      p.list->AddImage(*tex, {s.x - icon / 2, s.y - icon / 2}, {s.x + icon / 2, s.y + icon / 2},
                       {0, 0}, {1, 1}, paint(scaled_colour({255, 255, 255, 255}, f)));
    }
    if (ratio) {
      p.list->AddCircle(im(s), r + 2.5f, paint(scaled_colour(p.palette.border, f)), 0, 2.0f);
      // Only the arc's length is clamped. A ratio of 1.3 gives a full ring, and the colour below
      // still goes by the real ratio.
      const auto share = static_cast<float>(std::clamp(*ratio, 0.0, 1.0));
      const float sweep = share * 2.0f * std::numbers::pi_v<float>;
      if (sweep > 0.01f) {
        const Rgba arc = *ratio >= 0.9   ? p.palette.error
                         : *ratio >= 0.7 ? p.palette.warning
                                         : p.palette.ok;
        // Starts at twelve o'clock and takes 33 points for 32 segments. A ratio of 0.75 covers
        // three quarters of the circle in the warning colour.
        const auto points = ring_points(-std::numbers::pi_v<float> / 2, sweep, 32, s, r + 2.5f);
        std::array<ImVec2, 33> line;
        for (std::size_t j = 0; j < line.size(); ++j) line[j] = im(points[j]);
        p.list->AddPolyline(line.data(), static_cast<int>(line.size()),
                            paint(scaled_colour(arc, f)), 0, 2.0f);
      }
    }
    // Only the name is skipped here; the node itself has been painted by now.
    if (limits.normal < 4) continue;
    // Left empty it means no name. Cases are tried from most to least important and the first
    // match decides.
    std::optional<std::uint8_t> priority;
    Rgba colour = scaled_colour(p.palette.text, 0.82f);
    if (p.hovered_node(i) || is_selected) {
      priority = 0;
      colour = p.palette.text;
    } else if (p.highlight) {
      // While a chain is highlighted, nodes outside it get no name, not even those with problems.
      if (p.highlighted(i)) priority = problem(p, i) ? 1 : 2;
    } else if (problem(p, i)) {
      priority = 1;
    } else if (forced) {
      priority = 3;
    } else if (node.kind != "Pod") {
      // In a crowded view healthy pods stay unnamed and other kinds get a weak name with the
      // lowest priority.
      priority = 4;
      colour = p.palette.text_weak;
    }
    if (!priority) continue;
    add_label(p, truncate_with_ellipsis(node.name, static_cast<std::size_t>(limits.normal)), 11,
              true, colour, s.x + r + 5, s.y, *priority);
  }
}

// Sets the priority only when it returns true; on false the caller's value is left alone.
bool workload_kind(std::string_view kind, std::uint8_t& priority) {
  if (kind == "Job" || kind == "DaemonSet" || kind == "CronJob" || kind == "Deployment" ||
      kind == "StatefulSet") {
    priority = 3;
    return true;
  }
  if (kind == "Service" || kind == "Ingress") {
    priority = 4;
    return true;
  }
  return false;
}

void draw_nodes_overview(Paint& p, const LabelLimits& limits) {
  const float z = p.view.zoom;
  const auto& bundle_of = p.layout.bundle_of;
  for (std::size_t i : p.scratch.visible) {
    // A bundled node is represented by its bundle's disc, painted in the second loop.
    if (i < bundle_of.size() && bundle_of[i]) continue;
    const core::TopologyNode& node = p.model.nodes[i];
    const MapPoint s = p.view.to_screen(*p.position(i));
    const float f = p.highlight && !p.highlighted(i) ? 0.28f : 1.0f;
    const bool bad = problem(p, i);
    // The higher floor keeps problems visible far out: at zoom 0.1 the scaled radius is 1.4, so a
    // failing node gets 4 points and a healthy one 2.
    const float radius = std::max(14.0f * z, bad ? 4.0f : 2.0f);
    p.list->AddCircleFilled(
        im(s), radius,
        paint(scaled_colour(status_colour(p.palette, p.rank(i)), bad ? f : f * 0.6f)));
    const bool is_selected = p.selected == i;
    if (is_selected) {
      p.list->AddCircle(im(s), std::max(14.0f * z, 4.0f) + 3, paint(p.palette.text), 0, 1.5f);
    }
    const bool shown = !p.highlight || p.highlighted(i);
    std::uint8_t priority = 4;
    // Problems and the selection are named at any zoom, unless a highlighted chain leaves them
    // out; healthy workloads below also need room for at least 5 characters.
    if ((bad || is_selected) && shown) {
      add_label(p, truncate_with_ellipsis(node.name, 28), 11, true, p.palette.text, s.x + 7, s.y,
                is_selected ? 0 : 1);
    } else if (!bad && !is_selected && workload_kind(node.kind, priority) && limits.overview >= 5 &&
               shown) {
      add_label(p, truncate_with_ellipsis(node.name, static_cast<std::size_t>(limits.overview)), 10,
                true, p.palette.text_weak, s.x + 6, s.y, priority);
    }
  }
  ImFont* count_font = font(p, FontStyle::Regular, 11);
  const auto& bundles = p.layout.bundles;
  for (std::size_t b = 0; b < bundles.size(); ++b) {
    const PodBundle& bundle = bundles[b];
    const MapPoint c = bundle.position;
    if (c.x < p.visible.min_x || c.x > p.visible.max_x || c.y < p.visible.min_y ||
        c.y > p.visible.max_y) {
      continue;
    }
    bool any_highlighted = false;
    bool holds_selection = false;
    // The selection or the chain may be on a single pod inside the bundle, so the members have to
    // be searched for both.
    for (std::size_t m : bundle.members) {
      any_highlighted = any_highlighted || p.highlighted(m);
      holds_selection = holds_selection || p.selected == m;
    }
    float g = 1.0f;
    bool lit = false;
    // With a chain, one highlighted member is enough to keep the whole bundle bright.
    if (p.highlight) {
      lit = any_highlighted;
      g = lit ? 1.0f : 0.28f;
    } else {
      lit = !bundle.members.empty();
      g = lit ? 1.0f : 0.28f;
    }
    if (bundle.worst >= 2) g *= 0.6f;
    // Depends on the member count and is used directly in screen points, so bundles do not shrink
    // with the zoom.
    const float r = bundle_radius(bundle.members.size());
    const MapPoint s = p.view.to_screen(c);
    p.list->AddCircleFilled(im(s), r,
                            paint(scaled_colour(status_colour(p.palette, bundle.worst), g)));
    const bool hovered = p.hover.kind == CanvasHover::Kind::Bundle && p.hover.index == b;
    if (hovered || holds_selection) {
      p.list->AddCircle(im(s), r + 3, paint(p.palette.text), 0, 1.5f);
    }
    // Smaller discs have no room for the number.
    if (r >= 8.0f) {
      const std::string count = std::to_string(bundle.members.size());
      const ImVec2 size = text_size(count_font, 11, count);
      draw_text(p.list, count_font, 11, {s.x - size.x / 2, s.y - size.y / 2}, p.palette.background,
                count);
    }
    if (lit && bundle.failed + bundle.warning > 0) {
      // Named after the owner when there is one, else after the first member. The node count is an
      // index past the end and means there is no name to show.
      const std::size_t named = bundle.owner             ? *bundle.owner
                                : bundle.members.empty() ? p.model.nodes.size()
                                                         : bundle.members.front();
      if (named < p.model.nodes.size()) {
        add_label(p, truncate_with_ellipsis(p.model.nodes[named].name, 28), 11, true,
                  p.palette.text, s.x + r + 4, s.y, 1);
      }
    }
  }
}

void draw_labels(Paint& p) {
  // Only the used part of the list; the rest holds labels of earlier frames.
  const std::span<const LabelCandidate> candidates(p.scratch.labels.data(), p.scratch.label_count);
  const std::vector<bool> shown = place_labels(candidates);
  const Rgba back = scaled_colour(p.palette.background, 0.75f);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LabelCandidate& c = candidates[i];
    if (!shown[i]) continue;
    // A name that would be cut by the edge is left out whole. The check comes after placement, so
    // such a name has still taken part in it.
    if (c.rect.min_x < p.canvas.min_x || c.rect.min_y < p.canvas.min_y ||
        c.rect.max_x > p.canvas.max_x || c.rect.max_y > p.canvas.max_y) {
      continue;
    }
    p.list->AddRectFilled({c.rect.min_x - 1.5f, c.rect.min_y - 1.5f},
                          {c.rect.max_x + 1.5f, c.rect.max_y + 1.5f}, paint(back), 2.0f);
    draw_text(p.list, font(p, c.mono ? FontStyle::Mono : FontStyle::Regular, c.font_size),
              c.font_size, {c.rect.min_x, c.rect.min_y}, c.colour, c.text);
  }
}

void draw_nodes(Paint& p) {
  // Resets the count instead of clearing the vector, so its entries can be reused by add_label.
  p.scratch.label_count = 0;
  const LabelLimits limits = label_limits(p.view.zoom);
  if (p.overview) {
    draw_nodes_overview(p, limits);
  } else {
    draw_nodes_normal(p, limits);
  }
  // Painted last so no node covers a name.
  draw_labels(p);
}

// [SECTION] Input

bool key_pressed_any(ui::Key key, std::initializer_list<ui::Mods> mods) {
  return std::any_of(mods.begin(), mods.end(), [&](ui::Mods m) { return ui::key_pressed(key, m); });
}

// The keypad's plus and minus, by their SDL scancodes.
constexpr int keypad_minus_slot = 86;
constexpr int keypad_plus_slot = 87;

// Looks through the frame's raw key events and wants no modifier at all, unlike the main keys,
// which also accept Shift.
bool keypad_pressed(const ui::Frame& frame, int slot) {
  return std::any_of(frame.input_events.begin(), frame.input_events.end(), [&](const auto& e) {
    return e.kind == ui::InputEvent::Kind::Key && e.key == slot && e.mods == ui::NoMods;
  });
}

// The selection rule of a click: the node's id, when the newest read still holds it.
void select_from_layout(GraphMapPanel& panel, const MapNodeRef& ref) {
  const ModelPair* latest = latest_model(panel);
  // The layout can be older than the newest read. If the clicked node is gone from it, the
  // selection is cleared rather than left on the previous object.
  if (!latest || !latest->model || !resolve_node(ref, *latest->model)) {
    panel.selected.reset();
    return;
  }
  select_node(panel, ref);
}

// The selection chain of the newest model, seen through the layout's model.
const NodeMask* layout_highlight(GraphMapPanel& panel, const GraphModel& layout_model,
                                 Canvas2dScratch& scratch) {
  // This mask is indexed by the newest model, while the drawing uses the indices of the layout's
  // model.
  const NodeMask* mask = selection_highlight(panel);
  if (!mask) return nullptr;
  const ModelPair* latest = latest_model(panel);
  if (latest && latest->model.get() == &layout_model) return mask;
  // The models differ, so the mask is rebuilt node by node through the ids. A node that the newest
  // model no longer holds stays false.
  scratch.highlight.assign(layout_model.nodes.size(), false);
  for (std::size_t i = 0; i < layout_model.nodes.size(); ++i) {
    const auto there = index_of_node_id(*latest->model, layout_model.nodes[i].id);
    scratch.highlight[i] = there && *there < mask->size() && (*mask)[*there];
  }
  return &scratch.highlight;
}

// [SECTION] Frame steps

struct CanvasClaim {
  // True in the one frame in which the left button lets go of the canvas; the caller still has to
  // rule out a drag.
  bool released_primary = false;
  bool hovered = false;
  bool active = false;
  // Where the layout continues below the canvas; the overlay strip moves the cursor and it is put
  // back from here.
  ImVec2 cursor_after;
  ImDrawList* list = nullptr;
};

// Claim the rectangle.
CanvasClaim claim_rect(const MapRect& rect, const Palette& palette) {
  const ImVec2 size{std::max(rect.max_x - rect.min_x, 1.0f),
                    std::max(rect.max_y - rect.min_y, 1.0f)};
  ImGui::SetCursorScreenPos({rect.min_x, rect.min_y});
  ImGui::InvisibleButton("graph-canvas", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  CanvasClaim claim;
  // Letting go of the right button also deactivates the item, hence the second test.
  claim.released_primary = ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(0);
  claim.hovered = ImGui::IsItemHovered();
  claim.active = ImGui::IsItemActive();
  // Applies to the last item, so it has to follow the button. It keeps a scrollable parent window
  // from moving with the wheel.
  ImGui::SetItemUsingMouseWheel();
  claim.cursor_after = ImGui::GetCursorScreenPos();
  claim.list = ImGui::GetWindowDrawList();
  // Stays pushed on return; graph_canvas_2d pops it after the labels.
  claim.list->PushClipRect({rect.min_x, rect.min_y}, {rect.max_x, rect.max_y}, true);
  claim.list->AddRectFilled({rect.min_x, rect.min_y}, {rect.max_x, rect.max_y},
                            paint(palette.background));
  return claim;
}

// Fit.
FitView fit_canvas(GraphMapPanel& panel, Canvas2dScratch& scratch, const GraphLayout& layout,
                   const MapRect& rect) {
  const FitView fit = fit_view(layout.base.bounds, rect);
  // On the first frame there is no remembered rectangle, so the panel's own is used for the
  // comparison.
  const MapRect before = scratch.last_rect.value_or(panel.canvas_rect);
  // Compares sizes only: a canvas that merely moves on the screen keeps its camera.
  const bool resized = (rect.max_x - rect.min_x) != (before.max_x - before.min_x) ||
                       (rect.max_y - rect.min_y) != (before.max_y - before.min_y);
  // A resize refits only while the user has not moved the view; a requested fit applies in either
  // case.
  if (panel.fit_pending || (!panel.view_moved && resized)) {
    panel.zoom2d = fit.zoom;
    panel.centre2d = fit.centre;
    panel.fit_pending = false;
  }
  panel.canvas_rect = rect;
  scratch.last_rect = rect;
  // Returned even when it was not applied, because the zoom preset, the F key and the menu work
  // from it.
  return fit;
}

// The zoom preset, once the selection preset is done.
void apply_zoom_preset(GraphMapPanel& panel, const GraphLayout& layout, const FitView& fit,
                       std::optional<std::size_t> selected) {
  if (panel.select_preset || !panel.zoom_preset) return;
  const float preset = *panel.zoom_preset;
  // Cleared on first use, so later frames leave the camera to the user.
  panel.zoom_preset.reset();
  // The preset is relative to the fit: 2 on a fit of 0.4 gives 0.8 before clamping.
  panel.zoom2d = clamp_canvas_zoom(fit.zoom * preset);
  panel.centre2d = fit.centre;
  if (selected && *selected < layout.base.positions.size() && layout.base.positions[*selected]) {
    panel.centre2d = *layout.base.positions[*selected];
  }
  panel.view_moved = true;
}

// The sweep's camera.
void follow_sweep(ui::Frame& frame, GraphMapPanel& panel, Canvas2dScratch& scratch,
                  const GraphLayout& layout, const MapRect& rect) {
  scratch.sweep_frames.clear();
  // One entry per group in the same order, because the leg's from and to are used as group indices
  // below.
  for (const GroupFrame& g : layout.base.groups) {
    scratch.sweep_frames.push_back(
        {g.rect.min_x, g.rect.min_y, g.rect.max_x, g.rect.max_y, g.members.size()});
  }
  if (const auto leg = sweep_leg_at(panel.sweep_started, ImGui::GetTime(), scratch.sweep_frames)) {
    const FitView v = sweep_view(layout.base.groups[leg->from].rect,
                                 layout.base.groups[leg->to].rect, rect, leg->progress);
    panel.zoom2d = v.zoom;
    panel.centre2d = v.centre;
    // Marks the view as moved, so a resize does not refit it once the tour ends.
    panel.view_moved = true;
    frame.ui.request_repaint("map sweep");
  }
}

// Scroll and pinch.
void scroll_and_pinch(ui::Frame& frame, GraphMapPanel& panel, ImGuiIO& io, MapPoint canvas_centre) {
  const MapPoint anchor =
      ImGui::IsMousePosValid() ? MapPoint{io.MousePos.x, io.MousePos.y} : canvas_centre;
  const CanvasWheel wheel = canvas_wheel(frame.wheel_x, frame.wheel_y, io.KeyCtrl);
  const float dx = wheel.dx, dy = wheel.dy;
  const float pinch = wheel.zoom_factor;
  // Stops the tour from the next frame on; this frame's sweep camera is the starting point for the
  // scroll.
  if (dy != 0 || dx != 0 || pinch != 1.0f) panel.sweep_started.reset();
  if (dy != 0) {
    zoom_about(panel.centre2d, panel.zoom2d, anchor, canvas_centre, wheel_zoom_factor(dy));
    panel.view_moved = true;
  }
  if (dx != 0) {
    // Sideways scrolling pans, while vertical scrolling zooms about the pointer.
    panel.centre2d.x -= dx / panel.zoom2d;
    panel.view_moved = true;
  }
  if (pinch != 1.0f && std::isfinite(pinch) && pinch > 0) {
    zoom_about(panel.centre2d, panel.zoom2d, anchor, canvas_centre, pinch);
    panel.view_moved = true;
  }
  // Both the frame's own values and ImGui's copies are cleared, so nothing drawn later scrolls by
  // the same movement.
  frame.wheel_x = 0;
  frame.wheel_y = 0;
  io.MouseWheel = 0;
  io.MouseWheelH = 0;
}

// Keys. True when Escape should close the node menu.
bool canvas_keys(const ui::Frame& frame, GraphMapPanel& panel, const ImGuiIO& io,
                 const FitView& fit, MapPoint canvas_centre) {
  bool close_menu = false;
  // While a text field has the keyboard, F, plus and minus belong to it. Escape is handled
  // regardless.
  const bool typing = io.WantTextInput;
  if (!typing && ui::key_pressed(ui::Key::F)) {
    panel.zoom2d = fit.zoom;
    panel.centre2d = fit.centre;
    // Back to an unmoved view, so the map follows window resizes again.
    panel.view_moved = false;
  }
  if (ui::key_pressed(ui::Key::Escape)) {
    // The node menu acts on the selected object; it goes with the selection.
    panel.selected.reset();
    panel.menu_target.reset();
    close_menu = true;
  }
  if (!typing) {
    // Shift is accepted because plus is Shift and Equals on common layouts.
    if (key_pressed_any(ui::Key::Equals, {ui::NoMods, ui::Shift}) ||
        keypad_pressed(frame, keypad_plus_slot)) {
      zoom_about(panel.centre2d, panel.zoom2d, canvas_centre, canvas_centre, 1.25f);
      panel.view_moved = true;
    } else if (key_pressed_any(ui::Key::Minus, {ui::NoMods, ui::Shift}) ||
               keypad_pressed(frame, keypad_minus_slot)) {
      // The inverse of 1.25, so one step in and one step out return to the same zoom.
      zoom_about(panel.centre2d, panel.zoom2d, canvas_centre, canvas_centre, 0.8f);
      panel.view_moved = true;
    }
  }
  return close_menu;
}

void canvas_clicks(ui::Frame& frame, GraphMapPanel& panel, const GraphLayout& layout,
                   const std::shared_ptr<const GraphModel>& model, const CanvasHover& hover,
                   const MapRect& rect, bool hovered_canvas, bool click_primary) {
  if (click_primary && hovered_canvas) {
    if (hover.kind == CanvasHover::Kind::Node) {
      select_from_layout(panel, MapNodeRef{model, hover.index});
    } else if (hover.kind == CanvasHover::Kind::Bundle) {
      // A click on a bundle zooms in on its members and leaves the selection as it is.
      const FitView v = bundle_fit(layout.bundles[hover.index], layout.base.positions, rect);
      panel.zoom2d = v.zoom;
      panel.centre2d = v.centre;
      panel.view_moved = true;
    } else {
      panel.selected.reset();
    }
  }
  if (hovered_canvas && ImGui::IsMouseDoubleClicked(0) && hover.kind == CanvasHover::Kind::Node) {
    if (auto object = node_object_ref(*model, hover.index)) {
      graph_map_actions(frame.memory, graph_map_action(GraphMapAction::Code::Open, *object));
    }
  }
  if (hovered_canvas && ImGui::IsMouseReleased(1)) {
    if (hover.kind == CanvasHover::Kind::Node) {
      // The right button selects first, so the menu and the highlighted chain concern the same
      // object.
      select_from_layout(panel, MapNodeRef{model, hover.index});
      panel.menu_target = MapNodeRef{model, hover.index};
    } else {
      // A right click beside the nodes drops the old target, so the menu opens without an object.
      panel.menu_target.reset();
    }
  }
}

void pinned_tooltip(ui::Frame& frame, Language language, GraphMapPanel& panel,
                    const GraphLayout& layout, const GraphModel& model,
                    std::optional<std::size_t> selected, MapPoint canvas_centre) {
  // The index was taken at the start of the frame. The test of panel.selected catches a selection
  // that was cleared since then.
  if (!selected || !(panel.tooltip_preset || panel.menu_preset) || !panel.selected ||
      *selected >= layout.base.positions.size() || !layout.base.positions[*selected]) {
    return;
  }
  // Built again from the panel because a click on a bundle may have moved the camera after the map
  // was painted.
  const MapPoint s = CanvasTransform{panel.centre2d, panel.zoom2d, canvas_centre}.to_screen(
      *layout.base.positions[*selected]);
  ImGui::SetNextWindowPos({s.x + 24, s.y + 12});
  if (ImGui::Begin("graph-pinned", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                       ImGuiWindowFlags_NoNav)) {
    pinned_card(frame, panel, *selected, language, model);
  }
  // ImGui needs End after each Begin, even when Begin returned false.
  ImGui::End();
}

}  // namespace

// [SECTION] The canvas

void graph_canvas_2d(ui::Frame& frame, Language language, GraphMapPanel& panel,
                     const MapRect& rect) {
  if (!panel.layout || !panel.layout->model) return;
  // Created on first use and kept by the panel, so the buffers survive between frames.
  if (!panel.canvas2d_scratch) panel.canvas2d_scratch = std::make_shared<Canvas2dScratch>();
  KindIconCache& icons = map_kind_icons(panel);
  Canvas2dScratch& scratch = *panel.canvas2d_scratch;
  const GraphLayout& layout = *panel.layout;
  // A shared pointer of its own, so node references made below can hold the model too.
  const std::shared_ptr<const GraphModel> model = layout.model;
  const NodeMask* highlight = layout_highlight(panel, *model, scratch);
  const std::optional<std::size_t> selected = selected_layout_index(panel);
  const Palette& palette = current_palette();
  ImGuiIO& io = ImGui::GetIO();

  const CanvasClaim claim = claim_rect(rect, palette);
  const bool hovered_canvas = claim.hovered;
  ImDrawList* list = claim.list;
  // From here to the keys each step may overwrite the camera of the one before: fit, preset,
  // sweep, drag, wheel, keys. The order decides who wins.
  const FitView fit = fit_canvas(panel, scratch, layout, rect);
  apply_zoom_preset(panel, layout, fit, selected);

  const float drag_threshold = io.MouseDragThreshold;
  const bool dragged = claim.active && ImGui::IsMouseDragging(0, drag_threshold);
  // The same threshold separates click from drag, so ending a pan does not select anything.
  const bool click_primary =
      claim.released_primary && io.MouseDragMaxDistanceSqr[0] < drag_threshold * drag_threshold;
  // Before follow_sweep, which would otherwise move the camera once more against the user's hand.
  if (dragged || click_primary) panel.sweep_started.reset();

  follow_sweep(frame, panel, scratch, layout, rect);

  const MapPoint canvas_centre = rect_centre(rect);
  if (dragged) {
    // Screen movement divided by the zoom keeps the grabbed point under the pointer.
    panel.centre2d.x -= io.MouseDelta.x / panel.zoom2d;
    panel.centre2d.y -= io.MouseDelta.y / panel.zoom2d;
    panel.view_moved = true;
  }
  if (hovered_canvas) scroll_and_pinch(frame, panel, io, canvas_centre);
  // A showcase ignores the keys entirely, so Escape cannot clear its selection.
  const bool close_menu = !panel.showcase && canvas_keys(frame, panel, io, fit, canvas_centre);

  // Built only after all input, so painting and picking use the camera of this frame.
  const CanvasTransform view{panel.centre2d, panel.zoom2d, canvas_centre};
  const MapRect visible = visible_layout_rect(view, rect);
  const bool overview = overview_mode(panel.visible_count, panel.zoom2d);

  CanvasHover hover;
  // Nothing is picked during a drag, so highlights do not flicker as the map slides under the
  // pointer.
  if (hovered_canvas && !dragged && ImGui::IsMousePosValid()) {
    hover = pick_hover(layout, view, {io.MousePos.x, io.MousePos.y}, overview);
  }
  if (hover.kind == CanvasHover::Kind::Node) {
    panel.hovered = MapNodeRef{model, hover.index};
  } else {
    panel.hovered.reset();
  }

  // Filled by position: the values have to follow the order of the fields in Paint.
  Paint p{frame,
          language,
          layout,
          *model,
          palette,
          view,
          rect,
          visible,
          overview,
          hover,
          highlight,
          selected,
          panel.filter.view == GraphView::TrafficPath,
          panel.showcase,
          panel.latest && panel.latest->show_labels,
          scratch,
          list,
          icons};
  // Links do not need this list but both node painters do, so it is filled before them.
  visible_node_indices_into(layout.base.positions, visible, model->nodes.size(), scratch.visible);
  draw_frames(p);
  draw_links(p);
  draw_nodes(p);
  list->PopClipRect();

  // A showcase shows the hover card but has no clicks, menu, overlay strip or pinned card.
  if (panel.showcase) {
    if (hover.kind == CanvasHover::Kind::Node) {
      node_hover_tooltip(frame, language, *model, hover.index);
    }
    return;
  }

  // Runs after painting, so a new selection or camera is seen on the next frame.
  canvas_clicks(frame, panel, layout, model, hover, rect, hovered_canvas, click_primary);

  View2d view2d{panel.centre2d, panel.zoom2d};
  constexpr const char* menu_id = "graph-canvas-menu";
  // The canvas item is no longer the last one, so the popup is opened by hand.
  if (hovered_canvas && ImGui::IsMouseReleased(1)) ImGui::OpenPopup(menu_id);
  if (ImGui::BeginPopup(menu_id)) {
    // Escape was read before the popup began, and it can only be closed from inside it.
    if (close_menu) {
      ImGui::CloseCurrentPopup();
    } else {
      const std::optional<GraphObjectRef> target =
          panel.menu_target ? node_object_ref(*panel.menu_target) : std::nullopt;
      canvas_context_menu(frame, target, language, view2d, panel.view_moved, panel.selected, fit);
    }
    ImGui::EndPopup();
  }
  const bool menu_open = ImGui::IsPopupOpen(menu_id);

  // The strip is 352 wide and starts 360 from the right edge, which leaves a gap of 8.
  ImGui::SetCursorScreenPos({rect.max_x - 360, rect.min_y + 8});
  if (ImGui::BeginChild("graph-overlay", {352, 24}, false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    canvas_overlay_strip(frame, language, view2d, panel.view_moved, panel.selected, fit, rect);
  }
  // Like End, EndChild is due whatever BeginChild returned.
  ImGui::EndChild();
  // Whatever the caller draws next is laid out as if the canvas were the only item.
  ImGui::SetCursorScreenPos(claim.cursor_after);

  // An open menu hides the hover cards, which would otherwise cover it.
  if (!menu_open && hovered_canvas) {
    if (hover.kind == CanvasHover::Kind::Node) {
      node_hover_tooltip(frame, language, *model, hover.index);
    } else if (hover.kind == CanvasHover::Kind::Bundle) {
      bundle_hover_tooltip(frame, language, *model, layout.bundles, hover.index);
    }
  }

  pinned_tooltip(frame, language, panel, layout, *model, selected, canvas_centre);
}

}  // namespace tarvelin::app

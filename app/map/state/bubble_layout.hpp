#pragma once

// The nested circles of the bubbles view: cluster node > namespace > pod, a
// pod's area by its memory, each circle the worst status it holds. Built as a
// flat list in drawing order and cached per map; a build with a large group
// runs on a thread of its own so that no frame waits for the packer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/map/layout/map_layout.hpp"
#include "app/map/model/graph_model.hpp"
#include "app/map/model/map_views.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::app {

struct GraphMapPanel;

enum class BubbleLevel : std::uint8_t { ClusterNode = 0, Namespace = 1, Pod = 2 };

struct Bubble {
  std::optional<std::size_t> index;  // the Node or the Pod; none for a namespace or "not scheduled"
  std::string label;
  float x = 0, y = 0;
  float radius = 0;
  BubbleLevel level = BubbleLevel::Pod;
  std::uint8_t status = 3;

  friend bool operator==(const Bubble&, const Bubble&) = default;
};

struct BubbleLayout {
  std::vector<Bubble> circles;  // parents before their children
  MapRect bounds;               // over the cluster node circles; (0, 0)-(100, 100) when none
  std::shared_ptr<const GraphModel> model;  // every index above is one of this model

  friend bool operator==(const BubbleLayout&, const BubbleLayout&) = default;
};

inline constexpr float bubble_pod_min_radius = 8.0f;
inline constexpr float bubble_pod_max_radius = 34.0f;

// Ascending indices of the visible nodes of kind "Pod"; an index beyond the
// mask counts as visible.
std::vector<std::size_t> visible_pod_indices(const GraphModel& model, const NodeMask& mask);
// The pod's memory figure: used, else reserved, else limit.
std::optional<double> pod_memory_value(const core::TopologyNode& node);
float pod_bubble_radius(const core::TopologyNode& node, double largest_memory);

// `unscheduled` labels the group of pods without a cluster node.
BubbleLayout build_bubble_layout(const std::shared_ptr<const GraphModel>& model,
                                 const NodeMask& mask, std::string_view unscheduled);
// For the panel's newest model and visibility mask; empty without a model.
BubbleLayout build_bubble_layout(const GraphMapPanel& panel, Language language);

// Groups up to this many circles are packed inside the frame; a build with a
// larger one goes to a thread.
inline constexpr std::size_t bubble_inline_pack_limit = 48;
// The largest number of circles one packing of the build would take.
std::size_t largest_bubble_pack(const GraphModel& model, const NodeMask& mask);

// The cached layout, rebuilt when the model (by identity), the visibility mask
// or the language changed; sets `bubbles_fit_pending` when a new one is
// installed. While a large build runs the previous layout stays (an empty one
// before the first), and the map is asked to repaint when it lands.
std::shared_ptr<const BubbleLayout> ensure_bubble_layout(GraphMapPanel& panel, Language language);
// True while a build for the current inputs runs on its thread.
bool bubble_layout_building(const GraphMapPanel& panel);
// Blocks until the running build (if any) has finished; for tests and benchmarks.
void wait_for_bubble_build(const GraphMapPanel& panel);

}  // namespace tarvelin::app

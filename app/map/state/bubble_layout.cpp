/*
 * Builds the nested circles from the inside out and caches the result for each panel. Pods are
 * grouped by host and namespace, packed into namespace circles, and those into cluster node
 * circles, which are then set in rows; a last walk turns the relative offsets into absolute
 * positions. ensure_bubble_layout first collects a finished build, then answers from the cache if
 * the inputs match, and otherwise builds in place or on a thread. That thread works on its own
 * copies and shared pointers and hands its result back through a mutex-guarded BubbleBuild,
 * without touching the cache or the panel.
 */
#include "app/map/state/bubble_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "app/map/layout/circle_packer.hpp"
#include "app/map/model/size_figures.hpp"
#include "app/map/state/map_state.hpp"
#include "platform/async/owned_thread.hpp"
#include "platform/async/waker.hpp"

namespace tarvelin::app {

namespace {

constexpr float namespace_margin = 6.0f;
constexpr float cluster_node_margin = 16.0f;
constexpr float cluster_node_min_radius = 34.0f;
constexpr float cluster_node_gap = 32.0f;

bool is_visible(const NodeMask& mask, std::size_t index) {
  return index >= mask.size() || mask[index];
}

// "absent" sorts before every name; names compare bytewise.
using GroupKeyName = std::optional<std::string>;

// `node` stays empty for the group of pods without a host. The sorted map gives the namespaces,
// and so the packing input, the same order for the same model and mask.
struct Group {
  std::optional<std::size_t> node;
  std::map<std::string, std::vector<std::size_t>> namespaces;
};

// The first loop files pods under their host, even one the mask hides; the second adds visible
// cluster nodes that received no pod, as empty groups. Groups are keyed by name, so hosts of equal
// name share one.
std::map<GroupKeyName, Group> bubble_groups(const GraphModel& model,
                                            std::span<const std::size_t> pods,
                                            const NodeMask& mask) {
  std::map<GroupKeyName, Group> groups;
  for (const std::size_t pod : pods) {
    const std::optional<std::size_t> host =
        pod < model.node_of.size() ? model.node_of[pod] : std::nullopt;
    // A host index outside the model is treated like no host, which keeps the name lookup below in
    // range.
    const bool placed = host && *host < model.nodes.size();
    GroupKeyName key = placed ? GroupKeyName(model.nodes[*host].name) : std::nullopt;
    auto [it, added] = groups.try_emplace(std::move(key));
    if (added && placed) it->second.node = *host;
    it->second.namespaces[model.nodes[pod].namespace_name.value_or(std::string())].push_back(pod);
  }
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (model.nodes[i].kind != "Node" || !is_visible(mask, i)) continue;
    auto [it, added] = groups.try_emplace(GroupKeyName(model.nodes[i].name));
    // Only a group created here needs its index; one made by the pods already has it.
    if (added) it->second.node = i;
  }
  return groups;
}

// A node without a rank counts as 2, the same default the 3D scene uses.
std::uint8_t rank_of(const GraphModel& model, std::size_t index) {
  return index < model.status_ranks.size() ? model.status_ranks[index] : std::uint8_t{2};
}

}  // namespace

std::vector<std::size_t> visible_pod_indices(const GraphModel& model, const NodeMask& mask) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (model.nodes[i].kind == "Pod" && is_visible(mask, i)) out.push_back(i);
  }
  return out;
}

std::optional<double> pod_memory_value(const core::TopologyNode& node) {
  const SizeFigures f = graph_node_size_figures(node, SizeMode::Memory);
  if (f.used) return f.used;
  if (f.reserved) return f.reserved;
  return f.limit;
}

float pod_bubble_radius(const core::TopologyNode& node, double largest_memory) {
  const std::optional<double> value = pod_memory_value(node);
  if (!value || !(largest_memory > 0)) return bubble_pod_min_radius;
  const double share = std::min(std::max(*value / largest_memory, 0.0), 1.0);
  // The constants span bubble_pod_min_radius to bubble_pod_max_radius. The root ties growth to
  // area rather than radius: a quarter of the largest memory gives 8 + 26 * 0.5 = 21.
  return static_cast<float>(8.0 + 26.0 * std::sqrt(share));
}

BubbleLayout build_bubble_layout(const std::shared_ptr<const GraphModel>& model_ptr,
                                 const NodeMask& mask, std::string_view unscheduled) {
  BubbleLayout out;
  out.model = model_ptr;
  // These bounds stand for both early returns below, so a caller gets a usable rectangle even
  // without circles.
  out.bounds = MapRect{0, 0, 100, 100};
  if (!model_ptr) return out;
  const GraphModel& model = *model_ptr;
  const std::vector<std::size_t> pods = visible_pod_indices(model, mask);
  // Only visible pods set the scale, so hiding the largest one makes the others grow.
  double largest = 0;
  for (const std::size_t pod : pods) {
    const std::optional<double> v = pod_memory_value(model.nodes[pod]);
    if (v && !std::isnan(*v)) largest = std::max(largest, *v);
  }
  // Must outlive `placed`, whose entries point at the groups, names and pod lists stored in this
  // map.
  const auto groups = bubble_groups(model, pods, mask);
  if (groups.empty()) return out;

  // `pods`, `radii` and `packed.positions` run in parallel: entry p of each belongs to the same
  // pod, so none may be reordered alone.
  struct PlacedNamespace {
    const std::string* name;
    const std::vector<std::size_t>* pods;
    std::vector<float> radii;
    PackedCircles packed;
    float radius = 0;
  };
  struct PlacedGroup {
    const Group* group;
    std::string label;
    std::vector<PlacedNamespace> namespaces;
    PackedCircles packed;
    float radius = 0;
    float x = 0, y = 0;
  };
  std::vector<PlacedGroup> placed;
  placed.reserve(groups.size());
  for (const auto& [key, group] : groups) {
    PlacedGroup g{&group, key ? *key : std::string(unscheduled), {}, {}, 0, 0, 0};
    std::vector<float> ns_radii;
    for (const auto& [name, members] : group.namespaces) {
      PlacedNamespace ns{&name, &members, {}, {}, 0};
      ns.radii.reserve(members.size());
      for (const std::size_t pod : members) {
        ns.radii.push_back(pod_bubble_radius(model.nodes[pod], largest));
      }
      ns.packed = pack_circles(ns.radii);
      ns.radius = ns.packed.extent + namespace_margin;
      ns_radii.push_back(ns.radius);
      g.namespaces.push_back(std::move(ns));
    }
    // The finished namespace radii, margins included, are the input of the next level, which is
    // why packing has to go from the inside out.
    g.packed = pack_circles(ns_radii);
    // Keeps a cluster node with few or no pods visible: an extent of 10 would give 26 and is
    // raised to 34, while 40 gives 56.
    g.radius = std::max(g.packed.extent + cluster_node_margin, cluster_node_min_radius);
    placed.push_back(std::move(g));
  }

  // A roughly square grid: 5 groups give ceil(2.24) = 3 columns, in rows of 3 and 2.
  const auto columns = static_cast<std::size_t>(
      std::max(1.0f, std::ceil(std::sqrt(static_cast<float>(placed.size())))));
  float x = 0, row_top = 0, row_height = 0;
  for (std::size_t j = 0; j < placed.size(); ++j) {
    // The next row starts below the tallest circle of the one just filled, so rows cannot overlap.
    if (j > 0 && j % columns == 0) {
      row_top += row_height + cluster_node_gap;
      row_height = 0;
      x = 0;
    }
    const float r = placed[j].radius;
    // Circles in a row share their top edge, not their centre line. Radii 34 and 50 put the
    // centres at x = 34 and x = 68 + 32 + 50 = 150.
    placed[j].x = x + r;
    placed[j].y = row_top + r;
    x += 2 * r + cluster_node_gap;
    row_height = std::max(row_height, 2 * r);
  }

  MapRect bounds;
  for (const PlacedGroup& g : placed) {
    // Lower is worse, so 3 is the neutral start for a group without a node. The pods are scanned
    // already here because the parent enters the list before them.
    std::uint8_t worst = g.group->node ? rank_of(model, *g.group->node) : std::uint8_t{3};
    for (const auto& ns : g.namespaces) {
      for (const std::size_t pod : *ns.pods) worst = std::min(worst, rank_of(model, pod));
    }
    out.circles.push_back(
        Bubble{g.group->node, g.label, g.x, g.y, g.radius, BubbleLevel::ClusterNode, worst});
    for (std::size_t n = 0; n < g.namespaces.size(); ++n) {
      const PlacedNamespace& ns = g.namespaces[n];
      // Packed positions are offsets from the enclosing circle's centre; each level adds its
      // parent's absolute centre.
      const float nx = g.x + g.packed.positions[n][0];
      const float ny = g.y + g.packed.positions[n][1];
      std::uint8_t ns_worst = 3;
      for (const std::size_t pod : *ns.pods) ns_worst = std::min(ns_worst, rank_of(model, pod));
      out.circles.push_back(
          Bubble{std::nullopt, *ns.name, nx, ny, ns.radius, BubbleLevel::Namespace, ns_worst});
      for (std::size_t p = 0; p < ns.pods->size(); ++p) {
        const std::size_t pod = (*ns.pods)[p];
        out.circles.push_back(Bubble{pod, model.nodes[pod].name, nx + ns.packed.positions[p][0],
                                     ny + ns.packed.positions[p][1], ns.radii[p], BubbleLevel::Pod,
                                     rank_of(model, pod)});
      }
    }
    // std::min/max would carry a NaN along; the comparisons skip it.
    if (g.x - g.radius < bounds.min_x) bounds.min_x = g.x - g.radius;
    if (g.y - g.radius < bounds.min_y) bounds.min_y = g.y - g.radius;
    if (g.x + g.radius > bounds.max_x) bounds.max_x = g.x + g.radius;
    if (g.y + g.radius > bounds.max_y) bounds.max_y = g.y + g.radius;
  }
  if (!bounds.empty()) out.bounds = bounds;
  return out;
}

BubbleLayout build_bubble_layout(const GraphMapPanel& panel, Language language) {
  const ModelPair* pair = latest_model(panel);
  if (!pair) {
    BubbleLayout empty;
    empty.bounds = MapRect{0, 0, 100, 100};
    return empty;
  }
  return build_bubble_layout(pair->model, panel.visible, tr(language, "graphUnscheduled"));
}

// Repeats the grouping without packing, to judge the cost beforehand. Each group's namespaces form
// one packing and each namespace's pods another: 3 namespaces of 10, 60 and 5 pods give 60.
// Cluster nodes are not counted against each other, since rows need no packing.
std::size_t largest_bubble_pack(const GraphModel& model, const NodeMask& mask) {
  const std::vector<std::size_t> pods = visible_pod_indices(model, mask);
  const auto groups = bubble_groups(model, pods, mask);
  std::size_t largest = 0;
  for (const auto& [key, group] : groups) {
    largest = std::max(largest, group.namespaces.size());
    for (const auto& [name, members] : group.namespaces) {
      largest = std::max(largest, members.size());
    }
  }
  return largest;
}

// [SECTION] The cache

namespace {

// Owning the model makes comparison by pointer reliable: while a key holds it, no new model can
// appear at the same address.
struct BubbleKey {
  std::shared_ptr<const GraphModel> model;
  NodeMask mask;
  Language language{};

  bool matches(const std::shared_ptr<const GraphModel>& m, const NodeMask& v, Language l) const {
    return model == m && language == l && mask == v;
  }
};

// Owned jointly by the cache and the thread, so a build the cache has dropped still has somewhere
// to write. `done` and `result` are read and written under `mutex`.
struct BubbleBuild {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::shared_ptr<const BubbleLayout> result;
};

}  // namespace

// `key` and `layout` describe what is installed, `pending_key` and `build` what is under way. Each
// pair is set and cleared together; collecting a build relies on its pending key being there.
struct BubbleCache {
  std::optional<BubbleKey> key;  // what `layout` was built from
  std::shared_ptr<const BubbleLayout> layout;
  std::optional<BubbleKey> pending_key;
  std::shared_ptr<BubbleBuild> build;
  platform::async::OwnedThread thread;
};

namespace {

std::shared_ptr<const BubbleLayout> empty_bubble_layout() {
  auto out = std::make_shared<BubbleLayout>();
  out->bounds = MapRect{0, 0, 100, 100};
  return out;
}

// Replaces key and layout together, so the key never describes a different layout than the one
// returned.
void install(GraphMapPanel& panel, BubbleCache& cache, BubbleKey key,
             std::shared_ptr<const BubbleLayout> layout) {
  cache.key = std::move(key);
  cache.layout = std::move(layout);
  panel.bubbles_fit_pending = true;
}

}  // namespace

std::shared_ptr<const BubbleLayout> ensure_bubble_layout(GraphMapPanel& panel, Language language) {
  if (!panel.bubbles_memo) panel.bubbles_memo = std::make_shared<BubbleCache>();
  BubbleCache& cache = *panel.bubbles_memo;
  const ModelPair* pair = latest_model(panel);
  // Losing the model does not clear the cache; the last layout remains on view.
  if (!pair) return cache.layout ? cache.layout : empty_bubble_layout();
  const std::shared_ptr<const GraphModel>& model = pair->model;

  // Collecting comes before the comparisons, so that a build just finished can satisfy them in
  // this same call. A result for inputs that have since changed is installed too, and the
  // comparison below then leads to a new build.
  if (cache.build) {
    std::shared_ptr<const BubbleLayout> finished;
    {
      // The lock covers just a pointer copy, and the thread holds it as briefly, so the frame does
      // not wait for packing.
      std::lock_guard lock(cache.build->mutex);
      if (cache.build->done) finished = cache.build->result;
    }
    if (finished) {
      install(panel, cache, std::move(*cache.pending_key), std::move(finished));
      cache.pending_key.reset();
      cache.build.reset();
    }
  }
  if (cache.key && cache.key->matches(model, panel.visible, language)) {
    return cache.layout;
  }
  // The same inputs are already being built; without this check every frame until completion would
  // start another thread.
  if (cache.pending_key && cache.pending_key->matches(model, panel.visible, language)) {
    return cache.layout ? cache.layout : empty_bubble_layout();
  }

  BubbleKey key{model, panel.visible, language};
  std::string unscheduled(tr(language, "graphUnscheduled"));
  if (largest_bubble_pack(*model, panel.visible) <= bubble_inline_pack_limit) {
    // A build for older inputs is left to finish unseen.
    cache.pending_key.reset();
    cache.build.reset();
    // Reads key.mask, so it has to come before the key is moved into install.
    auto layout =
        std::make_shared<const BubbleLayout>(build_bubble_layout(model, key.mask, unscheduled));
    install(panel, cache, std::move(key), std::move(layout));
    return cache.layout;
  }

  auto build = std::make_shared<BubbleBuild>();
  cache.build = build;
  // A copy, because the thread's capture below still takes the mask from `key`.
  cache.pending_key = key;
  cache.thread = platform::async::OwnedThread(
      std::chrono::milliseconds(0),
      [build, model, mask = key.mask, unscheduled = std::move(unscheduled),
       repaint = panel.repaint] {
        // The long work runs before the lock is taken; inside it, a frame polling `done` would
        // stall for the whole build.
        auto layout =
            std::make_shared<const BubbleLayout>(build_bubble_layout(model, mask, unscheduled));
        {
          std::lock_guard lock(build->mutex);
          build->result = std::move(layout);
          build->done = true;
        }
        build->finished.notify_all();
        // Requested after `done` is set, so the frame it causes finds the result ready to collect.
        if (repaint) repaint->request_repaint("bubble layout");
      });
  return cache.layout ? cache.layout : empty_bubble_layout();
}

// The build stays set until ensure_bubble_layout collects it, so this can remain true for a while
// after the thread has finished.
bool bubble_layout_building(const GraphMapPanel& panel) {
  return panel.bubbles_memo && panel.bubbles_memo->build;
}

// Waiting installs nothing; the next ensure_bubble_layout call does that.
void wait_for_bubble_build(const GraphMapPanel& panel) {
  if (!panel.bubbles_memo || !panel.bubbles_memo->build) return;
  BubbleBuild& build = *panel.bubbles_memo->build;
  std::unique_lock lock(build.mutex);
  // The predicate handles a build that finished before the wait began, whose notification has
  // already passed, as well as spurious wake-ups.
  build.finished.wait(lock, [&] { return build.done; });
}

}  // namespace tarvelin::app

/*
 * Turns the newest ReadResult into the visible graph and layout that a Graph Map draws.
 * poll_graph_read drains the reader's channel into panel.latest and replaces a reader that ended;
 * refresh_visible_graph then derives the visible mask and its signature, and ensure_graph_layout
 * compares that signature with the installed layout to keep, carry or recompute it. Small graphs
 * are handled within the frame, while larger ones go to the LayoutWorker and come back through
 * slots polled in later frames. A layout made for another model is remapped onto the current one
 * before it is installed.
 */
#include "app/map/state/map_state.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/map/scene/kind_icons.hpp"
#include "platform/async/waker.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {
namespace {

// A reader that keeps ending (its runtime cannot start) is restarted at
// most this often, so a broken one cannot spin the frame loop.
constexpr auto reader_restart_spacing = std::chrono::seconds(5);

// The return after the switch covers values outside the enumeration, which a switch without a
// default lets through.
constexpr std::string_view relation_name(Relation relation) {
  switch (relation) {
    case Relation::Contains:
      return "Contains";
    case Relation::Routes:
      return "Routes";
    case Relation::Owns:
      return "Owns";
    case Relation::Schedules:
      return "Schedules";
    case Relation::Mounts:
      return "Mounts";
  }
  return "Contains";
}

// Accepts any range of key and count pairs and writes them in its iteration order, for example
// {"Pod": 3, "Service": 1}. Keys are not escaped.
template <class Map>
void append_counts(std::string& out, const Map& counts) {
  out += '{';
  bool first = true;
  for (const auto& [key, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += key;
    out += "\": ";
    out += std::to_string(count);
  }
  out += '}';
}

// Fits the 3D camera to the layout while the map builds up; yaw and pitch stay.
void refit_camera(OrbitCamera& camera, const MapRect& bounds) {
  // Used as it is when the bounds are empty or have no width or no height, and also the lower
  // limit for tiny layouts.
  float radius = 3.0f;
  camera.target = {0, 0, 0};
  if (bounds.min_x < bounds.max_x && bounds.min_y < bounds.max_y) {
    camera.target = {(bounds.min_x + bounds.max_x) * 0.5f * 0.025f, 1.0f,
                     (bounds.min_y + bounds.max_y) * 0.5f * 0.025f};
    // Half the diagonal, scaled by the same 0.025 as the target. Bounds of 800 by 600 have a
    // diagonal of 1000 and give a radius of 12.5, hence a distance of about 19.6; the minimum
    // radius of 3 gives about 4.7.
    radius = std::max(
        std::hypot(bounds.max_x - bounds.min_x, bounds.max_y - bounds.min_y) * 0.025f * 0.5f, 3.0f);
  }
  // 0.38268346 is the sine of half the vertical field of view (22.5 degrees).
  camera.distance = radius / 0.38268346f * 0.6f;
}

}  // namespace

// The flag is set before the send because the reader clears it when a read ends; set afterwards,
// it could overwrite that and stay true with no read running.
bool send_read_request(GraphReader& reader, ReadRequest request) {
  reader.reading->store(true);
  return reader.requests.send(std::move(request)).has_value();
}

// [SECTION] Construction and presets

std::optional<float> parse_zoom_preset(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed: "+1.5" parses as 1.5. The next
  // line refuses what would be a second sign, as in "++1" or "+-1".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so "2x" is refused rather than read as 2.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also parses "inf" and "nan", which this rejects along with zero.
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

MapPresets read_map_presets(std::uint8_t slot, const MapStartPresets& start) {
  MapPresets presets;
  if (start.view) presets.filter.view = parse_graph_view(*start.view).value_or(GraphView::Topology);
  if (start.search) presets.filter.focus = *start.search;
  // The 3D preset applies to the first slot alone; maps in other slots start flat.
  presets.show_3d = slot == 0 && start.show_3d;
  if (start.size) presets.size_mode = parse_graph_size_mode(*start.size).value_or(SizeMode::Kind);
  presets.city = start.city;
  presets.bubbles = start.bubbles;
  if (start.sweep) presets.sweep_started = 0.0;
  presets.select_preset = start.select;
  if (start.zoom) presets.zoom_preset = parse_zoom_preset(*start.zoom);
  presets.tooltip_preset = start.tooltip;
  presets.menu_preset = start.menu;
  presets.context = start.context;
  presets.print_counts = start.counts;
  return presets;
}

// Fields without a preset keep their defaults. presets.context is not copied, since the reader
// passed in has already been started with its first context.
GraphMapPanel make_graph_map_panel(std::uint8_t slot, const MapPresets& presets, GraphReader reader,
                                   ReaderStart start_reader,
                                   std::shared_ptr<platform::async::Waker> repaint) {
  GraphMapPanel panel;
  panel.reader = std::move(reader);
  panel.start_reader = std::move(start_reader);
  panel.repaint = std::move(repaint);
  panel.filter = presets.filter;
  panel.show_3d = presets.show_3d;
  panel.size_mode = presets.size_mode;
  panel.city = presets.city;
  panel.bubbles = presets.bubbles;
  panel.sweep_started = presets.sweep_started;
  panel.select_preset = presets.select_preset;
  panel.zoom_preset = presets.zoom_preset;
  panel.tooltip_preset = presets.tooltip_preset;
  panel.menu_preset = presets.menu_preset;
  panel.print_counts = presets.print_counts;
  panel.slot = slot;
  return panel;
}

std::string graph_map_panel_id(std::uint8_t slot) {
  return "graph-map-panel#" + std::to_string(slot);
}

std::shared_ptr<GraphMapShared> graph_map_panel_state(
    platform::ui::UiMemory& memory, std::uint8_t slot,
    const std::function<GraphMapPanel(std::uint8_t slot)>& make) {
  const std::string id = graph_map_panel_id(slot);
  // A stored null pointer counts as missing and is replaced by a new state.
  if (auto* found = memory.get<std::shared_ptr<GraphMapShared>>(id); found && *found) {
    return *found;
  }
  auto state = std::make_shared<GraphMapShared>();
  state->panel = make(slot);
  return memory.insert(id, state);
}

KindIconCache& map_kind_icons(GraphMapPanel& panel) {
  if (!panel.kind_icons) panel.kind_icons = std::make_shared<KindIconCache>();
  return *panel.kind_icons;
}

// [SECTION] Selection and object references

const ModelPair* latest_model(const GraphMapPanel& panel) {
  // Covers no result yet, a failed read and a pair without a model, so callers may use the pair's
  // model unchecked. The pointer leads into panel.latest and is stale once poll_graph_read
  // replaces that.
  if (!panel.latest || !panel.latest->outcome || !panel.latest->outcome->model) return nullptr;
  return &*panel.latest->outcome;
}

std::optional<std::size_t> resolve_node(const MapNodeRef& ref, const GraphModel& model) {
  if (!ref.model || ref.index >= ref.model->nodes.size()) return std::nullopt;
  if (ref.model.get() == &model) return ref.index;
  return index_of_node_id(model, ref.model->nodes[ref.index].id);
}

// Looks the id up in the newest model, whose indices fit panel.visible; selected_layout_index
// gives the index for the installed layout. The two can differ while a layout is late, so they
// must not be swapped.
std::optional<std::size_t> selected_node_index(const GraphMapPanel& panel) {
  const ModelPair* pair = latest_model(panel);
  if (!pair || !panel.selected) return std::nullopt;
  return index_of_node_id(*pair->model, *panel.selected);
}

std::optional<std::size_t> selected_layout_index(const GraphMapPanel& panel) {
  if (!panel.layout || !panel.layout->model || !panel.selected) return std::nullopt;
  return index_of_node_id(*panel.layout->model, *panel.selected);
}

// Stores the node's id instead of its index, so the selection survives a new model. An empty or
// out of range reference clears it.
void select_node(GraphMapPanel& panel, const std::optional<MapNodeRef>& ref) {
  if (!ref || !ref->model || ref->index >= ref->model->nodes.size()) {
    panel.selected.reset();
    return;
  }
  panel.selected = ref->model->nodes[ref->index].id;
}

std::optional<MapNodeRef> layout_node_ref(const GraphMapPanel& panel, std::size_t index) {
  if (!panel.layout || !panel.layout->model || index >= panel.layout->model->nodes.size()) {
    return std::nullopt;
  }
  return MapNodeRef{panel.layout->model, index};
}

const NodeMask* selection_highlight(GraphMapPanel& panel) {
  const auto index = selected_node_index(panel);
  if (!index) return nullptr;
  const ModelPair& pair = *latest_model(panel);
  auto& cache = panel.highlight_for;
  // The mask is rebuilt when the model, the selected index or the direction changes. The cache
  // holds the model by shared pointer, so its address cannot be reused by a newer model and make a
  // stale mask look current.
  if (!cache || cache->model != pair.model || cache->index != *index ||
      cache->forward_only != panel.forward_only) {
    cache = HighlightCache{pair.model, *index, panel.forward_only,
                           selection_chain_mask(*pair.adjacency, *index, panel.forward_only)};
  }
  return &cache->mask;
}

std::optional<GraphObjectRef> node_object_ref(const GraphModel& model, std::size_t index) {
  if (index >= model.nodes.size()) return std::nullopt;
  const auto& node = model.nodes[index];
  return GraphObjectRef{node.context, node.kind, node.name, node.namespace_name};
}

std::optional<GraphObjectRef> node_object_ref(const MapNodeRef& ref) {
  if (!ref.model) return std::nullopt;
  return node_object_ref(*ref.model, ref.index);
}

GraphMapAction graph_map_action(GraphMapAction::Code code, const GraphObjectRef& object) {
  return {code, object.context, object.kind, object.name, object.namespace_name};
}

void graph_map_actions(platform::ui::UiMemory& memory, GraphMapAction action) {
  memory.get_or_insert<std::vector<GraphMapAction>>(graph_map_actions_id)
      .push_back(std::move(action));
}

// [SECTION] Per-frame steps

std::string graph_counts_line(const GraphModel& model) {
  // The ordered map sorts kinds by name, which keeps the line stable between runs. Two pods and a
  // service with one route give: graph counts: 3 objects {"Pod": 2, "Service": 1}; 1 edges
  // {"Routes": 1}.
  std::map<std::string, std::size_t, std::less<>> kinds;
  for (const auto& node : model.nodes) ++kinds[node.kind];
  std::map<Relation, std::size_t> relations;
  for (const auto& link : model.links) ++relations[link.relation];
  std::string out = "graph counts: " + std::to_string(model.nodes.size()) + " objects ";
  append_counts(out, kinds);
  out += "; " + std::to_string(model.links.size()) + " edges ";
  // A vector keeps the relations in enumeration order; a map keyed by name would sort them
  // alphabetically.
  std::vector<std::pair<std::string_view, std::size_t>> by_name;
  for (const auto& [relation, count] : relations)
    by_name.emplace_back(relation_name(relation), count);
  append_counts(out, by_name);
  out += '\n';
  return out;
}

// Drains the channel and keeps the last result, so several partial results that arrived between
// two frames cost one model change. A closed channel is handled after that, so a final message,
// such as the error of a runtime that did not start, still reaches the panel.
void poll_graph_read(GraphMapPanel& panel) {
  std::optional<ReadResult> kept;
  bool ended = false;
  for (;;) {
    auto got = panel.reader.results.try_recv();
    if (got) {
      kept = std::move(*got);
      continue;
    }
    ended = got.error() == platform::async::RecvError::Closed;
    break;
  }
  if (kept) {
    if (panel.print_counts && kept->outcome && kept->outcome->model) {
      const std::string line = graph_counts_line(*kept->outcome->model);
      std::fputs(line.c_str(), stderr);
    }
    panel.latest = std::move(kept);
  }
  if (!ended || !panel.start_reader) return;
  const auto now = MapClock::now();
  // The first restart happens at once; later ones wait until five seconds after the current reader
  // was created. A reader restarted at second 10 that ends at second 11 is replaced no earlier
  // than second 15.
  if (panel.reader_restarts > 0 && now - panel.reader.created_at < reader_restart_spacing) {
    if (panel.repaint) {
      // Without this an idle window might draw no further frame, and the restart would not be
      // tried again.
      panel.repaint->request_repaint_after(
          std::chrono::duration_cast<std::chrono::milliseconds>(reader_restart_spacing),
          "graph-reader-restart");
    }
    return;
  }
  std::optional<std::string> context;
  // Keeps the new reader on the context last shown; with no result yet it starts without one.
  if (panel.latest) context = panel.latest->context;
  platform::log::log_warn("tarvelin_app",
                          "Graph map {}: its reader ended unasked; starting another", panel.slot);
  panel.reader = panel.start_reader(std::move(context));
  ++panel.reader_restarts;
  panel.reader_lost = true;
  // A new reader begins with collapsing on, so the setting has to be sent again just when it is
  // off.
  if (!panel.collapse_replicasets) {
    send_read_request(panel.reader, {ReadRequest::SetCollapseReplicaSets{false}});
  }
}

namespace {

// Requests a 2D fit unless the view has been moved. The 3D camera is refitted while the map builds
// up, which includes the first complete layout that replaces a partial one; after that it is left
// alone.
void request_fit(GraphMapPanel& panel, const MapRect& bounds, bool partial) {
  if (!panel.view_moved) panel.fit_pending = true;
  const bool building_up = partial || (panel.layout && panel.layout->partial);
  if (building_up && !panel.showcase && panel.camera3d) refit_camera(*panel.camera3d, bounds);
}

}  // namespace

void install_layout(GraphMapPanel& panel, BaseLayout base,
                    const std::shared_ptr<const GraphModel>& base_model,
                    const std::shared_ptr<const GraphModel>& current_model, bool partial) {
  // Models are compared by address: an equal but separately built model still needs its indices
  // remapped.
  if (base_model != current_model) base = remap_layout(base, *base_model, *current_model);
  // Must run before panel.layout is replaced, because request_fit checks whether the old layout
  // was partial.
  request_fit(panel, base.bounds, partial);
  panel.layout = finish_layout(std::move(base), current_model, partial);
}

void install_finished_layout(GraphMapPanel& panel, GraphLayout finished,
                             const std::shared_ptr<const GraphModel>& current_model, bool partial) {
  if (finished.model != current_model) {
    const auto made_for = finished.model;
    install_layout(panel, std::move(finished.base), made_for, current_model, partial);
    return;
  }
  request_fit(panel, finished.base.bounds, partial);
  finished.partial = partial;
  panel.layout = std::move(finished);
}

// Brings the installed layout in line with panel.layout_signature, now or through a job. A
// matching signature means the positions can be kept and just the model or the partial flag needs
// updating; otherwise a new layout is computed. visible, visible_count and layout_signature must
// already belong to the given model.
void ensure_graph_layout(GraphMapPanel& panel, const std::shared_ptr<const GraphModel>& model,
                         bool partial) {
  if (panel.layout && panel.layout->base.signature == panel.layout_signature) {
    if (panel.layout->model == model && panel.layout->partial == partial) return;
    // Up to 400 visible nodes are carried within the frame, with no fit requested, so the view
    // stays where it is.
    if (panel.visible_count <= in_frame_layout_limit) {
      BaseLayout carried = remap_layout(panel.layout->base, *panel.layout->model, *model);
      panel.layout = finish_layout(std::move(carried), model, partial);
      return;
    }
    // A large map is carried on the layout thread too; the old one stays
    // on screen meanwhile.
    if (panel.layout_job && panel.layout_job->carried && panel.layout_job->model == model &&
        panel.layout_job->signature == panel.layout_signature) {
      return;
    }
    if (!panel.layout_worker) panel.layout_worker = std::make_unique<LayoutWorker>(panel.repaint);
    auto slot = std::make_shared<LayoutSlot>();
    // A carry needs no mask, so that field is empty; the old base and the model it indexes go
    // along instead. The slot is copied here because the job below keeps the other reference for
    // polling.
    LayoutRequest request{{}, model, false, partial, slot, panel.layout->base, panel.layout->model};
    panel.layout_worker->submit(std::move(request));
    // Replacing the job abandons any earlier slot: its layout may still be finished, but it is no
    // longer polled.
    panel.layout_job = LayoutJob{model, std::move(slot), panel.layout_signature, partial, true};
    return;
  }
  // Leaves a job running if it already computes this signature, or if it and the current read are
  // both partial. Otherwise each partial result with a new signature would replace the job, and a
  // large map might show nothing until the read ended. A complete read does replace a partial job
  // with a different signature.
  if (panel.layout_job && (panel.layout_job->signature == panel.layout_signature ||
                           (panel.layout_job->partial && partial))) {
    return;
  }
  const bool placement = panel.filter.view == GraphView::Placement;
  if (panel.visible_count <= in_frame_layout_limit) {
    install_layout(panel, layout_graph(*model, panel.visible, placement), model, model, partial);
    return;
  }
  if (!panel.layout_worker) panel.layout_worker = std::make_unique<LayoutWorker>(panel.repaint);
  auto slot = std::make_shared<LayoutSlot>();
  // The two empty fields at the end mark a fresh layout with no base to carry.
  panel.layout_worker->submit({panel.visible, model, placement, partial, slot, {}, {}});
  panel.layout_job = LayoutJob{model, std::move(slot), panel.layout_signature, partial};
}

// Does nothing until a model has been read. The steps run in a fixed order: mask, finished mask
// job, finished layout job, then the selection preset, so each works with the signature and mask
// set by those before it.
void refresh_visible_graph(GraphMapPanel& panel) {
  const ModelPair* pair = latest_model(panel);
  if (!pair) return;
  const std::shared_ptr<const GraphModel> model = pair->model;
  const bool partial = panel.latest->partial;
  // Sets mask, count, key and signature together, since ensure_graph_layout reads them as one
  // state. A selected node that the new mask hides is deselected, but an id that the model lacks
  // is kept and can match again in a later read.
  const auto install_visible = [&](VisibleSet set, const GraphFilters& filter) {
    panel.visible = std::move(set.mask);
    panel.visible_count = set.count;
    panel.visible_for = VisibleKey{model, filter};
    panel.layout_signature = set.signature;
    if (const auto selected = selected_node_index(panel); selected && !panel.visible[*selected]) {
      panel.selected.reset();
    }
    ensure_graph_layout(panel, model, partial);
  };
  if (!panel.visible_for || panel.visible_for->model != model ||
      panel.visible_for->filter != panel.filter) {
    // Only a filter change waits for the thread: the mask it keeps showing
    // meanwhile still indexes the same model.
    const bool same_model = panel.visible_for && panel.visible_for->model == model;
    // A new model gets its mask in the frame whatever its size. With the same model, a filter
    // change on 2000 nodes is also done here and one on 2001 goes to the thread.
    if (!same_model || model->nodes.size() <= in_frame_mask_limit) {
      // Drops a pending job, so that its late answer for an older filter cannot overwrite this
      // mask.
      panel.visible_job.reset();
      install_visible(compute_visible_set(*model, *pair->adjacency, panel.filter), panel.filter);
    } else if (!panel.visible_job || panel.visible_job->model != model ||
               panel.visible_job->filter != panel.filter) {
      if (!panel.layout_worker) panel.layout_worker = std::make_unique<LayoutWorker>(panel.repaint);
      auto slot = std::make_shared<VisibleSlot>();
      panel.layout_worker->submit_visible({model, pair->adjacency, panel.filter, slot});
      panel.visible_job = VisibleJob{model, panel.filter, std::move(slot)};
    }
  }
  if (panel.visible_job) {
    // A mask indexes the nodes of the model it was made for, so it is useless once a newer model
    // has arrived.
    if (panel.visible_job->model != model) {
      panel.visible_job.reset();
    } else if (auto set = take_visible(*panel.visible_job->slot)) {
      const GraphFilters filter = std::move(panel.visible_job->filter);
      panel.visible_job.reset();
      // Keyed with the filter the mask was computed for, not with panel.filter. If the filter was
      // changed back meanwhile, the next frame sees the mismatch and computes the mask again.
      install_visible(std::move(*set), filter);
    }
  }
  if (panel.layout_job) {
    if (auto result = take_layout(*panel.layout_job->slot)) {
      LayoutJob job = std::move(*panel.layout_job);
      // Cleared before anything is installed, because ensure_graph_layout below returns early
      // while a matching or partial job is pending.
      panel.layout_job.reset();
      if (job.carried && job.signature == panel.layout_signature) {
        // No fit: a carried layout moves nothing on screen.
        if (result->model == model) {
          // The read may have completed since the job was submitted, so the flag is taken from the
          // latest result.
          result->partial = partial;
          panel.layout = std::move(*result);
        } else {
          // A newer model arrived during the carry, so the result is carried once more, this time
          // within the frame.
          panel.layout =
              finish_layout(remap_layout(result->base, *result->model, *model), model, partial);
        }
      } else if (job.signature == panel.layout_signature) {
        // A layout begun during a partial read whose signature still matches after the read
        // completed is installed as complete. It stays partial if both the job and the current
        // read are partial.
        install_finished_layout(panel, std::move(*result), model, job.partial && partial);
      } else if (job.partial && (!panel.layout || panel.layout->partial)) {
        // Better than nothing while the cluster is still read. Carried onto
        // the current model, so the map keeps one index space.
        install_finished_layout(panel, std::move(*result), model, true);
        // The layout just installed belongs to an older signature, so the one for the current
        // visible set is requested now that no job is pending. A stale result that fits none of
        // these branches is dropped.
        ensure_graph_layout(panel, model, partial);
      }
    }
  }
  // The preset waits over several frames, since partial reads may not contain the node yet. It is
  // used up once the node is found and visible, or given up once the read is complete and a layout
  // is installed, so it cannot change the selection much later.
  if (panel.select_preset) {
    const auto found = find_node_by_path(*model, *panel.select_preset);
    if (found && *found < panel.visible.size() && panel.visible[*found]) {
      panel.selected = model->nodes[*found].id;
      panel.select_preset.reset();
    } else if (panel.layout && !partial) {
      panel.select_preset.reset();
    }
  }
}

}  // namespace tarvelin::app

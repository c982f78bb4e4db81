#pragma once

// Everything one Graph Map remembers between frames, its start-up presets,
// the link to its reader thread, and the per-frame steps that turn the
// newest read into the visible graph and an installed layout.
//
// Index spaces: the model of `latest` and the model of `layout` differ
// while a layout is late or carried. So the selection is kept as a node id,
// and hover and menu targets as a MapNodeRef that names its own model;
// every lookup resolves against the model an index came from.
//
// Index of this file:
// [SECTION] Reader messages
// [SECTION] The state record
// [SECTION] Construction and presets
// [SECTION] Selection and object references
// [SECTION] Per-frame steps

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/map/layout/layout_carry.hpp"
#include "app/map/layout/layout_worker.hpp"
#include "app/map/layout/map_layout.hpp"
#include "app/map/model/graph_model.hpp"
#include "app/map/model/map_views.hpp"
#include "app/map/scene/orbit_camera.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/services/start_presets.hpp"
#include "platform/async/channel.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::async {
class Waker;
}
namespace tarvelin::platform::ui {
class UiMemory;
}

namespace tarvelin::app {

struct KindIconCache;
struct Canvas2dScratch;

// [SECTION] Reader messages

using MapClock = std::chrono::steady_clock;

struct ReadResult {
  std::vector<std::string> contexts;  // the current context first, then kubeconfig order
  std::optional<std::string> context;
  Result<ModelPair> outcome = fail(std::string());
  MapClock::time_point at{};
  std::chrono::milliseconds refresh{60000};
  bool auto_refresh = true;
  bool show_labels = false;
  bool click_focus = true;
  bool partial = false;
  // Why the kubeconfig could not be read; the context list is then empty.
  std::optional<std::string> kubeconfig_error;
  // Why the namespaces could not be listed; the read then used the
  // context's own namespace from the kubeconfig, if it names one.
  std::optional<std::string> namespace_error;
  std::optional<std::string> fallback_namespace;
  // The lists that failed (a kind the cluster does not serve is none): the
  // map is partial, not a cluster without those objects.
  std::vector<std::string> read_errors;
};

struct ReadRequest {
  struct SetContext {
    std::string name;
  };
  struct SetCollapseReplicaSets {
    bool value = true;
  };
  struct Refresh {};
  std::variant<SetContext, SetCollapseReplicaSets, Refresh> value;
};

struct GraphReader {
  platform::async::Receiver<ReadResult> results;
  platform::async::Sender<ReadRequest> requests;
  MapClock::time_point created_at = MapClock::now();
  std::shared_ptr<std::atomic<std::uint64_t>> last_drawn_ms =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> reading = std::make_shared<std::atomic<bool>>(true);
};

// Starts a reader for a first context (none: the kubeconfig's choice).
using ReaderStart = std::function<GraphReader(std::optional<std::string> context)>;

// Sends the request after setting `reading`, so the tab shows its busy row
// at once; false when the reader is gone.
bool send_read_request(GraphReader& reader, ReadRequest request);

// [SECTION] The state record

// A node index together with the model it indexes.
struct MapNodeRef {
  std::shared_ptr<const GraphModel> model;
  std::size_t index = 0;
};

struct VisibleKey {
  std::shared_ptr<const GraphModel> model;
  GraphFilters filter;
};

struct HighlightCache {
  std::shared_ptr<const GraphModel> model;
  std::size_t index = 0;
  bool forward_only = false;
  NodeMask mask;
};

struct LayoutJob {
  std::shared_ptr<const GraphModel> model;
  std::shared_ptr<LayoutSlot> slot;
  std::uint64_t signature = 0;
  bool partial = false;
  bool carried = false;  // carries the installed layout over: installed without a fit
};

// What the tab's panels read of a model, made once per model rather than
// walked and sorted every frame.
struct ModelPanelFigures {
  std::shared_ptr<const GraphModel> model;
  NamespaceKindCounts counts;
  std::vector<std::size_t> attention;
};

struct DenseCounts {
  std::size_t nodes = 0;
  std::size_t links = 0;           // any relation, both ends visible
  std::size_t config_storage = 0;  // visible ConfigMap, Secret, PersistentVolumeClaim
  std::size_t healthy = 0;         // visible, Ready, not a Namespace

  friend bool operator==(const DenseCounts&, const DenseCounts&) = default;
};

// The too-dense notice's counts of one visible set, made once for it.
struct VisiblePanelFigures {
  VisibleKey of;
  DenseCounts counts;
};

// Up to this many visible nodes are laid out inside the frame.
inline constexpr std::size_t in_frame_layout_limit = 400;
// A filter change on a model of more nodes finds its visible set on the
// layout thread.
inline constexpr std::size_t in_frame_mask_limit = 2000;

struct VisibleJob {
  std::shared_ptr<const GraphModel> model;
  GraphFilters filter;
  std::shared_ptr<VisibleSlot> slot;
};

struct GraphMapPanel {
  // Fields the tab and its panels add go here.
  std::optional<ModelPanelFigures> panel_figures;
  std::optional<VisiblePanelFigures> visible_figures;
  std::optional<VisibleJob> visible_job;  // a filter change on a large model
  std::optional<MapNodeRef> hovered;
  std::optional<MapNodeRef> menu_target;
  std::optional<double> sweep_started;
  std::optional<CameraFlight> camera_flight;
  GraphReader reader;
  ReaderStart start_reader;  // empty: a lost reader is not restarted
  std::size_t reader_restarts = 0;
  bool reader_lost = false;  // the reader ended unasked; a new one was started
  GraphFilters filter;
  NodeMask visible;
  std::string picker_search;
  std::optional<ReadResult> latest;
  std::optional<GraphLayout> layout;
  std::optional<std::string> selected;  // a node id
  std::optional<std::string> select_preset;
  std::optional<float> zoom_preset;
  bool tooltip_preset = false;
  bool menu_preset = false;
  bool print_counts = false;  // TARVELIN_GRAPH_COUNTS
  std::optional<VisibleKey> visible_for;
  std::optional<HighlightCache> highlight_for;
  std::optional<LayoutJob> layout_job;
  std::shared_ptr<platform::async::Waker> repaint;
  std::unique_ptr<LayoutWorker> layout_worker;  // made for the first large layout
  std::size_t visible_count = 0;
  std::uint64_t layout_signature = 0;
  MapRect canvas_rect;
  std::optional<OrbitCamera> camera3d;
  // Fields the 2D canvas adds go here.
  std::shared_ptr<KindIconCache> kind_icons;          // of every view; made at the first draw
  std::shared_ptr<Canvas2dScratch> canvas2d_scratch;  // the canvas's buffers, kept between frames
  MapPoint centre2d;
  float zoom2d = 1.0f;
  MapPoint bubbles_centre;
  float bubbles_zoom = 1.0f;
  // Fields the 3D map and the bubbles add go here.
  std::shared_ptr<struct BubbleCache> bubbles_memo;  // made on first use
  bool collapse_replicasets = true;
  bool forward_only = false;
  bool view_moved = false;
  bool fit_pending = true;
  bool show_3d = false;
  bool city = false;
  bool bubbles = false;
  bool bubbles_fit_pending = true;
  bool rotate = false;
  bool attention_open = true;
  bool showcase = false;
  std::uint8_t open_picker = 2;  // 0 namespaces, 1 kinds, 2 none
  SizeMode size_mode = SizeMode::Kind;
  std::uint8_t slot = 0;
};

// One map's state and the lock the frame holds while it draws the map.
struct GraphMapShared {
  std::mutex mutex;
  GraphMapPanel panel;
};

// [SECTION] Construction and presets

struct MapPresets {
  GraphFilters filter;
  bool show_3d = false;
  SizeMode size_mode = SizeMode::Kind;
  bool city = false;
  bool bubbles = false;
  std::optional<double> sweep_started;
  std::optional<std::string> select_preset;
  std::optional<float> zoom_preset;  // finite and above 0 only
  bool tooltip_preset = false;
  bool menu_preset = false;
  std::optional<std::string> context;
  bool print_counts = false;
};

// An unknown view or size name is the default one.
MapPresets read_map_presets(std::uint8_t slot, const MapStartPresets& start);
// A decimal number; none unless finite and above 0.
std::optional<float> parse_zoom_preset(std::string_view text);

GraphMapPanel make_graph_map_panel(std::uint8_t slot, const MapPresets& presets, GraphReader reader,
                                   ReaderStart start_reader,
                                   std::shared_ptr<platform::async::Waker> repaint);

// The state of tab `slot`, built by `make` on first use and kept in the UI
// memory (never persisted) under "graph-map-panel" and the slot.
std::shared_ptr<GraphMapShared> graph_map_panel_state(
    platform::ui::UiMemory& memory, std::uint8_t slot,
    const std::function<GraphMapPanel(std::uint8_t slot)>& make);
std::string graph_map_panel_id(std::uint8_t slot);

// The kind icons the map's views share.
KindIconCache& map_kind_icons(GraphMapPanel& panel);

// [SECTION] Selection and object references

// The model and adjacency of the newest result, if it carries one.
const ModelPair* latest_model(const GraphMapPanel& panel);

// The index of `ref`'s node in `model`: its own index when `model` is the
// one it came from, else through the node's id; none when it is not there.
std::optional<std::size_t> resolve_node(const MapNodeRef& ref, const GraphModel& model);

std::optional<std::size_t> selected_node_index(const GraphMapPanel& panel);
// The selection in the installed layout's model, which the views draw.
std::optional<std::size_t> selected_layout_index(const GraphMapPanel& panel);
void select_node(GraphMapPanel& panel, const std::optional<MapNodeRef>& ref);
// A reference into the installed layout's model; none for an index outside it.
std::optional<MapNodeRef> layout_node_ref(const GraphMapPanel& panel, std::size_t index);
// The chain around the selection, per node of the newest model.
const NodeMask* selection_highlight(GraphMapPanel& panel);

struct GraphObjectRef {
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_name;

  friend bool operator==(const GraphObjectRef&, const GraphObjectRef&) = default;
};

std::optional<GraphObjectRef> node_object_ref(const GraphModel& model, std::size_t index);
// The object of the node the reference names, read from the model it came from.
std::optional<GraphObjectRef> node_object_ref(const MapNodeRef& ref);
GraphMapAction graph_map_action(GraphMapAction::Code code, const GraphObjectRef& object);

// Appends to the application-wide list "graph-map-actions" (replacing an
// entry of another type).
void graph_map_actions(platform::ui::UiMemory& memory, GraphMapAction action);

// [SECTION] Per-frame steps

// Installs the newest waiting result; a reader that ended is restarted. With
// `print_counts` a new model's counts go to stderr.
void poll_graph_read(GraphMapPanel& panel);
void refresh_visible_graph(GraphMapPanel& panel);
void ensure_graph_layout(GraphMapPanel& panel, const std::shared_ptr<const GraphModel>& model,
                         bool partial);
void install_layout(GraphMapPanel& panel, BaseLayout base,
                    const std::shared_ptr<const GraphModel>& base_model,
                    const std::shared_ptr<const GraphModel>& current_model, bool partial);

// A layout the layout thread finished; carried when made for another model.
void install_finished_layout(GraphMapPanel& panel, GraphLayout finished,
                             const std::shared_ptr<const GraphModel>& current_model, bool partial);

// "graph counts: N objects {...}; M edges {...}" for TARVELIN_GRAPH_COUNTS.
std::string graph_counts_line(const GraphModel& model);

}  // namespace tarvelin::app

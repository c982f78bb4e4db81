#pragma once

// The docking area: a tree of splits whose leaves hold tab bars, with tab
// dragging, splitting and closing. It knows nothing of what a tab shows.
//
// DockTree holds the tree over integer tab handles (all the tree logic lives
// in dock.cpp); DockState<Tab> pairs it with the tab values. The layout form
// (DockLayout) is a plain tree with tab names, for saving and restoring.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::platform::ui {

// [SECTION] Tree over tab handles

using TabHandle = std::uint32_t;
using NodeId = std::uint32_t;
inline constexpr NodeId no_node = 0xFFFFFFFFu;
inline constexpr TabHandle no_tab = 0xFFFFFFFFu;

// `columns`: children side by side (first on the left); `rows`: stacked
// (first on top).
enum class SplitAxis : std::uint8_t { columns, rows };
enum class Edge : std::uint8_t { left, right, top, bottom };

struct TabLocation {
  NodeId leaf = no_node;
  std::size_t index = 0;
  bool operator==(const TabLocation&) const = default;
};

// Screen rectangle (min, max).
struct DockRect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool contains(ImVec2 p) const {
    return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
  }
};

struct DockNode {
  bool leaf = true;
  bool alive = true;
  NodeId parent = no_node;
  // Split: two children; `fraction` is the first child's share.
  SplitAxis axis = SplitAxis::columns;
  float fraction = 0.5f;
  NodeId first = no_node;
  NodeId second = no_node;
  // Leaf: ordered tabs and the active one.
  std::vector<TabHandle> tabs;
  std::size_t active = 0;
  // Where the last draw placed the node.
  DockRect rect;
  // Drawing bookkeeping: the tab the leaf's tab bar showed last frame.
  TabHandle shown = no_tab;
};

// Plain, serialisable form: a leaf has no children; a split has exactly two.
struct DockLayoutNode {
  SplitAxis axis = SplitAxis::columns;
  float fraction = 0.5f;
  std::vector<DockLayoutNode> children;
  std::vector<std::string> tabs;
  std::size_t active = 0;
  bool operator==(const DockLayoutNode&) const = default;
};

struct DockLayout {
  DockLayoutNode root;
  std::size_t focused_leaf = 0;  // position among the leaves, depth first
  bool operator==(const DockLayout&) const = default;
};

class DockTree {
 public:
  DockTree();  // one empty leaf, focused

  NodeId root() const { return root_; }
  const DockNode& node(NodeId id) const { return nodes_[id]; }
  // Live leaves, depth first, first child before second.
  std::vector<NodeId> leaves() const;
  std::size_t tab_count() const;
  NodeId focused_leaf() const { return focused_; }
  void focus_leaf(NodeId leaf);

  std::optional<TabLocation> find(TabHandle tab) const;
  TabHandle tab_at(TabLocation at) const;  // no_tab when out of range
  void push_to_focused_leaf(TabHandle tab);
  void push_to_leaf(NodeId leaf, TabHandle tab);
  bool set_active(TabLocation at);
  // Takes the tab out; a leaf left empty collapses and its sibling takes
  // its space (the last leaf stays, empty). Returns the tab or no_tab.
  TabHandle remove(TabLocation at);
  // Splits `leaf`: the new leaf holding `tabs` goes to `edge`; the old leaf
  // keeps `keep` of the space (clamped to 0.05..0.95). Returns the new leaf;
  // an empty leaf takes the tabs itself, and no tabs split nothing (no_node).
  NodeId split(NodeId leaf, Edge edge, float keep, std::vector<TabHandle> tabs);
  // Moves a tab into `leaf` at `index` (appended past the end) and makes it
  // active there; a move from another leaf also focuses `leaf`. False when
  // nothing moved.
  bool move_to_leaf(TabLocation from, NodeId leaf, std::size_t index);
  // Moves a tab into a new leaf split off `leaf` at `edge`, half the space,
  // and focuses it. Returns the new leaf, or no_node when nothing moved (the
  // tab alone in its own leaf cannot split it).
  NodeId move_to_edge(TabLocation from, NodeId leaf, Edge edge);
  void set_fraction(NodeId split, float fraction);

  // Tabs without a name are left out; leaves left without a tab are pruned.
  DockLayout to_layout(const std::function<bool(TabHandle, std::string&)>& name) const;
  // Tabs whose name `parse` refuses are dropped and emptied leaves pruned.
  // Nothing when the form is malformed (a split without exactly two
  // children, a fraction outside 0..1 exclusive or not finite).
  static std::optional<DockTree> from_layout(
      const DockLayout& layout,
      const std::function<std::optional<TabHandle>(std::string_view)>& parse);

  // Drawing state, kept here so idle frames reuse it.
  struct Scratch {
    std::string label;
    std::vector<NodeId> order;
    std::vector<std::pair<TabHandle, NodeId>> close;
    struct Spot {
      NodeId leaf;
      float min_x, max_x;
    };
    std::vector<Spot> spots;  // tab items as the tab bars placed them, bar order
  };
  Scratch& scratch() const { return scratch_; }
  DockNode& mutable_node(NodeId id) { return nodes_[id]; }

 private:
  NodeId make_node();
  void free_node(NodeId id);
  void collapse(NodeId leaf);

  std::vector<DockNode> nodes_;
  std::vector<NodeId> free_;
  NodeId root_ = 0;
  NodeId focused_ = 0;
  mutable Scratch scratch_;
};

// [SECTION] Drop zones (pure)

enum class DropKind : std::uint8_t { none, into_leaf, edge };
struct DropTarget {
  DropKind kind = DropKind::none;
  NodeId leaf = no_node;
  Edge edge = Edge::left;
  DockRect preview;      // where the tab would land
  bool tab_bar = false;  // over the tab bar strip: the tab goes in at the pointer
};
// The zone of one leaf under `mouse`: its tab bar strip and centre move the
// tab into it, the outer quarter on each side splits it there.
DropTarget drop_zone_at(NodeId leaf, const DockRect& rect, float tab_bar_height, ImVec2 mouse);

// [SECTION] Viewer and drawing over handles

struct TabSalt {
  std::string_view text;
  std::uint64_t index = 0;
};

class HandleViewer {
 public:
  virtual ~HandleViewer() = default;
  // The view stays valid until the next call.
  virtual std::string_view title(TabHandle tab) = 0;
  virtual TabSalt id_salt(TabHandle tab) = 0;
  virtual void body(TabHandle tab) = 0;
  virtual bool closeable(TabHandle tab) = 0;
  // False keeps the tab open.
  virtual bool on_close(TabHandle tab) = 0;
  virtual bool scroll_bars(TabHandle tab) = 0;
  // The tab has left the dock (after on_close agreed).
  virtual void removed(TabHandle tab) = 0;
};

struct DockOptions {
  bool close_buttons = true;
  bool middle_click_closes = true;
  bool allow_splits = true;
  float splitter_thickness = 4.0f;
  float min_pane = 48.0f;  // points a splitter leaves each side
  // Margin inside each tab's body on all four sides; a body's scroll bars
  // stay at its edges, outside it.
  ImVec2 body_padding{0, 0};
};

// Draws the tree over the current window's remaining content region.
void draw_dock_tree(DockTree& tree, HandleViewer& viewer, const DockOptions& options);
// The ImGui drag-and-drop payload type of a dragged tab.
inline constexpr const char* dock_tab_payload = "TARVELIN_DOCK_TAB";

// [SECTION] Dock state over tab values

template <class Tab>
class DockState {
 public:
  DockState() = default;
  // One leaf holding `tabs`, the first one active.
  explicit DockState(std::vector<Tab> tabs) {
    for (auto& t : tabs) tree_.push_to_focused_leaf(add(std::move(t)));
    tree_.set_active(TabLocation{tree_.focused_leaf(), 0});
  }

  DockTree& tree() { return tree_; }
  const DockTree& tree() const { return tree_; }
  const Tab& tab(TabHandle h) const { return *slots_[h]; }
  Tab& tab(TabHandle h) { return *slots_[h]; }
  const Tab& tab(TabLocation at) const { return *slots_[tree_.tab_at(at)]; }

  std::vector<NodeId> leaves() const { return tree_.leaves(); }
  std::span<const TabHandle> leaf_tabs(NodeId leaf) const { return tree_.node(leaf).tabs; }
  NodeId focused_leaf() const { return tree_.focused_leaf(); }
  void focus_leaf(NodeId leaf) { tree_.focus_leaf(leaf); }
  std::size_t tab_count() const { return tree_.tab_count(); }

  void push_tab_to_focused_leaf(Tab tab) { tree_.push_to_focused_leaf(add(std::move(tab))); }
  void push_tab_to_leaf(NodeId leaf, Tab tab) { tree_.push_to_leaf(leaf, add(std::move(tab))); }
  // Field-wise comparison (operator==).
  std::optional<TabLocation> find_tab(const Tab& tab) const {
    std::optional<TabLocation> hit;
    for_each_tab([&](TabLocation at, const Tab& t) {
      if (!hit && t == tab) hit = at;
    });
    return hit;
  }
  bool set_active_tab(TabLocation at) { return tree_.set_active(at); }
  std::optional<Tab> active_tab(NodeId leaf) const {
    const auto& n = tree_.node(leaf);
    if (n.active >= n.tabs.size()) return std::nullopt;
    return *slots_[n.tabs[n.active]];
  }
  // Closes the tab at `at`; an emptied leaf collapses.
  std::optional<Tab> remove_tab(TabLocation at) {
    TabHandle h = tree_.remove(at);
    if (h == no_tab) return std::nullopt;
    return release(h);
  }
  NodeId split_leaf(NodeId leaf, Edge edge, float keep, std::vector<Tab> tabs) {
    std::vector<TabHandle> hs;
    hs.reserve(tabs.size());
    for (auto& t : tabs) hs.push_back(add(std::move(t)));
    return tree_.split(leaf, edge, keep, std::move(hs));
  }
  NodeId split_leaf(NodeId leaf, Edge edge, float keep, Tab tab) {
    return tree_.split(leaf, edge, keep, {add(std::move(tab))});
  }
  bool move_tab(TabLocation from, NodeId leaf, std::size_t index) {
    return tree_.move_to_leaf(from, leaf, index);
  }
  NodeId move_tab_to_edge(TabLocation from, NodeId leaf, Edge edge) {
    return tree_.move_to_edge(from, leaf, edge);
  }
  void set_fraction(NodeId split, float fraction) { tree_.set_fraction(split, fraction); }

  // Every tab in dock order (leaves depth first, tabs in bar order).
  std::vector<Tab> tabs() const {
    std::vector<Tab> out;
    for_each_tab([&](TabLocation, const Tab& t) { out.push_back(t); });
    return out;
  }
  // f(TabLocation, const Tab&) for every tab in dock order.
  template <class F>
  void for_each_tab(F&& f) const {
    for (NodeId leaf : tree_.leaves()) {
      const auto& tabs = tree_.node(leaf).tabs;
      for (std::size_t i = 0; i < tabs.size(); ++i) f(TabLocation{leaf, i}, *slots_[tabs[i]]);
    }
  }

  // name(const Tab&) -> std::optional<std::string>; tabs without one are left out.
  template <class NameFn>
  DockLayout to_layout(NameFn&& name) const {
    return tree_.to_layout([&](TabHandle h, std::string& out) {
      std::optional<std::string> n = name(*slots_[h]);
      if (!n) return false;
      out = std::move(*n);
      return true;
    });
  }
  // parse(std::string_view) -> std::optional<Tab>. Nothing when the form is
  // malformed; a dock with no tab left comes back empty (check tab_count).
  template <class ParseFn>
  static std::optional<DockState> from_layout(const DockLayout& layout, ParseFn&& parse) {
    DockState out;
    auto tree =
        DockTree::from_layout(layout, [&](std::string_view name) -> std::optional<TabHandle> {
          std::optional<Tab> t = parse(name);
          if (!t) return std::nullopt;
          return out.add(std::move(*t));
        });
    if (!tree) return std::nullopt;
    out.tree_ = std::move(*tree);
    return out;
  }

  // Slot bookkeeping for the drawing adapter; prefer the operations above.
  TabHandle add(Tab tab) {
    if (!free_.empty()) {
      TabHandle h = free_.back();
      free_.pop_back();
      slots_[h] = std::move(tab);
      return h;
    }
    slots_.push_back(std::move(tab));
    return static_cast<TabHandle>(slots_.size() - 1);
  }
  Tab release(TabHandle h) {
    Tab t = std::move(*slots_[h]);
    slots_[h].reset();
    free_.push_back(h);
    return t;
  }

 private:
  DockTree tree_;
  std::vector<std::optional<Tab>> slots_;
  std::vector<TabHandle> free_;
};

// [SECTION] Tab viewer over tab values

template <class Tab>
class TabViewer {
 public:
  virtual ~TabViewer() = default;
  // The view stays valid until the next call of title().
  virtual std::string_view title(Tab& tab) = 0;
  // Distinct tabs give distinct salts; the UI id is made from it.
  virtual TabSalt id_salt(const Tab& tab) = 0;
  virtual void body(Tab& tab) = 0;
  virtual bool closeable(const Tab&) { return true; }
  // Asked before a tab closes; false keeps it.
  virtual bool on_close(Tab&) { return true; }
  virtual bool scroll_bars(const Tab&) { return true; }
};

template <class Tab>
void draw_dock(DockState<Tab>& dock, TabViewer<Tab>& viewer, const DockOptions& options = {}) {
  struct Adapter final : HandleViewer {
    DockState<Tab>& dock;
    TabViewer<Tab>& viewer;
    Adapter(DockState<Tab>& d, TabViewer<Tab>& v) : dock(d), viewer(v) {}
    std::string_view title(TabHandle h) override { return viewer.title(dock.tab(h)); }
    TabSalt id_salt(TabHandle h) override { return viewer.id_salt(dock.tab(h)); }
    void body(TabHandle h) override { viewer.body(dock.tab(h)); }
    bool closeable(TabHandle h) override { return viewer.closeable(dock.tab(h)); }
    bool on_close(TabHandle h) override { return viewer.on_close(dock.tab(h)); }
    bool scroll_bars(TabHandle h) override { return viewer.scroll_bars(dock.tab(h)); }
    void removed(TabHandle h) override { dock.release(h); }
  } adapter(dock, viewer);
  draw_dock_tree(dock.tree(), adapter, options);
}

}  // namespace tarvelin::platform::ui

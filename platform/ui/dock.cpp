// Index of this file:
// [SECTION] Tree: nodes, focus, push, remove with collapse, split, moves
// [SECTION] Layout form: to and from the plain tree of tab names
// [SECTION] Drop zones
// [SECTION] Drawing: placement, splitters, leaves with tab bars, drops
#include "platform/ui/dock.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvelin::platform::ui {

// [SECTION] Tree

namespace {
// Shared by split, set_fraction and Builder::build, so a stored split leaves each side at least 5%
// of the space.
float clamp_share(float f) { return std::clamp(f, 0.05f, 0.95f); }
bool is_first_side(Edge e) { return e == Edge::left || e == Edge::top; }
SplitAxis axis_of(Edge e) {
  return (e == Edge::left || e == Edge::right) ? SplitAxis::columns : SplitAxis::rows;
}
}  // namespace

// Node 0 starts as a live, empty leaf that is both root and focus. The tree is never without a
// leaf, so focused_ has somewhere valid to point from the start.
DockTree::DockTree() {
  nodes_.emplace_back();
  root_ = 0;
  focused_ = 0;
}

// Freed ids are used again, last freed first, so a NodeId kept after its node was freed may later
// name a different node. When no id is free the vector grows, which invalidates every DockNode
// reference held by the caller.
NodeId DockTree::make_node() {
  if (!free_.empty()) {
    NodeId id = free_.back();
    free_.pop_back();
    nodes_[id] = DockNode{};
    return id;
  }
  nodes_.emplace_back();
  return static_cast<NodeId>(nodes_.size() - 1);
}

// Overwriting the node also drops its tab list and old links. Only `alive` tells a free slot from
// an empty leaf, which is why the public methods test it.
void DockTree::free_node(NodeId id) {
  nodes_[id] = DockNode{};
  nodes_[id].alive = false;
  free_.push_back(id);
}

// Walks with an explicit stack instead of recursion. The second child is pushed before the first,
// so the first is popped, and listed, first.
std::vector<NodeId> DockTree::leaves() const {
  std::vector<NodeId> out;
  std::vector<NodeId> stack{root_};
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    const DockNode& n = nodes_[id];
    if (n.leaf) {
      out.push_back(id);
    } else {
      stack.push_back(n.second);
      stack.push_back(n.first);
    }
  }
  return out;
}

std::size_t DockTree::tab_count() const {
  std::size_t count = 0;
  for (const DockNode& n : nodes_)
    if (n.alive && n.leaf) count += n.tabs.size();
  return count;
}

// A dead, out of range or split id is ignored. This keeps focused_ on a live leaf, which
// push_to_leaf relies on for its fallback.
void DockTree::focus_leaf(NodeId leaf) {
  if (leaf < nodes_.size() && nodes_[leaf].alive && nodes_[leaf].leaf) focused_ = leaf;
}

// Scans in node id order, not dock order. That is enough here because a handle is expected in one
// leaf only.
std::optional<TabLocation> DockTree::find(TabHandle tab) const {
  for (NodeId id = 0; id < nodes_.size(); ++id) {
    const DockNode& n = nodes_[id];
    if (!n.alive || !n.leaf) continue;
    auto it = std::find(n.tabs.begin(), n.tabs.end(), tab);
    if (it != n.tabs.end()) return TabLocation{id, static_cast<std::size_t>(it - n.tabs.begin())};
  }
  return std::nullopt;
}

// The common check for a TabLocation: set_active, remove and both moves use it, so a stale
// location gives no_tab instead of an out of range read.
TabHandle DockTree::tab_at(TabLocation at) const {
  if (at.leaf >= nodes_.size()) return no_tab;
  const DockNode& n = nodes_[at.leaf];
  if (!n.alive || !n.leaf || at.index >= n.tabs.size()) return no_tab;
  return n.tabs[at.index];
}

void DockTree::push_to_focused_leaf(TabHandle tab) { push_to_leaf(focused_, tab); }

void DockTree::push_to_leaf(NodeId leaf, TabHandle tab) {
  // An unusable leaf id falls back to the focused leaf, so the tab is still shown somewhere.
  if (leaf >= nodes_.size() || !nodes_[leaf].alive || !nodes_[leaf].leaf) leaf = focused_;
  DockNode& n = nodes_[leaf];
  n.tabs.push_back(tab);
  n.active = n.tabs.size() - 1;
}

bool DockTree::set_active(TabLocation at) {
  if (tab_at(at) == no_tab) return false;
  nodes_[at.leaf].active = at.index;
  return true;
}

// Removes an emptied leaf together with its parent split, and links the sibling into the place the
// split had. The sibling keeps its id, so ids held for it or for nodes below it stay valid.
void DockTree::collapse(NodeId leaf) {
  DockNode& n = nodes_[leaf];
  if (n.parent == no_node) return;  // the last leaf stays, empty
  NodeId parent = n.parent;
  NodeId sibling = nodes_[parent].first == leaf ? nodes_[parent].second : nodes_[parent].first;
  NodeId grand = nodes_[parent].parent;
  // Relinking comes before free_node, which resets the parent's links.
  nodes_[sibling].parent = grand;
  if (grand == no_node) {
    root_ = sibling;
  } else if (nodes_[grand].first == parent) {
    nodes_[grand].first = sibling;
  } else {
    nodes_[grand].second = sibling;
  }
  free_node(leaf);
  free_node(parent);
  // Focus moves only when the vanished leaf had it. The sibling may itself be a split, so the loop
  // goes down the first children until it meets a leaf.
  if (focused_ == leaf) {
    // The leaf that took the space gets the focus.
    NodeId next = sibling;
    while (!nodes_[next].leaf) next = nodes_[next].first;
    focused_ = next;
  }
}

TabHandle DockTree::remove(TabLocation at) {
  TabHandle tab = tab_at(at);
  if (tab == no_tab) return no_tab;
  DockNode& n = nodes_[at.leaf];
  n.tabs.erase(n.tabs.begin() + static_cast<std::ptrdiff_t>(at.index));
  // Keeps the same tab active where possible. With A B C and C active (2), removing A gives 1,
  // still C. Removing C itself leaves two tabs, so 2 becomes 1, which is B. Removing an active B
  // leaves 1, and C moves up into its place.
  if (n.active > at.index || (n.active == at.index && n.active >= n.tabs.size() && n.active > 0))
    --n.active;
  if (n.tabs.empty()) {
    n.active = 0;
    // Frees at.leaf unless it is the root, so `n` and the location must not be used after this.
    collapse(at.leaf);
  }
  return tab;
}

// Puts a new split node where `leaf` was and hangs the old and the new leaf under it. The old leaf
// keeps its id and tabs, and the focus does not change; move_to_edge sets it itself.
NodeId DockTree::split(NodeId leaf, Edge edge, float keep, std::vector<TabHandle> tabs) {
  if (leaf >= nodes_.size() || !nodes_[leaf].alive || !nodes_[leaf].leaf || tabs.empty())
    return no_node;
  if (nodes_[leaf].tabs.empty()) {
    // No empty leaf beside a full one: the tabs take the empty leaf.
    nodes_[leaf].tabs = std::move(tabs);
    nodes_[leaf].active = 0;
    return leaf;
  }
  NodeId fresh = make_node();
  NodeId split = make_node();
  // make_node may grow the vector: take references only now.
  DockNode& old_leaf = nodes_[leaf];
  DockNode& s = nodes_[split];
  s.leaf = false;
  s.parent = old_leaf.parent;
  s.axis = axis_of(edge);
  // A NaN or infinite share becomes one half, since std::clamp would let a NaN through.
  keep = clamp_share(std::isfinite(keep) ? keep : 0.5f);
  if (is_first_side(edge)) {
    s.first = fresh;
    s.second = leaf;
    // `fraction` belongs to the first child, while `keep` belongs to the old leaf. With the new
    // leaf on the left and keep 0.7, the new leaf is first and the fraction is 0.3.
    s.fraction = 1.0f - keep;
  } else {
    s.first = leaf;
    s.second = fresh;
    s.fraction = keep;
  }
  // The split covers the old leaf's area, so its rect is sensible until the next draw places the
  // nodes again.
  s.rect = old_leaf.rect;
  // Hooks the split into the old parent. This has to read old_leaf.parent before it is overwritten
  // below.
  if (old_leaf.parent == no_node) {
    root_ = split;
  } else if (nodes_[old_leaf.parent].first == leaf) {
    nodes_[old_leaf.parent].first = split;
  } else {
    nodes_[old_leaf.parent].second = split;
  }
  old_leaf.parent = split;
  DockNode& f = nodes_[fresh];
  f.parent = split;
  f.tabs = std::move(tabs);
  f.active = 0;
  return fresh;
}

// `index` is the position the tab should have in the finished list. Within one leaf that means
// after it has been taken out: in A B C, moving 0 to index 2 gives B C A.
bool DockTree::move_to_leaf(TabLocation from, NodeId leaf, std::size_t index) {
  TabHandle tab = tab_at(from);
  if (tab == no_tab || leaf >= nodes_.size() || !nodes_[leaf].alive || !nodes_[leaf].leaf)
    return false;
  if (from.leaf == leaf) {
    auto& tabs = nodes_[leaf].tabs;
    // The tab is already counted in its own leaf, so the last possible place is size - 1, while a
    // move from another leaf may go to size.
    index = std::min(index, tabs.size() - 1);
    if (index == from.index) {
      // Dropping a tab on its own place still brings it to the front, though false is returned.
      nodes_[leaf].active = index;
      return false;
    }
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(from.index));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(index), tab);
    nodes_[leaf].active = index;
    return true;
  }
  // Insert first: the source leaf may collapse, which never touches `leaf`.
  auto& tabs = nodes_[leaf].tabs;
  index = std::min(index, tabs.size());
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(index), tab);
  nodes_[leaf].active = index;
  // `from` is still right here because the insertion went into another leaf. remove may also hand
  // the focus to a sibling, so focus_leaf comes after it.
  remove(from);
  focus_leaf(leaf);
  return true;
}

NodeId DockTree::move_to_edge(TabLocation from, NodeId leaf, Edge edge) {
  TabHandle tab = tab_at(from);
  if (tab == no_tab || leaf >= nodes_.size() || !nodes_[leaf].alive || !nodes_[leaf].leaf)
    return no_node;
  // A tab alone in its leaf would empty the very leaf that is to be split.
  if (from.leaf == leaf && nodes_[leaf].tabs.size() < 2) return no_node;
  // The tab is taken out first, so it is never in two leaves. If its old leaf collapses, only that
  // leaf and its parent split are freed, so `leaf` remains a valid target.
  remove(from);
  NodeId fresh = split(leaf, edge, 0.5f, {tab});
  focused_ = fresh;
  return fresh;
}

// Takes the id of a split node; a leaf, a dead node or a non-finite value changes nothing.
void DockTree::set_fraction(NodeId split, float fraction) {
  if (split >= nodes_.size() || !nodes_[split].alive || nodes_[split].leaf ||
      !std::isfinite(fraction))
    return;
  nodes_[split].fraction = clamp_share(fraction);
}

// [SECTION] Layout form

namespace {

// Returns false when the subtree holds no named tab (it is dropped).
bool to_layout_node(const std::vector<DockNode>& nodes, NodeId id,
                    const std::function<bool(TabHandle, std::string&)>& name, NodeId focused,
                    DockLayoutNode& out, std::size_t& leaf_count,
                    std::optional<std::size_t>& focus_at) {
  const DockNode& n = nodes[id];
  if (n.leaf) {
    std::string text;
    std::size_t active = 0;
    for (std::size_t i = 0; i < n.tabs.size(); ++i) {
      if (!name(n.tabs[i], text)) continue;
      // The saved index counts named tabs only. With A, X, B, where X has no name and B is active
      // (2), B is saved as 1. If the active tab has no name, the saved index stays 0.
      if (i == n.active) active = out.tabs.size();
      out.tabs.push_back(text);
    }
    if (out.tabs.empty()) return false;
    out.active = active;
    // Counts kept leaves only, so the position matches the pruned form that is written. If the
    // focused leaf is dropped, focus_at stays empty and to_layout saves 0.
    if (id == focused) focus_at = leaf_count;
    ++leaf_count;
    return true;
  }
  DockLayoutNode a, b;
  bool has_a = to_layout_node(nodes, n.first, name, focused, a, leaf_count, focus_at);
  bool has_b = to_layout_node(nodes, n.second, name, focused, b, leaf_count, focus_at);
  // Only a split with both sides left is written; with one side left, that side replaces the
  // split, so the form never holds a split with one child.
  if (has_a && has_b) {
    out.axis = n.axis;
    out.fraction = n.fraction;
    out.children.push_back(std::move(a));
    out.children.push_back(std::move(b));
    return true;
  }
  if (has_a) out = std::move(a);
  if (has_b) out = std::move(b);
  return has_a || has_b;
}

// Builds the node vector from a layout, depth first, and notes the focus on the way. Ids are
// indexes into `nodes`, so from_layout can move the vector into a tree unchanged.
struct Builder {
  const std::function<std::optional<TabHandle>(std::string_view)>& parse;
  std::vector<DockNode> nodes;
  std::size_t leaf_seen = 0;
  std::size_t want_focus = 0;
  NodeId focus = no_node;
  NodeId first_leaf = no_node;

  // no_node: nothing left under it; nullopt: malformed.
  std::optional<NodeId> build(const DockLayoutNode& in, NodeId parent, int depth) {
    // Bounds the recursion, so a layout nested deeper than this is treated as malformed.
    if (depth > 64) return std::nullopt;
    if (in.children.empty()) {
      // Counted before the tabs are parsed, so a leaf that is later dropped still uses up its
      // number and want_focus keeps the numbering of the saved form.
      std::size_t position = leaf_seen++;
      DockNode leaf;
      leaf.parent = parent;
      std::size_t active = 0;
      for (std::size_t i = 0; i < in.tabs.size(); ++i) {
        std::optional<TabHandle> h = parse(in.tabs[i]);
        if (!h) continue;
        // Follows the last accepted tab at or before the saved one. With A B C and B (1) active,
        // refusing B leaves A active; refusing A leaves B active at 0.
        if (i <= in.active) active = leaf.tabs.size();
        leaf.tabs.push_back(*h);
      }
      if (leaf.tabs.empty()) return no_node;
      leaf.active = std::min(active, leaf.tabs.size() - 1);
      nodes.push_back(std::move(leaf));
      NodeId id = static_cast<NodeId>(nodes.size() - 1);
      if (first_leaf == no_node) first_leaf = id;
      if (position == want_focus) focus = id;
      return id;
    }
    if (in.children.size() != 2 || !std::isfinite(in.fraction) || in.fraction <= 0.0f ||
        in.fraction >= 1.0f)
      return std::nullopt;
    // The slot is taken before the children are built, because they need its id as their parent.
    // Their own slots may make the vector grow, so the reference `s` is taken only after both
    // calls.
    nodes.emplace_back();
    NodeId id = static_cast<NodeId>(nodes.size() - 1);
    std::optional<NodeId> a = build(in.children[0], id, depth + 1);
    if (!a) return std::nullopt;
    std::optional<NodeId> b = build(in.children[1], id, depth + 1);
    if (!b) return std::nullopt;
    if (*a == no_node || *b == no_node) {
      // One side emptied: the other takes the split's place.
      NodeId kept = *a == no_node ? *b : *a;
      // Only marked dead here; from_layout resets such slots and puts them on the free list. If
      // both sides are empty, `kept` is no_node and the emptiness passes up to the parent split.
      nodes[id].alive = false;
      if (kept != no_node) nodes[kept].parent = parent;
      return kept;
    }
    DockNode& s = nodes[id];
    s.leaf = false;
    s.parent = parent;
    s.axis = in.axis;
    s.fraction = clamp_share(in.fraction);
    s.first = *a;
    s.second = *b;
    return id;
  }
};

}  // namespace

DockLayout DockTree::to_layout(const std::function<bool(TabHandle, std::string&)>& name) const {
  DockLayout out;
  std::size_t leaf_count = 0;
  std::optional<std::size_t> focus_at;
  to_layout_node(nodes_, root_, name, focused_, out.root, leaf_count, focus_at);
  out.focused_leaf = focus_at.value_or(0);
  return out;
}

std::optional<DockTree> DockTree::from_layout(
    const DockLayout& layout,
    const std::function<std::optional<TabHandle>(std::string_view)>& parse) {
  Builder b{parse, {}, 0, layout.focused_leaf, no_node, no_node};
  std::optional<NodeId> root = b.build(layout.root, no_node, 0);
  if (!root) return std::nullopt;
  DockTree tree;
  // No tab was accepted, but the form was well formed: the result is the default tree with one
  // empty leaf.
  if (*root == no_node) return tree;
  tree.nodes_ = std::move(b.nodes);
  // Dead slots stay where they are, since closing the gaps would change the ids that parents and
  // children hold. Their ids go to make_node for later use.
  for (NodeId id = 0; id < tree.nodes_.size(); ++id)
    if (!tree.nodes_[id].alive) {
      tree.nodes_[id] = DockNode{};
      tree.nodes_[id].alive = false;
      tree.free_.push_back(id);
    }
  tree.root_ = *root;
  // When the saved focus names a dropped or missing leaf, the first leaf kept takes it. A tree
  // with a root always has one.
  tree.focused_ = b.focus != no_node ? b.focus : b.first_leaf;
  return tree;
}

// [SECTION] Drop zones

DropTarget drop_zone_at(NodeId leaf, const DockRect& rect, float tab_bar_height, ImVec2 mouse) {
  DropTarget out;
  if (!rect.contains(mouse)) return out;
  out.leaf = leaf;
  // The part below the tab bar. In a leaf shorter than the bar the body has no height, and the
  // whole leaf then counts as tab bar.
  DockRect body{{rect.min.x, std::min(rect.max.y, rect.min.y + tab_bar_height)}, rect.max};
  if (mouse.y < body.min.y || body.height() <= 0) {
    out.kind = DropKind::into_leaf;
    out.tab_bar = true;
    out.preview = rect;
    return out;
  }
  // The minimum of 1 keeps a very thin body from blowing up the division.
  float fx = (mouse.x - body.min.x) / std::max(1.0f, body.width());
  float fy = (mouse.y - body.min.y) / std::max(1.0f, body.height());
  // Distance to each side as a share of the body; the nearest side within a
  // quarter wins.
  struct Side {
    Edge edge;
    float distance;
  } sides[] = {{Edge::left, fx}, {Edge::right, 1 - fx}, {Edge::top, fy}, {Edge::bottom, 1 - fy}};
  const Side* best = &sides[0];
  // Strictly less, so a tie goes to the side listed first. In a 400 by 300 body, a pointer 60 from
  // the left and 60 from the top gives 0.15 and 0.2, so left wins.
  for (const Side& s : sides)
    if (s.distance < best->distance) best = &s;
  if (best->distance >= 0.25f) {
    out.kind = DropKind::into_leaf;
    out.preview = rect;
    return out;
  }
  out.kind = DropKind::edge;
  out.edge = best->edge;
  // The preview halves the whole leaf, tab bar included, matching the 0.5 share that move_to_edge
  // asks for.
  out.preview = rect;
  ImVec2 mid{(rect.min.x + rect.max.x) * 0.5f, (rect.min.y + rect.max.y) * 0.5f};
  switch (best->edge) {
    case Edge::left:
      out.preview.max.x = mid.x;
      break;
    case Edge::right:
      out.preview.min.x = mid.x;
      break;
    case Edge::top:
      out.preview.max.y = mid.y;
      break;
    case Edge::bottom:
      out.preview.min.y = mid.y;
      break;
  }
  return out;
}

// [SECTION] Drawing

namespace {

// ImGui copies the payload as raw bytes, so it holds plain values only. `tree` marks which dock
// the handle belongs to.
struct Payload {
  const DockTree* tree;
  TabHandle tab;
};

ImRect im(const DockRect& r) { return ImRect(r.min, r.max); }

// Sets the rect of every node from the root down and collects the leaves in dock order. It must
// run before the leaves and splitters are drawn, since they read these rects.
void place(DockTree& tree, NodeId id, DockRect rect, float gap, std::vector<NodeId>& leaves) {
  DockNode& n = tree.mutable_node(id);
  n.rect = rect;
  if (n.leaf) {
    leaves.push_back(id);
    return;
  }
  bool columns = n.axis == SplitAxis::columns;
  float total = columns ? rect.width() : rect.height();
  // The gap is taken off before sharing, and the result is rounded down to whole units. A width of
  // 1004 with a gap of 4 and a fraction of 0.5 gives 500, then the gap, then 500.
  float first = std::floor(std::max(0.0f, total - gap) * n.fraction);
  DockRect a = rect, b = rect;
  if (columns) {
    a.max.x = rect.min.x + first;
    b.min.x = a.max.x + gap;
  } else {
    a.max.y = rect.min.y + first;
    b.min.y = a.max.y + gap;
  }
  NodeId first_child = n.first,
         second_child = n.second;  // `n` may not survive the recursion's writes
  place(tree, first_child, a, gap, leaves);
  place(tree, second_child, b, gap, leaves);
}

// Places a bar in the gap that place left after each first child. A drag changes the fraction
// only, so the panes move on the next draw.
void draw_splitters(DockTree& tree, NodeId id, const DockOptions& options) {
  const DockNode& n = tree.node(id);
  if (n.leaf) return;
  const DockNode& a = tree.node(n.first);
  bool columns = n.axis == SplitAxis::columns;
  DockRect bar = n.rect;
  if (columns) {
    bar.min.x = a.rect.max.x;
    bar.max.x = a.rect.max.x + options.splitter_thickness;
  } else {
    bar.min.y = a.rect.max.y;
    bar.max.y = a.rect.max.y + options.splitter_thickness;
  }
  if (bar.width() > 0 && bar.height() > 0) {
    ImGui::PushID(static_cast<int>(id));
    ImGui::SetCursorScreenPos(bar.min);
    ImGui::InvisibleButton("##splitter", ImVec2(bar.width(), bar.height()));
    bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    if (hovered || active)
      ImGui::SetMouseCursor(columns ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    if (active) {
      float total = (columns ? n.rect.width() : n.rect.height()) - options.splitter_thickness;
      // Half the thickness is taken off so that the middle of the bar follows the pointer.
      float at = (columns ? ImGui::GetIO().MousePos.x - n.rect.min.x
                          : ImGui::GetIO().MousePos.y - n.rect.min.y) -
                 options.splitter_thickness * 0.5f;
      if (total > 0) {
        // Keeps min_pane on both sides as far as the room allows. With 1000 to share and min_pane
        // 48 the limit is 0.048, which set_fraction raises to 0.05; with 80 it is capped at 0.5,
        // so the bar stays in the middle.
        float lo = std::min(0.5f, options.min_pane / total);
        tree.set_fraction(id, std::clamp(at / total, lo, 1.0f - lo));
      }
    }
    ImU32 colour = ImGui::GetColorU32(active    ? ImGuiCol_SeparatorActive
                                      : hovered ? ImGuiCol_SeparatorHovered
                                                : ImGuiCol_Separator);
    ImGui::GetWindowDrawList()->AddRectFilled(bar.min, bar.max, colour);
    ImGui::PopID();
  }
  NodeId first = n.first, second = n.second;
  draw_splitters(tree, first, options);
  draw_splitters(tree, second, options);
}

// The hash of the text seeds the hash of the index, so tabs with the same text but different
// indexes get different ids.
ImGuiID tab_uid(const TabSalt& salt) {
  ImGuiID seed = ImHashStr(salt.text.data(), salt.text.size());
  return ImHashData(&salt.index, sizeof salt.index, seed);
}

void draw_leaf(DockTree& tree, NodeId leaf, HandleViewer& viewer, const DockOptions& options) {
  DockTree::Scratch& scratch = tree.scratch();
  DockNode& n = tree.mutable_node(leaf);
  ImGui::SetCursorScreenPos(n.rect.min);
  ImGui::PushID(static_cast<int>(leaf));
  ImGui::BeginChild("##leaf", ImVec2(n.rect.width(), n.rect.height()), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // ChildWindows makes clicks inside the tab's body count too, not only those on the tab bar.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
       ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
       ImGui::IsMouseClicked(ImGuiMouseButton_Middle)))
    tree.focus_leaf(leaf);
  if (!n.tabs.empty() && ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_FittingPolicyResizeDown)) {
    // True when the tree's active tab is not the one the bar last showed, as after a push, a move
    // or a removal. The bar must then be told what to select, and its own choice must not be read
    // as a click by the user.
    const bool pending = n.active < n.tabs.size() && n.shown != n.tabs[n.active];
    std::size_t visible = n.tabs.size();
    for (std::size_t i = 0; i < n.tabs.size(); ++i) {
      TabHandle h = n.tabs[i];
      std::string_view title = viewer.title(h);
      scratch.label.assign(title);
      // ImGui makes the id from the part after "###" only, so a changing title does not make the
      // tab a new one. The pushed tab_uid tells the tabs apart.
      scratch.label.append("###tab");
      ImGui::PushID(static_cast<int>(tab_uid(viewer.id_salt(h))));
      bool open = true;
      ImGuiTabItemFlags flags = ImGuiTabItemFlags_None;
      if (pending && i == n.active) flags |= ImGuiTabItemFlags_SetSelected;
      if (!options.middle_click_closes) flags |= ImGuiTabItemFlags_NoCloseWithMiddleMouseButton;
      bool* p_open = options.close_buttons && viewer.closeable(h) ? &open : nullptr;
      bool selected = ImGui::BeginTabItem(scratch.label.c_str(), p_open, flags);
      // Recorded right after BeginTabItem, while the tab is still the last item. landing uses
      // these extents to find the place of a drop.
      scratch.spots.push_back({leaf, ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().x});
      if (options.allow_splits && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        Payload payload{&tree, h};
        ImGui::SetDragDropPayload(dock_tab_payload, &payload, sizeof payload);
        // Shows the title alone, without the id suffix.
        ImGui::TextUnformatted(scratch.label.data(), scratch.label.data() + title.size());
        ImGui::EndDragDropSource();
      }
      // A new bar shows its first tab until the chosen one is selected a
      // frame later: that body is not drawn, or it would act as if in front.
      if (selected && (n.shown != no_tab || !pending || i == n.active)) {
        visible = i;
        ImGuiWindowFlags body_flags =
            viewer.scroll_bars(h)
                ? ImGuiWindowFlags_HorizontalScrollbar
                : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        const bool padded = options.body_padding.x > 0 || options.body_padding.y > 0;
        if (padded) body_flags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
        // Read when the child begins, so the body's own popups keep the style's.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, options.body_padding);
        ImGui::BeginChild("##body", ImGui::GetContentRegionAvail(), false, body_flags);
        ImGui::PopStyleVar();
        viewer.body(h);
        ImGui::EndChild();
      }
      if (selected) ImGui::EndTabItem();
      ImGui::PopID();
      // Closing waits until all drawing is done: a removal here would change the tab list being
      // looped over and could collapse this leaf.
      if (!open) scratch.close.emplace_back(h, leaf);
    }
    ImGui::EndTabBar();
    DockNode& now = tree.mutable_node(leaf);  // the body may not touch the tree, but stay safe
    if (visible < now.tabs.size()) {
      if (!pending && visible != now.active) {
        // The user picked another tab.
        now.active = visible;
        tree.focus_leaf(leaf);
      }
      // `shown` is updated only once the bar agrees with the tree. Until then `pending` stays true
      // and the selection is asked for again next frame.
      if (visible == now.active) now.shown = now.tabs[now.active];
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
}

// Where a drop over `target` puts the tab: the index in the target leaf as
// move_to_leaf takes it, and the x of the insertion marker in a tab bar.
struct Landing {
  std::size_t index = 0;
  float marker_x = 0;
};

// Finds the gap in the bar nearest the pointer by counting the tabs whose centre lies left of it.
Landing landing(const DockTree& tree, const DropTarget& target, TabLocation from, float mouse_x) {
  const DockTree::Scratch& scratch = tree.scratch();
  const std::size_t count = tree.node(target.leaf).tabs.size();
  if (!target.tab_bar) return {count, 0};
  std::size_t before = 0, seen = 0;
  float marker = target.preview.min.x;
  for (const auto& spot : scratch.spots) {
    if (spot.leaf != target.leaf) continue;
    ++seen;
    if ((spot.min_x + spot.max_x) * 0.5f < mouse_x) {
      ++before;
      marker = spot.max_x;
    }
  }
  if (seen != count) return {count, 0};  // the bar was not drawn this frame
  // Within its own bar the tab leaves its place before it is inserted.
  if (from.leaf == target.leaf && from.index < before) --before;
  return {before, marker};
}

// Rejects drops that would change nothing, so no preview appears for them: a lone tab on its own
// edge, a tab on its own leaf's centre, or one put back in its own place.
bool worth_dropping(const DockTree& tree, const DropTarget& target, TabLocation from,
                    const Landing& land) {
  if (target.kind == DropKind::none) return false;
  if (from.leaf != target.leaf) return true;
  if (target.kind == DropKind::edge) return tree.node(target.leaf).tabs.size() > 1;
  return target.tab_bar && land.index != from.index;
}

// Runs after the leaves are drawn, because it needs their tab extents and because a drop may
// reshape the tree.
void handle_drop(DockTree& tree, const std::vector<NodeId>& leaves) {
  const ImGuiPayload* active = ImGui::GetDragDropPayload();
  if (!active || !active->IsDataType(dock_tab_payload) || active->DataSize != sizeof(Payload))
    return;
  Payload payload;
  std::memcpy(&payload, active->Data, sizeof payload);
  // Handles have meaning only within one tree, so a tab dragged from another dock is ignored.
  if (payload.tree != &tree) return;
  ImVec2 mouse = ImGui::GetIO().MousePos;
  float bar = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  DropTarget target;
  for (NodeId leaf : leaves) {
    target = drop_zone_at(leaf, tree.node(leaf).rect, bar, mouse);
    if (target.kind != DropKind::none) break;
  }
  // Outside every zone the target names no leaf: nothing to measure or drop.
  if (target.kind == DropKind::none) return;
  // Looked up again each frame, since the tab may have moved or been closed during the drag.
  std::optional<TabLocation> from = tree.find(payload.tab);
  if (!from) return;
  const Landing land = landing(tree, target, *from, mouse.x);
  if (!worth_dropping(tree, target, *from, land)) return;
  ImU32 fill = ImGui::GetColorU32(ImGuiCol_DragDropTarget, 0.25f);
  ImU32 line = ImGui::GetColorU32(ImGuiCol_DragDropTarget);
  ImDrawList* overlay = ImGui::GetForegroundDrawList();
  overlay->AddRectFilled(target.preview.min, target.preview.max, fill);
  overlay->AddRect(target.preview.min, target.preview.max, line, 0.0f, 0, 2.0f);
  if (target.tab_bar) {
    overlay->AddLine(ImVec2(land.marker_x, target.preview.min.y),
                     ImVec2(land.marker_x, target.preview.min.y + bar), line, 3.0f);
  }
  ImGuiID id = ImGui::GetID("##dock-drop");
  id = ImHashData(&target.leaf, sizeof target.leaf, id);
  // Zone 0 is a drop into the leaf and 1 to 4 are the edges. With the leaf and the index hashed in
  // as well, each landing place is a separate drop target for ImGui.
  int zone = target.kind == DropKind::edge ? 1 + static_cast<int>(target.edge) : 0;
  id = ImHashData(&zone, sizeof zone, id);
  id = ImHashData(&land.index, sizeof land.index, id);
  if (!ImGui::BeginDragDropTargetCustom(im(target.preview), id)) return;
  // True only when the mouse button is released over the target. The default outline is switched
  // off because the overlay above already shows the landing place.
  if (ImGui::AcceptDragDropPayload(dock_tab_payload, ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
    if (target.kind == DropKind::edge) {
      tree.move_to_edge(*from, target.leaf, target.edge);
    } else {
      tree.move_to_leaf(*from, target.leaf, land.index);
    }
  }
  ImGui::EndDragDropTarget();
}

}  // namespace

// The order matters: place the nodes, draw the leaves, then the splitters, then handle a drop, and
// close tabs last, when nothing is looping over the tree.
void draw_dock_tree(DockTree& tree, HandleViewer& viewer, const DockOptions& options) {
  DockTree::Scratch& scratch = tree.scratch();
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::GetContentRegionAvail();
  DockRect whole{origin,
                 ImVec2(origin.x + std::max(0.0f, size.x), origin.y + std::max(0.0f, size.y))};
  // clear keeps the vectors' capacity, so later frames can reuse their memory.
  scratch.order.clear();
  scratch.close.clear();
  scratch.spots.clear();
  place(tree, tree.root(), whole, options.splitter_thickness, scratch.order);
  ImGui::PushID("##dock");
  for (NodeId leaf : scratch.order) draw_leaf(tree, leaf, viewer, options);
  draw_splitters(tree, tree.root(), options);
  if (options.allow_splits) handle_drop(tree, scratch.order);
  ImGui::PopID();
  for (const auto& [tab, leaf] : scratch.close) {
    if (!viewer.on_close(tab)) {
      // The tab bar took the close as done; make it show our active tab again.
      tree.mutable_node(leaf).shown = no_tab;
      continue;
    }
    // Looked up by handle because a drop this frame or an earlier close in this loop may have
    // shifted its index or leaf.
    std::optional<TabLocation> at = tree.find(tab);
    if (!at) continue;
    // The tab leaves the tree before the viewer hears of it: removed may release the handle for
    // use by another tab, and the tree must not hold it by then.
    tree.remove(*at);
    viewer.removed(tab);
  }
  // Leave the cursor past the area so the host window's extent is right.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(whole.width(), whole.height()));
}

}  // namespace tarvelin::platform::ui

/*
 * Exercises a dock of tabs at three levels: edits on its split tree, conversion to and from a
 * saved layout, and mouse input played through whole ImGui frames. shape() turns a dock into one
 * string holding splits, tab order, active tabs and focus, so a test edits a dock and compares
 * text. A long random run instead keeps a plain list of open tabs beside the dock and checks the
 * tree's links after each edit. The frame tests must draw at least one frame before they read a
 * leaf's rectangle or a tab's position, because drawing fills these in.
 */
#include "platform/ui/dock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "tests/platform/ui/headless.hpp"

namespace tarvelin::platform::ui {
namespace {

// A tab compared field by field, as the application's tabs are.
struct Tab {
  char kind = 'a';
  int index = 0;
  // Compares kind and index together, so t('g', 0) and t('g', 1) are different tabs to find_tab.
  bool operator==(const Tab&) const = default;
};
Tab t(char k, int i = 0) { return Tab{k, i}; }

using Dock = DockState<Tab>;

// Shape text: a leaf is "[a b*]" (active marked, "!" after the focused
// leaf's bracket), a split "(c0.50 A | B)" for columns, "(r…)" for rows.
std::string shape(const Dock& dock, NodeId id) {
  // Recurses with the first child before the second, so the text reads left to right or top to
  // bottom. An index of 0 is left out: t('a') prints as "a" and t('c', 2) as "c2". An empty leaf
  // prints "[]" with no star.
  const DockNode& n = dock.tree().node(id);
  if (n.leaf) {
    std::string out = "[";
    for (std::size_t i = 0; i < n.tabs.size(); ++i) {
      const Tab& tab = dock.tab(n.tabs[i]);
      if (i) out += ' ';
      out += tab.kind;
      if (tab.index) out += std::to_string(tab.index);
      if (i == n.active) out += '*';
    }
    out += ']';
    if (id == dock.focused_leaf()) out += '!';
    return out;
  }
  char frac[16];
  // Two decimals hide float noise, so 0.66f compares as "0.66"; fractions that round to the same
  // two digits look equal here.
  std::snprintf(frac, sizeof frac, "%.2f", n.fraction);
  return std::string("(") + (n.axis == SplitAxis::columns ? "c" : "r") + frac + " " +
         shape(dock, n.first) + " | " + shape(dock, n.second) + ")";
}
std::string shape(const Dock& dock) { return shape(dock, dock.tree().root()); }

// Dereferences the lookup without a check, so the tab must be in the dock.
NodeId leaf_of(const Dock& dock, const Tab& tab) { return dock.find_tab(tab)->leaf; }

// [SECTION] Operations

TEST(DockOperations, TreeEditsGiveTheExpectedShape) {
  // Each case runs its steps on a new dock and compares only the final shape; checks on return
  // values sit inside the steps.
  struct Case {
    const char* name;
    std::function<void(Dock&)> steps;
    std::string expected;
  };
  const Case cases[] = {
      {"push goes to the focused leaf and activates",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.push_tab_to_focused_leaf(t('b'));
       },
       "[a b*]!"},
      {"split keeps the focus on the old leaf",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         // The fraction is the share the old leaf keeps. On a right split the old leaf comes
         // first, so 0.66 is stored as it is.
         d.split_leaf(d.focused_leaf(), Edge::right, 0.66f, t('b'));
         d.push_tab_to_focused_leaf(t('c'));
       },
       "(c0.66 [a c*]! | [b*])"},
      {"split to the left or top puts the new leaf first",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         // On a top split the new leaf comes first and the stored fraction is the first child's
         // share, so the old leaf's 0.75 becomes 1 - 0.75 = 0.25.
         d.split_leaf(d.focused_leaf(), Edge::top, 0.75f, t('b'));
       },
       "(r0.25 [b*] | [a*]!)"},
      {"closing a leaf's last tab collapses it into its sibling",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         NodeId right = d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('b'));
         d.split_leaf(right, Edge::bottom, 0.5f, t('c'));
         // The inner rows split is left with only c, so c's leaf takes the place of that split
         // while the outer columns split stays.
         d.remove_tab(*d.find_tab(t('b')));
       },
       "(c0.50 [a*]! | [c*])"},
      {"closing the focused leaf moves the focus to the leaf taking its space",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         NodeId right = d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('b'));
         d.split_leaf(right, Edge::bottom, 0.5f, t('c'));
         // The focused leaf disappears and the rows split becomes the root. The focus has to land
         // on a leaf, here the first one inside that split.
         d.remove_tab(*d.find_tab(t('a')));
       },
       "(r0.50 [b*]! | [c*])"},
      {"closing the only tab leaves one empty leaf",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.remove_tab(*d.find_tab(t('a')));
       },
       "[]!"},
      {"closing the active tab activates its neighbour",
       [](Dock& d) {
         for (char k : {'a', 'b', 'c'}) d.push_tab_to_focused_leaf(t(k));
         // The last push made c active at index 2. With it gone that index is past the end, so b
         // at index 1 takes over.
         d.remove_tab(*d.find_tab(t('c')));
       },
       "[a b*]!"},
      {"closing a tab left of the active one keeps the active tab",
       [](Dock& d) {
         for (char k : {'a', 'b', 'c'}) d.push_tab_to_focused_leaf(t(k));
         // The active tab c slides from index 2 to 1, so the active index must move with it or it
         // would point past the end.
         d.remove_tab(*d.find_tab(t('a')));
       },
       "[b c*]!"},
      {"move to another leaf activates and focuses it there; the emptied leaf collapses",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         NodeId right = d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('b'));
         d.split_leaf(right, Edge::bottom, 0.5f, t('c'));
         d.move_tab(*d.find_tab(t('c')), leaf_of(d, t('a')), 0);
       },
       "(c0.50 [c* a]! | [b*])"},
      {"move within a leaf reorders",
       [](Dock& d) {
         for (char k : {'a', 'b', 'c'}) d.push_tab_to_focused_leaf(t(k));
         // An index past the end means the last place: a is taken out of [a b c] and added after
         // c.
         d.move_tab(*d.find_tab(t('a')), d.focused_leaf(), 99);
       },
       "[b c a*]!"},
      {"move to an edge splits the target and focuses the new leaf",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.push_tab_to_focused_leaf(t('b'));
         d.move_tab_to_edge(*d.find_tab(t('a')), d.focused_leaf(), Edge::right);
       },
       "(c0.50 [b*] | [a*]!)"},
      {"a leaf's only tab cannot split its own leaf",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         // Taking a out would empty the very leaf that is to be split, so the call returns no_node
         // and the dock stays as it was.
         EXPECT_EQ(d.move_tab_to_edge(*d.find_tab(t('a')), d.focused_leaf(), Edge::left), no_node);
       },
       "[a*]!"},
      {"moving a leaf's only tab to another leaf's edge collapses its leaf first",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('b'));
         // b's old leaf goes away and takes the columns split with it, so the new rows split
         // around a's leaf becomes the root.
         d.move_tab_to_edge(*d.find_tab(t('b')), leaf_of(d, t('a')), Edge::bottom);
       },
       "(r0.50 [a*] | [b*]!)"},
      {"splitting the empty dock fills its leaf",
       [](Dock& d) { d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('a')); }, "[a*]!"},
      {"a split without tabs does nothing",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         EXPECT_EQ(d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, std::vector<Tab>{}), no_node);
       },
       "[a*]!"},
      {"fractions are clamped",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('b'));
         // 1.5 is brought down to 0.95, which keeps some room for the second child.
         d.set_fraction(d.tree().root(), 1.5f);
       },
       "(c0.95 [a*]! | [b*])"},
      {"set active tab and focus leaf",
       [](Dock& d) {
         d.push_tab_to_focused_leaf(t('a'));
         d.push_tab_to_focused_leaf(t('b'));
         NodeId right = d.split_leaf(d.focused_leaf(), Edge::right, 0.5f, t('c'));
         d.set_active_tab(*d.find_tab(t('a')));
         // Focusing the right leaf must leave the left leaf's active tab alone: each leaf keeps
         // its own.
         d.focus_leaf(right);
       },
       "(c0.50 [a* b] | [c*]!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dock dock;
    c.steps(dock);
    EXPECT_EQ(shape(dock), c.expected);
  }
}

TEST(DockOperations, FindComparesEveryField) {
  Dock dock({t('g', 0), t('g', 1), t('h', 1)});
  ASSERT_TRUE(dock.find_tab(t('g', 1)));
  EXPECT_EQ(dock.find_tab(t('g', 1))->index, 1u);
  EXPECT_EQ(dock.find_tab(t('h', 1))->index, 2u);
  // Kind h and index 0 both occur, but in different tabs, so a lookup that matched on one field
  // alone would wrongly succeed.
  EXPECT_FALSE(dock.find_tab(t('h', 0)));
  // Handles freed by a close are reused without confusing find.
  dock.remove_tab(*dock.find_tab(t('g', 0)));
  dock.push_tab_to_focused_leaf(t('k'));
  EXPECT_EQ(dock.tabs(), (std::vector<Tab>{t('g', 1), t('h', 1), t('k')}));
}

// Checks links, non-empty leaves, active indices and the focus.
void expect_sound(const Dock& dock, std::size_t tabs) {
  const DockTree& tree = dock.tree();
  EXPECT_EQ(tree.node(tree.root()).parent, no_node);
  // Walks down from the root with an explicit stack, so only nodes reachable through child links
  // are counted.
  std::vector<NodeId> stack{tree.root()};
  std::size_t seen = 0;
  bool focus_found = false;
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    const DockNode& n = tree.node(id);
    // A failed ASSERT leaves only this helper, not the test that called it; the random test
    // therefore looks for failures itself.
    ASSERT_TRUE(n.alive);
    if (n.leaf) {
      // Only the root may be a leaf without tabs, which is how an empty dock looks.
      if (id != tree.root()) {
        EXPECT_FALSE(n.tabs.empty());
      }
      if (!n.tabs.empty()) {
        EXPECT_LT(n.active, n.tabs.size());
      }
      seen += n.tabs.size();
      // The focus must be one of the leaves reached from the root, not a node left over from a
      // collapse.
      focus_found |= id == tree.focused_leaf();
      continue;
    }
    EXPECT_GT(n.fraction, 0.0f);
    EXPECT_LT(n.fraction, 1.0f);
    for (NodeId child : {n.first, n.second}) {
      ASSERT_NE(child, no_node);
      // The child's parent link must agree with the way the walk came down; a collapse or split
      // that updates only one direction fails here.
      EXPECT_EQ(tree.node(child).parent, id);
      stack.push_back(child);
    }
  }
  // Compares the tabs found by walking and the dock's own count with the caller's number, so a
  // lost or doubled tab shows up.
  EXPECT_EQ(seen, tabs);
  EXPECT_EQ(dock.tab_count(), tabs);
  EXPECT_TRUE(focus_found);
}

TEST(DockOperations, RandomEditsKeepTheTreeSound) {
  Dock dock;
  std::vector<Tab> open;
  // The fixed seed gives the same edits on every run of the same build, so a failing step number
  // can be reproduced.
  std::uint32_t state = 12345;
  auto next = [&](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    // Drops the low bits, which repeat with short periods in a generator of this kind. The bound
    // must not be 0; the callers pass sizes of non-empty lists or constants.
    return (state >> 8) % bound;
  };
  // A new number for each tab makes every tab unique, so looking one up by value can match only
  // that tab.
  int serial = 1;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    std::vector<NodeId> leaves = dock.leaves();
    // An empty dock still has one leaf, so the list is never empty.
    NodeId leaf = leaves[next(static_cast<std::uint32_t>(leaves.size()))];
    std::optional<TabLocation> some;
    if (!open.empty()) some = dock.find_tab(open[next(static_cast<std::uint32_t>(open.size()))]);
    // With fewer than three tabs open only cases 0 and 1 can come up, and both add a tab. The
    // cases that dereference `some` therefore always have one to work on.
    switch (next(open.size() < 3 ? 2 : 7)) {
      case 0:
        open.push_back(t('t', serial++));
        dock.push_tab_to_focused_leaf(open.back());
        break;
      case 1:
        open.push_back(t('t', serial++));
        // The fraction is one of 0.3, 0.4, 0.5, 0.6 and 0.7, well inside the allowed range.
        dock.split_leaf(leaf, static_cast<Edge>(next(4)), 0.3f + 0.1f * static_cast<float>(next(5)),
                        open.back());
        break;
      case 2: {
        ASSERT_TRUE(some);
        // Copied before the removal, since the value is still needed to update the list and to
        // check that the lookup now fails.
        Tab gone = dock.tab(*some);
        dock.remove_tab(*some);
        open.erase(std::find(open.begin(), open.end(), gone));
        EXPECT_FALSE(dock.find_tab(gone));
        break;
      }
      case 3:
        // The index, 0 to 3, can lie past the end of the target leaf, and the target can be the
        // tab's own leaf.
        dock.move_tab(*some, leaf, next(4));
        break;
      case 4:
        // May be refused when the tab is alone in the target leaf. The number of tabs is the same
        // either way, so the list needs no change.
        dock.move_tab_to_edge(*some, leaf, static_cast<Edge>(next(4)));
        break;
      case 5:
        dock.focus_leaf(leaf);
        break;
      default:
        // Draws 0.00 to 0.99. A zero must be clamped upwards, or the check for a fraction above 0
        // fails; the root may also be a leaf at this point.
        dock.set_fraction(dock.tree().root(), static_cast<float>(next(100)) / 100.0f);
        break;
    }
    expect_sound(dock, open.size());
    for (const Tab& tab : open) EXPECT_TRUE(dock.find_tab(tab));
    // Stops at the first bad step, as later edits on a damaged tree would only bury the cause.
    if (::testing::Test::HasFailure()) break;
  }
}

// [SECTION] Layout form

std::optional<std::string> name_of(const Tab& tab) {
  if (tab.kind == 'x') return std::nullopt;  // a tab that is never saved
  // Writes the index even when it is 0, unlike shape(): t('a') is saved as "a0", which parse() can
  // read back.
  return std::string(1, tab.kind) + std::to_string(tab.index);
}
std::optional<Tab> parse(std::string_view name) {
  if (name.size() < 2 || name[0] == '?') return std::nullopt;
  // std::stoi throws on text without a leading number, so names that pass the check above need
  // digits after the first character. "c2" gives kind c and index 2.
  return Tab{name[0], std::stoi(std::string(name.substr(1)))};
}

// Leaves the children empty, which is what makes the node a leaf.
DockLayoutNode leaf_node(std::vector<std::string> tabs, std::size_t active = 0) {
  DockLayoutNode n;
  n.tabs = std::move(tabs);
  n.active = active;
  return n;
}
// Takes any number of children, so that a split with just one can be built for the refusal test.
DockLayoutNode split_node(float fraction, std::vector<DockLayoutNode> children) {
  DockLayoutNode n;
  n.axis = SplitAxis::rows;
  n.fraction = fraction;
  n.children = std::move(children);
  return n;
}

TEST(DockLayoutForm, RoundTripKeepsShapeActiveTabsAndFocus) {
  Dock dock({t('a'), t('b')});
  NodeId right = dock.split_leaf(dock.focused_leaf(), Edge::right, 0.7f, {t('c', 2), t('d')});
  dock.split_leaf(right, Edge::bottom, 0.4f, t('e'));
  dock.set_active_tab(*dock.find_tab(t('a')));
  dock.focus_leaf(right);
  auto back = Dock::from_layout(dock.to_layout(name_of), parse);
  ASSERT_TRUE(back);
  // Compares shapes rather than node ids, which a rebuilt tree need not share with the old one.
  EXPECT_EQ(shape(*back), shape(dock));
}

TEST(DockLayoutForm, UnnamedAndUnknownTabsAreDroppedAndEmptyLeavesPruned) {
  Dock dock({t('a'), t('x')});
  dock.split_leaf(dock.focused_leaf(), Edge::right, 0.5f, t('x', 1));
  DockLayout saved = dock.to_layout(name_of);
  // The right leaf held only an unnamed tab, so it is dropped and the split around it goes too,
  // leaving a single leaf as the root.
  EXPECT_TRUE(saved.root.children.empty());
  EXPECT_EQ(saved.root.tabs, std::vector<std::string>{"a0"});

  // The active index 1 counts the unknown "?zz". Once that is dropped b1 sits at index 0, and the
  // index must follow it. The second leaf ends up empty and is pruned together with the split.
  DockLayout hand{split_node(0.3f, {leaf_node({"?zz", "b1"}, 1), leaf_node({"?q"})}), 0};
  auto back = Dock::from_layout(hand, parse);
  ASSERT_TRUE(back);
  EXPECT_EQ(shape(*back), "[b1*]!");
}

TEST(DockLayoutForm, MalformedFormsAreRefused) {
  auto two = [](float fraction) {
    return split_node(fraction, {leaf_node({"a0"}), leaf_node({"b0"})});
  };
  struct Case {
    const char* name;
    DockLayoutNode root;
    bool accepted;
  };
  // The fraction must lie strictly between 0 and 1. NaN has its own row because every ordered
  // comparison with it is false, so a test for "too small or too large" would let it through. An
  // empty leaf is accepted as the root, since that is an empty dock.
  const Case cases[] = {
      {"valid split", two(0.5f), true},
      {"zero fraction", two(0.0f), false},
      {"negative fraction", two(-0.5f), false},
      {"fraction of one", two(1.0f), false},
      {"not a number", two(std::nanf("")), false},
      {"one child", split_node(0.5f, {leaf_node({"a0"})}), false},
      {"empty leaf", leaf_node({}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dock::from_layout(DockLayout{c.root, 0}, parse).has_value(), c.accepted);
  }
}

// [SECTION] Drop zones

TEST(DockDropZones, PointsMapToZones) {
  const DockRect rect{{100, 100}, {500, 420}};  // tab bar 20 high, body 300
  struct Case {
    const char* name;
    ImVec2 mouse;
    DropKind kind;
    Edge edge;
    DockRect preview;
  };
  // The body runs from y 120 to 420, so the side zones begin at x 200 and 400 and at y 195 and
  // 345. Previews halve the whole rectangle with its tab bar, hence the middle at y 260 and not
  // 270. The corner point is 20 from both sides, but that is 0.05 of the width against about 0.07
  // of the body height, so left wins.
  const Case cases[] = {
      {"tab bar", {480, 110}, DropKind::into_leaf, Edge::left, rect},
      {"centre", {300, 270}, DropKind::into_leaf, Edge::left, rect},
      {"right quarter", {490, 270}, DropKind::edge, Edge::right, {{300, 100}, {500, 420}}},
      {"left quarter", {110, 270}, DropKind::edge, Edge::left, {{100, 100}, {300, 420}}},
      {"top quarter", {300, 130}, DropKind::edge, Edge::top, {{100, 100}, {500, 260}}},
      {"bottom quarter", {300, 410}, DropKind::edge, Edge::bottom, {{100, 260}, {500, 420}}},
      {"corner goes to the nearer side",
       {120, 400},
       DropKind::edge,
       Edge::left,
       {{100, 100}, {300, 420}}},
      {"outside", {50, 270}, DropKind::none, Edge::left, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is an arbitrary leaf id that has to come back unchanged in the target.
    DropTarget got = drop_zone_at(7, rect, 20, c.mouse);
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == DropKind::none) continue;
    EXPECT_EQ(got.leaf, 7u);
    // The edge has a meaning only for an edge drop; the other rows hold Edge::left as a filler.
    if (c.kind == DropKind::edge) {
      EXPECT_EQ(got.edge, c.edge);
    }
    EXPECT_EQ(got.preview.min.x, c.preview.min.x);
    EXPECT_EQ(got.preview.min.y, c.preview.min.y);
    EXPECT_EQ(got.preview.max.x, c.preview.max.x);
    EXPECT_EQ(got.preview.max.y, c.preview.max.y);
  }
}

// [SECTION] Frames

struct Viewer final : TabViewer<Tab> {
  // Backs the view returned by title(), which would dangle if it pointed to a local string. The
  // next title() call overwrites it.
  std::string text;
  std::map<char, int> bodies;  // body calls per tab kind
  bool allow_close = true;
  std::vector<char> asked;
  std::string_view title(Tab& tab) override {
    text = std::string("Tab ") + tab.kind;
    return text;
  }
  // Built from the kind alone, so tabs drawn together in the frame tests need different kinds to
  // keep separate ImGui ids.
  TabSalt id_salt(const Tab& tab) override { return {"tab", static_cast<std::uint64_t>(tab.kind)}; }
  void body(Tab& tab) override {
    ++bodies[tab.kind];
    ImGui::TextUnformatted("body");
  }
  bool on_close(Tab& tab) override {
    // Recorded whether or not closing is allowed, so a test can tell "asked and refused" from
    // "never asked".
    asked.push_back(tab.kind);
    return allow_close;
  }
};

// GoogleTest builds a new fixture for each test, but not for each case in a loop, so looping tests
// reset the dock themselves.
class DockFrames : public ::testing::Test {
 protected:
  testing::Headless ui{ImVec2(800, 600)};
  Dock dock;
  Viewer viewer;

  void frame(ImVec2 mouse, bool left = false, bool middle = false) {
    ImGuiIO& io = ImGui::GetIO();
    // Input is set before the frame begins, because ImGui works out hovering and clicks at the
    // start of a frame.
    io.MousePos = mouse;
    io.MouseDown[0] = left;
    io.MouseDown[2] = middle;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      // The host fills the display and cannot be moved, so a drag that starts on a tab never
      // shifts the window under the pointer.
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      draw_dock(dock, viewer);
      ImGui::End();
    });
  }
  // A point on the first tab of `tab`'s leaf.
  ImVec2 first_tab_point(const Tab& tab) {
    // The rectangle dates from the last drawn frame, so draw one after changing the dock and
    // before calling this.
    const DockRect& r = dock.tree().node(leaf_of(dock, tab)).rect;
    return ImVec2(r.min.x + 12, r.min.y + ImGui::GetFrameHeight() * 0.5f);
  }
  // Press at `from`, move there in steps over several frames, release.
  void drag(ImVec2 from, ImVec2 to) {
    // Hovers for a frame before pressing, so the tab is already under the pointer when the button
    // goes down.
    frame(from);
    frame(from, true);
    for (int i = 1; i <= 8; ++i) {
      // Eight equal steps: a move of 80 pixels advances 10 per frame, which ImGui sees as a drag
      // and not a jump.
      float k = static_cast<float>(i) / 8;
      frame(ImVec2(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k), true);
    }
    frame(to, true);
    frame(to, false);
    // One more frame after the release draws the dock with the drop applied.
    frame(to, false);
  }
};

TEST_F(DockFrames, DraggingATabOntoARightEdgeSplitsTheLeaf) {
  dock = Dock({t('a'), t('b')});
  frame(ImVec2(400, 300));
  const DockRect whole = dock.tree().node(dock.focused_leaf()).rect;
  EXPECT_GT(whole.width(), 700);
  // 20 pixels from the right edge is well inside the right quarter of a leaf over 700 wide, and
  // half the height keeps clear of the top and bottom zones.
  drag(first_tab_point(t('a')), ImVec2(whole.max.x - 20, (whole.min.y + whole.max.y) * 0.5f));
  EXPECT_EQ(shape(dock), "(c0.50 [b*] | [a*]!)");
  // The new leaf sits in the right half.
  EXPECT_GT(dock.tree().node(leaf_of(dock, t('a'))).rect.min.x, whole.min.x + whole.width() * 0.4f);
}

TEST_F(DockFrames, ATabHeldOutsideEveryLeafChangesNothing) {
  dock = Dock({t('a'), t('b')});
  frame(ImVec2(400, 300));
  // Past the window's edge the pointer is over no leaf and no zone.
  drag(first_tab_point(t('a')), ImVec2(900, 700));
  EXPECT_EQ(shape(dock), "[a* b]!");
}

TEST_F(DockFrames, DraggingATabOntoAnotherLeafsTabBarMovesIt) {
  dock = Dock({t('a'), t('b')});
  dock.split_leaf(dock.focused_leaf(), Edge::right, 0.5f, t('c'));
  frame(ImVec2(400, 300));
  const DockRect right = dock.tree().node(leaf_of(dock, t('c'))).rect;
  // This x would fall in the right edge zone if it were lower down, but the tab bar counts as a
  // drop into the leaf. The pointer is past c's tab, so a goes after it.
  drag(first_tab_point(t('a')), ImVec2(right.max.x - 30, right.min.y + 8));
  EXPECT_EQ(shape(dock), "(c0.50 [b*] | [c a*]!)");
}

TEST_F(DockFrames, DroppingOnATabBarInsertsAtThePointer) {
  struct Case {
    const char* name;
    Tab dragged;
    Tab over;    // the tab under the pointer at the drop
    bool right;  // on its right half, else its left half
    std::string expected;
  };
  // Places are read with the dragged tab still in the bar: left of c means before index 2, which
  // is index 1 once a is taken out. A tab dropped on its own place keeps its position but becomes
  // active, as the press selects it.
  const Case cases[] = {
      {"after the last tab of its own bar", t('a'), t('c'), true, "(c0.50 [b c a*]! | [d*])"},
      {"between the second and third", t('a'), t('c'), false, "(c0.50 [b a* c]! | [d*])"},
      {"on its own place changes nothing", t('b'), t('b'), true, "(c0.50 [a b* c]! | [d*])"},
      {"before the first tab of another bar", t('b'), t('d'), false, "(c0.50 [a c*] | [b* d]!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dock = Dock({t('a'), t('b'), t('c')});
    dock.split_leaf(dock.focused_leaf(), Edge::right, 0.5f, t('d'));
    frame(ImVec2(-1, -1));
    frame(ImVec2(-1, -1));
    // Tab items as the bars placed them, in bar order.
    auto spot = [&](const Tab& tab) {
      TabLocation at = *dock.find_tab(tab);
      std::size_t i = 0;
      // The list holds the tabs of all bars together. The counter advances only on entries of the
      // wanted leaf, so it matches the tab's index within that leaf.
      for (const auto& s : dock.tree().scratch().spots)
        if (s.leaf == at.leaf && i++ == at.index) return s;
      ADD_FAILURE() << "no spot";
      return DockTree::Scratch::Spot{};
    };
    // Both spots are copied before the drag, whose frames lay the bars out again.
    const auto from = spot(c.dragged), over = spot(c.over);
    const float y =
        dock.tree().node(leaf_of(dock, c.over)).rect.min.y + ImGui::GetFrameHeight() * 0.5f;
    drag(ImVec2(from.min_x + 8, y), ImVec2(c.right ? over.max_x - 4 : over.min_x + 4, y));
    EXPECT_EQ(shape(dock), c.expected);
  }
}

TEST_F(DockFrames, ActiveTabSetByCodeIsShownAndKept) {
  dock = Dock({t('a'), t('b'), t('c')});
  // Lets the tab bar settle on a first, so the later change has to win over a selection the bar
  // already holds.
  for (int i = 0; i < 3; ++i) frame(ImVec2(-1, -1));
  EXPECT_GT(viewer.bodies['a'], 0);
  dock.set_active_tab(*dock.find_tab(t('c')));
  viewer.bodies.clear();
  for (int i = 0; i < 4; ++i) frame(ImVec2(-1, -1));
  EXPECT_EQ(shape(dock), "[a b c*]!");
  // Two of the four frames are enough, which leaves room for the bar to take a moment to switch.
  EXPECT_GE(viewer.bodies['c'], 2);
}

// A new tab bar shows its first tab for a frame: that body must not be drawn
// as if it were in front when the start tab is another.
TEST_F(DockFrames, AStartTabOtherThanTheFirstIsTheOnlyBodyDrawn) {
  dock = Dock({t('d'), t('e')});
  // Set before any frame is drawn, so the bar is created with a start tab that is not its first.
  dock.set_active_tab(*dock.find_tab(t('e')));
  viewer.bodies.clear();
  for (int i = 0; i < 3; ++i) frame(ImVec2(-1, -1));
  EXPECT_EQ(viewer.bodies['d'], 0);
  EXPECT_GE(viewer.bodies['e'], 1);
}

TEST_F(DockFrames, MiddleClickAsksTheViewerBeforeClosing) {
  struct Case {
    const char* name;
    bool allow;
    std::string expected;
  };
  const Case cases[] = {{"agreed", true, "[b*]!"}, {"refused", false, "[a* b]!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dock = Dock({t('a'), t('b')});
    viewer.allow_close = c.allow;
    viewer.asked.clear();
    frame(ImVec2(-1, -1));
    ImVec2 at = first_tab_point(t('a'));
    frame(at);
    frame(at, false, true);
    frame(at, false, false);
    frame(at);
    // Exactly one question per click; a click handled in two frames would list a twice.
    EXPECT_EQ(viewer.asked, std::vector<char>{'a'});
    EXPECT_EQ(shape(dock), c.expected);
    // A refused tab keeps its place in the bar.
    viewer.asked.clear();
    frame(at, false, true);
    frame(at, false, false);
    // The pointer has not moved. If a was closed, b has slid under it and is asked next; if a was
    // refused, it is still there and is asked again.
    EXPECT_EQ(viewer.asked, std::vector<char>{c.allow ? 'b' : 'a'});
  }
}

TEST_F(DockFrames, SplitterDragChangesTheFraction) {
  dock = Dock({t('a')});
  dock.split_leaf(dock.focused_leaf(), Edge::right, 0.5f, t('b'));
  frame(ImVec2(-1, -1));
  const DockRect left = dock.tree().node(leaf_of(dock, t('a'))).rect;
  // Just right of the left leaf, on the bar between the two leaves.
  ImVec2 bar(left.max.x + 2, 300);
  frame(bar);
  frame(bar, true);
  frame(ImVec2(bar.x - 100, 300), true);
  frame(ImVec2(bar.x - 200, 300), true);
  frame(ImVec2(bar.x - 200, 300), false);
  float f = dock.tree().node(dock.tree().root()).fraction;
  // The leaves share 800 - 16 - 4 = 780 pixels, so the left one starts near 390. Dragging by 200
  // leaves about 190, a fraction near 0.24; the tolerance of 0.02 is about 15 pixels.
  EXPECT_NEAR(f, (left.width() - 200) / (800 - 16 - 4.0f), 0.02f);
}

}  // namespace
}  // namespace tarvelin::platform::ui

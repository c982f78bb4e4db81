/*
 * Plans how tab positions spread over panes, and turns a dock's tree of splits and tab names into
 * JSON on disk and back. Saving goes from save_layout_form through layout_to_json and
 * node_to_json; loading goes from load_saved_layout_form through layout_from_json and
 * node_from_json, which check the shape as they build the tree. The two files work as a pair: the
 * canvases text is the key that tells whether the saved layout still applies. No state is kept
 * here between calls; the caller holds the last saved text.
 */
#include "app/shell/layout.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

#include "core/config/atomic_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::app {

namespace {
using nlohmann::json;
using platform::ui::DockLayout;
using platform::ui::DockLayoutNode;
using platform::ui::SplitAxis;

constexpr std::string_view log_target = "tarvelin_app::layout";
constexpr std::string_view layout_file = "layout.json";
constexpr std::string_view canvases_file = "layout.canvases.json";
// A layout is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t max_file_bytes = 1 << 20;
// Bounds the recursion of node_from_json. The root has depth 0, so depth 32 is still read and
// depth 33 is refused.
constexpr int max_depth = 32;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  auto text = platform::text::read_own_file(path, max_file_bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Groups of at most ceil(n / k) positions, in order, never empty.
std::vector<std::vector<std::size_t>> chunk(std::size_t n, std::size_t k) {
  // Rounding up can give fewer than k groups: n = 5, k = 3 gives size 2 and {0,1} {2,3} {4}, but n
  // = 4, k = 3 gives only {0,1} {2,3}. With n = 0 there are no groups.
  std::size_t size = std::max<std::size_t>(1, (n + k - 1) / k);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % size == 0) groups.emplace_back();
    groups.back().push_back(i);
  }
  return groups;
}

json node_to_json(const DockLayoutNode& node) {
  json out = json::object();
  // A node without children is a leaf and gets only the tab members; a split gets only its own.
  // The reader tells the two apart by whether "children" is present.
  if (node.children.empty()) {
    out["tabs"] = node.tabs;
    out["active"] = node.active;
    return out;
  }
  out["split"] = node.axis == SplitAxis::columns ? "columns" : "rows";
  out["fraction"] = node.fraction;
  json children = json::array();
  for (const DockLayoutNode& c : node.children) children.push_back(node_to_json(c));
  out["children"] = std::move(children);
  return out;
}

// Null "x" and "y" members become 0 at any depth.
void repair_null_coordinates(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "x" || it.key() == "y") && it->is_null()) {
        *it = 0;
      } else {
        repair_null_coordinates(*it);
      }
    }
  } else if (value.is_array()) {
    for (json& v : value) repair_null_coordinates(v);
  }
}

// A missing member counts as 0, but a present one of the wrong kind is an error: -1 and 2.0 are
// both refused. The error text joins where and key, as in "root.active".
Result<std::size_t> read_index(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) return std::size_t{0};
  if (!it->is_number_unsigned()) return fail(where + "." + key + ": expected an unsigned integer");
  return static_cast<std::size_t>(it->get<std::uint64_t>());
}

// Builds the tree top-down and stops at the first error. The where text grows with each level, so
// a message names the exact node, for instance "root.children[1].split: expected text".
Result<DockLayoutNode> node_from_json(const json& value, const std::string& where, int depth) {
  if (depth > max_depth) return fail(where + ": nested too deeply");
  if (!value.is_object()) return fail(where + ": expected an object");
  DockLayoutNode node;
  auto children = value.find("children");
  if (children == value.end()) {
    auto tabs = value.find("tabs");
    if (tabs == value.end() || !tabs->is_array()) return fail(where + ".tabs: expected an array");
    for (const json& t : *tabs) {
      if (!t.is_string()) return fail(where + ".tabs: expected text");
      node.tabs.push_back(t.get<std::string>());
    }
    Result<std::size_t> active = read_index(value, "active", where);
    if (!active) return fail(active.error());
    node.active = *active;
    return node;
  }
  auto split = value.find("split");
  if (split == value.end() || !split->is_string()) return fail(where + ".split: expected text");
  if (*split == "columns") {
    node.axis = SplitAxis::columns;
  } else if (*split == "rows") {
    node.axis = SplitAxis::rows;
  } else {
    return fail(where + ".split: expected \"columns\" or \"rows\"");
  }
  auto fraction = value.find("fraction");
  if (fraction == value.end() || !fraction->is_number())
    return fail(where + ".fraction: expected a number");
  double f = fraction->get<double>();
  // Both ends are excluded, so neither side of a split gets a zero share. The finite check is
  // needed because NaN would pass both comparisons.
  if (!std::isfinite(f) || f <= 0.0 || f >= 1.0)
    return fail(where + ".fraction: expected a share between 0 and 1");
  node.fraction = static_cast<float>(f);
  if (!children->is_array() || children->size() != 2)
    return fail(where + ".children: expected two nodes");
  for (std::size_t i = 0; i < 2; ++i) {
    Result<DockLayoutNode> child =
        node_from_json((*children)[i], where + ".children[" + std::to_string(i) + "]", depth + 1);
    if (!child) return fail(child.error());
    node.children.push_back(std::move(*child));
  }
  return node;
}

bool holds_tab(const DockLayoutNode& node) {
  if (!node.tabs.empty()) return true;
  for (const DockLayoutNode& c : node.children)
    if (holds_tab(c)) return true;
  return false;
}

}  // namespace

// [SECTION] Presets

LayoutPlan plan_layout(LayoutPreset preset, std::size_t n) {
  // In each case every position below n lands in exactly one group, in ascending order. A plan
  // left without lanes makes build_dock return nothing.
  LayoutPlan plan;
  auto one_lane_per_tab = [&](bool columns) {
    for (std::size_t i = 0; i < n; ++i) plan.lanes.push_back({{i}});
    plan.columns = columns;
  };
  auto lanes_of_chunks = [&](std::size_t k, bool columns) {
    for (auto& group : chunk(n, k)) plan.lanes.push_back({std::move(group)});
    plan.columns = columns;
  };
  switch (preset) {
    case LayoutPreset::None:
    case LayoutPreset::Tabs: {
      std::vector<std::size_t> all;
      for (std::size_t i = 0; i < n; ++i) all.push_back(i);
      // This lane is added even when n is 0, as one empty group, so here build_dock does not
      // refuse the plan; rearrange_dock_in_preset turns an empty tab list away beforehand.
      plan.lanes.push_back({std::move(all)});
      break;
    }
    case LayoutPreset::Horizontal:
      one_lane_per_tab(true);
      break;
    case LayoutPreset::Vertical:
      one_lane_per_tab(false);
      break;
    case LayoutPreset::TwoCols:
      lanes_of_chunks(2, true);
      break;
    case LayoutPreset::ThreeCols:
      lanes_of_chunks(3, true);
      break;
    case LayoutPreset::TwoRows:
      lanes_of_chunks(2, false);
      break;
    case LayoutPreset::Grid2x2: {
      auto groups = chunk(n, 4);
      std::vector<std::vector<std::size_t>> left, right;
      // The first two groups stack in the left column, the rest in the right. Five tabs make
      // groups of two: {0,1} and {2,3} on the left, {4} on the right. Plan.columns keeps its
      // default of true.
      for (std::size_t g = 0; g < groups.size(); ++g)
        (g < 2 ? left : right).push_back(std::move(groups[g]));
      if (!left.empty()) plan.lanes.push_back(std::move(left));
      if (!right.empty()) plan.lanes.push_back(std::move(right));
      break;
    }
    case LayoutPreset::MainSide: {
      if (n == 0) break;
      plan.lanes.push_back({{0}});
      std::vector<std::vector<std::size_t>> side;
      for (std::size_t i = 1; i < n; ++i) side.push_back({i});
      // A single tab gets no side lane and no fraction, since there is no split to apply it to.
      // With four tabs, tab 0 keeps 0.66 of the width and tabs 1 to 3 stack beside it.
      if (!side.empty()) {
        plan.lanes.push_back(std::move(side));
        plan.has_fraction = true;
        plan.first_fraction = 0.66f;
      }
      break;
    }
  }
  return plan;
}

// [SECTION] Files

std::optional<std::filesystem::path> layout_file_path() {
  Result<std::filesystem::path> dir = core::app_dir();
  if (!dir) return std::nullopt;
  return *dir / layout_file;
}

std::optional<std::filesystem::path> canvases_file_path() {
  Result<std::filesystem::path> dir = core::app_dir();
  if (!dir) return std::nullopt;
  return *dir / canvases_file;
}

std::string start_canvases_json(const std::vector<core::StartupCanvas>& canvases) {
  // The ordered type keeps "title" before "selected_object_types"; plain json would sort the keys.
  // The text is compared byte for byte with the saved file, so a change of key order or spacing
  // makes existing saved layouts count as outdated.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const core::StartupCanvas& c : canvases) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["title"] = c.title;
    entry["selected_object_types"] = c.selected_object_types;
    out.push_back(std::move(entry));
  }
  // With replace, invalid UTF-8 in a title becomes the replacement character; the default handler
  // would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void remove_saved_layout(const std::filesystem::path& dir) {
  std::error_code ignored;  // a missing file is the usual case
  // The layout goes first. If only the canvases file were gone, the next load would have nothing
  // to compare with and would restore the outdated layout.
  std::filesystem::remove(dir / layout_file, ignored);
  std::filesystem::remove(dir / canvases_file, ignored);
}

void remove_saved_layout() {
  std::optional<std::filesystem::path> file = layout_file_path();
  if (file) remove_saved_layout(file->parent_path());
}

std::string layout_to_json(const DockLayout& layout) {
  json out = json::object();
  out["focused_leaf"] = layout.focused_leaf;
  out["root"] = node_to_json(layout.root);
  repair_null_coordinates(out);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<DockLayout> layout_from_json(std::string_view text) {
  json value;
  // Only the parse can throw on bad text. The steps after it check each member's type before
  // reading it, and report through Result.
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!value.is_object()) return fail("expected an object");
  auto root = value.find("root");
  if (root == value.end()) return fail("root: missing");
  Result<DockLayoutNode> node = node_from_json(*root, "root", 0);
  if (!node) return fail(node.error());
  Result<std::size_t> focused = read_index(value, "focused_leaf", "layout");
  if (!focused) return fail(focused.error());
  return DockLayout{std::move(*node), *focused};
}

bool saved_tab_name_allowed(std::string_view name) {
  constexpr std::string_view prefix = "tab-canvas-";
  if (!name.starts_with(prefix)) return true;
  std::string_view digits = name.substr(prefix.size());
  // from_chars accepts no plus sign, and the digit check below would let "+64" through as not a
  // number.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return true;  // not a number: the caller's parse refuses it
  for (char c : digits)
    if (c < '0' || c > '9') return true;
  std::uint64_t index = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // A number too large for 64 bits is surely past the limit, so it is refused like
  // "tab-canvas-64"; "tab-canvas-63" is allowed.
  if (error == std::errc::result_out_of_range) return false;
  return error != std::errc() || end != digits.data() + digits.size() || index < max_canvases;
}

std::optional<DockLayout> load_saved_layout_form(std::string_view start_canvases_json,
                                                 const std::filesystem::path& dir) {
  // An unreadable or missing canvases file does not count as a change: the layout is still tried.
  // Only a text that differs discards both files.
  if (std::optional<std::string> saved = read_small_file(dir / canvases_file);
      saved && *saved != start_canvases_json) {
    platform::log::log_info(
        log_target,
        "Startup canvases changed since the last session: building the layout from them");
    remove_saved_layout(dir);
    return std::nullopt;
  }
  std::optional<std::string> text = read_small_file(dir / layout_file);
  if (!text) return std::nullopt;
  Result<DockLayout> layout = layout_from_json(*text);
  // A layout that fails to parse is logged and left on disk, unlike an outdated one.
  if (!layout) {
    platform::log::log_warn(log_target, "Saved layout not restored: {}", layout.error());
    return std::nullopt;
  }
  return std::move(*layout);
}

void save_layout_form(std::optional<std::string>& last_saved_layout, const DockLayout& layout,
                      std::string_view start_canvases_json, const std::filesystem::path& dir) {
  // An empty dock leaves the earlier file in place; load_saved_layout would return nothing for a
  // dock without tabs anyway.
  if (!holds_tab(layout.root)) return;
  std::string text = layout_to_json(layout);
  if (last_saved_layout && *last_saved_layout == text) return;
  if (!core::write_file_atomically(dir / layout_file, text, core::FileMode::private_to_user))
    return;
  // Set only after the layout is written, so a failed write leaves the texts different and the
  // next call tries again.
  last_saved_layout = std::move(text);
  // Ignored on failure: the next start then keeps the saved dock.
  (void)core::write_file_atomically(dir / canvases_file, start_canvases_json,
                                    core::FileMode::private_to_user);
}

}  // namespace tarvelin::app

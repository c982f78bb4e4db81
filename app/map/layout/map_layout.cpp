/*
 * Turns the shown part of a graph model into node positions, group frames and bounds, and hashes
 * the same input into a signature. layout_graph passes one LayoutWork through fixed steps: group
 * the nodes, size the columns, place and sweep inside the groups, stack the blocks on shelves, put
 * leftover cluster Nodes beside them, then convert to map units. Each step reads what earlier ones
 * left there, so the order cannot change. Rows start out local to a group, become shelf rows in
 * stack_shelves, and are multiplied by the pitch only at the end.
 */
#include "app/map/layout/map_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "app/map/model/map_orderings.hpp"
#include "platform/text/siphash.hpp"

namespace tarvelin::app {
namespace {

constexpr std::size_t minimum_rows = 18;
// Gap and offset count rows, not map units. With a row pitch of 40, a group whose last node is at
// y has its frame end at y + 24, and the next frame on that shelf starts at y + 3.2 * 40 - 44 = y
// + 84, leaving 60 units between them.
constexpr float group_gap = 2.2f;
constexpr float group_top_offset = 1.0f;
constexpr double target_aspect = 16.0 / 9.0;
constexpr double shelf_slack = 1.05;
constexpr float node_step_min = 1.4f;
constexpr float node_step_max = 4.0f;
// Frame edges are map units measured from node positions. 178.5 stays below the column pitch of
// 210, so a frame ends before the next sub-column would begin.
constexpr float label_right = 178.5f;
constexpr float label_down = 24.0f;
constexpr float frame_left = 28.0f;
constexpr float frame_above = 44.0f;
constexpr float map_margin = 28.0f;
constexpr std::size_t column_count = 8;
// Must match what kind_layout_column returns for "Node", and column_count must stay above every
// value it returns, since those values index arrays of that size.
constexpr std::uint8_t node_column = 7;
constexpr int no_group = -1;

// The text doubles as the sort key of the groups. Within a context the letters order them a
// (cluster Nodes), c (cluster-scoped), n (namespaces), z (unscheduled). NUL sorts below other
// characters, so the groups of context "prod" all come before those of "prod-2".
std::string group_key_text(std::string_view context, char letter,
                           std::optional<std::string_view> name) {
  std::string key(context);
  key.push_back('\0');
  key.push_back(letter);
  if (name) {
    key.push_back('\0');
    key.append(*name);
  }
  return key;
}

// members keeps ascending model order for the frame, while the lists in columns are re-sorted by
// the sweep. height and top count rows.
struct Group {
  GroupKey key;
  std::vector<std::size_t> members;
  std::map<std::uint8_t, std::vector<std::size_t>> columns;
  float height = 1;
  float top = 0;
  std::size_t shelf = 0;
};

// The three vectors are indexed by model index and cover hidden nodes too, whose entries stay
// zero.
struct Placement {
  std::vector<float> row;
  std::vector<std::size_t> sub_column;
  std::vector<std::size_t> shelf;
};

// Fills sub-columns of at most `rows` nodes and centres a column shorter than the group. Four
// members in a height of 10 start at row 3. With 20 members and 18 rows, the last two wrap to rows
// 0 and 1 of sub-column offset + 1.
void place_column(const std::vector<std::size_t>& members, std::size_t offset, float height,
                  std::size_t rows, Placement& at) {
  const float used = static_cast<float>(std::min(rows, members.size()));
  for (std::size_t i = 0; i < members.size(); ++i) {
    at.row[members[i]] = (height - used) * 0.5f + static_cast<float>(i % rows);
    at.sub_column[members[i]] = offset + i / rows;
  }
}

// Works from an empty MapRect because its infinities are inverted: the first point sets all four
// edges.
void extend(MapRect& rect, float x, float y) {
  rect.min_x = std::min(rect.min_x, x);
  rect.min_y = std::min(rect.min_y, y);
  rect.max_x = std::max(rect.max_x, x);
  rect.max_y = std::max(rect.max_y, y);
}

// The working state of one layout, shared by its steps.
struct LayoutWork {
  const GraphModel& model;
  std::vector<std::vector<std::size_t>> adjacent;
  std::map<std::string, Group, std::less<>> by_key{};
  // The pointers stay valid because std::map does not move its elements on insertion.
  std::vector<Group*> groups{};          // into by_key, in key order
  std::vector<std::size_t> node_list{};  // cluster Nodes that stand beside the shelves
  // Index into groups, or no_group for hidden nodes and those in node_list.
  std::vector<int> group_of{};
  std::size_t rows = minimum_rows;
  // First sub-column of each kind column, the same for all groups.
  std::array<std::size_t, column_count> offset{};
  float block_width = 0;
  Placement at{};
  std::size_t shelf_count = 1;
  // Rows taken so far on each shelf, gaps included.
  std::vector<float> fill{};
};

// Links count in both directions here. Parallel links are kept, so a neighbour joined by two of
// them weighs twice in an average.
std::vector<std::vector<std::size_t>> sorted_neighbours(const GraphModel& model,
                                                        const NodeMask& mask) {
  const auto& nodes = model.nodes;
  const auto shown = [&](std::size_t i) { return i < mask.size() && mask[i]; };
  std::vector<std::vector<std::size_t>> adjacent(nodes.size());
  for (const auto& link : model.links) {
    // Contains links are left out so that they do not pull on the order. A mask shorter than the
    // model hides the nodes beyond its end.
    if (link.relation == Relation::Contains || !shown(link.from) || !shown(link.to)) continue;
    adjacent[link.from].push_back(link.to);
    adjacent[link.to].push_back(link.from);
  }
  // Float sums depend on their order: neighbours in id order make the
  // barycentres, and so the picture, independent of the input order.
  for (auto& list : adjacent) {
    std::sort(list.begin(), list.end(),
              [&](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; });
  }
  return adjacent;
}

// [SECTION] Groups and their columns

void group_nodes(LayoutWork& w, const std::vector<std::size_t>& visible, bool placement) {
  const auto& nodes = w.model.nodes;
  for (const std::size_t i : visible) {
    const auto& node = nodes[i];
    GroupKey key;
    if (placement && node.kind == "Pod") {
      // The host is looked up in the model, not in the mask, so a Pod keeps its host's group even
      // when the Node itself is hidden.
      if (const auto on = w.model.node_of[i]) {
        const std::string& host = nodes[*on].name;
        key = {group_key_text(node.context, 'a', host), GroupKind::ClusterNode, host};
      } else {
        key = {group_key_text(node.context, 'z', std::nullopt), GroupKind::Unscheduled, {}};
      }
    } else if (placement && node.kind == "Node") {
      // The same text as for a Pod on this host, so a Node and its Pods in one context share a
      // group.
      key = {group_key_text(node.context, 'a', node.name), GroupKind::ClusterNode, node.name};
    } else if (node.kind == "Node") {
      // Outside the placement view Nodes join no group; place_cluster_nodes positions them once
      // the shelves are known.
      w.node_list.push_back(i);
      continue;
    } else {
      key = layout_group_key(node);
    }
    auto found = w.by_key.find(key.key);
    if (found == w.by_key.end()) {
      // Copied before key is moved into the Group, which keeps its own key text.
      std::string text = key.key;
      found = w.by_key.emplace(std::move(text), Group{std::move(key), {}, {}}).first;
    }
    found->second.members.push_back(i);
  }
  w.group_of.assign(nodes.size(), no_group);
  for (auto& [text, group] : w.by_key) {
    for (const std::size_t m : group.members) {
      group.columns[kind_layout_column(nodes[m].kind)].push_back(m);
      // The group is appended only after this loop, so the current size is its index.
      w.group_of[m] = static_cast<int>(w.groups.size());
    }
    for (auto& [column, members] : group.columns) {
      std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return node_layout_order(nodes, a, b);
      });
    }
    w.groups.push_back(&group);
  }
}

// Chooses one row limit for the whole map so that a full column block comes out about square. 210
// and 40 are the column and row pitch: 100 members give ceil(sqrt(525)) = 23 rows in 5
// sub-columns, or 1050 by 920 units. Up to 61 members the minimum of 18 holds.
void size_columns(LayoutWork& w) {
  std::size_t largest = 0;
  for (const Group* group : w.groups) {
    for (const auto& [column, members] : group->columns)
      largest = std::max(largest, members.size());
  }
  const auto rows = std::max<std::size_t>(
      minimum_rows,
      static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(largest) * 210.0 / 40.0))));
  w.rows = rows;

  // A column no group uses takes no width, so the cluster Nodes of a map
  // without groups stand in the first sub-column.
  std::array<std::size_t, column_count> width{};
  for (const Group* group : w.groups) {
    for (const auto& [column, members] : group->columns) {
      // The widest need of any group, rounded up, sets the width for all, which lines up equal
      // kinds across groups.
      width[column] = std::max(width[column], (members.size() + rows - 1) / rows);
    }
  }
  if (!w.node_list.empty() && width[node_column] == 0) width[node_column] = 1;
  std::size_t total_width = 0;
  for (std::size_t c = 0; c < column_count; ++c) {
    // Running sum: widths 1, 0, 2 give offsets 0, 1, 1.
    w.offset[c] = total_width;
    total_width += width[c];
  }
  w.block_width = static_cast<float>(total_width) * layout_column_pitch;
}

// [SECTION] Placing and sweeping each group

void place_and_sweep_groups(LayoutWork& w) {
  const auto& nodes = w.model.nodes;
  const std::size_t rows = w.rows;
  Placement& at = w.at;
  std::vector<float> key_of(nodes.size(), 0);
  for (std::size_t g = 0; g < w.groups.size(); ++g) {
    Group& group = *w.groups[g];
    // Starts at 1 and is capped at the row limit, since longer columns wrap into further
    // sub-columns.
    std::size_t tallest = 1;
    for (const auto& [column, members] : group.columns) {
      tallest = std::max(tallest, std::min(rows, members.size()));
    }
    group.height = static_cast<float>(tallest);
    for (const auto& [column, members] : group.columns) {
      // All columns need a first placement before the sweep, whose averages read the rows of
      // neighbouring columns.
      place_column(members, w.offset[column], group.height, rows, at);
    }
    std::vector<std::uint8_t> used;
    for (const auto& [column, members] : group.columns) used.push_back(column);
    for (const std::uint8_t column : sweep_sequence(used)) {
      auto& members = group.columns[column];
      for (const std::size_t m : members) {
        float sum = 0;
        std::size_t seen = 0;
        for (const std::size_t n : w.adjacent[m]) {
          // Rows are still local to their group, so a row from another group would mean nothing
          // here. Neighbours in the same column are skipped because their rows are what is being
          // sorted.
          if (w.group_of[n] != static_cast<int>(g) || kind_layout_column(nodes[n].kind) == column) {
            continue;
          }
          sum += at.row[n];
          ++seen;
        }
        // The key is the mean row of the neighbours, so rows 2 and 5 give 3.5. A node without any
        // keeps its current row as key.
        key_of[m] = seen ? sum / static_cast<float>(seen) : at.row[m];
      }
      std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return layout_sort_cmp(key_of[a], key_of[b], nodes, a, b);
      });
      // Placed again at once so that the next column in the sequence averages over the new rows.
      place_column(members, w.offset[column], group.height, rows, at);
    }
  }
}

// [SECTION] Shelves

void stack_shelves(LayoutWork& w) {
  double total_height = 0;
  for (const Group* group : w.groups) total_height += group->height + group_gap;
  std::size_t shelf_count = 1;
  if (!w.groups.empty()) {
    // With k shelves the map is about k * block_width wide and total_height * 40 / k high; setting
    // that ratio to 16:9 gives k squared. A total of 90 rows and a block width of 840 give 7.62,
    // whose root 2.76 rounds to 3 shelves.
    const double ratio = total_height * layout_row_pitch * target_aspect /
                         std::max<double>(w.block_width, layout_column_pitch);
    const double wanted = std::round(std::sqrt(ratio));
    shelf_count =
        static_cast<std::size_t>(std::clamp(wanted, 1.0, static_cast<double>(w.groups.size())));
  }
  w.shelf_count = shelf_count;
  // An even share plus 5 percent, so a small excess does not open a new shelf: 90 rows on 3
  // shelves allow 31.5 each.
  const double shelf_target = total_height / static_cast<double>(shelf_count) * shelf_slack;
  std::vector<float>& fill = w.fill;
  fill.assign(shelf_count, 0);
  std::vector<std::size_t> held(shelf_count, 0);
  std::size_t shelf = 0;
  for (Group* group : w.groups) {
    const float step = group->height + group_gap;
    // A shelf takes its first group however tall it is, and the last shelf takes all that remain,
    // so the index stays in range. With 24 rows filled and a target of 31.5, a step of 8.2 moves
    // on to the next shelf.
    if (held[shelf] > 0 && static_cast<double>(fill[shelf] + step) > shelf_target &&
        shelf + 1 < shelf_count) {
      ++shelf;
    }
    group->top = fill[shelf] + group_top_offset;
    group->shelf = shelf;
    fill[shelf] += step;
    ++held[shelf];
    for (const std::size_t m : group->members) {
      // Turns local rows into shelf rows. It must happen once, after the sweep, which compares
      // local rows.
      w.at.row[m] += group->top;
      w.at.shelf[m] = shelf;
    }
  }
}

// [SECTION] Cluster Nodes beside the shelves

void place_cluster_nodes(LayoutWork& w) {
  const auto& nodes = w.model.nodes;
  const std::size_t shelf_count = w.shelf_count;
  const std::vector<float>& fill = w.fill;
  Placement& at = w.at;
  std::vector<std::vector<std::size_t>> on_shelf(shelf_count);
  std::vector<float> wanted(nodes.size(), 0);
  std::vector<std::size_t> per_shelf(shelf_count);
  std::vector<float> row_sum(shelf_count);
  for (const std::size_t n : w.node_list) {
    std::fill(per_shelf.begin(), per_shelf.end(), 0);
    std::fill(row_sum.begin(), row_sum.end(), 0.0f);
    for (const std::size_t m : w.adjacent[n]) {
      // Skips neighbours that are Nodes themselves, as their rows are not set yet.
      if (w.group_of[m] == no_group) continue;
      ++per_shelf[at.shelf[m]];
      row_sum[at.shelf[m]] += at.row[m];
    }
    std::size_t best = 0;
    for (std::size_t s = 1; s < shelf_count; ++s) {
      // The shelf with the most neighbours wins, and a tie goes to the lower shelf.
      if (per_shelf[s] > per_shelf[best]) best = s;
    }
    // The mean row of the neighbours on that shelf. A Node without grouped neighbours goes to the
    // middle of shelf 0.
    wanted[n] =
        per_shelf[best] ? row_sum[best] / static_cast<float>(per_shelf[best]) : fill[best] * 0.5f;
    on_shelf[best].push_back(n);
  }
  for (std::size_t s = 0; s < shelf_count; ++s) {
    auto& list = on_shelf[s];
    if (list.empty()) continue;
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      return layout_sort_cmp(wanted[a], wanted[b], nodes, a, b);
    });
    // Spreads the Nodes over the shelf height within the step limits: 11 Nodes on 30 rows stand 3
    // apart, while 40 would get 0.77 and are held at 1.4. The inner maximum avoids dividing by
    // zero for a single Node.
    const float height = std::max(fill[s], 1.0f);
    const float step =
        std::clamp(height / static_cast<float>(std::max<std::size_t>(list.size() - 1, 1)),
                   node_step_min, node_step_max);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Each Node sits at its wanted row unless that is closer than one step to the Node above,
      // which pushes it down.
      at.row[list[i]] =
          i == 0 ? wanted[list[i]] : std::max(wanted[list[i]], at.row[list[i - 1]] + step);
    }
    const float first = at.row[list.front()];
    const float last = at.row[list.back()];
    // Shifts the whole list up by what runs past the shelf end, but not above row 0. With a height
    // of 30, a first row of 5 and a last of 34, the lift is 4; a first row of 2 would limit it to
    // 2.
    const float lift = std::min(std::max(last - height, 0.0f), std::max(first, 0.0f));
    for (const std::size_t n : list) {
      at.row[n] -= lift;
      at.sub_column[n] = w.offset[node_column];
      at.shelf[n] = s;
    }
  }
}

// [SECTION] Positions, frames and bounds

void positions_frames_bounds(const LayoutWork& w, const std::vector<std::size_t>& visible,
                             BaseLayout& out) {
  const Placement& at = w.at;
  for (const std::size_t i : visible) {
    // Shelves stand side by side with one empty column pitch between blocks. At a block width of
    // 840, sub-column 2 on shelf 1 lies at 420 + 1050 = 1470.
    const float x = static_cast<float>(at.sub_column[i]) * layout_column_pitch +
                    static_cast<float>(at.shelf[i]) * (w.block_width + layout_column_pitch);
    out.positions[i] = MapPoint{x, at.row[i] * layout_row_pitch};
    extend(out.bounds, out.positions[i]->x, out.positions[i]->y);
  }
  for (const Group* group : w.groups) {
    GroupFrame frame{group->key.title, group->members, {}, group->key.kind};
    float left = std::numeric_limits<float>::infinity();
    float right = -left;
    float bottom = -left;
    // The position of a member is always set, because groups hold visible nodes only and the loop
    // above has covered them.
    for (const std::size_t m : group->members) {
      left = std::min(left, out.positions[m]->x);
      right = std::max(right, out.positions[m]->x);
      bottom = std::max(bottom, out.positions[m]->y);
    }
    frame.rect = {left - frame_left, group->top * layout_row_pitch - frame_above,
                  right + label_right, bottom + label_down};
    extend(out.bounds, frame.rect.min_x, frame.rect.min_y);
    extend(out.bounds, frame.rect.max_x, frame.rect.max_y);
    out.groups.push_back(std::move(frame));
  }
  // Added once, after nodes and frames have been merged. layout_graph returns early when nothing
  // is visible, so the bounds are finite here.
  out.bounds.min_x -= map_margin;
  out.bounds.min_y -= map_margin;
  out.bounds.max_x += map_margin;
  out.bounds.max_y += map_margin;
}

}  // namespace

// The turning columns are not repeated: {2, 3, 5} gives 2, 3, 5, 3, 2, 3, 5. A single column is
// visited once, and empty input gives an empty result.
std::vector<std::uint8_t> sweep_sequence(std::span<const std::uint8_t> columns) {
  std::vector<std::uint8_t> out(columns.begin(), columns.end());
  for (std::size_t i = columns.size(); i-- > 1;) out.push_back(columns[i - 1]);
  for (std::size_t i = 1; i < columns.size(); ++i) out.push_back(columns[i]);
  return out;
}

std::uint8_t kind_layout_column(std::string_view kind) {
  if (kind == "Namespace") return 0;
  if (kind == "Ingress") return 1;
  if (kind == "Service") return 2;
  if (kind == "Deployment" || kind == "StatefulSet" || kind == "DaemonSet" || kind == "Job" ||
      kind == "CronJob") {
    return 3;
  }
  if (kind == "ReplicaSet") return 4;
  if (kind == "ConfigMap" || kind == "Secret" || kind == "PersistentVolumeClaim") return 6;
  if (kind == "Node") return 7;
  // Pods and any kind not named above share this column.
  return 5;
}

// A Namespace object gets the same key as the objects inside it, so it lands in their group.
GroupKey layout_group_key(const core::TopologyNode& node) {
  if (node.namespace_name) {
    return {group_key_text(node.context, 'n', *node.namespace_name), GroupKind::Namespace,
            *node.namespace_name};
  }
  if (node.kind == "Namespace") {
    return {group_key_text(node.context, 'n', node.name), GroupKind::Namespace, node.name};
  }
  return {group_key_text(node.context, 'c', std::nullopt), GroupKind::ClusterScoped, {}};
}

// Ascending order, which the groups' member lists rely on. The mask may be longer than a model, so
// callers must bound the indices.
std::vector<std::size_t> visible_indices(const NodeMask& mask) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) out.push_back(i);
  }
  return out;
}

// The views point into the model's ids and are valid only while the model is. The order is that of
// the model, not sorted.
std::vector<std::string_view> signature_node_keys(const GraphModel& model, const NodeMask& mask) {
  std::vector<std::string_view> out;
  const std::size_t count = std::min(mask.size(), model.nodes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (mask[i]) out.push_back(model.nodes[i].id);
  }
  return out;
}

std::vector<LinkKey> signature_link_keys(const GraphModel& model, const NodeMask& mask) {
  std::vector<LinkKey> out;
  const auto shown = [&](std::size_t i) { return i < mask.size() && mask[i]; };
  for (const auto& link : model.links) {
    if (link.relation == Relation::Contains || !shown(link.from) || !shown(link.to)) continue;
    out.emplace_back(model.nodes[link.from].id, model.nodes[link.to].id, link.relation);
  }
  return out;
}

std::uint64_t layout_signature(const GraphModel& model, const NodeMask& mask, bool placement) {
  const GraphModel* sorted = &model;
  GraphModel local;
  // The cached id order is usable only if it covers all nodes. Otherwise it is rebuilt on a copy
  // holding just the nodes, which is all sort_node_ids reads.
  if (model.by_id.size() != model.nodes.size() || model.id_rank.size() != model.nodes.size()) {
    local.nodes = model.nodes;  // a model not made by build_graph_model
    sort_node_ids(local);
    sorted = &local;
  }
  const auto& rank = sorted->id_rank;
  auto hasher = platform::text::SipHasher::sip13(0, 0);
  hasher.write_u8(placement ? 1 : 0);
  const std::size_t count = std::min(mask.size(), model.nodes.size());
  const auto shown = [&](std::size_t i) { return i < count && mask[i]; };
  std::uint64_t visible = 0;
  for (std::size_t i = 0; i < count; ++i) visible += mask[i] ? 1 : 0;
  hasher.write_u64_le(visible);
  for (const std::size_t i : sorted->by_id) {
    if (shown(i)) hasher.write_text(model.nodes[i].id);
  }
  // Links in (from id, to id, relation) order: ranks order as the ids do.
  struct Key {
    std::uint32_t from;
    std::uint32_t to;
    Relation relation;
    std::size_t link;
  };
  std::vector<Key> links;
  for (std::size_t l = 0; l < model.links.size(); ++l) {
    const auto& link = model.links[l];
    if (link.relation == Relation::Contains || !shown(link.from) || !shown(link.to)) continue;
    links.push_back({rank[link.from], rank[link.to], link.relation, l});
  }
  std::sort(links.begin(), links.end(), [](const Key& a, const Key& b) {
    // Links that compare equal have equal ids and relation and so hash alike; their order after
    // the sort does not matter.
    return std::tie(a.from, a.to, a.relation) < std::tie(b.from, b.to, b.relation);
  });
  hasher.write_u64_le(links.size());
  for (const auto& key : links) {
    const auto& link = model.links[key.link];
    // Ids are hashed rather than ranks, because a rank also depends on hidden nodes and would
    // change the signature when one is added.
    hasher.write_text(model.nodes[link.from].id);
    hasher.write_text(model.nodes[link.to].id);
    hasher.write_u64_le(static_cast<std::uint64_t>(link.relation));
  }
  return hasher.finish();
}

BaseLayout layout_graph(const GraphModel& model, const NodeMask& mask, bool placement) {
  const std::size_t count = model.nodes.size();
  BaseLayout out;
  out.positions.assign(count, std::nullopt);
  out.signature = layout_signature(model, mask, placement);
  std::vector<std::size_t> visible = visible_indices(mask);
  std::erase_if(visible, [&](std::size_t i) { return i >= count; });
  // The result still carries the signature and one empty position per node, with empty bounds.
  if (visible.empty()) return out;

  LayoutWork w{.model = model, .adjacent = sorted_neighbours(model, mask)};
  group_nodes(w, visible, placement);
  size_columns(w);
  // Sized after grouping but before the first placement, which writes by model index.
  w.at = Placement{std::vector<float>(count, 0), std::vector<std::size_t>(count, 0),
                   std::vector<std::size_t>(count, 0)};
  place_and_sweep_groups(w);
  stack_shelves(w);
  if (!w.node_list.empty()) place_cluster_nodes(w);
  positions_frames_bounds(w, visible, out);
  return out;
}

float fit_scale(const MapRect& bounds, const MapRect& canvas) {
  if (bounds.empty()) return 1.0f;
  // A single point has no extent; the smallest positive float avoids a division by zero, and the
  // clamp below cuts the huge ratio to 1.25.
  const float width = std::max(bounds.max_x - bounds.min_x, std::numeric_limits<float>::min());
  const float height = std::max(bounds.max_y - bounds.min_y, std::numeric_limits<float>::min());
  // A canvas narrower than the margin counts as 1 unit, so the ratio stays positive. Bounds of
  // 1600 by 900 on a canvas of 848 by 648 give 0.5 and 0.67, and the smaller wins.
  const float across = std::max(canvas.max_x - canvas.min_x - 48.0f, 1.0f) / width;
  const float down = std::max(canvas.max_y - canvas.min_y - 48.0f, 1.0f) / height;
  return std::clamp(std::min(across, down), 0.01f, 1.25f);
}

}  // namespace tarvelin::app

/*
 * Draws the object-list tab and holds the rules behind it: which kinds, columns and rows are
 * shown, in which order, and what a click changes. In a frame, object_list_view schedules the
 * reads, takes the row order from visible_indices, draws the toolbar and bars, then either one of
 * the empty states or the table. Table cells report clicks through RowOutputs, which
 * object_list_tab applies after drawing. Sorting by a usage column may run on a helper thread that
 * shares a UsageOrderBuild with the state; the other work is done on the frame's thread.
 */
#include "app/objects/table/table.hpp"

// Index of this file:
// [SECTION] Rules
// [SECTION] Cells
// [SECTION] Header and rows
// [SECTION] Bars and states
// [SECTION] View and tab

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/objects/list/schedule.hpp"
#include "app/objects/table/health_colour.hpp"
#include "app/objects/table/table_parts.hpp"
#include "app/widgets/context_badge.hpp"
#include "app/widgets/kind_abbreviation.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

// Wrapping is switched off here, so a caller that wants wrapped text sets it on the returned
// style. An empty colour leaves the choice to the label.
LabelStyle table_parts::style(float size, std::optional<Rgba> colour, bool strong, bool monospace) {
  LabelStyle s;
  s.size = size;
  s.colour = colour;
  s.strong = strong;
  s.monospace = monospace;
  s.wrap = false;
  return s;
}

namespace {

namespace ui = platform::ui;
using table_parts::style;

// The clipper in draw_table works out positions from this height plus the cell padding, so cell
// content must stay within it or scrolling drifts from what is drawn.
constexpr float row_height = 26;
constexpr float icon_column_width = 30;
constexpr float actions_column_width = 112;

// Identity of a kind across groups and versions, for comparing choices and for button ids. The
// core group is empty, so pods give "/v1/pods" and deployments "apps/v1/deployments".
std::string kind_id(const ApiResourceInfoWithContexts& kind) {
  return kind.group + "/" + kind.version + "/" + kind.plural;
}

// Seconds since the epoch; a clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// [SECTION] Rules

std::vector<ApiResourceInfoWithContexts> offered_kinds(const ObjectListState& state) {
  std::vector<ApiResourceInfoWithContexts> out;
  for (const auto& kind : state.available_kinds)
    if (state.show_all_kinds || is_default_kind_name(kind.kind)) out.push_back(kind);
  // The stable sort keeps kinds that compare equal in the order of available_kinds, so their
  // buttons do not swap places between frames.
  std::stable_sort(out.begin(), out.end(), kind_order);
  return out;
}

// Without a group the version stands alone, as in "Pod (v1)"; otherwise it reads "Deployment
// (apps/v1)".
std::string kind_button_hover(const ApiResourceInfoWithContexts& kind) {
  if (kind.group.empty()) return kind.kind + " (" + kind.version + ")";
  return kind.kind + " (" + kind.group + "/" + kind.version + ")";
}

std::string kind_button_text(const ApiResourceInfoWithContexts& kind,
                             std::span<const ApiResourceInfoWithContexts> known) {
  // The count includes the kind itself when it is among the known ones, so more than one means the
  // name is shared. With Event in both the core group and events.k8s.io, the first stays "Event"
  // and the second becomes "Event (events.k8s.io)".
  const auto named =
      std::count_if(known.begin(), known.end(), [&](const auto& k) { return k.kind == kind.kind; });
  if (named > 1 && !kind.group.empty()) return kind.kind + " (" + kind.group + ")";
  return kind.kind;
}

std::string discovery_failed_text(Language language, std::span<const std::string> failed) {
  std::string text = tr_owned(language, "objectsDiscoveryFailed") + ": ";
  // Names are joined with commas and none trails: "a" and "b" end the text as ": a, b".
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) text += ", ";
    text += failed[i];
  }
  return text;
}

void apply_kind_click(ObjectListState& state, const ApiResourceInfoWithContexts& kind,
                      bool add_to_choice) {
  auto& chosen = state.selected_kinds;
  // Kinds are matched by group, version and plural, because the kind name alone can belong to two
  // groups.
  const auto same = [&](const ApiResourceInfoWithContexts& k) {
    return kind_id(k) == kind_id(kind);
  };
  const auto at = std::find_if(chosen.begin(), chosen.end(), same);
  if (add_to_choice) {
    if (at != chosen.end()) {
      chosen.erase(at);
    } else {
      chosen.push_back(kind);
    }
  } else if (at != chosen.end() && chosen.size() == 1) {
    chosen.clear();
  } else {
    // Also reached when the clicked kind is one of several chosen: with Pod and Service selected,
    // a plain click on Pod leaves Pod, and a second plain click then empties the choice.
    chosen = {kind};
  }
  // The sort column and facets were picked for the old kinds and may not exist for the new ones.
  // Other filters, such as label_filter, are kept.
  state.requested_kinds.clear();
  state.sort_column.reset();
  state.sort_descending = false;
  state.filters.facets.clear();
}

void apply_sort_click(ObjectListState& state, ObjectColumn column) {
  // An unset sort_column compares unequal to any column, so the first click from the unsorted
  // state lands here too and starts ascending.
  if (state.sort_column != column) {
    state.sort_column = column;
    state.sort_descending = false;
  } else if (!state.sort_descending) {
    state.sort_descending = true;
  } else {
    state.sort_column.reset();
    state.sort_descending = false;
  }
}

std::vector<ObjectColumn> shown_data_columns(const ObjectListState& state) {
  // Labels is held back from the candidates because draw_table adds it itself, as the last column
  // behind the action icons.
  std::vector<std::string> kinds;
  for (const auto& kind : state.selected_kinds) kinds.push_back(kind.kind);
  std::vector<ObjectColumn> candidates;
  for (ObjectColumn column : default_columns_for_kind(kinds))
    if (column != ObjectColumn::Labels) candidates.push_back(column);
  return ordered_visible_columns(state.column_prefs, candidates);
}

// The inputs of a usage order and, once the helper thread is done, the order.
struct UsageOrderBuild {
  // Written before the thread starts and only read afterwards, so both threads may read it without
  // the mutex.
  ObjectListState::UsageOrder key;  // every field but `rows`
  // Set with release order after `rows` is in place and read with acquire order, so a frame that
  // sees true also sees the finished result.
  std::atomic<bool> ready{false};
  std::mutex mutex;
  // Still empty once `ready` is set when the build threw; visible_indices then sorts for itself.
  std::optional<std::vector<std::uint32_t>> rows;
};

namespace {

// Lists this long get their usage order off the frame: at 50,000 rows the
// lookups and the sort take tens of milliseconds.
constexpr std::size_t usage_sorted_off_thread = 2048;

// Two orders are interchangeable when the index, column, direction, readings and filters agree.
// `rows` is left out, as it is the answer being looked up.
bool same_usage_inputs(const ObjectListState::UsageOrder& a, const ObjectListState::UsageOrder& b) {
  return a.index_id == b.index_id && a.column == b.column && a.descending == b.descending &&
         a.usage_revision == b.usage_revision && a.filters == b.filters;
}

// Starts the helper thread; false when no thread could be had.
bool start_usage_build(const ObjectListState& state, const ObjectListState::UsageOrder& key,
                       const std::vector<std::uint32_t>& base) {
  // Shared by the state and the thread, so the state can drop or replace it at any moment and a
  // thread still running writes into an object that is alive.
  auto build = std::make_shared<UsageOrderBuild>();
  build->key = key;
  // The rows and readings of this frame, kept alive for the thread.
  std::vector<std::shared_ptr<const core::ObjectSummary>> rows;
  // Copying the pointers keeps the summaries alive without copying them, even when a new read
  // replaces state.rows meanwhile.
  rows.reserve(base.size());
  for (const std::uint32_t i : base) rows.push_back(state.rows[i].summary);
  try {
    // What the thread needs is captured by value, since `state` belongs to the frame's thread and
    // may change while the sort runs.
    std::thread([build, rows = std::move(rows), base, usage = state.usage_by_context,
                 waker = state.waker]() mutable {
      platform::async::ensure_signal_stack();
      std::optional<std::vector<std::uint32_t>> made;
      try {
        // The sort key is worked out once per row and paired with the row's index in state.rows,
        // so the sort does not look readings up again for each comparison and the result can be
        // drawn as it is.
        std::vector<UsageKeyed> keyed;
        keyed.reserve(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k)
          keyed.push_back({usage_sort_key(*rows[k], build->key.column, usage), base[k]});
        sort_usage_keyed(keyed, build->key.descending);
        std::vector<std::uint32_t> order;
        order.reserve(keyed.size());
        for (const auto& entry : keyed) order.push_back(entry.index);
        made = std::move(order);
      } catch (const std::exception&) {
        // Left empty: the frame that finds it sorts on its own thread.
      }
      {
        const std::lock_guard lock(build->mutex);
        build->rows = std::move(made);
      }
      // Comes after the rows are stored: a frame that found it true earlier would take an empty
      // result for a failed build.
      build->ready.store(true, std::memory_order_release);
      // Asked for last, because a frame woken before `ready` was set would find the order still
      // pending, and no further wake-up would follow from here.
      if (waker) waker->request_repaint("usage order");
    }).detach();
  } catch (const std::system_error&) {
    // Thrown when the system cannot start a thread. The previous usage_build is untouched, and the
    // caller sorts on the frame instead.
    return false;
  }
  state.usage_build = std::move(build);
  return true;
}

}  // namespace

bool usage_order_pending(const ObjectListState& state) {
  // True from the start of a build until its result is ready. A build that failed counts as
  // finished, and so does one whose result no frame has collected yet.
  return state.usage_build && !state.usage_build->ready.load(std::memory_order_acquire);
}

// Gives the indices into state.rows to draw, in order. Non-usage sorts go straight to the row
// index. A usage sort tries the kept order first, then a finished background build, and for a long
// list without either starts a build and shows a stand-by order; what remains is sorted right
// here. The state is const, but its usage_order and usage_build serve as caches and are updated.
std::vector<std::uint32_t> visible_indices(const ObjectListState& state) {
  // Usage columns order by their readings, which the row index does not
  // hold: the filtered rows come in the default order, then by reading.
  // An empty index holds no orders to answer from.
  if (state.rows.empty()) return {};
  const RowIndex::OffThread off_thread{state.waker};
  std::optional<ObjectColumn> sort = state.sort_column;
  if (sort && is_usage_column(*sort)) sort.reset();
  // Differing sizes mean the index was not built for these rows. Then the rows are filtered
  // directly and no usage order is kept, as an order is filed under the index's id.
  const bool indexed = state.row_index.size() == state.rows.size();
  if (!state.sort_column || !is_usage_column(*state.sort_column)) {
    return indexed ? state.row_index.visible_rows(state.rows, state.filters, sort,
                                                  state.sort_descending, &off_thread)
                   : visible_rows(state.rows, state.filters, sort, state.sort_descending);
  }
  auto& kept = state.usage_order;
  // Describes the order needed this frame; the trailing braces leave `rows` empty, to be filled
  // once the order is known.
  const ObjectListState::UsageOrder wanted{state.row_index.id(), state.filters,
                                           *state.sort_column,   state.sort_descending,
                                           state.usage_revision, {}};
  if (indexed && kept && same_usage_inputs(*kept, wanted)) return kept->rows;
  std::vector<std::uint32_t> out =
      indexed ? state.row_index.visible_rows(state.rows, state.filters, sort, false, &off_thread)
              : visible_rows(state.rows, state.filters, sort, false);
  if (indexed && out.size() >= usage_sorted_off_thread) {
    // A finished build for these inputs is collected; one still running is left to go on, so
    // frames do not start a second thread for the same order. A build for other inputs is replaced
    // by a new one, and its thread ends with a result nobody collects.
    auto& build = state.usage_build;
    if (build && same_usage_inputs(build->key, wanted) &&
        build->ready.load(std::memory_order_acquire)) {
      std::optional<std::vector<std::uint32_t>> made;
      {
        const std::lock_guard lock(build->mutex);
        made = std::move(build->rows);
      }
      // The inner block has released the lock by now. Resetting inside it could destroy the mutex
      // while it is held.
      build.reset();
      // An empty result falls through to the sort at the end of the function, so a failed build is
      // made up for in this frame instead of being started again.
      if (made) {
        kept = wanted;
        kept->rows = std::move(*made);
        return kept->rows;
      }
    } else if ((build && same_usage_inputs(build->key, wanted)) ||
               start_usage_build(state, wanted, out)) {
      // While it is made: the last usage order of these rows and filters,
      // else the filtered rows in the default order.
      if (kept && kept->index_id == wanted.index_id && kept->filters == wanted.filters)
        return kept->rows;
      return out;
    }
  }
  // Reached by short lists, unindexed rows, and long lists whose build failed or could not start.
  // With the limit at 2048, a list of 2047 rows is sorted here and one of 2048 goes to a thread
  // first.
  sort_by_usage(out, state.rows, *state.sort_column, state.usage_by_context, state.sort_descending);
  if (indexed) {
    kept = wanted;
    kept->rows = out;
  }
  return out;
}

std::vector<RowIcon> row_icons(const core::ObjectSummary& row) {
  using K = RowIcon::Kind;
  // A row without a status counts as neither Pending, Running nor Terminating, so its logs and
  // delete icons are enabled and its terminal icon is not.
  const std::string status = row.status.value_or("");
  const core::KindCapabilities allows = core::kind_capabilities(row.kind);
  std::vector<RowIcon> icons{{K::Yaml, true}};
  if (allows.scalable && row.namespace_name && !row.namespace_name->empty())
    icons.push_back({K::Scale, true});
  if (allows.logs) icons.push_back({K::Logs, status != "Pending"});
  if (allows.exec) icons.push_back({K::Terminal, status == "Running"});
  if (allows.metrics) icons.push_back({K::Metrics, true});
  if (allows.row_events) icons.push_back({K::Events, true});
  // Delete is present for every kind, at the right end. A row that is already Terminating shows it
  // disabled, so the icon does not vanish under the pointer.
  icons.push_back({K::Delete, status != "Terminating"});
  return icons;
}

Rgba health_colour(ObjectHealth health) {
  // The lambda turns the health into a tone and the palette turns the tone into a colour, so a
  // theme change needs no change here. Neutral leaves the switch and becomes Weak.
  return tone_colour(current_palette(), [&] {
    switch (health) {
      case ObjectHealth::Broken:
        return Tone::Bad;
      case ObjectHealth::Degraded:
        return Tone::Warning;
      case ObjectHealth::Healthy:
        return Tone::Good;
      case ObjectHealth::Neutral:
        break;
    }
    return Tone::Weak;
  }());
}

namespace {

// [SECTION] Cells

void status_cell(Frame& frame, const ObjectRow& row, const std::string& text) {
  // Broken and Degraded become a tinted chip, Healthy a dot before weak text, and Neutral the weak
  // text alone.
  const Palette& p = current_palette();
  if (row.health == ObjectHealth::Broken || row.health == ObjectHealth::Degraded) {
    const Rgba colour = health_colour(row.health);
    // The tint is integer arithmetic, so a full channel of 255 gives 255 * 14 / 100 = 35.
    // Multiplying has to come first, as 14 / 100 on its own is 0.
    ui::FrameStyle chip;
    // A faint tint of the colour: every channel scaled, alpha included.
    chip.fill = IM_COL32(colour.r * 14 / 100, colour.g * 14 / 100, colour.b * 14 / 100,
                         colour.a * 14 / 100);
    chip.rounding = 4;
    chip.padding = ImVec2(6, 1);
    ui::begin_framed(chip);
    styled_label(frame, text, style(13, colour, true));
    ui::end_framed();
    return;
  }
  if (row.health == ObjectHealth::Healthy) {
    // Read before the Dummy moves the cursor. The Dummy reserves the 10 by 10 space, as drawing on
    // the draw list takes up no room in the layout; the extra 2 points lower the dot towards the
    // middle of the text.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10, 10));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5 + 2), 4.5f, to_u32(p.ok));
    ImGui::SameLine();
  }
  styled_label(frame, text, style(13, p.text_weak));
}

Rgba ready_colour(const ObjectRow& row) {
  // Deployments and stateful sets are coloured by their health, pods by comparing the two counts
  // in the cell, and other kinds use the plain text colour.
  const Palette& p = current_palette();
  const core::ObjectSummary& s = *row.summary;
  if (s.deployment_details || s.kind == "StatefulSet") {
    if (row.health == ObjectHealth::Broken) return p.error;
    if (row.health == ObjectHealth::Degraded) return p.warning;
    return p.text;
  }
  if (s.kind == "Pod") {
    // The two halves of the cell text are compared as strings: "1/2" gets the warning colour and
    // "2/2" does not. Text without a slash counts as normal.
    const std::string text = cell_text(Language::en, s, ObjectColumn::Ready, 0);
    const auto slash = text.find('/');
    if (slash != std::string::npos && text.substr(0, slash) != text.substr(slash + 1))
      return p.warning;
  }
  return p.text;
}

void label_cell(Frame& frame, const ObjectRow& row, const ObjectFilters& filters, Language language,
                RowOutputs& outputs) {
  const Palette& p = current_palette();
  const auto& labels = row.summary->labels;
  if (labels.empty()) {
    styled_label(frame, "-", style(13, p.text_weak));
    return;
  }
  // Three labels become chips, but the loop runs on over the others to collect the full list for
  // the tooltip. With five labels the cell shows three chips and a count of 2.
  std::size_t shown = 0;
  std::string all;
  for (const auto& [key, value] : labels) {
    const std::string text = key + "=" + value;
    if (!all.empty()) all += ", ";
    all += text;
    if (shown >= 3) continue;
    if (shown > 0) ImGui::SameLine(0, 4);
    // label_filter holds the same "key=value" text that a click puts in outputs.label, so a chip
    // lights up once the tab has toggled it.
    const bool chosen = std::find(filters.label_filter.begin(), filters.label_filter.end(), text) !=
                        filters.label_filter.end();
    // The chip's position separates its id from its neighbours'; the row's own id, pushed by
    // draw_table, separates it from chips in other rows.
    ImGui::PushID(static_cast<int>(shown));
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(chosen ? selection_fill(p) : p.raised));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 1));
    if (ImGui::SmallButton(text.c_str())) outputs.label = text;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopID();
    ++shown;
  }
  if (labels.size() > 3) {
    ImGui::SameLine(0, 4);
    const std::string more =
        tr_format(tr(language, "moreLabels"), {{"count", std::to_string(labels.size() - 3)}});
    styled_label(frame, more, style(11, p.text_weak));
    // The list goes in as an argument, not as the format, because a percent sign in a label would
    // otherwise be read as a conversion.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", all.c_str());
  }
}

void data_cell(Frame& frame, Language language, const ObjectRow& row, ObjectColumn column,
               std::int64_t now, bool pending) {
  const Palette& p = current_palette();
  const core::ObjectSummary& s = *row.summary;
  const std::string text = cell_text(language, s, column, now);
  switch (column) {
    case ObjectColumn::Name:
      if (pending) {
        // Marks a row whose object has an action under way; `pending` comes from draw_table.
        ui::spinner(frame.ui, 12, to_u32(p.text));
        ImGui::SameLine();
      }
      styled_label(frame, text, style(13, std::nullopt, false, true));
      // The label gives just the hint. The click itself is caught by the selectable that
      // draw_table lays across the whole row.
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr_owned(language, "clickToViewDetails").c_str());
      return;
    case ObjectColumn::Namespace:
    case ObjectColumn::Kind:
    case ObjectColumn::Age:
      styled_label(frame, text, style(13, p.text_weak));
      return;
    case ObjectColumn::Status:
      status_cell(frame, row, text);
      return;
    case ObjectColumn::Ready:
      styled_label(frame, text, style(13, ready_colour(row)));
      return;
    case ObjectColumn::Restarts: {
      // Takes the number from the sort key, so colour and sorting rest on the same value. A key
      // that holds no integer counts as 0.
      const SortKey key = column_sort_key(s, ObjectColumn::Restarts);
      const std::int64_t count =
          std::holds_alternative<std::int64_t>(key) ? std::get<std::int64_t>(key) : 0;
      // Zero restarts are weak, 1 to 4 plain, and 5 or more in the warning colour.
      const Rgba colour = count == 0 ? p.text_weak : count < 5 ? p.text : p.warning;
      styled_label(frame, std::to_string(count), style(13, colour));
      return;
    }
    case ObjectColumn::UpToDate:
    case ObjectColumn::Available:
    case ObjectColumn::Active:
    case ObjectColumn::Data: {
      // Counts are aligned to the right edge so their digits line up. Text wider than the column
      // stays at the left edge, as a negative shift would push it into the column before.
      const float width = ImGui::CalcTextSize(text.c_str()).x;
      const float room = ImGui::GetContentRegionAvail().x;
      if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
      styled_label(frame, text, style(13));
      return;
    }
    case ObjectColumn::Node:
    case ObjectColumn::ClusterIp:
    case ObjectColumn::ExternalIp:
    case ObjectColumn::Volume:
    case ObjectColumn::Claim:
    case ObjectColumn::InternalIp:
      styled_label(frame, text, style(13, std::nullopt, false, true));
      return;
    default:
      styled_label(frame, text, style(13));
      return;
  }
}

Icon icon_of(RowIcon::Kind kind) {
  // Without a default case a compiler can point out a new kind that has no icon; Yaml leaves the
  // switch for the final return.
  switch (kind) {
    case RowIcon::Kind::Scale:
      return Icon::Scale;
    case RowIcon::Kind::Logs:
      return Icon::Log;
    case RowIcon::Kind::Terminal:
      return Icon::Terminal;
    case RowIcon::Kind::Metrics:
      return Icon::Metrics;
    case RowIcon::Kind::Events:
      return Icon::Event;
    case RowIcon::Kind::Delete:
      return Icon::Delete;
    case RowIcon::Kind::Yaml:
      break;
  }
  return Icon::Yaml;
}

std::string_view icon_hover_key(const RowIcon& icon) {
  // A disabled logs, terminal or delete icon explains in its tooltip why it does nothing, so the
  // key depends on `enabled` as well as the kind.
  switch (icon.kind) {
    case RowIcon::Kind::Scale:
      return "scale";
    case RowIcon::Kind::Logs:
      return icon.enabled ? "viewLogs" : "logsUnavailable";
    case RowIcon::Kind::Terminal:
      return icon.enabled ? "openTerminal" : "terminalUnavailable";
    case RowIcon::Kind::Metrics:
      return "viewMetrics";
    case RowIcon::Kind::Events:
      return "viewEvents";
    case RowIcon::Kind::Delete:
      return icon.enabled ? "delete" : "deletionUnavailable";
    case RowIcon::Kind::Yaml:
      break;
  }
  return "yaml";
}

void row_action_buttons(Frame& frame, Language language, const ObjectRow& row,
                        RowOutputs& outputs) {
  const Palette& p = current_palette();
  const core::ObjectSummary& s = *row.summary;
  bool first = true;
  for (const RowIcon& icon : row_icons(s)) {
    if (!first) ImGui::SameLine(0, 4);
    first = false;
    Rgba tint = icon.kind == RowIcon::Kind::Delete ? p.error : p.text_weak;
    // Comes after the choice of tint so that it overrides the error colour of a disabled Delete as
    // well.
    if (!icon.enabled) tint = p.border;
    ImageSource image = icon_image(icon_of(icon.kind), tint);
    image.size = ImVec2(14, 14);
    ImGui::PushID(static_cast<int>(icon.kind));
    // An invisible 18-point button takes the click and the 14-point picture is drawn over it
    // afterwards, inset by (18 - 14) / 2 = 2 points.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("icon", ImVec2(18, 18));
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // Must directly follow the button, since ImGui answers for the last item and that would be the
    // picture after draw_image.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr_owned(language, icon_hover_key(icon)).c_str());
    ImGui::SetCursorScreenPos(ImVec2(at.x + 2, at.y + 2));
    draw_image(frame, image);
    // Returns the cursor to where the button left it, undoing the move made to draw the picture.
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    // The button reacts even when the icon is disabled, which keeps its tooltip working; the press
    // is dropped here.
    if (!pressed || !icon.enabled) continue;
    const core::ObjectRef ref = core::object_ref_from_row(s);
    switch (icon.kind) {
      case RowIcon::Kind::Yaml:
        outputs.panels.push_back({OpenPanel::Yaml, ref});
        break;
      case RowIcon::Kind::Logs:
        outputs.panels.push_back({OpenPanel::Logs, ref});
        break;
      case RowIcon::Kind::Terminal:
        outputs.panels.push_back({OpenPanel::Terminal, ref});
        break;
      case RowIcon::Kind::Metrics:
        outputs.panels.push_back({OpenPanel::PodMetrics, ref});
        break;
      case RowIcon::Kind::Scale:
        outputs.scale = s;
        break;
      case RowIcon::Kind::Events:
        outputs.events = ref;
        break;
      case RowIcon::Kind::Delete:
        outputs.delete_row = s;
        break;
    }
  }
}

// [SECTION] Header and rows

// Up to this many rows the table is drawn whole, in view or not.
constexpr std::size_t rows_dumped_whole = 1000;

void draw_table(Frame& frame, ObjectListState& state, Language language,
                const std::vector<std::uint32_t>& visible, RowOutputs& outputs) {
  // `visible` must hold valid indices into state.rows. Clicks on rows end up in `outputs`, while
  // the header's interactions are handled after the table is closed.
  const std::vector<ObjectColumn> columns = shown_data_columns(state);
  const bool labels_shown = !is_column_hidden(state.column_prefs, ObjectColumn::Labels);
  const float available = ImGui::GetContentRegionAvail().x;
  // A new set of columns, or a width crossing a step of 160 points, makes a
  // new table that starts again from the stored widths.
  std::size_t salt = std::hash<std::string>{}(std::to_string(static_cast<int>(available / 160)));
  // Multiplying before adding makes the order of the columns count, so moving a column also starts
  // a new table. The width part changes at multiples of 160: 959 points give 5 and 960 give 6.
  for (ObjectColumn column : columns) salt = salt * 31 + static_cast<std::size_t>(column);
  // The 2 stands for the icon and action columns. Four data columns with labels make 4 + 2 + 1 =
  // 7: icon at 0, data at 1 to 4, actions at 5, labels at 6. The setup calls and the column
  // indices used for the rows must keep to this order.
  const int column_count = static_cast<int>(columns.size()) + 2 + (labels_shown ? 1 : 0);
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                    ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                    ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_BordersInnerV;
  ImGui::PushID(static_cast<int>(salt));
  // When BeginTable returns false, EndTable must not be called, but the pushed id still has to be
  // popped.
  if (!ImGui::BeginTable("objects-table", column_count, flags, ImVec2(0, 0))) {
    ImGui::PopID();
    return;
  }
  // Keeps the header row and the icon column in place while the rest scrolls. ImGui wants this,
  // and the column setup, before the first row.
  ImGui::TableSetupScrollFreeze(1, 1);
  ImGui::TableSetupColumn("##icon",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                          icon_column_width);
  for (ObjectColumn column : columns) {
    // Name is sized from the available width and the other columns, while the rest use their
    // stored width, held to at least 40 points so a column can still be grabbed.
    const float width =
        column == ObjectColumn::Name
            ? name_column_width(state.column_prefs, columns, labels_shown, available)
            : std::max(40.0f, column_width(state.column_prefs, column));
    ImGui::TableSetupColumn(std::string(column_title_key(column)).c_str(),
                            ImGuiTableColumnFlags_WidthFixed, width);
  }
  ImGui::TableSetupColumn("##actions",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                          actions_column_width);
  if (labels_shown) ImGui::TableSetupColumn("labels", ImGuiTableColumnFlags_WidthStretch);

  // Filled by header_row while the table is open and handed to column_interactions after it has
  // ended.
  table_parts::HeaderRecords header;
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 24);
  table_parts::header_row(frame, language, state, columns, labels_shown, header);
  const UsageUnitLabels units = usage_unit_labels(language);

  // Read once, so the ages in one frame are measured from the same moment.
  const std::int64_t now = now_seconds();
  ImGuiListClipper clipper;
  // Passing the height spares the clipper from measuring a first row. The padding counts at top
  // and bottom: with 2 points it is 26 + 2 * 2 = 30.
  clipper.Begin(static_cast<int>(visible.size()), row_height + ImGui::GetStyle().CellPadding.y * 2);
  // A short table is dumped whole, every row in view or not, as tests read
  // it; a long one only as far as it is in view.
  const bool dumped_whole = visible.size() <= rows_dumped_whole;
  while (dumped_whole ? clipper.Step() : ui::clipper_step_in_view(clipper)) {
    for (int at = clipper.DisplayStart; at < clipper.DisplayEnd; ++at) {
      // This reference lasts through the row because clicks below are noted in `outputs` and do
      // not alter state.rows.
      const ObjectRow& row = state.rows[visible[static_cast<std::size_t>(at)]];
      const core::ObjectSummary& s = *row.summary;
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      // Stable across re-sorts: the object, not its place.
      ImGui::PushID(
          (s.context + "/" + s.kind + "/" + s.namespace_name.value_or("") + "/" + s.name).c_str());
      ImGui::TableSetColumnIndex(0);
      const ImVec2 start = ImGui::GetCursorScreenPos();
      // Laid down first and across all columns, so a click on free space in the row opens the
      // details. Allowing overlap lets the icons and label chips drawn later over it take their
      // own clicks.
      if (ImGui::Selectable(
              "##row", false,
              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
              ImVec2(0, row_height)))
        outputs.details = s;
      // Attaches to the last item, so it has to come straight after the selectable for a right
      // click on the row to open it.
      if (ImGui::BeginPopupContextItem("row-menu")) {
        row_context_menu(frame, language, s, outputs);
        ImGui::EndPopup();
      }
      // The selectable moved the cursor on; going back lets the stripe and the kind icon be drawn
      // on top of it.
      ImGui::SetCursorScreenPos(start);
      const ContextColours colours = context_colours(s.context);
      // The stripe in the context's colour runs from 5 to 21 points, which leaves 5 free above and
      // below in a row of 26.
      ImGui::GetWindowDrawList()->AddRectFilled(
          ImVec2(start.x, start.y + 5), ImVec2(start.x + 4, start.y + 21), to_u32(colours.cell));
      ImGui::SetCursorScreenPos(ImVec2(start.x + 7, start.y + 4));
      ImageSource kind_icon = kind_icon_image(s.kind);
      kind_icon.size = ImVec2(18, 18);
      draw_image(frame, kind_icon);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", s.kind.c_str(), s.context.c_str());
      // Looked up by the object's own key, so the mark stays with the object when the rows are
      // sorted differently.
      const bool pending =
          state.pending_actions_view.contains(pending_object_key(core::object_ref_from_row(s)));
      for (std::size_t i = 0; i < columns.size(); ++i) {
        // Column 0 holds the icon, hence the shift by one.
        ImGui::TableSetColumnIndex(static_cast<int>(i) + 1);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
        // Usage readings live in state.usage_by_context, not in the row's summary, so these cells
        // are drawn apart from data_cell.
        if (is_usage_column(columns[i])) {
          table_parts::draw_usage_cell(
              frame, usage_cell_notes(language, units, s, columns[i], state.usage_by_context));
        } else {
          data_cell(frame, language, row, columns[i], now, pending);
        }
      }
      ImGui::TableSetColumnIndex(static_cast<int>(columns.size()) + 1);
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
      row_action_buttons(frame, language, row, outputs);
      if (labels_shown) {
        ImGui::TableSetColumnIndex(static_cast<int>(columns.size()) + 2);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
        label_cell(frame, row, state.filters, language, outputs);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
  ImGui::PopID();
  table_parts::column_interactions(frame, state, language, columns, header);
}

// [SECTION] Bars and states

void type_bar(Frame& frame, ObjectListState& state, Language language) {
  const Palette& p = current_palette();
  const std::vector<ApiResourceInfoWithContexts> offered = offered_kinds(state);
  const float height = state.show_all_kinds ? 120 : 40;
  ImGui::BeginChild("type-bar", ImVec2(0, height), false);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  ui::WrappedRow row;
  // Holds a copy of the clicked kind and whether Ctrl or Shift was down. It is applied after the
  // loop, so the buttons of one frame are all drawn against the same choice.
  std::optional<std::pair<ApiResourceInfoWithContexts, bool>> click;
  ImFont* small = frame.fonts.get(ui::FontStyle::Regular, 11);
  for (const auto& kind : offered) {
    const bool chosen = std::any_of(state.selected_kinds.begin(), state.selected_kinds.end(),
                                    [&](const auto& k) { return kind_id(k) == kind_id(kind); });
    // The id does not depend on the caption, which gains a group when a second kind of the same
    // name is discovered; the button stays the same item.
    const std::string id = "###kind-" + kind_id(kind);
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(chosen ? p.accent : p.raised));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(chosen ? Rgba{255, 255, 255, 255} : p.text));
    bool clicked = false;
    // "default" marks a kind without an abbreviation of its own. It gets its name as a text
    // button, since a shared icon could not tell it from others.
    if (kind_abbreviation(kind.kind) != "default") {
      ImageSource icon = kind_icon_image(kind.kind);
      icon.size = ImVec2(22, 22);
      const ImVec2 padding = ImGui::GetStyle().FramePadding;
      // The row needs the size before the button is drawn to decide whether it still fits on the
      // line: the icon plus the frame padding on both sides.
      row.next(ImVec2(icon.size.x + padding.x * 2, icon.size.y + padding.y * 2));
      clicked = icon_text_button(frame, icon, id).clicked;
    } else {
      // In scope for the rest of the block, so the label is measured and drawn in the same small
      // font.
      const FontScope font(small);
      const std::string label = kind_button_text(kind, state.available_kinds) + id;
      row.next(ui::button_size(label.c_str()));
      clicked = ImGui::Button(label.c_str());
    }
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kind_button_hover(kind).c_str());
    if (clicked && !click) {
      const ImGuiIO& io = ImGui::GetIO();
      click = std::pair{kind, io.KeyCtrl || io.KeyShift};
    }
  }
  if (!state.discovery_failed_contexts.empty()) {
    ImageSource warning = icon_image(Icon::Info, p.warning);
    warning.size = ImVec2(14, 14);
    // Shares the wrapped row with the buttons, so the warning follows the last kind and wraps like
    // one.
    row.next(warning.size);
    draw_image(frame, warning);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s",
                        discovery_failed_text(language, state.discovery_failed_contexts).c_str());
    }
  }
  row.end();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  if (click) apply_kind_click(state, click->first, click->second);
}

}  // namespace

// [SECTION] View and tab

bool rows_match_scope(const ObjectListState& state, const ListScope& scope) {
  // Tells whether the rows in the state answer the current kinds and scope. A differing refresh
  // period does not count against them, and neither does a different read key when no read failed
  // and the row keys agree.
  if (!state.rows_read_key) return true;  // rows that no read brought
  const std::string current = object_read_key(state.selected_kinds, scope, state.refresh_period);
  // The refresh period, after the last "|", does not change what was read.
  const auto choice = [](std::string_view key) { return key.substr(0, key.rfind('|')); };
  if (choice(*state.rows_read_key) == choice(current)) return true;
  // Rows read before the namespaces were known are the same rows, unless a
  // read failed where a fallback over those namespaces might not have.
  return state.read_errors.empty() && state.rows_key &&
         *state.rows_key == object_rows_key(state.selected_kinds, scope);
}

void object_list_view(Frame& frame, ObjectListState& state, Language language,
                      const core::AppSettings& settings, RowOutputs& outputs) {
  state.language = language;
  // Runs ahead of the drawing, and before the early returns below, so reads are scheduled even in
  // frames that show an empty state.
  schedule_object_reads(state, settings);
  const std::vector<std::uint32_t> visible = visible_indices(state);
  table_parts::object_list_toolbar(frame, state, language, settings, visible.size());
  // A kind click takes effect inside this call, before `arrived` is worked out, so the rows are
  // already checked against the new choice in the same frame.
  type_bar(frame, state, language);
  add_space(4);

  const ListScope& scope = state.own_scope ? *state.own_scope : state.scope;
  // Rows of an earlier choice stay in the state until the new read answers,
  // but they are never drawn as if they belonged to this one.
  const bool arrived = state.result_arrived && rows_match_scope(state, scope);
  if (arrived && !state.rows.empty()) {
    ProblemsBarRequests requests;
    table_parts::problems_bar(frame, language, state, requests);
    // `visible` was worked out before this, so a filter changed here shows in the table from the
    // next frame.
    apply_problems_bar_requests(state.filters, requests);
    add_space(4);
  }
  // The checks from here on go from cause to effect: no contexts, no kinds, no answer yet, a
  // failed read, an empty result, and filters that hide everything. The first that holds decides
  // what is shown, so the user is told what to fix first.
  if (scope.contexts.empty()) {
    if (state.contexts.phase == ContextsState::Phase::NotLoaded ||
        state.contexts.phase == ContextsState::Phase::Loading) {
      table_parts::loading_contexts_state(frame, language);
    } else {
      table_parts::no_context_state(frame, language, state.contexts, state.own_scope.has_value(),
                                    outputs);
    }
    return;
  }
  if (state.selected_kinds.empty()) {
    table_parts::no_kind_state(frame, language);
    return;
  }
  if (!arrived) {
    add_space(16);
    spinner_line(frame, tr(language, "loading"));
    return;
  }
  // With no rows and an error, the read failed; this comes before the next check so that a failure
  // is not reported as an empty cluster.
  if (state.rows.empty() && !state.read_errors.empty()) {
    table_parts::read_failed_panel(frame, language, state);
    return;
  }
  if (state.rows.empty()) {
    if (!state.read_left_out.empty() || !state.read_refused.empty())
      table_parts::partial_read_notice(frame, language, state);
    std::string kinds;
    // Joins the chosen kinds for the message, such as "Pod, Service".
    for (const auto& kind : state.selected_kinds) kinds += (kinds.empty() ? "" : ", ") + kind.kind;
    table_parts::no_objects_state(frame, language, kinds);
    return;
  }
  if (!state.read_errors.empty() || !state.read_left_out.empty() || !state.read_refused.empty())
    table_parts::partial_read_notice(frame, language, state);
  table_parts::usage_notices(frame, language, state);
  // Rows exist but none passes the filters, so the state drawn here is given the filters to clear.
  if (visible.empty()) {
    table_parts::no_match_state(frame, language, state.filters);
    return;
  }
  draw_table(frame, state, language, visible, outputs);
}

void object_list_tab(Frame& frame, ObjectListState& state, Language language,
                     const core::AppSettings& settings, std::vector<PanelRequest>& panels) {
  // Lives for one frame, so a click is carried out once and is gone in the next frame.
  RowOutputs outputs;
  object_list_view(frame, state, language, settings, outputs);
  if (outputs.details) open_object_details(state, *outputs.details);
  if (outputs.events) {
    // The events panel is pointed at the object before the request to open it is queued.
    point_events_panel(state, *outputs.events);
    panels.push_back({OpenPanel::Events, *outputs.events});
  }
  if (outputs.scale) open_scale_dialog(state, *outputs.scale);
  if (outputs.delete_row) delete_confirm_dialog(state, language, *outputs.delete_row);
  if (outputs.restart) restart_confirm_dialog(state, language, *outputs.restart);
  // A second click on the same label takes it out of the filter again.
  if (outputs.label) toggle_in_list(state.filters.label_filter, *outputs.label);
  if (outputs.choose_context) active_scope(state).contexts_dialog_open = true;
  // Appended behind an Events request from the same frame and behind whatever the caller's list
  // already holds, which is left in place.
  for (auto& panel : outputs.panels) panels.push_back(std::move(panel));
}

}  // namespace tarvelin::app

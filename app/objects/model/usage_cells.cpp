/*
 * Turns usage readings of pods and nodes into table cells, with text, tooltip, bar and tone, and
 * into sort keys. remember_context_usage rounds figures to roughly the precision the cells print,
 * stores them per context and reports whether anything changed. usage_cell_notes builds a cell: it
 * first settles whether the row's context has figures at all, then hands the row to the pod or
 * node builder. Sorting reads the same per-context entries and puts rows without a figure last. No
 * state is held here; the caller owns the memory and the usage map.
 */
#include "app/objects/model/usage_cells.hpp"

// Index of this file
// [SECTION] Availability and equality
// [SECTION] Rounding
// [SECTION] Number texts
// [SECTION] Tooltip lines
// [SECTION] Cells
// [SECTION] Usage order

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace tarvelin::app {
namespace {

using core::KubeletReadError;
using core::NodeUsage;
using core::PodUsage;
using core::UsageFigures;

// Binary units kept as doubles, so dividing a byte count by them keeps its fraction.
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;
constexpr double tib = gib * 1024.0;

// [SECTION] Availability and equality

bool same_traffic(const std::optional<core::PodTraffic>& a,
                  const std::optional<core::PodTraffic>& b) {
  // After this test both sides are present or both are absent, so one check of a is enough before
  // dereferencing the two.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->rx_errors == b->rx_errors && a->tx_errors == b->tx_errors &&
         a->rx_per_second == b->rx_per_second && a->tx_per_second == b->tx_per_second;
}

// Compares field by field and exactly, with no tolerance. Small jitter is meant to be removed
// beforehand by round_usage_for_display. An absent optional equals only another absent one, so a
// reading of 0 differs from no reading.
bool same_node(const NodeUsage& a, const NodeUsage& b) {
  return a.cpu_millicores == b.cpu_millicores && a.memory_bytes == b.memory_bytes &&
         a.fs_used_bytes == b.fs_used_bytes && a.fs_capacity_bytes == b.fs_capacity_bytes &&
         a.capacity.cpu_millicores == b.capacity.cpu_millicores &&
         a.capacity.memory_bytes == b.capacity.memory_bytes &&
         a.capacity.ephemeral_bytes == b.capacity.ephemeral_bytes &&
         a.allocatable.cpu_millicores == b.allocatable.cpu_millicores &&
         a.allocatable.memory_bytes == b.allocatable.memory_bytes &&
         a.allocatable.ephemeral_bytes == b.allocatable.ephemeral_bytes && a.source == b.source;
}

bool same_pod(const PodUsage& a, const PodUsage& b) {
  return a.cpu_millicores == b.cpu_millicores && a.memory_bytes == b.memory_bytes &&
         a.ephemeral_bytes == b.ephemeral_bytes && same_traffic(a.traffic, b.traffic) &&
         a.source == b.source;
}

// [SECTION] Rounding

// round(v / step) * step, halves away from zero.
double round_to(double value, double step) { return std::round(value / step) * step; }

// Picks the rounding step for used from the unit the pair is printed in, which the larger of the
// two values decides. With 300 MiB used against 4 GiB the unit is GiB and the step 0.1 GiB, so 300
// MiB (0.29 GiB) becomes 0.3 GiB. These thresholds must stay in line with usage_bytes_pair, or
// rounded values would no longer match the printed digits.
double bytes_step(double used, double against) {
  const double larger = std::isnan(against) ? used : std::max(used, against);
  if (larger < gib) return mib;
  const double unit = larger < tib ? gib : tib;
  // From 100 units up whole_or_one_decimal prints no decimal, so the step grows to a full unit:
  // 150.4 GiB becomes 150 GiB.
  return used / unit >= 100 ? unit : unit / 10;
}

// Uses the same unit limits as usage_rate_text. For 1600 B/s the step is 1024 / 10 = 102.4, and
// 1600 / 102.4 = 15.6 rounds to 16 steps, or 1638.4 B/s, which prints as 1.6 KiB/s just as 1600
// does.
double rate_step(double rate) {
  double step = 1;
  if (rate >= gib) {
    step = gib;
  } else if (rate >= mib) {
    step = mib;
  } else if (rate >= 1024) {
    step = 1024;
  }
  // Plain bytes per second are printed whole, so their step stays 1; larger units get a tenth
  // while below 100.
  if (step != 1 && rate / step < 100) step /= 10;
  return step;
}

std::optional<double> round_bytes(const std::optional<double>& used,
                                  const std::optional<double>& against) {
  if (!used) return std::nullopt;
  // A missing bound counts as 0, which leaves used to choose the unit alone.
  return round_to(*used, bytes_step(*used, against.value_or(0)));
}

std::optional<double> round_rate(const std::optional<double>& rate) {
  if (!rate) return std::nullopt;
  return round_to(*rate, rate_step(*rate));
}

std::optional<double> first_of(const std::optional<double>& a, const std::optional<double>& b) {
  // Argument order is precedence. Callers pass the limit first and the request second, so a
  // request matters only when no limit is set.
  return a ? a : b;
}

// [SECTION] Number texts

std::int64_t whole_number(double value) {
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so NaN becomes
  // 0 here and the two checks below clamp the rest, infinities included.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The constant is 2^63, one more than the largest int64_t. A double cannot hold that largest
  // value exactly, hence >= against 2^63 instead of a comparison with max().
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string whole_text(double value) { return std::to_string(whole_number(value)); }

// 100 or more, or within 0.05 of a whole number: whole; else one decimal.
std::string whole_or_one_decimal(double value) {
  // NaN and infinities also take the whole-number path, where whole_number turns them into 0 or a
  // clamped limit. For ordinary values, 2.04 gives "2" and 2.5 gives "2.5".
  if (!std::isfinite(value) || value >= 100 || std::fabs(value - std::round(value)) <= 0.05) {
    return whole_text(value);
  }
  return fmt::format("{:.1f}", value);
}

// Both numbers share one unit, chosen by the larger. 250 against 500 stays in millicores, while
// 300 against 2000 is written as 0.3 / 2 with the vCPU label. A NaN bound has no say in the unit.
std::string pod_cpu_pair(const UsageUnitLabels& labels, double used, double against) {
  const double larger = std::isnan(against) ? used : std::max(used, against);
  if (larger < 1000) {
    return whole_text(used) + labels.milli + " / " + whole_text(against) + labels.milli;
  }
  return whole_or_one_decimal(used / 1000) + " / " + whole_or_one_decimal(against / 1000) + " " +
         labels.vcpu;
}

// [SECTION] Tooltip lines

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    // Empty lines are skipped so that an absent note leaves no blank row in the tooltip.
    if (line.empty()) continue;
    // The separator goes before each line but the first, so the text never ends in a line break.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string fill(Language language, std::string_view key, std::initializer_list<TrArg> args) {
  return tr_format(tr(language, key), args);
}

// Yields exactly two lines, request first, then limit. A missing bound is still listed, with the
// "usageNone" text as its value. Any column other than Cpu is formatted as bytes.
std::vector<std::string> request_limit_lines(Language language,
                                             const std::optional<double>& request,
                                             const std::optional<double>& limit,
                                             ObjectColumn column, const UsageUnitLabels& labels) {
  const auto text = [&](const std::optional<double>& value) {
    if (!value) return tr_owned(language, "usageNone");
    return column == ObjectColumn::Cpu ? usage_cpu_text(labels, *value)
                                       : usage_bytes_text(labels, *value);
  };
  const std::string request_text = text(request);
  const std::string limit_text = text(limit);
  return {fill(language, "usageTipRequest", {{"value", request_text}}),
          fill(language, "usageTipLimit", {{"value", limit_text}})};
}

std::string node_problem_line(Language language, const std::string& node,
                              const KubeletReadError& problem) {
  switch (problem.kind) {
    case KubeletReadError::Kind::Forbidden:
      return fill(language, "usageNodeForbidden", {{"node", node}});
    case KubeletReadError::Kind::TimedOut: {
      const std::string reason = tr_owned(language, "usageTimedOut");
      return fill(language, "usageNodeUnanswered", {{"node", node}, {"reason", reason}});
    }
    case KubeletReadError::Kind::Failed:
      // Shares its template with the timeout case; here the reason is the error's own message
      // instead of a translated text.
      return fill(language, "usageNodeUnanswered", {{"node", node}, {"reason", problem.message}});
    case KubeletReadError::Kind::Skipped:
      return tr_owned(language, "usageNodeSkipped");
  }
  // Reached only for a kind outside the cases above; join_lines drops the empty text.
  return {};
}

// The cell for rows with no figure to show: dimmed, without a bar and in the normal tone, with the
// explanation in the tooltip.
UsageCell quiet_cell(std::string text, std::vector<std::string> lines) {
  return UsageCell{std::move(text), join_lines(lines), std::nullopt, true, UsageTone::Normal};
}

// The figures of the row's context, or the finished cell that says why not.
std::variant<const UsageFigures*, UsageCell> context_usage_state(Language language,
                                                                 const std::string& context,
                                                                 const ContextUsage* entry) {
  // A null entry means the context has no result yet, so the cell says it is still being read. A
  // failed read is a separate state with its own reason below.
  if (!entry) return quiet_cell("-", {tr_owned(language, "usageReading")});
  if (const auto* failed = std::get_if<UsageReadFailed>(entry)) {
    return quiet_cell(
        tr_owned(language, "usageUnknown"),
        {fill(language, "usageReadFailed", {{"context", context}, {"reason", failed->reason}})});
  }
  const auto& figures = std::get<UsageFigures>(*entry);
  // Figures can arrive and still hold no CPU or memory reading. The label then names the cause for
  // the whole context, and no row of it reaches the pod or node builders.
  if (const auto label = optional_label(figures)) {
    const std::string line = label->kind == UsageUnavailable::Access
                                 ? fill(language, "usageUnavailableAccess", {{"context", context}})
                                 : fill(language, "usageUnavailableUnreachable",
                                        {{"context", context}, {"reason", label->text}});
    return quiet_cell(tr_owned(language, "usageUnknown"), {line});
  }
  // Points into the caller's entry without copying, so the entry must outlive the use of the
  // result.
  return &figures;
}

// Returns null for an unknown context. Otherwise the pointer leads to the object the map refers
// to, not to a copy.
const ContextUsage* usage_entry(const UsageByContext& usage, const std::string& context) {
  const auto it = usage.find(context);
  return it == usage.end() ? nullptr : &it->second.get();
}

// [SECTION] Cells

// The first line and text of a pod without a reading: a known reason of its
// node, else the plain no-reading line.
std::pair<std::string, std::string> pod_no_reading(Language language,
                                                   const core::ObjectSummary& row,
                                                   const UsageFigures& figures) {
  // The node is known only when the row has details and those name one. Its entry in unread_nodes
  // then explains the gap better than the generic line can.
  if (row.pod_details && row.pod_details->node_name) {
    const auto problem = figures.unread_nodes.find(*row.pod_details->node_name);
    if (problem != figures.unread_nodes.end()) {
      return {tr_owned(language, "usageUnknown"),
              node_problem_line(language, problem->first, problem->second)};
    }
  }
  return {"-", tr_owned(language, "usagePodNoReading")};
}

// Builds the CPU or memory cell of a pod. The text compares use with the limit, or with the
// request when there is no limit, but bar and tone depend on the limit alone. A pod with only a
// request therefore never shows a bar or a warning.
UsageCell pod_resource_cell(Language language, const UsageUnitLabels& labels,
                            const core::ObjectSummary& row, ObjectColumn column,
                            const UsageFigures& figures) {
  const bool cpu = column == ObjectColumn::Cpu;
  const core::ResourceBounds bounds =
      row.pod_details ? row.pod_details->bounds : core::ResourceBounds{};
  const auto request = cpu ? bounds.cpu_request_millicores : bounds.memory_request_bytes;
  const auto limit = cpu ? bounds.cpu_limit_millicores : bounds.memory_limit_bytes;
  const PodUsage* pod =
      core::find_pod_usage(figures.pods, row.namespace_name.value_or(""), row.name);
  // A pod that is missing and a pod without this particular figure both end up as no value and
  // share the branch below.
  const auto used = pod ? (cpu ? pod->cpu_millicores : pod->memory_bytes) : std::nullopt;
  if (!used) {
    auto [text, first] = pod_no_reading(language, row, figures);
    std::vector<std::string> lines{std::move(first)};
    // Request and limit come from the row itself, so they can be shown even when the reading is
    // missing.
    for (auto& line : request_limit_lines(language, request, limit, column, labels)) {
      lines.push_back(std::move(line));
    }
    return quiet_cell(std::move(text), std::move(lines));
  }

  const auto against = first_of(limit, request);
  UsageCell cell;
  if (cpu) {
    cell.value_text =
        against ? pod_cpu_pair(labels, *used, *against) : usage_cpu_text(labels, *used);
  } else {
    cell.value_text = usage_bytes_pair(labels, against.has_value(), *used, against.value_or(0));
  }
  // The test for a positive limit also keeps the division below from dividing by zero.
  if (limit && *limit > 0) {
    const double ratio = *used / *limit;
    if (cpu) {
      // CPU has a single step, a warning from 90 percent: 460 of 500 millicores is 0.92 and warns.
      // Memory warns from 80 percent and turns critical from 95.
      if (ratio >= 0.9) cell.tone = UsageTone::Warning;
    } else if (ratio >= 0.95) {
      cell.tone = UsageTone::Critical;
    } else if (ratio >= 0.8) {
      cell.tone = UsageTone::Warning;
    }
    // Use can exceed the limit, so the bar is capped at full; the tone was already chosen from the
    // uncapped ratio.
    cell.bar = static_cast<float>(std::clamp(ratio, 0.0, 1.0));
  }
  const std::string used_text =
      cpu ? usage_cpu_text(labels, *used) : usage_bytes_text(labels, *used);
  std::vector<std::string> lines{fill(language, "usageTipUsed", {{"value", used_text}})};
  for (auto& line : request_limit_lines(language, request, limit, column, labels)) {
    lines.push_back(std::move(line));
  }
  // Tells the reader that the second number in the cell is the request, as no limit exists to
  // compare with.
  if (!limit && request) lines.push_back(tr_owned(language, "usageAgainstRequest"));
  if (cell.tone != UsageTone::Normal) {
    lines.push_back(tr_owned(language, cpu ? "usageNearCpuLimit" : "usageNearMemoryLimit"));
  }
  // pod cannot be null here, because used was taken from it.
  lines.push_back(tr_owned(language, pod->source == core::UsageSource::kubelet
                                         ? "usageSourceKubelet"
                                         : "usageSourceMetricsServer"));
  cell.tooltip = join_lines(lines);
  return cell;
}

// Tells apart three gaps: no reading for the pod, a reading without traffic figures, and traffic
// whose rate is not known yet. Only the first looks for a reason at the node.
UsageCell pod_network_cell(Language language, const core::ObjectSummary& row, ObjectColumn column,
                           const UsageFigures& figures) {
  const PodUsage* pod =
      core::find_pod_usage(figures.pods, row.namespace_name.value_or(""), row.name);
  if (!pod) {
    auto [text, first] = pod_no_reading(language, row, figures);
    return quiet_cell(std::move(text), {std::move(first)});
  }
  if (!pod->traffic) return quiet_cell("-", {tr_owned(language, "netNoFigures")});
  const bool in = column == ObjectColumn::NetIn;
  const auto rate = in ? pod->traffic->rx_per_second : pod->traffic->tx_per_second;
  const std::uint64_t errors = in ? pod->traffic->rx_errors : pod->traffic->tx_errors;

  UsageCell cell;
  std::vector<std::string> lines;
  if (rate) {
    const std::string rate_text = usage_rate_text(*rate);
    lines.push_back(fill(language, in ? "netTipReceived" : "netTipSent", {{"value", rate_text}}));
    lines.push_back(tr_owned(language, "netTipSource"));
    cell.value_text = rate_text;
  } else {
    lines.push_back(tr_owned(language, "netRateWaiting"));
    cell.value_text = "-";
  }
  // Errors are reported even while the rate is missing, so the text can be "-" followed by the
  // error count. The count is appended to whichever text was set above and raises the tone to a
  // warning.
  if (errors != 0) {
    const std::string count = std::to_string(errors);
    lines.push_back(fill(language, in ? "netTipRxErrors" : "netTipTxErrors", {{"count", count}}));
    cell.value_text += " · " + fill(language, "netErrorsShort", {{"count", count}});
    cell.tone = UsageTone::Warning;
  }
  // Dimmed only when there is neither a rate nor an error to show. A rate of 0 is still a rate and
  // stays undimmed.
  cell.dim = !rate && errors == 0;
  cell.tooltip = join_lines(lines);
  return cell;
}

// Builds the CPU, memory or disk cell of a node, measured against capacity. Allocatable appears in
// the tooltip only and has no effect on bar or tone.
UsageCell node_cell(Language language, const UsageUnitLabels& labels,
                    const core::ObjectSummary& row, ObjectColumn column,
                    const UsageFigures& figures) {
  const auto found = figures.nodes.find(row.name);
  const NodeUsage* node = found == figures.nodes.end() ? nullptr : &found->second;
  std::optional<double> used, capacity, allocatable;
  if (node) {
    switch (column) {
      case ObjectColumn::Cpu:
        used = node->cpu_millicores;
        capacity = node->capacity.cpu_millicores;
        allocatable = node->allocatable.cpu_millicores;
        break;
      case ObjectColumn::Memory:
        used = node->memory_bytes;
        capacity = node->capacity.memory_bytes;
        allocatable = node->allocatable.memory_bytes;
        break;
      // Disk, as usage_cell_notes lets only Cpu, Memory and Disk through. Its capacity comes from
      // the file system figures, and allocatable stays empty, which drops that tooltip line.
      default:
        used = node->fs_used_bytes;
        capacity = node->fs_capacity_bytes;
        break;
    }
  }
  // Covers an unknown node as well as a known one without this figure. In the second case the
  // capacity may still be present and is listed.
  if (!used) {
    const auto problem = figures.unread_nodes.find(row.name);
    std::vector<std::string> lines{problem != figures.unread_nodes.end()
                                       ? node_problem_line(language, row.name, problem->second)
                                       : tr_owned(language, "usageNodeNoReading")};
    if (capacity) {
      const std::string value = usage_node_value_text(column, labels, *capacity);
      lines.push_back(fill(language, "usageTipCapacity", {{"value", value}}));
    }
    return quiet_cell(tr_owned(language, "usageUnknown"), std::move(lines));
  }

  UsageCell cell;
  if (column == ObjectColumn::Cpu) {
    cell.value_text = capacity ? whole_or_one_decimal(*used / 1000) + " / " +
                                     whole_or_one_decimal(*capacity / 1000) + " " + labels.vcpu
                               : usage_node_value_text(column, labels, *used);
  } else {
    cell.value_text = usage_bytes_pair(labels, capacity.has_value(), *used, capacity.value_or(0));
  }
  // Without a positive capacity there is no ratio, so the cell keeps its text but gets no bar and
  // no raised tone.
  if (capacity && *capacity > 0) {
    const double ratio = *used / *capacity;
    // Limits differ by column: at 0.85 used, disk and memory both warn; at 0.92, disk is already
    // critical while memory still warns and CPU has just started to.
    const double critical = column == ObjectColumn::Disk     ? 0.9
                            : column == ObjectColumn::Memory ? 0.95
                                                             : 2.0;  // CPU is never critical
    const double warning = column == ObjectColumn::Disk     ? 0.8
                           : column == ObjectColumn::Memory ? 0.85
                                                            : 0.9;
    if (ratio >= critical) {
      cell.tone = UsageTone::Critical;
    } else if (ratio >= warning) {
      cell.tone = UsageTone::Warning;
    }
    cell.bar = static_cast<float>(std::clamp(ratio, 0.0, 1.0));
  }
  const std::string used_text = usage_node_value_text(column, labels, *used);
  std::vector<std::string> lines{fill(language, "usageTipUsed", {{"value", used_text}})};
  if (capacity) {
    const std::string value = usage_node_value_text(column, labels, *capacity);
    lines.push_back(fill(language, "usageTipCapacity", {{"value", value}}));
  }
  if (allocatable) {
    const std::string value = usage_node_value_text(column, labels, *allocatable);
    lines.push_back(fill(language, "usageTipAllocatable", {{"value", value}}));
  }
  if (cell.tone != UsageTone::Normal) {
    lines.push_back(
        tr_owned(language, column == ObjectColumn::Disk ? "usageDiskFull" : "usageNodeFull"));
  }
  // The disk note is the same whatever source the node's reading names, so this check comes before
  // the source checks.
  if (column == ObjectColumn::Disk) {
    lines.push_back(tr_owned(language, "usageDiskSource"));
  } else if (node->source == core::UsageSource::metrics_server) {
    lines.push_back(tr_owned(language, "usageSourceMetricsServer"));
  } else if (node->source == core::UsageSource::kubelet) {
    lines.push_back(tr_owned(language, "usageSourceKubelet"));
  }
  cell.tooltip = join_lines(lines);
  return cell;
}

}  // namespace

// The metrics server takes precedence: once figures came from it, the kubelet outcome is not
// looked at. NotRead and Answered both fall through to the plain Kubelet kind, without a text.
UsageAvailability usage_availability(const UsageFigures& figures) {
  if (figures.from_metrics_server) return {UsageAvailabilityKind::MetricsServer, {}};
  switch (figures.kubelet_outcome.kind) {
    case core::KubeletOutcome::Kind::Forbidden:
      return {UsageAvailabilityKind::KubeletsForbidden, figures.kubelet_outcome.message};
    case core::KubeletOutcome::Kind::Unreachable:
      return {UsageAvailabilityKind::KubeletsUnreachable, figures.kubelet_outcome.message};
    case core::KubeletOutcome::Kind::NotRead:
    case core::KubeletOutcome::Kind::Answered:
      break;
  }
  return {UsageAvailabilityKind::Kubelet, {}};
}

// One CPU or memory reading on any node or pod is enough. The test is for presence, so a reading
// of 0 counts, while disk or traffic figures alone do not.
bool usage_usable(const UsageFigures& figures) {
  const bool node_figure =
      std::any_of(figures.nodes.begin(), figures.nodes.end(),
                  [](const auto& n) { return n.second.cpu_millicores || n.second.memory_bytes; });
  const bool pod_figure = std::any_of(figures.pods.begin(), figures.pods.end(), [](const auto& p) {
    return p.second.cpu_millicores || p.second.memory_bytes;
  });
  return node_figure || pod_figure;
}

// Gives a reason only when nothing is usable and the kubelets were forbidden or unreachable. In
// other cases it returns nothing, and each row then explains its own missing figure.
std::optional<UsageUnavailability> optional_label(const UsageFigures& figures) {
  if (usage_usable(figures)) return std::nullopt;
  const UsageAvailability availability = usage_availability(figures);
  switch (availability.kind) {
    case UsageAvailabilityKind::KubeletsForbidden:
      return UsageUnavailability{UsageUnavailable::Access, availability.text};
    case UsageAvailabilityKind::KubeletsUnreachable:
      return UsageUnavailability{UsageUnavailable::Unreachable, availability.text};
    default:
      return std::nullopt;
  }
}

// With equal sizes and unique keys, finding every entry of a in b proves that b has no extra ones.
bool same_node_usage(const core::NodeUsageMap& a, const core::NodeUsageMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, usage] : a) {
    const auto it = b.find(name);
    if (it == b.end() || !same_node(usage, it->second)) return false;
  }
  return true;
}

bool same_pod_usage(const core::PodUsageMap& a, const core::PodUsageMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, usage] : a) {
    const auto it = b.find(key);
    if (it == b.end() || !same_pod(usage, it->second)) return false;
  }
  return true;
}

bool same_node_problems(const std::map<std::string, KubeletReadError>& a,
                        const std::map<std::string, KubeletReadError>& b) {
  return a == b;
}

// Compares the derived availability, not the raw kubelet outcome, so a change from NotRead to
// Answered alone is no difference.
bool same_usage_figures(const UsageFigures& a, const UsageFigures& b) {
  return usage_availability(a) == usage_availability(b) && usage_usable(a) == usage_usable(b) &&
         same_node_usage(a.nodes, b.nodes) && same_pod_usage(a.pods, b.pods) &&
         same_node_problems(a.unread_nodes, b.unread_nodes);
}

bool same_context_usage(const ContextUsage& a, const ContextUsage& b) {
  // Once the indexes match, the std::get calls on b below cannot throw for holding the other
  // alternative.
  if (a.index() != b.index()) return false;
  if (const auto* failed = std::get_if<UsageReadFailed>(&a)) {
    return *failed == std::get<UsageReadFailed>(b);
  }
  return same_usage_figures(std::get<UsageFigures>(a), std::get<UsageFigures>(b));
}

// Works on a copy and coarsens each figure to about what a cell can show, so that jitter too small
// to see does not count as new data in same_usage_figures. Capacities, error counts and sources
// are left as they are.
UsageFigures round_usage_for_display(const UsageFigures& figures, const PodBounds& bounds) {
  UsageFigures out = figures;
  for (auto& [name, node] : out.nodes) {
    if (node.cpu_millicores) {
      node.cpu_millicores =
          round_to(*node.cpu_millicores, *node.cpu_millicores >= 100'000 ? 1000 : 100);
    }
    node.memory_bytes = round_bytes(node.memory_bytes, node.capacity.memory_bytes);
    node.fs_used_bytes = round_bytes(node.fs_used_bytes, node.fs_capacity_bytes);
  }
  for (auto& [key, pod] : out.pods) {
    const auto found = bounds.find(key);
    // A pod without known bounds is rounded by its own use alone.
    const core::ResourceBounds b = found == bounds.end() ? core::ResourceBounds{} : found->second;
    if (pod.cpu_millicores) {
      const double use = *pod.cpu_millicores;
      const double against = first_of(b.cpu_limit_millicores, b.cpu_request_millicores).value_or(0);
      const double larger = std::isnan(against) ? use : std::max(use, against);
      // Follows the unit choice of pod_cpu_pair. With 250 used and a limit of 500 the step is 1
      // and 250 stays; with a limit of 2000 the pair is in vCPU, the step is 100, and 250 becomes
      // 300.
      const double step = larger < 1000 ? 1 : (use >= 100'000 ? 1000 : 100);
      pod.cpu_millicores = round_to(use, step);
    }
    pod.memory_bytes =
        round_bytes(pod.memory_bytes, first_of(b.memory_limit_bytes, b.memory_request_bytes));
    // No cell or sort key here reads this figure, but same_pod compares it. Left in place, it
    // would report changes that nobody can see.
    pod.ephemeral_bytes.reset();
    if (pod.traffic) {
      pod.traffic->rx_per_second = round_rate(pod.traffic->rx_per_second);
      pod.traffic->tx_per_second = round_rate(pod.traffic->tx_per_second);
    }
  }
  return out;
}

// Returns true when the stored entry was added or replaced, false when the rounded usage equals
// what is already there. The comparison is between rounded values on both sides, so the copy must
// be rounded before it is compared. A failed read has no figures to round and is stored as given.
bool remember_context_usage(UsageMemory& memory, const std::string& context,
                            const ContextUsage& usage, const PodBounds& bounds) {
  ContextUsage copy =
      std::holds_alternative<UsageReadFailed>(usage)
          ? usage
          : ContextUsage(round_usage_for_display(std::get<UsageFigures>(usage), bounds));
  const auto it = memory.find(context);
  if (it != memory.end() && same_context_usage(it->second, copy)) return false;
  memory.insert_or_assign(context, std::move(copy));
  return true;
}

// The values are positional and must keep the order of the fields in UsageUnitLabels.
UsageUnitLabels usage_unit_labels(Language language) {
  return {tr_owned(language, "usageUnitVcpu"), tr_owned(language, "usageUnitMilli"),
          tr_owned(language, "usageUnitMi"), tr_owned(language, "usageUnitGi"),
          tr_owned(language, "usageUnitTi")};
}

UsageCell usage_cell_notes(Language language, const UsageUnitLabels& labels,
                           const core::ObjectSummary& row, ObjectColumn column,
                           const UsageByContext& usage_by_context) {
  const bool pod = row.kind == "Pod";
  const bool node = row.kind == "Node";
  const bool pod_network = pod && (column == ObjectColumn::NetIn || column == ObjectColumn::NetOut);
  const bool pod_resource = pod && (column == ObjectColumn::Cpu || column == ObjectColumn::Memory);
  const bool node_resource =
      node && (column == ObjectColumn::Cpu || column == ObjectColumn::Memory ||
               column == ObjectColumn::Disk);
  // Combinations without a usage figure, such as Disk on a pod, get a dim dash and an empty
  // tooltip before any lookup is made.
  if (!pod_network && !pod_resource && !node_resource) return quiet_cell("-", {});

  auto state =
      context_usage_state(language, row.context, usage_entry(usage_by_context, row.context));
  // A finished cell already explains why the context has no figures, so the row is not examined
  // further.
  if (auto* finished = std::get_if<UsageCell>(&state)) return std::move(*finished);
  // Refers into usage_by_context, which stays alive for the whole call.
  const UsageFigures& figures = *std::get<const UsageFigures*>(state);
  if (pod_network) return pod_network_cell(language, row, column, figures);
  if (pod_resource) return pod_resource_cell(language, labels, row, column, figures);
  return node_cell(language, labels, row, column, figures);
}

std::string usage_rate_text(double rate) {
  if (std::isnan(rate)) rate = 0;  // a broken reading picks no unit of its own
  if (rate < 1024) return whole_text(rate) + " B/s";
  if (rate < mib) return whole_or_one_decimal(rate / 1024) + " KiB/s";
  if (rate < gib) return whole_or_one_decimal(rate / mib) + " MiB/s";
  return whole_or_one_decimal(rate / gib) + " GiB/s";
}

// Chooses the unit from the value itself: 512 MiB is written whole in Mi, 1.5 GiB with one decimal
// in Gi. NaN is treated as 0.
std::string usage_bytes_text(const UsageUnitLabels& labels, double bytes) {
  if (std::isnan(bytes)) bytes = 0;
  if (bytes < gib) return whole_text(bytes / mib) + " " + labels.mi;
  if (bytes < tib) return whole_or_one_decimal(bytes / gib) + " " + labels.gi;
  return whole_or_one_decimal(bytes / tib) + " " + labels.ti;
}

std::string usage_bytes_pair(const UsageUnitLabels& labels, bool has_against, double used,
                             double against) {
  if (!has_against) return usage_bytes_text(labels, used);
  // The larger value picks one unit for both, so 512 MiB of 2 GiB reads 0.5 / 2 with the Gi label,
  // not two units side by side.
  const double larger = std::isnan(against) ? used : std::max(used, against);
  if (larger < gib)
    return whole_text(used / mib) + " / " + whole_text(against / mib) + " " + labels.mi;
  const double unit = larger < tib ? gib : tib;
  const std::string& label = larger < tib ? labels.gi : labels.ti;
  return whole_or_one_decimal(used / unit) + " / " + whole_or_one_decimal(against / unit) + " " +
         label;
}

// Switches to vCPU at 1000 millicores: 500 keeps the milli label, 1500 becomes 1.5 vCPU.
std::string usage_cpu_text(const UsageUnitLabels& labels, double millicores) {
  if (std::isnan(millicores)) millicores = 0;
  if (millicores < 1000) return whole_text(millicores) + labels.milli;
  return whole_or_one_decimal(millicores / 1000) + " " + labels.vcpu;
}

std::string usage_node_value_text(ObjectColumn column, const UsageUnitLabels& labels,
                                  double value) {
  // Node CPU is written in vCPU even below one, so 500 millicores gives 0.5, unlike
  // usage_cpu_text.
  if (column == ObjectColumn::Cpu) return whole_or_one_decimal(value / 1000) + " " + labels.vcpu;
  return usage_bytes_text(labels, value);
}

// [SECTION] Usage order

std::optional<double> usage_sort_key(const core::ObjectSummary& row, ObjectColumn column,
                                     const UsageByContext& usage_by_context) {
  // A context with no entry or a failed read yields no key, as does a missing pod, node or figure.
  // The orderings below place all of these last.
  const ContextUsage* entry = usage_entry(usage_by_context, row.context);
  const auto* figures = entry ? std::get_if<UsageFigures>(entry) : nullptr;
  if (!figures) return std::nullopt;
  if (row.kind == "Pod") {
    const PodUsage* pod =
        core::find_pod_usage(figures->pods, row.namespace_name.value_or(""), row.name);
    if (!pod) return std::nullopt;
    switch (column) {
      case ObjectColumn::Cpu:
        return pod->cpu_millicores;
      case ObjectColumn::Memory:
        return pod->memory_bytes;
      case ObjectColumn::NetIn:
        return pod->traffic ? pod->traffic->rx_per_second : std::nullopt;
      case ObjectColumn::NetOut:
        return pod->traffic ? pod->traffic->tx_per_second : std::nullopt;
      default:
        return std::nullopt;
    }
  }
  if (row.kind == "Node") {
    const auto it = figures->nodes.find(row.name);
    if (it == figures->nodes.end()) return std::nullopt;
    switch (column) {
      case ObjectColumn::Cpu:
        return it->second.cpu_millicores;
      case ObjectColumn::Memory:
        return it->second.memory_bytes;
      case ObjectColumn::Disk:
        return it->second.fs_used_bytes;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// a and b are positions in rows, and both summaries are dereferenced, so they must be set. Rows
// without a key come after those with one in either direction.
bool usage_rows_less(std::uint32_t a, std::uint32_t b, std::span<const ObjectRow> rows,
                     ObjectColumn column, const UsageByContext& usage_by_context, bool descending) {
  const auto ka = usage_sort_key(*rows[a].summary, column, usage_by_context);
  // Also covers two rows without keys: neither is less than the other, which a sort comparison
  // requires.
  if (!ka) return false;
  const auto kb = usage_sort_key(*rows[b].summary, column, usage_by_context);
  if (!kb) return true;
  // strong_order ranks all doubles, NaN included. A plain < would break the ordering rules a sort
  // relies on as soon as a NaN appeared.
  const std::strong_ordering order = std::strong_order(*ka, *kb);
  return descending ? order > 0 : order < 0;
}

// Stable, so rows with equal keys, and all rows without one, keep the order they came in.
// Descending swaps the comparison instead of reversing the result, which keeps ties in order and
// missing keys last.
void sort_usage_keyed(std::vector<UsageKeyed>& keyed, bool descending) {
  std::stable_sort(keyed.begin(), keyed.end(),
                   [descending](const UsageKeyed& a, const UsageKeyed& b) {
                     if (!a.key) return false;
                     if (!b.key) return true;
                     const std::strong_ordering order = std::strong_order(*a.key, *b.key);
                     return descending ? order > 0 : order < 0;
                   });
}

void sort_by_usage(std::vector<std::uint32_t>& indices, std::span<const ObjectRow> rows,
                   ObjectColumn column, const UsageByContext& usage_by_context, bool descending) {
  if (indices.size() < 2) return;
  // Each key once: looked up per comparison, 50,000 rows took a second.
  std::vector<UsageKeyed> keyed;
  keyed.reserve(indices.size());
  for (const std::uint32_t i : indices) {
    keyed.push_back({usage_sort_key(*rows[i].summary, column, usage_by_context), i});
  }
  sort_usage_keyed(keyed, descending);
  // Writes the sorted positions back over the caller's list; the rows themselves do not move.
  for (std::size_t k = 0; k < keyed.size(); ++k) indices[k] = keyed[k].index;
}

}  // namespace tarvelin::app

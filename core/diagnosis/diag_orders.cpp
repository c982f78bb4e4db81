/*
 * Ranks, groups and thins the diagnosis records before they are shown, through comparators that
 * say which of two records goes first and functions that build whole lists with them. Values that
 * may be missing go through newest_first_order, so absent ones end up in one agreed place.
 * Floating-point keys go through std::strong_order, because a plain `<` on a NaN breaks the
 * ordering std::stable_sort relies on. Several results hold pointers or positions into the
 * caller's vectors, which must therefore outlive them unchanged. No state is kept between calls.
 */
#include "core/diagnosis/diag_orders.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

namespace tarvelin::core {

namespace {

// Greater first; a missing value after every present one.
template <class T>
std::strong_ordering newest_first_order(const std::optional<T>& a, const std::optional<T>& b) {
  // The operands are swapped so that the greater value compares as less and sorts first: a = 5 and
  // b = 3 evaluate 3 <=> 5, which is less.
  if (a && b) return *b <=> *a;
  if (a) return std::strong_ordering::less;
  if (b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Absent and unreadable texts both give none, so such records tie with each other and a stable
// sort leaves them in input order at the end.
std::optional<std::int64_t> created_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return rfc3339_ms(*text);
}

double ratio_or_zero(std::optional<double> used, double allocatable) {
  // The negated `>` catches a NaN capacity together with zero and negative ones. A NaN in `used`
  // still passes through, and larger() drops it against any number.
  if (!(allocatable > 0) || !used) return 0;
  return *used / allocatable;
}

// A NaN loses to any number.
double larger(double a, double b) {
  // std::max compares with `<`, which is false for a NaN, so without these checks its result would
  // depend on the argument order.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

bool order_workload_problems(const WorkloadProblem& a, const WorkloadProblem& b) {
  // The enum's order matters here: critical leads only while it has the smallest value.
  if (a.severity != b.severity) return a.severity < b.severity;
  if (a.age_seconds != b.age_seconds) return a.age_seconds < b.age_seconds;
  return a.name < b.name;
}

// Both texts are parsed on every comparison and only the instants count, so one moment written
// with two different offsets is a tie.
bool order_jobs_newest_first(const JobFacts& a, const JobFacts& b) {
  return newest_first_order(created_ms(a.created), created_ms(b.created)) < 0;
}

bool order_job_pods(const PodFacts& a, const PodFacts& b) {
  return newest_first_order(created_ms(a.created), created_ms(b.created)) < 0;
}

bool order_cronjob_groups(const CronJobGroup& a, const CronJobGroup& b) {
  // The first Job is read without a check, so a group must have a Job before it is sorted.
  return a.jobs.front()->name < b.jobs.front()->name;
}

bool order_reason_events(const DiagnosisEvent& a, const DiagnosisEvent& b) {
  // Nothing is parsed here, unlike in the Job and Pod orders: an unreadable text still counts as
  // present and goes before a missing one.
  return newest_first_order(a.last_seen, b.last_seen) < 0;
}

bool order_reason_groups(const ReasonGroup& a, const ReasonGroup& b) {
  if (auto order = newest_first_order(a.last_seen, b.last_seen); order != 0) return order < 0;
  // If the totals tie as well, the stable sort leaves the groups in the order in which their
  // reasons first appeared.
  return a.total > b.total;
}

std::vector<ReasonGroup> warning_reason_groups(const std::vector<DiagnosisEvent>& events) {
  std::vector<ReasonGroup> groups;
  // Maps a reason to its index in `groups`. An index survives the moves that push_back causes,
  // which a pointer would not. The keys view the caller's events rather than the groups' own
  // strings, which can move.
  std::unordered_map<std::string_view, std::size_t> by_reason;
  for (const DiagnosisEvent& event : events) {
    if (event.type != "Warning") continue;
    // groups.size() is the index a new group is about to get. For a known reason try_emplace keeps
    // the stored index and `fresh` is false.
    auto [at, fresh] = by_reason.try_emplace(event.reason, groups.size());
    if (fresh) groups.push_back(ReasonGroup{event.reason, {}, std::nullopt, 0});
    ReasonGroup& group = groups[at->second];
    group.events.push_back(&event);
    // Counts of 0, 3 and -1 add 1 + 3 + 1 = 5, so an event weighs at least one.
    group.total += std::max<std::int64_t>(event.count, 1);
    if (event.last_seen && (!group.last_seen || *event.last_seen > *group.last_seen))
      group.last_seen = event.last_seen;
  }
  for (ReasonGroup& group : groups)
    std::stable_sort(group.events.begin(), group.events.end(),
                     [](const DiagnosisEvent* a, const DiagnosisEvent* b) {
                       return order_reason_events(*a, *b);
                     });
  // This changes the positions that by_reason refers to, so it has to come after the grouping
  // loop.
  std::stable_sort(groups.begin(), groups.end(), order_reason_groups);
  return groups;
}

bool order_timeline_marks(const TimelineMark& a, const TimelineMark& b) {
  return std::strong_order(a.x, b.x) < 0;
}

bool order_timeline_entries(const StoredTimelineEntry& a, const StoredTimelineEntry& b) {
  return a.at > b.at;
}

bool order_metric_points(const TimedPair& a, const TimedPair& b) { return a.time_ms < b.time_ms; }

// Series are merged, not summed: two series with a point at the same time give two pairs, in
// series order.
std::vector<TimedPair> metric_points(const std::vector<MetricSeries>& series) {
  std::vector<TimedPair> points;
  for (const MetricSeries& one : series)
    for (const MetricPoint& point : one.points)
      if (point.at)
        points.push_back(TimedPair{platform::text::unix_ms(*point.at), point.cpu_millicores,
                                   point.memory_bytes});
  std::stable_sort(points.begin(), points.end(), order_metric_points);
  return points;
}

// Expects points sorted by time, as metric_points returns them. Chunks are taken in order and each
// emits its earlier peak first, so the output then stays in time order too.
std::vector<TimedPair> downsample_points(std::vector<TimedPair> points, std::size_t budget) {
  // A budget below 2 returns all points, which also keeps `half` from being 0 as a divisor.
  if (points.size() <= budget || budget < 2) return points;
  const std::size_t half = budget / 2;
  // Rounding up gives at most `half` chunks of at most two pairs each. With 1000 points and a
  // budget of 100, half is 50 and chunk is (1000 + 49) / 50 = 20, so 50 chunks yield up to 100
  // pairs.
  const std::size_t chunk = (points.size() + half - 1) / half;
  std::vector<TimedPair> out;
  out.reserve(2 * half);
  for (std::size_t begin = 0; begin < points.size(); begin += chunk) {
    const std::size_t end = std::min(points.size(), begin + chunk);
    std::size_t a = begin;
    std::size_t b = begin;
    for (std::size_t i = begin; i < end; ++i) {
      // Among equal values the later pair wins.
      if (std::strong_order(points[i].first, points[a].first) >= 0) a = i;
      // In the total order a positive NaN ranks above every number, so it becomes its chunk's
      // peak.
      if (std::strong_order(points[i].second, points[b].second) >= 0) b = i;
    }
    const TimedPair& peak_a = points[a];
    const TimedPair& peak_b = points[b];
    if (peak_a.time_ms == peak_b.time_ms) {
      out.push_back(peak_a);
    } else if (peak_a.time_ms < peak_b.time_ms) {
      out.push_back(peak_a);
      out.push_back(peak_b);
    } else {
      out.push_back(peak_b);
      out.push_back(peak_a);
    }
  }
  return out;
}

// [SECTION] View rows

std::uint8_t pod_state_class(std::string_view state) {
  if (state == "Failed" || state == "Waiting") return 3;
  if (state == "Pending" || state == "NotReady") return 2;
  // The match is exact: "unknown" is class 1, while "Unknown" falls through to 0.
  if (state == "unknown") return 1;
  return 0;
}

bool order_state_legend(std::string_view a, std::string_view b) {
  const std::uint8_t ca = pod_state_class(a);
  const std::uint8_t cb = pod_state_class(b);
  if (ca != cb) return ca > cb;
  return a < b;
}

// Missing usage counts as 0, so a node without usage figures is ranked by its reserved CPU alone.
// Ratios of 0.5, 0.75 and 0.9 give 0.9.
double node_pressure(const NodeStatusRow& node) {
  const double cpu = ratio_or_zero(node.cpu_used_millicores, node.cpu_allocatable_millicores);
  const double memory = ratio_or_zero(node.memory_used_bytes, node.memory_allocatable_bytes);
  const double reserved =
      ratio_or_zero(node.cpu_requested_millicores, node.cpu_allocatable_millicores);
  return larger(larger(cpu, memory), reserved);
}

void sort_rows_by_pressure(std::vector<const NodeStatusRow*>& nodes) {
  // Each pressure is computed once, not on every comparison, and the sorted pointers are then
  // written back over `nodes`.
  std::vector<std::pair<double, const NodeStatusRow*>> keyed;
  keyed.reserve(nodes.size());
  for (const NodeStatusRow* node : nodes) keyed.emplace_back(node_pressure(*node), node);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) > 0;
  });
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = keyed[i].second;
}

std::optional<std::int64_t> event_time_ms(const DiagnosisEvent& event) {
  // The fallback applies only when last_seen is absent. If it is present but unreadable,
  // first_seen is not tried and the event has no time.
  const std::optional<std::string>& text = event.last_seen ? event.last_seen : event.first_seen;
  if (!text) return std::nullopt;
  return rfc3339_ms(*text);
}

void sort_events_by_column(std::vector<const DiagnosisEvent*>& events, EventSortColumn column,
                           bool descending) {
  // Every column needs the parsed time, either as its key or to break ties, so it is parsed once
  // per event.
  std::vector<std::pair<std::optional<std::int64_t>, const DiagnosisEvent*>> keyed;
  keyed.reserve(events.size());
  for (const DiagnosisEvent* event : events) keyed.emplace_back(event_time_ms(*event), event);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    const DiagnosisEvent& a = *x.second;
    const DiagnosisEvent& b = *y.second;
    std::strong_ordering order = std::strong_ordering::equal;
    switch (column) {
      case EventSortColumn::Time:
        // Without a time first when ascending.
        order = newest_first_order(y.first, x.first);
        break;
      case EventSortColumn::Reason:
        order = a.reason <=> b.reason;
        break;
      case EventSortColumn::Object:
        order = a.object <=> b.object;
        break;
      case EventSortColumn::Count:
        order = a.count <=> b.count;
        break;
    }
    // `descending` turns round the chosen column only, not the tie-break below.
    if (order != 0) return descending ? order > 0 : order < 0;
    // Ties go newest first in both directions, with events lacking a time last. Events that tie
    // here too keep their input order.
    return newest_first_order(x.first, y.first) < 0;
  });
  for (std::size_t i = 0; i < events.size(); ++i) events[i] = keyed[i].second;
}

bool order_check_rules(const RuleHistory& a, const RuleHistory& b) {
  // Objects without the `current` flag add nothing, so a rule with 2 current objects out of 2 goes
  // before one with 1 out of 9.
  const auto current = [](const RuleHistory& rule) {
    return std::count_if(rule.objects.begin(), rule.objects.end(),
                         [](const FailingObject& object) { return object.current; });
  };
  const auto ca = current(a);
  const auto cb = current(b);
  if (ca != cb) return ca > cb;
  if (a.failed_cycles != b.failed_cycles) return a.failed_cycles > b.failed_cycles;
  return a.name < b.name;
}

bool order_saturation_rows(double peak_a, double peak_b) {
  return std::strong_order(peak_a, peak_b) > 0;
}

namespace {

double usage_ratio(const SizingPoint& point) {
  // The lower bound keeps the divisor above zero, so usage 0 over request 0 gives 0 and not a NaN.
  return point.usage / std::max(point.request, std::numeric_limits<double>::min());
}

// Callers collect positions in ascending order, so points of equal ratio stay in the order of
// `points`.
std::vector<std::size_t> by_usage_ratio(const std::vector<SizingPoint>& points,
                                        std::vector<std::size_t> positions, bool descending) {
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    const auto order = std::strong_order(usage_ratio(points[a]), usage_ratio(points[b]));
    return descending ? order > 0 : order < 0;
  });
  return positions;
}

}  // namespace

// With a request of 100, a usage of 200 gives exactly 2 and is taken, while 199 is not. Points
// without a request are left out, as their ratio would be enormous and lead the list.
std::vector<std::size_t> order_over_request_points(const std::vector<SizingPoint>& points) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].request > 0 && usage_ratio(points[i]) >= 2) positions.push_back(i);
  return by_usage_ratio(points, std::move(positions), true);
}

// Usage 30 of 100 gives 0.3 and goes before 0.9. The two conditions together imply a positive
// request. Points from 1 up to below 2 are in neither list.
std::vector<std::size_t> order_under_request_points(const std::vector<SizingPoint>& points) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].usage > 0 && points[i].usage < points[i].request) positions.push_back(i);
  return by_usage_ratio(points, std::move(positions), false);
}

std::vector<std::pair<std::string, std::string>> top_pressure_nodes(
    const ClusterDiagnostics& report) {
  std::vector<const NodeStatusRow*> nodes;
  for (const NodeStatusRow& node : report.nodes) nodes.push_back(&node);
  sort_rows_by_pressure(nodes);
  // The cut must follow the sort, or it would keep the first nodes of the report instead of the
  // most loaded. The names are then copied, so the result does not depend on the report's
  // lifetime.
  if (nodes.size() > pressure_node_cap) nodes.resize(pressure_node_cap);
  std::vector<std::pair<std::string, std::string>> out;
  for (const NodeStatusRow* node : nodes) out.emplace_back(node->context, node->name);
  return out;
}

std::string occurrence_text(Language language, const DiagnosisEvent& event, std::int64_t now_ms) {
  std::optional<std::string_view> last_seen;
  if (event.last_seen) last_seen = *event.last_seen;
  // The count is shown as it is, without the minimum of 1 that warning_reason_groups applies. A
  // missing last-seen time appears as a dash and an unreadable one as its own text.
  return i18n::tr_plural(language, "diagOccurrenceCount", event.count) + ", " +
         format_relative_age(language, last_seen, now_ms);
}

namespace {

bool same_kind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      // Unlike std::tolower, this does not depend on the locale and accepts any byte; bytes
      // outside A to Z must match exactly.
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> lookup_named_entry_text(
    const std::vector<TopologyNode>& nodes,
    const std::optional<std::vector<std::optional<std::pair<float, float>>>>& positions,
    std::string_view kind, std::optional<std::string_view> namespace_name, std::string_view name) {
  if (!positions) return std::nullopt;
  const bool wants_namespace = namespace_name && !namespace_name->empty();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TopologyNode& node = nodes[i];
    if (node.name != name || !same_kind(node.kind, kind)) continue;
    const bool has_namespace = node.namespace_name && !node.namespace_name->empty();
    // Past this check either both sides have a namespace or neither has, which is why the next
    // line can dereference both.
    if (has_namespace != wants_namespace) continue;
    if (has_namespace && *node.namespace_name != *namespace_name) continue;
    // A matching node without a position does not end the search, so a later placed one can still
    // be returned. The size test covers a `positions` list shorter than `nodes`.
    if (i >= positions->size() || !(*positions)[i]) continue;
    return node.id;
  }
  return std::nullopt;
}

}  // namespace tarvelin::core

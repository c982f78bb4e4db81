#pragma once

// The fixed orders of the diagnosis lists. Each is a strict less-than for a
// stable sort: texts byte by byte (a prefix first), floating-point keys by
// the IEEE 754 total order so that a NaN never breaks the sort, creation
// times parsed to whole milliseconds, last-seen and `at` texts compared as
// texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnosis/diag_texts.hpp"
#include "core/diagnosis/findings.hpp"
#include "core/graph/graph_records.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::core {

// [SECTION] Findings

// Severity (critical first), then age (youngest first), then name.
bool order_workload_problems(const WorkloadProblem& a, const WorkloadProblem& b);

// Newest creation first; a record without a readable time after every one with.
bool order_jobs_newest_first(const JobFacts& a, const JobFacts& b);
bool order_job_pods(const PodFacts& a, const PodFacts& b);

// The Jobs of one context, namespace and owning CronJob, in report order.
struct CronJobGroup {
  std::string_view context;
  std::string_view namespace_name;
  std::string_view cron_job;
  std::vector<const JobFacts*> jobs;  // never empty
};

// By the name of the group's first Job.
bool order_cronjob_groups(const CronJobGroup& a, const CronJobGroup& b);

// One reason of the Warning events with its events, newest first.
struct ReasonGroup {
  std::string reason;
  std::vector<const DiagnosisEvent*> events;
  std::optional<std::string> last_seen;  // the greatest of its events'
  std::int64_t total = 0;                // counts below 1 count as 1
};

bool order_reason_events(const DiagnosisEvent& a, const DiagnosisEvent& b);
bool order_reason_groups(const ReasonGroup& a, const ReasonGroup& b);

// Warning events grouped by reason, events and groups in their orders.
std::vector<ReasonGroup> warning_reason_groups(const std::vector<DiagnosisEvent>& events);

bool order_timeline_marks(const TimelineMark& a, const TimelineMark& b);
// `at` text descending.
bool order_timeline_entries(const StoredTimelineEntry& a, const StoredTimelineEntry& b);

struct TimedPair {
  std::int64_t time_ms = 0;
  double first = 0;   // CPU millicores
  double second = 0;  // memory bytes

  friend bool operator==(const TimedPair&, const TimedPair&) = default;
};

bool order_metric_points(const TimedPair& a, const TimedPair& b);

// Points of every series whose time parses, oldest first (stable).
std::vector<TimedPair> metric_points(const std::vector<MetricSeries>& series);

// At most 2 x (budget / 2) pairs keeping each chunk's peaks of both values.
std::vector<TimedPair> downsample_points(std::vector<TimedPair> points, std::size_t budget);

// [SECTION] View rows

// "Failed"/"Waiting" 3, "Pending"/"NotReady" 2, "unknown" 1, any other 0.
std::uint8_t pod_state_class(std::string_view state);

// Worst class first, then the text.
bool order_state_legend(std::string_view a, std::string_view b);

// The largest of used CPU, used memory and reserved CPU over allocatable.
double node_pressure(const NodeStatusRow& node);
// Highest pressure first; stable, so equal nodes keep the report's order.
void sort_rows_by_pressure(std::vector<const NodeStatusRow*>& nodes);

enum class EventSortColumn : std::uint8_t { Time, Reason, Object, Count };

// Last-seen, else first-seen, as whole milliseconds; none when unreadable.
std::optional<std::int64_t> event_time_ms(const DiagnosisEvent& event);

void sort_events_by_column(std::vector<const DiagnosisEvent*>& events, EventSortColumn column,
                           bool descending);

// Most objects failing now, then failed cycles, then name.
bool order_check_rules(const RuleHistory& a, const RuleHistory& b);

// Highest peak first (the saturation rows), by the total order.
bool order_saturation_rows(double peak_a, double peak_b);

// The sizing chart's labels: points using at least twice their requests,
// usage / max(requests, smallest normal) descending; points using less than
// their requests, that ratio ascending. Positions into `points`; stable.
std::vector<std::size_t> order_over_request_points(const std::vector<SizingPoint>& points);
std::vector<std::size_t> order_under_request_points(const std::vector<SizingPoint>& points);

// The 24 nodes under most pressure, as (context, name); ties keep report order.
std::vector<std::pair<std::string, std::string>> top_pressure_nodes(
    const ClusterDiagnostics& report);

inline constexpr std::size_t pressure_node_cap = 24;

// [SECTION] Small cells

// "{count} occurrence(s), {age}": the event's own count, then its relative
// last-seen time; the separator is the same in every language.
std::string occurrence_text(Language language, const DiagnosisEvent& event, std::int64_t now_ms);

// The id of the first placed map node of that kind (ASCII letters compared
// regardless of case), namespace (empty counts as none) and name.
// `positions`: none while there is no layout, else one entry per node.
std::optional<std::string> lookup_named_entry_text(
    const std::vector<TopologyNode>& nodes,
    const std::optional<std::vector<std::optional<std::pair<float, float>>>>& positions,
    std::string_view kind, std::optional<std::string_view> namespace_name, std::string_view name);

}  // namespace tarvelin::core

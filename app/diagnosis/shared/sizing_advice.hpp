#pragma once

// The pure part of the sizing history: each pod's verdict and recommended
// resources from its long-window usage, its workload's week-over-week trend
// and memory growth, the order of the table, and the texts of the detail
// and the table (the resources snippet, the recommendation cell). No I/O, no
// state; the drawing lives in sizing_history.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"
#include "core/diagnosis/diagnostics_pods.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::app {

// [SECTION] Verdict and recommendation

// The numeric values order the table's Verdict column.
enum class SizingVerdict : std::uint8_t {
  NearLimit = 0,
  Under = 1,
  NoLimit = 2,
  Over = 3,
  Fine = 4,
  NotEnough = 5,
};

std::string_view sizing_verdict_label_key(SizingVerdict verdict);
std::string_view sizing_verdict_why_key(SizingVerdict verdict);

struct SizingRecommendation {
  double cpu_request_millicores = 0;
  double memory_request_bytes = 0;
  double memory_limit_bytes = 0;
  friend bool operator==(const SizingRecommendation&, const SizingRecommendation&) = default;
};

// Borrows the row and the sizing: it lives no longer than both.
struct SizingAdvice {
  SizingVerdict verdict = SizingVerdict::NotEnough;
  std::optional<SizingRecommendation> recommendation;  // none exactly for NotEnough
  double cpu_freed_millicores = 0;
  double memory_freed_bytes = 0;
  const core::PodStatusRow* row = nullptr;
  const core::PodSizing* sizing = nullptr;
};

// Whole seconds from first to last measurement; 0 when either does not
// parse or the span is negative.
std::int64_t span_seconds(const core::PodSizing& sizing);

// x divided by the step, rounded up, times the step, then at least `floor`.
double round_up_to_step(double x, double step, double floor);

SizingAdvice sizing_verdict(const core::PodStatusRow& row, const core::PodSizing& sizing);

// Rows that are neither Failed nor Succeeded and have sizing, in row order;
// a later sizing of one key replaces an earlier one.
std::vector<SizingAdvice> sizing_verdicts_by_pod(std::span<const core::PodStatusRow* const> rows,
                                                 const std::vector<core::PodSizing>& pods);

// [SECTION] Workload trends

struct MemoryGrowth {
  std::optional<double> days_to_limit;
  double bytes_per_day = 0;
  double today_bytes = 0;
  std::size_t day_count = 0;
};

struct WorkloadTrend {
  std::optional<double> cpu_previous_week_millicores;
  std::optional<double> cpu_this_week_millicores;
  std::optional<double> memory_previous_week_bytes;
  std::optional<double> memory_this_week_bytes;
  std::optional<double> cpu_change;
  std::optional<double> memory_change;
  std::optional<MemoryGrowth> memory_growth;
};

// The limit is the memory figure the growth runs into: a pod's limit, or a
// node's allocatable memory. Without one the growth has no days to limit.
WorkloadTrend workload_trend(const core::UsageTrend& trend, std::optional<double> limit_bytes);

// The least-squares growth of the daily memory figures, when it passes
// every test of the fit.
std::optional<MemoryGrowth> memory_growth_fit(const std::vector<core::DayUsage>& days,
                                              std::optional<double> limit_bytes);

// A pod name without the suffixes Kubernetes generates for a ReplicaSet's
// (or a similar owner's) pods: web-7d9c8b5f4d-x2k4q gives web.
std::string_view workload_base_name(std::string_view pod_name);

// The first trend of kind "Pod" of the pod's context, namespace and
// workload base name.
const core::UsageTrend* find_sizing_pod(const std::vector<core::UsageTrend>& trends,
                                        const core::PodStatusRow& row);

struct TrendCell {
  std::string text;
  Tone tone = Tone::Text;
  friend bool operator==(const TrendCell&, const TrendCell&) = default;
};

TrendCell trend_cell(Language language, const std::optional<WorkloadTrend>& trend, bool memory);

// "{label} p95 {value} ({change})".
std::string trend_figure(Language language, std::string_view label, std::optional<double> value,
                         std::optional<double> change, bool memory);
Tone trend_change_tone(std::optional<double> change);

// The growth line of the detail and its tone; none without a growth.
std::optional<TrendCell> trend_growth_line(Language language, const WorkloadTrend& trend,
                                           bool allocatable);

// [SECTION] Texts of the recommendation

// 1200 millicores as "1200m".
std::string millicores_text(double millicores);
// Whole MiB, as Gi when a multiple of 1024 from 1024 up: "384Mi", "2Gi".
std::string mebibytes_text(double bytes);
// "300m · 384Mi / 576Mi".
std::string recommendation_cell(const SizingRecommendation& recommendation);
// The resources block to paste, each line ending in a line feed; the note's
// lines come first as comments.
std::string sizing_resources_yaml(const SizingRecommendation& recommendation,
                                  const std::optional<std::string>& note);

// [SECTION] Table order

enum class SizingSortColumn : std::uint8_t {
  Pod = 0,
  CpuP95 = 1,
  CpuRequest = 2,
  MemoryP95 = 3,
  MemoryRequest = 4,
  Verdict = 5,
  Freed = 6,
};

// The first row comes before the second; equal keys by namespace and pod
// name, ascending whatever the direction.
bool compare_sizing_rows(const SizingAdvice& a, const SizingAdvice& b, std::uint8_t column,
                         bool descending, std::uint8_t resource);
void sort_sizing_rows(std::vector<SizingAdvice>& rows, std::uint8_t column, bool descending,
                      std::uint8_t resource);

// A header click: the same column flips; another becomes the column, with
// Pod and Verdict ascending and the rest descending.
void apply_sizing_sort_click(std::uint8_t column, std::uint8_t& sort_column, bool& descending);

// The Pod column's width: 0.24 W within 180 ... 360.
float sizing_pod_column_width(float width);
// The body's height: tall max(available - 30, 160), else 320.
float sizing_table_height(bool tall, float available_height);

// [SECTION] The view's counts

struct SizingTotals {
  std::size_t over = 0;
  std::size_t under = 0;
  std::size_t risk = 0;
  std::size_t short_history = 0;
  double cpu_freed_millicores = 0;
  double memory_freed_bytes = 0;
};
SizingTotals sizing_totals(const std::vector<SizingAdvice>& advice);

// Pods in view neither Failed nor Succeeded.
std::size_t running_pod_count(std::span<const core::PodStatusRow* const> rows);

// The labels of the contexts' resolutions, a label equal to its neighbour
// before it dropped, joined with ", ".
std::string_view sizing_resolution_label(Language language, std::string_view resolution);
std::string sizing_resolutions_text(
    Language language, const std::vector<std::pair<std::string, std::string>>& resolutions);

struct SizingHistoryLayout {
  float chart_width = 0;
  float chart_height = 0;
  bool side_by_side = false;
};
SizingHistoryLayout sizing_history_layout(bool tall, float width, float height);

}  // namespace tarvelin::app

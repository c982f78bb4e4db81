/*
 * Compares the measured CPU and memory use of pods with their requests and limits, and prepares
 * the results for display. sizing_verdicts_by_pod joins status rows to measurements and hands each
 * pair to sizing_verdict, whose advice then feeds the sorting, totals and YAML functions. A
 * separate path fits a line through daily memory use, adds week-on-week changes, and turns both
 * into toned texts. CPU is counted in millicores and memory in bytes, with MiB used for rounding
 * and display. The advice holds pointers to its inputs, so rows and measurements must outlive it.
 */
#include "app/diagnosis/shared/sizing_advice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "app/diagnosis/shared/diag_format.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace {

constexpr double mib = 1'048'576.0;

// Also decides what running_pod_count counts, so a pod in any other phase, such as Pending, counts
// as running.
bool phase_ended(const core::PodStatusRow& row) {
  return row.phase == "Failed" || row.phase == "Succeeded";
}

// The step is chosen from the value with its margin already added. A p95 of 80 becomes 96 and
// rounds to 100 in steps of 10, while 90 becomes 108 and rounds to 150 in steps of 50.
double cpu_step(double x) { return x <= 100 ? 10 : (x <= 1000 ? 50 : 100); }
double memory_step(double mib_value) {
  return mib_value <= 256 ? 16 : (mib_value <= 1024 ? 64 : 128);
}

// Requests are p95 plus 20 %, and the memory limit is the maximum plus 30 %, each rounded up. A
// CPU p95 of 200 gives 240, then 250. A memory p95 of 300 MiB gives 360, then 384 MiB, and a
// maximum of 320 MiB gives 416, then 448 MiB. Memory is rounded in MiB and only then turned into
// bytes. The final max keeps the limit from falling below the request, which Kubernetes would
// reject.
SizingRecommendation recommend(const core::PodSizing& sizing) {
  const double x = 1.2 * sizing.cpu_p95_millicores;
  const double y = 1.2 * sizing.memory_p95_bytes / mib;
  const double z = 1.3 * sizing.memory_max_bytes / mib;
  SizingRecommendation r;
  r.cpu_request_millicores = round_up_to_step(x, cpu_step(x), 10);
  r.memory_request_bytes = round_up_to_step(y, memory_step(y), 16) * mib;
  r.memory_limit_bytes =
      std::max(round_up_to_step(z, memory_step(z), 16) * mib, r.memory_request_bytes);
  return r;
}

// A request or limit of zero is treated like one that is not set.
bool positive(const std::optional<double>& v) { return v && *v > 0; }

// Borrows its strings, so a map keyed by it must not outlive the pods and rows the views point
// into.
struct PodKeyView {
  std::string_view context, namespace_name, name;
  friend bool operator==(const PodKeyView&, const PodKeyView&) = default;
};
struct PodKeyHash {
  std::size_t operator()(const PodKeyView& k) const {
    // The multipliers make the hash depend on which field a string is in; with a plain XOR, a
    // namespace and a pod of the same name would cancel out.
    const std::hash<std::string_view> h;
    return h(k.context) ^ (h(k.namespace_name) * 31) ^ (h(k.name) * 1'000'003);
  }
};

// The characters Kubernetes uses for generated name suffixes: no vowels, no y, and no 0, 1 or 3.
// all_generated is true for an empty part, so callers check the length themselves.
constexpr std::string_view generated_alphabet = "bcdfghjklmnpqrstvwxz2456789";
bool all_generated(std::string_view part) {
  return std::ranges::all_of(
      part, [](char c) { return generated_alphabet.find(c) != std::string_view::npos; });
}

std::string whole_days(double days) {
  return std::to_string(static_cast<long long>(std::llround(days)));
}

// IEEE 754 total order of two doubles, as -1, 0, 1.
int total_order(double a, double b) {
  // Flipping the lower 63 bits of a negative value makes larger magnitudes sort lower, so the keys
  // compare as plain integers: -0.0 maps to -1 and 0.0 to 0. NaN gets a fixed place too, where a
  // comparison with < would break the ordering a sort needs.
  auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
  };
  const auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Compares bytes without regard to locale, so "B" comes before "a".
int byte_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string_view sizing_verdict_label_key(SizingVerdict verdict) {
  switch (verdict) {
    case SizingVerdict::NearLimit:
      return "sizingVerdictNearLimit";
    case SizingVerdict::Under:
      return "sizingVerdictUnder";
    case SizingVerdict::NoLimit:
      return "sizingVerdictNoLimit";
    case SizingVerdict::Over:
      return "sizingVerdictOver";
    case SizingVerdict::Fine:
      return "sizingVerdictFine";
    case SizingVerdict::NotEnough:
      return "sizingVerdictNotEnough";
  }
  // Reached only for a value outside the enumerators; it falls back to the Fine text, as the
  // function below does.
  return "sizingVerdictFine";
}

std::string_view sizing_verdict_why_key(SizingVerdict verdict) {
  switch (verdict) {
    case SizingVerdict::NearLimit:
      return "sizingWhyNearLimit";
    case SizingVerdict::Under:
      return "sizingWhyUnder";
    case SizingVerdict::NoLimit:
      return "sizingWhyNoLimit";
    case SizingVerdict::Over:
      return "sizingWhyOver";
    case SizingVerdict::Fine:
      return "sizingWhyFine";
    case SizingVerdict::NotEnough:
      return "sizingWhyNotEnough";
  }
  return "sizingWhyFine";
}

// Counts whole elapsed seconds, borrowing one when the nanoseconds run backwards: 10.9 s to 12.1 s
// gives 12 - 10 - 1 = 1. An unreadable time or a reversed pair gives 0, which sizing_verdict
// treats as too little history.
std::int64_t span_seconds(const core::PodSizing& sizing) {
  const auto first = platform::text::rfc3339_instant(sizing.first_at);
  const auto last = platform::text::rfc3339_instant(sizing.last_at);
  if (!first || !last) return 0;
  const std::int64_t s =
      last->seconds - first->seconds - (last->nanoseconds < first->nanoseconds ? 1 : 0);
  return std::max<std::int64_t>(s, 0);
}

// An exact multiple of the step stays as it is, and zero is raised to `floor`, which here is the
// smallest result allowed. The step must not be zero.
double round_up_to_step(double x, double step, double floor) {
  return std::max(std::ceil(x / step) * step, floor);
}

SizingAdvice sizing_verdict(const core::PodStatusRow& row, const core::PodSizing& sizing) {
  SizingAdvice advice;
  advice.row = &row;
  advice.sizing = &sizing;
  // Less than one day of measurements returns early, without a recommendation.
  if (span_seconds(sizing) < 86'400) {
    advice.verdict = SizingVerdict::NotEnough;
    return advice;
  }
  const SizingRecommendation r = recommend(sizing);
  advice.recommendation = r;
  // The freed amounts are worked out whatever the verdict turns out to be. They are clamped at
  // zero, so a request below the recommendation never counts as negative savings.
  if (row.cpu_request_millicores)
    advice.cpu_freed_millicores =
        std::max(*row.cpu_request_millicores - r.cpu_request_millicores, 0.0);
  if (row.memory_request_bytes)
    advice.memory_freed_bytes = std::max(*row.memory_request_bytes - r.memory_request_bytes, 0.0);

  const auto& cpu = row.cpu_request_millicores;
  const auto& memory = row.memory_request_bytes;
  const auto& limit = row.memory_limit_bytes;
  // The first match wins, so the order is the priority: a memory maximum of 470 MiB under a 512
  // MiB limit passes 460.8 and is NearLimit even with no CPU request. The Under tests must also
  // come before the Over tests, which read the requests without checking that they are set. Over
  // needs both a request above twice the p95 and a worthwhile saving, at least 100 millicores or
  // 128 MiB. A 100m request with a p95 of 10m would free only 80m, so it is not Over.
  if (positive(limit) && sizing.memory_max_bytes >= 0.9 * *limit)
    advice.verdict = SizingVerdict::NearLimit;
  else if (!positive(cpu) || sizing.cpu_p95_millicores > *cpu)
    advice.verdict = SizingVerdict::Under;
  else if (!positive(memory) || *memory < sizing.memory_p95_bytes)
    advice.verdict = SizingVerdict::Under;
  else if (!positive(limit))
    advice.verdict = SizingVerdict::NoLimit;
  else if (*cpu > 2 * sizing.cpu_p95_millicores && *cpu - r.cpu_request_millicores >= 100)
    advice.verdict = SizingVerdict::Over;
  else if (*memory > 2 * sizing.memory_p95_bytes &&
           *memory - r.memory_request_bytes >= 134'217'728.0)
    advice.verdict = SizingVerdict::Over;
  else
    advice.verdict = SizingVerdict::Fine;
  return advice;
}

std::vector<SizingAdvice> sizing_verdicts_by_pod(std::span<const core::PodStatusRow* const> rows,
                                                 const std::vector<core::PodSizing>& pods) {
  std::unordered_map<PodKeyView, const core::PodSizing*, PodKeyHash> by_key;
  by_key.reserve(pods.size());
  // If two measurements share a key, the later one replaces the earlier.
  for (const core::PodSizing& p : pods) by_key[{p.context, p.namespace_name, p.pod}] = &p;
  std::vector<SizingAdvice> out;
  for (const core::PodStatusRow* row : rows) {
    if (phase_ended(*row)) continue;
    const auto it = by_key.find({row->context, row->namespace_name, row->name});
    // A pod without measurements gets no entry, so the result may be shorter than the rows; it
    // keeps their order.
    if (it == by_key.end()) continue;
    out.push_back(sizing_verdict(*row, *it->second));
  }
  return out;
}

// [SECTION] Trends

std::optional<MemoryGrowth> memory_growth_fit(const std::vector<core::DayUsage>& days,
                                              std::optional<double> limit_bytes) {
  const std::size_t n = days.size();
  // At least seven entries are needed, which also keeps count - 2 below positive. Entries are
  // counted, not calendar days, and their order does not matter.
  if (n < 7) return std::nullopt;
  double sum_x = 0, sum_y = 0;
  for (const core::DayUsage& d : days) {
    // Days are negated so that time runs forwards and today is x = 0, which makes the intercept
    // the fitted value for today. Seven days rising from 100 to 160 MiB in steps of 10 give a
    // slope of 10 MiB and an intercept of 160 MiB.
    sum_x += -static_cast<double>(d.days_ago);
    sum_y += d.memory_p95_bytes;
  }
  const double count = static_cast<double>(n);
  const double mean_x = sum_x / count, mean_y = sum_y / count;
  double sxx = 0, syy = 0, sxy = 0;
  for (const core::DayUsage& d : days) {
    const double dx = -static_cast<double>(d.days_ago) - mean_x;
    const double dy = d.memory_p95_bytes - mean_y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // If all entries fall on the same day, no slope can be computed.
  if (sxx == 0) return std::nullopt;
  const double slope = sxy / sxx;
  const double intercept = mean_y - slope * mean_x;
  double ss_res = 0;
  for (const core::DayUsage& d : days) {
    const double e = d.memory_p95_bytes - (slope * -static_cast<double>(d.days_ago) + intercept);
    ss_res += e * e;
  }
  // Written as a negation so that a NaN slope is rejected too.
  if (!(slope > 0)) return std::nullopt;
  if (syy == 0) return std::nullopt;
  // The line must explain at least half of the variance. The zero test above guards this division.
  if (1 - ss_res / syy < 0.5) return std::nullopt;
  // The squared standard error of the slope. The slope must be at least three standard errors; a
  // perfect fit has an error of zero and skips the test, which would divide by zero.
  const double v = ss_res / (count - 2) / sxx;
  if (v != 0 && slope / std::sqrt(v) < 3) return std::nullopt;
  // Growth also has to matter in size: at least 0.5 % of the mean per day and never under 1 MiB. A
  // mean of 1000 MiB needs 5 MiB a day, a mean of 100 MiB needs 1 MiB.
  if (slope < std::max(0.005 * mean_y, mib)) return std::nullopt;
  MemoryGrowth growth{.days_to_limit = std::nullopt,
                      .bytes_per_day = slope,
                      .today_bytes = intercept,
                      .day_count = n};
  if (limit_bytes && *limit_bytes > 0) {
    // From 400 MiB today at 8 MiB a day, a 512 MiB limit is 14 days away. A fitted value already
    // past the limit gives 0, and anything beyond a year is left unset.
    const double d = std::max((*limit_bytes - intercept) / slope, 0.0);
    if (d <= 365) growth.days_to_limit = d;
  }
  return growth;
}

WorkloadTrend workload_trend(const core::UsageTrend& trend, std::optional<double> limit_bytes) {
  WorkloadTrend out;
  if (trend.previous_week) {
    out.cpu_previous_week_millicores = trend.previous_week->cpu_p95_millicores;
    out.memory_previous_week_bytes = trend.previous_week->memory_p95_bytes;
  }
  if (trend.this_week) {
    out.cpu_this_week_millicores = trend.this_week->cpu_p95_millicores;
    out.memory_this_week_bytes = trend.this_week->memory_p95_bytes;
  }
  // The change is a fraction, so 100 to 120 gives 0.2. A missing week or an earlier value of zero
  // gives no change, since there is nothing to divide by.
  const auto change = [](std::optional<double> before, std::optional<double> now) {
    std::optional<double> c;
    if (before && now && *before > 0) c = *now / *before - 1;
    return c;
  };
  out.cpu_change = change(out.cpu_previous_week_millicores, out.cpu_this_week_millicores);
  out.memory_change = change(out.memory_previous_week_bytes, out.memory_this_week_bytes);
  out.memory_growth = memory_growth_fit(trend.days, limit_bytes);
  return out;
}

// Strips the suffixes Kubernetes generates: "web-7d9f8c6b5-x2x4z" becomes "web",
// "node-agent-x2x4z" becomes "node-agent" because "agent" has vowels, and "web-0" stays whole. The
// result is a view into `name` and lives no longer than it.
std::string_view workload_base_name(std::string_view name) {
  const std::size_t i = name.rfind('-');
  if (i == std::string_view::npos) return name;
  const std::string_view last = name.substr(i + 1);
  if (last.size() != 5 || !all_generated(last)) return name;
  // With the dash at position 0, i - 1 would wrap round to npos and the search would find the same
  // dash again.
  const std::size_t j = i == 0 ? std::string_view::npos : name.rfind('-', i - 1);
  if (j == std::string_view::npos) return name.substr(0, i);
  const std::string_view middle = name.substr(j + 1, i - j - 1);
  if (!middle.empty() && middle.size() <= 10 && all_generated(middle)) return name.substr(0, j);
  return name.substr(0, i);
}

// Looks up the trend by base name, so pods that differ only in their generated suffix share one.
// The first match is returned as a pointer into `trends`, or null if there is none.
const core::UsageTrend* find_sizing_pod(const std::vector<core::UsageTrend>& trends,
                                        const core::PodStatusRow& row) {
  const std::string_view base = workload_base_name(row.name);
  for (const core::UsageTrend& t : trends) {
    if (t.kind == "Pod" && t.context == row.context && t.namespace_name == row.namespace_name &&
        t.name == base)
      return &t;
  }
  return nullptr;
}

Tone trend_change_tone(std::optional<double> change) {
  if (!change) return Tone::Weak;
  // Only a rise of 25 % or more warns; a fall of any size keeps the normal tone.
  return *change > 0 && std::abs(*change) >= 0.25 ? Tone::Warning : Tone::Text;
}

TrendCell trend_cell(Language language, const std::optional<WorkloadTrend>& trend, bool memory) {
  if (!trend) return {"\u2014", Tone::Weak};
  // For memory, a detected growth takes precedence over the weekly change.
  if (memory && trend->memory_growth) {
    const MemoryGrowth& g = *trend->memory_growth;
    TrendCell cell{
        tr_format(tr(language, "trendsCellGrowth"), {{"rate", format_bytes(g.bytes_per_day)}}),
        Tone::Warning};
    if (g.days_to_limit) {
      cell.text += " \u00b7 ";
      cell.text +=
          tr_format(tr(language, "trendsCellLimit"), {{"days", whole_days(*g.days_to_limit)}});
      // Compares the unrounded value, so 13.6 days is shown as 14 and still gets the Bad tone.
      if (*g.days_to_limit < 14) cell.tone = Tone::Bad;
    }
    return cell;
  }
  const std::optional<double>& change = memory ? trend->memory_change : trend->cpu_change;
  if (!change) return {std::string(tr(language, "trendsNoPrevious")), Tone::Weak};
  return {format_change_percent(*change), trend_change_tone(change)};
}

std::string trend_figure(Language language, std::string_view label, std::optional<double> value,
                         std::optional<double> change, bool memory) {
  const std::string value_text = memory ? format_bytes(value) : format_cpu_cores(value);
  const std::string change_text =
      change ? format_change_percent(*change) : std::string(tr(language, "trendsNoPrevious"));
  return tr_format(tr(language, "trendsFigure"),
                   {{"label", label}, {"value", value_text}, {"change", change_text}});
}

std::optional<TrendCell> trend_growth_line(Language language, const WorkloadTrend& trend,
                                           bool allocatable) {
  if (!trend.memory_growth) return std::nullopt;
  const MemoryGrowth& g = *trend.memory_growth;
  TrendCell line{tr_format(tr(language, "trendsGrowing"), {{"rate", format_bytes(g.bytes_per_day)},
                                                           {"days", std::to_string(g.day_count)}}),
                 Tone::Warning};
  if (g.days_to_limit) {
    line.text += ", ";
    // Below one day a fixed text replaces the day count; this includes 0, where the fit is already
    // past the limit. `allocatable` changes only the wording, not the figure.
    if (*g.days_to_limit < 1)
      line.text += tr(language, allocatable ? "trendsAtAllocatable" : "trendsAtLimit");
    else
      line.text +=
          tr_format(tr(language, allocatable ? "trendsReachesAllocatable" : "trendsReachesLimit"),
                    {{"days", whole_days(*g.days_to_limit)}});
    if (*g.days_to_limit < 14) line.tone = Tone::Bad;
  }
  return line;
}

// [SECTION] Texts

std::string millicores_text(double millicores) {
  return std::to_string(static_cast<long long>(std::llround(millicores))) + "m";
}

std::string mebibytes_text(double bytes) {
  const long long n = std::llround(bytes / mib);
  // Gi is used only for whole gibibytes: 2048 MiB gives "2Gi" but 1536 MiB stays "1536Mi", so no
  // precision is lost.
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + "Gi";
  return std::to_string(n) + "Mi";
}

std::string recommendation_cell(const SizingRecommendation& r) {
  return millicores_text(r.cpu_request_millicores) + " \u00b7 " +
         mebibytes_text(r.memory_request_bytes) + " / " + mebibytes_text(r.memory_limit_bytes);
}

std::string sizing_resources_yaml(const SizingRecommendation& r,
                                  const std::optional<std::string>& note) {
  std::string out;
  if (note) {
    std::string_view rest = *note;
    // Each line of the note gets its own "# ", so a line break cannot push note text into the YAML
    // itself. Blank lines are kept as empty comments, and a final line break adds no extra line.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out += "# ";
      out += line;
      out += '\n';
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  // Only memory gets a limit; no CPU limit is written.
  out += "resources:\n  requests:\n    cpu: " + millicores_text(r.cpu_request_millicores) +
         "\n    memory: " + mebibytes_text(r.memory_request_bytes) +
         "\n  limits:\n    memory: " + mebibytes_text(r.memory_limit_bytes) + "\n";
  return out;
}

// [SECTION] Order

bool compare_sizing_rows(const SizingAdvice& a, const SizingAdvice& b, std::uint8_t column,
                         bool descending, std::uint8_t resource) {
  const auto by_name = [&] {
    const int ns = byte_order(a.row->namespace_name, b.row->namespace_name);
    return ns != 0 ? ns : byte_order(a.row->name, b.row->name);
  };
  int order = 0;
  switch (static_cast<SizingSortColumn>(column)) {
    case SizingSortColumn::Pod:
      order = by_name();
      break;
    case SizingSortColumn::CpuP95:
      order = total_order(a.sizing->cpu_p95_millicores, b.sizing->cpu_p95_millicores);
      break;
    case SizingSortColumn::CpuRequest:
      // A missing request sorts as zero.
      order = total_order(a.row->cpu_request_millicores.value_or(0),
                          b.row->cpu_request_millicores.value_or(0));
      break;
    case SizingSortColumn::MemoryP95:
      order = total_order(a.sizing->memory_p95_bytes, b.sizing->memory_p95_bytes);
      break;
    case SizingSortColumn::MemoryRequest:
      order = total_order(a.row->memory_request_bytes.value_or(0),
                          b.row->memory_request_bytes.value_or(0));
      break;
    case SizingSortColumn::Verdict:
      // Sorts by the order in which the enumerators are declared, so reordering SizingVerdict
      // changes the table.
      order = static_cast<int>(a.verdict) - static_cast<int>(b.verdict);
      break;
    case SizingSortColumn::Freed:
      order = resource == 0 ? total_order(a.cpu_freed_millicores, b.cpu_freed_millicores)
                            : total_order(a.memory_freed_bytes, b.memory_freed_bytes);
      break;
  }
  if (order != 0) return descending ? order > 0 : order < 0;
  // Ties are broken by ascending name even in a descending sort, as is a column number that
  // matches no case.
  return by_name() < 0;
}

void sort_sizing_rows(std::vector<SizingAdvice>& rows, std::uint8_t column, bool descending,
                      std::uint8_t resource) {
  // The context is not compared, so pods with the same namespace and name in different contexts
  // keep their incoming order.
  std::ranges::stable_sort(rows, [&](const SizingAdvice& a, const SizingAdvice& b) {
    return compare_sizing_rows(a, b, column, descending, resource);
  });
}

void apply_sizing_sort_click(std::uint8_t column, std::uint8_t& sort_column, bool& descending) {
  if (column == sort_column) {
    descending = !descending;
    return;
  }
  sort_column = column;
  const auto c = static_cast<SizingSortColumn>(column);
  // A newly chosen column starts with the largest figures first, except for the pod name and the
  // verdict, which start ascending.
  descending = c != SizingSortColumn::Pod && c != SizingSortColumn::Verdict;
}

float sizing_pod_column_width(float width) { return std::clamp(0.24f * width, 180.0f, 360.0f); }

float sizing_table_height(bool tall, float available_height) {
  return tall ? std::max(available_height - 30, 160.0f) : 320.0f;
}

// [SECTION] Counts

SizingTotals sizing_totals(const std::vector<SizingAdvice>& advice) {
  SizingTotals t;
  for (const SizingAdvice& a : advice) {
    switch (a.verdict) {
      case SizingVerdict::Over:
        ++t.over;
        break;
      case SizingVerdict::Under:
        ++t.under;
        break;
      case SizingVerdict::NearLimit:
      case SizingVerdict::NoLimit:
        // A pod near its limit and one with no limit are counted together as risk.
        ++t.risk;
        break;
      case SizingVerdict::NotEnough:
        ++t.short_history;
        break;
      case SizingVerdict::Fine:
        break;
    }
    // Summed for every verdict: a pod judged Fine with a 300m request and a 250m recommendation
    // still adds 50m.
    t.cpu_freed_millicores += a.cpu_freed_millicores;
    t.memory_freed_bytes += a.memory_freed_bytes;
  }
  return t;
}

std::size_t running_pod_count(std::span<const core::PodStatusRow* const> rows) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rows, [](const core::PodStatusRow* r) { return !phase_ended(*r); }));
}

std::string_view sizing_resolution_label(Language language, std::string_view resolution) {
  if (resolution == "raw") return tr(language, "sizingResolutionRaw");
  if (resolution == "5m") return tr(language, "sizingResolution5m");
  if (resolution == "1h") return tr(language, "sizingResolution1h");
  return tr(language, "sizingResolutionLocal");
}

std::string sizing_resolutions_text(
    Language language, const std::vector<std::pair<std::string, std::string>>& resolutions) {
  std::string out;
  std::optional<std::string_view> previous;
  for (const auto& [context, resolution] : resolutions) {
    const std::string_view label = sizing_resolution_label(language, resolution);
    // Only neighbouring repeats are merged, so the result depends on the order of the contexts.
    // Labels are compared, not resolutions, so different unknown resolutions merge as well.
    if (previous == label) continue;
    if (previous) out += ", ";
    out += label;
    previous = label;
  }
  return out;
}

SizingHistoryLayout sizing_history_layout(bool tall, float width, float height) {
  SizingHistoryLayout l;
  if (!tall) {
    l.chart_height = 260;
    l.chart_width = std::clamp(width, 280.0f, 720.0f);
    return l;
  }
  l.chart_height = std::max(0.42f * height, 240.0f);
  l.side_by_side = width >= 1100;
  // At a width of 1200 the chart gets 1200 - 380 - 12 = 808; below 1100 it takes the full width.
  l.chart_width = l.side_by_side ? width - 380 - 12 : width;
  return l;
}

}  // namespace tarvelin::app

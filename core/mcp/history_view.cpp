/*
 * Turns history rows into the JSON the model reads, one function per view. Each answer carries a
 * coverage sentence, so that a gap in recording is not read as a quiet period. Long inputs are cut
 * down: metric points are thinned and pods are ranked and limited, with a note or a truncated
 * member saying so. The functions do no reading of their own and expect rows and samples in time
 * order where they take the last one.
 */
#include "core/mcp/history_view.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/mcp/exec.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// Rounds to the nearest tenth: 12.34 becomes 123.4, then 123, then 12.3.
double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

// Seconds outside the accepted range, or ones the formatter returns no text for, are given as a
// plain number, so the result is never empty.
std::string history_time_text(std::int64_t seconds) {
  if (seconds < -377705023201 || seconds > 253402207200) return std::to_string(seconds);
  std::string text = platform::text::rfc3339_z({seconds, 0});
  return text.empty() ? std::to_string(seconds) : text;
}

std::string coverage_text(std::optional<std::int64_t> earliest, std::int64_t window_start) {
  if (!earliest) {
    return "Nothing recorded for this scope: the app was not collecting history, or never saw it.";
  }
  // A record that begins exactly at the window's start covers it in full.
  if (*earliest <= window_start)
    return "The record goes back to " + history_time_text(*earliest) + ".";
  return "The record starts at " + history_time_text(*earliest) +
         ", after the start of the window: earlier stretches are unknown, not quiet.";
}

// Picks evenly spaced samples. For 300 samples and a limit of 120 the step is 2.5, giving indexes
// 0, 2, 5, 7 and so on up to 297. The step is above 1 here, so no sample is taken twice and no
// index passes the end.
std::vector<MetricSample> thin_samples(const std::vector<MetricSample>& samples, std::size_t most) {
  if (samples.size() <= most || most == 0) return samples;
  std::vector<MetricSample> out;
  const double step = static_cast<double>(samples.size()) / static_cast<double>(most);
  for (std::size_t i = 0; i < most; ++i) {
    out.push_back(samples[static_cast<std::size_t>(std::floor(static_cast<double>(i) * step))]);
  }
  // The last pick is replaced by the newest sample, so the curve ends where the data does: 297
  // becomes 299 in the example.
  out.back() = samples.back();
  return out;
}

json events_answer(const std::vector<ObservationRow>& rows, std::optional<std::int64_t> earliest,
                   std::int64_t window_start, std::int64_t since_hours) {
  std::map<std::string, std::size_t> by_severity;
  json entries = json::array();
  for (const auto& row : rows) {
    ++by_severity[row.severity];
    json entry = {{"at", history_time_text(row.at)},
                  {"lane", row.lane},
                  {"object", row.object},
                  {"severity", row.severity},
                  {"title", row.title}};
    // A missing count means the event was seen once.
    if (row.count >= 2) entry["count"] = row.count;
    if (!row.detail.empty())
      entry["detail"] = std::string(platform::text::cut_scalars(row.detail, 300));
    if (!row.namespace_name.empty()) entry["namespace"] = row.namespace_name;
    entries.push_back(std::move(entry));
  }
  return {{"by_severity", by_severity.empty() ? json::object() : json(by_severity)},
          {"count", entries.size()},
          {"coverage", coverage_text(earliest, window_start)},
          {"entries", std::move(entries)},
          {"view", "events"},
          {"window_hours", since_hours}};
}

// Spans are grouped by namespace and pod, their time not ready is summed, and the pods are ranked
// by it. Without a name, pods that lost no time in the window are left out.
json pod_states_answer(const std::vector<PodStateSpanRow>& rows,
                       const std::optional<std::string>& name, std::int64_t window_start,
                       std::int64_t now, std::size_t limit, std::size_t rows_read,
                       std::optional<std::int64_t> earliest, std::int64_t since_hours) {
  std::map<std::pair<std::string, std::string>, std::vector<const PodStateSpanRow*>> groups;
  for (const auto& row : rows) {
    if (name && row.pod != *name) continue;
    // Pointers into rows, which outlives the groups.
    groups[{row.namespace_name, row.pod}].push_back(&row);
  }
  std::vector<std::pair<std::int64_t, json>> entries;
  for (const auto& [key, spans] : groups) {
    std::int64_t not_ready = 0;
    json list = json::array();
    for (const auto* span : spans) {
      // Spans are clipped to the window. With a window from 1000 to 5000, a span from 400 to 1600
      // counts 600 seconds.
      const std::int64_t from = std::max(span->started_at, window_start);
      const std::int64_t to = std::min(span->ended_at, now);
      if (span->state != "Ready" && span->state != "Succeeded" && to > from) not_ready += to - from;
      list.push_back({span->state, span->reason, history_time_text(from), history_time_text(to)});
    }
    // A pod asked for by name is kept even when it was ready throughout.
    if (!name && not_ready == 0) continue;
    // Takes the last row as the latest state, so a pod's rows must come in time order.
    entries.emplace_back(not_ready, json{{"last_state", spans.back()->state},
                                         {"pod", key.first + "/" + key.second},
                                         {"spans", std::move(list)},
                                         {"time_not_ready", short_age_text(not_ready)},
                                         {"time_not_ready_seconds", not_ready}});
  }
  // Taken before the cut, so the answer can tell how many pods were left out.
  const std::size_t total = entries.size();
  // Stable, so pods with equal time keep the map's order by namespace, then pod.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  json pods = json::array();
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
    pods.push_back(std::move(entries[i].second));
  json answer = {{"coverage", coverage_text(earliest, window_start)},
                 {"pods", std::move(pods)},
                 {"pods_not_always_ready", total},
                 {"span_format", json::array({"state", "reason", "from", "to"})},
                 {"view", "pod_states"},
                 {"window_hours", since_hours}};
  // Counts rows before the name filter, so the note can appear for a single pod; it starts at
  // 20000 rows.
  if (rows_read > 19999) {
    answer["note"] =
        "The record holds more stretches than were read: narrow `namespaces` or the window.";
  }
  if (total > limit) {
    answer["truncated"] = std::to_string(total) + " pods; the " + std::to_string(limit) +
                          " with the most time not ready are shown.";
  }
  return answer;
}

json metrics_answer(const std::vector<MetricSample>& samples, const std::string& kind,
                    const std::string& name, std::optional<std::int64_t> earliest,
                    std::int64_t window_start, std::int64_t since_hours) {
  json points = json::array();
  for (const auto& s : thin_samples(samples, 120)) {
    // The order must match point_format. Memory goes from bytes to MiB: 157286400 becomes 150.0.
    points.push_back({history_time_text(s.at), one_decimal(s.cpu_millicores),
                      one_decimal(s.memory_bytes / 1048576.0)});
  }
  json answer = {{"coverage", coverage_text(earliest, window_start)},
                 {"object", kind + "/" + name},
                 {"point_format", json::array({"at", "cpu_millicores", "memory_mib"})},
                 {"points", std::move(points)},
                 {"samples", samples.size()},
                 {"view", "metrics"},
                 {"window_hours", since_hours}};
  // The figures need a first and a last sample, so an empty input leaves them out.
  if (!samples.empty()) {
    auto figures = [&](auto value) {
      double low = value(samples.front()), high = low;
      // Runs over the full input, so a peak that thinning dropped still shows in max.
      for (const auto& s : samples) {
        low = std::min(low, value(s));
        high = std::max(high, value(s));
      }
      return json{{"last", one_decimal(value(samples.back()))},
                  {"max", one_decimal(high)},
                  {"min", one_decimal(low)}};
    };
    answer["cpu_millicores"] = figures([](const MetricSample& s) { return s.cpu_millicores; });
    answer["memory_mib"] =
        figures([](const MetricSample& s) { return s.memory_bytes / 1048576.0; });
  }
  // The same 120 as in the thin_samples call above; the two must change together.
  if (samples.size() > 120) {
    answer["note"] = std::to_string(samples.size()) +
                     " samples, evenly reduced to 120 points; min and max are over all samples.";
  } else if (samples.empty()) {
    answer["note"] =
        "No sample of this object in the window. Check the name, or widen since_hours.";
  }
  return answer;
}

}  // namespace tarvelin::core::mcp

#pragma once

// How the answers of the local store and of each context's history bridge
// become one answer per kind: the outcome of every context paired with its
// name, folds that list the contexts without a collector or with one too old
// for the request, merges that lay the collector's pod states and timeline
// beside the local ones, and the window limits of the history requests.
// Pure; no failure of one context hides another's rows or errors.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnosis/diag_texts.hpp"
#include "core/diagnosis/timeline.hpp"
#include "core/history/bridge_client.hpp"
#include "core/store/history_records.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// The scope of one load: equal when every field is, element by element.
struct DiagRequest {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;  // empty: all namespaces
  std::uint64_t window_seconds = 0;

  friend bool operator==(const DiagRequest&, const DiagRequest&) = default;
};

template <class T>
using ContextOutcomes = std::vector<std::pair<std::string, BridgeOutcome<T>>>;

// The bridge itself answered 404: its collector predates the path asked for.
bool is_outdated_collector(const BridgeFailed& failure);

struct ScanAnswers {
  std::vector<ScanHistory> histories;  // each keeps its own errors
  std::vector<std::string> no_collector;
  std::vector<std::string> outdated;
  std::vector<std::string> errors;  // "<context>: <text>" of the contexts that gave no scan
};

struct SizingAnswers {
  std::vector<PodSizing> pods;
  std::vector<std::pair<std::string, std::string>> resolutions;
  std::vector<std::string> no_collector;
  std::vector<std::string> outdated;
  std::vector<std::string> errors;
  bool truncated = false;
};

struct TrendAnswers {
  std::vector<UsageTrend> trends;
  std::vector<std::pair<std::string, std::string>> resolutions;
  std::vector<std::string> no_collector;
  std::vector<std::string> outdated;
  std::vector<std::string> errors;
  bool truncated = false;
};

ScanAnswers fold_scan_answers(ContextOutcomes<ScanHistory> outcomes);
SizingAnswers fold_sizing_answers(const std::vector<std::string>& namespaces,
                                  ContextOutcomes<SizingHistory> outcomes);
TrendAnswers fold_trend_answers(const std::vector<std::string>& namespaces,
                                ContextOutcomes<TrendsHistory> outcomes);

using TrendKind = HistoryKind;

void keep_trend_kind(std::vector<UsageTrend>& trends, TrendKind kind);

SizingQuery sizing_query(std::int64_t window_seconds, std::string namespace_name);
std::int64_t scans_window(std::int64_t window_seconds);
TrendsQuery trends_query(std::int64_t window_seconds, TrendKind kind, std::string namespace_name);

// The namespace a request names alone, else empty (all).
std::string single_namespace(const DiagRequest& request);

// Collector rows replace the local rows of their context. A failed local read
// keeps its error beside the collector's rows; only with no row from anywhere
// is the whole result that failure.
Result<PodStateBands> merge_pod_states(Result<PodStateBands> local,
                                       ContextOutcomes<PodStateBands> outcomes);

// The collector's entries replace the local ones of their context from its
// earliest entry on. Every failure, the local one included, stays as an
// error line when anything answered.
Result<HistoryTimeline> merge_timeline(Result<HistoryTimeline> local,
                                       ContextOutcomes<HistoryTimeline> outcomes,
                                       std::string generated_at);

std::vector<StoredTimelineEntry> merge_timeline_entries(std::vector<StoredTimelineEntry> current,
                                                        std::vector<StoredTimelineEntry> answer,
                                                        std::string_view context,
                                                        std::size_t limit);

inline constexpr std::size_t merged_timeline_cap = 2000;

StoredTimelineEntry stored_entry(const TimelineEntry& live);

struct MergedTimeline {
  HistoryTimeline timeline;
  TimelineSourceIndex sources;  // recorded entries: 1 local, 2 the collector's
};

// The live entries over the recorded ones, one entry per timeline key (the
// key reads the instant, so "Z" and "+00:00" texts of one moment are one
// entry); a live entry wins over a recorded one.
MergedTimeline merge_live_timeline(HistoryTimeline live, std::optional<HistoryTimeline> recorded,
                                   const std::set<std::string, std::less<>>& collector_keys);

struct ProbeSplit {
  std::vector<std::string> bridge_contexts;
  std::vector<std::pair<std::string, std::string>> probe_errors;
};

ProbeSplit split_probe_results(std::vector<std::pair<std::string, Result<bool>>> results);

std::vector<std::pair<std::string, std::string>> pairs_in_list(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& names);

}  // namespace tarvelin::core

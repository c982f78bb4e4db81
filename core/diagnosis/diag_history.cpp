/*
 * Turns the per-context outcomes of history requests into single answers, with no I/O and no state
 * kept between calls. The folds put a failing context on a list chosen by how it failed, and
 * gather the rows of the others tagged with their context. The timeline is merged in two stages:
 * merge_timeline lays the collectors' entries over the local store's, then merge_live_timeline
 * lays live entries, converted by stored_entry, over that result. The query builders bring a
 * requested window into the range to ask for. Rows are moved out of arguments taken by value, so a
 * caller that needs them again passes a copy.
 */
#include "core/diagnosis/diag_history.hpp"

#include <algorithm>
#include <map>

#include "core/diagnosis/diag_orders.hpp"

namespace tarvelin::core {

namespace {

// Context "prod" and text "timeout" give "prod: timeout", so a line still names its context once
// the errors of several contexts share one list.
std::string error_line(std::string_view context, std::string_view text) {
  std::string line(context);
  line += ": ";
  line += text;
  return line;
}

// An empty choice admits every namespace, the same reading DiagRequest gives to an empty list.
bool namespace_chosen(const std::vector<std::string>& namespaces, std::string_view name) {
  return namespaces.empty() ||
         std::find(namespaces.begin(), namespaces.end(), name) != namespaces.end();
}

// The failure cases shared by every fold; true when the outcome was one.
template <class T, class Answers>
bool fold_failure(Answers& answers, const std::string& context, const BridgeOutcome<T>& outcome) {
  if (const auto* error = std::get_if<BridgeFailed>(&outcome)) {
    // A 404 lists only the context and drops the message. The two timeline and pod state merges do
    // not make this distinction: there a 404 becomes an error line like any other failure.
    if (is_outdated_collector(*error))
      answers.outdated.push_back(context);
    else
      answers.errors.push_back(error_line(context, error->message));
    return true;
  }
  // No bridge is a normal state rather than an error, so it adds no error line. Callers skip the
  // context on true and take the answer out with std::get on false, which would throw if a failure
  // were let through here.
  if (std::holds_alternative<NoBridge>(outcome)) {
    answers.no_collector.push_back(context);
    return true;
  }
  return false;
}

// Errors reported inside a successful answer. The rows of that answer are kept beside them.
template <class Answers>
void add_errors(Answers& answers, const std::string& context,
                const std::vector<std::string>& errors) {
  for (const std::string& error : errors) answers.errors.push_back(error_line(context, error));
}

}  // namespace

bool is_outdated_collector(const BridgeFailed& failure) { return failure.status == 404; }

ScanAnswers fold_scan_answers(ContextOutcomes<ScanHistory> outcomes) {
  ScanAnswers answers;
  for (auto& [context, outcome] : outcomes) {
    if (fold_failure(answers, context, outcome)) continue;
    ScanHistory& history = std::get<ScanHistory>(outcome);
    // The context comes from the request side of the pair and overwrites whatever the answer
    // carried, so rows always match the name they were asked under.
    history.context = context;
    answers.histories.push_back(std::move(history));
  }
  return answers;
}

// A request can name one namespace or all of them, never a choice of several, so the rows are
// filtered here again. With "a" and "b" chosen, single_namespace gives an empty name, the
// collector is asked for everything, and pods of "c" are dropped in this loop.
SizingAnswers fold_sizing_answers(const std::vector<std::string>& namespaces,
                                  ContextOutcomes<SizingHistory> outcomes) {
  SizingAnswers answers;
  for (auto& [context, outcome] : outcomes) {
    if (fold_failure(answers, context, outcome)) continue;
    SizingHistory& history = std::get<SizingHistory>(outcome);
    answers.resolutions.emplace_back(context, history.resolution);
    // One cut answer marks the whole result as truncated, since the gathered rows are then
    // incomplete.
    answers.truncated = answers.truncated || history.truncated;
    add_errors(answers, context, history.errors);
    for (PodSizing& pod : history.pods) {
      if (!namespace_chosen(namespaces, pod.namespace_name)) continue;
      pod.context = context;
      answers.pods.push_back(std::move(pod));
    }
  }
  return answers;
}

TrendAnswers fold_trend_answers(const std::vector<std::string>& namespaces,
                                ContextOutcomes<TrendsHistory> outcomes) {
  TrendAnswers answers;
  for (auto& [context, outcome] : outcomes) {
    if (fold_failure(answers, context, outcome)) continue;
    TrendsHistory& history = std::get<TrendsHistory>(outcome);
    answers.resolutions.emplace_back(context, history.resolution);
    answers.truncated = answers.truncated || history.truncated;
    add_errors(answers, context, history.errors);
    for (UsageTrend& trend : history.trends) {
      // A trend without a namespace passes whatever namespaces are chosen. Filtering it like the
      // others would drop it from every load that names a namespace.
      if (!trend.namespace_name.empty() && !namespace_chosen(namespaces, trend.namespace_name))
        continue;
      trend.context = context;
      answers.trends.push_back(std::move(trend));
    }
  }
  return answers;
}

// Compares the text in the row, so a row whose kind is neither "Node" nor "Pod" is dropped for
// both kinds.
void keep_trend_kind(std::vector<UsageTrend>& trends, TrendKind kind) {
  const std::string_view wanted = kind == TrendKind::Node ? "Node" : "Pod";
  std::erase_if(trends, [&](const UsageTrend& trend) { return trend.kind != wanted; });
}

SizingQuery sizing_query(std::int64_t window_seconds, std::string namespace_name) {
  constexpr std::int64_t longest = 63'072'000;
  // A window of 0, a negative one and one past the limit all become the longest, 63,072,000
  // seconds or 730 days. 3,600 stays 3,600.
  const std::int64_t since =
      window_seconds >= 1 && window_seconds < longest ? window_seconds : longest;
  return SizingQuery{std::move(namespace_name), since};
}

// The same rule as sizing_query with a limit of 30 days: 0 gives 2,592,000 and 86,400 stays as it
// is.
std::int64_t scans_window(std::int64_t window_seconds) {
  constexpr std::int64_t longest = 2'592'000;
  return window_seconds >= 1 && window_seconds < longest ? window_seconds : longest;
}

TrendsQuery trends_query(std::int64_t window_seconds, TrendKind kind, std::string namespace_name) {
  // Unlike the other two windows this one also has a floor, so 0 becomes the shortest and not the
  // longest. 3,600 is raised to 1,209,600 (14 days), 2,592,000 stays, and 10,000,000 is cut to
  // 7,776,000 (90 days).
  const std::int64_t since =
      std::min<std::int64_t>(std::max<std::int64_t>(window_seconds, 1'209'600), 7'776'000);
  // A namespace does not apply to node trends, so the query leaves it empty even when the request
  // names one.
  if (kind == TrendKind::Node) namespace_name.clear();
  return TrendsQuery{std::move(namespace_name), since, kind};
}

std::string single_namespace(const DiagRequest& request) {
  return request.namespaces.size() == 1 ? request.namespaces.front() : std::string();
}

// [SECTION] Merges

Result<PodStateBands> merge_pod_states(Result<PodStateBands> local,
                                       ContextOutcomes<PodStateBands> outcomes) {
  // Remembered before the value is moved out. local.error() is read further down only when this is
  // true, where nothing was moved.
  const bool local_failed = !local.has_value();
  PodStateBands bands = local_failed ? PodStateBands{} : std::move(*local);
  std::vector<std::string> bridge_errors;
  bool any_rows = false;
  for (auto& [context, outcome] : outcomes) {
    if (const auto* error = std::get_if<BridgeFailed>(&outcome)) {
      bridge_errors.push_back(error_line(context, error->message));
      continue;
    }
    if (std::holds_alternative<NoBridge>(outcome)) continue;
    PodStateBands& answer = std::get<PodStateBands>(outcome);
    for (const std::string& error : answer.errors)
      bridge_errors.push_back(error_line(context, error));
    // An answer without rows leaves the local rows of its context in place, and its times and
    // flags are ignored as well. Its errors were already taken above.
    if (answer.rows.empty()) continue;
    any_rows = true;
    // The local rows go only now that there are rows to put in their place. With local rows for
    // "a" and "b" and an answer for "a", the rows of "b" stay and those of "a" come from the
    // collector.
    std::erase_if(bands.rows, [&](const PodStateRow& row) { return row.context == context; });
    for (PodStateRow& row : answer.rows) bands.rows.push_back(std::move(row));
    // Keeps the earlier of the two times; a missing time on the answer's side changes nothing, and
    // one missing on this side is filled in.
    if (answer.earliest_observation_at &&
        (!bands.earliest_observation_at ||
         *answer.earliest_observation_at < *bands.earliest_observation_at))
      bands.earliest_observation_at = answer.earliest_observation_at;
    bands.collecting = bands.collecting || answer.collecting;
    bands.truncated = bands.truncated || answer.truncated;
  }
  // Collectors that answered without rows do not rescue a failed local read. The bridge errors are
  // appended to the failure text, because a failed result has no error list to hold them.
  if (local_failed && !any_rows) {
    std::string text = local.error();
    for (const std::string& error : bridge_errors) text += "; " + error;
    return fail(std::move(text));
  }
  if (local_failed) bands.errors.push_back(local.error());
  for (std::string& error : bridge_errors) bands.errors.push_back(std::move(error));
  return bands;
}

std::vector<StoredTimelineEntry> merge_timeline_entries(std::vector<StoredTimelineEntry> current,
                                                        std::vector<StoredTimelineEntry> answer,
                                                        std::string_view context,
                                                        std::size_t limit) {
  // The earliest readable time in the answer is the seam: from there on the collector's entries
  // count, before it the current ones. If the answer starts at 10:05, current entries of this
  // context at 10:00 stay while those at 10:05 and 10:10 go.
  std::optional<std::int64_t> earliest;
  for (const StoredTimelineEntry& entry : answer)
    if (auto at = rfc3339_ms(entry.at); at && (!earliest || *at < *earliest)) earliest = at;
  // With no readable time there is no seam, so current is returned unchanged, neither sorted nor
  // cut to the limit.
  if (!earliest) return current;
  std::erase_if(current, [&](const StoredTimelineEntry& entry) {
    if (entry.context != context) return false;
    auto at = rfc3339_ms(entry.at);
    // An entry whose time cannot be read cannot be placed before the seam, so it gives way too.
    // Other contexts were let through above.
    return !at || *at >= *earliest;
  });
  for (StoredTimelineEntry& entry : answer) current.push_back(std::move(entry));
  // Each time is parsed once here and kept beside its entry, so the sort does not parse texts at
  // every comparison.
  std::vector<std::pair<std::optional<std::int64_t>, StoredTimelineEntry>> keyed;
  keyed.reserve(current.size());
  for (StoredTimelineEntry& entry : current) {
    auto at = rfc3339_ms(entry.at);
    keyed.emplace_back(at, std::move(entry));
  }
  // Newest first, with unreadable times at the end. Two entries without a time compare as equal,
  // which keeps the ordering valid for the sort and leaves them in their given order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) return *a.first > *b.first;
    return a.first.has_value() && !b.first.has_value();
  });
  // After the sort, the cut takes entries without a time first and then the oldest.
  if (keyed.size() > limit) keyed.resize(limit);
  std::vector<StoredTimelineEntry> out;
  out.reserve(keyed.size());
  for (auto& [at, entry] : keyed) out.push_back(std::move(entry));
  return out;
}

Result<HistoryTimeline> merge_timeline(Result<HistoryTimeline> local,
                                       ContextOutcomes<HistoryTimeline> outcomes,
                                       std::string generated_at) {
  // Any answer counts here, even one without entries. This differs from merge_pod_states, where a
  // failed local read needs at least one row to be survived.
  const bool any_answer = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& one) {
    return std::holds_alternative<HistoryTimeline>(one.second);
  });
  std::vector<std::string> bridge_errors;
  for (const auto& [context, outcome] : outcomes)
    if (const auto* error = std::get_if<BridgeFailed>(&outcome))
      bridge_errors.push_back(error_line(context, error->message));
  if (!local && !any_answer) {
    std::string text = local.error();
    for (const std::string& error : bridge_errors) text += "; " + error;
    return fail(std::move(text));
  }
  HistoryTimeline timeline;
  if (local) {
    timeline = std::move(*local);
  } else {
    timeline.errors.push_back(local.error());
  }
  for (auto& [context, outcome] : outcomes) {
    if (const auto* error = std::get_if<BridgeFailed>(&outcome)) {
      timeline.errors.push_back(error_line(context, error->message));
      continue;
    }
    if (std::holds_alternative<NoBridge>(outcome)) continue;
    HistoryTimeline& answer = std::get<HistoryTimeline>(outcome);
    for (const std::string& error : answer.errors)
      timeline.errors.push_back(error_line(context, error));
    // Contexts are merged one after another into the same list, and the cap of merged_timeline_cap
    // entries holds after each merge for all contexts together.
    timeline.entries = merge_timeline_entries(
        std::move(timeline.entries), std::move(answer.entries), context, merged_timeline_cap);
  }
  timeline.generated_at = std::move(generated_at);
  return timeline;
}

StoredTimelineEntry stored_entry(const TimelineEntry& live) {
  StoredTimelineEntry entry;
  entry.context = live.context;
  entry.namespace_name = live.namespace_name;
  entry.at = live.time;
  entry.lane = live.lane;
  entry.severity = live.severity;
  entry.object = live.object;
  entry.title = live.title;
  entry.detail = live.detail.value_or("");
  // The live count is unsigned and the stored one signed. A count above INT64_MAX is held at that
  // maximum, as the cast would otherwise turn it negative.
  entry.count = static_cast<std::int64_t>(std::min<std::uint64_t>(live.count, INT64_MAX));
  // Only the "event" lane gets its key set here, built from the detail already defaulted to empty
  // text. Other lanes keep the key of a new entry.
  if (live.lane == "event")
    entry.key = event_observation_key(live.context, live.namespace_name, live.object, live.title,
                                      entry.detail, live.event_name);
  return entry;
}

MergedTimeline merge_live_timeline(HistoryTimeline live, std::optional<HistoryTimeline> recorded,
                                   const std::set<std::string, std::less<>>& collector_keys) {
  MergedTimeline merged;
  // Without a recorded timeline the live one passes through as it came, unsorted, and sources
  // stays empty.
  if (!recorded) {
    merged.timeline = std::move(live);
    return merged;
  }
  // The number beside each entry tells where it came from: 0 live, 1 local store, 2 collector.
  // Live entries go in after the recorded ones, so the mark tells whether a key found again is
  // recorded or already live.
  std::map<std::string, std::pair<StoredTimelineEntry, std::uint8_t>, std::less<>> by_key;
  for (StoredTimelineEntry& entry : recorded->entries) {
    std::string key = timeline_key(entry);
    const std::uint8_t mark = collector_keys.contains(key) ? 2 : 1;
    // Of two recorded entries with one key, the later in the list stands. The key is worked out
    // before the entry is moved, as it is read from the entry.
    by_key.insert_or_assign(std::move(key), std::pair{std::move(entry), mark});
  }
  // A live entry stands for the recorded one of its key; two live entries
  // of one key are two happenings (a pull's two Failed events of the same
  // second), and both stay. A live event also stands for a row stored under
  // the key the recorder gave events before it named the Event.
  std::vector<StoredTimelineEntry> more_live;
  for (StoredTimelineEntry& entry : live.entries) {
    if (auto legacy = legacy_timeline_key(entry)) {
      auto stored = by_key.find(*legacy);
      // Only a recorded row may be removed through the old key. A live entry that happens to sit
      // under it has mark 0 and stays.
      if (stored != by_key.end() && stored->second.second != 0) by_key.erase(stored);
    }
    std::string key = timeline_key(entry);
    auto found = by_key.find(key);
    if (found == by_key.end())
      by_key.emplace(std::move(key), std::pair{std::move(entry), std::uint8_t{0}});
    else if (found->second.second != 0)
      found->second = std::pair{std::move(entry), std::uint8_t{0}};
    else
      more_live.push_back(std::move(entry));
  }
  merged.timeline.generated_at = std::move(live.generated_at);
  merged.timeline.errors = std::move(live.errors);
  for (std::string& error : recorded->errors) merged.timeline.errors.push_back(std::move(error));
  for (auto& [key, value] : by_key) {
    // Live entries get no source, so a key missing from sources means a live entry.
    if (value.second != 0) merged.sources.emplace(key, value.second);
    merged.timeline.entries.push_back(std::move(value.first));
  }
  for (StoredTimelineEntry& entry : more_live) merged.timeline.entries.push_back(std::move(entry));
  // The map yields entries in key order and the repeated live ones follow. The stable sort keeps
  // that order among entries order_timeline_entries holds equal, so the same input always gives
  // the same list.
  std::stable_sort(merged.timeline.entries.begin(), merged.timeline.entries.end(),
                   order_timeline_entries);
  return merged;
}

// A probe that answered false puts its context in neither list: no collector is there, which is
// neither a bridge to ask nor an error to show.
ProbeSplit split_probe_results(std::vector<std::pair<std::string, Result<bool>>> results) {
  ProbeSplit split;
  for (auto& [context, result] : results) {
    if (!result)
      split.probe_errors.emplace_back(context, std::move(result.error()));
    else if (*result)
      split.bridge_contexts.push_back(context);
  }
  return split;
}

// Looks at the first element of each pair only and keeps the order of pairs. In the loader this
// narrows the nodes to those whose context has a bridge.
std::vector<std::pair<std::string, std::string>> pairs_in_list(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : pairs)
    if (std::find(names.begin(), names.end(), pair.first) != names.end()) out.push_back(pair);
  return out;
}

}  // namespace tarvelin::core

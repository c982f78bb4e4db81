#pragma once

// The history bridge's answers and the choice of the pod it is reached
// through. Answer bodies are decoded in one strict pass: exactly one JSON
// value, unknown keys skipped, a known key twice or a required key missing
// refused, integers range-checked, and every error text ending in
// " at line L column C".

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history_records.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// The readers of the bridge put this before a decoding failure.
inline constexpr std::string_view bridge_json_error_prefix =
    "The history bridge's answer is not the expected JSON: ";

template <class R>
concept BridgeAnswer = std::same_as<R, MetricHistory> || std::same_as<R, PodStateBands> ||
    std::same_as<R, HistoryTimeline> || std::same_as<R, LogHistory> ||
    std::same_as<R, SizingHistory> || std::same_as<R, ScanHistory> ||
    std::same_as<R, TrendsHistory>;

// The record, or the decoder's error text (without the readers' prefix).
template <BridgeAnswer R>
Result<R> decode_bridge_answer(std::string_view text);

extern template Result<MetricHistory> decode_bridge_answer<MetricHistory>(std::string_view);
extern template Result<PodStateBands> decode_bridge_answer<PodStateBands>(std::string_view);
extern template Result<HistoryTimeline> decode_bridge_answer<HistoryTimeline>(std::string_view);
extern template Result<LogHistory> decode_bridge_answer<LogHistory>(std::string_view);
extern template Result<SizingHistory> decode_bridge_answer<SizingHistory>(std::string_view);
extern template Result<ScanHistory> decode_bridge_answer<ScanHistory>(std::string_view);
extern template Result<TrendsHistory> decode_bridge_answer<TrendsHistory>(std::string_view);

// The Kubernetes kind of a rule's `objectType` ("deployments" gives
// "Deployment"); exact and case-sensitive, nothing for any other word.
std::optional<std::string_view> scan_object_kind(std::string_view object_type);

// [SECTION] Ready bridge pod

// True when status.conditions holds a condition of type exactly "Ready"
// with status exactly "True" (an earlier "False" one does not stop the
// search).
bool pod_is_ready(const nlohmann::json& pod);

// The first ready pod in list order; the rest are dropped unexamined.
std::optional<nlohmann::json> first_ready_pod(std::vector<nlohmann::json> pods);

}  // namespace tarvelin::core

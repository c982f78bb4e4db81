#pragma once

// One sampling pass of the local recorder: per context, the usage of pods
// and nodes, each pod's state, its moments and the restart, rollout and
// event entries of the live timeline, turned into the store's records.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/pod_moments.hpp"
#include "core/diagnosis/timeline.hpp"
#include "core/store/store_writes.hpp"

namespace tarvelin::core {

struct UsageFigures;

// How far back a pass looks for restarts, rollouts and events; the dedup
// keys make the overlap between passes harmless.
inline constexpr std::int64_t recorder_timeline_window_seconds = 3600;

// The pod's state word and Kubernetes reason at this moment.
struct PodStateWord {
  std::string state;  // Ready, NotReady, Pending, Waiting, Succeeded, Failed
  std::string reason;
  friend bool operator==(const PodStateWord&, const PodStateWord&) = default;
};
PodStateWord pod_state_of(const nlohmann::json& pod);

// Equal for the same moment in every pass, whether it was read from the
// container's state or, after a restart, from its last state.
std::string pod_moment_dedup_key(std::string_view context, std::string_view namespace_name,
                                 std::string_view pod, const PodMoment& moment);
// The moment as a row of the lane "pod"; nothing when its time does not read.
std::optional<ObservationRecord> pod_moment_observation(std::string_view context,
                                                        std::string_view namespace_name,
                                                        std::string_view pod,
                                                        const PodMoment& moment);
ObservationRecord timeline_observation(const KeyedTimelineEntry& keyed);

// The pass over one context.
struct ContextSample {
  std::vector<MetricSampleRecord> samples;
  std::vector<ObservationRecord> observations;
  std::vector<PodStateRecord> pod_states;
  std::vector<std::string> errors;  // each begins with the context's name
};

// Builds the records of one context from its pods (every pod in the scope),
// replica sets, controller revisions, events and usage figures.
struct ContextReads {
  std::string context;
  std::vector<std::string> namespaces;
  std::int64_t sampled_at = 0;
};

class ContextSampleBuilder {
 public:
  explicit ContextSampleBuilder(ContextReads reads);
  void add_pod(const nlohmann::json& pod);
  void add_timeline_entries(std::vector<KeyedTimelineEntry> entries);
  void add_usage(const UsageFigures& figures);
  void add_error(std::string text);
  ContextSample finish() &&;

 private:
  ContextReads reads_;
  ContextSample sample_;
  struct SeenPod {
    std::string namespace_name;
    std::string name;
  };
  std::vector<SeenPod> pods_;
};

boost::asio::awaitable<ContextSample> sample_context(std::string context,
                                                     std::vector<std::string> namespaces,
                                                     std::int64_t sampled_at);

// Every context at once; the batch holds the records in context order.
struct SamplingPass {
  HistoryWriteBatch batch;
  std::vector<std::string> errors;
};
boost::asio::awaitable<SamplingPass> sampling_pass(std::vector<std::string> contexts,
                                                   std::vector<std::string> namespaces,
                                                   std::int64_t sampled_at, std::int64_t span_gap);

}  // namespace tarvelin::core

#pragma once

// One sampling pass of the local recorder: per context, the usage of pods
// and nodes, each pod's state, its moments and the restart, rollout and
// event entries of the live timeline, turned into the store's records.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// The rows' texts are kept in `texts`.
std::optional<ObservationRecord> pod_moment_observation(TextArena& texts, std::string_view context,
                                                        std::string_view namespace_name,
                                                        std::string_view pod,
                                                        const PodMoment& moment);
ObservationRecord timeline_observation(TextArena& texts, const KeyedTimelineEntry& keyed);

// [SECTION] What a pass remembers

// Per context at most this many stored moments are remembered; the rest are
// simply written again.
inline constexpr std::size_t max_remembered_moments = 1'000'000;

// A stored moment's row, remembered by the first 128 bits of a SHA-256 over
// its length-prefixed fields: two rows that differ never share one in
// practice, so a new moment is not taken for a stored one.
struct MomentPrint {
  std::array<unsigned char, 16> bytes{};
  friend auto operator<=>(const MomentPrint&, const MomentPrint&) = default;
};
MomentPrint moment_fingerprint(const ObservationRecord& row);

// Per context, the sorted fingerprints of the whole rows of pod moments.
using StoredMoments = std::map<std::string, std::vector<MomentPrint>, std::less<>>;

// What one pod's text gave a pass. Everything here follows from the text
// alone, so a pod whose uid and resourceVersion are unchanged gives it again;
// its moments are kept as prints only, as they are only ever taken again
// while all of them are stored.
struct SampledPod {
  std::string resource_version;  // the raw token
  std::string namespace_name;
  std::string name;
  PodStateWord state;
  std::vector<MomentPrint> moments;
  std::vector<KeyedTimelineEntry> restarts;  // of every age; a pass keeps those in its window
};

// Per context, by uid: the pods the last pass that read them saw.
using SampledPods = std::map<std::string, std::unordered_map<std::string, SampledPod>, std::less<>>;

// [SECTION] The pass over one context

struct ContextSample {
  std::vector<MetricSampleRecord> samples;
  std::vector<ObservationRecord> observations;
  std::vector<PodStateRecord> pod_states;
  // The records' texts; a moved sample's views stay valid, and appending a
  // sample's records elsewhere takes these along (`TextArena::adopt`).
  TextArena texts;
  std::vector<std::string> errors;  // each begins with the context's name
  // The prints of every pod moment the pass saw, in the order seen (at most
  // max_remembered_moments), and how many it left out as stored already.
  std::vector<MomentPrint> moment_prints;
  std::size_t moments_already_stored = 0;
  // Pods read from their text, and pods given again from `SampledPods`
  // (unchanged, with every moment stored).
  std::size_t pods_read = 0;
  std::size_t pods_reused = 0;
  // Every pod the pass saw, by uid, for the next pass.
  std::unordered_map<std::string, SampledPod> seen_pods;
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
  // `stored`: the prints of the context's moments already stored, left out
  // of the records; `known`: the pods an earlier pass read.
  explicit ContextSampleBuilder(ContextReads reads,
                                const std::vector<MomentPrint>* stored = nullptr,
                                const std::unordered_map<std::string, SampledPod>* known = nullptr);
  void add_pod(const nlohmann::json& pod);
  // One pod's text (validated JSON, as a list answer's items are); only the
  // members a sample reads are built, and nothing when the pod is unchanged.
  void add_pod_item(std::string_view item);
  // The same, for the namespace of that index in the scope: each namespace's
  // pods are folded apart, so the namespaces may come in any order; they are
  // joined in index order, as if added in that order, before anything else
  // is added or the sample is finished.
  void add_pod_item(std::size_t namespace_index, std::string_view item);
  // Forgets what the namespace of that index gave, as if it never answered:
  // its read failed after some of its pods came.
  void drop_pod_items(std::size_t namespace_index);
  // In place of what the namespace of that index gave, its pods as the
  // earlier pass saw them (all of them for the one cluster-wide read): a
  // namespace that could not be read says nothing about its pods, so their
  // spans go on rather than end.
  void keep_unread_namespace(std::size_t namespace_index);
  // The restarts the pods added so far hold within the timeline window.
  void add_pod_restarts(std::int64_t window_start);
  void add_timeline_entries(std::vector<KeyedTimelineEntry> entries);
  void add_usage(const UsageFigures& figures);
  void add_error(std::string text);
  ContextSample finish() &&;

 private:
  // Views into the sample's texts.
  struct SeenPod {
    std::string_view namespace_name;
    std::string_view name;
  };
  // What the pods of one namespace gave, kept apart until the join.
  struct PodPart {
    std::vector<PodStateRecord> pod_states;
    std::vector<ObservationRecord> observations;
    std::vector<MomentPrint> moment_prints;  // at most max_remembered_moments
    std::size_t moments_already_stored = 0;
    std::size_t pods_read = 0;
    std::size_t pods_reused = 0;
    // By uid, in the order seen; a pod read from its text replaces one seen
    // before, a pod given again does not.
    struct Seen {
      std::string uid;
      SampledPod pod;
      bool replaces = false;
    };
    std::vector<Seen> seen;
    std::vector<SeenPod> pods;
    std::vector<KeyedTimelineEntry> restarts;
  };

  PodPart& part(std::size_t index);
  void fold_pod_item(PodPart& part, std::string_view item);
  // `rows`: the rows of the pod's moments, when it was read.
  void add_sampled(PodPart& part, const SampledPod& pod, std::vector<ObservationRecord>* rows);
  bool all_stored(const SampledPod& pod) const;
  void join_parts();

  ContextReads reads_;
  const std::vector<MomentPrint>* stored_;
  const std::unordered_map<std::string, SampledPod>* known_;
  ContextSample sample_;
  // The context as the sample's texts hold it.
  std::string_view context_;
  std::vector<PodPart> parts_;
  std::vector<SeenPod> pods_;
  // A read pod's row texts, until its rows are kept, and its object's name;
  // reused pod after pod.
  std::string pod_texts_;
  std::string object_buffer_;
  std::vector<KeyedTimelineEntry> restarts_;
};

boost::asio::awaitable<ContextSample> sample_context(
    std::string context, std::vector<std::string> namespaces, std::int64_t sampled_at,
    const std::vector<MomentPrint>* stored = nullptr,
    const std::unordered_map<std::string, SampledPod>* known = nullptr);

// Every context at once; the batch holds the records in context order.
struct SamplingPass {
  HistoryWriteBatch batch;
  std::vector<std::string> errors;
  // Per context, the sorted prints of every pod moment the pass saw, to
  // remember as stored once its write succeeds.
  StoredMoments moments_seen;
  std::size_t moments_already_stored = 0;
  std::size_t pods_read = 0;
  std::size_t pods_reused = 0;
};
// With `stored`, the pod moments it holds are left out of the batch; with
// `pods`, unchanged pods are taken from it, and it is left holding what
// this pass saw of each context it read.
boost::asio::awaitable<SamplingPass> sampling_pass(std::vector<std::string> contexts,
                                                   std::vector<std::string> namespaces,
                                                   std::int64_t sampled_at, std::int64_t span_gap,
                                                   const StoredMoments* stored = nullptr,
                                                   SampledPods* pods = nullptr);

}  // namespace tarvelin::core

/*
 * Samples Kubernetes contexts into one batch of rows for the history store. sampling_pass starts a
 * sample_context per context; each feeds pods, rollouts, events and usage into its own
 * ContextSampleBuilder, and the pass then merges the finished samples. Pod items are folded into a
 * part per namespace as answers arrive, and the parts are joined in index order once the reads are
 * done. Record texts are views into a TextArena that travels with the records, so the two must be
 * moved together. Pods remembered from the last pass, and fingerprints of stored moments, spare
 * reading and writing again what has not changed.
 */
#include "core/collector/recorder_sample.hpp"

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/object_summary.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "core/diagnosis/timeline_trees.hpp"
#include "core/history/recorder_state.hpp"
#include "core/usage/usage.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/json_scan.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
namespace pj = platform::json;

// Init containers are looked at before the ordinary ones, and the first telling reason wins. The
// result is a view into the pod's tree and lasts no longer than it.
std::optional<std::string_view> waiting_reason(const json& pod) {
  for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
    for (const json& status : pj::arr_at(pod, "status", list)) {
      const json* waiting = pj::member_at(status, "state", "waiting");
      if (waiting == nullptr) continue;
      const auto reason = pj::opt_str_at(*waiting, "reason");
      // Ordinary start-up steps, not a reason the pod is stuck.
      if (reason && !reason->empty() && *reason != "ContainerCreating" &&
          *reason != "PodInitializing") {
        return reason;
      }
    }
  }
  return std::nullopt;
}

// The first condition of that type, as a pointer into the pod's tree; null when the pod has none.
const json* condition(const json& pod, std::string_view type) {
  for (const json& c : pj::arr_at(pod, "status", "conditions")) {
    if (pj::opt_str_at(c, "type") == type) return &c;
  }
  return nullptr;
}

std::string_view severity_of(const PodMoment& moment) {
  switch (moment.kind) {
    case PodMomentKind::Unschedulable:
    case PodMomentKind::NotReady:
      return "warning";
    case PodMomentKind::ContainerExited:
      // Exit code 137 gives "critical" and 0 gives "info"; an exit whose code is unknown also
      // counts as "info".
      return moment.exit_code.value_or(0) != 0 ? "critical" : "info";
    default:
      return "info";
  }
}

// The time goes in as the text the cluster gave, not as parsed seconds. Kind and container are
// part of the key, so two containers that exit in the same second stay two rows.
void append_moment_key(std::string& out, std::string_view context, std::string_view namespace_name,
                       std::string_view pod, const PodMoment& moment) {
  append_observation_key(out, {"pod", context, namespace_name, pod, moment.at,
                               pod_moment_kind_name(moment.kind), moment.container.value_or("")});
}

// Writes the length as eight bytes, lowest first, then the text: "ab" becomes 02, seven zero
// bytes, 'a', 'b'. Without the length, the fields "ab", "c" and "a", "bc" would run together into
// the same input.
void append_field(std::string& buffer, std::string_view part) {
  std::uint64_t size = part.size();
  for (int i = 0; i < 8; ++i) {
    buffer += static_cast<char>(size & 0xFF);
    size >>= 8;
  }
  buffer += part;
}

// Equal only for rows the store would keep unchanged: an upsert of the same
// key may still move count, detail or severity, so all of them count. Each
// field carries its length, so no two rows share an input.
MomentPrint moment_print(const ObservationRecord& row, std::string& buffer) {
  // The buffer belongs to the caller and is cleared rather than made anew, so the prints of many
  // rows share one allocation.
  buffer.clear();
  for (std::string_view part :
       {std::string_view(row.dedup_key), std::string_view(row.context),
        std::string_view(row.namespace_name), std::string_view(row.severity),
        std::string_view(row.object), std::string_view(row.title), std::string_view(row.detail)}) {
    append_field(buffer, part);
  }
  append_field(buffer, std::to_string(row.at));
  append_field(buffer, std::to_string(row.count));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size(), digest);
  MomentPrint print;
  // Keeps as many leading bytes of the digest as a print holds, which must not be more than the 32
  // bytes of SHA-256.
  std::memcpy(print.bytes.data(), digest, print.bytes.size());
  return print;
}

// The texts of a moment's row, as spans of a buffer the pod's rows share.
struct MomentTexts {
  // Each offset is where a text starts and also where the one before it ends. Offsets stay right
  // when the buffer grows, which pointers or views would not.
  std::size_t key = 0, object = 0, title = 0, detail = 0, end = 0;
};

// The row's own texts are appended to `texts`; the row takes views of them
// once the buffer is done growing (`view_moment_texts`). Lane and severity
// are words of the program's own.
std::optional<ObservationRecord> moment_observation(std::string_view context,
                                                    std::string_view namespace_name,
                                                    std::string_view pod, const PodMoment& moment,
                                                    std::string& texts, MomentTexts& spans) {
  // The time is parsed before anything is appended, so a moment with an unreadable time leaves the
  // buffer as it was.
  const auto at = platform::text::parse_rfc3339(moment.at);
  if (!at) return std::nullopt;
  ObservationRecord record;
  // The appends must follow the order key, object, title, detail, because view_moment_texts cuts
  // each text at the start of the next. If the key takes bytes 0 to 59 and the pod is "web",
  // object is 60 and title is 67.
  spans.key = texts.size();
  append_moment_key(texts, context, namespace_name, pod, moment);
  spans.object = texts.size();
  texts.append("Pod/").append(pod);
  spans.title = texts.size();
  texts.append(pod_moment_kind_name(moment.kind));
  if (moment.container) texts.append(" ").append(*moment.container);
  spans.detail = texts.size();
  append_pod_moment_json(texts, moment);
  spans.end = texts.size();
  // Views of the caller's own strings, which have to outlive the record or be replaced by
  // kept_moment.
  record.context = context;
  record.namespace_name = namespace_name;
  record.at = at->seconds;
  record.lane = "pod";
  record.severity = severity_of(moment);
  record.count = 1;
  return record;
}

// Call this only after the last append to the buffer: a later append may move its storage and
// leave these views dangling.
void view_moment_texts(ObservationRecord& record, std::string_view texts,
                       const MomentTexts& spans) {
  record.dedup_key = texts.substr(spans.key, spans.object - spans.key);
  record.object = texts.substr(spans.object, spans.title - spans.object);
  record.title = texts.substr(spans.title, spans.detail - spans.title);
  record.detail = texts.substr(spans.detail, spans.end - spans.detail);
}

// The part worth remembering between passes, together with rows that serve the current pod only.
// The rows point into a buffer that the next sample_pod clears.
struct ReadPod {
  SampledPod pod;
  // One per print of pod.moments, their texts views into `texts` and the
  // pod's names: good for the prints, and until the rows are kept.
  std::vector<ObservationRecord> rows;
};

// Everything one pod's tree gives a pass; its restarts of every age.
// `texts` is cleared and takes the rows' texts.
ReadPod sample_pod(std::string_view context, const json& pod, std::string& texts) {
  ReadPod out;
  SampledPod& sampled = out.pod;
  std::vector<json> one;
  one.push_back(pod);
  // The lowest possible start keeps restarts of any age. A remembered pod is used again in later
  // passes, whose window has moved on, so add_pod_restarts does the cutting by time.
  sampled.restarts = restart_entries(context, one, std::numeric_limits<std::int64_t>::min());
  sampled.name = pj::str_at(pod, "metadata", "name");
  // A pod without a name still hands over its restarts, but gets no state and no moments;
  // add_sampled stops at the same test.
  if (sampled.name.empty()) return out;
  sampled.namespace_name = pj::str_at(pod, "metadata", "namespace");
  sampled.state = pod_state_of(pod);
  const auto created = pj::opt_str_at(pod, "metadata", "creationTimestamp");
  const auto deleting = pj::opt_str_at(pod, "metadata", "deletionTimestamp");
  const json* status = pj::member_at(pod, "status");
  // Stands in for a missing status, so that the call below has a null value to refer to.
  static const json no_status;
  texts.clear();
  std::vector<MomentTexts> spans;
  for (const PodMoment& moment :
       pod_moments_from_status(created, deleting, status != nullptr ? *status : no_status)) {
    MomentTexts at;
    // A moment without a readable time is left out of rows and spans alike, which keeps their
    // indexes in step.
    if (auto record =
            moment_observation(context, sampled.namespace_name, sampled.name, moment, texts, at)) {
      out.rows.push_back(*record);
      spans.push_back(at);
    }
  }
  std::string buffer;
  // A second loop is needed because the buffer has stopped growing only now. It also makes
  // moments[i] the print of rows[i], a pairing add_sampled relies on.
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    view_moment_texts(out.rows[i], texts, spans[i]);
    sampled.moments.push_back(moment_print(out.rows[i], buffer));
  }
  return out;
}

// What every row of one pod holds alike, kept once.
struct PodTexts {
  std::string_view context, namespace_name;
  std::string_view object;  // "Pod/" and its name
};

// The context is passed through without a copy, so it must already lie in the arena. The buffer is
// scratch space for joining the object's name.
PodTexts kept_pod_texts(TextArena& arena, std::string_view context, std::string_view namespace_name,
                        std::string_view pod, std::string& buffer) {
  buffer.assign("Pod/").append(pod);
  return {context, arena.keep_shared(namespace_name), arena.keep(buffer)};
}

// The row with every text in `arena`. Titles (the moment's kind and its
// container) repeat from pod to pod.
ObservationRecord kept_moment(const ObservationRecord& row, TextArena& arena, const PodTexts& pod) {
  // The copy takes time, count, lane and severity as they are; each text that points into a
  // passing buffer is replaced below.
  ObservationRecord kept = row;
  kept.dedup_key = arena.keep(row.dedup_key);
  kept.context = pod.context;
  kept.namespace_name = pod.namespace_name;
  kept.object = pod.object;
  kept.title = arena.keep_shared(row.title);
  kept.detail = arena.keep(row.detail);
  return kept;
}

}  // namespace

MomentPrint moment_fingerprint(const ObservationRecord& row) {
  std::string buffer;
  return moment_print(row, buffer);
}

// The order of the tests decides. A finished phase wins over everything, and a waiting container
// wins over "Running": a running pod with a container in CrashLoopBackOff becomes {"Waiting",
// "CrashLoopBackOff"}, not "NotReady".
PodStateWord pod_state_of(const json& pod) {
  const std::string_view phase = pj::str_at(pod, "status", "phase");
  const std::string reason(pj::str_at(pod, "status", "reason"));
  if (phase == "Succeeded") return {"Succeeded", reason};
  if (phase == "Failed") return {"Failed", reason};
  if (const auto waiting = waiting_reason(pod)) return {"Waiting", std::string(*waiting)};
  if (phase == "Running") {
    const json* ready = condition(pod, "Ready");
    if (ready != nullptr && pj::opt_str_at(*ready, "status") == "True") return {"Ready", ""};
    // A running pod that has no Ready condition at all is also not ready, with an empty reason.
    return {"NotReady", ready != nullptr ? std::string(pj::str_at(*ready, "reason")) : ""};
  }
  // Reached for any phase not handled above, a missing one included. A failed PodScheduled
  // condition gives its own reason, such as "Unschedulable"; otherwise the reason of the status
  // itself is used.
  const json* scheduled = condition(pod, "PodScheduled");
  if (scheduled != nullptr && pj::opt_str_at(*scheduled, "status") == "False") {
    return {"Pending", std::string(pj::str_at(*scheduled, "reason"))};
  }
  return {"Pending", reason};
}

// Builds the key through the same helper as the recorded rows, so both give identical text for the
// same moment.
std::string pod_moment_dedup_key(std::string_view context, std::string_view namespace_name,
                                 std::string_view pod, const PodMoment& moment) {
  std::string key;
  append_moment_key(key, context, namespace_name, pod, moment);
  return key;
}

// Makes the row in local buffers first and then moves its texts to the arena, so the result
// outlives this call and lives as long as the arena. Empty when the moment's time cannot be
// parsed.
std::optional<ObservationRecord> pod_moment_observation(TextArena& texts, std::string_view context,
                                                        std::string_view namespace_name,
                                                        std::string_view pod,
                                                        const PodMoment& moment) {
  std::string buffer;
  MomentTexts spans;
  auto row = moment_observation(context, namespace_name, pod, moment, buffer, spans);
  if (!row) return std::nullopt;
  view_moment_texts(*row, buffer, spans);
  std::string object;
  return kept_moment(
      *row, texts, kept_pod_texts(texts, texts.keep_shared(context), namespace_name, pod, object));
}

ObservationRecord timeline_observation(TextArena& texts, const KeyedTimelineEntry& keyed) {
  const TimelineEntry& entry = keyed.entry;
  ObservationRecord record;
  // The restart count grows between passes: the key leaves it out, so the
  // stored row keeps the largest. An event that repeats moves its last time
  // and raises its count; it stays one row, dated when it was first seen.
  if (entry.lane == "event") {
    record.dedup_key =
        texts.keep(event_observation_key(entry.context, entry.namespace_name, entry.object,
                                         entry.title, entry.detail.value_or(""), entry.event_name));
  } else {
    std::string key;
    // Outside the event lane the time is part of the key, so the same change at two times gives
    // two rows.
    append_observation_key(key, {entry.lane, entry.context, entry.namespace_name, entry.object,
                                 entry.title, entry.detail.value_or(""), std::to_string(keyed.at)});
    record.dedup_key = texts.keep(key);
  }
  record.context = texts.keep_shared(entry.context);
  record.namespace_name = texts.keep_shared(entry.namespace_name);
  record.at = keyed.at;
  record.lane = texts.keep_shared(entry.lane);
  // Words that many rows share go through keep_shared; texts likely to be unlike from row to row
  // go through keep.
  record.severity = texts.keep_shared(entry.severity);
  record.object = texts.keep(entry.object);
  record.title = texts.keep(entry.title);
  record.detail = entry.detail ? texts.keep(*entry.detail) : std::string_view("", 0);
  record.count = static_cast<std::int64_t>(entry.count);
  return record;
}

// [SECTION] One context

ContextSampleBuilder::ContextSampleBuilder(ContextReads reads,
                                           const std::vector<MomentPrint>* stored,
                                           const std::unordered_map<std::string, SampledPod>* known)
    : reads_(std::move(reads)), stored_(stored), known_(known) {
  // Kept once here, and then shared by the records that name the context. This needs sample_ and
  // reads_ to be set up already.
  context_ = sample_.texts.keep_shared(reads_.context);
}

// Makes the parts up to this index on demand, since namespaces may answer in any order. Growing
// may move the parts, so a reference from an earlier call must not be held across this one.
ContextSampleBuilder::PodPart& ContextSampleBuilder::part(std::size_t index) {
  if (index >= parts_.size()) parts_.resize(index + 1);
  return parts_[index];
}

void ContextSampleBuilder::add_sampled(PodPart& part, const SampledPod& pod,
                                       std::vector<ObservationRecord>* rows) {
  // Restarts are copied, not moved, because the pod may belong to the memory of the last pass,
  // which is only read here.
  part.restarts.insert(part.restarts.end(), pod.restarts.begin(), pod.restarts.end());
  if (pod.name.empty()) return;
  TextArena& texts = sample_.texts;
  // The pod's rows, its state and its usage sample share these texts.
  const PodTexts shared =
      kept_pod_texts(texts, context_, pod.namespace_name, pod.name, object_buffer_);
  // Skips the four characters of "Pod/", so "Pod/web-0" gives "web-0" and the name shares the
  // bytes of the object's text.
  const SeenPod seen{shared.namespace_name, shared.object.substr(4)};
  part.pod_states.push_back(PodStateRecord{context_, seen.namespace_name, seen.name,
                                           texts.keep_shared(pod.state.state),
                                           texts.keep_shared(pod.state.reason), reads_.sampled_at});
  for (std::size_t i = 0; i < pod.moments.size(); ++i) {
    const MomentPrint& print = pod.moments[i];
    // Prints of moments that are already stored are collected too. A successful write replaces the
    // whole remembered set, so without them the next pass would take those moments for new ones.
    // Prints over the limit are dropped, and such a moment is simply offered to the store again.
    if (part.moment_prints.size() < max_remembered_moments) part.moment_prints.push_back(print);
    // The search needs the prints sorted, which sampling_pass sees to before it hands them back.
    if (stored_ != nullptr && std::binary_search(stored_->begin(), stored_->end(), print)) {
      ++part.moments_already_stored;
      continue;
    }
    if (rows != nullptr && i < rows->size()) {
      part.observations.push_back(kept_moment((*rows)[i], texts, shared));
    }
  }
  part.pods.push_back(seen);
}

// Whether nothing of this pod is left to write. A pod without moments passes even when no prints
// are remembered; one that has moments does not.
bool ContextSampleBuilder::all_stored(const SampledPod& pod) const {
  if (pod.moments.empty()) return true;
  if (stored_ == nullptr) return false;
  return std::all_of(pod.moments.begin(), pod.moments.end(), [&](const MomentPrint& print) {
    return std::binary_search(stored_->begin(), stored_->end(), print);
  });
}

// Takes a parsed tree and compares no version, so the pod is always read and is not remembered for
// the next pass.
void ContextSampleBuilder::add_pod(const json& pod) {
  PodPart& last = part(parts_.empty() ? 0 : parts_.size() - 1);
  ++last.pods_read;
  ReadPod read = sample_pod(reads_.context, pod, pod_texts_);
  add_sampled(last, read.pod, &read.rows);
}

// Without an index, the item joins the part used last, or opens the first one.
void ContextSampleBuilder::add_pod_item(std::string_view item) {
  fold_pod_item(part(parts_.empty() ? 0 : parts_.size() - 1), item);
}

void ContextSampleBuilder::add_pod_item(std::size_t namespace_index, std::string_view item) {
  fold_pod_item(part(namespace_index), item);
}

// Clears the part but leaves it in its place, so the other namespaces keep their indexes.
// Counters, prints and remembered pods go along with the rows.
void ContextSampleBuilder::drop_pod_items(std::size_t namespace_index) {
  // Its texts stay in the arena, unused.
  if (namespace_index < parts_.size()) parts_[namespace_index] = PodPart{};
}

// Fills in for a namespace whose read failed. Whatever arrived before the failure is dropped, and
// the pods known from the last pass take its place with their last known state, dated as this
// pass.
void ContextSampleBuilder::keep_unread_namespace(std::size_t namespace_index) {
  drop_pod_items(namespace_index);
  if (known_ == nullptr) return;
  // An empty namespace list stands for one read over all namespaces, and then every known pod
  // qualifies. Otherwise the index must lie within the list, or at() throws.
  const std::string* only =
      reads_.namespaces.empty() ? nullptr : &reads_.namespaces.at(namespace_index);
  // Pointers into the known map are enough, because the map is not changed while contexts are
  // sampled.
  std::vector<std::pair<const std::string*, const SampledPod*>> kept;
  for (const auto& [uid, pod] : *known_)
    if (only == nullptr || pod.namespace_name == *only) kept.emplace_back(&uid, &pod);
  // By name, so a pass gives the same records whatever the map's order.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second->namespace_name, a.second->name, *a.first) <
           std::tie(b.second->namespace_name, b.second->name, *b.first);
  });
  PodPart& into = part(namespace_index);
  for (const auto& [uid, pod] : kept) {
    add_sampled(into, *pod, nullptr);
    // Passing the pod on keeps it in memory: sampling_pass replaces the whole pod map with the
    // pods seen in this pass.
    into.seen.push_back({*uid, *pod, false});
  }
}

void ContextSampleBuilder::fold_pod_item(PodPart& part, std::string_view item) {
  // Uid and version come from the item's text, so an unchanged pod costs no parsed tree.
  const auto version = platform::kube::detail::object_version(item);
  // Without both a pod cannot be told from its next version.
  const bool keyed = !version.uid.empty() && !version.resource_version.empty();
  if (keyed && known_ != nullptr) {
    const auto found = known_->find(std::string(version.uid));
    // An equal version alone is not enough. A remembered pod holds prints but no rows, so when a
    // write failed or retention emptied the prints, the pod has to be read again to rebuild them.
    if (found != known_->end() && found->second.resource_version == version.resource_version &&
        all_stored(found->second)) {
      ++part.pods_reused;
      // No rows are passed: all_stored has just found each moment in the store's prints, so none
      // would be written.
      add_sampled(part, found->second, nullptr);
      part.seen.push_back({found->first, found->second, false});
      return;
    }
  }
  ++part.pods_read;
  // The tree is a temporary that ends with this statement; what sample_pod returns relies on its
  // own strings, the shared buffer and the builder's context.
  ReadPod read = sample_pod(reads_.context, row_tree_of_item(item), pod_texts_);
  add_sampled(part, read.pod, &read.rows);
  // The pod is moved only after add_sampled has used it. A pod without uid or version still counts
  // in this pass but is read again in the next.
  if (keyed) {
    read.pod.resource_version = version.resource_version;
    part.seen.push_back({std::string(version.uid), std::move(read.pod), true});
  }
}

namespace {

// Every part's `member` taken into `to` in the parts' order, with room for
// all of them made at once.
template <class Part, class T>
void join_member(std::vector<T>& to, std::vector<Part>& parts, std::vector<T> Part::*member) {
  // With one part and nothing collected yet, the vector is taken over whole and no element is
  // moved.
  if (to.empty() && parts.size() == 1) {
    to = std::move(parts.front().*member);
    return;
  }
  std::size_t total = to.size();
  for (const Part& part : parts) total += (part.*member).size();
  // Parts of 3 and 5 elements joined to an empty target reserve 8 once, so the appends below cause
  // no further growth.
  to.reserve(total);
  for (Part& part : parts) {
    std::vector<T>& from = part.*member;
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    // The swap gives the part's storage back at once, where clear() would keep it until all parts
    // were joined.
    std::vector<T>().swap(from);
  }
}

}  // namespace

// Gathers the parts in index order, whatever order the answers came in, so equal answers give
// equal records. The methods that read the joined lists call this first; with no open parts it
// does nothing, so repeated calls cost nothing.
void ContextSampleBuilder::join_parts() {
  if (parts_.empty()) return;
  join_member(sample_.pod_states, parts_, &PodPart::pod_states);
  join_member(sample_.observations, parts_, &PodPart::observations);
  join_member(pods_, parts_, &PodPart::pods);
  join_member(restarts_, parts_, &PodPart::restarts);
  for (PodPart& part : parts_) {
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 97
    // prints held, room is 3, and a part with 5 prints gives its first 3.
    const std::size_t room =
        max_remembered_moments - std::min(max_remembered_moments, sample_.moment_prints.size());
    sample_.moment_prints.insert(
        sample_.moment_prints.end(), part.moment_prints.begin(),
        part.moment_prints.begin() +
            static_cast<std::ptrdiff_t>(std::min(room, part.moment_prints.size())));
    sample_.moments_already_stored += part.moments_already_stored;
    sample_.pods_read += part.pods_read;
    sample_.pods_reused += part.pods_reused;
    // In the order seen, so the map ends as one filled pod by pod would.
    for (PodPart::Seen& seen : part.seen) {
      // If a uid comes up twice, a pod read in this pass replaces the entry, while one carried
      // over from memory only fills a gap.
      if (seen.replaces) {
        sample_.seen_pods.insert_or_assign(std::move(seen.uid), std::move(seen.pod));
      } else {
        sample_.seen_pods.try_emplace(std::move(seen.uid), std::move(seen.pod));
      }
    }
    part = PodPart{};
  }
  parts_.clear();
}

// Turns the restarts inside the window into rows; one exactly at its start still counts. The list
// is emptied afterwards, so a second call does not add them again.
void ContextSampleBuilder::add_pod_restarts(std::int64_t window_start) {
  join_parts();
  for (KeyedTimelineEntry& keyed : restarts_) {
    if (keyed.at >= window_start) {
      sample_.observations.push_back(timeline_observation(sample_.texts, keyed));
    }
  }
  restarts_.clear();
}

void ContextSampleBuilder::add_timeline_entries(std::vector<KeyedTimelineEntry> entries) {
  join_parts();
  for (const auto& keyed : entries) {
    sample_.observations.push_back(timeline_observation(sample_.texts, keyed));
  }
}

// Covers only pods this pass has seen, so pods must be added first. Figures for other pods are
// passed over.
void ContextSampleBuilder::add_usage(const UsageFigures& figures) {
  join_parts();
  TextArena& texts = sample_.texts;
  for (const SeenPod& pod : pods_) {
    const PodUsage* usage = find_pod_usage(figures.pods, pod.namespace_name, pod.name);
    // A sample needs both CPU and memory. Traffic is optional and stays empty when it was not
    // measured.
    if (usage == nullptr || !usage->cpu_millicores || !usage->memory_bytes) continue;
    // The pod's names are views already in the arena, so its sample adds no text.
    MetricSampleRecord record{context_,
                              pod.namespace_name,
                              "Pod",
                              pod.name,
                              reads_.sampled_at,
                              *usage->cpu_millicores,
                              *usage->memory_bytes,
                              std::nullopt,
                              std::nullopt};
    if (usage->traffic) {
      record.net_rx_bps = usage->traffic->rx_per_second;
      record.net_tx_bps = usage->traffic->tx_per_second;
    }
    sample_.samples.push_back(std::move(record));
  }
  std::vector<std::string> nodes;
  for (const auto& [name, usage] : figures.nodes) {
    // The same two figures are required here, which is what allows them to be dereferenced without
    // a test below.
    if (usage.cpu_millicores && usage.memory_bytes) nodes.push_back(name);
  }
  // Sorted by name, so the rows do not depend on the order in which the figures hold the nodes.
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& name : nodes) {
    const NodeUsage& usage = figures.nodes.at(name);
    // A node belongs to no namespace, so that field stays empty; its traffic fields are left
    // unset.
    sample_.samples.push_back(MetricSampleRecord{context_, "", "Node", texts.keep(name),
                                                 reads_.sampled_at, *usage.cpu_millicores,
                                                 *usage.memory_bytes, std::nullopt, std::nullopt});
  }
}

void ContextSampleBuilder::add_error(std::string text) {
  sample_.errors.push_back(reads_.context + ": " + std::move(text));
}

// Uses the builder up. Records and arena leave in one object, so the views keep pointing at living
// text.
ContextSample ContextSampleBuilder::finish() && {
  join_parts();
  return std::move(sample_);
}

// Context and namespaces are taken by value because the coroutine outlives the call that made it.
// The two pointers are borrowed and must stay valid and unchanged until it ends.
awaitable<ContextSample> sample_context(std::string context, std::vector<std::string> namespaces,
                                        std::int64_t sampled_at,
                                        const std::vector<MomentPrint>* stored,
                                        const std::unordered_map<std::string, SampledPod>* known) {
  ContextSampleBuilder builder(ContextReads{context, namespaces, sampled_at}, stored, known);
  auto lookup = client_for_context(context);
  Result<platform::kube::Client> client = co_await std::move(lookup);
  if (!client) {
    builder.add_error(std::move(client.error()));
    // An unreachable context gives a sample holding only the error, so the other contexts still
    // deliver. It remembers no pods, and the next pass reads them anew.
    co_return std::move(builder).finish();
  }

  const std::int64_t window_start = sampled_at - recorder_timeline_window_seconds;
  const std::string cancelled(platform::async::cancelled_text);
  using Items = Result<std::vector<json>>;
  // The results start out as cancelled, so a read that ends without storing an answer is reported
  // as such instead of looking like an empty list.
  Items replica_sets = fail(cancelled), revisions = fail(cancelled), events = fail(cancelled);
  Result<std::size_t> pods = fail(cancelled);
  UsageFigures usage;

  // Pods are folded as each namespace's answer arrives, so no answer is
  // held whole.
  IndexedItemVisitor visit = [&](std::size_t namespace_index, std::string_view item) {
    builder.add_pod_item(namespace_index, item);
  };
  FailedNamespace failed = [&](std::size_t namespace_index, const std::string& error) {
    builder.keep_unread_namespace(namespace_index);
    platform::log::log_warn(recorder_log_target, "Could not read the pods of {}: {}",
                            namespaces.empty() ? context + " (all namespaces)"
                                               : context + "/" + namespaces.at(namespace_index),
                            error);
  };
  UsageRequest request;
  request.nodes = true;
  request.pods = true;
  request.network = true;

  std::vector<awaitable<void>> reads;
  // Each read stores into a result of its own, so one that fails leaves the others usable.
  reads.push_back(diag_async::store_into(
      visit_as_answered(
          TypedKind::Pod, *client, namespaces, visit, failed,
          [&](std::size_t namespace_index) { builder.drop_pod_items(namespace_index); }),
      pods));
  reads.push_back(
      diag_async::store_into(list_trees_in_namespaces(TypedKind::ReplicaSet, *client, namespaces,
                                                      timeline_replica_set_tree),
                             replica_sets));
  reads.push_back(
      diag_async::store_into(list_trees_in_namespaces(TypedKind::ControllerRevision, *client,
                                                      namespaces, timeline_revision_tree),
                             revisions));
  reads.push_back(diag_async::store_into(
      list_trees_in_namespaces(TypedKind::Event, *client, namespaces, timeline_event_tree),
      events));
  reads.push_back(diag_async::store_into(collect_usage(*client, request), usage));
  auto all = diag_async::run_all(std::move(reads));
  co_await std::move(all);

  // An error here does not end the sample: pods that did arrive, or were filled in from memory,
  // still give their rows below.
  if (!pods) builder.add_error("pods unavailable (" + pods.error() + ")");
  // From here on the parts are joined, so this must wait until the last pod item has been folded
  // in.
  builder.add_pod_restarts(window_start);
  if (replica_sets) {
    builder.add_timeline_entries(deployment_rollout_entries(context, *replica_sets, window_start));
  } else {
    builder.add_error("ReplicaSets unavailable (" + replica_sets.error() + ")");
  }
  if (revisions) {
    builder.add_timeline_entries(revision_rollout_entries(context, *revisions, window_start));
  } else {
    builder.add_error("ControllerRevisions unavailable (" + revisions.error() + ")");
  }
  if (events) {
    builder.add_timeline_entries(event_entries(context, *events, window_start));
  } else {
    builder.add_error("Events unavailable (" + events.error() + ")");
  }
  builder.add_usage(usage);
  co_return std::move(builder).finish();
}

// The pointers in `stored` and `pods` may be null, which means nothing is remembered. The pod
// memory is overwritten only after all contexts have finished reading it.
awaitable<SamplingPass> sampling_pass(std::vector<std::string> contexts,
                                      std::vector<std::string> namespaces, std::int64_t sampled_at,
                                      std::int64_t span_gap, const StoredMoments* stored,
                                      SampledPods* pods) {
  // Both are only read while the contexts are sampled, each by its own.
  std::vector<awaitable<ContextSample>> samples;
  for (const auto& context : contexts) {
    // Stays null for a context without remembered prints, and its moments then count as new.
    const std::vector<MomentPrint>* stored_here = nullptr;
    if (stored != nullptr) {
      if (const auto found = stored->find(context); found != stored->end()) {
        stored_here = &found->second;
      }
    }
    const std::unordered_map<std::string, SampledPod>* known = nullptr;
    if (pods != nullptr) {
      if (const auto found = pods->find(context); found != pods->end()) known = &found->second;
    }
    samples.push_back(sample_context(context, namespaces, sampled_at, stored_here, known));
  }
  auto joined = platform::async::join_all(std::move(samples));
  auto answers = co_await std::move(joined);

  SamplingPass pass;
  pass.batch.span_gap_seconds = span_gap;
  // The first context's records are taken whole, so a round over one large
  // context never holds two copies of its records' vector.
  auto move_into = [](auto& to, auto& from) {
    if (to.empty()) {
      to = std::move(from);
      return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  SampledPods seen_pods;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // A context whose task failed leaves its error and nothing else; the remaining contexts are
    // still merged. Answers are matched to contexts by index.
    if (!answers[i]) {
      pass.errors.push_back(contexts[i] + ": " + answers[i].error());
      continue;
    }
    ContextSample& sample = *answers[i];
    // The records' views stay valid: the blocks they point into move along.
    pass.batch.texts.adopt(std::move(sample.texts));
    move_into(pass.batch.samples, sample.samples);
    move_into(pass.batch.observations, sample.observations);
    move_into(pass.batch.pod_states, sample.pod_states);
    move_into(pass.errors, sample.errors);
    // The test keeps contexts without moments out of the map. Their pods can still be reused,
    // because all_stored accepts a pod without moments before it looks at the prints.
    if (!sample.moment_prints.empty()) {
      auto& seen = pass.moments_seen[contexts[i]];
      const std::size_t room =
          max_remembered_moments - std::min(max_remembered_moments, seen.size());
      seen.insert(seen.end(), sample.moment_prints.begin(),
                  sample.moment_prints.begin() +
                      static_cast<std::ptrdiff_t>(std::min(room, sample.moment_prints.size())));
    }
    pass.moments_already_stored += sample.moments_already_stored;
    pass.pods_read += sample.pods_read;
    pass.pods_reused += sample.pods_reused;
    // merge moves the entries over without copying the pods, and an entry that is already there
    // stays.
    seen_pods[contexts[i]].merge(sample.seen_pods);
  }
  for (auto& [context, prints] : pass.moments_seen) {
    // The binary searches of the next pass depend on this order. Sorting also brings equal prints
    // together, which unique needs: prints 7, 3, 7 become 3, 7.
    std::sort(prints.begin(), prints.end());
    prints.erase(std::unique(prints.begin(), prints.end()), prints.end());
  }
  // A context not read this time keeps nothing: it left the scope or failed.
  if (pods != nullptr) *pods = std::move(seen_pods);
  co_return pass;
}

}  // namespace tarvelin::core

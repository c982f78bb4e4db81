/*
 * Builds a merged timeline of restarts, rollouts and events for several clusters.
 * collect_timelines clamps the window, runs one gather_timeline per context and joins them; each
 * gather reads four kinds of object, turns them into entries carrying a numeric time, then sorts,
 * caps and strips that number. The merged list is therefore ordered again by the entries' time
 * text. Failures travel as text in the errors list, so one unreachable context leaves the others'
 * entries in place. The observation key functions stand apart from this path and build a JSON
 * array text that identifies an event.
 */
#include "core/diagnosis/timeline.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/pod_status.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "core/diagnosis/diagnostics_read.hpp"
#include "core/diagnosis/timeline_trees.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

using boost::asio::awaitable;
using namespace diag_read;

using Items = Result<std::vector<json>>;

// Reasons that let an event through even when its type is not Warning. The match is exact and
// case-sensitive, so an event of another type with a reason outside this list never reaches the
// timeline.
constexpr std::array<std::string_view, 7> lifecycle_reasons{
    "Pulled",    "Created",          "Started",          "Killing",
    "Scheduled", "SuccessfulCreate", "ScalingReplicaSet"};

// An absent reason yields false, so an event with neither a Warning type nor a reason is dropped
// by event_entries.
bool is_lifecycle_reason(std::optional<std::string_view> reason) {
  return reason && std::find(lifecycle_reasons.begin(), lifecycle_reasons.end(), *reason) !=
                       lifecycle_reasons.end();
}

// Joins the images of the pod template with ", " in container order, for example "web:1, proxy:2".
// A missing or non-array containers member gives nullopt, while an empty array gives an empty
// string. A container without an image still takes its place between separators. Init containers
// are not read.
std::optional<std::string> images_of(const json& replica_set) {
  const json* containers = member(replica_set, "spec", "template", "spec", "containers");
  if (containers == nullptr || !containers->is_array()) return std::nullopt;
  std::string images;
  for (const json& container : *containers) {
    // Comparing addresses finds the first element without an index, which works because the loop
    // variable is a reference into the array; a copy would put a separator before the first image
    // too.
    if (&container != &containers->front()) images += ", ";
    images += text_or(container, "", "image");
  }
  return images;
}

// A rollout entry's shared part: dated by the object's creation.
struct Created {
  // Seconds since the epoch, used for sorting; the text in time is what the entry shows.
  std::int64_t at = 0;
  std::string time;
};

// Returns nullopt for an object older than the window; one created exactly at window_start is
// kept. A missing timestamp counts as second 0, so it is dropped for any positive window_start and
// passes with an empty time when window_start is 0 or less.
std::optional<Created> created_in_window(const json& object, std::int64_t window_start) {
  const auto created = opt_instant(object, "metadata", "creationTimestamp");
  const std::int64_t at = created ? created->seconds : 0;
  if (at < window_start) return std::nullopt;
  return Created{at, created ? platform::text::rfc3339_z(*created) : std::string()};
}

// Records a lane that could not be read as "context: what unavailable (error)". The caller goes on
// with the other lanes, so this text is the sign that the timeline is incomplete.
void note_unavailable(std::vector<std::string>& errors, std::string_view context,
                      std::string_view what, const std::string& error) {
  errors.push_back(std::string(context) + ": " + std::string(what) + " unavailable (" + error +
                   ")");
}

// Takes more by value and moves its elements out, so a temporary result from one of the entry
// builders is joined without copying the entries.
void append(std::vector<KeyedTimelineEntry>& out, std::vector<KeyedTimelineEntry> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Zero or a negative window means one hour, and anything above seven days is cut to seven days: 0
// gives 3600, 30 stays 30, and 1000000 gives 604800.
std::int64_t clamp_timeline_window(std::int64_t window_seconds) {
  if (window_seconds <= 0) return 3600;
  return std::min<std::int64_t>(window_seconds, 604800);
}

// Gives at most one entry per counted container, dated by when its previous run finished.
// Kubernetes keeps just the latest earlier termination in lastState, so older restarts show
// through the count and not as entries of their own.
std::vector<KeyedTimelineEntry> restart_entries(std::string_view context,
                                                const std::vector<json>& pods,
                                                std::int64_t window_start) {
  std::vector<KeyedTimelineEntry> out;
  for (const json& pod : pods) {
    const std::string pod_name = text_or(pod, "", "metadata", "name");
    // The containers whose restarts the pod's row counts: an init container
    // in a crash loop holds the pod's restarts.
    for (const json* counted : kubectl_counted_containers(pod)) {
      const json& status = *counted;
      const json* terminated = member(status, "lastState", "terminated");
      if (terminated == nullptr) continue;
      const auto finished = opt_instant(*terminated, "finishedAt");
      // Unlike the rollout lanes, an absent or zero finish time is dropped whatever the window
      // start is, so a restart entry always has a real time.
      if (!finished || finished->seconds == 0 || finished->seconds < window_start) continue;
      const std::int64_t exit_code = pj::int_at(*terminated, "exitCode");
      const auto reason = non_empty_text(*terminated, "reason");
      // An out-of-memory kill is critical even if its exit code reads 0. Any other exit with code
      // 0 is a warning, and a nonzero code is critical.
      const bool oom = pj::opt_str_at(*terminated, "reason") == "OOMKilled";
      const std::string container = text_or(status, "", "name");
      // Reads "app: Error (exit code 1)" with a reason and "app: exit code 1" without one.
      std::string detail =
          reason ? container + ": " + *reason + " (exit code " + std::to_string(exit_code) + ")"
                 : container + ": exit code " + std::to_string(exit_code);
      // The count is raised to at least 1, because a recorded termination is itself one
      // occurrence; this also keeps a negative number out of the unsigned cast.
      const std::int64_t restarts = pj::int_at(status, "restartCount");
      out.push_back(
          {finished->seconds, TimelineEntry{
                                  .context = std::string(context),
                                  .namespace_name = text_or(pod, "", "metadata", "namespace"),
                                  .time = platform::text::rfc3339_z(*finished),
                                  .lane = "restart",
                                  .severity = exit_code == 0 && !oom ? "warning" : "critical",
                                  .object = "Pod/" + pod_name,
                                  .title = pod_name,
                                  .detail = std::move(detail),
                                  .count = restarts < 1 ? 1 : static_cast<std::uint64_t>(restarts),
                                  .event_name = {},
                              }});
    }
  }
  return out;
}

// A ReplicaSet stands for a rollout when a Deployment owns it; one without such an owner is
// skipped. The object field names the ReplicaSet while the title carries the Deployment, and the
// entry is dated by creation, so later scaling does not move it.
std::vector<KeyedTimelineEntry> deployment_rollout_entries(std::string_view context,
                                                           const std::vector<json>& replica_sets,
                                                           std::int64_t window_start) {
  std::vector<KeyedTimelineEntry> out;
  for (const json& replica_set : replica_sets) {
    const auto created = created_in_window(replica_set, window_start);
    if (!created) continue;
    const auto deployment = owner_named(replica_set, "Deployment");
    if (!deployment) continue;
    out.push_back(
        {created->at, TimelineEntry{
                          .context = std::string(context),
                          .namespace_name = text_or(replica_set, "", "metadata", "namespace"),
                          .time = created->time,
                          .lane = "rollout",
                          .severity = "info",
                          .object = "ReplicaSet/" + text_or(replica_set, "", "metadata", "name"),
                          .title = *deployment,
                          .detail = images_of(replica_set),
                          .count = 1,
                          .event_name = {},
                      }});
  }
  return out;
}

// DaemonSets and StatefulSets record their rollouts as ControllerRevisions, so these cover the
// workloads that have no ReplicaSet. Here the object field names the owning workload, and the
// revision appears just as a number in the detail, such as "revision 3".
std::vector<KeyedTimelineEntry> revision_rollout_entries(std::string_view context,
                                                         const std::vector<json>& revisions,
                                                         std::int64_t window_start) {
  std::vector<KeyedTimelineEntry> out;
  for (const json& revision : revisions) {
    const auto created = created_in_window(revision, window_start);
    if (!created) continue;
    const json* owner = nullptr;
    // The first owner of either kind wins; a revision owned by some other kind leaves owner null
    // and is skipped below.
    for (const json& reference : pj::arr_at(revision, "metadata", "ownerReferences")) {
      const auto kind = pj::opt_str_at(reference, "kind");
      if (kind == "DaemonSet" || kind == "StatefulSet") {
        owner = &reference;
        break;
      }
    }
    if (owner == nullptr) continue;
    const std::string owner_name = text_or(*owner, "", "name");
    out.push_back(
        {created->at, TimelineEntry{
                          .context = std::string(context),
                          .namespace_name = text_or(revision, "", "metadata", "namespace"),
                          .time = created->time,
                          .lane = "rollout",
                          .severity = "info",
                          .object = text_or(*owner, "", "kind") + "/" + owner_name,
                          .title = owner_name,
                          .detail = "revision " + std::to_string(pj::int_at(revision, "revision")),
                          .count = 1,
                          .event_name = {},
                      }});
  }
  return out;
}

// Keeps warnings of any reason and other events with a lifecycle reason, provided they were last
// seen inside the window. A repeated event is one entry dated by its last sighting, with the
// repeats in count.
std::vector<KeyedTimelineEntry> event_entries(std::string_view context,
                                              const std::vector<json>& events,
                                              std::int64_t window_start) {
  std::vector<KeyedTimelineEntry> out;
  for (const json& event : events) {
    const bool warning = pj::opt_str_at(event, "type") == "Warning";
    if (!warning && !is_lifecycle_reason(pj::opt_str_at(event, "reason"))) continue;
    const EventOccurrence occurrence = event_occurrence(event);
    const auto& at = occurrence.last_seen;
    if (!at || at->seconds == 0 || at->seconds < window_start) continue;
    // A missing count is taken as 1, and zero or negative values are also shown as 1 below, so the
    // unsigned cast never sees a negative.
    const std::int64_t count = occurrence.count.value_or(1);
    out.push_back({at->seconds, TimelineEntry{
                                    .context = std::string(context),
                                    .namespace_name = text_or(event, "", "metadata", "namespace"),
                                    .time = platform::text::rfc3339_z(*at),
                                    .lane = "event",
                                    .severity = warning ? "critical" : "info",
                                    .object = kind_slash_name(pj::obj_at(event, "involvedObject")),
                                    .title = text_or(event, "", "reason"),
                                    .detail = opt_text(event, "message"),
                                    .count = count > 1 ? static_cast<std::uint64_t>(count) : 1,
                                    .event_name = text_or(event, "", "metadata", "name"),
                                }});
  }
  return out;
}

// Appends the parts as one JSON array of strings. The quoting keeps the borders between parts, so
// "a", "bc" and "ab", "c" give different keys where plain joining would not.
void append_observation_key(std::string& out, std::initializer_list<std::string_view> parts) {
  // A part that is not UTF-8 goes through the tree, whose dump refuses it.
  std::size_t size = 2;
  // The parts are checked before anything is written, so out is still untouched when the tree path
  // is taken.
  for (std::string_view part : parts) {
    if (!platform::text::is_valid_utf8(part)) {
      json key = json::array();
      for (std::string_view each : parts) key.push_back(each);
      out += key.dump();
      return;
    }
    // Two quotes and a comma per part, on top of the two brackets: "a" and "bc" reserve 11 for a
    // text of 10. Escapes can make the text longer, in which case the string just grows.
    size += part.size() + 3;
  }
  out.reserve(out.size() + size);
  out += '[';
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += ',';
    first = false;
    pj::append_json_string(out, part);
  }
  out += ']';
}

// A key without an event name has seven parts and one with a name has eight, so an absent name and
// an empty name give different keys.
std::string event_observation_key(std::string_view context, std::string_view namespace_name,
                                  std::string_view object, std::string_view reason,
                                  std::string_view message,
                                  std::optional<std::string_view> event_name) {
  std::string key;
  // The empty part stands where the other lanes put the time.
  if (event_name)
    append_observation_key(
        key, {"event", context, namespace_name, object, reason, message, "", *event_name});
  else
    append_observation_key(key, {"event", context, namespace_name, object, reason, message, ""});
  return key;
}

// Sorts newest first and keeps the first cap entries, so the oldest are the ones lost; 5 entries
// with a cap of 2 drop 3 and add one error text. Entries with the same second keep the order in
// which the lanes were appended.
std::vector<TimelineEntry> sort_and_cap_entries(std::vector<KeyedTimelineEntry> entries,
                                                std::size_t cap, std::string_view context,
                                                std::vector<std::string>& errors) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const KeyedTimelineEntry& a, const KeyedTimelineEntry& b) { return a.at > b.at; });
  if (entries.size() > cap) {
    const std::size_t dropped = entries.size() - cap;
    // The sort must come before this cut, and dropped must be computed before it, since resize
    // changes the size it is taken from.
    entries.resize(cap);
    errors.push_back(std::string(context) + ": timeline truncated to " + std::to_string(cap) +
                     " entries, " + std::to_string(dropped) +
                     " older entrie(s) dropped; narrow the window or the namespaces to see them");
  }
  std::vector<TimelineEntry> out;
  out.reserve(entries.size());
  for (auto& keyed : entries) out.push_back(std::move(keyed.entry));
  return out;
}

// Orders the merged list by time text, newest first, then by object name ascending. The stable
// sort leaves entries equal in both as they were, which is the order of the contexts.
void sort_timeline_entries(std::vector<TimelineEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) {
                     if (a.time != b.time) {
                       // Entries without a time go last: the result is true just when b is the one
                       // lacking it. Times that are both empty never get here, as they compare
                       // equal above.
                       if (a.time.empty() || b.time.empty()) return b.time.empty();
                       // Text comparison stands in for comparing instants, which holds as long as
                       // the times share one UTC layout with the largest unit first.
                       return a.time > b.time;
                     }
                     return a.object < b.object;
                   });
}

// Strings are taken by value so that the coroutine frame owns them while it is suspended. A failed
// client lookup or pod read turns the outcome into an error text, while a failure in another lane
// just adds to errors.
awaitable<ContextTimeline> gather_timeline(std::string context, std::vector<std::string> namespaces,
                                           std::int64_t window_start) {
  ContextTimeline answer{.context = context, .outcome = std::vector<TimelineEntry>{}, .errors = {}};
  auto lookup = client_for_context(context);
  Result<platform::kube::Client> client = co_await std::move(lookup);
  if (!client) {
    answer.outcome = std::move(client.error());
    co_return answer;
  }
  const std::string cancelled(platform::async::cancelled_text);
  // Each slot starts as a failure, so a read that ends without storing its result is reported as
  // cancelled and not mistaken for an empty list.
  Items replica_sets = fail(cancelled), revisions = fail(cancelled), pods = fail(cancelled),
        events = fail(cancelled);
  std::vector<awaitable<void>> reads;
  // Only the members the lanes read are kept of each item.
  reads.push_back(
      diag_async::store_into(list_trees_in_namespaces(TypedKind::ReplicaSet, *client, namespaces,
                                                      timeline_replica_set_tree),
                             replica_sets));
  reads.push_back(
      diag_async::store_into(list_trees_in_namespaces(TypedKind::ControllerRevision, *client,
                                                      namespaces, timeline_revision_tree),
                             revisions));
  reads.push_back(diag_async::store_into(
      list_trees_in_namespaces(TypedKind::Pod, *client, namespaces, timeline_pod_tree), pods));
  reads.push_back(diag_async::store_into(
      list_trees_in_namespaces(TypedKind::Event, *client, namespaces, timeline_event_tree),
      events));
  // The reads write into the local slots above, so they must all be finished before the slots are
  // looked at or this frame ends.
  auto all = diag_async::run_all(std::move(reads));
  co_await std::move(all);

  // Pods are the one required lane: without them the context has no entries at all, even if the
  // other three reads succeeded.
  if (!pods) {
    answer.outcome = std::move(pods.error());
    co_return answer;
  }
  std::vector<KeyedTimelineEntry> entries = restart_entries(context, *pods, window_start);
  // The pods are not used after this point, so their JSON is released before the other lanes are
  // built.
  pods->clear();
  if (replica_sets) {
    append(entries, deployment_rollout_entries(context, *replica_sets, window_start));
  } else {
    note_unavailable(answer.errors, context, "ReplicaSets", replica_sets.error());
  }
  if (revisions) {
    append(entries, revision_rollout_entries(context, *revisions, window_start));
  } else {
    note_unavailable(answer.errors, context, "ControllerRevisions", revisions.error());
  }
  if (events) {
    append(entries, event_entries(context, *events, window_start));
  } else {
    note_unavailable(answer.errors, context, "Events", events.error());
  }
  // The cap applies to all lanes of the context together, so many recent events can push out older
  // restarts. The truncation note joins any lane errors already in answer.errors.
  answer.outcome =
      sort_and_cap_entries(std::move(entries), timeline_context_cap, context, answer.errors);
  co_return answer;
}

awaitable<ClusterTimeline> collect_timelines(std::vector<std::string> contexts,
                                             std::vector<std::string> namespaces,
                                             std::int64_t window_seconds) {
  const std::int64_t window = clamp_timeline_window(window_seconds);
  platform::log::log_info(
      timeline_log_target,
      "Building cluster timeline for {} context(s), {} namespace(s), window {}s", contexts.size(),
      namespaces.size(), window);
  // Computed once, so every context is cut at the same instant however long its own reads take.
  const std::int64_t start = platform::text::now().seconds - window;

  std::vector<awaitable<ContextTimeline>> gathers;
  gathers.reserve(contexts.size());
  for (const auto& context : contexts)
    gathers.push_back(gather_timeline(context, namespaces, start));
  auto joined = platform::async::join_all(std::move(gathers));
  auto answers = co_await std::move(joined);

  ClusterTimeline timeline;
  timeline.window_seconds = window;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // This failure belongs to the joined task itself and leaves no answer to read; an error the
    // gather reported on its own arrives through outcome below. The answers are matched to
    // contexts by index.
    if (!answers[i]) {
      timeline.errors.push_back(contexts[i] + ": " + answers[i].error());
      continue;
    }
    ContextTimeline& answer = *answers[i];
    // These texts already begin with the context name, so they are moved as they are; the
    // outcome's error has no such prefix and gets one below.
    for (auto& error : answer.errors) timeline.errors.push_back(std::move(error));
    if (auto* error = std::get_if<std::string>(&answer.outcome)) {
      timeline.errors.push_back(contexts[i] + ": " + *error);
    } else {
      for (auto& entry : std::get<std::vector<TimelineEntry>>(answer.outcome))
        timeline.entries.push_back(std::move(entry));
    }
  }
  // Each context arrives sorted on its own, but they were appended one after another, so the whole
  // list needs ordering. No further cap is applied, so the total can reach the per-context cap
  // times the number of contexts.
  sort_timeline_entries(timeline.entries);
  timeline.generated_at = platform::text::rfc3339_utc(platform::text::now());
  platform::log::log_info(timeline_log_target, "Timeline built: {} entries, {} error(s)",
                          timeline.entries.size(), timeline.errors.size());
  co_return timeline;
}

}  // namespace tarvelin::core

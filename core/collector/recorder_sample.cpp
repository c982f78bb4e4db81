#include "core/collector/recorder_sample.hpp"

// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "core/usage/usage.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
namespace pj = platform::json;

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

const json* condition(const json& pod, std::string_view type) {
  for (const json& c : pj::arr_at(pod, "status", "conditions")) {
    if (pj::opt_str_at(c, "type") == type) return &c;
  }
  return nullptr;
}

std::string severity_of(const PodMoment& moment) {
  switch (moment.kind) {
    case PodMomentKind::Unschedulable:
    case PodMomentKind::NotReady:
      return "warning";
    case PodMomentKind::ContainerExited:
      return moment.exit_code.value_or(0) != 0 ? "critical" : "info";
    default:
      return "info";
  }
}

std::string key_text(std::initializer_list<std::string_view> parts) {
  // A JSON array keeps the parts apart whatever they hold.
  json key = json::array();
  for (std::string_view part : parts) key.push_back(part);
  return key.dump();
}

}  // namespace

PodStateWord pod_state_of(const json& pod) {
  const std::string_view phase = pj::str_at(pod, "status", "phase");
  const std::string reason(pj::str_at(pod, "status", "reason"));
  if (phase == "Succeeded") return {"Succeeded", reason};
  if (phase == "Failed") return {"Failed", reason};
  if (const auto waiting = waiting_reason(pod)) return {"Waiting", std::string(*waiting)};
  if (phase == "Running") {
    const json* ready = condition(pod, "Ready");
    if (ready != nullptr && pj::opt_str_at(*ready, "status") == "True") return {"Ready", ""};
    return {"NotReady", ready != nullptr ? std::string(pj::str_at(*ready, "reason")) : ""};
  }
  const json* scheduled = condition(pod, "PodScheduled");
  if (scheduled != nullptr && pj::opt_str_at(*scheduled, "status") == "False") {
    return {"Pending", std::string(pj::str_at(*scheduled, "reason"))};
  }
  return {"Pending", reason};
}

std::string pod_moment_dedup_key(std::string_view context, std::string_view namespace_name,
                                 std::string_view pod, const PodMoment& moment) {
  return key_text({"pod", context, namespace_name, pod, moment.at,
                   pod_moment_kind_name(moment.kind), moment.container.value_or("")});
}

std::optional<ObservationRecord> pod_moment_observation(std::string_view context,
                                                        std::string_view namespace_name,
                                                        std::string_view pod,
                                                        const PodMoment& moment) {
  const auto at = platform::text::parse_rfc3339(moment.at);
  if (!at) return std::nullopt;
  ObservationRecord record;
  record.dedup_key = pod_moment_dedup_key(context, namespace_name, pod, moment);
  record.context = std::string(context);
  record.namespace_name = std::string(namespace_name);
  record.at = at->seconds;
  record.lane = "pod";
  record.severity = severity_of(moment);
  record.object = "Pod/" + std::string(pod);
  record.title = std::string(pod_moment_kind_name(moment.kind));
  if (moment.container) record.title += " " + *moment.container;
  append_pod_moment_json(record.detail, moment);
  record.count = 1;
  return record;
}

ObservationRecord timeline_observation(const KeyedTimelineEntry& keyed) {
  const TimelineEntry& entry = keyed.entry;
  ObservationRecord record;
  // The restart count grows between passes: the key leaves it out, so the
  // stored row keeps the largest. An event that repeats moves its last time
  // and raises its count; it stays one row, dated when it was first seen.
  const std::string at = entry.lane == "event" ? std::string() : std::to_string(keyed.at);
  record.dedup_key = key_text({entry.lane, entry.context, entry.namespace_name, entry.object,
                               entry.title, entry.detail.value_or(""), at});
  record.context = entry.context;
  record.namespace_name = entry.namespace_name;
  record.at = keyed.at;
  record.lane = entry.lane;
  record.severity = entry.severity;
  record.object = entry.object;
  record.title = entry.title;
  record.detail = entry.detail.value_or("");
  record.count = static_cast<std::int64_t>(entry.count);
  return record;
}

// [SECTION] One context

ContextSampleBuilder::ContextSampleBuilder(ContextReads reads) : reads_(std::move(reads)) {}

void ContextSampleBuilder::add_pod(const json& pod) {
  const std::string name(pj::str_at(pod, "metadata", "name"));
  if (name.empty()) return;
  const std::string namespace_name(pj::str_at(pod, "metadata", "namespace"));
  PodStateWord word = pod_state_of(pod);
  sample_.pod_states.push_back(PodStateRecord{reads_.context, namespace_name, name,
                                              std::move(word.state), std::move(word.reason),
                                              reads_.sampled_at});
  const auto created = pj::opt_str_at(pod, "metadata", "creationTimestamp");
  const auto deleting = pj::opt_str_at(pod, "metadata", "deletionTimestamp");
  const json* status = pj::member_at(pod, "status");
  static const json no_status;
  for (const PodMoment& moment :
       pod_moments_from_status(created, deleting, status != nullptr ? *status : no_status)) {
    if (auto record = pod_moment_observation(reads_.context, namespace_name, name, moment)) {
      sample_.observations.push_back(std::move(*record));
    }
  }
  pods_.push_back({namespace_name, name});
}

void ContextSampleBuilder::add_timeline_entries(std::vector<KeyedTimelineEntry> entries) {
  for (const auto& keyed : entries) sample_.observations.push_back(timeline_observation(keyed));
}

void ContextSampleBuilder::add_usage(const UsageFigures& figures) {
  for (const SeenPod& pod : pods_) {
    const PodUsage* usage = find_pod_usage(figures.pods, pod.namespace_name, pod.name);
    if (usage == nullptr || !usage->cpu_millicores || !usage->memory_bytes) continue;
    MetricSampleRecord record{
        reads_.context,         pod.namespace_name,   "Pod",        pod.name,    reads_.sampled_at,
        *usage->cpu_millicores, *usage->memory_bytes, std::nullopt, std::nullopt};
    if (usage->traffic) {
      record.net_rx_bps = usage->traffic->rx_per_second;
      record.net_tx_bps = usage->traffic->tx_per_second;
    }
    sample_.samples.push_back(std::move(record));
  }
  std::vector<std::string> nodes;
  for (const auto& [name, usage] : figures.nodes) {
    if (usage.cpu_millicores && usage.memory_bytes) nodes.push_back(name);
  }
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& name : nodes) {
    const NodeUsage& usage = figures.nodes.at(name);
    sample_.samples.push_back(MetricSampleRecord{reads_.context, "", "Node", name,
                                                 reads_.sampled_at, *usage.cpu_millicores,
                                                 *usage.memory_bytes, std::nullopt, std::nullopt});
  }
}

void ContextSampleBuilder::add_error(std::string text) {
  sample_.errors.push_back(reads_.context + ": " + std::move(text));
}

ContextSample ContextSampleBuilder::finish() && { return std::move(sample_); }

awaitable<ContextSample> sample_context(std::string context, std::vector<std::string> namespaces,
                                        std::int64_t sampled_at) {
  ContextSampleBuilder builder(ContextReads{context, namespaces, sampled_at});
  auto lookup = client_for_context(context);
  Result<platform::kube::Client> client = co_await std::move(lookup);
  if (!client) {
    builder.add_error(std::move(client.error()));
    co_return std::move(builder).finish();
  }

  const std::int64_t window_start = sampled_at - recorder_timeline_window_seconds;
  const std::string cancelled(platform::async::cancelled_text);
  using Items = Result<std::vector<json>>;
  Items replica_sets = fail(cancelled), revisions = fail(cancelled), events = fail(cancelled);
  Result<std::size_t> pods = fail(cancelled);
  UsageFigures usage;
  std::vector<KeyedTimelineEntry> restarts;

  // Pods are folded as they arrive, so a large list is never held whole.
  ItemVisitor visit = [&](std::string_view item) {
    json pod = json::parse(item, nullptr, false);
    if (pod.is_discarded()) return;
    builder.add_pod(pod);
    std::vector<json> one;
    one.push_back(std::move(pod));
    auto entries = restart_entries(context, one, window_start);
    for (auto& entry : entries) restarts.push_back(std::move(entry));
  };
  UsageRequest request;
  request.nodes = true;
  request.pods = true;
  request.network = true;

  std::vector<awaitable<void>> reads;
  reads.push_back(diag_async::store_into(
      visit_in_namespaces(TypedKind::Pod, *client, namespaces, visit), pods));
  reads.push_back(diag_async::store_into(
      list_in_namespaces(TypedKind::ReplicaSet, *client, namespaces), replica_sets));
  reads.push_back(diag_async::store_into(
      list_in_namespaces(TypedKind::ControllerRevision, *client, namespaces), revisions));
  reads.push_back(
      diag_async::store_into(list_in_namespaces(TypedKind::Event, *client, namespaces), events));
  reads.push_back(diag_async::store_into(collect_usage(*client, request), usage));
  auto all = diag_async::run_all(std::move(reads));
  co_await std::move(all);

  if (!pods) builder.add_error("pods unavailable (" + pods.error() + ")");
  builder.add_timeline_entries(std::move(restarts));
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

awaitable<SamplingPass> sampling_pass(std::vector<std::string> contexts,
                                      std::vector<std::string> namespaces, std::int64_t sampled_at,
                                      std::int64_t span_gap) {
  std::vector<awaitable<ContextSample>> samples;
  for (const auto& context : contexts) {
    samples.push_back(sample_context(context, namespaces, sampled_at));
  }
  auto joined = platform::async::join_all(std::move(samples));
  auto answers = co_await std::move(joined);

  SamplingPass pass;
  pass.batch.span_gap_seconds = span_gap;
  auto move_into = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) {
      pass.errors.push_back(contexts[i] + ": " + answers[i].error());
      continue;
    }
    ContextSample& sample = *answers[i];
    move_into(pass.batch.samples, sample.samples);
    move_into(pass.batch.observations, sample.observations);
    move_into(pass.batch.pod_states, sample.pod_states);
    move_into(pass.errors, sample.errors);
  }
  co_return pass;
}

}  // namespace tarvelin::core

/*
 * Builds node rows and a capped list of notable events from raw Kubernetes objects. For nodes,
 * add_pod_load sums each pod's requests and limits under its node name, and node_status_row later
 * joins those sums and the measured usage to the node by that name, so all pods must be added
 * before rows are made. For events, diagnosis_event filters and converts one object and returns it
 * with a sort key, and newest_notable_events orders and cuts the result. The list functions clear
 * each JSON object once it is converted, which keeps peak memory down.
 */
#include "core/diagnosis/diagnostics_nodes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/cluster/k8s_events.hpp"
#include "core/diagnosis/diagnostics_pods.hpp"
#include "core/diagnosis/diagnostics_read.hpp"

namespace tarvelin::core {
namespace {

using namespace diag_read;

// Conditions for which "True" means trouble, the reverse of Ready, which is therefore handled
// separately.
constexpr std::array<std::string_view, 4> pressure_types{"MemoryPressure", "DiskPressure",
                                                         "PIDPressure", "NetworkUnavailable"};

// Reasons that let an event through even when it is not a warning.
constexpr std::array<std::string_view, 7> lifecycle_reasons{
    "Pulled",    "Created",          "Started",          "Killing",
    "Scheduled", "SuccessfulCreate", "ScalingReplicaSet"};

// A missing word matches nothing.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::optional<std::string_view> word) {
  return word && std::find(words.begin(), words.end(), *word) != words.end();
}

// An optional "+", then decimal digits only, within 32 bits; else 0.
std::uint32_t pod_slots(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed by hand: "+110" gives 110,
  // while "++110" fails the digit test and gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint32_t value = 0;
  // Text of digits alone can still be too large: 4294967296 does not fit 32 bits and gives 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Read is the quantity parser for the resource. A missing entry and one that cannot be parsed both
// give 0.
template <class Read>
double allocatable(const json& allocatable_list, const char* key, Read read) {
  const auto text = pj::opt_str_at(allocatable_list, key);
  return text ? read(*text).value_or(0.0) : 0.0;
}

// An unset request or limit leaves the sum as it is.
void add(double& total, const std::optional<double>& value) {
  if (value) total += *value;
}

}  // namespace

// A status of "Unknown" does not count as active. The result follows the order of the conditions,
// not that of pressure_types.
std::vector<std::string> active_pressures(const json& conditions) {
  std::vector<std::string> active;
  if (!conditions.is_array()) return active;
  for (const json& condition : conditions) {
    const auto type = pj::opt_str_at(condition, "type");
    if (one_of(pressure_types, type) && pj::opt_str_at(condition, "status") == "True")
      active.emplace_back(*type);
  }
  return active;
}

// Joins three sources under the node's name: the object itself, the pod sums and the usage map. A
// node without a status keeps the defaults for readiness, pressure and capacity but still gets its
// load, usage and unschedulable flag.
NodeStatusRow node_status_row(const json& node, const NodeLoads& loads,
                              const NodeUsageMap& node_usage, std::string_view context) {
  NodeStatusRow row;
  row.context = std::string(context);
  row.name = text_or(node, "", "metadata", "name");
  if (const json* status = member(node, "status")) {
    for (const json& condition : pj::arr_at(*status, "conditions")) {
      if (pj::opt_str_at(condition, "type") != "Ready") continue;
      row.ready_status = text_or(condition, "", "status");
      // The message explains only a node that is not ready, with the reason standing in when the
      // message is empty. Without a Ready condition, ready stays false and both texts stay empty.
      if (row.ready_status == "True") {
        row.ready = true;
      } else {
        row.ready_message = text_or(condition, "", "message");
        if (row.ready_message.empty()) row.ready_message = text_or(condition, "", "reason");
      }
    }
    row.pressure = active_pressures(pj::arr_at(*status, "conditions"));
    if (const json* list = member(*status, "allocatable")) {
      row.cpu_allocatable_millicores = allocatable(*list, "cpu", quantity_to_millicores);
      row.memory_allocatable_bytes = allocatable(*list, "memory", quantity_to_bytes);
      row.pods_allocatable = pod_slots(pj::str_at(*list, "pods"));
    }
    row.kubelet_version = text_or(*status, "", "nodeInfo", "kubeletVersion");
  }
  // A node that no counted pod runs on has no entry, and its sums stay 0.
  if (auto load = loads.find(row.name); load != loads.end()) {
    row.cpu_requested_millicores = load->second.cpu_requested_millicores;
    row.cpu_limits_millicores = load->second.cpu_limits_millicores;
    row.memory_requested_bytes = load->second.memory_requested_bytes;
    row.memory_limits_bytes = load->second.memory_limits_bytes;
    row.pod_count = load->second.pod_count;
  }
  // Usage stays unset, not 0, when there is no measurement, so a reader can tell an idle node from
  // an unmeasured one.
  if (auto usage = node_usage.find(row.name); usage != node_usage.end()) {
    row.cpu_used_millicores = usage->second.cpu_millicores;
    row.memory_used_bytes = usage->second.memory_bytes;
  }
  row.unschedulable = pj::bool_at(node, "spec", "unschedulable");
  return row;
}

void add_pod_load(NodeLoads& loads, const json& pod) {
  const auto phase = pj::opt_str_at(pod, "status", "phase");
  const auto node = pj::opt_str_at(pod, "spec", "nodeName");
  // Finished pods no longer hold their requests, and a pod without a node has nowhere to be
  // counted. A pod with no phase but with a node is still counted.
  if (phase == "Failed" || phase == "Succeeded" || !node) return;
  const ResourceBounds bounds = pod_requests_limits(pod);
  // The first pod of a node creates a zeroed entry. The pod count rises even when the pod sets no
  // requests or limits at all.
  NodeLoad& load = loads[std::string(*node)];
  add(load.cpu_requested_millicores, bounds.cpu_request_millicores);
  add(load.cpu_limits_millicores, bounds.cpu_limit_millicores);
  add(load.memory_requested_bytes, bounds.memory_request_bytes);
  add(load.memory_limits_bytes, bounds.memory_limit_bytes);
  // The count stops at the 32-bit maximum instead of wrapping to 0.
  if (load.pod_count < std::numeric_limits<std::uint32_t>::max()) ++load.pod_count;
}

// Expects loads to be complete, since each row copies its sums at once.
std::vector<NodeStatusRow> node_rows(std::string_view context, std::vector<json> nodes,
                                     const NodeLoads& loads, const NodeUsageMap& node_usage) {
  std::vector<NodeStatusRow> rows;
  rows.reserve(nodes.size());
  for (json& node : nodes) {
    rows.push_back(node_status_row(node, loads, node_usage, context));
    // Frees this node's JSON as soon as its row is made, so the full list and all rows are never
    // held together.
    node = json();
  }
  return rows;
}

std::vector<NodeStatusRow> node_load(std::string_view context, std::vector<json> nodes,
                                     std::vector<json> pods, const NodeUsageMap& node_usage) {
  NodeLoads loads;
  // All pods are summed before the first row is built, because pods of one node may be anywhere in
  // the list.
  for (json& pod : pods) {
    add_pod_load(loads, pod);
    pod = json();  // consumed: a large cluster's pods are not kept beside their sums
  }
  return node_rows(context, std::move(nodes), loads, node_usage);
}

// Returns the record with its sort key beside it, because the record itself holds its times only
// as text.
std::optional<std::pair<std::int64_t, DiagnosisEvent>> diagnosis_event(const json& event,
                                                                       std::string_view context) {
  const auto type = pj::opt_str_at(event, "type");
  // A warning passes with any reason, any other event only with a listed one. An event without a
  // type but with reason "Killing" passes too and is recorded as "Normal" below.
  if (type != "Warning" && !one_of(lifecycle_reasons, pj::opt_str_at(event, "reason")))
    return std::nullopt;
  const EventOccurrence occurrence = event_occurrence(event);
  // An event without a last-seen time gets key 0, the start of 1970, and so sorts behind the dated
  // ones and is cut first by the cap.
  const std::int64_t sort_seconds = occurrence.last_seen ? occurrence.last_seen->seconds : 0;
  DiagnosisEvent record;
  record.context = std::string(context);
  record.namespace_name = text_or(event, "", "metadata", "namespace");
  record.object = kind_slash_name(pj::obj_at(event, "involvedObject"));
  record.reason = text_or(event, "", "reason");
  record.message = text_or(event, "", "message");
  record.type = type ? std::string(*type) : "Normal";
  record.first_seen = opt_time_text(event, "firstTimestamp");
  if (occurrence.last_seen) record.last_seen = platform::text::rfc3339_z(*occurrence.last_seen);
  record.count = occurrence.count.value_or(1);
  return std::pair{sort_seconds, std::move(record)};
}

// Only qualifying events are kept while the list is walked; each JSON object is released whether
// it qualified or not.
std::vector<DiagnosisEvent> notable_events(std::string_view context, std::vector<json> events) {
  std::vector<std::pair<std::int64_t, DiagnosisEvent>> keyed;
  for (json& event : events) {
    if (auto one = diagnosis_event(event, context)) keyed.push_back(std::move(*one));
    event = json();
  }
  return newest_notable_events(std::move(keyed));
}

std::vector<DiagnosisEvent> newest_notable_events(
    std::vector<std::pair<std::int64_t, DiagnosisEvent>> keyed) {
  // Descending by seconds, with ties in input order: keys 50, 90, 90 come out as the first 90, the
  // second 90, then 50.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Cutting after the sort drops the oldest events; cutting before it would drop whichever came
  // last in the list.
  if (keyed.size() > notable_events_cap) keyed.resize(notable_events_cap);
  std::vector<DiagnosisEvent> out;
  out.reserve(keyed.size());
  for (auto& [seconds, record] : keyed) out.push_back(std::move(record));
  return out;
}

}  // namespace tarvelin::core

/*
 * Turns object summaries into what a table shows: column sets, cell texts, health classes, search
 * texts and sort keys. make_display_row computes labels, search texts and health once and keeps
 * the shared summary in the row; cell_text and column_sort_key then read that summary per column.
 * Count and time columns sort by number, while the others sort by their lower-cased cell text, so
 * a change to a cell text can also change the order. parse_timestamp feeds both ages and sort
 * keys. The current time is passed in as seconds since the Unix epoch, which keeps results
 * repeatable for the same input.
 */
#include "app/objects/model/model.hpp"

// Index of this file
// [SECTION] Columns
// [SECTION] Health classes
// [SECTION] Display rows
// [SECTION] Cell texts
// [SECTION] Sort keys
// [SECTION] Text helpers
// [SECTION] Time and version texts

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <utility>

#include "core/cluster/pod_status.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

using core::ObjectSummary;
using C = ObjectColumn;

// [SECTION] Columns

struct ColumnInfo {
  // Serves both as the column's title key and as its identifier: column_keys writes it out and
  // column_from_key looks it up, so a renamed key is no longer recognised in lists that hold the
  // old one.
  std::string_view key;
  float width;
  // Only reported through column_sortable; column_sort_key gives a key for a column marked false
  // as well.
  bool sortable;
};

// In enumerator order; the static_assert keeps the two in step.
constexpr ColumnInfo column_table[] = {
    {"columnName", 300, true},
    {"columnNamespace", 120, true},
    {"columnKind", 110, true},
    {"columnStatus", 140, true},
    {"columnAge", 60, true},
    {"columnNode", 150, true},
    {"columnReady", 64, true},
    {"columnRestarts", 64, true},
    {"columnUpToDate", 64, true},
    {"columnAvailable", 64, true},
    {"columnStrategy", 110, true},
    {"columnType", 120, true},
    {"columnClusterIp", 130, true},
    {"columnExternalIp", 130, true},
    {"columnPorts", 160, false},
    {"columnClass", 100, true},
    {"columnHosts", 200, false},
    {"columnAddress", 130, false},
    {"columnVolume", 200, true},
    {"columnCapacity", 80, true},
    {"columnAccessModes", 120, false},
    {"columnStorageClass", 120, true},
    {"columnSchedule", 120, true},
    {"columnSuspend", 64, true},
    {"columnActive", 64, true},
    {"columnLastSchedule", 100, true},
    {"columnUpdateStrategy", 110, true},
    {"columnData", 64, true},
    {"columnReclaimPolicy", 110, true},
    {"columnClaim", 200, true},
    {"columnRoles", 110, true},
    {"columnVersion", 100, true},
    {"columnInternalIp", 130, true},
    {"columnOsImage", 200, false},
    {"columnKernel", 160, false},
    {"columnCpu", 130, true},
    {"columnMemory", 140, true},
    {"columnDisk", 140, true},
    {"columnNetIn", 110, true},
    {"columnNetOut", 110, true},
    {"labels", 260, false},
};
// Compares counts only: a new enumerator without a row fails to build, but the order of the rows
// has to be kept by hand.
static_assert(std::size(column_table) == object_column_count);

// The index is unchecked, so the column must be a real enumerator.
const ColumnInfo& info(ObjectColumn column) {
  return column_table[static_cast<std::size_t>(column)];
}

struct KindColumns {
  std::string_view kind;
  std::vector<ObjectColumn> columns;
};

// Built once, on first use. The lists leave out Kind, because they apply only when a single kind
// is shown, and Labels, because default_columns_for_kind appends it. Cluster-scoped kinds have no
// Namespace column.
const std::vector<KindColumns>& kind_columns() {
  static const std::vector<KindColumns> table = {
      {"Pod",
       {C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Cpu, C::Memory, C::NetIn,
        C::NetOut, C::Node, C::Age}},
      {"Node",
       {C::Name, C::Status, C::Roles, C::Cpu, C::Memory, C::Disk, C::Version, C::InternalIp,
        C::OsImage, C::Kernel, C::Age}},
      {"Deployment",
       {C::Name, C::Namespace, C::Ready, C::UpToDate, C::Available, C::Strategy, C::Age}},
      {"StatefulSet", {C::Name, C::Namespace, C::Ready, C::UpdateStrategy, C::Age}},
      {"Service", {C::Name, C::Namespace, C::Type, C::ClusterIp, C::ExternalIp, C::Ports, C::Age}},
      {"Ingress", {C::Name, C::Namespace, C::Class, C::Hosts, C::Address, C::Ports, C::Age}},
      {"CronJob",
       {C::Name, C::Namespace, C::Schedule, C::Suspend, C::Active, C::LastSchedule, C::Age}},
      {"ConfigMap", {C::Name, C::Namespace, C::Data, C::Age}},
      {"Secret", {C::Name, C::Namespace, C::Type, C::Data, C::Age}},
      {"Namespace", {C::Name, C::Status, C::Age}},
      {"PersistentVolume",
       {C::Name, C::Capacity, C::AccessModes, C::ReclaimPolicy, C::Status, C::StorageClass,
        C::Claim, C::Age}},
      {"PersistentVolumeClaim",
       {C::Name, C::Namespace, C::Status, C::Volume, C::Capacity, C::AccessModes, C::StorageClass,
        C::Age}},
  };
  return table;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string ratio(std::int64_t a, std::int64_t b) { return decimal(a) + "/" + decimal(b); }

std::string join(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// kubectl's count; a row built without the pod's spec counts its statuses.
std::pair<std::int64_t, std::int64_t> ready_and_total(const core::PodDetails& pod) {
  // The statuses are counted only when no total is recorded: a total of 0 with two statuses, one
  // of them ready, gives 1 of 2.
  if (pod.total_containers > 0) return {pod.ready_containers, pod.total_containers};
  return {std::count_if(pod.containers.begin(), pod.containers.end(),
                        [](const core::ContainerSummary& c) { return c.ready; }),
          static_cast<std::int64_t>(pod.containers.size())};
}

// Only a missing status brings in the Node and Namespace defaults. For other kinds an empty status
// becomes a dash as well.
std::string status_text(const ObjectSummary& row) {
  if (row.kind == "Node") return row.status ? *row.status : text_unknown();
  if (row.kind == "Namespace") return row.status ? *row.status : text_active();
  return text_or_dash(row.status);
}

std::string ready_text(const ObjectSummary& row) {
  if (row.pod_details) {
    const auto [ready, total] = ready_and_total(*row.pod_details);
    // A pod with no known containers would read 0/0, so it falls through to the dash. A workload
    // scaled to zero does show 0/0, since its desired count is a real value.
    if (total > 0) return ratio(ready, total);
  }
  if (row.deployment_details) {
    return ratio(row.deployment_details->ready_replicas, row.deployment_details->desired_replicas);
  }
  if (row.statefulset_details) {
    return ratio(row.statefulset_details->ready_replicas,
                 row.statefulset_details->desired_replicas);
  }
  return text_dash();
}

// A claim's own capacity comes first. A claim that has none yet falls past the volume test and
// ends as a dash, unless volume details are present too.
std::string capacity_text(const ObjectSummary& row) {
  if (row.pvc_details && row.pvc_details->capacity) return text_or_dash(row.pvc_details->capacity);
  if (row.pv_details) return text_or_dash(row.pv_details->capacity);
  return text_dash();
}

std::string storage_class_text(const ObjectSummary& row) {
  if (row.pvc_details && row.pvc_details->storage_class) {
    return text_or_dash(row.pvc_details->storage_class);
  }
  if (row.pv_details) return text_or_dash(row.pv_details->storage_class);
  return text_dash();
}

// Unreadable time becomes 0, the Unix epoch, so such rows sort together with the oldest.
std::int64_t timestamp_key(std::string_view text) { return parse_timestamp(text).value_or(0); }

// Reads exactly `text` as a decimal integer with an optional sign.
std::optional<std::int64_t> fixed_field(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Rejects empty text and a lone sign, which would otherwise pass as 0.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // There is no overflow check: parse_timestamp passes at most four characters, and a caller
    // with longer text would need one.
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero, so a quotient with a remainder and unlike signs is one too
  // high: -1 / 400 gives 0 and becomes -1. The divisor must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Digits after an optional '+'; anything else, or too large, gives 0.
std::uint32_t version_number(std::string_view text) {
  // from_chars does not accept a leading plus, so it is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects trailing text, so "2x" gives 0 rather than 2.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::string_view column_title_key(ObjectColumn column) { return info(column).key; }

float default_column_width(ObjectColumn column) { return info(column).width; }

bool column_sortable(ObjectColumn column) { return info(column).sortable; }

// Columns without a facet give nullopt, so a new facet needs a case here to be reachable from its
// column.
std::optional<Facet> column_facet(ObjectColumn column) {
  switch (column) {
    case C::Namespace:
      return Facet::Namespace;
    case C::Kind:
      return Facet::Kind;
    case C::Node:
      return Facet::Node;
    case C::Status:
      return Facet::Status;
    default:
      return std::nullopt;
  }
}

// These are the columns for which cell_text has only a dash, whatever the row holds.
bool is_usage_column(ObjectColumn column) {
  return column == C::Cpu || column == C::Memory || column == C::Disk || column == C::NetIn ||
         column == C::NetOut;
}

// The reverse of column_title_key. An unknown key gives nullopt, which lets a caller skip it.
std::optional<ObjectColumn> column_from_key(std::string_view key) {
  for (std::size_t i = 0; i < object_column_count; ++i) {
    if (column_table[i].key == key) return static_cast<ObjectColumn>(i);
  }
  return std::nullopt;
}

std::array<ObjectColumn, object_column_count> all_columns() {
  std::array<ObjectColumn, object_column_count> out{};
  // Relies on the enumerators running from 0 without gaps, as column_table does.
  for (std::size_t i = 0; i < object_column_count; ++i) out[i] = static_cast<ObjectColumn>(i);
  return out;
}

std::vector<ObjectColumn> default_columns_for_kind(std::span<const std::string> kinds) {
  // Stands for no kind, several kinds, or a single kind without its own list. Kind is included
  // because such rows may be mixed.
  std::vector<ObjectColumn> out = {C::Name, C::Namespace, C::Kind, C::Status, C::Age};
  if (kinds.size() == 1) {
    for (const auto& entry : kind_columns()) {
      if (entry.kind == kinds[0]) {
        out = entry.columns;
        break;
      }
    }
  }
  // Labels go last in each case: for Namespace alone the result is Name, Status, Age, Labels.
  out.push_back(C::Labels);
  return out;
}

std::vector<std::string> column_keys(std::span<const ObjectColumn> columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (ObjectColumn c : columns) out.emplace_back(column_title_key(c));
  return out;
}

// [SECTION] Health classes

ObjectHealth status_health(std::string_view status) {
  static constexpr std::string_view broken[] = {
      "crashloop", "error",   "failed",   "imagepull", "errimage",   "invalidimage",
      "oomkilled", "evicted", "notready", "lost",      "unavailable"};
  static constexpr std::string_view degraded[] = {
      "pending",     "init",    "containercreating", "waiting",
      "terminating", "unknown", "released",          "schedulingdisabled"};
  // Healthy words must match the whole text, while the lists above match any part of it. Text such
  // as "Running slowly" is therefore Neutral, and so is an empty status.
  static constexpr std::string_view healthy[] = {"ready",     "bound",     "active",   "running",
                                                 "completed", "succeeded", "available"};
  // The word lists are in lower case, so the status has to be lowered before it is compared.
  const std::string text = lower_text(status);
  for (auto part : broken) {
    if (contains(text, part)) return ObjectHealth::Broken;
  }
  for (auto part : degraded) {
    if (contains(text, part)) return ObjectHealth::Degraded;
  }
  for (auto word : healthy) {
    if (text == word) return ObjectHealth::Healthy;
  }
  return ObjectHealth::Neutral;
}

// Replica counts decide for deployments and stateful sets, whose status text is then not read.
// Pods go through the shared verdict, and everything else is classed by its status text alone.
ObjectHealth object_health(const ObjectSummary& summary, std::int64_t now) {
  std::optional<std::pair<std::int32_t, std::int32_t>> counts;
  if (summary.deployment_details) {
    counts.emplace(summary.deployment_details->ready_replicas,
                   summary.deployment_details->desired_replicas);
  } else if (summary.statefulset_details) {
    counts.emplace(summary.statefulset_details->ready_replicas,
                   summary.statefulset_details->desired_replicas);
  }
  if (counts) {
    const auto [ready, desired] = *counts;
    // With three desired, 0 ready is Broken, 2 is Degraded and 3 is Healthy. With none desired, 0
    // ready passes this test and is Healthy, so a workload scaled to zero raises no alarm.
    if (ready == 0 && desired > 0) return ObjectHealth::Broken;
    return ready >= desired ? ObjectHealth::Healthy : ObjectHealth::Degraded;
  }
  const ObjectHealth health = status_health(summary.status.value_or(""));
  if (!summary.pod_details) return health;
  // A pod's class is the shared verdict's; its status text only picks the
  // colour of a problem.
  const auto& pod = *summary.pod_details;
  // Also true for a pod with no container statuses, because all_of holds on an empty list.
  const bool containers_ready =
      std::all_of(pod.containers.begin(), pod.containers.end(),
                  [](const core::ContainerSummary& c) { return c.ready; });
  // Only a view into the summary's string, which outlives the verdict call.
  std::optional<std::string_view> reason;
  if (pod.reason) reason = *pod.reason;
  // The row keeps metadata.deletionTimestamp as its Deleting moment; only a
  // pod being deleted unpacks its timeline.
  bool deletion_overdue = false;
  // The loop does not stop at a match, so if the timeline held several Deleting moments the last
  // one would decide.
  if (summary.status == "Terminating")
    for (const core::PodMoment& moment : pod.timeline)
      if (moment.kind == core::PodMomentKind::Deleting)
        deletion_overdue = core::pod_deletion_overdue(moment.at, now);
  const core::PodHealthVerdict verdict =
      core::pod_health({.status = summary.status.value_or(""),
                        .reason = reason,
                        .phase = pod.phase,
                        .containers_ready = containers_ready,
                        .ready_condition_holds = pod.ready_condition_holds,
                        .deletion_overdue = deletion_overdue});
  // No default case, so that a compiler can warn about an enumerator that is not handled. The
  // cases that break, and a value not listed, continue to the return below.
  switch (verdict.health) {
    case core::PodHealth::serving:
    case core::PodHealth::ended:
      return ObjectHealth::Healthy;
    // A deletion still within its time is no problem, although status_health would class the word
    // "Terminating" as Degraded.
    case core::PodHealth::terminating:
      return ObjectHealth::Neutral;
    case core::PodHealth::failing:
      return ObjectHealth::Broken;
    case core::PodHealth::not_ready:
    case core::PodHealth::waiting:
    case core::PodHealth::stuck_terminating:
    case core::PodHealth::lost:
      break;
  }
  // The verdict has already found a problem here, so status text that shows none, such as
  // "Running" on a pod that is not ready, must not make it look healthy; Degraded is used instead.
  return is_problem(health) ? health : ObjectHealth::Degraded;
}

// [SECTION] Display rows

ObjectRow make_display_row(Language language, ObjectSummary summary, std::int64_t now) {
  // Moves the summary into shared ownership and hands over to the overload below, so both forms
  // build rows the same way.
  return make_display_row(language, std::make_shared<const ObjectSummary>(std::move(summary)), now);
}

ObjectRow make_display_row(Language language, std::shared_ptr<const ObjectSummary> shared,
                           std::int64_t now) {
  ObjectRow row;
  // Needs a non-null pointer. The reference stays valid after the pointer is moved into the row at
  // the end, since the move passes on ownership and leaves the object where it is.
  const ObjectSummary& summary = *shared;
  row.label_text = labels_text(summary.labels);
  // The age is written for this language and this moment, so search matches go stale as time
  // passes unless the row is rebuilt. Health likewise reflects the time given here.
  row.search_texts = {summary.name, summary.namespace_name.value_or(""), summary.kind,
                      age_text(language, summary.age, now), row.label_text};
  row.health = object_health(summary, now);
  row.summary = std::move(shared);
  return row;
}

// [SECTION] Cell texts

std::string cell_text(Language language, const ObjectSummary& row, ObjectColumn column,
                      std::int64_t now) {
  // References avoid copying the details. A row carries only the details that suit its kind, so
  // each case tests for them and shows a placeholder when they are absent.
  const auto& pod = row.pod_details;
  const auto& deployment = row.deployment_details;
  const auto& service = row.service_details;
  const auto& ingress = row.ingress_details;
  const auto& pvc = row.pvc_details;
  const auto& pv = row.pv_details;
  const auto& cronjob = row.cronjob_details;
  const auto& node = row.node_details;
  switch (column) {
    case C::Name:
      return row.name;
    case C::Namespace:
      return text_or_dash(row.namespace_name);
    case C::Kind:
      return row.kind;
    case C::Status:
      return status_text(row);
    case C::Age:
      return age_text(language, row.age, now);
    case C::Node:
      return pod ? text_or_dash(pod->node_name) : text_dash();
    case C::Ready:
      return ready_text(row);
    case C::Restarts:
      return pod ? decimal(pod->restarts) : text_dash();
    case C::UpToDate:
      return deployment ? decimal(deployment->updated_replicas) : text_dash();
    case C::Available:
      return deployment ? decimal(deployment->available_replicas) : text_dash();
    case C::Strategy:
      return deployment ? text_or_dash(deployment->strategy) : text_dash();
    case C::Type:
      // A column shared by two kinds takes the first details it finds; Ports, Access Modes and
      // Data below work the same way.
      if (service) return text_or_dash(service->service_type);
      if (row.secret_details) return text_or_dash(row.secret_details->secret_type);
      return text_dash();
    case C::ClusterIp:
      return service ? text_or_dash(service->cluster_ip) : text_dash();
    case C::ExternalIp:
      return service ? text_or_dash(service->external_ip) : text_dash();
    case C::Ports:
      if (service) return join_or_dash(service->ports);
      if (ingress) return join_or_dash(ingress->ports);
      return text_dash();
    case C::Class:
      return ingress ? text_or_dash(ingress->ingress_class) : text_dash();
    case C::Hosts:
      // A star means any host, so an ingress without host entries shows it rather than a dash.
      return ingress ? join_or_star(ingress->hosts) : text_star();
    case C::Address:
      return ingress ? join_or_dash(ingress->addresses) : text_dash();
    case C::Volume:
      return pvc ? text_or_dash(pvc->volume_name) : text_dash();
    case C::Capacity:
      return capacity_text(row);
    case C::AccessModes:
      if (pvc) return join_or_dash(pvc->access_modes);
      if (pv) return join_or_dash(pv->access_modes);
      return text_dash();
    case C::StorageClass:
      return storage_class_text(row);
    case C::Schedule:
      return cronjob ? text_or_dash(cronjob->schedule) : text_dash();
    case C::Suspend:
      return cronjob ? bool_text(cronjob->suspend) : text_dash();
    case C::Active:
      return cronjob ? decimal(cronjob->active) : text_dash();
    case C::LastSchedule:
      // A cron job that has no recorded run gets a dash, not an age.
      if (cronjob && cronjob->last_schedule) {
        return age_text(language, *cronjob->last_schedule, now);
      }
      return text_dash();
    case C::UpdateStrategy:
      return row.statefulset_details ? text_or_dash(row.statefulset_details->update_strategy)
                                     : text_dash();
    case C::Data:
      if (row.configmap_details) return decimal(row.configmap_details->data_count);
      if (row.secret_details) return decimal(row.secret_details->data_count);
      return text_dash();
    case C::ReclaimPolicy:
      return pv ? text_or_dash(pv->reclaim_policy) : text_dash();
    case C::Claim:
      return pv ? text_or_dash(pv->claim_ref) : text_dash();
    case C::Roles:
      return node ? roles_or_worker(node->roles) : text_worker();
    case C::Version:
      return node ? text_or_dash(node->version) : text_dash();
    case C::InternalIp:
      return node ? text_or_dash(node->internal_ip) : text_dash();
    case C::OsImage:
      return node ? text_or_dash(node->os_image) : text_dash();
    case C::Kernel:
      return node ? text_or_dash(node->kernel_version) : text_dash();
    case C::Cpu:
    case C::Memory:
    case C::Disk:
    case C::NetIn:
    case C::NetOut:
      // The summary holds no usage figures to print, so these columns get a placeholder.
      return text_dash();
    case C::Labels:
      return labels_text(row.labels);
  }
  // Reached only for a value outside the enumerators; it keeps the function returning a text in
  // that case.
  return text_dash();
}

// [SECTION] Sort keys

SortKey column_sort_key(const ObjectSummary& row, ObjectColumn column) {
  switch (column) {
    case C::Age:
      // The key is the creation time, not the age, so ascending order puts the oldest object
      // first.
      return timestamp_key(row.age);
    case C::Ready:
      // Only the ready count is used, so 1/1 and 1/5 have equal keys.
      if (row.pod_details) return ready_and_total(*row.pod_details).first;
      if (row.deployment_details) return std::int64_t{row.deployment_details->ready_replicas};
      if (row.statefulset_details) return std::int64_t{row.statefulset_details->ready_replicas};
      return std::int64_t{0};
    case C::Restarts:
      return row.pod_details ? row.pod_details->restarts : 0;
    case C::UpToDate:
      return std::int64_t{row.deployment_details ? row.deployment_details->updated_replicas : 0};
    case C::Available:
      return std::int64_t{row.deployment_details ? row.deployment_details->available_replicas : 0};
    case C::Active:
      return std::int64_t{row.cronjob_details ? row.cronjob_details->active : 0};
    case C::LastSchedule:
      if (row.cronjob_details && row.cronjob_details->last_schedule) {
        return timestamp_key(*row.cronjob_details->last_schedule);
      }
      return std::int64_t{0};
    case C::Data:
      if (row.configmap_details) return std::int64_t{row.configmap_details->data_count};
      if (row.secret_details) return std::int64_t{row.secret_details->data_count};
      return std::int64_t{0};
    default:
      // A fixed language and a time of 0 do no harm here: the two columns whose text depends on
      // them, Age and LastSchedule, are handled above. A new column with such text needs its own
      // case. Lower case makes the order ignore letter case.
      return lower_text(cell_text(Language::en, row, column, 0));
  }
}

// Computes each key once, before sorting, so that comparisons need not build texts again. The
// entries come back in the order of the indices, not sorted.
std::vector<RowSortEntry> sort_entries(std::span<const ObjectRow> rows,
                                       std::span<const std::uint32_t> indices,
                                       ObjectColumn column) {
  std::vector<RowSortEntry> out;
  out.reserve(indices.size());
  for (std::uint32_t index : indices) {
    // Each index must lie within rows, and its summary must be set; neither is checked.
    const ObjectSummary& row = *rows[index].summary;
    // The original index goes along so that the caller can find the row again after sorting.
    out.push_back(RowSortEntry{row.name, column_sort_key(row, column), index});
  }
  return out;
}

// [SECTION] Text helpers

std::string labels_text(const core::TextMap& labels) {
  std::string out;
  for (const auto& [key, value] : labels) {
    // Testing the output works as a first-item test because each pair adds at least the equals
    // sign. The result reads like "app=web, tier=front".
    if (!out.empty()) out += ", ";
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

// These words are fixed and take no language, which is what lets column_sort_key build its texts
// in English for any user.
std::string text_active() { return "Active"; }
std::string text_dash() { return "-"; }
std::string text_worker() { return "worker"; }
std::string text_unknown() { return "Unknown"; }
std::string text_star() { return "*"; }
std::string bool_text(bool flag) { return flag ? "True" : "False"; }

// Treats a present but empty text like a missing one, so a cell is not left blank.
std::string text_or_dash(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : text_dash();
}

std::string join_or_dash(std::span<const std::string> items) {
  return items.empty() ? text_dash() : join(items);
}

std::string join_or_star(std::span<const std::string> items) {
  return items.empty() ? text_star() : join(items);
}

std::string roles_or_worker(std::span<const std::string> roles) {
  return roles.empty() ? text_worker() : join(roles);
}

std::string lower_text(std::string_view text) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative, pass the test
  // and be sent down the ASCII path.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? platform::text::ascii_lowercase(text) : platform::text::unicode_lowercase(text);
}

// [SECTION] Time and version texts

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  // 19 is the length of a text like "1970-01-02T00:00:00", and the fields below are cut at its
  // fixed positions. The separators are not compared, and whatever follows, such as a fraction or
  // a zone mark, is ignored, so the fields are read as UTC.
  if (text.size() < 19) return std::nullopt;
  const auto year = fixed_field(text.substr(0, 4));
  const auto month = fixed_field(text.substr(5, 2));
  const auto day = fixed_field(text.substr(8, 2));
  const auto hour = fixed_field(text.substr(11, 2));
  const auto minute = fixed_field(text.substr(14, 2));
  const auto second = fixed_field(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // For "1970-01-02T00:00:00Z" the day count is 1 and the result 86400.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  const std::int64_t y = month < 3 ? year - 1 : year;
  // The Gregorian calendar repeats after 400 years, or 146097 days. Rounding down keeps the year
  // within the cycle in 0 to 399 for negative years too.
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11. The second modulo keeps the result in that range when the
  // month is negative.
  const std::int64_t m = ((month + 9) % 12 + 12) % 12;
  // The fraction gives the days before each month, counted from March: 0 for March, 31 for April,
  // 61 for May.
  const std::int64_t doy = (153 * m + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracts the day number of 1970-01-01, making that day 0. For it, the cycle is 4 and the day
  // within the cycle 135080, and 4 * 146097 + 135080 is 719468.
  return era * 146097 + doe - 719468;
}

std::string age_text(Language language, std::string_view timestamp, std::int64_t now) {
  const auto time = parse_timestamp(timestamp);
  if (!time) return text_dash();
  const std::int64_t d = now - *time;
  // A timestamp ahead of the local clock counts as age 0; without the clamp the conversion to
  // unsigned would give a huge age.
  const auto c = static_cast<std::uint64_t>(std::max<std::int64_t>(d, 0));
  // Each unit lasts until two of the next are full, so 119 stays in seconds and 120 becomes 2
  // minutes; likewise 7200 becomes 2 hours and 172800 becomes 2 days.
  if (d < 120) return tr_count(language, "diagAgeSeconds", c);
  if (d < 7200) return tr_count(language, "diagAgeMinutes", c / 60);
  if (d < 172800) return tr_count(language, "diagAgeHours", c / 3600);
  return tr_count(language, "diagAgeDays", c / 86400);
}

// Splits a version into major number, stability and number: "v1beta2" gives 1, Beta and 2. Text of
// another form is not rejected; the parts that can't be read keep the defaults of VersionRank.
VersionRank parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  const std::string digits = leading_digits(text);
  VersionRank rank;
  if (!digits.empty()) {
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), rank.major);
    // Digits too many for the field count as 0 rather than as an error.
    if (error != std::errc()) rank.major = 0;
  }
  // The digit text has the same length as what was read, leading zeros included, so its size is
  // the offset of the rest.
  const std::string_view rest = text.substr(digits.size());
  if (rest.starts_with("beta")) {
    rank.stability = Stability::Beta;
    // "beta" without a number gives 0 here, as version_number does for empty text.
    rank.number = version_number(rest.substr(4));
  } else if (rest.starts_with("alpha")) {
    rank.stability = Stability::Alpha;
    rank.number = version_number(rest.substr(5));
  }
  return rank;
}

// Gives an empty string when the text does not start with a digit, which parse_version tests
// before converting.
std::string leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

}  // namespace tarvelin::app

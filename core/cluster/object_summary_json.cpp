// Index of this file
// [SECTION] Text form
// [SECTION] Tree form

#include "core/cluster/object_summary_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/json/json_writer.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using platform::json::JsonWriter;

// [SECTION] Text form

void write_texts(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  // The vector's order goes into the text, so the same entries in another order give another text.
  // An empty vector still gets its key, with [] as the value.
  w.key(key);
  w.begin_array();
  for (const std::string& text : texts) w.value(text);
  w.end_array();
}

// TextMap iterates in key order, so the text does not depend on the order in which entries
// arrived: labels inserted as tier=web, then app=shop come out as {"app":"shop","tier":"web"}.
void write_map(JsonWriter& w, std::string_view key, const TextMap& map) {
  w.key(key);
  w.begin_object();
  for (const auto& [k, v] : map) w.member(k, v);
  w.end_object();
}

// Writes the object without a key, so it serves both as the value of a pod's "bounds" and as the
// whole text of resource_bounds_to_json. An absent bound keeps its place: a pod with just a CPU
// request has that number followed by three nulls.
void write_bounds(JsonWriter& w, const ResourceBounds& b) {
  w.begin_object();
  w.member("cpu_request_millicores", b.cpu_request_millicores);
  w.member("cpu_limit_millicores", b.cpu_limit_millicores);
  w.member("memory_request_bytes", b.memory_request_bytes);
  w.member("memory_limit_bytes", b.memory_limit_bytes);
  w.end_object();
}

// Leaves out ready_containers, total_containers and ready_condition_holds, which operator== on
// PodDetails does compare: two pods that differ only there are unequal but have the same text.
// pod_value has the same set of members, so a change to one belongs in the other.
void write_pod(JsonWriter& w, const PodDetails& d) {
  w.begin_object();
  w.member("phase", d.phase);
  w.member("reason", d.reason);
  w.member("message", d.message);
  w.member("pod_ip", d.pod_ip);
  w.member("node_name", d.node_name);
  w.key("containers");
  w.begin_array();
  for (const ContainerSummary& c : d.containers) {
    w.begin_object();
    w.member("name", c.name);
    w.member("ready", c.ready);
    w.member("restart_count", c.restart_count);
    w.member("state", c.state);
    w.member("state_reason", c.state_reason);
    w.end_object();
  }
  w.end_array();
  // Taken from the record as counted, not summed here from the restart_count values above.
  w.member("restarts", d.restarts);
  write_texts(w, "conditions", d.conditions);
  w.key("timeline");
  w.begin_array();
  for (const PodMoment& m : d.timeline) write_pod_moment(w, m);
  w.end_array();
  w.key("bounds");
  write_bounds(w, d.bounds);
  w.end_object();
}

void write_pv(JsonWriter& w, const PvDetails& d) {
  w.begin_object();
  w.member("capacity", d.capacity);
  write_texts(w, "access_modes", d.access_modes);
  w.member("reclaim_policy", d.reclaim_policy);
  w.member("storage_class", d.storage_class);
  w.member("claim_ref", d.claim_ref);
  w.end_object();
}

// The four counts are plain integers, so one that the object lacked shows as its default 0; only
// the strategy can be null.
void write_deployment(JsonWriter& w, const DeploymentDetails& d) {
  w.begin_object();
  w.member("ready_replicas", d.ready_replicas);
  w.member("desired_replicas", d.desired_replicas);
  w.member("updated_replicas", d.updated_replicas);
  w.member("available_replicas", d.available_replicas);
  w.member("strategy", d.strategy);
  w.end_object();
}

void write_service(JsonWriter& w, const ServiceDetails& d) {
  w.begin_object();
  w.member("service_type", d.service_type);
  w.member("cluster_ip", d.cluster_ip);
  w.member("external_ip", d.external_ip);
  write_texts(w, "ports", d.ports);
  write_map(w, "selector", d.selector);
  w.end_object();
}

void write_ingress(JsonWriter& w, const IngressDetails& d) {
  w.begin_object();
  w.member("ingress_class", d.ingress_class);
  write_texts(w, "hosts", d.hosts);
  write_texts(w, "addresses", d.addresses);
  write_texts(w, "ports", d.ports);
  w.end_object();
}

void write_pvc(JsonWriter& w, const PvcDetails& d) {
  w.begin_object();
  w.member("volume_name", d.volume_name);
  w.member("capacity", d.capacity);
  write_texts(w, "access_modes", d.access_modes);
  w.member("storage_class", d.storage_class);
  w.end_object();
}

// schedule is a plain string and last_schedule an optional, so a missing schedule is written as an
// empty text and a missing last_schedule as null.
void write_cronjob(JsonWriter& w, const CronJobDetails& d) {
  w.begin_object();
  w.member("schedule", d.schedule);
  w.member("suspend", d.suspend);
  w.member("active", d.active);
  w.member("last_schedule", d.last_schedule);
  w.end_object();
}

void write_statefulset(JsonWriter& w, const StatefulSetDetails& d) {
  w.begin_object();
  w.member("ready_replicas", d.ready_replicas);
  w.member("desired_replicas", d.desired_replicas);
  w.member("update_strategy", d.update_strategy);
  w.end_object();
}

void write_node(JsonWriter& w, const NodeDetails& d) {
  w.begin_object();
  write_texts(w, "roles", d.roles);
  w.member("version", d.version);
  w.member("internal_ip", d.internal_ip);
  w.member("external_ip", d.external_ip);
  w.member("os_image", d.os_image);
  w.member("kernel_version", d.kernel_version);
  w.member("container_runtime", d.container_runtime);
  write_texts(w, "conditions", d.conditions);
  w.end_object();
}

// Writes key and record together or neither. The test comes before the key because a key without a
// value would break the JSON. Write is a template parameter, so the named functions and the
// lambdas in write_row both fit.
template <class Record, class Write>
void write_detail(JsonWriter& w, std::string_view key, const Boxed<Record>& record, Write write) {
  if (!record) return;
  w.key(key);
  write(w, *record);
}

// Both the single-row and the list form come through here, so a row has the same text alone as
// inside a list. Moving a line changes the text, and so the hash, of rows whose data did not
// change. object_summary_to_value repeats the member names by hand and has to be kept in step.
void write_row(JsonWriter& w, const ObjectSummary& row) {
  w.begin_object();
  w.member("name", row.name);
  // The field cannot be called namespace, a C++ keyword. A cluster-scoped object keeps this
  // member, with null.
  w.member("namespace", row.namespace_name);
  w.member("kind", row.kind);
  w.member("age", row.age);
  write_map(w, "labels", row.labels);
  w.member("context", row.context);
  w.member("status", row.status);
  w.member("api_group", row.api_group);
  w.member("api_version", row.api_version);
  w.member("resource_plural", row.resource_plural);
  // Nothing here checks that at most one record is set; each call decides for itself, and a row
  // with two records would get both, in this order.
  write_detail(w, "pod_details", row.pod_details, write_pod);
  write_detail(w, "pv_details", row.pv_details, write_pv);
  write_detail(w, "deployment_details", row.deployment_details, write_deployment);
  write_detail(w, "service_details", row.service_details, write_service);
  write_detail(w, "ingress_details", row.ingress_details, write_ingress);
  write_detail(w, "pvc_details", row.pvc_details, write_pvc);
  write_detail(w, "cronjob_details", row.cronjob_details, write_cronjob);
  write_detail(w, "statefulset_details", row.statefulset_details, write_statefulset);
  write_detail(w, "configmap_details", row.configmap_details,
               [](JsonWriter& writer, const ConfigMapDetails& d) {
                 writer.begin_object();
                 writer.member("data_count", d.data_count);
                 writer.end_object();
               });
  write_detail(w, "secret_details", row.secret_details,
               [](JsonWriter& writer, const SecretDetails& d) {
                 writer.begin_object();
                 writer.member("secret_type", d.secret_type);
                 writer.member("data_count", d.data_count);
                 writer.end_object();
               });
  write_detail(w, "node_details", row.node_details, write_node);
  w.end_object();
}

// [SECTION] Tree form

json text_value(const std::optional<std::string>& text) {
  // Both branches are json, so nullptr becomes a JSON null and is never converted to a
  // std::string. A text that is present but empty stays an empty text, distinct from null.
  return text ? json(*text) : json(nullptr);
}

json number_value(const std::optional<double>& number) {
  // JSON has no NaN or infinity, so these become null just like an absent number, while 0 is
  // finite and stays 0. A NaN kept in the tree would also make it compare unequal to itself.
  return number && std::isfinite(*number) ? json(*number) : json(nullptr);
}

json texts_value(const std::vector<std::string>& texts) {
  // A default json is null, so without this start an empty vector would give null instead of [].
  json array = json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

json map_value(const TextMap& map) {
  // Made an object up front so that an empty map gives {} and not null. Keys are unique in a
  // TextMap, so no assignment overwrites an earlier one.
  json object = json::object();
  for (const auto& [k, v] : map) object[k] = v;
  return object;
}

json moment_value(const PodMoment& m) {
  // A braced list becomes a JSON object only while every entry is a pair that starts with a
  // string; one entry of another shape would turn the whole list into an array. exit_code is
  // tested for presence, not for its value, so exit code 0 stays 0 and only a missing one becomes
  // null.
  return json{
      {"at", m.at},
      {"kind", pod_moment_kind_name(m.kind)},
      {"container", text_value(m.container)},
      {"init", m.init},
      {"previous", m.previous},
      {"exit_code", m.exit_code ? json(*m.exit_code) : json(nullptr)},
      {"reason", text_value(m.reason)},
      {"message", text_value(m.message)},
  };
}

json pod_value(const PodDetails& d) {
  json containers = json::array();
  for (const ContainerSummary& c : d.containers) {
    containers.push_back(json{
        {"name", c.name},
        {"ready", c.ready},
        {"restart_count", c.restart_count},
        {"state", c.state},
        {"state_reason", text_value(c.state_reason)},
    });
  }
  json timeline = json::array();
  for (const PodMoment& m : d.timeline) timeline.push_back(moment_value(m));
  // Both arrays are moved into the result to spare a copy of every container and moment, so they
  // must not be read after this point. resource_bounds_to_value is defined further down and known
  // here through the header.
  return json{
      {"phase", d.phase},
      {"reason", text_value(d.reason)},
      {"message", text_value(d.message)},
      {"pod_ip", text_value(d.pod_ip)},
      {"node_name", text_value(d.node_name)},
      {"containers", std::move(containers)},
      {"restarts", d.restarts},
      {"conditions", texts_value(d.conditions)},
      {"timeline", std::move(timeline)},
      {"bounds", resource_bounds_to_value(d.bounds)},
  };
}

}  // namespace

// The buffer is not cleared, so text already in it stays in front. A caller that wants the row's
// text alone passes an empty string.
void object_summary_to_json(const ObjectSummary& row, std::string& buffer) {
  JsonWriter writer(buffer);
  write_row(writer, row);
}

// A single writer spans the brackets and all rows: the loop puts nothing between rows and leaves
// the commas to the writer, and a fresh writer for each row would not know that another came
// before it.
void object_summaries_to_json(std::span<const ObjectSummary> rows, std::string& buffer) {
  JsonWriter writer(buffer);
  writer.begin_array();
  for (const ObjectSummary& row : rows) write_row(writer, row);
  writer.end_array();
}

void resource_bounds_to_json(const ResourceBounds& bounds, std::string& buffer) {
  JsonWriter writer(buffer);
  write_bounds(writer, bounds);
}

// Tree counterpart of write_bounds, also used by pod_value. All four members are present in every
// result, with null for a bound that is absent or not finite.
json resource_bounds_to_value(const ResourceBounds& bounds) {
  return json{
      {"cpu_request_millicores", number_value(bounds.cpu_request_millicores)},
      {"cpu_limit_millicores", number_value(bounds.cpu_limit_millicores)},
      {"memory_request_bytes", number_value(bounds.memory_request_bytes)},
      {"memory_limit_bytes", number_value(bounds.memory_limit_bytes)},
  };
}

// Unlike in write_row, the order of the entries has no effect here, since the tree sorts its keys.
// Names and null handling do have to match the text form.
json object_summary_to_value(const ObjectSummary& row) {
  json value = json{
      {"name", row.name},
      {"namespace", text_value(row.namespace_name)},
      {"kind", row.kind},
      {"age", row.age},
      {"labels", map_value(row.labels)},
      {"context", row.context},
      {"status", text_value(row.status)},
      {"api_group", row.api_group},
      {"api_version", row.api_version},
      {"resource_plural", row.resource_plural},
  };
  // Indexing with a new key adds the member, so it happens only inside the test; an absent record
  // leaves no key behind.
  if (row.pod_details) value["pod_details"] = pod_value(*row.pod_details);
  // d refers to the box in the row, without a copy. The condition tests whether the box holds a
  // record, and d-> then reads from that record.
  if (const auto& d = row.pv_details) {
    value["pv_details"] = json{
        {"capacity", text_value(d->capacity)},
        {"access_modes", texts_value(d->access_modes)},
        {"reclaim_policy", text_value(d->reclaim_policy)},
        {"storage_class", text_value(d->storage_class)},
        {"claim_ref", text_value(d->claim_ref)},
    };
  }
  if (const auto& d = row.deployment_details) {
    value["deployment_details"] = json{
        {"ready_replicas", d->ready_replicas},     {"desired_replicas", d->desired_replicas},
        {"updated_replicas", d->updated_replicas}, {"available_replicas", d->available_replicas},
        {"strategy", text_value(d->strategy)},
    };
  }
  if (const auto& d = row.service_details) {
    value["service_details"] = json{
        {"service_type", d->service_type},           {"cluster_ip", text_value(d->cluster_ip)},
        {"external_ip", text_value(d->external_ip)}, {"ports", texts_value(d->ports)},
        {"selector", map_value(d->selector)},
    };
  }
  if (const auto& d = row.ingress_details) {
    value["ingress_details"] = json{
        {"ingress_class", text_value(d->ingress_class)},
        {"hosts", texts_value(d->hosts)},
        {"addresses", texts_value(d->addresses)},
        {"ports", texts_value(d->ports)},
    };
  }
  if (const auto& d = row.pvc_details) {
    value["pvc_details"] = json{
        {"volume_name", text_value(d->volume_name)},
        {"capacity", text_value(d->capacity)},
        {"access_modes", texts_value(d->access_modes)},
        {"storage_class", text_value(d->storage_class)},
    };
  }
  if (const auto& d = row.cronjob_details) {
    value["cronjob_details"] = json{
        {"schedule", d->schedule},
        {"suspend", d->suspend},
        {"active", d->active},
        {"last_schedule", text_value(d->last_schedule)},
    };
  }
  if (const auto& d = row.statefulset_details) {
    value["statefulset_details"] = json{
        {"ready_replicas", d->ready_replicas},
        {"desired_replicas", d->desired_replicas},
        {"update_strategy", text_value(d->update_strategy)},
    };
  }
  if (const auto& d = row.configmap_details) {
    // The double braces matter: they give an object with one member, while json{"data_count", n}
    // would be an array of two elements.
    value["configmap_details"] = json{{"data_count", d->data_count}};
  }
  if (const auto& d = row.secret_details) {
    value["secret_details"] = json{{"secret_type", d->secret_type}, {"data_count", d->data_count}};
  }
  if (const auto& d = row.node_details) {
    value["node_details"] = json{
        {"roles", texts_value(d->roles)},
        {"version", d->version},
        {"internal_ip", text_value(d->internal_ip)},
        {"external_ip", text_value(d->external_ip)},
        {"os_image", d->os_image},
        {"kernel_version", d->kernel_version},
        {"container_runtime", d->container_runtime},
        {"conditions", texts_value(d->conditions)},
    };
  }
  return value;
}

}  // namespace tarvelin::core

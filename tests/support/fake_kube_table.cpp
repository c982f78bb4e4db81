#include "tests/support/fake_kube_table.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <map>

namespace tarvelin::test {
namespace {

using Json = nlohmann::json;
using Cell = std::function<Json(const Json&)>;

struct Column {
  std::string name;
  std::string type = "string";
  int priority = 0;
  Cell cell;
  std::string format;
};

const Json& at(const Json& j, std::initializer_list<const char*> path) {
  static const Json null_value;
  const Json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object()) return null_value;
    auto it = cur->find(key);
    if (it == cur->end()) return null_value;
    cur = &*it;
  }
  return *cur;
}

std::string text(const Json& j, std::initializer_list<const char*> path,
                 std::string fallback = "") {
  const Json& v = at(j, path);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return fallback;
}

// Seconds since an RFC 3339 UTC time; -1 when it does not read.
long long seconds_since(const std::string& time) {
  std::tm tm{};
  if (time.size() < 19 || strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return -1;
  auto then = std::chrono::system_clock::from_time_t(timegm(&tm));
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - then)
      .count();
}

Json age(const Json& o) {
  long long s = seconds_since(text(o, {"metadata", "creationTimestamp"}));
  return s < 0 ? std::string("<unknown>") : human_duration(s);
}

Json pod_ready(const Json& o) {
  long long total = at(o, {"spec", "containers"}).size();
  long long ready = 0;
  for (const auto& cs : at(o, {"status", "containerStatuses"}))
    if (cs.value("ready", false)) ++ready;
  return std::to_string(ready) + "/" + std::to_string(total);
}

Json pod_status(const Json& o) {
  std::string reason = text(o, {"status", "reason"}, text(o, {"status", "phase"}, "Unknown"));
  for (const auto& cs : at(o, {"status", "containerStatuses"})) {
    std::string waiting = text(cs, {"state", "waiting", "reason"});
    std::string terminated = text(cs, {"state", "terminated", "reason"});
    if (!waiting.empty())
      reason = waiting;
    else if (!terminated.empty())
      reason = terminated;
  }
  if (!at(o, {"metadata", "deletionTimestamp"}).is_null()) reason = "Terminating";
  return reason;
}

Json pod_restarts(const Json& o) {
  long long restarts = 0;
  for (const auto& cs : at(o, {"status", "containerStatuses"}))
    restarts += cs.value("restartCount", 0LL);
  return std::to_string(restarts);
}

Json service_ports(const Json& o) {
  std::string out;
  for (const auto& p : at(o, {"spec", "ports"})) {
    if (!out.empty()) out += ",";
    out += text(p, {"port"});
    if (!text(p, {"nodePort"}).empty()) out += ":" + text(p, {"nodePort"});
    out += "/" + text(p, {"protocol"}, "TCP");
  }
  return out.empty() ? "<none>" : out;
}

Json node_status(const Json& o) {
  std::string status = "Unknown";
  for (const auto& c : at(o, {"status", "conditions"}))
    if (c.value("type", "") == "Ready")
      status = c.value("status", "") == "True" ? "Ready" : "NotReady";
  if (at(o, {"spec", "unschedulable"}) == true) status += ",SchedulingDisabled";
  return status;
}

Json node_roles(const Json& o) {
  std::string roles;
  const Json& labels = at(o, {"metadata", "labels"});
  if (labels.is_object())
    for (auto it = labels.begin(); it != labels.end(); ++it)
      if (it.key().starts_with("node-role.kubernetes.io/"))
        roles += (roles.empty() ? "" : ",") + it.key().substr(24);
  return roles.empty() ? "<none>" : roles;
}

Cell field(std::initializer_list<const char*> path, std::string fallback = "<none>") {
  std::vector<const char*> keys(path);
  return [keys, fallback](const Json& o) -> Json {
    const Json* cur = &o;
    for (const char* k : keys) {
      if (!cur->is_object() || !cur->contains(k)) return fallback;
      cur = &(*cur)[k];
    }
    if (cur->is_string()) return cur->get<std::string>();
    return cur->dump();
  };
}

Cell ratio(std::initializer_list<const char*> top, std::initializer_list<const char*> bottom) {
  std::vector<const char*> a(top), b(bottom);
  return [a, b](const Json& o) -> Json {
    auto num = [&](const std::vector<const char*>& p) {
      const Json* cur = &o;
      for (const char* k : p) {
        if (!cur->is_object() || !cur->contains(k)) return 0LL;
        cur = &(*cur)[k];
      }
      return cur->is_number_integer() ? cur->get<long long>() : 0LL;
    };
    return std::to_string(num(a)) + "/" + std::to_string(num(b));
  };
}

Cell count(std::initializer_list<const char*> path) {
  std::vector<const char*> keys(path);
  return [keys](const Json& o) -> Json {
    const Json* cur = &o;
    for (const char* k : keys) {
      if (!cur->is_object() || !cur->contains(k)) return 0;
      cur = &(*cur)[k];
    }
    return cur->is_number_integer() ? *cur : Json(0);
  };
}

Json event_object(const Json& o) {
  return text(o, {"involvedObject", "kind"}, "?") + "/" + text(o, {"involvedObject", "name"}, "?");
}

Json event_last_seen(const Json& o) {
  std::string t = text(o, {"lastTimestamp"}, text(o, {"eventTime"}, text(o, {"firstTimestamp"})));
  long long s = seconds_since(t);
  return s < 0 ? std::string("<unknown>") : human_duration(s);
}

Json data_count(const Json& o) {
  return static_cast<long long>(at(o, {"data"}).size() + at(o, {"binaryData"}).size());
}

std::vector<Column> columns_for(const ApiResourceType& type) {
  const Column name{"Name", "string", 0, field({"metadata", "name"}), "name"};
  const Column age_col{"Age", "string", 0, age, ""};
  static const std::map<std::string, std::vector<Column>> by_kind = {
      {"/Pod",
       {{"Ready", "string", 0, pod_ready, ""},
        {"Status", "string", 0, pod_status, ""},
        {"Restarts", "string", 0, pod_restarts, ""},
        {"Age", "string", 0, age, ""},
        {"IP", "string", 1, field({"status", "podIP"}), ""},
        {"Node", "string", 1, field({"spec", "nodeName"}), ""}}},
      {"apps/Deployment",
       {{"Ready", "string", 0, ratio({"status", "readyReplicas"}, {"spec", "replicas"}), ""},
        {"Up-to-date", "integer", 0, count({"status", "updatedReplicas"}), ""},
        {"Available", "integer", 0, count({"status", "availableReplicas"}), ""},
        {"Age", "string", 0, age, ""}}},
      {"apps/ReplicaSet",
       {{"Desired", "integer", 0, count({"spec", "replicas"}), ""},
        {"Current", "integer", 0, count({"status", "replicas"}), ""},
        {"Ready", "integer", 0, count({"status", "readyReplicas"}), ""},
        {"Age", "string", 0, age, ""}}},
      {"apps/StatefulSet",
       {{"Ready", "string", 0, ratio({"status", "readyReplicas"}, {"spec", "replicas"}), ""},
        {"Age", "string", 0, age, ""}}},
      {"/Service",
       {{"Type", "string", 0, field({"spec", "type"}, "ClusterIP"), ""},
        {"Cluster-IP", "string", 0, field({"spec", "clusterIP"}), ""},
        {"External-IP", "string", 0, field({"spec", "externalName"}), ""},
        {"Port(s)", "string", 0, service_ports, ""},
        {"Age", "string", 0, age, ""}}},
      {"/Node",
       {{"Status", "string", 0, node_status, ""},
        {"Roles", "string", 0, node_roles, ""},
        {"Age", "string", 0, age, ""},
        {"Version", "string", 0, field({"status", "nodeInfo", "kubeletVersion"}, ""), ""}}},
      {"/Namespace",
       {{"Status", "string", 0, field({"status", "phase"}, "Active"), ""},
        {"Age", "string", 0, age, ""}}},
      {"/ConfigMap", {{"Data", "integer", 0, data_count, ""}, {"Age", "string", 0, age, ""}}},
      {"/Secret",
       {{"Type", "string", 0, field({"type"}, "Opaque"), ""},
        {"Data", "integer", 0, data_count, ""},
        {"Age", "string", 0, age, ""}}},
  };
  if (type.kind == "Event" && type.group.empty()) {
    return {{"Last Seen", "string", 0, event_last_seen, ""},
            {"Type", "string", 0, field({"type"}, ""), ""},
            {"Reason", "string", 0, field({"reason"}, ""), ""},
            {"Object", "string", 0, event_object, ""},
            {"Message", "string", 0, field({"message"}, ""), ""},
            {"Name", "string", 1, field({"metadata", "name"}), "name"}};
  }
  std::vector<Column> out{name};
  auto it = by_kind.find(type.group + "/" + type.kind);
  if (it == by_kind.end()) {
    out.push_back(age_col);
    return out;
  }
  out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::vector<std::string> split_params(std::string_view range) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t semi = range.find(';', start);
    std::string_view part =
        range.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    parts.emplace_back(part);
    if (semi == std::string_view::npos) return parts;
    start = semi + 1;
  }
}

}  // namespace

std::string human_duration(long long s) {
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) return std::to_string(s) + "s";
  long long m = s / 60;
  if (m < 10)
    return s % 60 == 0 ? std::to_string(m) + "m"
                       : std::to_string(m) + "m" + std::to_string(s % 60) + "s";
  if (m < 180) return std::to_string(m) + "m";
  long long h = s / 3600;
  if (h < 8)
    return m % 60 == 0 ? std::to_string(h) + "h"
                       : std::to_string(h) + "h" + std::to_string(m % 60) + "m";
  if (h < 48) return std::to_string(h) + "h";
  if (h < 24 * 8)
    return h % 24 == 0 ? std::to_string(h / 24) + "d"
                       : std::to_string(h / 24) + "d" + std::to_string(h % 24) + "h";
  if (h < 24 * 365 * 2) return std::to_string(h / 24) + "d";
  if (h < 24 * 365 * 8) {
    long long dy = (h / 24) % 365;
    return dy == 0 ? std::to_string(h / 24 / 365) + "y"
                   : std::to_string(h / 24 / 365) + "y" + std::to_string(dy) + "d";
  }
  return std::to_string(h / 24 / 365) + "y";
}

Negotiated negotiate(std::string_view accept) {
  if (accept.empty()) return {};
  size_t start = 0;
  for (;;) {
    size_t comma = accept.find(',', start);
    auto params = split_params(accept.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string media = params.front();
    std::map<std::string, std::string> p;
    for (size_t i = 1; i < params.size(); ++i) {
      auto eq = params[i].find('=');
      if (eq != std::string::npos) p[params[i].substr(0, eq)] = params[i].substr(eq + 1);
    }
    bool json = media == "application/json" || media == "*/*" || media == "application/*";
    if (json && p.count("as") == 0) return {};
    if (json && p["g"] == "meta.k8s.io" && (p["v"] == "v1" || p["v"] == "v1beta1")) {
      if (p["as"] == "Table") return {AnswerShape::Table, p["v"]};
      if (p["as"] == "PartialObjectMetadataList" || p["as"] == "PartialObjectMetadata")
        return {AnswerShape::PartialMetadata, p["v"]};
    }
    if (comma == std::string_view::npos) return {AnswerShape::Unacceptable, ""};
    start = comma + 1;
  }
}

nlohmann::json partial_metadata(const nlohmann::json& object, const std::string& meta_version) {
  return {{"kind", "PartialObjectMetadata"},
          {"apiVersion", "meta.k8s.io/" + meta_version},
          {"metadata", object.value("metadata", Json::object())}};
}

nlohmann::json to_table(const ApiResourceType& type,
                        const std::vector<const nlohmann::json*>& objects, const Negotiated& shape,
                        std::string_view include_object, const nlohmann::json& list_metadata) {
  auto columns = columns_for(type);
  Json defs = Json::array();
  for (const auto& c : columns) {
    Json d = {{"name", c.name},
              {"type", c.type},
              {"format", c.format},
              {"description", c.name},
              {"priority", c.priority}};
    defs.push_back(std::move(d));
  }
  Json rows = Json::array();
  for (const Json* object : objects) {
    const Json& o = *object;
    Json cells = Json::array();
    for (const auto& c : columns) cells.push_back(c.cell(o));
    Json row = {{"cells", cells}};
    if (include_object == "Object")
      row["object"] = o;
    else if (include_object != "None")
      row["object"] = partial_metadata(o, shape.meta_version);
    rows.push_back(std::move(row));
  }
  return {{"kind", "Table"},
          {"apiVersion", "meta.k8s.io/" + shape.meta_version},
          {"metadata", list_metadata},
          {"columnDefinitions", defs},
          {"rows", rows}};
}

}  // namespace tarvelin::test

#include "core/ai/redact.hpp"

#include <string>

#include "core/cluster/secret_mask.hpp"
#include "platform/json/bounded_tree.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::ai {

using nlohmann::json;

namespace {

std::string redacted_text(const json& value) {
  const std::size_t bytes =
      value.is_string() ? value.get_ref<const std::string&>().size() : value.dump().size();
  return "<redacted " + std::to_string(bytes) + " bytes>";
}

void redact_members(json& object, std::string_view member, bool every_key) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_object()) return;
  for (auto& [key, value] : it->items()) {
    if (!every_key && !is_sensitive_key(key)) continue;
    value = redacted_text(value);
  }
}

// A literal env value whose name reads as a credential; valueFrom only names
// where a value comes from and stays.
void redact_env_values(json& pod_spec) {
  if (!pod_spec.is_object()) return;
  for (const char* list : {"containers", "initContainers"}) {
    auto containers = pod_spec.find(list);
    if (containers == pod_spec.end() || !containers->is_array()) continue;
    for (auto& container : *containers) {
      if (!container.is_object()) continue;
      auto env = container.find("env");
      if (env == container.end() || !env->is_array()) continue;
      for (auto& entry : *env) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        auto value = entry.find("value");
        if (name == entry.end() || !name->is_string() || value == entry.end()) continue;
        if (is_sensitive_key(name->get_ref<const std::string&>())) *value = redacted_text(*value);
      }
    }
  }
}

// The pod spec a kind carries: its own, or its pod template's (a CronJob's
// inside its job template); null for a kind without one.
json* pod_spec_of(json& object, std::string_view kind) {
  auto member = [](json* at, const char* name) -> json* {
    if (at == nullptr || !at->is_object()) return nullptr;
    auto found = at->find(name);
    return found == at->end() ? nullptr : &*found;
  };
  json* spec = member(&object, "spec");
  if (kind == "Pod") return spec;
  if (kind == "CronJob")
    spec = member(member(spec, "jobTemplate"), "spec");
  else if (kind != "Deployment" && kind != "ReplicaSet" && kind != "StatefulSet" &&
           kind != "DaemonSet" && kind != "Job" && kind != "ReplicationController")
    return nullptr;
  return member(member(spec, "template"), "spec");
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string lower = platform::text::ascii_lowercase(key);
  for (std::string_view word : {"password", "token", "secret", "key", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

void redact_secret_values(json& object, std::string_view kind) {
  if (!object.is_object()) return;
  if (kind == "Secret") {
    redact_members(object, "data", true);
    redact_members(object, "stringData", true);
  } else if (kind == "ConfigMap") {
    redact_members(object, "data", false);
    redact_members(object, "binaryData", false);
  } else if (json* spec = pod_spec_of(object, kind)) {
    redact_env_values(*spec);
  }
}

void redacted_object_yaml(std::string_view kind, json& object) {
  if (!object.is_object()) return;
  redact_secret_values(object, kind);
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return;
  meta->erase("managedFields");
  if (kind != "Secret" && kind != "ConfigMap" && pod_spec_of(object, kind) == nullptr) return;
  auto notes = meta->find("annotations");
  if (notes == meta->end() || !notes->is_object()) return;
  auto applied = notes->find(std::string(last_applied_annotation));
  if (applied == notes->end()) return;
  // The annotation is the applied manifest as JSON text; one that does not
  // parse cannot be redacted value by value, so it goes whole.
  json inner = applied->is_string()
                   ? platform::json::bounded_tree(applied->get_ref<const std::string&>())
                   : json(json::value_t::discarded);
  if (inner.is_object()) {
    redact_secret_values(inner, kind);
    *applied = inner.dump();
  } else {
    *applied = redacted_text(*applied);
  }
}

}  // namespace tarvelin::core::ai

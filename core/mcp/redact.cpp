#include "core/mcp/redact.hpp"

#include "core/cluster/secret_mask.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

void redact_members(json& object, std::string_view member, bool every_key) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_object()) return;
  for (auto& [key, value] : it->items()) {
    if (!every_key && !is_sensitive_key(key)) continue;
    const std::size_t bytes = value.is_string() ? value.get_ref<const std::string&>().size()
                                                : value.dump().size();
    value = "<redacted " + std::to_string(bytes) + " bytes>";
  }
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
  }
}

void strip_object_noise(json& object, std::string_view kind, bool expose_secret_values) {
  if (!object.is_object()) return;
  if (auto meta = object.find("metadata"); meta != object.end() && meta->is_object()) {
    meta->erase("managedFields");
    if (auto notes = meta->find("annotations"); notes != meta->end() && notes->is_object()) {
      notes->erase(std::string(last_applied_annotation));
      if (notes->empty()) meta->erase(notes);
    }
  }
  if (!expose_secret_values) redact_secret_values(object, kind);
}

}  // namespace tarvelin::core::mcp

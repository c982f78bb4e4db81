/*
 * Cleans one object in place: bookkeeping metadata goes first, then the shared redaction runs
 * unless secret values are allowed; a value that is not an object is left alone.
 */
#include "core/mcp/redact.hpp"

#include "core/ai/redact.hpp"
#include "core/cluster/secret_mask.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

void strip_object_noise(json& object, std::string_view kind, bool expose_secret_values) {
  if (!object.is_object()) return;
  if (auto meta = object.find("metadata"); meta != object.end() && meta->is_object()) {
    meta->erase("managedFields");
    if (auto notes = meta->find("annotations"); notes != meta->end() && notes->is_object()) {
      notes->erase(std::string(last_applied_annotation));
      // Erasing inside the map left `notes` valid, so it can still name the emptied map here.
      if (notes->empty()) meta->erase(notes);
    }
  }
  if (!expose_secret_values) ai::redacted_object_yaml(kind, object);
}

}  // namespace tarvelin::core::mcp

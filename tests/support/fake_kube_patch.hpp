#pragma once

#include <nlohmann/json.hpp>

namespace tarvelin::test {

// RFC 7386 merge patch.
nlohmann::json merge_patch(nlohmann::json target, const nlohmann::json& patch);

// Merge patch where the well-known lists of a pod template (containers, init
// containers, volumes, env, ports, volume mounts, pull secrets) merge item by
// item on their key, with the `$patch: delete|replace` directives; other lists
// are replaced as in a merge patch. Server-side apply uses the same merge.
nlohmann::json strategic_merge_patch(nlohmann::json target, const nlohmann::json& patch);

}  // namespace tarvelin::test

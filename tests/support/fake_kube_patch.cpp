/*
 * Applies patches to JSON documents held in memory. The plain merge patch is left to the JSON
 * library; the strategic one is a recursion in which strategic walks an object's fields and hands
 * keyed lists to merge_list, which calls strategic again for each pair of matching items. Targets
 * are passed by value or copied and the result is returned, so a caller's own document changes
 * only when it assigns that result.
 */
#include "tests/support/fake_kube_patch.hpp"

#include <algorithm>
#include <string>

namespace tarvelin::test {
namespace {

// The merge key of a list field, or empty when the list is replaced whole.
std::string merge_key(const std::string& field, const nlohmann::json& items) {
  // The field name alone decides, at any depth and for any kind.
  if (field == "containers" || field == "initContainers" || field == "ephemeralContainers" ||
      field == "volumes" || field == "env" || field == "imagePullSecrets")
    return "name";
  if (field == "volumeMounts" || field == "volumeDevices") return "mountPath";
  // The patch's own items tell the two sorts of port apart: {"containerPort": 8080} merges on
  // containerPort, {"port": 80} on port.
  if (field == "ports") {
    for (const auto& item : items)
      if (item.is_object() && item.contains("containerPort")) return "containerPort";
    return "port";
  }
  return {};
}

nlohmann::json strategic(nlohmann::json target, const nlohmann::json& patch);

// Target items keep their places and new ones go to the end. Items a and b patched with a and c
// give a merged, b untouched, then c.
nlohmann::json merge_list(const nlohmann::json& target, const nlohmann::json& patch,
                          const std::string& key) {
  // A lone {"$patch": "replace"} item makes the patch's other items the whole list.
  for (const auto& item : patch) {
    // The size test keeps this apart from an item that carries its key beside the directive and so
    // replaces only itself.
    if (item.is_object() && item.size() == 1 && item.value("$patch", "") == "replace") {
      nlohmann::json replaced = nlohmann::json::array();
      // Compared by address, so only the directive itself is left out.
      for (const auto& other : patch)
        if (&other != &item) replaced.push_back(other);
      return replaced;
    }
  }
  nlohmann::json out = target.is_array() ? target : nlohmann::json::array();
  for (const auto& item : patch) {
    if (!item.is_object() || !item.contains(key)) {
      out.push_back(item);
      continue;
    }
    auto existing = out.end();
    // Searched afresh for each patch item, because push_back and erase invalidate earlier
    // iterators. If several items share the key, the last one is taken.
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it->is_object() && it->value(key, nlohmann::json()) == item[key]) existing = it;
    std::string directive = item.value("$patch", "");
    if (directive == "delete") {
      // Deleting an item that is not there does nothing.
      if (existing != out.end()) out.erase(existing);
      continue;
    }
    nlohmann::json clean = item;
    clean.erase("$patch");
    // Merging into an empty object, rather than storing the item as it is, drops nested nulls and
    // directives.
    if (existing == out.end())
      out.push_back(strategic(nlohmann::json::object(), clean));
    else if (directive == "replace")
      *existing = clean;
    else
      *existing = strategic(*existing, clean);
  }
  return out;
}

nlohmann::json strategic(nlohmann::json target, const nlohmann::json& patch) {
  if (!patch.is_object()) return patch;
  if (patch.value("$patch", "") == "replace") {
    nlohmann::json clean = patch;
    clean.erase("$patch");
    return clean;
  }
  // A missing or scalar target becomes an object, so the patch's fields have somewhere to go.
  if (!target.is_object()) target = nlohmann::json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& field = it.key();
    // Ordering and retain-key hints carry no content of their own here.
    if (field.starts_with("$setElementOrder/") || field == "$retainKeys" || field == "$patch")
      continue;
    if (field.starts_with("$deleteFromPrimitiveList/")) {
      // sizeof counts the closing NUL, hence the - 1; "$deleteFromPrimitiveList/finalizers" leaves
      // "finalizers".
      std::string list = field.substr(sizeof("$deleteFromPrimitiveList/") - 1);
      if (target.contains(list) && target[list].is_array() && it->is_array()) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& v : target[list])
          if (std::find(it->begin(), it->end(), v) == it->end()) kept.push_back(v);
        target[list] = kept;
      }
      continue;
    }
    if (it->is_null()) {
      target.erase(field);
      continue;
    }
    if (it->is_array()) {
      std::string key = merge_key(field, *it);
      if (!key.empty()) {
        // A missing field is passed as null, which merge_list treats as an empty list.
        target[field] = merge_list(target.value(field, nlohmann::json()), *it, key);
        continue;
      }
      target[field] = *it;
      continue;
    }
    if (it->is_object()) {
      target[field] =
          strategic(target.contains(field) ? target[field] : nlohmann::json::object(), *it);
      continue;
    }
    target[field] = *it;
  }
  return target;
}

}  // namespace

nlohmann::json merge_patch(nlohmann::json target, const nlohmann::json& patch) {
  target.merge_patch(patch);
  return target;
}

nlohmann::json strategic_merge_patch(nlohmann::json target, const nlohmann::json& patch) {
  return strategic(std::move(target), patch);
}

}  // namespace tarvelin::test

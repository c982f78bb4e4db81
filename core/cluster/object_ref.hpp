#pragma once

// The object a panel is pointed at. Built once and never changed; cloned
// freely between views.

#include <optional>
#include <string>

namespace tarvelin::core {

struct ObjectSummary;

struct ObjectRef {
  std::string context;
  std::string kind;  // e.g. "Deployment"
  std::string name;
  std::string api_group;                      // empty for the core group or when unknown
  std::string api_version;                    // may be empty
  std::string resource_plural;                // may be empty
  std::optional<std::string> namespace_name;  // absent for cluster-scoped objects

  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// A row's coordinates; its namespace unless that is empty.
ObjectRef object_ref_from_row(const ObjectSummary& row);

}  // namespace tarvelin::core

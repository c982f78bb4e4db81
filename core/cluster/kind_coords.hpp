#pragma once

// Coordinates of a kind known by name alone, for when no discovery answer is
// at hand. Kind names are matched exactly: case-sensitive, whole text.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::core {

struct ApiGroupVersion {
  std::string_view group;  // empty for the core group
  std::string_view version;

  friend bool operator==(const ApiGroupVersion&, const ApiGroupVersion&) = default;
};

// The collection path segment: a handful of irregular kinds from a table,
// every other kind lower-cased with "s" appended ("Pods" gives "podss").
std::string resource_plural_for_kind(std::string_view kind);

// The group and version of the built-in kinds we know by heart; nothing for
// any other kind. The texts live for the whole run.
std::optional<ApiGroupVersion> api_group_version_for_kind(std::string_view kind);

}  // namespace tarvelin::core

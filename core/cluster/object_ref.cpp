/*
 * Turns a list row into the reference a panel uses, so that an empty namespace and an absent one
 * compare equal.
 */
#include "core/cluster/object_ref.hpp"

#include "core/cluster/object_summary.hpp"

namespace tarvelin::core {

ObjectRef object_ref_from_row(const ObjectSummary& row) {
  // Filled by position: the order must follow the fields of ObjectRef.
  ObjectRef ref{row.context,         row.kind,    row.name, row.api_group, row.api_version,
                row.resource_plural, std::nullopt};
  if (row.namespace_name && !row.namespace_name->empty()) ref.namespace_name = row.namespace_name;
  return ref;
}

}  // namespace tarvelin::core

#pragma once

// The row list_objects shows for one object: its summary without the members
// the answer states once (context, kind, API group and version, resource),
// keys in byte order, absent and empty-label members left out, written
// straight to text rather than through a tree.

#include <string>

#include "core/cluster/object_summary.hpp"

namespace tarvelin::core::mcp {

std::string list_row_text(const ObjectSummary& summary);

}  // namespace tarvelin::core::mcp

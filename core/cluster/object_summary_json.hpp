#pragma once

// The JSON forms of summary rows. The text form is what result fingerprints
// hash, so equal rows always give byte-identical text: compact, members in
// declared order, absent optionals as null, absent detail records left out.
// The tree form is an nlohmann::json whose objects order their keys by bytes.

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>

#include "core/cluster/object_summary.hpp"

namespace tarvelin::core {

// Appends in one pass, with no intermediate tree.
void object_summary_to_json(const ObjectSummary& row, std::string& buffer);
// "[" rows separated by "," "]"; "[]" for none.
void object_summaries_to_json(std::span<const ObjectSummary> rows, std::string& buffer);
void resource_bounds_to_json(const ResourceBounds& bounds, std::string& buffer);

nlohmann::json object_summary_to_value(const ObjectSummary& row);
nlohmann::json resource_bounds_to_value(const ResourceBounds& bounds);

}  // namespace tarvelin::core

#pragma once

// Text of an nlohmann tree under the writer's rules. nlohmann::json keeps the
// members of every object in ascending byte order of their keys, so the text
// lists them in that order whatever the order of insertion.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "platform/json/json_writer.hpp"

namespace tarvelin::platform::json {

// Appends the tree as JSON text: strings and numbers exactly as
// append_json_string / append_json_number write them (a float that is not
// finite becomes null). Works without recursion, so any depth is fine.
void append_json_tree(std::string& out, const nlohmann::json& tree,
                      Layout layout = Layout::compact);

std::string json_tree_text(const nlohmann::json& tree, Layout layout = Layout::compact);

}  // namespace tarvelin::platform::json

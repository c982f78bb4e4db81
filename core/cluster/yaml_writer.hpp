#pragma once

// Block-style YAML text of JSON values, written so that any YAML 1.1 or 1.2
// reader gives back exactly the JSON value: every string that such a reader
// would take for something else ("true", "yes", "on", "~", "0123", "1e3",
// "0x1F", ".inf", times, "<<", leading or trailing blanks, indicators,
// ": " or " #" inside, the empty string) is quoted. Multi-line texts become
// literal blocks when that keeps them exact, else escaped double-quoted
// strings. Keys keep the order of the tree.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "platform/result.hpp"

namespace tarvelin::core {

// One document, without a "---" marker, ending in a line feed. Fails only
// for values nested deeper than the writer goes or holding binary data.
Result<std::string> yaml_text(const nlohmann::json& value);

// A Kubernetes object as the YAML panel shows it: apiVersion, kind and
// metadata first, then the other top-level members in byte order of their
// names; metadata keeps only the fields of the object metadata record.
// Nothing else is removed or masked.
Result<std::string> object_yaml_text(const nlohmann::json& object);

}  // namespace tarvelin::core

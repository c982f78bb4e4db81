#pragma once

// A validating pass over JSON text that records where things are instead of
// building a tree, so a 10,000-item list costs about its own size in memory.
// Text it accepts always parses with nlohmann::json (UTF-8, escapes and
// surrogate pairs are checked) and nests at most `max_json_depth` deep, which
// keeps the recursive parser's stack bounded.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform::kube::detail {

inline constexpr int max_json_depth = 512;

// Empty when `text` is one valid JSON value; else what is wrong and where.
std::optional<std::string> json_problem(std::string_view text);

struct ListLayout {
  std::string_view api_version;  // raw JSON string tokens, quotes included; empty when absent
  std::string_view kind;
  std::string_view metadata;  // the metadata object's text, empty when absent
  std::vector<std::string_view> items;
  bool items_seen = false;
};

// Lays out a list answer: a JSON object with an `items` array (or null).
// Empty result with `problem` set when the text is not such an object.
std::optional<ListLayout> scan_list(std::string_view text, std::string& problem);

}  // namespace tarvelin::platform::kube::detail

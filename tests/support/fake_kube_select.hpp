#pragma once

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

// Label selector as the API server reads it: `a=b`, `a==b`, `a!=b`,
// `a in (x,y)`, `a notin (x)`, `a` (exists) and `!a`, joined by commas.
struct LabelRequirement {
  enum class Op { Equals, NotEquals, In, NotIn, Exists, DoesNotExist };
  std::string key;
  Op op = Op::Exists;
  std::vector<std::string> values;
};
using LabelSelector = std::vector<LabelRequirement>;

Result<LabelSelector> parse_label_selector(std::string_view text);
bool matches_labels(const LabelSelector& selector, const nlohmann::json& object);

// Field selector: `field=value`, `field==value`, `field!=value`, joined by commas;
// `\,`, `\=` and `\\` escape inside values.
struct FieldRequirement {
  std::string field;
  bool negate = false;
  std::string value;
};
using FieldSelector = std::vector<FieldRequirement>;

Result<FieldSelector> parse_field_selector(std::string_view text);

// Fails with the server's text for a field the kind does not index.
Result<void> check_field_selector(const FieldSelector& selector, std::string_view kind);
bool matches_fields(const FieldSelector& selector, const nlohmann::json& object);

}  // namespace tarvelin::test

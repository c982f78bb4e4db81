#pragma once

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

// Every document of a YAML or JSON text as JSON values (plain scalars read by
// the YAML core schema); empty documents are left out.
Result<std::vector<nlohmann::json>> parse_documents(std::string_view text);

struct FixtureObject {
  std::string file;  // the path it was read from
  nlohmann::json object;
};

// The objects of every *.yaml, *.yml and *.json file of `dir`, files in name
// order; `kind: List` documents give their items.
Result<std::vector<FixtureObject>> read_fixture_dir(const std::string& dir);

}  // namespace tarvelin::test

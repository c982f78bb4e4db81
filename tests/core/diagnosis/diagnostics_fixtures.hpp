#pragma once

// Objects for the diagnosis tests: kubectl's own JSON from
// tests/support/fixtures/objects, hand-written kinds kubectl cannot make
// offline from tests/support/fixtures/diagnostics, and small overlays (JSON
// merge patches) that give one object the status of one case.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/cluster/object_fixtures.hpp"

namespace tarvelin::test {

inline nlohmann::json load_diagnostics_fixture(std::string_view name) {
  const auto path = std::filesystem::path(TARVELIN_SOURCE_DIR) /
                    "tests/support/fixtures/diagnostics" / (std::string(name) + ".json");
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// `base` with a JSON merge patch applied (null removes a member).
inline nlohmann::json with(nlohmann::json base, std::string_view patch) {
  base.merge_patch(nlohmann::json::parse(patch));
  return base;
}

// The item of a List fixture with that metadata.name.
inline nlohmann::json list_item(const nlohmann::json& list, std::string_view name) {
  for (const auto& item : list.at("items")) {
    if (item.at("metadata").value("name", "") == name) return item;
  }
  ADD_FAILURE() << "no item " << name;
  return nlohmann::json::object();
}

inline std::vector<nlohmann::json> list_items(const nlohmann::json& list) {
  return list.at("items").get<std::vector<nlohmann::json>>();
}

// A pod on deployment.json's template (what kubectl makes for `web`).
inline nlohmann::json template_pod(std::string_view ns, std::string_view name) {
  const nlohmann::json deployment = load_object_fixture("deployment");
  nlohmann::json pod = {{"apiVersion", "v1"}, {"kind", "Pod"}};
  pod["metadata"] = deployment["spec"]["template"]["metadata"];
  pod["metadata"]["name"] = name;
  pod["metadata"]["namespace"] = ns;
  pod["spec"] = deployment["spec"]["template"]["spec"];
  return pod;
}

}  // namespace tarvelin::test

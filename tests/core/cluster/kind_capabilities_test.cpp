#include "core/cluster/kind_capabilities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

// What each kind allowed before the table existed, read off the object
// list's menus, the details buttons, the map's cards and the write tools.
TEST(KindCapabilities, WhatEachKindAllows) {
  const struct {
    const char* kind;
    KindCapabilities allows;
  } cases[] = {
      {"Deployment", {.scalable = true, .restartable = true, .row_events = true}},
      {"StatefulSet", {.restartable = true}},
      {"DaemonSet", {.restartable = true}},
      {"Pod", {.logs = true, .exec = true, .metrics = true, .startup = true}},
      {"Node", {.row_events = true}},
      {"ReplicaSet", {}},
      {"Job", {}},
      {"CronJob", {}},
      {"Service", {}},
      {"deployment", {}},
      {"Pods", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kind_capabilities(c.kind), c.allows);
  }
  std::vector<std::string> listed;
  for (const auto& entry : kind_capability_table()) {
    listed.emplace_back(entry.kind);
    EXPECT_EQ(kind_capabilities(entry.kind), entry.allows) << entry.kind;
    EXPECT_NE(entry.allows, KindCapabilities{}) << entry.kind << " allows nothing";
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Deployment", "StatefulSet", "DaemonSet", "Pod", "Node"}));
}

}  // namespace
}  // namespace tarvelin::core

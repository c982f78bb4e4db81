/*
 * Checks how a node's readings become three optional figures for a chosen size mode. Four nodes
 * with different gaps are paired with modes in a table, and one loop compares the results. A
 * reading that is missing, zero, negative or NaN leaves its figure empty.
 */
#include "app/map/model/size_figures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

TEST(SizeFigures, EachModeReadsItsOwnFieldsAndCountsOnlyPositiveValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  core::TopologyNode cpu_only;
  // Set to 0 rather than left unset, to cover a reading of zero; both end as absent.
  cpu_only.cpu_used = 0;
  cpu_only.cpu_request = 250;
  core::TopologyNode full;
  full.cpu_used = 100;
  full.cpu_request = 200;
  full.cpu_limit = 400;
  full.memory_used = nan;
  full.memory_request = 1024;
  full.memory_limit = -5;
  // network_out stays unset, so one direction gives 1200; the node called both gives 300 + 200 =
  // 500.
  full.network_in = 1200;
  core::TopologyNode quiet;
  quiet.network_in = 0;
  quiet.network_out = 0;
  core::TopologyNode both;
  both.network_in = 300;
  both.network_out = 200;
  struct Case {
    std::string name;
    const core::TopologyNode* node;
    SizeMode mode;
    SizeFigures expected;
  };
  const std::vector<Case> cases{
      {"kind mode ignores every figure", &full, SizeMode::Kind, {}},
      {"zero used is absent", &cpu_only, SizeMode::Cpu, {std::nullopt, 250.0, std::nullopt}},
      {"cpu reads the three cpu fields", &full, SizeMode::Cpu, {100.0, 200.0, 400.0}},
      {"memory reads memory only", &cpu_only, SizeMode::Memory, {}},
      {"NaN and negative are absent",
       &full,
       SizeMode::Memory,
       {std::nullopt, 1024.0, std::nullopt}},
      {"one direction counts", &full, SizeMode::Network, {1200.0, std::nullopt, std::nullopt}},
      {"both directions sum", &both, SizeMode::Network, {500.0, std::nullopt, std::nullopt}},
      {"zero traffic is absent", &quiet, SizeMode::Network, {}},
      {"no readings", &cpu_only, SizeMode::Network, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graph_node_size_figures(*c.node, c.mode), c.expected);
  }
}

}  // namespace
}  // namespace tarvelin::app

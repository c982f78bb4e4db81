#pragma once

// The MCP client peers scripts/setup.sh installs from npm into
// tests/peers/mcp. A test that needs one fails when it is missing: a peer
// test that skipped would pass CI without having run.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.hpp"

namespace tarvelin::test {

inline std::filesystem::path mcp_peers_dir() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests" / "peers" / "mcp";
}

// The Node 22 pinned with the peers (the conformance suite and the inspector
// need it; the system's node may be older).
inline std::filesystem::path mcp_peers_node() {
  return mcp_peers_dir() / "node_modules" / ".bin" / "node";
}

// Empty when `node` (the system's) and every path under node_modules are
// there; otherwise what is missing and how to install it.
inline std::string missing_mcp_peers(const std::vector<std::string>& under_node_modules,
                                     bool system_node = false) {
  std::string missing;
  if (system_node && find_on_path("node").empty()) missing += " node";
  for (const auto& path : under_node_modules) {
    if (!std::filesystem::exists(mcp_peers_dir() / "node_modules" / path)) missing += " " + path;
  }
  return missing.empty() ? "" : "missing MCP peers:" + missing + " (run scripts/setup.sh)";
}

// The conformance runner's report (conformance.mjs): each pass is judged
// against the expected failures (a listed check that passes fails it too),
// and the scenarios named for it pass whole.
using ConformancePasses = std::vector<std::pair<std::string, std::vector<std::string>>>;
inline void expect_conformance_passes(const nlohmann::json& report,
                                      const ConformancePasses& passes) {
  for (const auto& [pass, scenarios] : passes) {
    const std::string out = report[pass]["out"];
    EXPECT_EQ(report[pass]["code"], 0) << out;
    EXPECT_NE(out.find("Baseline check passed"), std::string::npos) << out;
    for (const auto& scenario : scenarios) {
      EXPECT_NE(out.find("\u2713 " + scenario + ": "), std::string::npos)
          << pass << " " << scenario << "\n"
          << out;
    }
  }
}

}  // namespace tarvelin::test

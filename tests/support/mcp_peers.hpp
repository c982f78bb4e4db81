#pragma once

// The MCP client peers scripts/setup.sh installs from npm into
// tests/peers/mcp. A test that needs one fails when it is missing: a peer
// test that skipped would pass CI without having run.

#include <filesystem>
#include <string>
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

}  // namespace tarvelin::test

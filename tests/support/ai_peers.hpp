#pragma once

// The providers' client libraries and the Claude Code program that
// scripts/setup.sh installs from npm into tests/peers/ai. A test that needs
// one fails when it is missing.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace tarvelin::test {

inline std::filesystem::path ai_peers_dir() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests" / "peers" / "ai";
}

// Empty when `node` and every package are there; else what is missing.
inline std::string missing_ai_peers() {
  std::string missing;
  if (find_on_path("node").empty()) missing += " node";
  for (const char* package :
       {"@anthropic-ai/sdk", "openai", "ollama", "@anthropic-ai/claude-code"}) {
    if (!std::filesystem::exists(ai_peers_dir() / "node_modules" / package)) {
      missing += std::string(" ") + package;
    }
  }
  return missing.empty() ? "" : "missing AI peers:" + missing + " (run scripts/setup.sh)";
}

}  // namespace tarvelin::test

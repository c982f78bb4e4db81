#pragma once

// The start presets of a made-up environment, as the window would read them.

#include <map>
#include <optional>
#include <string>

#include "app/services/start_presets.hpp"

namespace tarvelin::app::testing {

inline StartPresets start_presets_of(const std::map<std::string, std::string>& values) {
  return start_presets_from_env([&values](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace tarvelin::app::testing

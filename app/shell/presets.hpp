#pragma once

// The shell's reading of the start presets: the tabs TARVELIN_START_TAB
// names.

#include <vector>

#include "app/services/start_presets.hpp"
#include "app/shell/tabs.hpp"

namespace tarvelin::app {

// The valid tab names in order; the others are skipped.
std::vector<TabKind> start_tabs(const ShellStartPresets& presets);

}  // namespace tarvelin::app

/*
 * Parses the names one by one; a list without a valid name gives an empty vector.
 */
#include "app/shell/presets.hpp"

namespace tarvelin::app {

std::vector<TabKind> start_tabs(const ShellStartPresets& presets) {
  std::vector<TabKind> tabs;
  for (const std::string& name : presets.tab_names) {
    if (auto tab = parse_start_tab(name)) tabs.push_back(*tab);
  }
  return tabs;
}

}  // namespace tarvelin::app

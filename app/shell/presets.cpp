#include "app/shell/presets.hpp"

#include "platform/text/utf8.hpp"

namespace tarvelin::app {

StartPresets start_presets_from_env(const platform::ui::EnvLookup& env) {
  StartPresets presets;
  if (const auto tabs = text_variable(env, "TARVELIN_START_TAB")) {
    std::string_view rest = *tabs;
    while (true) {
      const std::size_t comma = rest.find(',');
      if (auto tab = parse_start_tab(platform::text::trim_white_space(rest.substr(0, comma)))) {
        presets.tabs.push_back(*tab);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  presets.palette_query = text_variable(env, "TARVELIN_PALETTE_QUERY");
  if (const auto dialog = text_variable(env, "TARVELIN_START_DIALOG")) {
    if (*dialog == "about") presets.dialog = StartDialog::About;
    if (*dialog == "share") presets.dialog = StartDialog::Share;
  }
  presets.pod = pod_ref_from_env(env);
  if (const auto target = text_variable(env, "TARVELIN_AI_TARGET")) {
    presets.ai_target = split_ai_target(*target);
  }
  presets.ai_autorun = text_variable(env, "TARVELIN_AI_AUTORUN");
  return presets;
}

}  // namespace tarvelin::app

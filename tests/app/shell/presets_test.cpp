#include "app/shell/presets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvelin::app {
namespace {

platform::ui::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(StartPresets, ReadTheirVariables) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<TabKind> tabs;
    std::optional<std::string> palette;
    StartDialog dialog;
  } cases[] = {
      {"nothing set", {}, {}, std::nullopt, StartDialog::None},
      {"tabs in order, unknown skipped",
       {{"TARVELIN_START_TAB", "tab-logs, bogus ,tab-yaml"}},
       {simple_tab(TabCode::Logs), simple_tab(TabCode::Yaml)},
       std::nullopt,
       StartDialog::None},
      {"capped canvas skipped",
       {{"TARVELIN_START_TAB", "tab-canvas-2,tab-canvas-100000000"}},
       {canvas_tab_kind(2)},
       std::nullopt,
       StartDialog::None},
      {"empty palette query opens it",
       {{"TARVELIN_PALETTE_QUERY", ""}},
       {},
       std::string(),
       StartDialog::None},
      {"about", {{"TARVELIN_START_DIALOG", "about"}}, {}, std::nullopt, StartDialog::About},
      {"share", {{"TARVELIN_START_DIALOG", "share"}}, {}, std::nullopt, StartDialog::Share},
      {"About in capitals",
       {{"TARVELIN_START_DIALOG", "About"}},
       {},
       std::nullopt,
       StartDialog::None},
      {"not text", {{"TARVELIN_PALETTE_QUERY", "\xff\xfe"}}, {}, std::nullopt, StartDialog::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartPresets presets = start_presets_from_env(env_of(c.env));
    EXPECT_EQ(presets.tabs, c.tabs);
    EXPECT_EQ(presets.palette_query, c.palette);
    EXPECT_EQ(presets.dialog, c.dialog);
  }
  const StartPresets pod =
      start_presets_from_env(env_of({{"TARVELIN_POD", " shop/web-1/app "},
                                     {"TARVELIN_AI_TARGET", "dev/-/Node/n1"}}));
  EXPECT_EQ(pod.pod, (PodRef{"shop", "web-1", "app"}));
  EXPECT_EQ(pod.ai_target, (AiTargetParts{"dev", std::nullopt, "Node", "n1"}));
}

}  // namespace
}  // namespace tarvelin::app

#pragma once

// The start presets: environment variables that open tabs, a dialog, the
// palette, a pod or an assistant target when the window opens, read once by
// create_app.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/object_refs.hpp"
#include "app/shell/tabs.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

enum class StartDialog : std::uint8_t { None, About, Share };

struct StartPresets {
  std::vector<TabKind> tabs;                 // TARVELIN_START_TAB, valid names in order
  std::optional<std::string> palette_query;  // TARVELIN_PALETTE_QUERY, empty included
  StartDialog dialog = StartDialog::None;    // TARVELIN_START_DIALOG, exact
  std::optional<PodRef> pod;                 // TARVELIN_POD
  std::optional<AiTargetParts> ai_target;    // TARVELIN_AI_TARGET
  std::optional<std::string> ai_autorun;     // TARVELIN_AI_AUTORUN, as set
};

StartPresets start_presets_from_env(const platform::ui::EnvLookup& env = platform::ui::process_env);

}  // namespace tarvelin::app

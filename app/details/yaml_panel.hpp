#pragma once

// The YAML tab: one object's manifest as read-only text with line numbers,
// a copy and a refresh button. The text comes from the YAML worker; answers
// are applied only for the newest request. A Secret's values stay hidden
// until the user reveals them for that object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/details/yaml_worker.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/object_ref.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct YamlIdle {};
struct YamlLoading {};
struct YamlLoaded {
  std::string text;
  bool secret_values_hidden = false;
};
struct YamlFailed {
  std::string error;
};
using YamlLoad = std::variant<YamlIdle, YamlLoading, YamlLoaded, YamlFailed>;

struct YamlPanelState {
  platform::async::Sender<YamlRequest> requests;
  platform::async::Receiver<YamlAnswer> answers;
  YamlLoad load = YamlIdle{};
  std::optional<core::ObjectRef> target;
  std::uint64_t request_id = 0;
  // The user asked to see the current target's Secret values; another
  // target hides them again.
  bool reveal_secrets = false;
  // The language of the placeholder that hides Secret values.
  Language language = Language::en;
  // Declared last so it stops before the channel ends it borrows go.
  std::unique_ptr<YamlWorker> worker;
};

// Starts the worker. When its thread cannot be started the panel shows that
// error instead of waiting for ever.
YamlPanelState new_yaml_panel_state(const platform::ui::UiHandle& ui);

// Points the panel at `target` and asks for its YAML, unless it already shows
// (or is reading) that very object and the last read did not fail.
void show_object_yaml(YamlPanelState& state, const core::ObjectRef& target);

// Takes the worker's answers, then draws the tab body.
void yaml_panel(platform::ui::Frame& frame, Language language, YamlPanelState& state);

// Takes every waiting answer; only the one for request_id is applied.
void take_yaml_answers(YamlPanelState& state);

// The panel's lines: split at line feeds, a carriage return before one
// dropped, no empty line after a final line feed.
std::vector<std::string_view> yaml_lines(std::string_view text);

// Decimal digits of the line count, an empty text counting as one line.
std::size_t line_number_width(std::size_t line_count);

}  // namespace tarvelin::app

/*
 * Turns a fixed set of environment variables into one StartPresets value, reading each through the
 * lookup it is given, so a caller can pass its own lookup instead of the process environment.
 * Three levels of strictness run through it: a raw lookup keeps whatever is set, text_of drops
 * text that is not UTF-8, and set_text_of drops empty text as well. The optional results feed
 * straight into pieces_of and pod_of, where an absent value becomes an empty list or no pod. No
 * state is kept between calls.
 */
#include "app/services/start_presets.hpp"

#include <string_view>

#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

// Not valid UTF-8 counts as unset; empty is kept.
std::optional<std::string> text_of(const platform::ui::EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !platform::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Empty counts as unset too.
std::optional<std::string> set_text_of(const platform::ui::EnvLookup& env, const char* name) {
  auto value = text_of(env, name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The comma-separated pieces, trimmed, empty ones dropped.
std::vector<std::string> pieces_of(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, `comma` is npos and substr(0, npos) takes all that is left, so the last
    // piece needs no code of its own. For "a, ,b" the pieces are "a", a blank that trims to
    // nothing and is dropped, and "b".
    const std::string_view piece = platform::text::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // This has to come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing
    // and loop for ever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<PodRef> pod_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return split_pod_ref(*value);
}

}  // namespace

StartPresets start_presets_from_env(const platform::ui::EnvLookup& env) {
  StartPresets presets;
  // Parsed once and shared: the shell and the terminal take it as it is, the logs only as a
  // fallback.
  const std::optional<PodRef> pod = pod_of(text_of(env, "TARVELIN_POD"));

  ShellStartPresets& shell = presets.shell;
  shell.tab_names = pieces_of(text_of(env, "TARVELIN_START_TAB"));
  shell.palette_query = text_of(env, "TARVELIN_PALETTE_QUERY");
  // The match is exact and case-sensitive; any other text leaves the dialog at None.
  if (const auto dialog = text_of(env, "TARVELIN_START_DIALOG")) {
    if (*dialog == "about") shell.dialog = StartDialog::About;
    if (*dialog == "share") shell.dialog = StartDialog::Share;
  }
  shell.pod = pod;

  ObjectStartPresets& objects = presets.objects;
  objects.types = pieces_of(set_text_of(env, "TARVELIN_OBJECT_TYPES"));
  // Flags look only at whether there is text, not at what it says: "0" or "false" switches one on
  // just as "1" does.
  objects.show_all = set_text_of(env, "TARVELIN_OBJECT_SHOW_ALL").has_value();
  objects.all_rows = set_text_of(env, "TARVELIN_OBJECT_ALL_ROWS").has_value();
  objects.dialog = set_text_of(env, "TARVELIN_OBJECT_DIALOG");
  objects.details = set_text_of(env, "TARVELIN_OBJECT_DETAILS");
  objects.events = set_text_of(env, "TARVELIN_OBJECT_EVENTS");
  objects.confirm = set_text_of(env, "TARVELIN_OBJECT_CONFIRM");

  MapStartPresets& map = presets.map;
  map.view = set_text_of(env, "TARVELIN_GRAPH_VIEW");
  map.search = set_text_of(env, "TARVELIN_GRAPH_SEARCH");
  map.show_3d = set_text_of(env, "TARVELIN_GRAPH_3D").has_value();
  map.size = set_text_of(env, "TARVELIN_GRAPH_SIZE");
  map.city = set_text_of(env, "TARVELIN_GRAPH_CITY").has_value();
  map.bubbles = set_text_of(env, "TARVELIN_GRAPH_BUBBLES").has_value();
  map.sweep = set_text_of(env, "TARVELIN_GRAPH_SWEEP").has_value();
  map.select = set_text_of(env, "TARVELIN_GRAPH_SELECT");
  map.zoom = set_text_of(env, "TARVELIN_GRAPH_ZOOM");
  map.tooltip = set_text_of(env, "TARVELIN_GRAPH_TOOLTIP").has_value();
  map.menu = set_text_of(env, "TARVELIN_GRAPH_MENU").has_value();
  map.context = set_text_of(env, "TARVELIN_GRAPH_CONTEXT");
  // A raw lookup, unlike the flags above: a variable that is set but empty gives true here.
  map.counts = env("TARVELIN_GRAPH_COUNTS").has_value();

  DiagStartPresets& diagnosis = presets.diagnosis;
  // From here on most values come from the raw lookup, so they may be empty or not valid UTF-8,
  // and whoever reads them has to cope with that.
  diagnosis.contexts = pieces_of(env("TARVELIN_DIAG_CONTEXTS"));
  diagnosis.namespaces = pieces_of(env("TARVELIN_DIAG_NAMESPACES"));
  diagnosis.window = env("TARVELIN_DIAG_WINDOW");
  diagnosis.sizing_mode = env("TARVELIN_SIZING_MODE");
  diagnosis.sizing_window = env("TARVELIN_SIZING_WINDOW");
  diagnosis.checks_window = env("TARVELIN_CHECKS_WINDOW");
  diagnosis.open = env("TARVELIN_DIAG_OPEN");
  diagnosis.zoom = env("TARVELIN_DIAG_ZOOM");
  diagnosis.select = env("TARVELIN_DIAG_SELECT");

  LogsStartPresets& logs = presets.logs;
  logs.pod = pod_of(env("TARVELIN_LOGS_POD"));
  // Also reached when the logs variable is set but yields no pod, so the general pod stands in for
  // an unusable value too.
  if (!logs.pod) logs.pod = pod;
  logs.search = env("TARVELIN_LOGS_SEARCH").value_or("");
  logs.exclude = env("TARVELIN_LOGS_EXCLUDE").value_or("");
  logs.history = env("TARVELIN_LOGS_HISTORY");

  SettingsStartPresets& settings = presets.settings;
  settings.section = env("TARVELIN_SETTINGS_SECTION");
  const auto capture = env("TARVELIN_CAPTURE");
  const auto review = env("TARVELIN_REMOVAL_REVIEW");
  // An unset `review` compares unequal to "1", so the optional needs no check of its own; an empty
  // capture variable counts as capture mode off.
  settings.removal_review = capture && !capture->empty() && review == "1";

  AssistantStartPresets& assistant = presets.assistant;
  if (const auto target = text_of(env, "TARVELIN_AI_TARGET")) {
    assistant.target = split_ai_target(*target);
  }
  assistant.autorun = text_of(env, "TARVELIN_AI_AUTORUN");

  TerminalStartPresets& terminal = presets.terminal;
  // Empty input is left absent, so a reader need not tell "nothing to type" from "not set".
  if (auto input = env("TARVELIN_TERM_INPUT"); input && !input->empty()) {
    terminal.input = std::move(input);
  }
  terminal.pod = pod;
  return presets;
}

}  // namespace tarvelin::app

#pragma once

// The start presets: environment variables that preset what the window shows
// when it opens (demonstrations and screenshots), read once at start and
// handed to each panel's state. A panel never reads them from the
// environment itself. Names a panel maps to its own types (tab names, views,
// windows) are kept as text here and mapped by that panel.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/services/object_refs.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

enum class StartDialog : std::uint8_t { None, About, Share };

struct ShellStartPresets {
  std::vector<std::string> tab_names;        // TARVELIN_START_TAB, trimmed pieces in order
  std::optional<std::string> palette_query;  // TARVELIN_PALETTE_QUERY, empty included
  StartDialog dialog = StartDialog::None;    // TARVELIN_START_DIALOG, exact
  std::optional<PodRef> pod;                 // TARVELIN_POD, the pod tools' start pod

  friend bool operator==(const ShellStartPresets&, const ShellStartPresets&) = default;
};

// Unset, empty and not UTF-8 are alike absent.
struct ObjectStartPresets {
  std::vector<std::string> types;      // TARVELIN_OBJECT_TYPES, trimmed pieces, empty dropped
  bool show_all = false;               // TARVELIN_OBJECT_SHOW_ALL
  bool all_rows = false;               // TARVELIN_OBJECT_ALL_ROWS
  std::optional<std::string> dialog;   // TARVELIN_OBJECT_DIALOG
  std::optional<std::string> details;  // TARVELIN_OBJECT_DETAILS
  std::optional<std::string> events;   // TARVELIN_OBJECT_EVENTS
  std::optional<std::string> confirm;  // TARVELIN_OBJECT_CONFIRM

  friend bool operator==(const ObjectStartPresets&, const ObjectStartPresets&) = default;
};

// Unset, empty and not UTF-8 are alike absent, but for `counts`.
struct MapStartPresets {
  std::optional<std::string> view;     // TARVELIN_GRAPH_VIEW
  std::optional<std::string> search;   // TARVELIN_GRAPH_SEARCH
  bool show_3d = false;                // TARVELIN_GRAPH_3D
  std::optional<std::string> size;     // TARVELIN_GRAPH_SIZE
  bool city = false;                   // TARVELIN_GRAPH_CITY
  bool bubbles = false;                // TARVELIN_GRAPH_BUBBLES
  bool sweep = false;                  // TARVELIN_GRAPH_SWEEP
  std::optional<std::string> select;   // TARVELIN_GRAPH_SELECT
  std::optional<std::string> zoom;     // TARVELIN_GRAPH_ZOOM
  bool tooltip = false;                // TARVELIN_GRAPH_TOOLTIP
  bool menu = false;                   // TARVELIN_GRAPH_MENU
  std::optional<std::string> context;  // TARVELIN_GRAPH_CONTEXT
  bool counts = false;                 // TARVELIN_GRAPH_COUNTS, set at all (empty too)

  friend bool operator==(const MapStartPresets&, const MapStartPresets&) = default;
};

// As set: the diagnosis maps each value itself.
struct DiagStartPresets {
  std::vector<std::string> contexts;         // TARVELIN_DIAG_CONTEXTS, trimmed, empty dropped
  std::vector<std::string> namespaces;       // TARVELIN_DIAG_NAMESPACES, likewise
  std::optional<std::string> window;         // TARVELIN_DIAG_WINDOW
  std::optional<std::string> sizing_mode;    // TARVELIN_SIZING_MODE
  std::optional<std::string> sizing_window;  // TARVELIN_SIZING_WINDOW
  std::optional<std::string> checks_window;  // TARVELIN_CHECKS_WINDOW
  std::optional<std::string> open;           // TARVELIN_DIAG_OPEN
  std::optional<std::string> zoom;           // TARVELIN_DIAG_ZOOM
  std::optional<std::string> select;         // TARVELIN_DIAG_SELECT

  friend bool operator==(const DiagStartPresets&, const DiagStartPresets&) = default;
};

struct LogsStartPresets {
  std::optional<PodRef> pod;           // TARVELIN_LOGS_POD, else TARVELIN_POD
  std::string search;                  // TARVELIN_LOGS_SEARCH, as set
  std::string exclude;                 // TARVELIN_LOGS_EXCLUDE, as set
  std::optional<std::string> history;  // TARVELIN_LOGS_HISTORY, as set

  friend bool operator==(const LogsStartPresets&, const LogsStartPresets&) = default;
};

struct SettingsStartPresets {
  std::optional<std::string> section;  // TARVELIN_SETTINGS_SECTION, as set
  // TARVELIN_REMOVAL_REVIEW exactly "1", in capture mode only.
  bool removal_review = false;

  friend bool operator==(const SettingsStartPresets&, const SettingsStartPresets&) = default;
};

struct AssistantStartPresets {
  std::optional<AiTargetParts> target;  // TARVELIN_AI_TARGET
  std::optional<std::string> autorun;   // TARVELIN_AI_AUTORUN, as set

  friend bool operator==(const AssistantStartPresets&, const AssistantStartPresets&) = default;
};

struct TerminalStartPresets {
  std::optional<std::string> input;  // TARVELIN_TERM_INPUT, not empty
  std::optional<PodRef> pod;         // TARVELIN_POD

  friend bool operator==(const TerminalStartPresets&, const TerminalStartPresets&) = default;
};

struct StartPresets {
  ShellStartPresets shell;
  ObjectStartPresets objects;
  MapStartPresets map;
  DiagStartPresets diagnosis;
  LogsStartPresets logs;
  SettingsStartPresets settings;
  AssistantStartPresets assistant;
  TerminalStartPresets terminal;

  friend bool operator==(const StartPresets&, const StartPresets&) = default;
};

StartPresets start_presets_from_env(const platform::ui::EnvLookup& env = platform::ui::process_env);

}  // namespace tarvelin::app

#pragma once

// The command palette: a modal search field over one filtered list of
// actions, dock tabs and kubeconfig contexts. The palette only hands the
// chosen entry back; the frame update carries it out (palette_command tells
// what an id asks for).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::core {
struct ContextInfo;
}

namespace tarvelin::app {

// [SECTION] Records

struct PaletteEntry {
  std::string id;     // what the frame update acts on
  std::string group;  // translated heading, drawn whenever it changes from one row to the next
  std::string label;
  std::optional<std::string> shortcut;  // right-aligned: a key chord or a context's cluster
  bool current = false;                 // a check mark before the label
  bool keep_open = false;               // choosing it leaves the palette open

  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

struct PaletteState {
  std::string query;
  std::string last_query;    // the query when the selection was last reset
  std::size_t selected = 0;  // position among the current matches
  bool open = false;
};

struct PaletteTexts {
  std::string placeholder;
  std::string no_result;
  std::string footer;
};

PaletteTexts palette_texts(Language language);

inline constexpr std::size_t palette_match_limit = 60;

// [SECTION] Opening and closing

// Open, with `query` as query and last query, the first row selected.
void open_palette_with_query(PaletteState& state, std::string_view query);
// Closing keeps the query and the selection; opening starts empty.
void toggle_palette(PaletteState& state);
// Takes a press of Ctrl+K from this frame's input and toggles; true when it did.
bool palette_shortcut(PaletteState& state);

// [SECTION] Matching

// Case-insensitive: the query's characters occur in order, not necessarily
// adjacent, in "label group"; both sides are lower-cased and decomposed, so a
// composed and a decomposed "é" are the same. An empty query matches all.
bool palette_matches(std::string_view query, const PaletteEntry& entry);
// Indices of the entries matching the trimmed query, in list order, at most 60.
std::vector<std::size_t> palette_match_indices(std::span<const PaletteEntry> entries,
                                               std::string_view query);

// [SECTION] Entries

PaletteEntry tab_entry(std::string_view id, std::string_view group, std::string_view label);
PaletteEntry set_entry_shortcut(PaletteEntry entry, std::string_view text);

// A dock tab the palette offers, by its start-tab name.
struct PaletteTab {
  std::string_view id;         // "tab-pods", ...
  std::string_view label_key;  // translation key of its title
};
// The fourteen tabs listed after the actions.
std::span<const PaletteTab> palette_tabs();
std::vector<PaletteEntry> tab_entries(std::span<const PaletteTab> tabs, std::string_view group,
                                      Language language);

// The whole list in the UI language: the nine actions, the fourteen tabs,
// then one keep-open entry per context ("ctx:" and its name, its cluster as
// shortcut, the current one marked). Pass no contexts until the data worker
// has delivered them.
std::vector<PaletteEntry> palette_entries(Language language,
                                          std::span<const core::ContextInfo> contexts,
                                          std::optional<std::string_view> current_context);

// What a chosen id asks the frame update to do.
enum class PaletteAction : std::uint8_t {
  NewCanvas,
  NewGraph,
  ResetLayout,
  MetricsServer,
  Share,
  About,
};
struct PaletteSwitchContext {
  std::string name;
  friend bool operator==(const PaletteSwitchContext&, const PaletteSwitchContext&) = default;
};
// Any other id: a start-tab name for the tab parser, which may know none.
struct PaletteOpenTab {
  std::string id;
  friend bool operator==(const PaletteOpenTab&, const PaletteOpenTab&) = default;
};
using PaletteCommand = std::variant<PaletteAction, PaletteSwitchContext, PaletteOpenTab>;
PaletteCommand palette_command(std::string_view id);

// [SECTION] Drawing

// The palette's step for one frame: its keys, the matches, the modal window
// "command-palette" with its body, and the chosen entry (a copy). Nothing
// while closed.
std::optional<PaletteEntry> command_palette(PaletteState& state, platform::ui::Frame& frame,
                                            std::span<const PaletteEntry> entries,
                                            const PaletteTexts& texts);

// What the step lends the body for one frame.
struct PaletteBodyInputs {
  float width = 0;
  const PaletteTexts* texts = nullptr;
  platform::ui::ScreenRect screen;
  std::span<const std::size_t> matches;
  std::span<const PaletteEntry> entries;
  bool keyboard_moved = false;  // an arrow key moved the selection this frame
};
// The search field, the grouped rows and the footer. Edits the query, may
// move the selection, and sets `chosen` (an entry index) on a click.
void palette_body(platform::ui::Frame& frame, const PaletteBodyInputs& inputs, std::string& query,
                  std::size_t& selected, std::optional<std::size_t>& chosen);

// One 26-point row: the selection fill, the check mark, the label cut with
// "…" and the shortcut at the right.
Response pick_list_row(platform::ui::Frame& frame, const PaletteEntry& entry, bool selected);

}  // namespace tarvelin::app

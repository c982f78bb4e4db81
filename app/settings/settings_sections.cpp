/*
 * Draws the selected section of the settings window and the namespace picker, writing changes
 * straight into state.edited or the AI form. settings_section_body chooses one section per frame,
 * and the sections build on shared combos, chip rows and sliders; a chip row only reports the
 * clicked index and leaves the change to its caller. Some actions take effect at once: choosing a
 * theme or language updates the look or fonts, and the log buttons act directly. The Claude check
 * runs as a background job, with its progress and result held in `state`, so its block is drawn
 * from whatever has arrived.
 */
#include "app/settings/settings_sections.hpp"

// Index of this file
// [SECTION] Fonts and controls
// [SECTION] General, window, display and telemetry
// [SECTION] Startup
// [SECTION] Logs, metrics, graph
// [SECTION] AI Copilot

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "app/objects/model/filters.hpp"
#include "app/services/background_jobs.hpp"
#include "app/services/layout_preset.hpp"
#include "app/settings/list_widgets.hpp"
#include "app/settings/mcp_shell.hpp"
#include "app/settings/metrics_server_section.hpp"
#include "app/settings/setting_rows.hpp"
#include "app/settings/updates_section.hpp"
#include "app/widgets/context_badge.hpp"
#include "app/widgets/fonts.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/ai/provider.hpp"
#include "core/config/log_rotation.hpp"
#include "platform/async/task.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

// [SECTION] Fonts and controls

namespace ui = platform::ui;

namespace {

// The room left in the section column, which is at most 760 points wide.
float column_room() { return std::min(ImGui::GetContentRegionAvail().x, 760.0f); }

// `value` is a code chosen by the caller, either a table index or an enum value. It also serves as
// the ImGui id, so the entries of one combo need distinct values.
struct ComboEntry {
  std::uint8_t value = 0;
  std::string label;
};

// True when an entry other than the current one was chosen.
bool settings_combo(const char* id, float width, std::span<const ComboEntry> entries,
                    std::uint8_t& value) {
  // A value that matches no entry leaves the closed combo blank; the setting itself is not
  // changed.
  std::string shown;
  for (const auto& entry : entries) {
    if (entry.value == value) shown = entry.label;
  }
  bool changed = false;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, shown.c_str())) {
    for (const auto& entry : entries) {
      const bool current = entry.value == value;
      ImGui::PushID(entry.value);
      // Picking the current entry again counts as no change, which spares callers from reloading
      // fonts or reapplying a theme for nothing.
      if (ImGui::Selectable(entry.label.c_str(), current) && !current) {
        value = entry.value;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// A wrapping row of selectable chips: true for the index clicked. With
// `badges` the labels are context names, each chip led by its badge.
std::optional<std::size_t> chip_row(ui::Frame& frame, std::span<const std::string> labels,
                                    const std::function<bool(std::size_t)>& selected,
                                    std::string_view id, bool badges = false) {
  constexpr float badge_size = 18;
  // The font must be in place before the labels are measured, or the widths used for wrapping
  // would not match the drawn buttons.
  FontScope f(frame, 13);
  std::optional<std::size_t> clicked;
  // The right edge is taken once, from the start of the row. Later the cursor has moved along and
  // would give a different edge.
  const float right = ImGui::GetCursorScreenPos().x + column_room();
  const float badge_gap = ImGui::GetStyle().ItemInnerSpacing.x;
  ImGui::PushID(std::string(id).c_str());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const ImVec2 size = ImGui::CalcTextSize(labels[i].c_str());
    // The button's width is its text plus padding on both sides. With 40 of text, padding 4, an
    // 18-point badge and a gap of 4, the chip needs 40 + 8 + 22 = 70.
    const float width =
        size.x + ImGui::GetStyle().FramePadding.x * 2 + (badges ? badge_size + badge_gap : 0);
    if (i > 0) {
      ImGui::SameLine();
      // SameLine is tried first so the cursor shows where the chip would begin; if it would cross
      // the edge, NewLine moves it down. The first chip is exempt, so an overlong one leaves no
      // blank line above it.
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    ImGui::PushID(static_cast<int>(i));
    if (badges) {
      context_badge(labels[i], badge_size);
      ImGui::SameLine(0, badge_gap);
    }
    // Asked once per chip, so that the colour push and pop always agree.
    const bool on = selected(i);
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(current_palette().accent));
    // The index is only remembered. The caller edits its list after the whole row is drawn, so
    // `selected` sees the same list for every chip.
    if (ImGui::Button((labels[i] + "##chip").c_str())) clicked = i;
    if (on) ImGui::PopStyleColor();
    ImGui::PopID();
  }
  ImGui::PopID();
  return clicked;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The value text is formatted before the slider runs, so while dragging it shows the new value one
// frame later. The end labels come from the range itself and can't drift from it.
void ms_slider(ui::Frame& frame, Language language, std::string_view title_key,
               std::string_view description_key, std::uint64_t& value, SliderRange range) {
  setting_slider_row(frame, tr(language, title_key), format_duration_ms(language, value), value,
                     range, format_duration_ms(language, range.first),
                     format_duration_ms(language, range.last), tr(language, description_key));
}

// The slider row edits a 64-bit value, so the field is widened into a local. Narrowing it back
// loses nothing: the local holds either the old field or a slider result within 50 to 100.
void percent_slider(ui::Frame& frame, Language language, std::string_view title_key,
                    std::string_view description_key, std::uint32_t& field) {
  std::uint64_t wide = field;
  setting_slider_row(frame, tr(language, title_key), std::to_string(wide) + "%", wide, {50, 100, 5},
                     "50%", "100%", tr(language, description_key));
  field = static_cast<std::uint32_t>(wide);
}

// [SECTION] General, window, display and telemetry

void general_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  setting_toggle_row(frame, s.auto_refresh_enabled, tr(language, "enableAutoRefresh"),
                     tr(language, "autoRefreshDescription"));
  // The range reads first, last, step: 1 to 60 seconds in steps of 1 here, and 5 to 60 seconds in
  // steps of 5 for events below.
  ms_slider(frame, language, "autoRefreshIntervalLabel", "refreshIntervalDescription",
            s.refresh_interval_ms, {1000, 60000, 1000});
  ms_slider(frame, language, "eventsRefreshIntervalLabel", "eventsRefreshIntervalDescription",
            s.events_refresh_interval_ms, {5000, 60000, 5000});
  setting_toggle_row(frame, s.pod_logs_streaming_default, tr(language, "enablePodLogsStreaming"),
                     tr(language, "podLogsStreamingDescription"));
  setting_toggle_row(frame, s.show_request_info, tr(language, "showRequestInfo"),
                     tr(language, "showRequestInfoDescription"));
}

void window_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  percent_slider(frame, language, "windowWidthLabel", "windowWidthDescription",
                 s.window_width_percent);
  percent_slider(frame, language, "windowHeightLabel", "windowHeightDescription",
                 s.window_height_percent);
  add_space(8);
  subheading(frame, tr(language, "instances"));
  setting_toggle_row(frame, s.allow_multiple_instances, tr(language, "allowMultipleInstances"),
                     tr(language, "allowMultipleInstancesDescription"));
}

// Each pair holds the code stored in the settings and the translation key of its label. The combo
// works with the index, but only the code is stored, so reordering the table does not change what
// a saved setting means.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> language_entries = {{
    {"en", "english"},
    {"fr", "french"},
    {"de", "german"},
    {"es", "spanish"},
    {"it", "italian"},
    {"pt", "portuguese"},
    {"ja", "japanese"},
    {"zh", "chinese"},
    {"ko", "korean"},
}};

void display_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  subheading(frame, tr(language, "selectLanguage"));
  std::vector<ComboEntry> languages;
  for (std::size_t i = 0; i < language_entries.size(); ++i) {
    languages.push_back(
        {static_cast<std::uint8_t>(i), tr_owned(language, language_entries[i].second)});
    // Each name is in its own script: Japanese, Chinese and Korean need their
    // glyphs before any of them is chosen.
    require_text_with_fallbacks(frame.fonts, languages.back().label);
  }
  // A stored code that is not in the table is shown as the first entry, and the setting keeps its
  // text until another entry is chosen.
  std::uint8_t chosen = 0;
  for (std::size_t i = 0; i < language_entries.size(); ++i) {
    if (language_entries[i].first == s.language) chosen = static_cast<std::uint8_t>(i);
  }
  if (settings_combo("###settings-language", 260, languages, chosen)) {
    s.language = std::string(language_entries[chosen].first);
    // CJK glyphs need their font before the name of the language can show.
    load_fonts(frame.fonts, language_index(s.language).value_or(Language::en));
  }
  muted_text(frame, tr(language, "languageDescription"));
  add_space(14);
  subheading(frame, tr(language, "selectTheme"));
  const std::array<ComboEntry, 3> themes = {{{0, tr_owned(language, "themeDark")},
                                             {1, tr_owned(language, "themeLight")},
                                             {2, tr_owned(language, "themeContrast")}}};
  // These codes must match the `themes` array above and the reverse mapping below. Any text other
  // than "contrast" or "light" shows as dark.
  std::uint8_t theme = s.theme == "contrast" ? 2 : s.theme == "light" ? 1 : 0;
  if (settings_combo("###settings-theme", 260, themes, theme)) {
    s.theme = theme == 2 ? "contrast" : theme == 1 ? "light" : "dark";
    // Applied as soon as it is chosen, so the window itself previews the theme.
    apply_theme(theme_from_setting(s.theme));
  }
  muted_text(frame, tr(language, "themeDescription"));
}

void telemetry_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  setting_toggle_row(frame, state.edited.telemetry_enabled, tr(language, "enableTelemetry"),
                     tr(language, "telemetryDescription"));
  hint_text(frame, tr(language, "telemetryDataInfo"));
}

// [SECTION] Startup

constexpr std::array<LayoutPreset, 9> startup_layouts = {
    LayoutPreset::None,     LayoutPreset::Tabs,    LayoutPreset::Horizontal,
    LayoutPreset::Vertical, LayoutPreset::TwoCols, LayoutPreset::ThreeCols,
    LayoutPreset::TwoRows,  LayoutPreset::Grid2x2, LayoutPreset::MainSide};

// The first name of each pair is stored in a canvas's selected_object_types, the second is a
// translation key. startup_section builds its chip labels in this order and uses the clicked index
// to look up the kind.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> startup_canvas_kinds = {{
    {"Pod", "pods"},
    {"Deployment", "deployments"},
    {"Service", "services"},
    {"ConfigMap", "configMaps"},
    {"Secret", "secrets"},
    {"Ingress", "ingresses"},
    {"Node", "nodes"},
    {"PersistentVolumeClaim", "persistentVolumeClaims"},
    {"StatefulSet", "statefulSets"},
    {"DaemonSet", "daemonSets"},
    {"Job", "jobs"},
    {"CronJob", "cronJobs"},
    {"Namespace", "namespaces"},
}};

// An absent context list means it is still loading, so only a spinner is drawn. Otherwise the
// known contexts appear as chips, followed by the chosen defaults that the list does not contain,
// so that those can still be removed.
void context_choice(SettingsWindowState& state, ui::Frame& frame, Language language,
                    const SettingsScope& scope) {
  core::AppSettings& s = state.edited;
  if (!scope.contexts) {
    spinner_line(frame, tr(language, "loadingContexts"));
    return;
  }
  // An empty list does not return: every stored default then counts as missing and is offered for
  // removal below.
  if (scope.contexts->empty()) {
    muted_text(frame, tr(language, "settingsNoContext"));
  } else {
    std::vector<std::string> names;
    for (const auto& context : *scope.contexts) names.push_back(context.name);
    const auto clicked = chip_row(
        frame, names, [&](std::size_t i) { return contains(s.default_contexts, names[i]); },
        "default-contexts", true);
    if (clicked) {
      toggle_in_list(s.default_contexts, names[*clicked]);
      // With the last chip switched off, the namespaces chosen for those contexts go too;
      // startup_section shows them only while there is a default context.
      if (s.default_contexts.empty()) s.default_namespaces.clear();
    }
  }
  // Worked out after the chip click, so it reflects this frame's change. With defaults {a, b} and
  // known contexts {b, c}, only a is missing.
  std::vector<std::string> missing;
  for (const auto& name : s.default_contexts) {
    const bool known = std::any_of(scope.contexts->begin(), scope.contexts->end(),
                                   [&](const core::ContextInfo& c) { return c.name == name; });
    if (!known) missing.push_back(name);
  }
  if (missing.empty()) return;
  std::optional<std::string> removed;
  {
    FontScope f(frame, 13);
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      ImGui::PushID(static_cast<int>(i));
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(current_palette().accent));
      if (ImGui::Button((missing[i] + "##missing").c_str())) removed = missing[i];
      ImGui::PopStyleColor();
      // The hover test refers to the last item drawn, so it has to stay between the button and the
      // "!" mark.
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr_owned(language, "settingsContextMissing").c_str());
      ImGui::SameLine(0, 4);
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().warning));
      ImGui::TextUnformatted("!");
      ImGui::PopStyleColor();
      ImGui::PopID();
    }
  }
  // The name was taken from default_contexts, so toggling it removes it. This waits until the row
  // is finished.
  if (removed) toggle_in_list(s.default_contexts, *removed);
}

void startup_section(SettingsWindowState& state, ui::Frame& frame, Language language,
                     const SettingsScope& scope) {
  core::AppSettings& s = state.edited;
  const Palette& p = current_palette();
  subheading(frame, tr(language, "defaultContexts"));
  context_choice(state, frame, language, scope);
  muted_text(frame, tr(language, "defaultContextsDescription"));
  if (!s.default_contexts.empty()) {
    // The label carries a count that changes, while the id after "###" stays the same, so ImGui
    // keeps treating it as one button.
    const std::string label = s.default_namespaces.empty()
                                  ? tr_owned(language, "selectNamespaces")
                                  : tr_owned(language, "namespaces") + " (" +
                                        std::to_string(s.default_namespaces.size()) + ")";
    if (ImGui::Button((label + "###settings-namespaces-button").c_str())) {
      // Only raises the flag; the picker itself is drawn by namespaces_picker, which lowers it
      // again on closing.
      state.namespaces_picker_open = true;
    }
    for (std::size_t i = 0; i < s.default_namespaces.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      outlined_badge(frame, s.default_namespaces[i], p.text_weak);
    }
  }
  add_space(14);
  subheading(frame, tr(language, "defaultLayout"));
  std::vector<ComboEntry> layouts;
  for (const LayoutPreset preset : startup_layouts) {
    const std::string_view key =
        preset == LayoutPreset::None ? "panelObjectList" : layout_preset_label_key(preset);
    // The combo value is the enum value rather than the position in the list, so startup_layouts
    // may be reordered freely.
    layouts.push_back({static_cast<std::uint8_t>(preset), tr_owned(language, key)});
  }
  std::uint8_t layout = static_cast<std::uint8_t>(parse_layout_preset(s.default_layout));
  if (settings_combo("###settings-default-layout", 260, layouts, layout)) {
    const auto preset = static_cast<LayoutPreset>(layout);
    // The None preset is stored as "single" instead of by its preset name.
    s.default_layout =
        preset == LayoutPreset::None ? "single" : std::string(layout_preset_name(preset));
  }
  muted_text(frame, tr(language, "defaultLayoutDescription"));
  add_space(14);

  // Taken before the heading is drawn, because afterwards the cursor no longer stands at the left
  // edge of the column.
  const float line_start = ImGui::GetCursorPosX();
  const float room = column_room();
  subheading(frame, tr(language, "startupCanvases"));
  ImGui::SameLine();
  const std::string add = "+ " + tr_owned(language, "addCanvas");
  const float add_width = ImGui::CalcTextSize(add.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  // Puts the button's right end at the column's edge: a start of 20, room of 760 and button of 100
  // give 680. The maximum keeps it from sliding back over the heading in a narrow window.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), line_start + room - add_width));
  add_startup_canvas_button(frame, language, s.startup_canvases);

  // Looked up once before the loop, so at most one canvas gets the error tint.
  const std::optional<std::size_t> marked = missing_title_canvas(state);
  // The removal waits until after the loop. Erasing inside it would leave `canvas` dangling and
  // shift the indexes of the canvases still to be drawn.
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < s.startup_canvases.size(); ++i) {
    core::StartupCanvas& canvas = s.startup_canvases[i];
    ImGui::PushID(static_cast<int>(i));
    ui::begin_framed({.fill = to_u32(p.surface),
                      .stroke = to_u32(p.border),
                      .stroke_width = 1,
                      .rounding = 6,
                      .padding = ImVec2(10, 10)});
    // The 20 is the frame's padding of 10 on each side. A column of 760 leaves 740, of which the
    // title field takes 650 and the remove button has the other 90.
    const float width = column_room() - 20;
    // An item without height that reserves the full inner width, so the frame does not depend on
    // how wide the chips turn out.
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::SetNextItemWidth(std::max(60.0f, width - 90));
    const bool tint = marked && *marked == i;
    if (tint) {
      Rgba fill = p.error;
      // A quarter of the opacity, rounded to the nearest whole number: 255 gives 64.25, stored as
      // 64.
      fill.a = static_cast<std::uint8_t>(fill.a * 0.25 + 0.5);
      ImGui::PushStyleColor(ImGuiCol_FrameBg, to_vec4(fill));
    }
    ImGui::InputTextWithHint("##title", tr_owned(language, "canvasTitle").c_str(), &canvas.title);
    if (tint) ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.error));
    if (ImGui::Button((tr_owned(language, "remove") + "###remove").c_str())) removal = i;
    ImGui::PopStyleColor();
    hint_text(frame, tr(language, "selectObjectTypes"));
    std::vector<std::string> labels;
    for (const auto& [kind, key] : startup_canvas_kinds) labels.push_back(tr_owned(language, key));
    const auto clicked = chip_row(
        frame, labels,
        [&](std::size_t k) {
          return contains(canvas.selected_object_types, startup_canvas_kinds[k].first);
        },
        "kinds");
    if (clicked) toggle_in_list(canvas.selected_object_types, startup_canvas_kinds[*clicked].first);
    ui::end_framed();
    add_space(6);
    ImGui::PopID();
  }
  if (removal)
    s.startup_canvases.erase(s.startup_canvases.begin() + static_cast<std::ptrdiff_t>(*removal));
  muted_text(frame, tr(language, "startupCanvasesDescription"));
}

// [SECTION] Logs, metrics, graph

void logs_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  setting_toggle_row(frame, s.log_rotation_enabled, tr(language, "enableLogRotation"),
                     tr(language, "logRotationDescription"));
  // Switching rotation off hides these rows but keeps their values, so they return unchanged when
  // it is switched on again.
  if (s.log_rotation_enabled) {
    ImGui::PushID("log-rotation");
    ImGui::Indent();
    setting_toggle_row(frame, s.log_rotation_on_startup, tr(language, "rotateOnStartup"),
                       tr(language, "rotateOnStartupDescription"));
    const auto mb = [&](std::uint64_t v) {
      return tr_format(tr(language, "sizeMegabytes"), {{"value", std::to_string(v)}});
    };
    setting_slider_row(frame, tr(language, "maxFileSize"), mb(s.log_rotation_max_size_mb),
                       s.log_rotation_max_size_mb, {10, 500, 10}, mb(10), mb(500),
                       tr(language, "maxFileSizeDescription"));
    const auto days = [&](std::uint64_t v) {
      return tr_format(tr(language, "ageDays"), {{"count", std::to_string(v)}});
    };
    // Widened for the slider row as in percent_slider. The slider yields 7 to 90, so the cast back
    // to 32 bits keeps the value.
    std::uint64_t age = s.log_rotation_max_age_days;
    setting_slider_row(frame, tr(language, "maxAge"), days(age), age, {7, 90, 1}, days(7), days(90),
                       tr(language, "maxAgeDescription"));
    s.log_rotation_max_age_days = static_cast<std::uint32_t>(age);
    ImGui::Unindent();
    ImGui::PopID();
  }
  add_space(8);
  if (const auto path = core::log_file_path()) {
    hint_text(frame, tr(language, "settingsLogFile"));
    styled_label(frame, path->string(), {.size = 13, .colour = {}});
  }
  if (ImGui::Button(tr_owned(language, "settingsRotateNow").append("###rotate-now").c_str())) {
    // There are three outcomes: an error, success without a path when there was nothing to rotate,
    // and success with the path. The message is kept in `state` because the button reports its
    // click for one frame only.
    auto rotated = core::rotate_log_now();
    if (!rotated) {
      state.log_action_status = LogActionError{std::move(rotated.error())};
    } else if (!*rotated) {
      state.log_action_status = LogActionMessage{tr_owned(language, "settingsNothingToRotate")};
    } else {
      state.log_action_status = LogActionMessage{
          tr_format(tr(language, "settingsRotated"), {{"path", (*rotated)->string()}})};
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(
          tr_owned(language, "settingsOpenLogFolder").append("###open-log-folder").c_str())) {
    // Only a failure is recorded; opening the folder successfully leaves the previous message
    // standing.
    if (auto opened = core::open_log_folder(); !opened) {
      state.log_action_status = LogActionError{std::move(opened.error())};
    }
  }
  // While neither alternative is held, no status line is drawn.
  if (const auto* message = std::get_if<LogActionMessage>(&state.log_action_status)) {
    muted_text(frame, message->text);
  } else if (const auto* error = std::get_if<LogActionError>(&state.log_action_status)) {
    styled_label(frame, tr_owned(language, "error") + ": " + error->text,
                 {.size = 13, .colour = current_palette().error});
  }
}

// Pairs a retention period with the polling interval that goes with it. Longer periods poll less
// often, which limits the number of samples: 30 minutes at 15 seconds is 120, and from 6 hours at
// 60 seconds up to 30 days at 7200 seconds each row comes to 360. A new row should keep that
// proportion.
struct RetentionPeriod {
  std::string_view period;
  std::uint64_t polling_ms;
};
constexpr std::array<RetentionPeriod, 9> retention_periods = {{{"30m", 15000},
                                                               {"1h", 15000},
                                                               {"2h", 30000},
                                                               {"6h", 60000},
                                                               {"12h", 120000},
                                                               {"24h", 240000},
                                                               {"2d", 480000},
                                                               {"7d", 1680000},
                                                               {"30d", 7200000}}};

void metrics_section(SettingsWindowState& state, ui::Frame& frame, Language language,
                     const SettingsScope& scope) {
  core::AppSettings& s = state.edited;
  // The explanation under the switch is worked out again each frame, so it follows changes to the
  // default contexts and the arrival of the context list.
  setting_toggle_row(frame, s.auto_install_metrics_server, tr(language, "autoInstallMetricsServer"),
                     metrics_server_auto_targets(language, s.default_contexts, scope.contexts));
  metrics_server_section(frame, language, state.metrics_server, scope.contexts);
  add_space(14);
  subheading(frame, tr(language, "metricsHistoryRetention"));
  std::vector<ComboEntry> periods;
  // The "1h" row is shown when the stored period matches none; the stored text stays until the
  // user picks another.
  std::uint8_t chosen = 1;
  for (std::size_t i = 0; i < retention_periods.size(); ++i) {
    periods.push_back(
        {static_cast<std::uint8_t>(i), localize_period(language, retention_periods[i].period)});
    if (retention_periods[i].period == s.metrics_retention_period) {
      chosen = static_cast<std::uint8_t>(i);
    }
  }
  // Period and interval are changed together, since the interval is chosen only through the period
  // here.
  if (settings_combo("###settings-retention", 200, periods, chosen)) {
    s.metrics_retention_period = std::string(retention_periods[chosen].period);
    s.metrics_polling_interval_ms = retention_periods[chosen].polling_ms;
  }
  muted_text(frame, tr(language, "pollingInterval"));
  ImGui::SameLine();
  styled_label(frame, format_duration_ms(language, s.metrics_polling_interval_ms),
               {.size = 13, .colour = {}, .strong = true, .wrap = false});
  muted_text(frame, tr(language, "metricsDescription"));
}

void graph_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  // The slider works in whole seconds while the setting is in milliseconds. The result is written
  // back below on every frame, so drawing this section also normalises the setting: 12345 becomes
  // 12000, and 4500 becomes 4 seconds, is raised to 10 and is stored as 10000.
  std::uint64_t seconds = std::clamp<std::uint64_t>(s.graph_refresh_interval_ms / 1000, 10, 300);
  setting_slider_row(frame, tr(language, "graphRefreshInterval"),
                     format_duration_ms(language, seconds * 1000), seconds, {10, 300, 10},
                     format_duration_ms(language, 10000), format_duration_ms(language, 300000),
                     tr(language, "graphRefreshDescription"));
  s.graph_refresh_interval_ms = seconds * 1000;
  setting_toggle_row(frame, s.graph_show_labels, tr(language, "showNodeLabels"),
                     tr(language, "showNodeLabelsDescription"));
  setting_toggle_row(frame, s.graph_click_focus, tr(language, "graphClickFocus"),
                     tr(language, "graphClickFocusDescription"));
}

// [SECTION] AI Copilot

boost::asio::awaitable<std::vector<core::ai::ClaudeStatus>> claude_check_job() {
  // The check runs the program and waits for it: off the shell's runtime.
  auto ran = co_await platform::async::spawn_blocking([] { return core::ai::probe_claude_auth(); });
  // If the blocking call itself fails, the error becomes a single Failed status. The window can
  // then show it through the same list as an ordinary result.
  if (!ran) {
    core::ai::ClaudeStatus failed;
    failed.kind = core::ai::ClaudeStatus::Kind::Failed;
    failed.detail = ran.error();
    co_return std::vector<core::ai::ClaudeStatus>{failed};
  }
  co_return std::move(*ran);
}

// Before a check and while one is running there is no result, so nothing is drawn.
void claude_status_lines(SettingsWindowState& state, ui::Frame& frame, Language language) {
  const auto* arrived = std::get_if<ClaudeProbeArrived>(&state.claude_probe);
  if (!arrived) return;
  const Palette& p = current_palette();
  using Kind = core::ai::ClaudeStatus::Kind;
  for (const auto& status : arrived->statuses) {
    std::string text;
    // Bad is the starting tone and stands for Missing and Failed; the two login cases replace it.
    Tone tone = Tone::Bad;
    switch (status.kind) {
      case Kind::Missing:
        text = tr_format(tr(language, "aiClaudeCodeMissing"), {{"env", "TARVELIN_CLAUDE_PATH"}});
        break;
      case Kind::LoggedOut:
        text = tr_format(tr(language, "aiClaudeCodeLoggedOut"), {{"path", status.path}});
        tone = Tone::Warning;
        break;
      case Kind::LoggedIn:
        text = tr_format(tr(language, "aiClaudeCodeLoggedIn"),
                         {{"method", status.method}, {"path", status.path}});
        tone = Tone::Good;
        break;
      case Kind::Failed:
        text = tr_format(tr(language, "aiClaudeCodeFailed"), {{"detail", status.detail}});
        break;
    }
    styled_label(frame, text, {.size = 13, .colour = tone_colour(p, tone)});
  }
}

void claude_code_block(SettingsWindowState& state, ui::Frame& frame, Language language) {
  subheading(frame, tr(language, "aiModel"));
  const ClaudeModelButtons buttons =
      claude_model_buttons(state.ai_form.model, state.claude_model_other);
  const std::array<std::string, 4> labels = {
      tr_owned(language, "aiClaudeModelOpus"), tr_owned(language, "aiClaudeModelSonnet"),
      tr_owned(language, "aiClaudeModelHaiku"), tr_owned(language, "aiClaudeModelOther")};
  // Uses the same order as `labels`, since the chip index reads both arrays.
  const std::array<bool, 4> selected = {buttons.opus, buttons.sonnet, buttons.haiku, buttons.other};
  const auto clicked = chip_row(
      frame, labels, [&](std::size_t i) { return selected[i]; }, "settings-ai-claude-model");
  if (clicked) {
    // Must keep the order of the first three labels. The remaining index is the "other" chip,
    // which falls outside this array.
    constexpr std::array<std::string_view, 3> families = {"opus", "sonnet", "haiku"};
    if (*clicked < families.size()) {
      state.ai_form.model = std::string(families[*clicked]);
      state.claude_model_other = false;
    } else {
      // The model text is left alone, so the free field opens with the name chosen so far.
      state.claude_model_other = true;
    }
  }
  // Worked out again after the click, so the free field appears or disappears in the same frame.
  if (claude_model_buttons(state.ai_form.model, state.claude_model_other).free_field) {
    ImGui::SetNextItemWidth(400);
    ImGui::InputTextWithHint("##settings-ai-claude-model-other", "opus", &state.ai_form.model);
  }
  muted_text(frame, tr(language, "aiClaudeModelChoiceHint"));
  add_space(10);
  muted_text(frame, tr(language, "aiClaudeCodeHint"));
  add_space(6);
  // Read once before the button, because a click changes the probe state and BeginDisabled and
  // EndDisabled must enclose the same decision. While a check is pending the button can't start a
  // second one; the spinner appears on the frame after the click.
  const bool pending = std::holds_alternative<ClaudeProbePending>(state.claude_probe);
  ImGui::BeginDisabled(pending);
  if (ImGui::Button(
          tr_owned(language, "aiClaudeCodeCheck").append("###settings-ai-claude-check").c_str())) {
    // Replaces whatever the probe held, so the lines of an earlier result vanish while the new
    // check runs.
    state.claude_probe = ClaudeProbePending{spawn_job(frame.ui, claude_check_job())};
  }
  ImGui::EndDisabled();
  if (pending) {
    ImGui::SameLine();
    spinner_line(frame, "");
  }
  claude_status_lines(state, frame, language);
  add_space(10);
}

void ai_section(SettingsWindowState& state, ui::Frame& frame, Language language) {
  using P = core::AiProvider;
  AiForm& form = state.ai_form;
  subheading(frame, tr(language, "aiProvider"));
  std::array<ComboEntry, core::ai::ai_provider_table.size()> providers;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const core::ai::AiProviderFacts& row = core::ai::ai_provider_table[i];
    providers[i] = {static_cast<std::uint8_t>(row.provider), tr_owned(language, row.label_key)};
  }
  auto provider = static_cast<std::uint8_t>(form.provider);
  // Only the provider changes: empty fields then show the new provider's hints.
  if (settings_combo("##settings-ai-provider", 300, providers, provider))
    form.provider = static_cast<P>(provider);
  add_space(10);
  // Looked up after the combo, so a newly chosen provider gets its own fields and hints in this
  // frame.
  const core::ai::AiProviderFacts& facts = core::ai::provider_facts(form.provider);
  // Providers reached over HTTP get a model and a base URL, while claude_code gets its model chips
  // and login check. The key field below is decided separately by uses_key.
  if (facts.over_http) {
    subheading(frame, tr(language, "aiModel"));
    ImGui::SetNextItemWidth(400);
    // The hint is a string_view, which need not end in a null character, so it is copied into a
    // string before ImGui reads it.
    ImGui::InputTextWithHint("##settings-ai-model", std::string(facts.model_hint).c_str(),
                             &form.model);
    add_space(10);
    subheading(frame, tr(language, facts.base_url_key));
    ImGui::SetNextItemWidth(400);
    ImGui::InputTextWithHint("##settings-ai-base-url", std::string(facts.default_base_url).c_str(),
                             &form.base_url);
    add_space(10);
  } else if (form.provider == P::claude_code) {
    claude_code_block(state, frame, language);
  }
  if (facts.uses_key) {
    subheading(frame, tr(language, "aiApiKey"));
    // An absent ai_key_input means the field is untouched. Only then does a stored key count as
    // configured; once something is typed or cleared, the ordinary hint returns.
    const bool configured = !state.ai_key_input && state.ai_key_stored;
    // The field starts empty even when a key is stored, so the stored key is not put on display.
    // Writing back only on an edit keeps an untouched field absent.
    std::string typed = state.ai_key_input.value_or("");
    ImGui::SetNextItemWidth(320);
    if (ImGui::InputTextWithHint(
            "##settings-ai-key",
            tr_owned(language, configured ? "aiApiKeyConfigured" : "aiApiKeyPlaceholder").c_str(),
            &typed, ImGuiInputTextFlags_Password)) {
      state.ai_key_input = typed;
    }
    ImGui::SameLine();
    if (ImGui::Button(
            tr_owned(language, "aiClearApiKey").append("###settings-ai-key-clear").c_str())) {
      // A present but empty string records that the key was cleared, which differs from the absent
      // value of an untouched field.
      state.ai_key_input = std::string();
      state.ai_key_stored = false;
    }
    muted_text(frame, tr(language, configured ? "aiApiKeyStored" : "aiApiKeyHint"));
    add_space(10);
  }
  if (state.status && state.status->section == static_cast<std::uint8_t>(SettingsSection::Ai)) {
    styled_label(frame, state.status->message, {.size = 13, .colour = current_palette().error});
  }
  hint_text(frame, tr(language, "aiPrivacyNote"));
}

}  // namespace

std::string_view ai_model_hint(core::AiProvider provider) {
  return core::ai::provider_facts(provider).model_hint;
}

// The model is trimmed and lowercased before comparing, so " Opus " counts as opus, and so does an
// empty model. Any other name, such as "my-model", selects `other` and opens the free field.
// other_mode keeps that field open even while its text spells a known family; otherwise it would
// vanish as soon as the user typed "opus".
ClaudeModelButtons claude_model_buttons(std::string_view model, bool other_mode) {
  const std::string normal =
      platform::text::ascii_lowercase(platform::text::trim_white_space(model));
  ClaudeModelButtons out;
  out.opus = normal.empty() || normal == "opus";
  out.sonnet = normal == "sonnet";
  out.haiku = normal == "haiku";
  const bool known = out.opus || out.sonnet || out.haiku;
  out.other = other_mode || !known;
  out.free_field = out.other;
  return out;
}

// Gives an index only while the status shown belongs to the Startup section. The settings are then
// validated afresh on each call, so the mark leaves a canvas once its title is filled in, without
// waiting for another save.
std::optional<std::size_t> missing_title_canvas(const SettingsWindowState& state) {
  if (!state.status ||
      state.status->section != static_cast<std::uint8_t>(SettingsSection::Startup)) {
    return std::nullopt;
  }
  const auto checked = validate_settings(state.edited, state.ai_form);
  // An error with its own message is a different problem from an untitled canvas, so no canvas is
  // marked for it.
  if (checked || checked.error().section != SettingsSection::Startup || checked.error().message) {
    return std::nullopt;
  }
  return checked.error().canvas_index;
}

void settings_section_body(SettingsWindowState& state, ui::Frame& frame, Language language,
                           const SettingsScope& scope, McpShell& mcp) {
  // Each section returns after drawing. General leaves the switch and is drawn at the end, which
  // also catches a value outside the enum.
  switch (state.section) {
    case SettingsSection::Startup:
      startup_section(state, frame, language, scope);
      return;
    case SettingsSection::Window:
      window_section(state, frame, language);
      return;
    case SettingsSection::Display:
      display_section(state, frame, language);
      return;
    case SettingsSection::Logs:
      logs_section(state, frame, language);
      return;
    case SettingsSection::Metrics:
      metrics_section(state, frame, language, scope);
      return;
    case SettingsSection::Collector:
      collector_section(state, frame, language, scope);
      return;
    case SettingsSection::Graph:
      graph_section(state, frame, language);
      return;
    case SettingsSection::Updates:
      // Without an updater the section stays empty.
      if (scope.updater)
        update_settings_section(frame, language, *scope.updater,
                                state.edited.check_updates_on_startup);
      return;
    case SettingsSection::Ai:
      ai_section(state, frame, language);
      return;
    case SettingsSection::Telemetry:
      telemetry_section(state, frame, language);
      return;
    case SettingsSection::Mcp:
      draw_mcp_settings_section(mcp, frame, language, state.edited);
      return;
    case SettingsSection::General:
      break;
  }
  general_section(state, frame, language);
}

// Edits the default namespaces in place: each chip click changes state.edited at once, so closing
// the picker neither confirms nor undoes anything.
void namespaces_picker(SettingsWindowState& state, ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  bool close = false;
  const ui::ModalClose closed = themed_modal("settings-namespaces", [&] {
    ImGui::Dummy(ImVec2(560, 0));
    section_title(frame, tr(language, "selectNamespaces"));
    std::vector<std::string>& chosen = state.edited.default_namespaces;
    const float max_height = ImGui::GetMainViewport()->Size.y * 0.6f;
    // The list may grow to 60 percent of the viewport: a height of 900 allows 540. At a height of
    // 100 that would be 60, so the maximum is raised to 64 to stay no smaller than the minimum.
    ImGui::SetNextWindowSizeConstraints(ImVec2(560, 64), ImVec2(560, std::max(64.0f, max_height)));
    ImGui::BeginChild("namespace-list", ImVec2(560, 0), false, ImGuiWindowFlags_AlwaysAutoResize);
    // The list is loaded, failed or still on its way; the last case is whatever matches neither
    // type.
    if (const auto* loaded = std::get_if<NamespacesLoaded>(&state.namespace_list)) {
      if (loaded->names.empty()) {
        muted_text(frame, tr(language, "noItems"));
      } else {
        const auto clicked = chip_row(
            frame, loaded->names, [&](std::size_t i) { return contains(chosen, loaded->names[i]); },
            "namespace-chips");
        if (clicked) toggle_in_list(chosen, loaded->names[*clicked]);
      }
    } else if (const auto* failed = std::get_if<NamespacesFailed>(&state.namespace_list)) {
      styled_label(frame, tr_owned(language, "error") + ": " + failed->error,
                   {.size = 13, .colour = p.error});
    } else {
      spinner_line(frame, tr(language, "loadingNamespaces"));
    }
    // ImGui wants EndChild after every BeginChild, whatever BeginChild returned.
    ImGui::EndChild();
    add_space(10);
    muted_text(frame,
               tr_plural(language, "namespacesSelected", static_cast<std::int64_t>(chosen.size())));
    ImGui::SameLine();
    const std::string label = tr_owned(language, "close");
    const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    // Moves the button to the right end of the line: a width of 60 gives 516. The maximum keeps it
    // clear of the selection count when a translation is long.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), 16 + 560 - width));
    close = primary_button(frame, true, label + "###namespaces-close").clicked;
  });
  // The picker closes through its own button or when the modal reports a close by other means;
  // both lower the same flag.
  if (close || closed != ui::ModalClose::None) state.namespaces_picker_open = false;
}

}  // namespace tarvelin::app

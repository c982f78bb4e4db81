/*
 * Draws the settings window and takes its values from editing through validation to disk.
 * SettingsWindowState carries everything between frames: the edited and saved records, the AI form
 * kept beside them, the status line and the running jobs. settings_tab collects finished jobs,
 * starts a namespace read if the chosen contexts changed, then draws the navigation, the current
 * section and the footer. Saving goes through validate_settings, then the settings file, then the
 * API key, and saved changes only once the file is written. Save, Cancel and a confirmed discard
 * leave their result in state.outcome.
 */
#include "app/settings/settings_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "app/services/background_jobs.hpp"
#include "app/settings/metrics_server_section.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/ai/provider.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "platform/json/lenient.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

constexpr std::string_view settings_log_target = "tarvelin_app::settings";

// One row per section, found by the numeric value of SettingsSection, so the rows must stay in the
// order of the enumerators. The name is the untranslated id used for start presets and navigation
// widget ids; the key is looked up with tr for the visible title.
struct SectionRow {
  std::string_view name;
  std::string_view key;
};
constexpr std::array<SectionRow, settings_section_count> section_rows = {{
    {"general", "settingsSectionGeneral"},
    {"startup", "settingsSectionStartup"},
    {"window", "settingsSectionWindow"},
    {"display", "settingsSectionDisplay"},
    {"logs", "logRotation"},
    {"metrics", "metricsServer"},
    {"collector", "collectorTitle"},
    {"graph", "graphVisualization"},
    {"ai", "aiCopilot"},
    {"telemetry", "telemetry"},
    {"updates", "updates"},
    {"mcp", "settingsSectionMcp"},
}};

// Turns a section into a row index that is safe to use on section_rows; a value past the end falls
// back to row 0, "general".
std::size_t index_of(SettingsSection section) {
  const auto i = static_cast<std::size_t>(section);
  return i < settings_section_count ? i : 0;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The host of "scheme://[user@]host[:port][/...]", lower-cased.
std::string url_host(std::string_view rest) {
  // Cutting at the path, query or fragment comes first, so that an @ or a colon further on is not
  // taken for part of the host: "api/x@localhost" gives "api".
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last @ ends the user part, so "me@LocalHost:8080" leaves "LocalHost:8080", which becomes
  // "localhost" once the port is cut and the case lowered.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed IPv6 host contains colons itself, so it ends at the bracket and not at the first
  // colon. The brackets stay in the result: "[::1]:80" gives "[::1]".
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
  }
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The contexts are taken by value so that the coroutine owns them after the caller has returned.
// Names are collected across all contexts and can repeat; poll_settings_jobs removes the
// duplicates when the list arrives.
boost::asio::awaitable<Result<std::vector<std::string>>> namespace_job(
    std::vector<std::string> contexts) {
  platform::log::log_info(settings_log_target, "Fetching namespaces for {} contexts",
                          contexts.size());
  auto read = core::fetch_namespaces_for_contexts(std::move(contexts));
  auto entries = co_await std::move(read);
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.emplace_back(platform::json::str_at(entry.object, "metadata", "name"));
  }
  co_return names;
}

// Starts a read only when the edited contexts differ from those last asked for, so calling it
// every frame is cheap. A failed read is not repeated until the contexts change, and a mere change
// of their order counts as a change.
void restart_namespace_read(SettingsWindowState& state, platform::ui::Frame& frame) {
  if (state.edited.default_contexts == state.namespaces_for) return;
  state.namespaces_for = state.edited.default_contexts;
  if (state.namespaces_for.empty()) {
    state.namespace_list = NamespacesIdle{};
    return;
  }
  // Replacing the variant also drops the receiver of an earlier read still under way, so a late
  // answer for the old contexts can't overwrite the new list.
  state.namespace_list =
      NamespacesLoading{spawn_job(frame.ui, namespace_job(state.namespaces_for))};
}

void section_nav(SettingsWindowState& state, platform::ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  add_space(4);
  FontScope scope(frame, 13);
  for (std::size_t i = 0; i < settings_section_count; ++i) {
    const auto section = static_cast<SettingsSection>(i);
    const bool marked = state.status && state.status->section == i;
    // The section named by the current status is shown in the error colour. The flag is kept in a
    // local so that the push and the pop always match.
    if (marked) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.error));
    // ImGui takes the widget id from the part after "###", so the id stays the same when the
    // language changes the visible label.
    const std::string label = std::string(tr(language, section_rows[i].key)) + "###nav-" +
                              std::string(section_rows[i].name);
    if (ImGui::Selectable(label.c_str(), state.section == section, 0, ImVec2(180, 24))) {
      state.section = section;
    }
    if (marked) ImGui::PopStyleColor();
  }
}

void footer(SettingsWindowState& state, platform::ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  ImGui::Separator();
  ImGui::Dummy(ImVec2(8, 0));
  ImGui::SameLine(0, 0);
  hint_text(frame,
            std::string(tr(language, "version")) + " " + std::string(core::application_version));
  ImGui::SameLine(0, 8);
  hint_text(frame, std::string(tr(language, "buildDate")) + " " + build_date_text());

  const bool unsaved = has_unsaved_settings(state);
  const std::string save = std::string(tr(language, "save")) + "###settings-save";
  const std::string cancel = std::string(tr(language, "cancel")) + "###settings-cancel";
  const ImGuiStyle& style = ImGui::GetStyle();
  // The button widths are worked out before drawing because the row is laid out from the right
  // edge. The measured text is the bare label, without the "###" id that the button labels carry.
  const float save_width =
      ImGui::CalcTextSize(tr_owned(language, "save").c_str()).x + style.FramePadding.x * 2;
  const float cancel_width =
      ImGui::CalcTextSize(tr_owned(language, "cancel").c_str()).x + style.FramePadding.x * 2;
  std::string status_text;
  std::optional<Rgba> status_colour;
  // An error status takes precedence over the notice of unsaved changes; only one of them is
  // shown.
  if (state.status) {
    status_text = state.status->message;
    status_colour = p.error;
  } else if (unsaved) {
    status_text = tr(language, "settingsUnsaved");
    status_colour = p.warning;
  }
  float status_width = 0;
  if (!status_text.empty()) {
    // The text has to be measured at the same font size it is drawn with below, or its position
    // would be off.
    FontScope scope(frame, 13);
    status_width = std::min(ImGui::CalcTextSize(status_text.c_str()).x, 420.0f);
  }
  const float right = ImGui::GetWindowContentRegionMax().x - 8;
  // Left edge of Cancel: from the right come an 8 pixel margin, Save, one item spacing and then
  // Cancel. The status text is placed to the left of this point, but never left of 0.
  float x = right - 8 - save_width - style.ItemSpacing.x - cancel_width;
  if (!status_text.empty()) {
    ImGui::SameLine(std::max(0.0f, x - style.ItemSpacing.x - status_width));
    FontScope scope(frame, 13);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*status_colour));
    ImGui::TextUnformatted(status_text.c_str());
    ImGui::PopStyleColor();
    // The message goes through "%s" because it can hold paths or error text, where a percent sign
    // would otherwise be read as a format.
    if (state.status && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status_text.c_str());
  }
  ImGui::SameLine(x);
  if (ImGui::Button(cancel.c_str())) {
    // Cancel discards the edits at once, without the question that request_settings_close asks.
    revert_settings(state);
    state.outcome = SettingsClosed{};
  }
  ImGui::SameLine(right - 8 - save_width);
  // A rejected file can be replaced by the record in force without an edit.
  const bool can_save = unsaved || state.status.has_value() || state.file_problem.has_value();
  if (primary_button(frame, can_save, save).clicked) {
    save_settings_window(state, language);
  }
}

}  // namespace

// Rearranges the compiler's date into year-month-day with two-digit month and day, so that it
// reads the same in every language. The date is that of the last compilation of this source file,
// not of the link.
std::string build_date_text() {
  // __DATE__ is "Mmm dd yyyy".
  constexpr std::string_view date = __DATE__;
  constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 1;
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (date.substr(0, 3) == months[i]) month = static_cast<int>(i) + 1;
  }
  std::string day(date.substr(4, 2));
  // __DATE__ pads a one-digit day with a space, so " 7" has to become "07".
  if (day[0] == ' ') day[0] = '0';
  return std::string(date.substr(7, 4)) + "-" + (month < 10 ? "0" : "") + std::to_string(month) +
         "-" + day;
}

// [SECTION] Sections

std::string_view settings_section_name(SettingsSection section) {
  return section_rows[index_of(section)].name;
}
std::string_view settings_section_key(SettingsSection section) {
  return section_rows[index_of(section)].key;
}
std::optional<SettingsSection> settings_section_from_name(std::string_view name) {
  for (std::size_t i = 0; i < settings_section_count; ++i) {
    if (section_rows[i].name == name) return static_cast<SettingsSection>(i);
  }
  return std::nullopt;
}

// An unset base URL becomes an empty string here, and ai_config_from_form turns an empty one back
// into unset. The form therefore compares equal to the saved record until the user really changes
// something.
AiForm ai_form_from(const core::AiConfig& config) {
  return {config.provider, config.model, config.base_url.value_or("")};
}

SettingsWindowState new_settings_window(core::AppSettings settings,
                                        const SettingsStartPresets& presets) {
  SettingsWindowState state;
  if (presets.section) {
    // An unknown section name in the presets opens General instead of failing.
    state.section = settings_section_from_name(*presets.section).value_or(SettingsSection::General);
  }
  state.review_at_start = presets.removal_review;
  state.ai_form = ai_form_from(settings.ai);
  state.ai_key_stored = core::ai::load_ai_api_key().has_value();
  state.edited = settings;
  // The move must stay last: the AI form and the edited copy are both read from settings before
  // it.
  state.saved = std::move(settings);
  return state;
}

std::string settings_file_problem_text(Language language,
                                       const core::SettingsFileProblem& problem) {
  return tr_format(tr(language, "settingsFileRejected"),
                   {{"path", problem.path.string()},
                    {"reason", problem.reason},
                    {"kept", problem.kept.filename().string()}});
}

// Keeps the first occurrence of each name in its original order and drops empty names: "a", "",
// "b", "a" becomes "a", "b".
std::vector<std::string> distinct_names(std::vector<std::string> names) {
  std::vector<std::string> out;
  for (auto& name : names) {
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

// Moves finished background jobs into the state without blocking. For each job a received value is
// stored, a closed channel puts the job back to idle, and any other error means the answer isn't
// there yet, so the job stays pending for the next frame.
void poll_settings_jobs(SettingsWindowState& state) {
  if (auto* pending = std::get_if<ClaudeProbePending>(&state.claude_probe)) {
    auto got = pending->receiver.try_recv();
    if (got) {
      state.claude_probe = ClaudeProbeArrived{std::move(*got)};
    } else if (got.error() == platform::async::RecvError::Closed) {
      state.claude_probe = ClaudeProbeIdle{};
    }
  }
  if (auto* running = std::get_if<CollectorRunning>(&state.collector_job)) {
    // Read before the variant is assigned, since the assignment destroys the object that running
    // points to.
    const bool changed_cluster = running->changes_cluster;
    auto got = running->receiver.try_recv();
    if (got) {
      state.collector_job = CollectorDone{std::move(*got)};
    } else if (got.error() == platform::async::RecvError::Closed) {
      state.collector_job = CollectorIdle{};
    }
    // Team access is marked stale as soon as a cluster-changing job has ended, even if its channel
    // closed without a result, because the cluster may have been changed by then.
    if (changed_cluster && !std::holds_alternative<CollectorRunning>(state.collector_job))
      state.team_access_stale = true;
  }
  if (auto* loading = std::get_if<NamespacesLoading>(&state.namespace_list)) {
    auto got = loading->receiver.try_recv();
    if (got) {
      // Two layers are unpacked: got says whether an answer arrived, *got whether the read itself
      // succeeded.
      if (*got) {
        state.namespace_list = NamespacesLoaded{distinct_names(std::move(**got))};
      } else {
        state.namespace_list = NamespacesFailed{std::move(got->error())};
      }
    } else if (got.error() == platform::async::RecvError::Closed) {
      state.namespace_list = NamespacesIdle{};
    }
  }
}

// [SECTION] Tab

void settings_tab(SettingsWindowState& state, platform::ui::Frame& frame, Language language,
                  const SettingsScope& scope, McpShell& mcp) {
  // Polling comes before the restart check, so an answer for the old contexts is taken first and
  // then replaced if the contexts have changed. An edit made in the section body below starts its
  // read on the next frame.
  poll_settings_jobs(state);
  restart_namespace_read(state, frame);

  const ImVec2 whole = ImGui::GetContentRegionAvail();
  // 44 pixels are kept free under both panes for the footer; the max keeps the height from going
  // negative in a very small window.
  const float body_height = std::max(0.0f, whole.y - 44);
  ImGui::BeginChild("settings-nav", ImVec2(190, body_height), false);
  section_nav(state, frame, language);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::BeginChild("settings-body", ImVec2(0, body_height), false);
  {
    // The body is capped at 760 pixels so that lines stay readable in a wide window. The
    // zero-height Dummy holds the group at that width even when its content is narrower.
    const float width = std::min(ImGui::GetContentRegionAvail().x, 760.0f);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width);
    ImGui::Dummy(ImVec2(width, 0));
    add_space(4);
    section_title(frame, tr(language, settings_section_key(state.section)));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    if (state.file_problem) {
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().error));
      ImGui::TextWrapped("%s", settings_file_problem_text(language, *state.file_problem).c_str());
      ImGui::PopStyleColor();
      add_space(8);
    }
    settings_section_body(state, frame, language, scope, mcp);
    ImGui::PopTextWrapPos();
    add_space(24);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
  }
  ImGui::EndChild();
  footer(state, frame, language);
}

// [SECTION] Saving

bool has_unsaved_settings(const SettingsWindowState& state) {
  if (core::app_settings_to_json_value(state.edited) !=
      core::app_settings_to_json_value(state.saved)) {
    return true;
  }
  if (state.ai_form != ai_form_from(state.saved.ai)) return true;
  return state.ai_key_input.has_value();
}

std::string_view ai_provider_name(core::AiProvider provider) {
  return core::ai::provider_name(provider);
}

// Accepts names in any ASCII case, with hyphens or underscores and outer white space: " Open-AI "
// is looked up as "open_ai". Empty text is not an error but means no provider.
Result<core::AiProvider> parse_ai_provider(std::string_view text) {
  std::string name(platform::text::trim_white_space(text));
  if (name.empty()) return core::AiProvider::none;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  if (const auto provider = core::ai::provider_named(name)) return *provider;
  return fail("Unknown AI provider '" + name + "'");
}

// Builds a checked AiConfig from the form's text; the first failing rule decides the message. The
// result starts from a default AiConfig, so a field that is not set here loses its earlier value
// when validate_settings replaces the whole AI record.
Result<core::AiConfig> ai_config_from_form(std::string_view provider, std::string_view model,
                                           std::optional<std::string_view> base_url,
                                           std::uint32_t max_context_lines) {
  auto parsed = parse_ai_provider(provider);
  if (!parsed) return fail(std::move(parsed.error()));
  const core::ai::AiProviderFacts& facts = core::ai::provider_facts(*parsed);
  core::AiConfig config;
  config.provider = *parsed;
  std::string url =
      base_url ? std::string(platform::text::trim_white_space(*base_url)) : std::string();
  // For a provider that isn't reached over HTTP the base URL is left out of the result without an
  // error.
  if (facts.over_http && !url.empty()) {
    std::string_view rest;
    const bool plain = url.starts_with("http://");
    if (plain) {
      rest = std::string_view(url).substr(7);
    } else if (url.starts_with("https://")) {
      rest = std::string_view(url).substr(8);
    } else {
      return fail("Base URL must start with http:// or https://");
    }
    if (rest.find_first_not_of('/') == std::string_view::npos) {
      return fail("Base URL is missing a host");
    }
    // A request that carries the API key goes unencrypted only to this computer.
    if (plain && facts.uses_key && !core::ai::is_loopback_host(url_host(rest))) {
      return fail("Base URL must use https:// unless the host is this computer (localhost)");
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    config.base_url = url;
  }
  config.model = std::string(platform::text::trim_white_space(model));
  if (facts.needs_model && config.model.empty()) {
    return fail("A model name is required for this provider");
  }
  // Tests the config and not the input, so a URL of white space only counts as missing.
  if (facts.needs_base_url && !config.base_url) {
    return fail("An OpenAI-compatible provider requires a base URL");
  }
  // 0 stands for the default of 100 lines, and larger values are capped: 9000 becomes 5000.
  config.max_context_lines =
      max_context_lines == 0 ? 100 : std::min<std::uint32_t>(max_context_lines, 5000);
  return config;
}

// Works on a copy and leaves the edited record untouched, so a refused save loses no input. Canvas
// titles are stored trimmed. The first empty one stops the check with its index and no message;
// save_settings_window then writes the translated text.
std::expected<core::AppSettings, SettingsError> validate_settings(const core::AppSettings& edited,
                                                                  const AiForm& form) {
  core::AppSettings out = edited;
  for (std::size_t i = 0; i < out.startup_canvases.size(); ++i) {
    out.startup_canvases[i].title =
        std::string(platform::text::trim_white_space(out.startup_canvases[i].title));
    if (out.startup_canvases[i].title.empty()) {
      return std::unexpected(SettingsError{SettingsSection::Startup, std::nullopt, i});
    }
  }
  auto ai = ai_config_from_form(ai_provider_name(form.provider), form.model,
                                std::string_view(form.base_url), edited.ai.max_context_lines);
  if (!ai) return std::unexpected(SettingsError{SettingsSection::Ai, std::move(ai.error()), 0});
  out.ai = std::move(*ai);
  return out;
}

void save_settings_window(SettingsWindowState& state, Language language) {
  auto validated = validate_settings(state.edited, state.ai_form);
  if (!validated) {
    const SettingsError& error = validated.error();
    // Switches to the section with the problem so that the user sees the field to correct.
    state.section = error.section;
    state.status = SettingsStatus{
        static_cast<std::uint8_t>(error.section),
        error.message.value_or(tr_format(tr(language, "settingsCanvasTitleMissing"),
                                         {{"index", std::to_string(error.canvas_index + 1)}}))};
    return;
  }
  // The file is written before the key is stored. If this fails, the saved record, the edits and
  // the typed key all stay as they were, and Save can be pressed again.
  if (auto written = core::save_settings(*validated); !written) {
    platform::log::log_error(settings_log_target, "Failed to save settings: {}", written.error());
    state.status = SettingsStatus{no_settings_section, tr_format(tr(language, "settingsSaveFailed"),
                                                                 {{"error", written.error()}})};
    return;
  }
  // Without a typed key the stored one is left alone.
  if (state.ai_key_input) {
    if (auto stored =
            core::ai::store_ai_api_key(platform::text::trim_white_space(*state.ai_key_input));
        !stored) {
      platform::log::log_error(settings_log_target, "Failed to store the API key: {}",
                               stored.error());
      // settings.json holds the record: it is what is in force now.
      state.saved = *validated;
      state.file_problem.reset();
      state.section = SettingsSection::Ai;
      state.status = SettingsStatus{
          static_cast<std::uint8_t>(SettingsSection::Ai),
          tr_format(tr(language, "settingsKeyNotSaved"), {{"error", stored.error()}})};
      // The false tells the receiver that the settings were written but the save was not complete.
      // The edited record, the AI form and the typed key are kept, so the window still counts as
      // unsaved and the key can be tried again.
      state.outcome = SettingsSaved{std::move(*validated), false};
      return;
    }
  }
  platform::log::log_info(settings_log_target,
                          "Saved settings: refresh interval {}ms, contexts: {}, namespaces: {}",
                          validated->refresh_interval_ms, joined(validated->default_contexts, ","),
                          joined(validated->default_namespaces, ","));
  // Asks the key store again instead of assuming a result, so the flag shows what can really be
  // loaded.
  state.ai_key_stored = core::ai::load_ai_api_key().has_value();
  state.ai_key_input.reset();
  // The form and the edited record are refilled from the validated values, so trimmed titles and a
  // cleaned URL appear in the fields and the window no longer counts as unsaved.
  state.ai_form = ai_form_from(validated->ai);
  state.saved = *validated;
  state.edited = *validated;
  state.status.reset();
  state.file_problem.reset();
  // The move comes last because the lines above still copy from validated.
  state.outcome = SettingsSaved{std::move(*validated), true};
}

// Returns every edit to the saved record, including the AI form and the typed key. The theme is
// applied again from the saved setting so that the look matches the record. file_problem is kept,
// since reverting does not replace the rejected file.
void revert_settings(SettingsWindowState& state) {
  state.edited = state.saved;
  state.ai_form = ai_form_from(state.saved.ai);
  state.ai_key_input.reset();
  state.ai_key_stored = core::ai::load_ai_api_key().has_value();
  state.status.reset();
  apply_theme(theme_from_setting(state.saved.theme));
}

// Returns true when the window may close at once. With unsaved changes it returns false and sets
// up the question; settings_dialogs then does the revert and reports SettingsClosed if the user
// confirms. The revert in the unchanged case still clears an old status.
bool request_settings_close(SettingsWindowState& state, Language language) {
  if (!has_unsaved_settings(state)) {
    revert_settings(state);
    return true;
  }
  ConfirmRequest request;
  request.title = tr_owned(language, "settingsDiscardTitle");
  request.body = tr_owned(language, "settingsDiscardBody");
  request.confirm_label = tr_owned(language, "settingsDiscard");
  request.cancel_label = tr_owned(language, "settingsKeepEditing");
  request.danger = true;
  request.id = "settings-discard";
  state.discard_dialog = std::move(request);
  return false;
}

// [SECTION] Dialogs

void settings_dialogs(SettingsWindowState& state, platform::ui::Frame& frame, Language language) {
  // Only a confirmation discards the edits; with any other outcome nothing is reverted here and
  // the window stays open.
  if (confirm_modal(state.discard_dialog, frame) == ConfirmOutcome::Confirmed) {
    revert_settings(state);
    state.outcome = SettingsClosed{};
  }
  metrics_server_dialogs(frame, language, state.metrics_server);
  if (state.namespaces_picker_open) namespaces_picker(state, frame, language);
}

}  // namespace tarvelin::app

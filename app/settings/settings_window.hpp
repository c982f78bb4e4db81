#pragma once

// The settings window: a dock tab that edits a working copy of the user
// settings section by section and writes settings.json only on Save. The
// state lives for the whole run; the shell draws the tab, the dialogs, and
// takes the window's hand-over every frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/services/start_presets.hpp"
#include "app/settings/jobs_collector.hpp"
#include "app/settings/metrics_server_panel.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "core/ai/claude_code.hpp"
#include "core/cluster/resources.hpp"
#include "core/config/settings.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::core {
struct Updater;
}

namespace tarvelin::app {

struct TeamAccessState;

struct McpShell;

// [SECTION] Sections

enum class SettingsSection : std::uint8_t {
  General = 0,
  Startup = 1,
  Window = 2,
  Display = 3,
  Logs = 4,
  Metrics = 5,
  Collector = 6,
  Graph = 7,
  Ai = 8,
  Telemetry = 9,
  Updates = 10,
  Mcp = 11,
};
inline constexpr std::size_t settings_section_count = 12;

// "general" ... "mcp", the names TARVELIN_SETTINGS_SECTION takes.
std::string_view settings_section_name(SettingsSection section);
// The title's catalogue key.
std::string_view settings_section_key(SettingsSection section);
// Exact names only; anything else is none.
std::optional<SettingsSection> settings_section_from_name(std::string_view name);

// [SECTION] State

// The AI section's edit buffer: checked only on Save.
struct AiForm {
  core::AiProvider provider = core::AiProvider::none;
  std::string model;
  std::string base_url;  // empty when the saved value has none
  friend bool operator==(const AiForm&, const AiForm&) = default;
};
AiForm ai_form_from(const core::AiConfig& config);

inline constexpr std::uint8_t no_settings_section = 255;

struct SettingsStatus {
  std::uint8_t section = no_settings_section;
  std::string message;
  friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

struct SettingsClosed {};
// The record now in settings.json; `close` is false when part of the save
// failed (the key), so the tab stays open on the message.
struct SettingsSaved {
  core::AppSettings settings;
  bool close = true;
};
// Nothing, closed without saving, or saved.
using SettingsOutcome = std::variant<std::monostate, SettingsClosed, SettingsSaved>;

struct NamespacesIdle {};
struct NamespacesLoading {
  platform::async::Receiver<Result<std::vector<std::string>>> receiver;
};
struct NamespacesLoaded {
  std::vector<std::string> names;
};
struct NamespacesFailed {
  std::string error;
};
using NamespaceListState =
    std::variant<NamespacesIdle, NamespacesLoading, NamespacesLoaded, NamespacesFailed>;

struct CollectorIdle {};
struct CollectorRunning {
  platform::async::Receiver<CollectorJobReport> receiver;
  // An install or a removal: what the team-access part read is stale once it ends.
  bool changes_cluster = false;
};
struct CollectorDone {
  CollectorJobReport lines;
};
using CollectorJob = std::variant<CollectorIdle, CollectorRunning, CollectorDone>;

struct ReviewIdle {};
struct ReviewLoading {
  platform::async::Receiver<RemovalReviewReport> receiver;
  std::vector<std::string> contexts;
};
struct ReviewReady {
  std::vector<std::string> contexts;
  RemovalReviewReport reviews;
};
using RemovalReviewState = std::variant<ReviewIdle, ReviewLoading, ReviewReady>;

// The Claude Code check: never run, running, or what it reported.
struct ClaudeProbeIdle {};
struct ClaudeProbePending {
  platform::async::Receiver<std::vector<core::ai::ClaudeStatus>> receiver;
};
struct ClaudeProbeArrived {
  std::vector<core::ai::ClaudeStatus> statuses;
};
using ClaudeProbe = std::variant<ClaudeProbeIdle, ClaudeProbePending, ClaudeProbeArrived>;

struct LogActionNone {};
struct LogActionMessage {
  std::string text;
};
struct LogActionError {
  std::string text;
};
using LogActionStatus = std::variant<LogActionNone, LogActionMessage, LogActionError>;

struct SettingsWindowState {
  SettingsSection section = SettingsSection::General;
  core::AppSettings saved;
  core::AppSettings edited;
  AiForm ai_form;
  std::optional<std::string> ai_key_input;
  bool ai_key_stored = false;
  bool claude_model_other = false;
  ClaudeProbe claude_probe;
  std::optional<SettingsStatus> status;
  SettingsOutcome outcome;
  std::optional<ConfirmRequest> discard_dialog;
  NamespaceListState namespace_list;
  std::vector<std::string> namespaces_for;
  bool namespaces_picker_open = false;
  CollectorJob collector_job;
  MetricsServerSection metrics_server;
  LogActionStatus log_action_status;
  std::optional<std::string> collector_message;
  std::optional<std::string> collector_manifest_preview;
  RemovalReviewState removal_review;
  bool review_at_start = false;  // the removal review runs once by itself
  // Set when an install or a removal ended; the team-access part reads again.
  bool team_access_stale = false;
  // settings.json as it was at start when it did not load; gone once a save
  // has moved it aside and written the record in force.
  std::optional<core::SettingsFileProblem> file_problem;
};

// The sentence for a settings.json that did not load: the file, why, that
// the defaults are in use and where the next save keeps the file.
std::string settings_file_problem_text(Language language, const core::SettingsFileProblem& problem);

// Starts on the section the presets name (else general).
SettingsWindowState new_settings_window(core::AppSettings settings,
                                        const SettingsStartPresets& presets = {});

// What the tab is handed: the kubeconfig's contexts (none while loading) and
// the current context as a list of at most one name.
struct SettingsScope {
  std::optional<std::span<const core::ContextInfo>> contexts;
  std::vector<std::string> current_contexts;
  core::Updater* updater = nullptr;        // the Updates section shows nothing without one
  TeamAccessState* team_access = nullptr;  // the collector section's team access part
};

// Takes what the window's background jobs answered, without waiting.
void poll_settings_jobs(SettingsWindowState& state);

// The tab body: polls the jobs, restarts the namespace read when the default
// contexts changed, draws the section list, the section and the footer.
void settings_tab(SettingsWindowState& state, platform::ui::Frame& frame, Language language,
                  const SettingsScope& scope, McpShell& mcp);

// The modal dialogs of the window, drawn once per frame by the shell.
void settings_dialogs(SettingsWindowState& state, platform::ui::Frame& frame, Language language);

// [SECTION] Saving

bool has_unsaved_settings(const SettingsWindowState& state);

struct SettingsError {
  SettingsSection section = SettingsSection::Startup;
  std::optional<std::string> message;
  std::size_t canvas_index = 0;  // used when message is absent
  friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

std::expected<core::AppSettings, SettingsError> validate_settings(const core::AppSettings& edited,
                                                                  const AiForm& form);
Result<core::AiConfig> ai_config_from_form(std::string_view provider, std::string_view model,
                                           std::optional<std::string_view> base_url,
                                           std::uint32_t max_context_lines);
Result<core::AiProvider> parse_ai_provider(std::string_view text);
std::string_view ai_provider_name(core::AiProvider provider);

// The day the program was built, as YYYY-MM-DD.
std::string build_date_text();

// Validates, writes settings.json, stores a typed key, and hands the saved
// record over; a failure leaves a status and what was saved applied.
void save_settings_window(SettingsWindowState& state, Language language);
// Back to the saved values; the saved theme is applied again.
void revert_settings(SettingsWindowState& state);
// The dock's close button: true closes now; false opened the discard question.
bool request_settings_close(SettingsWindowState& state, Language language);

// [SECTION] Pieces with rules of their own

// Distinct names in the order first seen; empty names skipped.
std::vector<std::string> distinct_names(std::vector<std::string> names);

// The scope's current context, else the default contexts.
std::vector<std::string> collector_targets(const core::AppSettings& edited,
                                           const SettingsScope& scope);

// 0 for PersistentVolumeClaim, 1 for RoleBinding, 2 for the rest.
int removal_kind_rank(std::string_view kind);
// The review's entries in display order (stable by rank).
std::vector<RemovalReviewEntry> removal_display_order(std::vector<RemovalReviewEntry> entries);
// The contexts whose review lists at least one entry, with their reviews.
std::vector<ConfirmedRemoval> removal_list(const RemovalReviewReport& reviews);

// The auto-install sentence's contexts and the row texts of a job's answer.
std::string collector_line_text(Language language, const CollectorJobLine& line);

}  // namespace tarvelin::app

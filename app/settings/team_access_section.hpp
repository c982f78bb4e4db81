#pragma once

// "Team access to the history": for one context, whether the user can read
// the in-cluster history, the RoleBindings that give the reader Role, and
// giving or removing a teammate's access after a confirmation. Everything
// that talks to the cluster runs as a background job whose one result the
// section takes, without waiting, at the start of each frame. Also the
// subject rules of the give form and the notice of a refused bridge.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/jobs_collector.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "core/history/history_access.hpp"
#include "platform/async/channel.hpp"

namespace tarvelin::platform::ui {
struct Frame;
class UiHandle;
}  // namespace tarvelin::platform::ui

namespace tarvelin::app {

// [SECTION] Subjects

enum class SubjectProblem : std::uint8_t { NoName, NoNamespace, Dns };

// The name trimmed of white space; the namespace trimmed for a service
// account, empty for the other kinds.
HistorySubject rbac_subject(HistorySubject::Kind kind, std::string_view name,
                            std::string_view namespace_name);
// A user or group needs a name; a service account a DNS-label namespace and
// a DNS-subdomain name.
std::optional<SubjectProblem> validate_subject_name(const HistorySubject& subject);
std::string_view subject_problem_key(SubjectProblem problem);
// "User alice", "ServiceAccount ci/deployer".
std::vector<std::string> subject_texts(std::span<const HistorySubject> subjects);
std::string subjects_text(std::span<const HistorySubject> subjects);
std::vector<std::string> missing_permission_texts(Language language,
                                                  std::span<const core::HistoryPermission> missing);

// [SECTION] State

enum class TeamLoad : std::uint8_t { NotLoaded, Reading, Loaded, Failed };

struct TeamAction {
  enum class Kind : std::uint8_t { Give, Remove };
  Kind kind = Kind::Give;
  std::string context;
  HistorySubject subject;  // Give
  std::string binding;     // Remove
};

struct TeamAccessState {
  TeamLoad readers_state = TeamLoad::NotLoaded;
  std::optional<platform::async::Receiver<Result<std::vector<ReaderEntry>>>> readers_job;
  std::vector<ReaderEntry> readers;
  std::string readers_error;

  // No answer and no job: not started.
  std::optional<platform::async::Receiver<core::HistoryAccess>> access_job;
  std::optional<core::HistoryAccess> access;
  // The context's count of ended installs and removals when it was checked.
  std::uint64_t collector_changes = 0;

  std::optional<platform::async::Receiver<TeamAccessChange>> outcome_job;
  std::optional<TeamAccessChange> outcome;

  std::string context;
  std::string name_text;
  std::string namespace_text;
  std::optional<std::pair<HistorySubject, std::string>> review;  // the subject and its YAML
  std::optional<ConfirmRequest> request;                         // id "settings-collector-team"
  std::optional<TeamAction> pending;
  HistorySubject::Kind kind = HistorySubject::Kind::User;
  std::optional<SubjectProblem> problem;
};

// Takes the jobs' results. A check that ended without one is Unknown ("the
// check stopped"), a readers read Failed ("the read stopped"): neither
// starts again by itself. Returns true when a give or remove ended.
bool poll_team_jobs(TeamAccessState& state, Language language);

// The access check and the readers read of the chosen context; `forget`
// drops the stored access answer first. Jobs still running are abandoned.
void start_team_access_check(TeamAccessState& state, const platform::ui::UiHandle& ui, bool forget);

// The confirmations of a give and of a remove.
ConfirmRequest team_give_confirmation(Language language, const std::string& context,
                                      const HistorySubject& subject, const std::string& binding);
ConfirmRequest team_remove_confirmation(Language language, const std::string& context,
                                        const ReaderEntry& entry);

// [SECTION] Drawing

void team_access_section(platform::ui::Frame& frame, Language language, TeamAccessState& state,
                         std::span<const std::string> contexts);
// Shows the pending confirmation and starts the confirmed give or remove.
void team_access_dialogs(platform::ui::Frame& frame, TeamAccessState& state);

}  // namespace tarvelin::app

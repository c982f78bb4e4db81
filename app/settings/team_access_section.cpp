/*
 * Draws the section that shows and changes who may read one context's in-cluster history, and
 * holds the subject rules and job handling behind it. TeamAccessState carries everything between
 * frames: the form, the job receivers, their results and the confirmation in waiting. Each frame
 * team_access_section takes finished results, starts a new check where one is due, then draws from
 * the state. Its buttons never change the cluster: they store a request and a pending action,
 * which team_access_dialogs turns into a job once the user confirms. When that job ends, the next
 * poll reports it and both the access answer and the readers are read again.
 */
#include "app/settings/team_access_section.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

#include "app/services/background_jobs.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/history/bridge_client.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;
using Kind = HistorySubject::Kind;

// Lower case only, as Kubernetes names require: "CI" fails on its first letter.
bool dns_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A label is at most 63 bytes and has no hyphen at either end, so "ci-1" passes and "ci-" does
// not. The empty test must come before front() and back(), which are undefined on an empty view.
bool dns_label(std::string_view part) {
  return part.size() <= 63 && std::ranges::all_of(part, dns_character) &&
         (part.empty() || (part.front() != '-' && part.back() != '-'));
}

std::string joined(const std::vector<std::string>& texts, std::string_view by) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += by;
    out += t;
  }
  return out;
}

void spinner(ui::Frame& frame) { ui::spinner(frame.ui, 12, to_u32(current_palette().text)); }

void coloured(ui::Frame& frame, std::string_view text, Rgba colour) {
  styled_label(frame, text,
               {.size = 13, .colour = colour, .strong = false, .monospace = false, .wrap = true});
}

// Grows with the text, as the other settings fields do: a service account's
// name may be 253 bytes long, and a user's name has no limit of its own.
bool edit_field(const char* id, const std::string& hint, std::string& text, float width) {
  ImGui::SetNextItemWidth(width);
  return ImGui::InputTextWithHint(id, hint.c_str(), &text);
}

// Forgets everything that belongs to the former context, while the form's kind, name and namespace
// stay for the new one. Resetting the receivers matters as much as resetting the results: a late
// answer about the old context would otherwise be shown under the new name. It starts nothing
// itself; with no answer and no job left, the section or the caller begins the check. The context
// is assigned first because the change count is read for it.
void reset_for_context(TeamAccessState& state, std::string context) {
  state.context = std::move(context);
  state.collector_changes = core::collector_changes(state.context);
  state.access.reset();
  state.access_job.reset();
  state.readers_state = TeamLoad::NotLoaded;
  state.readers_job.reset();
  state.readers.clear();
  state.review.reset();
  state.outcome.reset();
  state.outcome_job.reset();
}

// An empty answer means the check is still running. Either way one piece of text ends the output,
// so that the caller can put the refresh button on the same line.
void access_line(ui::Frame& frame, Language language, const TeamAccessState& state) {
  const Palette& p = current_palette();
  if (!state.access) {
    spinner(frame);
    ImGui::SameLine();
    coloured(frame, tr(language, "teamChecking"), p.text_weak);
    return;
  }
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, core::HistoryAccess::Absent>) {
          coloured(frame, tr(language, "teamAbsent"), p.text_weak);
        } else if constexpr (std::is_same_v<V, core::HistoryAccess::Allowed>) {
          coloured(frame, tr(language, "teamYouAllowed"), p.text);
        } else if constexpr (std::is_same_v<V, core::HistoryAccess::Denied>) {
          coloured(
              frame,
              tr_format(tr(language, "teamYouDenied"),
                        {{"missing", joined(missing_permission_texts(language, v.missing), ", ")}}),
              p.warning);
        } else {
          // The last branch takes the remaining alternative through its text member. A new
          // alternative without such a member fails to compile here, which shows where it needs
          // its own branch.
          coloured(frame, tr_format(tr(language, "teamYouUnknown"), {{"error", v.text}}), p.error);
        }
      },
      state.access->value);
}

// A taken name is a warning, not an error. The final branch expects a text member, as in
// access_line.
void outcome_line(ui::Frame& frame, Language language, const TeamAccessChange& change) {
  const Palette& p = current_palette();
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TeamAccessChange::Granted>) {
          coloured(frame, tr_format(tr(language, "teamCreated"), {{"binding", v.binding}}), p.text);
        } else if constexpr (std::is_same_v<V, TeamAccessChange::AlreadyGranted>) {
          coloured(frame, tr_format(tr(language, "teamExists"), {{"binding", v.binding}}), p.text);
        } else if constexpr (std::is_same_v<V, TeamAccessChange::NameTaken>) {
          coloured(frame, tr_format(tr(language, "teamNameTaken"), {{"binding", v.binding}}),
                   p.warning);
        } else if constexpr (std::is_same_v<V, TeamAccessChange::Removed>) {
          coloured(frame, tr_format(tr(language, "teamRemoved"), {{"binding", v.binding}}), p.text);
        } else {
          coloured(frame, std::string(tr(language, "error")) + ": " + v.text, p.error);
        }
      },
      change.value);
}

// The order in which the kind combo lists them.
constexpr std::array<Kind, 3> kinds = {Kind::User, Kind::Group, Kind::ServiceAccount};

}  // namespace

std::shared_ptr<TeamAccessState> make_team_access_state() {
  return std::make_shared<TeamAccessState>();
}

// [SECTION] Subjects

HistorySubject rbac_subject(Kind kind, std::string_view name, std::string_view namespace_name) {
  // The namespace text is dropped for users and groups, so a value left in the form from an
  // earlier service account never reaches the binding or its YAML.
  HistorySubject subject;
  subject.kind = kind;
  subject.name = std::string(platform::text::trim_white_space(name));
  if (kind == Kind::ServiceAccount)
    subject.namespace_name = std::string(platform::text::trim_white_space(namespace_name));
  return subject;
}

// Expects a subject already trimmed by rbac_subject, since a name of blanks alone would not count
// as empty here. The first problem found is the one returned: a service account with neither name
// nor namespace gives NoName. Users and groups are done after the name test, because their names
// follow no DNS rule and may hold characters such as "@" or ":".
std::optional<SubjectProblem> validate_subject_name(const HistorySubject& subject) {
  if (subject.name.empty()) return SubjectProblem::NoName;
  if (subject.kind != Kind::ServiceAccount) return std::nullopt;
  const std::string& ns = subject.namespace_name;
  if (ns.empty()) return SubjectProblem::NoNamespace;
  // A namespace is a single label, so a dot is refused here although the account's name may
  // contain dots. The earlier empty test makes front() and back() valid.
  if (ns.size() > 63 || !std::ranges::all_of(ns, dns_character) || ns.front() == '-' ||
      ns.back() == '-')
    return SubjectProblem::Dns;
  // The limit covers the whole name with its dots; the loop below then limits each label to 63.
  if (subject.name.size() > 253) return SubjectProblem::Dns;
  std::string_view rest = subject.name;
  // Checks the name label by label. For "ci.deployer" the dot is at 2, "ci" is tested and 3 bytes
  // are removed; "deployer" has no dot, so substr takes all of it and the loop ends after that
  // test.
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (!dns_label(rest.substr(0, dot))) return SubjectProblem::Dns;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::nullopt;
}

std::string_view subject_problem_key(SubjectProblem problem) {
  switch (problem) {
    case SubjectProblem::NoName:
      return "teamProblemNoName";
    case SubjectProblem::NoNamespace:
      return "teamProblemNoNamespace";
    case SubjectProblem::Dns:
      // Leaves the switch for the shared return below, which also gives every path a value.
      break;
  }
  return "teamProblemDns";
}

std::vector<std::string> subject_texts(std::span<const HistorySubject> subjects) {
  std::vector<std::string> out;
  for (const HistorySubject& s : subjects) {
    std::string text(subject_kind_name(s.kind));
    text += ' ';
    // The slash form is for reading only; the binding is made from the separate fields.
    if (s.kind == Kind::ServiceAccount) text += s.namespace_name + "/";
    text += s.name;
    out.push_back(std::move(text));
  }
  return out;
}

std::string subjects_text(std::span<const HistorySubject> subjects) {
  return joined(subject_texts(subjects), ", ");
}

std::vector<std::string> missing_permission_texts(
    Language language, std::span<const core::HistoryPermission> missing) {
  std::vector<std::string> out;
  for (const core::HistoryPermission permission : missing) {
    // Without a default, a compiler that warns about unhandled enumerators can point here when a
    // permission is added; until then such a permission would add no text.
    switch (permission) {
      case core::HistoryPermission::Token:
        out.emplace_back(tr(language, "teamPermToken"));
        break;
      case core::HistoryPermission::Pods:
        out.emplace_back(tr(language, "teamPermPods"));
        break;
      case core::HistoryPermission::Forward:
        out.emplace_back(tr(language, "teamPermForward"));
        break;
    }
  }
  return out;
}

// [SECTION] Jobs

bool poll_team_jobs(TeamAccessState& state, Language language) {
  // Each job has three cases: a result is stored, a closed channel becomes a final state, and an
  // empty channel leaves the receiver for the next frame. A receiver is reset once it has
  // delivered, because it has only one result to give.
  if (state.access_job) {
    auto got = state.access_job->try_recv();
    if (got) {
      state.access = std::move(*got);
      state.access_job.reset();
    } else if (got.error() == platform::async::RecvError::Closed) {
      // Asking again every frame would send three access reviews a frame.
      state.access = core::HistoryAccess{
          core::HistoryAccess::Unknown{std::string(tr(language, "teamCheckStopped"))}};
      state.access_job.reset();
    }
  }
  if (state.readers_job) {
    auto got = state.readers_job->try_recv();
    if (got) {
      // Two layers are opened here: got says that the job delivered, *got whether the read itself
      // succeeded. Hence **got is the list of readers and got->error() the read's own error.
      if (*got) {
        state.readers = std::move(**got);
        state.readers_state = TeamLoad::Loaded;
      } else {
        state.readers_error = std::move(got->error());
        state.readers_state = TeamLoad::Failed;
      }
      state.readers_job.reset();
    } else if (got.error() == platform::async::RecvError::Closed) {
      // A state must be set here too, or the section would show its spinner for good.
      state.readers_error = std::string(tr(language, "teamReadStopped"));
      state.readers_state = TeamLoad::Failed;
      state.readers_job.reset();
    }
  }
  // Only a give or remove decides the return value; finished access and readers jobs are taken
  // above without being reported.
  if (!state.outcome_job) return false;
  auto got = state.outcome_job->try_recv();
  if (got) {
    state.outcome = std::move(*got);
  } else if (got.error() == platform::async::RecvError::Empty) {
    return false;
  }
  // Reached with a result or with a closed channel. Both count as ended, so the caller reads the
  // readers again in either case.
  state.outcome_job.reset();
  return true;
}

void start_team_access_check(TeamAccessState& state, const ui::UiHandle& ui, bool forget) {
  // Must come before the cached lookup below, which could otherwise return the stored answer
  // again.
  if (forget) core::forget_access_answer(state.context);
  // Recorded before the jobs start. An install or removal that ends while they run then makes the
  // counts differ, and the next frame checks again instead of keeping an answer from before it.
  state.collector_changes = core::collector_changes(state.context);
  state.access.reset();
  // Assigning over the old receiver drops it, so the result of an earlier check can't be taken for
  // this one. The empty answer above keeps the spinner on until the new one arrives.
  state.access_job = spawn_job<core::HistoryAccess>(ui, core::cached_history_access(state.context));
  state.readers_state = TeamLoad::Reading;
  state.readers_job = spawn_job<Result<std::vector<ReaderEntry>>>(
      ui, team_readers_job(team_access_operations(), state.context));
}

// The binding's name is passed in rather than worked out here, so the caller decides what is shown
// when there is none.
ConfirmRequest team_give_confirmation(Language language, const std::string& context,
                                      const HistorySubject& subject, const std::string& binding) {
  ConfirmRequest request;
  request.title = tr_owned(language, "teamConfirmGiveTitle");
  request.body = tr_format(tr(language, "teamConfirmGiveBody"),
                           {{"subject", subjects_text(std::span(&subject, 1))},
                            {"context", context},
                            {"binding", binding}});
  request.confirm_label = tr_owned(language, "teamConfirmGive");
  request.cancel_label = tr_owned(language, "cancel");
  request.danger = false;
  // Both confirmations use this id. They can't be open together, as the state has room for one
  // request.
  request.id = "settings-collector-team";
  return request;
}

ConfirmRequest team_remove_confirmation(Language language, const std::string& context,
                                        const ReaderEntry& entry) {
  ConfirmRequest request;
  request.title = tr_owned(language, "teamConfirmRemoveTitle");
  request.body =
      tr_format(tr(language, "teamConfirmRemoveBody"), {{"binding", entry.binding},
                                                        {"subject", subjects_text(entry.subjects)},
                                                        {"context", context}});
  // Removing the binding does not take back the token already read.
  request.body += "\n\n";
  request.body += tr(language, "teamConfirmRemoveToken");
  request.confirm_label = tr_owned(language, "teamRemove");
  request.cancel_label = tr_owned(language, "cancel");
  request.danger = true;
  request.id = "settings-collector-team";
  return request;
}

// [SECTION] Drawing

void team_access_section(ui::Frame& frame, Language language, TeamAccessState& state,
                         std::span<const std::string> contexts) {
  // With no context nothing is drawn and no job is polled; results wait in their receivers.
  if (contexts.empty()) return;
  const Palette& p = current_palette();
  // Covers the first frame, when the state has no context yet, and a chosen context that has left
  // the list.
  if (std::ranges::find(contexts, state.context) == contexts.end())
    reset_for_context(state, contexts.front());
  // Polling comes before the tests below, so that an answer which arrived since the last frame is
  // not mistaken for a missing one.
  const bool change_ended = poll_team_jobs(state, language);
  // Installs and removals started anywhere, the diagnosis views too.
  if (change_ended || core::collector_changes(state.context) != state.collector_changes) {
    // Starting records the new count, so one change causes one new check and not one per frame.
    start_team_access_check(state, frame.ui, true);
  } else if (!state.access && !state.access_job) {
    start_team_access_check(state, frame.ui, false);
  }

  ImGui::PushID("team-access");
  add_space(14);
  subheading(frame, tr(language, "teamTitle"));
  if (contexts.size() > 1) {
    muted_text(frame, tr(language, "teamContext"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    // A context's name is the user's own text: the toolkit would read "##"
    // in it as the start of an id, so every name is drawn as plain text.
    if (ImGui::BeginCombo("##settings-team-context", nullptr, ImGuiComboFlags_CustomPreview)) {
      for (std::size_t i = 0; i < contexts.size(); ++i) {
        const std::string& name = contexts[i];
        // All rows share the label "##context"; the index keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        // The row is laid down with a hidden label, then the cursor goes back to draw the name
        // over it, and then on to where the next row begins. Without the last move the following
        // row would be placed by the text instead of the selectable.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool chosen = ImGui::Selectable("##context", name == state.context);
        const ImVec2 next = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(at);
        ui::text_dump_resume();
        ImGui::TextUnformatted(name.c_str());
        ImGui::SetCursorScreenPos(next);
        ImGui::PopID();
        // Picking the context already shown keeps its answers, review and outcome.
        if (chosen && name != state.context) {
          reset_for_context(state, name);
          start_team_access_check(state, frame.ui, false);
        }
      }
      ImGui::EndCombo();
    }
    if (ImGui::BeginComboPreview()) {
      ui::text_dump_resume();
      ImGui::TextUnformatted(state.context.c_str());
      ImGui::EndComboPreview();
    }
  }
  access_line(frame, language, state);
  ImGui::SameLine();
  // Disabled while either job runs, so repeated clicks don't pile up checks. It is enabled again
  // after a failure, which is how the user retries.
  ImGui::BeginDisabled(state.readers_state == TeamLoad::Reading || state.access_job.has_value());
  if (ImGui::Button((tr_owned(language, "teamRefresh") + "###team-refresh").c_str()))
    start_team_access_check(state, frame.ui, true);
  ImGui::EndDisabled();
  // With no collector in the context there is nothing to give access to. This early return needs
  // its own PopID to balance the PushID above.
  if (state.access && std::holds_alternative<core::HistoryAccess::Absent>(state.access->value)) {
    ImGui::PopID();
    return;
  }

  add_space(8);
  muted_text(frame, tr(language, "teamScope"));
  add_space(8);
  subheading(frame, tr(language, "teamGiveTitle"));
  // Copies from before the widgets run; comparing them afterwards finds an edit to any of the
  // three fields.
  const Kind kind_before = state.kind;
  const std::string name_before = state.name_text;
  const std::string namespace_before = state.namespace_text;
  ImGui::SetNextItemWidth(140);
  if (ImGui::BeginCombo("##settings-team-kind",
                        std::string(subject_kind_name(state.kind)).c_str())) {
    for (const Kind kind : kinds)
      if (ImGui::Selectable(std::string(subject_kind_name(kind)).c_str(), kind == state.kind))
        state.kind = kind;
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  edit_field("##team-name", tr_owned(language, "teamName"), state.name_text, 220);
  if (state.kind == Kind::ServiceAccount) {
    ImGui::SameLine();
    edit_field("##team-namespace", tr_owned(language, "teamNamespace"), state.namespace_text, 160);
  }
  ImGui::SameLine();
  if (ImGui::Button((tr_owned(language, "teamReview") + "###team-review").c_str())) {
    HistorySubject subject = rbac_subject(state.kind, state.name_text, state.namespace_text);
    state.problem = validate_subject_name(subject);
    if (state.problem) {
      state.review.reset();
    } else {
      // The YAML must be built before the subject is moved into the review.
      std::string yaml = reader_binding_yaml(subject);
      state.review.emplace(std::move(subject), std::move(yaml));
    }
  }
  hint_text(frame, tr(language, "teamNameHint"));
  // An edit withdraws the review, so the YAML on screen and the subject that would be given always
  // match the form. The user has to press the review button again before giving.
  if (state.kind != kind_before || state.name_text != name_before ||
      state.namespace_text != namespace_before)
    state.review.reset();
  if (state.problem) coloured(frame, tr(language, subject_problem_key(*state.problem)), p.warning);
  if (state.review) {
    add_space(6);
    copy_text_card(frame, "", state.review->second, tr(language, "copy"));
    add_space(6);
    if (primary_button(frame, !state.outcome_job, tr(language, "teamGive")).clicked) {
      // The reviewed subject is used, not the fields. It is copied into the action together with
      // the context, so the confirmed job acts on what the dialog named even if the form changes
      // later.
      const HistorySubject& subject = state.review->first;
      const std::string binding =
          team_access_operations().binding_name(subject).value_or(std::string());
      state.request = team_give_confirmation(language, state.context, subject, binding);
      state.pending = TeamAction{TeamAction::Kind::Give, state.context, subject, {}};
    }
  }
  if (state.outcome) outcome_line(frame, language, *state.outcome);

  add_space(10);
  subheading(frame, tr(language, "teamReaders"));
  switch (state.readers_state) {
    case TeamLoad::NotLoaded:
    case TeamLoad::Reading:
      spinner(frame);
      ImGui::SameLine();
      muted_text(frame, tr(language, "teamLoadingReaders"));
      break;
    case TeamLoad::Failed:
      coloured(frame, std::string(tr(language, "error")) + ": " + state.readers_error, p.error);
      break;
    case TeamLoad::Loaded:
      if (state.readers.empty()) muted_text(frame, tr(language, "teamNoReaders"));
      for (const ReaderEntry& entry : state.readers) {
        // Every row's button has the same id, so the binding's name separates them.
        ImGui::PushID(entry.binding.c_str());
        ImGui::BeginDisabled(state.outcome_job.has_value());
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.error));
        const bool remove =
            ImGui::Button((tr_owned(language, "teamRemove") + "###team-remove").c_str());
        ImGui::PopStyleColor();
        ImGui::EndDisabled();
        ImGui::SameLine();
        const std::string who = subjects_text(entry.subjects);
        ImGui::TextUnformatted(who.c_str());
        ImGui::SameLine();
        hint_text(frame, entry.binding);
        // Handled after the row is drawn. The entry is still valid, since nothing in the loop
        // changes the readers.
        if (remove) {
          state.request = team_remove_confirmation(language, state.context, entry);
          state.pending = TeamAction{TeamAction::Kind::Remove, state.context, {}, entry.binding};
        }
        ImGui::PopID();
      }
      break;
  }
  ImGui::PopID();
}

// Call it each frame along with the section: the section only fills pending and request, and
// nothing starts until this runs. It has to keep drawing the dialog for as long as the outcome is
// Pending.
void team_access_dialogs(ui::Frame& frame, TeamAccessState& state) {
  if (!state.pending) return;
  const ConfirmOutcome outcome = confirm_modal(state.request, frame);
  if (outcome == ConfirmOutcome::Pending) return;
  // The action is moved out before pending is cleared. Clearing happens for a refusal as well, or
  // the dialog would come back in the next frame.
  TeamAction action = std::move(*state.pending);
  state.pending.reset();
  state.request.reset();
  if (outcome != ConfirmOutcome::Confirmed) return;
  // Removes the message of the previous change, which would otherwise stand beside the one now
  // running.
  state.outcome.reset();
  if (action.kind == TeamAction::Kind::Give) {
    // Uses the action's own context, the one named in the confirmation, rather than the state's
    // current choice.
    state.outcome_job = spawn_job<TeamAccessChange>(
        frame.ui, team_grant_job(team_access_operations(), action.context, action.subject));
  } else {
    state.outcome_job = spawn_job<TeamAccessChange>(
        frame.ui, team_revoke_job(team_access_operations(), action.context, action.binding));
  }
}

}  // namespace tarvelin::app

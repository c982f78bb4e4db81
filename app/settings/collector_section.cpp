// The collector section of the settings window: where the collector goes,
// its three settings, the manifests, check and install, and the removal
// after a review of exactly what will be deleted.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/services/background_jobs.hpp"
#include "app/settings/setting_rows.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/team_access_section.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/config/config.hpp"
#include "core/history/collector.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/layout.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// Keys into the frame's UI memory, which carries these two flags from one frame to the next;
// neither is part of the settings being edited.
constexpr std::string_view version_other_id = "settings-collector-version-other";
constexpr std::string_view auto_review_id = "removal-auto-review";

// The final branch takes the alternatives not named above it, among them Ready, Installed and
// Removed, so a newly added kind of line gets the plain text colour without a compile error.
Rgba line_colour(const CollectorJobLine& line) {
  const Palette& p = current_palette();
  return std::visit(
      [&](const auto& value) -> Rgba {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, CollectorJobLine::Absent> ||
                      std::is_same_v<T, CollectorJobLine::Waiting>) {
          return p.warning;
        } else if constexpr (std::is_same_v<T, CollectorJobLine::Detail>) {
          return p.text_weak;
        } else if constexpr (std::is_same_v<T, CollectorJobLine::Error>) {
          return p.error;
        } else {
          return p.text;
        }
      },
      line.value);
}

// Two types share this name: the core one supplies the pull secret and the keep-logs choice, and
// the one returned here puts the image override in front of them. The manifest preview and the
// install both go through this function, so the same edits give both the same options.
CollectorInstallOptions install_options(const core::AppSettings& edited) {
  const core::CollectorInstallOptions core_options = core::collector_install_options(edited);
  return {core::collector_image_override(edited), core_options.pull_secret, core_options.keep_logs};
}

// There is one job slot for check, install and removal. The buttons that start a job are disabled
// while this is true, because a new job would overwrite the handle of the one still running.
bool running(const SettingsWindowState& state) {
  return std::holds_alternative<CollectorRunning>(state.collector_job);
}

// Assigning the slot also discards the previous CollectorDone, so old outcome lines vanish as soon
// as a new job starts. `changes_cluster` is false for a check, which only reads, and true for an
// install.
void start_job(SettingsWindowState& state, ui::Frame& frame,
               boost::asio::awaitable<CollectorJobReport> job, bool changes_cluster) {
  state.collector_message.reset();
  state.collector_job = CollectorRunning{spawn_job(frame.ui, std::move(job)), changes_cluster};
}

void version_row(SettingsWindowState& state, ui::Frame& frame, Language language) {
  core::AppSettings& s = state.edited;
  const std::string version(platform::text::trim_white_space(s.collector_version));
  // No "latest" entry: an install refuses a tag that names no fixed version,
  // so a stored "latest" shows in the field, where it can be changed.
  bool other = !version.empty();
  // With text in the field the choice follows from the text. With an empty field only the
  // remembered flag can tell "other, nothing typed yet" from the application's own version.
  if (!other) other = frame.memory.get_or_insert<bool>(version_other_id);
  const std::string app_entry = tr_format(tr(language, "collectorVersionApp"),
                                          {{"version", std::string(core::application_version)}});
  const std::string other_entry = tr_owned(language, "collectorVersionOther");
  const std::string shown = other ? other_entry : app_entry;
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("###settings-collector-version", shown.c_str())) {
    // ImGui builds the ID from what follows "###" alone, so the entry keeps its identity when the
    // language or the version in the label changes.
    if (ImGui::Selectable((app_entry + "###app").c_str(), !other)) {
      // An empty setting is what stands for the application's version, so choosing this entry
      // clears the text rather than storing a number that would stay behind after an update.
      s.collector_version.clear();
      other = false;
    }
    if (ImGui::Selectable((other_entry + "###other").c_str(), other)) other = true;
    ImGui::EndCombo();
  }
  // Stored on each frame, also while text is present. If the user types "1.2" and deletes it
  // again, the flag from the frame before is still true and the field stays open instead of
  // disappearing under the cursor.
  frame.memory.insert<bool>(version_other_id, other);
  if (other) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::InputTextWithHint("###collector-version", std::string(core::application_version).c_str(),
                             &s.collector_version);
  }
  ImGui::SameLine();
  // Read after the combo and the field, so the image shown already reflects an edit made in this
  // frame.
  hint_text(frame, core::collector_image_override(s).value_or(core::collector_image()));
}

void outcome_lines(const SettingsWindowState& state, ui::Frame& frame, Language language) {
  const auto* done = std::get_if<CollectorDone>(&state.collector_job);
  if (!done) return;
  for (const auto& line : done->lines) {
    styled_label(frame, collector_line_text(language, line),
                 {.size = 13, .colour = line_colour(line)});
  }
}

// The targets are stored next to the running job because removal_part compares them with the
// current ones on each frame and drops the review when they differ.
void start_review(SettingsWindowState& state, ui::Frame& frame,
                  const std::vector<std::string>& targets) {
  state.collector_message.reset();
  state.removal_review = ReviewLoading{
      spawn_job(frame.ui, collector_review_job(collector_operations(), targets)), targets};
}

// Runs the review as a small state machine, once per frame: Idle offers the button, Loading polls
// the job, Ready lists the objects and asks for confirmation, and both confirming and cancelling
// lead back to Idle. State changes that don't come from a button are made first, so what is drawn
// below matches the state of this frame.
void removal_part(SettingsWindowState& state, ui::Frame& frame, Language language,
                  const std::vector<std::string>& targets) {
  const Palette& p = current_palette();
  if (auto* loading = std::get_if<ReviewLoading>(&state.removal_review)) {
    // The poll does not block. An error other than Closed means that no report has arrived yet,
    // and the state stays Loading.
    auto got = loading->receiver.try_recv();
    if (got) {
      // The new ReviewReady is complete before the variant drops its old alternative, so moving
      // out of `loading` is fine here; after the assignment that pointer is dead, which is why the
      // state is looked up afresh below.
      state.removal_review = ReviewReady{std::move(loading->contexts), std::move(*got)};
    } else if (got.error() == platform::async::RecvError::Closed) {
      // The job ended without delivering a report. Going back to Idle brings the button back
      // instead of leaving the spinner turning for ever.
      state.removal_review = ReviewIdle{};
    }
  }
  // Points into the variant, so it must not be used once the state has been replaced. The
  // comparison that follows covers order as well: the same contexts in another order also discard
  // the review.
  const std::vector<std::string>* reviewed = nullptr;
  if (const auto* loading = std::get_if<ReviewLoading>(&state.removal_review))
    reviewed = &loading->contexts;
  if (const auto* ready = std::get_if<ReviewReady>(&state.removal_review))
    reviewed = &ready->contexts;
  // A review is always about the targets shown above it.
  if (reviewed && *reviewed != targets) state.removal_review = ReviewIdle{};
  // The exchange stands last on purpose: it marks the automatic review as used only when all other
  // conditions hold, so a start without targets can still trigger it later. It returns the old
  // value, false the first time and true from then on, so cancelling the review does not start it
  // again.
  if (std::holds_alternative<ReviewIdle>(state.removal_review) && !targets.empty() &&
      state.review_at_start &&
      !std::exchange(frame.memory.get_or_insert<bool>(auto_review_id), true)) {
    start_review(state, frame, targets);
  }

  add_space(16);
  ImGui::Separator();
  add_space(4);
  styled_label(frame, tr(language, "collectorRemoveTitle"),
               {.size = 15, .colour = p.error, .strong = true});
  muted_text(frame, tr(language, "collectorRemoveDescription"));
  add_space(6);

  if (std::holds_alternative<ReviewIdle>(state.removal_review)) {
    ImGui::BeginDisabled(running(state));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.error));
    const bool clicked = ImGui::Button(
        (tr_owned(language, "collectorRemoveReview") + "###collector-review").c_str());
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    if (clicked) {
      if (targets.empty()) {
        state.collector_message = tr_owned(language, "collectorNoContext");
      } else {
        start_review(state, frame, targets);
      }
    }
    return;
  }
  if (std::holds_alternative<ReviewLoading>(state.removal_review)) {
    spinner_line(frame, tr(language, "collectorRemoveReading"));
    return;
  }
  // A reference into the state: it dies as soon as removal_review is assigned, so anything needed
  // from it has to be copied out before that.
  const auto& ready = std::get<ReviewReady>(state.removal_review);
  // The tighter spacing is pushed at the first context that has entries and then stays on for the
  // rest of the part. This flag keeps it to one push and makes sure the pop after the buttons
  // happens only if there was one, as ImGui needs the two balanced.
  bool spacing_tight = false;
  for (const auto& context : ready.reviews) {
    add_space(4);
    styled_label(frame, context.context, {.size = 13, .colour = {}, .strong = true});
    // A failed read affects its own context only: the error is shown, the other contexts are still
    // listed, and removal_list leaves this one out of what can be confirmed.
    if (!context.review) {
      styled_label(frame, tr_owned(language, "error") + ": " + context.review.error(),
                   {.size = 13, .colour = p.error});
      continue;
    }
    if (context.review->entries.empty()) {
      muted_text(frame, tr(language, "collectorRemoveNothing"));
      continue;
    }
    styled_label(frame,
                 tr_plural(language, "collectorRemoveCount",
                           static_cast<std::int64_t>(context.review->entries.size())),
                 {.size = 13, .colour = {}});
    if (!spacing_tight) {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1));
      spacing_tight = true;
    }
    // Sorts a copy for display; the report itself keeps its order, and it is the report that the
    // removal is built from.
    for (const auto& entry : removal_display_order(context.review->entries)) {
      ImGui::Indent(12);
      styled_label(frame, entry.kind + " " + entry.name, {.size = 11, .colour = {}, .wrap = false});
      std::string detail;
      // Two kinds get a note in the warning colour: a role binding if it names who has access, and
      // a volume claim in any case, with its size where that is known.
      if (entry.kind == "RoleBinding" && !entry.detail.empty()) {
        detail = tr_format(tr(language, "collectorRemoveAccess"), {{"who", entry.detail}});
      } else if (entry.kind == "PersistentVolumeClaim") {
        detail = entry.detail.empty()
                     ? tr_owned(language, "collectorRemoveHistory")
                     : tr_format(tr(language, "collectorRemoveVolume"), {{"size", entry.detail}});
      }
      if (!detail.empty()) {
        ImGui::SameLine();
        styled_label(frame, detail, {.size = 11, .colour = p.warning, .wrap = false});
      }
      ImGui::Unindent(12);
    }
    if (context.review->namespace_kept)
      muted_text(frame, tr(language, "collectorRemoveNamespaceKept"));
  }
  add_space(8);
  // Holds contexts, not objects, so the number on the button counts contexts: of three, one
  // unreadable, one with nothing to remove and one with five entries, the button says one.
  const std::vector<ConfirmedRemoval> list = removal_list(ready.reviews);
  const bool enabled = !running(state) && !list.empty();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.error));
  const bool confirmed = ImGui::Button(
      (tr_plural(language, "collectorRemoveConfirm", static_cast<std::int64_t>(list.size())) +
       "###collector-remove-confirm")
          .c_str());
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancelled =
      ImGui::Button((tr_owned(language, "cancel") + "###collector-remove-cancel").c_str());
  // Done before the state changes below, on the one path that can have pushed it, since the Idle
  // and Loading branches returned earlier.
  if (spacing_tight) ImGui::PopStyleVar();
  if (cancelled) {
    state.removal_review = ReviewIdle{};
  } else if (confirmed && enabled) {
    // The job receives the entries just shown rather than a fresh search, so what is confirmed is
    // what was on screen.
    std::vector<ConfirmedRemoval> confirmed_list = list;
    // Leaving Ready means that one review can be confirmed only once; `ready` is not valid past
    // this point.
    state.removal_review = ReviewIdle{};
    state.collector_job = CollectorRunning{
        spawn_job(frame.ui,
                  collector_remove_job(collector_operations(), std::move(confirmed_list))),
        true};
  }
}

}  // namespace

// The context marked as current wins on its own over the defaults. With a and b listed, b current
// and the defaults a and c, the result is b alone; with none current it is a and c. The result can
// be empty, and callers must handle that.
std::vector<std::string> collector_targets(const core::AppSettings& edited,
                                           const SettingsScope& scope) {
  if (scope.contexts) {
    for (const auto& context : *scope.contexts) {
      if (context.is_current) return {context.name};
    }
  }
  return edited.default_contexts;
}

// A lower rank is listed first: volume claims, then role bindings, then everything else. The
// strings have to match the kind names exactly.
int removal_kind_rank(std::string_view kind) {
  if (kind == "PersistentVolumeClaim") return 0;
  if (kind == "RoleBinding") return 1;
  return 2;
}

std::vector<RemovalReviewEntry> removal_display_order(std::vector<RemovalReviewEntry> entries) {
  // The sort must be stable because all other kinds share rank 2 and should keep the order of the
  // report: Service, RoleBinding, PersistentVolumeClaim, Deployment becomes PersistentVolumeClaim,
  // RoleBinding, Service, Deployment.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return removal_kind_rank(a.kind) < removal_kind_rank(b.kind);
  });
  return entries;
}

// Contexts whose review failed or found nothing are skipped, so an empty result means there is
// nothing to confirm, and removal_part disables the button on it. Each element carries a full copy
// of its review and so outlives the review state.
std::vector<ConfirmedRemoval> removal_list(const RemovalReviewReport& reviews) {
  std::vector<ConfirmedRemoval> out;
  for (const auto& context : reviews) {
    if (context.review && !context.review->entries.empty())
      out.push_back({context.context, *context.review});
  }
  return out;
}

std::string collector_line_text(Language language, const CollectorJobLine& line) {
  using L = CollectorJobLine;
  return std::visit(
      [&](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, L::Ready>) {
          return value.context + ": " +
                 tr_format(tr(language, "collectorReady"), {{"ready", value.state}});
        } else if constexpr (std::is_same_v<T, L::Waiting>) {
          return value.context + ": " +
                 tr_format(tr(language, "collectorWaiting"), {{"state", value.state}});
        } else if constexpr (std::is_same_v<T, L::Absent>) {
          return value.context + ": " + tr_owned(language, "collectorAbsent");
        } else if constexpr (std::is_same_v<T, L::Installed>) {
          return value.context + ": " + value.applied;
        } else if constexpr (std::is_same_v<T, L::Removed>) {
          return value.context + ": " + tr_owned(language, "collectorRemoved") + " " +
                 value.removed;
        } else if constexpr (std::is_same_v<T, L::Detail>) {
          // A detail names no context; the indent ties it to the line printed before it, so the
          // order of the lines matters.
          return "  " + value.text;
        } else {
          return tr_owned(language, "error") + ": " + value.text;
        }
      },
      line.value);
}

// Draws the section and acts on its clicks in the same pass, once per frame. The targets are
// worked out once at the top and handed to check, install, team access and removal, so all of them
// work on the contexts named on screen.
void collector_section(SettingsWindowState& state, ui::Frame& frame, Language language,
                       const SettingsScope& scope) {
  const Palette& p = current_palette();
  core::AppSettings& s = state.edited;
  const std::vector<std::string> targets = collector_targets(s, scope);

  muted_text(frame, tr(language, "collectorDescription"));
  add_space(8);
  if (!targets.empty()) {
    hint_text(frame, tr(language, "settingsCollectorTarget"));
    for (const auto& target : targets) {
      ImGui::SameLine();
      styled_label(frame, target, {.size = 13, .colour = {}, .wrap = false});
    }
  }
  setting_toggle_row(frame, s.collector_keep_logs, tr(language, "collectorKeepLogs"),
                     tr(language, "collectorKeepLogsDescription"));
  add_space(6);
  subheading(frame, tr(language, "collectorVersion"));
  version_row(state, frame, language);
  // Trimmed again here because version_row may have just changed the text.
  const std::string version(platform::text::trim_white_space(s.collector_version));
  // The tag is checked as part of the whole reference, repository and tag together, since that is
  // what has to be valid. An empty version is skipped, as it stands for the application's own.
  if (!version.empty() &&
      !core::valid_image_reference(std::string(platform::text::trim_white_space(
                                       core::app_config().collector.image_repository)) +
                                   ":" + version)) {
    styled_label(frame, tr(language, "collectorImageInvalid"), {.size = 13, .colour = p.error});
  }
  subheading(frame, tr(language, "collectorPullSecret"));
  ImGui::SetNextItemWidth(240);
  // The configured secret appears only as the hint of an empty field; it is not copied into the
  // edited settings.
  ImGui::InputTextWithHint(
      "###collector-pull-secret",
      std::string(platform::text::trim_white_space(core::app_config().collector.pull_secret))
          .c_str(),
      &s.collector_pull_secret);
  const std::string_view pull = platform::text::trim_white_space(s.collector_pull_secret);
  if (!pull.empty() && !core::valid_dns_subdomain(pull)) {
    styled_label(frame, tr(language, "collectorPullSecretInvalid"),
                 {.size = 13, .colour = p.error});
  }
  muted_text(frame, tr(language, "collectorImageHint"));
  add_space(6);

  // Taken once, before any click is handled, so the buttons, the label and the spinner agree
  // within a frame even if a job starts further down.
  const bool busy = running(state);
  // Stays usable while a job runs and without a target, as it only builds text. The preview is a
  // snapshot: later edits show up only after another click.
  if (ImGui::Button(
          (tr_owned(language, "collectorShowManifest") + "###collector-manifest").c_str())) {
    const CollectorInstallOptions options = install_options(s);
    state.collector_manifest_preview = core::collector_manifest_for_review(
        options.image, core::CollectorInstallOptions{options.pull_secret, options.keep_logs});
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(busy);
  const bool check =
      ImGui::Button((tr_owned(language, "collectorCheck") + "###collector-check").c_str());
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool install =
      primary_button(frame, !busy,
                     tr_owned(language, busy ? "collectorInstalling" : "collectorInstall") +
                         "###collector-install")
          .clicked;
  if (busy) {
    ImGui::SameLine();
    ui::spinner(frame.ui, 14, to_u32(p.text));
  }
  // One check covers both buttons: without a target no job starts and the message says why. A job
  // that does start clears that message through start_job.
  if ((check || install) && targets.empty()) {
    state.collector_message = tr_owned(language, "collectorNoContext");
  } else if (check) {
    start_job(state, frame, collector_state_job(collector_operations(), targets), false);
  } else if (install) {
    start_job(state, frame,
              collector_install_job(collector_operations(), targets, install_options(s)), true);
  }
  if (state.collector_message) {
    styled_label(frame, *state.collector_message, {.size = 13, .colour = p.warning});
  }
  outcome_lines(state, frame, language);
  if (state.collector_manifest_preview) {
    add_space(8);
    copy_text_card(frame, "", *state.collector_manifest_preview, tr(language, "copy"));
  }
  if (scope.team_access) {
    std::vector<std::string> readers_of = targets;
    // Without targets, team access still has contexts to offer: it falls back to the current ones,
    // while check, install and removal do not.
    if (readers_of.empty()) readers_of = scope.current_contexts;
    // In the condition below, the exchange comes first, so the stale flag is cleared even if the
    // team's context is not in the list. The flag is left alone while the scope has no team
    // access, and so waits for a frame that has it.
    TeamAccessState& team = *scope.team_access;
    // An install or a removal decides whether there is a history to give access to.
    if (std::exchange(state.team_access_stale, false) &&
        std::ranges::find(readers_of, team.context) != readers_of.end()) {
      start_team_access_check(team, frame.ui, true);
    }
    team_access_section(frame, language, team, readers_of);
  }
  removal_part(state, frame, language, targets);
}

}  // namespace tarvelin::app

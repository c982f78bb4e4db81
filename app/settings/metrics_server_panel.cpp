/*
 * Follows metrics-server in each context as a small state machine and draws the result.
 * poll_metrics_server_section, called per frame, collects finished jobs, moves rows on and starts
 * missing checks: a check ends in Known, an install or repair goes on to Waiting or ends in Noted
 * with its error. The drawing functions take the section as const, and metrics_server_panel
 * returns a click as a PanelAction for the caller to carry out with the start functions. Rows are
 * keyed by context name and hold at most one running job each.
 */
#include "app/settings/metrics_server_panel.hpp"

#include <imgui.h>

#include <utility>

#include "app/services/background_jobs.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

using State = core::MetricsServerState;
using Phase = MetricsServerRow::Phase;
using Reason = core::MetricsServerNotReady::Reason;
namespace async = platform::async;

// For display only. The wait itself ends by MetricsServerWaitLimits::overall, whose default of 180
// s this must match, or the panel names a wrong limit.
constexpr std::uint64_t wait_limit_ms = 180'000;
constexpr std::string_view apiservice_name = "v1beta1.metrics.k8s.io";

const State::NotReady* not_ready_of(const State& state) {
  return std::get_if<State::NotReady>(&state.value);
}

// While the tool check has not answered, nothing counts as absent, so the install button stays
// enabled until a tool is known to be missing.
bool tool_absent(const MetricsServerSection& section) {
  if (!section.tools) return false;
  return section.method == core::InstallMethod::Helm ? !section.tools->helm
                                                     : !section.tools->kubectl;
}

// The state to return to if a job fails. Only Known and Noted rows carry an examined one; without
// such a row Missing is assumed. It must be read before the row is replaced.
State state_before(const MetricsServerSection& section, const std::string& context) {
  const auto it = section.rows.find(context);
  if (it != section.rows.end() &&
      (it->second.phase == Phase::Known || it->second.phase == Phase::Noted))
    return it->second.state;
  return State{State::Missing{}};
}

// Takes its strings by value, since the coroutine outlives the call that starts it and must not
// refer to the caller's row.
boost::asio::awaitable<Result<void>> repair_job(std::string context, std::string namespace_name,
                                                std::string name) {
  auto run = core::enable_kubelet_insecure_tls(std::move(context), std::move(namespace_name),
                                               std::move(name));
  auto outcome = co_await std::move(run);
  co_return outcome;
}

// Gives nullopt both without a receiver and while nothing has arrived. Otherwise the result holds
// the job's value, or an error meaning that none will come. The receiver is left in place, so the
// caller has to replace the row or reset it.
template <class T>
std::optional<std::expected<T, async::RecvError>> poll(
    std::optional<async::Receiver<T>>& receiver) {
  if (!receiver) return std::nullopt;
  auto got = receiver->try_recv();
  if (!got && got.error() == async::RecvError::Empty) return std::nullopt;
  return got;
}

// Builds the row anew, which also drops its receivers and any old note. Taking the state by value
// lets it survive that reset even when it came from the same row.
void known(MetricsServerRow& row, State state) {
  row = MetricsServerRow{};
  row.phase = Phase::Known;
  row.state = std::move(state);
}

// Keeps the earlier state beside the note, so the panel goes on offering the buttons that fit it,
// such as a second try after a failed install.
void noted(MetricsServerRow& row, RowNote note, State before) {
  row = MetricsServerRow{};
  row.phase = Phase::Noted;
  row.note = std::move(note);
  row.state = std::move(before);
}

// Moves one row a step further if its job has answered; otherwise the row stays as it is. A job
// that ended without a value leads to Unknown after a check or wait, and back to the earlier state
// after an install or repair.
void poll_row(MetricsServerSection& section, platform::ui::UiHandle& ui, const std::string& context,
              MetricsServerRow& row) {
  switch (row.phase) {
    case Phase::Checking:
      if (auto got = poll(row.check)) known(row, *got ? std::move(**got) : State{State::Unknown{}});
      return;
    case Phase::Waiting:
      if (auto got = poll(row.check)) {
        if (!*got) {
          known(row, State{State::Unknown{}});
          return;
        }
        const auto* nr = not_ready_of(**got);
        // A wait that ends in NotReady ran out of time, except when refused kubelet certificates
        // ended it early: Starting gives true, KubeletCertificate and Ready give false. This must
        // come before known, which moves away the state that nr points into.
        section.timed_out[context] = nr && nr->why.reason != Reason::KubeletCertificate;
        known(row, std::move(**got));
      } else {
        // Keeps the elapsed time in the panel counting when there is no input.
        ui.request_repaint_after(std::chrono::seconds(1), "metrics-server wait");
      }
      return;
    case Phase::Installing:
      if (auto got = poll(row.install)) {
        // Copied out first, because each branch below overwrites the row.
        State before = row.state;
        if (!*got) {
          known(row, std::move(before));
        } else if (**got) {
          // Assigns to a key that already exists, so the loop over section.rows that called this
          // stays valid. From here on row is the new Waiting entry.
          start_metrics_server_wait(section, ui, context);
        } else if ((*got)->error().kind == core::InstallError::Kind::ToolMissing) {
          // A missing tool keeps its own note, whose text is the program's name rather than an
          // error message.
          noted(row, {RowNote::Kind::ToolAbsent, (*got)->error().program}, std::move(before));
        } else {
          noted(row, {RowNote::Kind::InstallFailed, (*got)->error().text}, std::move(before));
        }
      }
      return;
    case Phase::Patching:
      if (auto got = poll(row.patch)) {
        State before = row.state;
        if (!*got) {
          known(row, std::move(before));
        } else if (**got) {
          // A successful patch only changes the deployment; whether it helped is for the wait to
          // find out.
          start_metrics_server_wait(section, ui, context);
        } else {
          noted(row, {RowNote::Kind::PatchFailed, (*got)->error()}, std::move(before));
        }
      }
      return;
    case Phase::Known:
    case Phase::Noted:
      return;
  }
}

void weak_line(platform::ui::Frame& frame, std::string_view text) {
  const std::string_view trimmed = platform::text::trim_white_space(text);
  if (trimmed.empty()) return;
  styled_label(frame, trimmed, {.size = 13, .colour = current_palette().text_weak});
}

}  // namespace

// Guards the one-job-per-context rule for install, repair and re-check. A context without a row is
// idle.
bool metrics_server_row_busy(const MetricsServerSection& section, const std::string& context) {
  const auto it = section.rows.find(context);
  if (it == section.rows.end()) return false;
  const Phase phase = it->second.phase;
  return phase == Phase::Checking || phase == Phase::Installing || phase == Phase::Waiting ||
         phase == Phase::Patching;
}

// Does not ask whether the row is busy: replacing it drops the receiver of a running job, so that
// job's answer would be lost. The calls in poll_metrics_server_section and recheck_idle_rows reach
// it only for idle or absent rows.
void start_metrics_server_check(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                const std::string& context) {
  MetricsServerRow row;
  row.phase = Phase::Checking;
  row.check = spawn_job(ui, metrics_server_check_job(metrics_server_check(), context));
  section.rows[context] = std::move(row);
}

void start_metrics_server_wait(MetricsServerSection& section, platform::ui::UiHandle& ui,
                               const std::string& context) {
  MetricsServerRow row;
  row.phase = Phase::Waiting;
  // The steady clock keeps the elapsed time right when the system time is changed.
  row.wait_started = std::chrono::steady_clock::now();
  row.check = spawn_job(ui, metrics_server_wait_job(metrics_server_check(), context));
  section.rows[context] = std::move(row);
}

// A request for a busy row is ignored, so a second click can't start a second install.
void start_metrics_server_install(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                  const std::string& context, core::InstallMethod method) {
  if (metrics_server_row_busy(section, context)) return;
  MetricsServerRow row;
  row.phase = Phase::Installing;
  row.state = state_before(section, context);
  row.install = spawn_job(ui, metrics_server_install_job(context, method));
  // The old time-out warning belongs to an earlier wait and would mislead beside the new attempt.
  section.timed_out.erase(context);
  section.rows[context] = std::move(row);
}

void start_kubelet_repair(MetricsServerSection& section, platform::ui::UiHandle& ui,
                          const std::string& context, const core::MetricsServerFound& found) {
  if (metrics_server_row_busy(section, context)) return;
  MetricsServerRow row;
  row.phase = Phase::Patching;
  row.state = state_before(section, context);
  // The job gets its own copies of the names here, before the row is replaced below, so found may
  // refer into that row.
  row.patch = spawn_job(ui, repair_job(context, found.namespace_name, found.name));
  section.timed_out.erase(context);
  section.rows[context] = std::move(row);
}

// Looks again at settled contexts and forgets their time-out warnings; rows with a running job are
// left to finish.
void recheck_idle_rows(MetricsServerSection& section, platform::ui::UiHandle& ui,
                       std::span<const core::ContextInfo> contexts) {
  for (const auto& context : contexts) {
    if (metrics_server_row_busy(section, context.name)) continue;
    section.timed_out.erase(context.name);
    start_metrics_server_check(section, ui, context.name);
  }
}

// Call it once in each frame that shows the section, with rising frame numbers. Jobs are collected
// first, so a row that has just settled already counts as idle for the re-check. Without contexts
// it still polls but starts no checks.
void poll_metrics_server_section(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                 std::uint64_t frame_number,
                                 std::optional<std::span<const core::ContextInfo>> contexts) {
  if (auto got = poll(section.tools_job)) {
    // If the tool job ended without a value, tools stays unset and the last line of this function
    // starts the job again.
    if (*got) section.tools = **got;
    section.tools_job.reset();
  }
  for (auto& [context, row] : section.rows) poll_row(section, ui, context, row);
  // True on the first call and after a gap: with 10 drawn last, frame 11 gives 11 < 11, false,
  // while frame 12 gives 11 < 12, so a frame was missed and the section has been out of view.
  const bool shown_again = !section.drawn_frame || *section.drawn_frame + 1 < frame_number;
  section.drawn_frame = frame_number;
  if (contexts) {
    if (shown_again) recheck_idle_rows(section, ui, *contexts);
    // Catches contexts that are new since the last frame. After a re-check their rows already
    // exist, so no check is started twice.
    for (const auto& context : *contexts) {
      if (!section.rows.contains(context.name))
        start_metrics_server_check(section, ui, context.name);
    }
  }
  if (!section.tools && !section.tools_job) section.tools_job = spawn_job(ui, install_tools_job());
}

// Draws the status line and its button, and only reports a click. Busy phases return early, so no
// button is offered while a job runs.
PanelAction metrics_server_panel(platform::ui::Frame& frame, Language language,
                                 const MetricsServerSection& section, const std::string& context) {
  const Palette& p = current_palette();
  PanelAction action;
  const auto it = section.rows.find(context);
  if (it == section.rows.end()) return action;
  const MetricsServerRow& row = it->second;
  const auto label = [&](std::string_view text, Rgba colour) {
    styled_label(frame, text, {.size = 13, .colour = colour, .wrap = false});
  };
  switch (row.phase) {
    case Phase::Checking:
      label(tr(language, "msChecking"), p.text_weak);
      return action;
    case Phase::Installing:
      label(tr(language, "msStateInstalling"), p.text_weak);
      return action;
    case Phase::Patching:
      label(tr(language, "msStatePatching"), p.text_weak);
      return action;
    case Phase::Waiting: {
      // Cut to whole seconds before it is turned into milliseconds: 12.7 s is formatted as 12000
      // ms.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - row.wait_started);
      label(
          tr_format(tr(language, "msStateWaiting"),
                    {{"elapsed", format_duration_ms(
                                     language, static_cast<std::uint64_t>(elapsed.count()) * 1000)},
                     {"limit", format_duration_ms(language, wait_limit_ms)}}),
          p.text_weak);
      return action;
    }
    case Phase::Known:
    case Phase::Noted:
      break;
  }
  const State& state = row.state;
  std::optional<std::string_view> button;
  if (std::holds_alternative<State::Ready>(state.value)) {
    label(tr(language, "msStateReady"), p.ok);
  } else if (const auto* nr = not_ready_of(state)) {
    label(tr(language, "msStateNotReady"), p.warning);
    // Of the NotReady reasons, only a missing APIService offers a new install.
    if (nr->why.reason == Reason::ApiServiceMissing) button = "msInstallAgain";
    // The repair patches a deployment by name, so it is offered only when one was found.
    if (nr->why.reason == Reason::KubeletCertificate && !nr->found.name.empty()) {
      ImGui::SameLine(0, 10);
      // The context in the ID keeps the buttons of several rows apart, and the part before "###"
      // may change with the language.
      const std::string caption =
          std::string(tr(language, "msSkipKubeletCheck")) + "###ms-skip-" + context;
      if (ImGui::SmallButton(caption.c_str())) action = {PanelAction::Kind::Repair, nr->found};
    }
  } else if (std::holds_alternative<State::Missing>(state.value)) {
    label(tr(language, "msStateMissing"), p.error);
    button = "msInstall";
  } else {
    label(tr(language, "msStateUnknown"), p.text_weak);
  }
  if (button) {
    ImGui::SameLine(0, 10);
    const bool enabled = !tool_absent(section);
    ImGui::BeginDisabled(!enabled);
    const std::string caption = std::string(tr(language, *button)) + "###ms-install-" + context;
    if (ImGui::SmallButton(caption.c_str())) action.kind = PanelAction::Kind::Install;
    ImGui::EndDisabled();
    // ImGui reports no hover on a disabled item unless this flag is given. The text goes through
    // "%s" so that a percent sign in a translation is not read as a format.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr_owned(language, "msInstallNeedsTool").c_str());
  }
  return action;
}

// Turns a state into one sentence, independent of the row's phase. Ready without a name means no
// deployment can be named, hence the separate text; a missing version also has its own.
std::string metrics_server_explanation(Language language, const State& state) {
  if (const auto* ready = std::get_if<State::Ready>(&state.value)) {
    const auto& f = ready->found;
    if (f.name.empty()) return tr_owned(language, "msReadyOther");
    if (!f.version)
      return tr_format(tr(language, "msReadyDetailNoVersion"),
                       {{"namespace", f.namespace_name}, {"name", f.name}});
    return tr_format(tr(language, "msReadyDetail"),
                     {{"namespace", f.namespace_name}, {"name", f.name}, {"version", *f.version}});
  }
  if (const auto* nr = not_ready_of(state)) {
    // Has no default: a reason without a case would fall through to the closing msUnknownDetail.
    switch (nr->why.reason) {
      case Reason::KubeletCertificate:
        return tr_owned(language, "msWhyKubeletCert");
      case Reason::Waiting:
        return tr_format(tr(language, "msWhyWaiting"), {{"reason", nr->why.detail.value_or("")}});
      case Reason::Unschedulable:
        return tr_owned(language, "msWhyUnschedulable");
      case Reason::NoPod:
        return tr_format(tr(language, "msWhyNoPod"),
                         {{"namespace", nr->found.namespace_name}, {"name", nr->found.name}});
      case Reason::ApiService:
        return tr_format(
            tr(language, "msWhyApiService"),
            {{"apiservice", apiservice_name}, {"reason", nr->why.detail.value_or("")}});
      case Reason::ApiServiceMissing:
        return tr_format(tr(language, "msWhyApiServiceMissing"), {{"apiservice", apiservice_name}});
      case Reason::Starting:
        return tr_owned(language, "msWhyStarting");
    }
  }
  if (std::holds_alternative<State::Missing>(state.value))
    return tr_owned(language, "msMissingDetail");
  return tr_owned(language, "msUnknownDetail");
}

// Draws the details from top to bottom: the job's error, the time-out warning, the explanation,
// the cluster's own message and the insecure-flag warning. Rows with a running job draw nothing
// here.
void metrics_server_row_body(platform::ui::Frame& frame, Language language,
                             const MetricsServerSection& section, const std::string& context) {
  const auto it = section.rows.find(context);
  if (it == section.rows.end()) return;
  const MetricsServerRow& row = it->second;
  if (row.phase != Phase::Known && row.phase != Phase::Noted) return;
  const Palette& p = current_palette();
  if (row.phase == Phase::Noted) {
    std::string note;
    switch (row.note.kind) {
      case RowNote::Kind::ToolAbsent:
        note = tr_format(tr(language, "msToolAbsent"), {{"program", row.note.text}});
        break;
      case RowNote::Kind::InstallFailed:
        note = tr_format(tr(language, "msInstallFailed"), {{"error", row.note.text}});
        break;
      case RowNote::Kind::PatchFailed:
        note = tr_format(tr(language, "msPatchFailed"), {{"error", row.note.text}});
        break;
    }
    styled_label(frame, note, {.size = 13, .colour = p.error});
  }
  // A finished wait writes an entry for false as well, so finding the key is not enough.
  if (auto t = section.timed_out.find(context); t != section.timed_out.end() && t->second) {
    styled_label(frame,
                 tr_format(tr(language, "msWaitTimedOut"),
                           {{"limit", format_duration_ms(language, wait_limit_ms)}}),
                 {.size = 13, .colour = p.warning});
  }
  const State& state = row.state;
  const auto* nr = not_ready_of(state);
  // Starting is a passing state and gets the weak colour; the others leave the choice to
  // styled_label.
  const bool starting = nr && nr->why.reason == Reason::Starting;
  styled_label(frame, metrics_server_explanation(language, state),
               {.size = 13, .colour = starting ? std::optional<Rgba>(p.text_weak) : std::nullopt});
  if (nr) {
    // For these four reasons the raw message adds detail to the translated sentence; weak_line
    // skips it when absent or blank.
    if (nr->why.reason == Reason::KubeletCertificate || nr->why.reason == Reason::Unschedulable ||
        nr->why.reason == Reason::Waiting || nr->why.reason == Reason::ApiService)
      weak_line(frame, nr->why.message.value_or(""));
  }
  if (const auto* unknown = std::get_if<State::Unknown>(&state.value))
    weak_line(frame, unknown->text);
  // The flag matters whether or not the server is ready, so both states supply it; Missing and
  // Unknown leave the pointer null. It points into the row's state and is used only within this
  // call.
  const core::MetricsServerFound* found = nullptr;
  if (const auto* ready = std::get_if<State::Ready>(&state.value)) found = &ready->found;
  if (nr) found = &nr->found;
  if (found && found->insecure_tls) {
    styled_label(
        frame, tr_format(tr(language, "msInsecureOn"), {{"flag", core::kubelet_insecure_tls_flag}}),
        {.size = 13, .colour = p.warning});
  }
}

}  // namespace tarvelin::app

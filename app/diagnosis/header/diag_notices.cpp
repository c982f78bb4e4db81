/*
 * Draws the notices about recorded history and holds the rules that choose their text. The notices
 * that depend on a collector take its status from status_of, which has the loader check a context
 * once and then hands out what it knows, possibly nothing yet. The status variant decides between
 * a not-running row, a state row or no row at all. Buttons start work through the loader in
 * DiagState, except Install, which leaves a question there. Frame memory carries the last
 * not-ready text from one frame to the next, so a repeated check can still show it.
 */
#include "app/diagnosis/header/diag_notices.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diagnosis/header/diag_header.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// Null without a loader or while the loader has no status for the context, so callers test the
// result before use. The check is requested before the status is read, which means that merely
// drawing a notice is enough to get a new context checked.
const core::CollectorStatus* status_of(DiagState& state, const std::string& context) {
  if (!state.loader) return nullptr;
  state.loader->check_collector_once(context);
  return state.loader->collector(context);
}

// Key of the remembered text in frame memory. The context name is part of it, so one context
// becoming ready does not erase the text of another.
std::string notice_id(std::string_view context) {
  return "diag-collector-notice/" + std::string(context);
}

}  // namespace

bool collector_running_anywhere(DiagState& state, std::span<const std::string> contexts) {
  bool running = false;
  // The loop runs to the end even after a running collector is found: status_of also starts the
  // first check, and leaving early would keep the later contexts unchecked.
  for (const auto& context : contexts) {
    const core::CollectorStatus* status = status_of(state, context);
    if (!status) continue;
    if (const auto* read = std::get_if<core::CollectorRead>(status)) {
      // Both tests are needed: a read without a text means not installed, and a text counts as
      // running only when not_fully_ready_text has nothing to report about it.
      if (read->state && !not_fully_ready_text(read->state)) running = true;
    }
  }
  return running;
}

std::string fit_status_text(std::string_view text, std::size_t room) {
  // Lengths are counted in Unicode scalars, not bytes, so a cut never splits a multi-byte
  // character.
  if (platform::text::count_scalars(text) <= room) return std::string(text);
  // One place goes to the ellipsis: ten characters with room for 6 become 5 characters and "…".
  // The test for zero keeps the unsigned subtraction from wrapping round to a huge room; the
  // result is then the ellipsis alone.
  return std::string(platform::text::cut_scalars(text, room == 0 ? 0 : room - 1)) + "\u2026";
}

ConfirmRequest collector_install_request(Language language, std::string_view context) {
  const std::string name(context);
  ConfirmRequest request;
  request.title = tr_format(tr(language, "diagCollectorConfirmTitle"), {{"context", name}});
  request.body = tr_format(tr(language, "diagCollectorConfirmBody"), {{"context", name}});
  request.confirm_label = std::string(tr(language, "collectorInstall"));
  request.cancel_label = std::string(tr(language, "cancel"));
  // It writes a namespace, RBAC, workloads and Secrets into the cluster.
  request.danger = true;
  return request;
}

// Starts nothing by itself. The context and the question are set together so that the answer
// applies to the cluster the dialog names; a second request replaces both.
void request_collector_install(DiagState& state, Language language, std::string_view context) {
  state.install_context = std::string(context);
  state.install_confirm = collector_install_request(language, context);
}

// One line made of the context, the shortened status, the hatched text and a button or spinner.
// The status is the only part that gives way, so the widths of the others are settled before it is
// drawn.
void collector_not_running_row(ui::Frame& frame, Language language, std::string_view context,
                               std::string_view status, bool checking, DiagState& state) {
  const Palette& p = current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  styled_label(
      frame,
      tr_format(tr(language, "diagCollectorNotRunning"), {{"context", std::string(context)}}),
      {.size = 13, .colour = p.warning, .wrap = false});
  ImGui::SameLine();
  const std::string_view hatched = tr(language, "diagCollectorHatched");
  float hatched_width = 0;
  float m_width = 1;
  {
    // Each measurement sits in its own scope because the font must match the one the text is drawn
    // with, and must be dropped again before the next one is pushed.
    FontScope font(frame, 13);
    hatched_width = ImGui::CalcTextSize(hatched.data(), hatched.data() + hatched.size()).x;
  }
  {
    FontScope font(frame, 11, false, true);
    // The lower limit of 1 keeps the division below from dividing by zero.
    m_width = std::max(ImGui::CalcTextSize("m").x, 1.0f);
  }
  const float available = ImGui::GetContentRegionAvail().x;
  // With 700 points left, a hatched text of 200 and an "m" of 7, 700 - 200 - 130 = 370 points give
  // room for 52 characters. In a narrow panel the floor of 160 still leaves 22, and the line then
  // runs wider than the panel.
  const float quotient = std::max(available - hatched_width - 130.0f, 160.0f) / m_width;
  const std::size_t room = quotient > 0 ? static_cast<std::size_t>(quotient) : 0;
  styled_label(frame, fit_status_text(status, room),
               {.size = 11, .colour = p.warning, .monospace = true, .wrap = false});
  // Refers to the status label just drawn, so it has to stay directly after it. The tooltip holds
  // the uncut status.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ui::text_dump_resume();
    styled_label(frame, status, {.size = 11, .colour = {}, .monospace = true});
    ImGui::EndTooltip();
  }
  ImGui::SameLine();
  styled_label(frame, hatched, {.size = 13, .colour = p.warning, .wrap = false});
  ImGui::SameLine();
  // The spinner takes the button's place during a check, so a second check cannot be started from
  // this row.
  if (checking) {
    diag_spinner(frame);
  } else if (small_button(frame, tr(language, "diagCollectorCheckAgain"),
                          "diag-collector-again/" + std::string(context))) {
    if (state.loader) state.loader->launch_collector_state(std::string(context));
  }
  ImGui::PopStyleVar();
}

// Turns the status variant into text, colour and font first, then draws one line for all cases.
// Only two cases offer Install: a collector read as absent and a failure.
void collector_state_row(ui::Frame& frame, const core::CollectorStatus& status, Language language,
                         std::string_view context, bool busy, DiagState& state) {
  const Palette& p = current_palette();
  std::string text;
  Rgba colour = p.text_weak;
  bool monospace = false;
  bool install = false;
  if (std::holds_alternative<core::CollectorChecking>(status)) {
    text = tr(language, "diagLoadingShort");
  } else if (const auto* read = std::get_if<core::CollectorRead>(&status)) {
    if (!read->state) {
      text = tr(language, "collectorAbsent");
      // Tells a pod count from a message by its shape: "2/2" has three characters and a slash, so
      // it is put into the ready sentence. Longer text, or text without a slash, is shown word for
      // word as a warning. The two numbers are not compared here.
      install = true;
    } else if (read->state->size() < 8 && read->state->find('/') != std::string::npos) {
      text = tr_format(tr(language, "collectorReady"), {{"ready", *read->state}});
      colour = p.text;
    } else {
      text = *read->state;
      colour = p.warning;
      monospace = true;
    }
  } else if (std::holds_alternative<core::CollectorInstalling>(status)) {
    text = tr(language, "collectorInstalling");
  } else if (const auto* installed = std::get_if<core::CollectorInstalled>(&status)) {
    text = tr_format(tr(language, "diagCollectorInstalled"), {{"objects", installed->summary}});
    colour = p.text;
  } else if (const auto* failed = std::get_if<core::CollectorFailed>(&status)) {
    text = failed->error;
    colour = p.error;
    monospace = true;
    // After a failure the install can be asked for again from the same row.
    install = true;
  }
  const std::string line = tr_format(tr(language, "diagCollectorState"),
                                     {{"context", std::string(context)}, {"state", text}});
  styled_label(frame, line, {.size = 13, .colour = colour, .monospace = monospace, .wrap = false});
  if (busy) {
    ImGui::SameLine();
    diag_spinner(frame);
  }
  ImGui::SameLine();
  const std::string suffix(context);
  // The button stays in place while busy but is disabled, so the row keeps its layout.
  if (small_button(frame, tr(language, "collectorCheck"), "diag-collector-check/" + suffix,
                   !busy)) {
    if (state.loader) state.loader->launch_collector_state(std::string(context));
  }
  if (install) {
    ImGui::SameLine();
    if (small_button(frame, tr(language, "collectorInstall"), "diag-collector-install/" + suffix)) {
      request_collector_install(state, language, context);
    }
  }
}

void collector_notice(ui::Frame& frame, Language language, DiagState& state,
                      std::span<const std::string> contexts) {
  for (const auto& context : contexts) {
    const core::CollectorStatus* status = status_of(state, context);
    if (!status) continue;
    const std::string id = notice_id(context);
    if (const auto* read = std::get_if<core::CollectorRead>(status)) {
      if (auto text = not_fully_ready_text(read->state)) {
        // Remembered for the time of the next check, when the status holds no text to show.
        frame.memory.insert(id, *text);
        collector_not_running_row(frame, language, context, *text, false, state);
      } else {
        // A read with nothing to report drops the old text; otherwise the next check would bring
        // back a warning that no longer holds.
        frame.memory.remove(id);
      }
    } else if (std::holds_alternative<core::CollectorChecking>(*status)) {
      // During a check the last known text stays on screen with a spinner, so the row does not
      // vanish and return. A first check has nothing remembered and draws no row.
      if (const std::string* remembered = frame.memory.get<std::string>(id)) {
        // Copied so that the row does not draw from a pointer into frame memory.
        const std::string text = *remembered;
        collector_not_running_row(frame, language, context, text, true, state);
      }
    }
  }
}

void local_history_notice(ui::Frame& frame, Language language, DiagState& state,
                          std::span<const std::string> contexts) {
  const core::RecorderStatus recorder = core::recorder_status();
  // The recorder gives milliseconds and format_age takes seconds: 30,000 becomes 30.
  const std::string interval =
      format_age(language, static_cast<double>(recorder.sample_interval_ms) / 1000.0);
  add_space(4);
  styled_text(frame, tr_format(tr(language, "diagHistoryLocal"), {{"interval", interval}}));
  add_space(6);
  subheading(frame, tr(language, "collectorTitle"));
  styled_text(frame, tr(language, "collectorDescription"));
  for (const auto& context : contexts) {
    const core::CollectorStatus* found = status_of(state, context);
    // A context without a status yet is shown as being checked, and busy below is set to match,
    // which disables its Check button.
    const core::CollectorStatus status =
        found ? *found : core::CollectorStatus{core::CollectorChecking{}};
    const bool busy = !found || std::holds_alternative<core::CollectorChecking>(status) ||
                      std::holds_alternative<core::CollectorInstalling>(status);
    // Keeps the widgets of different contexts apart in ImGui's id space.
    ImGui::PushID(context.c_str());
    collector_state_row(frame, status, language, context, busy, state);
    ImGui::PopID();
  }
}

void history_store_error_notice(ui::Frame& frame, Language language, DiagState& state,
                                const DiagSelection& selection,
                                const std::optional<std::string>& error) {
  styled_text(frame, tr(language, "diagHistoryStoreError"));
  // The store's own words are optional; the explanation above and the Retry row below are drawn
  // either way.
  if (error) {
    styled_label(frame, *error,
                 {.size = 11, .colour = current_palette().text_weak, .monospace = true});
  }
  retry_row(frame, state, language, selection);
}

void team_denied_notice(ui::Frame& frame, Language language,
                        std::span<const std::string> contexts) {
  for (const std::string& context : contexts)
    if (core::bridge_forbidden_recently(context))
      styled_label(frame, tr_format(tr(language, "teamDeniedNotice"), {{"context", context}}),
                   {.size = 13,
                    .colour = current_palette().warning,
                    .strong = false,
                    .monospace = false,
                    .wrap = true});
}

}  // namespace tarvelin::app

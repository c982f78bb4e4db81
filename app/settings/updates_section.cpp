/*
 * Draws the update controls anew each frame from one copy of the updater's status, so the row and
 * the lines below it agree even if a worker moves on meanwhile. The row holds the check button
 * and, by status, a spinner, an install button or a progress bar; the text under it gives the
 * outcome. The buttons only start work through the updater, and its results are seen when a later
 * frame copies the status again.
 */
#include "app/settings/updates_section.hpp"

#include <imgui.h>

#include <memory>

#include "app/settings/update_banner.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;
namespace st = core::update_state;

namespace {

void secondary_line(ui::Frame& frame, std::string_view text) {
  styled_label(frame, text, {.size = 11, .colour = current_palette().text_weak});
}

// Statuses without a branch here, such as a running check or download, add no text; the row above
// shows those. The pointers taken from the status point into the caller's copy and hold for this
// call.
void below_the_row(ui::Frame& frame, Language language, const core::Updater& updater,
                   const core::UpdateStatus& status) {
  if (std::holds_alternative<st::UpToDate>(status)) {
    secondary_line(frame, tr(language, "upToDate"));
  } else if (auto* failed = std::get_if<st::CheckFailed>(&status)) {
    // A failed start-up check is not the user's business until they ask.
    if (updater.manual)
      styled_label(frame,
                   tr_format(tr(language, "updateCheckFailed"), {{"message", failed->message}}),
                   {.size = 13, .colour = current_palette().error});
  } else if (auto* available = std::get_if<st::Available>(&status)) {
    const auto& offer = available->offer;
    styled_label(frame, tr_format(tr(language, "updateAvailable"), {{"version", offer.version}}),
                 {.size = 13, .colour = current_palette().text});
    // An offer without an asset is still announced, but this line takes the place of the install
    // button, which needs the asset.
    if (!offer.asset)
      secondary_line(frame,
                     tr_format(tr(language, "updateNoPackage"), {{"version", offer.version}}));
    if (offer.notes) {
      // Applies to the next window begun, so it has to come right before the child. Size 0 asks
      // for all the space left, which is then clamped in height: 400 points left give 160, 30 give
      // 64.
      ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(FLT_MAX, 160));
      if (ImGui::BeginChild("updater-settings-notes", ImVec2(0, 0), false,
                            ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        secondary_line(frame, *offer.notes);
      }
      // Needed even when BeginChild returns false, hence outside the if.
      ImGui::EndChild();
    }
  } else if (auto* f = std::get_if<st::Failed>(&status)) {
    styled_label(frame, update_failure_line(language, f->error).text,
                 {.size = 13, .colour = current_palette().error});
  } else if (auto* r = std::get_if<st::RestartFailed>(&status)) {
    styled_label(frame, update_restart_failed_text(language, *r),
                 {.size = 13, .colour = current_palette().error});
    secondary_line(
        frame, tr_format(tr(language, "updateStartItYourself"), {{"path", r->program.string()}}));
  }
}

}  // namespace

void update_settings_section(ui::Frame& frame, Language language, core::Updater& updater,
                             bool& check_updates_on_startup) {
  const Palette& p = current_palette();
  ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text));
  // ImGui takes the id from the part starting at ###, so the box stays the same widget in every
  // language. A click writes straight to the caller's bool.
  ImGui::Checkbox((std::string(tr(language, "autoCheckUpdates")) + "###updates-auto-check").c_str(),
                  &check_updates_on_startup);
  ImGui::PopStyleColor();
  secondary_line(frame, tr(language, "updateCheckHint"));
  ImGui::Dummy(ImVec2(0, 6));

  const core::UpdateStatus status = core::update_status_snapshot(*updater.status);
  const bool checking = std::holds_alternative<st::Checking>(status);
  // A check the program started on its own can still be asked for: the
  // running check then answers the user, its failure included.
  const bool busy = core::update_worker_busy(status) && !(checking && !updater.manual);
  ImGui::BeginDisabled(busy);
  const std::string check_label =
      std::string(tr(language, checking ? "checkingForUpdates" : "checkForUpdates")) +
      "###updates-check";
  if (ImGui::Button(check_label.c_str()))
    core::spawn_update_check(updater, std::make_shared<ui::UiHandle>(frame.ui), true);
  ImGui::EndDisabled();
  // A download is left out because it draws its own bar below.
  if (checking || std::holds_alternative<st::Installing>(status) ||
      std::holds_alternative<st::Restarting>(status)) {
    ImGui::SameLine();
    ui::spinner(frame.ui, 12, to_u32(p.text));
  }
  if (auto* available = std::get_if<st::Available>(&status); available && available->offer.asset) {
    ImGui::SameLine();
    if (ImGui::Button((std::string(tr(language, "installUpdate")) + "###updates-install").c_str()))
      core::spawn_update_install(updater, std::make_shared<ui::UiHandle>(frame.ui));
  }
  if (auto* d = std::get_if<st::Downloading>(&status)) {
    // With 5 of 20 MB done the fraction is 0.25 and the percent text is built from 25; with no
    // known total the bar's block moves with the clock and the percent is empty.
    const auto fraction = update_progress_text(language, d->done, d->total).first;
    ImGui::SameLine();
    update_progress_bar(fraction, 160, ImGui::GetTime());
    ImGui::SameLine();
    secondary_line(frame, tr_format(tr(language, "installingUpdate"),
                                    {{"percent", update_percent_text(fraction, "")}}));
  }
  below_the_row(frame, language, updater, status);
}

}  // namespace tarvelin::app

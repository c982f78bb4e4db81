/*
 * Shows the state of an application update as a card and, once an update is installed, starts the
 * new version and closes this one. updater_frame_step runs once per frame: it copies the status
 * that the update worker shares, handles a due restart, and draws the copy through update_dialog,
 * which picks one body per state. The bodies' buttons act on the Updater by starting an install,
 * setting the cancel flag or marking the card dismissed. make_app_updater prepares that Updater,
 * including the arguments which the restart later hands to launch_new_version.
 */
#include "app/settings/update_banner.hpp"

#include <imgui.h>
#include <spawn.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/services/links.hpp"
#include "app/widgets/share.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/toasts.hpp"
#include "app/widgets/widgets.hpp"
#include "core/mcp/snippets.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

// POSIX leaves this declaration to the program. It must stand at global scope: inside the
// namespace it would name a different variable and fail to link.
extern char** environ;

namespace tarvelin::app {

namespace ui = platform::ui;
namespace st = core::update_state;

namespace {

// The lines wrap where the card's frame put the body's edge, 520 points in;
// wrapping at the window's edge would let each frame widen the card further.
void main_line(ui::Frame& frame, std::string_view text) {
  styled_label(frame, text, {.size = 13, .colour = current_palette().text, .wrap = false});
}
void secondary_line(ui::Frame& frame, std::string_view text) {
  styled_label(frame, text, {.size = 11, .colour = current_palette().text_weak, .wrap = false});
}
void error_line(ui::Frame& frame, std::string_view text) {
  styled_label(frame, text, {.size = 13, .colour = current_palette().error, .wrap = false});
}

// The card is drawn in the raised colour that idle buttons use: its buttons
// take the border colour so that they stand out.
bool button(Language language, std::string_view key, std::string_view id) {
  // ImGui takes the id from "###" onwards, so the button keeps its identity when the language, and
  // with it the label, changes.
  const std::string label = std::string(tr(language, key)) + "###" + std::string(id);
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(current_palette().border));
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopStyleColor();
  return clicked;
}

bool main_button(ui::Frame& frame, Language language, std::string_view key, std::string_view id) {
  return primary_button(frame, true, std::string(tr(language, key)) + "###" + std::string(id))
      .clicked;
}

// Decimal megabytes with one digit: 12,345,678 bytes give "12.3".
std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'000'000.0);
}

std::string version_line(Language language, std::string_view key, const core::UpdateOffer& offer) {
  return tr_format(tr(language, key), {{"version", offer.version}});
}

// The notes as plain wrapped text in a bounded scroll area.
void notes_area(ui::Frame& frame, const std::string& notes, const char* id) {
  // Keeps long notes from stretching the card: beyond 160 points in height they scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(520, 160));
  if (ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    // Zero wraps at the right edge of this child window instead of the card's wrap position. It
    // works because secondary_line sets no wrapping of its own.
    ImGui::PushTextWrapPos(0);
    secondary_line(frame, notes);
    ImGui::PopTextWrapPos();
  }
  // EndChild is due even when BeginChild returns false, so it stays outside the if.
  ImGui::EndChild();
}

void available_body(ui::Frame& frame, Language language, core::Updater& updater,
                    const core::UpdateOffer& offer) {
  main_line(frame, version_line(language, "updateAvailable", offer));
  ImGui::SameLine(0, 12);
  // Without a package for this installation there is nothing to install, so the button opens the
  // product's page and a line below gives the reason.
  if (offer.asset) {
    if (main_button(frame, language, "installUpdate", "update-install"))
      core::spawn_update_install(updater, std::make_shared<ui::UiHandle>(frame.ui));
  } else if (button(language, "updateOpenSite", "update-open-site")) {
    if (auto opened = open_url(product_home_page); !opened)
      platform::log::log_warn(core::update_log_target, "{}", opened.error());
  }
  ImGui::SameLine();
  if (button(language, "updateLater", "update-later")) updater.dismissed = true;
  if (!offer.asset) secondary_line(frame, version_line(language, "updateNoPackage", offer));
  if (offer.notes) {
    const std::string header = std::string(tr(language, "updateWhatsNew")) + "###updater-notes";
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(current_palette().text_weak));
    const bool open = ImGui::CollapsingHeader(header.c_str());
    ImGui::PopStyleColor();
    if (open) notes_area(frame, *offer.notes, "updater-notes-body");
  }
}

void downloading_body(ui::Frame& frame, Language language, core::Updater& updater,
                      const st::Downloading& d) {
  auto [fraction, text] = update_progress_text(language, d.done, d.total);
  main_line(frame, version_line(language, "updateAvailable", d.offer));
  ImGui::SameLine();
  secondary_line(frame, tr_format(tr(language, "installingUpdate"),
                                  {{"percent", update_percent_text(fraction, "…")}}));
  update_progress_bar(fraction, 300, ImGui::GetTime());
  ImGui::SameLine();
  secondary_line(frame, text);
  ImGui::SameLine();
  // Only sets a flag. The card keeps showing the download until the status itself changes.
  if (button(language, "cancel", "update-cancel")) updater.cancel->store(true);
}

void spinner_row(ui::Frame& frame, std::string_view text) {
  ui::spinner(frame.ui, 14, to_u32(current_palette().text));
  ImGui::SameLine();
  main_line(frame, text);
}

void saved_body(ui::Frame& frame, Language language, core::Updater& updater, const st::Saved& s) {
  const std::string path = s.path.string();
  main_line(frame, version_line(language, "updateSaved", s.offer));
  secondary_line(frame, tr_format(tr(language, s.deb ? "updateSavedDeb" : "updateSavedOpen"),
                                  {{"path", path}}));
  if (button(language, "copy", "update-copy")) {
    // For a .deb the copied text is a shell command, so the path is quoted to survive spaces and
    // other special characters. Otherwise the bare path is copied.
    const std::string text = s.deb ? "sudo apt install " + core::mcp::shell_quote(path) : path;
    ImGui::SetClipboardText(text.c_str());
  }
  ImGui::SameLine();
  if (button(language, "close", "update-close")) updater.dismissed = true;
}

void failed_body(ui::Frame& frame, Language language, core::Updater& updater, const st::Failed& f) {
  const UpdateFailureLine line = update_failure_line(language, f.error);
  if (line.error) {
    error_line(frame, line.text);
  } else {
    main_line(frame, line.text);
  }
  // The signature line has no room for the error's message, so it follows on its own line.
  // Download and file errors already contain theirs.
  if (f.error.kind == core::UpdateError::Kind::Signature && !f.error.message.empty())
    secondary_line(frame, f.error.message);
  if (main_button(frame, language, "updateRetry", "update-retry")) {
    // The offer is put back before the install starts. In the other order this could overwrite a
    // status which the new install had already set.
    core::set_update_status(*updater.status, st::Available{f.offer});
    core::spawn_update_install(updater, std::make_shared<ui::UiHandle>(frame.ui));
  }
  ImGui::SameLine();
  if (button(language, "close", "update-close")) updater.dismissed = true;
}

// Installed, not started: what to run, never "could not be installed".
void restart_failed_body(ui::Frame& frame, Language language, core::Updater& updater,
                         const st::RestartFailed& r) {
  error_line(frame, update_restart_failed_text(language, r));
  const std::string path = r.program.string();
  secondary_line(frame, tr_format(tr(language, "updateStartItYourself"), {{"path", path}}));
  if (button(language, "copy", "update-copy")) {
    // Quoted because it is meant to be pasted into a shell.
    const std::string text = core::mcp::shell_quote(path);
    ImGui::SetClipboardText(text.c_str());
  }
  ImGui::SameLine();
  if (button(language, "close", "update-close")) updater.dismissed = true;
}

std::vector<std::string> relaunch_arguments() {
  // /proc/self/cmdline holds the arguments as the program was started.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends with a NUL byte. "app", NUL, "--x", NUL gives "app" and "--x"; start then
  // equals the size, so the last NUL adds no empty argument, while a truly empty argument between
  // two NULs is kept.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    // Text without a closing NUL is taken whole and ends the loop; npos + 1 would wrap to 0 and
    // start over without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Drops the program's own name, since launch_new_version puts the new program's path there. An
  // unreadable file leaves the list empty, which means a restart without arguments.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

// Returns no fraction when the total is missing or zero, which also avoids a division by zero.
// With 5,000,000 of 20,000,000 bytes it is 0.25, with "5.0" and "20.0" in the text. The fraction
// stops at 1 if more arrives than was announced.
std::pair<std::optional<float>, std::string> update_progress_text(
    Language language, std::uint64_t done, std::optional<std::uint64_t> total) {
  if (total && *total > 0) {
    const float fraction = std::min(static_cast<float>(done) / static_cast<float>(*total), 1.0f);
    return {fraction, tr_format(tr(language, "updateDownloadedOf"),
                                {{"done", megabytes(done)}, {"total", megabytes(*total)}})};
  }
  return {std::nullopt, tr_format(tr(language, "updateDownloadedMb"), {{"done", megabytes(done)}})};
}

void update_progress_bar(std::optional<float> fraction, float width, double now) {
  if (fraction) {
    ImGui::ProgressBar(*fraction, ImVec2(width, 0), "");
  } else {
    // Unknown length: an indicator that moves instead of a fraction.
    const float phase = static_cast<float>(std::fmod(now, 1.5) / 1.5);
    // The moving block is a fifth of the width and travels over the other four fifths, so it never
    // leaves the bar. With width 300 and now 3.75 the phase is 0.5: the block starts 120 points in
    // and is 60 wide. The position is read before the empty bar is drawn, because drawing moves
    // the cursor; the bar then supplies the height.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::ProgressBar(0, ImVec2(width, 0), "");
    const float h = ImGui::GetItemRectSize().y;
    const float x = start.x + phase * width * 0.8f;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, start.y),
                                              ImVec2(x + width * 0.2f, start.y + h),
                                              to_u32(current_palette().accent), 3);
  }
}

// Rounds to the nearest whole number, so 0.256 gives "26" and 0.996 already gives "100". The
// percent sign is left to the caller's text.
std::string update_percent_text(std::optional<float> fraction, std::string_view unknown) {
  if (!fraction) return std::string(unknown);
  return std::to_string(static_cast<long>(std::round(static_cast<double>(*fraction) * 100.0)));
}

UpdateFailureLine update_failure_line(Language language, const core::UpdateError& error) {
  using K = core::UpdateError::Kind;
  switch (error.kind) {
    case K::Download:
    case K::Io:
      return {tr_format(tr(language, "updateInstallFailed"), {{"message", error.message}}), true};
    case K::Signature:
      return {std::string(tr(language, "updateSignatureInvalid")), true};
    case K::WrongPackage:
      return {std::string(tr(language, "updateWrongPackage")), true};
    // The user's own cancelling is not an error, so false selects the ordinary text colour.
    case K::Cancelled:
      return {std::string(tr(language, "updateCancelled")), false};
  }
  return {};
}

std::string update_restart_failed_text(Language language,
                                       const core::update_state::RestartFailed& r) {
  return tr_format(tr(language, "updateRestartFailed"),
                   {{"version", r.offer.version}, {"message", r.message}});
}

// The bodies get references into the snapshot, not into the shared status. That lets failed_body
// set a new status and still read its offer. A state without a branch draws nothing.
void update_dialog(ui::Frame& frame, Language language, core::Updater& updater,
                   const core::UpdateStatus& snapshot) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, st::Available>) {
          available_body(frame, language, updater, s.offer);
        } else if constexpr (std::is_same_v<T, st::Downloading>) {
          downloading_body(frame, language, updater, s);
        } else if constexpr (std::is_same_v<T, st::Installing>) {
          spinner_row(frame, version_line(language, "updateInstallingVersion", s.offer));
        } else if constexpr (std::is_same_v<T, st::Restarting>) {
          spinner_row(frame, version_line(language, "updateRestarting", s.offer));
        } else if constexpr (std::is_same_v<T, st::Saved>) {
          saved_body(frame, language, updater, s);
        } else if constexpr (std::is_same_v<T, st::Failed>) {
          failed_body(frame, language, updater, s);
        } else if constexpr (std::is_same_v<T, st::RestartFailed>) {
          restart_failed_body(frame, language, updater, s);
        }
      },
      snapshot);
}

// Work in progress is shown even when the card was dismissed; an offer or an end result can be put
// away.
bool update_banner_shown(const core::UpdateStatus& status, bool dismissed) {
  if (std::holds_alternative<st::Downloading>(status) ||
      std::holds_alternative<st::Installing>(status) ||
      std::holds_alternative<st::Restarting>(status))
    return true;
  if (std::holds_alternative<st::Available>(status) || std::holds_alternative<st::Saved>(status) ||
      std::holds_alternative<st::Failed>(status) ||
      std::holds_alternative<st::RestartFailed>(status))
    return !dismissed;
  return false;
}

Result<void> launch_new_version(const std::filesystem::path& program,
                                const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // These variables are set by the AppImage runtime and describe the running image, so the new
    // version must not inherit them. The equals sign is part of the match:
    // APPIMAGE_EXTRACT_AND_RUN is kept.
    const bool dropped = entry.starts_with("APPIMAGE=") || entry.starts_with("APPDIR=") ||
                         entry.starts_with("ARGV0=") || entry.starts_with("OWD=");
    if (!dropped) env.emplace_back(entry);
  }
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers refer to the strings in argv_text and env. They are collected only once both
  // vectors are complete, since growth could move the strings. Both arrays must end with a null
  // pointer.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The new version outlives this process; nobody waits for it.
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(std::generic_category().message(rc));
  return {};
}

void updater_frame_step(core::Updater& updater, ui::Frame& frame, Language language) {
  // This copy is what gets drawn. If the launch below fails, this frame still shows the earlier
  // state and the failure appears with the next one.
  const core::UpdateStatus snapshot = core::update_status_snapshot(*updater.status);
  {
    const core::UpdateStatus decide = core::update_status_snapshot(*updater.status);
    // The worker's progress is no input event, so a frame is requested every 250 ms to keep the
    // card moving.
    if (core::update_worker_busy(decide))
      frame.ui.request_repaint_after(std::chrono::milliseconds(250), "update progress");
    if (auto* r = std::get_if<st::Restarting>(&decide); r && !updater.restart_started) {
      // Set before the launch, whatever its result. The status stays Restarting while the window
      // closes, and without the flag each further frame would start another copy.
      updater.restart_started = true;
      if (auto started = launch_new_version(r->program, r->args); started) {
        platform::log::log_info(core::update_log_target, "Restarting into version {}",
                                r->offer.version);
        // Closes only after the new version has started; on failure this one stays open to show
        // what to run by hand.
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      } else {
        platform::log::log_warn(core::update_log_target,
                                "Version {} is installed at {} but could not be started: {}",
                                r->offer.version, r->program.string(), started.error());
        core::set_update_status(*updater.status,
                                st::RestartFailed{r->offer, r->program, started.error()});
      }
    }
  }
  // Returns only after the repaint request and the restart, so neither depends on the card being
  // shown.
  if (!update_banner_shown(snapshot, updater.dismissed)) return;
  const Palette& p = current_palette();
  const auto* failed = std::get_if<st::Failed>(&snapshot);
  // A cancelled download keeps the normal border, matching its plain text in update_failure_line.
  const bool error_border = (failed && failed->error.kind != core::UpdateError::Kind::Cancelled) ||
                            std::holds_alternative<st::RestartFailed>(snapshot);
  update_banner_frame(frame, error_border ? p.error : p.border,
                      [&] { update_dialog(frame, language, updater, snapshot); });
}

core::Updater make_app_updater(bool capture_mode) {
  core::Updater updater;
  updater.install_kind = core::detect_install_kind(core::probe_this_process());
  updater.source = core::default_update_source();
  updater.install.relaunch_args = relaunch_arguments();
  // Each variable replaces one field of the default source, and one that yields no value leaves
  // that field alone.
  if (capture_mode) {
    // Screenshots and end-to-end tests point the updater at a local release
    // server; only capture mode reads these.
    if (auto url = ui::process_env("TARVELIN_UPDATE_MANIFEST_URL"))
      updater.source.manifest_url = *url;
    if (auto key = ui::process_env("TARVELIN_UPDATE_PUBLIC_KEY")) updater.source.public_key = *key;
    if (auto ca = ui::process_env("TARVELIN_UPDATE_CA_FILE")) updater.source.ca_file = *ca;
  }
  return updater;
}

}  // namespace tarvelin::app

#pragma once

// The metrics-server rows of the settings window: for every context of the
// kubeconfig what is known of metrics-server there and what the user has
// started (a check, an install, the wait for readiness, the kubelet
// certificate repair). Jobs run on the shell's background runtime; each
// row's answer is polled once per frame and never waited for.

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/settings/jobs_tools.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/resources.hpp"
#include "core/workloads/metrics_server.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct RowNote {
  enum class Kind : std::uint8_t { ToolAbsent, InstallFailed, PatchFailed };
  Kind kind = Kind::InstallFailed;
  std::string text;  // the program for ToolAbsent, else the error
};

struct MetricsServerRow {
  enum class Phase : std::uint8_t { Checking, Known, Installing, Waiting, Patching, Noted };
  Phase phase = Phase::Checking;
  // Known and Noted: the state shown; Installing and Patching: the one before.
  core::MetricsServerState state{core::MetricsServerState::Missing{}};
  RowNote note;
  std::optional<platform::async::Receiver<core::MetricsServerState>> check;  // Checking, Waiting
  std::optional<platform::async::Receiver<core::InstallOutcome>> install;
  std::optional<platform::async::Receiver<Result<void>>> patch;
  std::chrono::steady_clock::time_point wait_started{};
};

struct PendingMetricsServerDialog {
  enum class Kind : std::uint8_t { Install, SkipKubeletCheck };
  Kind kind = Kind::Install;
  std::string context;
  core::InstallMethod method = core::InstallMethod::Manifest;
  core::MetricsServerFound found;
};

struct MetricsServerSection {
  std::map<std::string, MetricsServerRow> rows;
  std::map<std::string, bool> timed_out;
  core::InstallMethod method = core::InstallMethod::Manifest;
  std::optional<InstallTools> tools;
  std::optional<platform::async::Receiver<InstallTools>> tools_job;
  bool show_command = false;
  bool open_request = false;
  std::optional<std::string> selected;
  std::optional<PendingMetricsServerDialog> pending;
  std::optional<ConfirmRequest> confirm;
  // The frame the section was last drawn in; a gap means "shown again".
  std::optional<std::uint64_t> drawn_frame;
};

bool metrics_server_row_busy(const MetricsServerSection& section, const std::string& context);
void start_metrics_server_check(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                const std::string& context);
void start_metrics_server_wait(MetricsServerSection& section, platform::ui::UiHandle& ui,
                               const std::string& context);
void start_metrics_server_install(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                  const std::string& context, core::InstallMethod method);
void start_kubelet_repair(MetricsServerSection& section, platform::ui::UiHandle& ui,
                          const std::string& context, const core::MetricsServerFound& found);
// Every idle row: its timed-out mark cleared and a new check.
void recheck_idle_rows(MetricsServerSection& section, platform::ui::UiHandle& ui,
                       std::span<const core::ContextInfo> contexts);

// The per-frame poll of every row and of the tools job, then the checks that
// are due (first showing, showing again, contexts without a row).
void poll_metrics_server_section(MetricsServerSection& section, platform::ui::UiHandle& ui,
                                 std::uint64_t frame_number,
                                 std::optional<std::span<const core::ContextInfo>> contexts);

// What the status row asked for.
struct PanelAction {
  enum class Kind : std::uint8_t { None, Install, Repair };
  Kind kind = Kind::None;
  core::MetricsServerFound found;  // Repair
};

// The state label and the one action that fits it.
PanelAction metrics_server_panel(platform::ui::Frame& frame, Language language,
                                 const MetricsServerSection& section, const std::string& context);

// The row's explanation, notes and the insecure-TLS remark (Known, Noted).
void metrics_server_row_body(platform::ui::Frame& frame, Language language,
                             const MetricsServerSection& section, const std::string& context);

// The explanation's key and its arguments, by state (for drawing and tests).
std::string metrics_server_explanation(Language language, const core::MetricsServerState& state);

}  // namespace tarvelin::app

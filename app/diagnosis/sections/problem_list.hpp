#pragma once

// The problem list of the diagnostics panel: one block per problem row with
// its cause in plain words and the objects behind it, class chips to filter
// them, the capacity of the healthy nodes with notes where usage could not
// be read, then the six diagnosis sections.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/findings.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The class chips in their order: crash loop, out of memory, image,
// configuration, unschedulable, not ready, no endpoint, stuck rollout,
// failed job, pending claim, node.
inline constexpr std::array<core::ProblemKind, 11> problem_chip_order = {
    core::ProblemKind::crash_loop,    core::ProblemKind::out_of_memory,
    core::ProblemKind::image,         core::ProblemKind::config,
    core::ProblemKind::unschedulable, core::ProblemKind::not_ready,
    core::ProblemKind::no_endpoint,   core::ProblemKind::stuck_rollout,
    core::ProblemKind::failed_job,    core::ProblemKind::pending_claim,
    core::ProblemKind::node};

struct ProblemChip {
  core::ProblemKind kind;
  std::size_t count = 0;
  bool selected = false;
};
// The classes with rows, and the filter's class even with none.
std::vector<ProblemChip> problem_chips(const std::vector<core::WorkloadProblem>& rows,
                                       std::uint8_t filter);

bool row_has_kind(const core::WorkloadProblem& row, std::uint8_t kind);

// The row's words joined: headline, cause, detail, change.
std::string problem_row_text(const core::WorkloadProblem& row);

// Why usage is unknown in a context.
struct UsageGap {
  enum class Reason : std::uint8_t { AccessDenied, Unreachable, NoSource };
  std::string context;
  Reason reason = Reason::NoSource;
  std::string message;  // Unreachable: the kubelets' failure
};

// The gap of a context without usage: why, from its usage source (none known:
// no source).
UsageGap usage_gap_of(std::string context, const core::UsageStatus* source);

// One notice line for a context whose usage could not be read, saying why.
void usage_source_notice(platform::ui::Frame& frame, Language language, const UsageGap& gap);

struct CapacityPlan {
  std::vector<const core::NodeStatusRow*> healthy;
  std::size_t total = 0;
  std::vector<UsageGap> gaps;
  bool kubelet_instant = false;
  // Per healthy node: the note key shown where its usage would stand.
  std::vector<std::optional<std::string_view>> notes;
};
CapacityPlan capacity_plan(const core::ClusterDiagnostics& report);

void diagnosis_problem_list(platform::ui::Frame& frame, Language language, DiagState& state,
                            const DiagSelection& selection, const DiagViewModel& model);

}  // namespace tarvelin::app

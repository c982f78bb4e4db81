#pragma once

// The findings of a diagnosis snapshot: each unhealthy object becomes one
// problem row with a translated cause sentence in plain words, the pods or
// runs behind it and the object it opens. Pure functions of the snapshot,
// the UI language and the current time; they never read the cluster.
//
// Reasons and messages from the cluster are tested for fixed texts in a
// fixed order; the first match wins and an unknown input ends in the
// generic sentence of its rule. Cluster texts only ever fill placeholders.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnosis/diagnostics.hpp"
#include "core/i18n/i18n.hpp"

namespace tarvelin::core {

using Language = i18n::Language;

// [SECTION] Records

enum class ProblemKind : std::uint8_t {
  crash_loop = 0,
  image = 1,
  out_of_memory = 2,
  config = 3,
  unschedulable = 4,
  not_ready = 5,
  no_endpoint = 6,
  stuck_rollout = 7,
  failed_job = 8,
  pending_claim = 9,
  node = 10,
};

inline constexpr std::size_t problem_kind_count = 11;

// "diagClassCrashloop", ... the key under which the views name the class.
std::string_view problem_class_key(ProblemKind kind);

enum class Severity : std::uint8_t { critical = 0, warning = 1 };

struct CauseDetail {
  std::string title;
  std::vector<std::string> lines;

  friend bool operator==(const CauseDetail&, const CauseDetail&) = default;
};

struct PodCause {
  std::string headline;
  std::string cause;
  std::optional<CauseDetail> detail;
  bool waiting = false;         // unschedulable or not ready, rather than failing
  bool scheduler_text = false;  // `cause` is the scheduler's own message

  friend bool operator==(const PodCause&, const PodCause&) = default;
};

struct ProblemObject {
  std::string context;
  std::string namespace_name;
  std::string kind;
  std::string name;

  friend bool operator==(const ProblemObject&, const ProblemObject&) = default;
};

struct PodLink {
  std::string context;
  std::string namespace_name;
  std::string name;

  friend bool operator==(const PodLink&, const PodLink&) = default;
};

struct NodeLink {
  std::string context;
  std::string name;

  friend bool operator==(const NodeLink&, const NodeLink&) = default;
};

using ObjectLink = std::variant<ProblemObject, PodLink, NodeLink>;

ObjectLink problem_object(std::string context, std::string namespace_name, std::string kind,
                          std::string name);
ObjectLink object_link(std::string context, std::string namespace_name, std::string pod);

struct CauseLine {
  std::string subject;
  std::string text;
  ObjectLink link;

  friend bool operator==(const CauseLine&, const CauseLine&) = default;
};

struct WorkloadProblem {
  std::vector<ProblemKind> kinds;
  std::string context;
  std::string name;
  std::string headline;
  std::string cause;
  std::vector<CauseLine> lines;
  std::optional<std::string> namespace_name;  // none for node rows
  std::optional<CauseDetail> detail;
  std::optional<std::string> change;
  ObjectLink object;
  std::int64_t age_seconds = 0;
  Severity severity = Severity::critical;
  bool scheduler_text = false;

  friend bool operator==(const WorkloadProblem&, const WorkloadProblem&) = default;
};

// (context, namespace, pod) to the container's last lines, in log order.
using PodId = std::tuple<std::string, std::string, std::string>;
using LogTails = std::map<PodId, std::vector<std::string>>;

// What every row builder reads, borrowed from one snapshot for the call.
struct CauseInputs {
  const std::vector<PodStatusRow>& problem_pods;
  const std::vector<NodeStatusRow>& nodes;
  const std::vector<DiagnosisEvent>& events;
  const CauseFacts& facts;
  const LogTails& log_tails;
  std::int64_t now_ms = 0;
};

inline CauseInputs cause_inputs(const ClusterDiagnostics& report, const LogTails& log_tails,
                                std::int64_t now_ms) {
  return CauseInputs{report.pods, report.nodes, report.events, report.causes, log_tails, now_ms};
}

// [SECTION] Pod classes, exit codes, waiting reasons

// Each kind at most once, in kind order; not_ready never comes with another.
std::vector<ProblemKind> pod_problem_kinds(const PodStatusRow& pod);

// None exactly when the code is absent.
std::optional<std::string> exit_code_meaning(Language language, std::optional<std::int32_t> code,
                                             std::optional<std::string_view> reason);

std::optional<std::string> waiting_reason_text(Language language, std::string_view status);

// [SECTION] Pod causes

PodCause pod_causes(Language language, const CauseInputs& inputs, const PodStatusRow& pod,
                    const PodFacts* facts, const std::vector<ProblemKind>& kinds);

CauseDetail kube_message_detail(Language language, std::string_view message);

std::string phase_restart_line(const std::optional<std::string>& exit_meaning,
                               const PodStatusRow& pod, Language language);

std::optional<CauseDetail> last_logs_section(const LogTails& tails, Language language,
                                             const PodFacts& facts);

struct CrashingContainer {
  const ContainerFacts* container = nullptr;
  const TerminationFacts* record = nullptr;  // its last end, else its current one
};

// The container whose exits make a pod's restart loop: the first app
// container, else the first init container that has not finished, that
// restarted, is not ready and did not end killed for its memory. Both
// members are null when there is none.
CrashingContainer crashing_container(const PodFacts& facts);

std::vector<const DiagnosisEvent*> readiness_probe_events(const std::vector<DiagnosisEvent>& events,
                                                          std::string_view context,
                                                          std::string_view namespace_name,
                                                          std::string_view object);

std::optional<std::string> quoted_name_after(std::string_view message, std::string_view prefix);

// [SECTION] Workload, Service, claim, node and pod rows

// The problem rows of one snapshot, sorted: severity, youngest first, name.
std::vector<WorkloadProblem> workload_causes(Language language, const CauseInputs& inputs);

// Failed Jobs without an owner, then each CronJob whose last finished run failed.
std::vector<const JobFacts*> failed_cronjob_runs(const std::vector<JobFacts>& jobs);

struct LogTailTarget {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::string container;
  bool previous = false;

  friend bool operator==(const LogTailTarget&, const LogTailTarget&) = default;
};

inline constexpr std::size_t log_tail_target_cap = 8;

// The containers whose last lines the crash and Job rows show, at most 8.
std::vector<LogTailTarget> log_tail_targets(const ClusterDiagnostics& report);

std::optional<WorkloadProblem> service_causes(Language language, const CauseInputs& inputs,
                                              const ServiceFact& service);
bool is_service_candidate(const ServiceFact& service, const PodFacts& pod);
// Levenshtein over Unicode scalars within a length-dependent threshold.
bool near_match(std::string_view a, std::string_view b);

// One row per Ingress that routes to Services that do not exist.
std::vector<WorkloadProblem> missing_backend_rows(Language language,
                                                  const std::vector<MissingBackendFact>& missing);
std::optional<WorkloadProblem> claim_causes(Language language, const CauseInputs& inputs,
                                            const ClaimFact& claim);
std::pair<std::string, std::optional<CauseDetail>> claim_cause_text(
    Language language, const std::vector<DiagnosisEvent>& events, const ClaimFact& claim);
std::optional<WorkloadProblem> node_condition_lines(Language language, const NodeStatusRow& node);

using PodFactsIndex = std::map<PodId, const PodFacts*>;

std::optional<WorkloadProblem> change_lines(Language language, const CauseInputs& inputs,
                                            const PodFactsIndex& index, const PodStatusRow& pod);
std::vector<std::string> change_texts(Language language, const ReplicaSetRevision& newer,
                                      const ReplicaSetRevision& older);
std::optional<std::int64_t> warning_group_time(const DiagnosisEvent& event);
std::pair<std::string_view, std::string_view> split_at_equals(std::string_view text);

}  // namespace tarvelin::core

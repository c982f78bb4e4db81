#pragma once

// The diagnosis of the chosen contexts: node rows, pod rows, noteworthy
// events, cause facts and usage coverage per context, read concurrently and
// folded into one snapshot. A context that cannot be read becomes one error
// text beside the others' results; nothing here fails as a whole.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnosis/diag_causes.hpp"
#include "core/diagnosis/diagnostics_facts.hpp"
#include "core/diagnosis/diagnostics_nodes.hpp"
#include "core/diagnosis/diagnostics_pods.hpp"
#include "core/usage/usage.hpp"
#include "platform/kube/client.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view diagnostics_log_target = "tarvelin_core::diagnostics";

// Why the kubelets gave no usage in a context.
struct UsageUnavailable {
  enum class Kind { Forbidden, Unreachable };
  Kind kind = Kind::Unreachable;
  std::string message;

  friend bool operator==(const UsageUnavailable&, const UsageUnavailable&) = default;
};

struct UsageStatus {
  std::string context;
  std::optional<UsageUnavailable> unavailable;
  std::vector<std::string> unread_nodes;  // byte order
  UsageSource node_source = UsageSource::none;
  UsageSource pod_source = UsageSource::none;

  friend bool operator==(const UsageStatus&, const UsageStatus&) = default;
};

struct ContextDiagnostics {
  UsageStatus usage_status;
  std::vector<NodeStatusRow> nodes;  // empty when the Node list could not be read
  std::vector<PodStatusRow> pods;
  std::vector<DiagnosisEvent> events;  // newest first, at most 500
  CauseFacts causes;                   // pods: one PodFacts per pod row
  // Lists that could not be read while the context answered, as
  // "<context>: <Kind> unavailable (<error>)", so that missing rows do not
  // read as a healthy cluster.
  std::vector<std::string> unread;
};

struct ClusterDiagnostics {
  std::vector<NodeStatusRow> nodes;
  std::vector<PodStatusRow> pods;
  std::vector<DiagnosisEvent> events;  // each context's list appended, not sorted again
  std::string generated_at;            // UTC, "+00:00", fraction in 0/3/6/9 digits
  // One "<context>: <error>" per context that could not be diagnosed, and
  // each answered context's unread-list notes, in context order.
  std::vector<std::string> errors;
  CauseFacts causes;
  std::vector<UsageStatus> usage;  // one per answered context
};

// Never fails; `namespaces` empty means all namespaces.
boost::asio::awaitable<ClusterDiagnostics> collect_cluster_diagnostics(
    std::vector<std::string> contexts, std::vector<std::string> namespaces);

boost::asio::awaitable<std::pair<std::string, Result<ContextDiagnostics>>> run_diagnostics(
    std::string context, std::vector<std::string> namespaces);

// Node sums of every Pod of the cluster, for node load when the diagnosis is
// limited to namespaces; nothing when it is not, or when the list fails
// (logged).
boost::asio::awaitable<std::optional<NodeLoads>> cluster_pod_loads(
    platform::kube::Client client, std::vector<std::string> namespaces);

std::vector<PodStatusRow> pod_status_rows(std::string_view context,
                                          const std::vector<nlohmann::json>& pods,
                                          const PodUsageMap& pod_usage, std::int64_t now_unix);

UsageStatus usage_status(std::string_view context, const UsageFigures& figures);

// Appends each list of `more` to the list of the same name, consuming it.
void append_cause_facts(CauseFacts& into, CauseFacts more);

}  // namespace tarvelin::core

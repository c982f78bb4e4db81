#pragma once

// Fact records of single pods, Jobs and ReplicaSets, from which the findings
// explain why a workload is unhealthy. Pure functions of objects already
// read; a missing field gives the field's default.

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core {

enum class ProbeKind { Exec, Http, Tcp, Grpc };

// What one probe checks. Exec keeps the command, which may hold a secret:
// it is carried for the findings and never logged.
struct ProbeSummary {
  ProbeKind kind = ProbeKind::Exec;
  std::string command;  // Exec: the words joined by one blank
  std::string path;     // Http: "/" when the probe names none
  std::string port;     // Http, Tcp, Grpc: a number in decimal or a port name

  friend bool operator==(const ProbeSummary&, const ProbeSummary&) = default;
};

struct TerminationFacts {
  std::optional<std::string> reason;  // an empty reason counts as absent
  std::optional<std::string> finished_at;
  std::int32_t exit_code = 0;
  std::optional<std::string> message;  // an empty message counts as absent

  friend bool operator==(const TerminationFacts&, const TerminationFacts&) = default;
};

struct ContainerFacts {
  std::string name;
  std::string image;
  std::optional<std::string> waiting_reason;
  std::optional<std::string> waiting_message;
  std::optional<std::string> memory_limit;  // as written, not parsed
  std::optional<TerminationFacts> termination;
  std::optional<TerminationFacts> last_termination;
  std::optional<ProbeSummary> readiness_probe;
  std::int32_t restart_count = 0;
  bool ready = false;
  bool running = false;
  std::optional<std::string> started_at;  // of the running state

  friend bool operator==(const ContainerFacts&, const ContainerFacts&) = default;
};

struct ConfigRef {
  std::string kind;  // "ConfigMap" or "Secret"
  std::string name;

  friend auto operator<=>(const ConfigRef&, const ConfigRef&) = default;
};

struct PodFacts {
  std::string context;
  std::string namespace_name;  // "namespace"
  std::string name;
  std::string phase;  // empty when absent
  std::optional<std::string> created;
  std::map<std::string, std::string> labels;
  std::optional<std::string> owner_replica_set;
  std::optional<std::string> owner_job;
  std::vector<std::string> node_selector;  // key=value in key order
  bool node_affinity = false;
  std::vector<ContainerFacts> containers;
  // The init containers that must finish first (sidecars, which keep
  // running, are left out), in spec order.
  std::vector<ContainerFacts> init_containers;
  std::vector<std::string> claims;
  std::vector<ConfigRef> config_refs;  // sorted, no repeats

  friend bool operator==(const PodFacts&, const PodFacts&) = default;
};

struct JobFacts {
  std::string context;
  std::string namespace_name;
  std::string name;
  std::optional<std::string> owner_cron_job;
  std::optional<std::string> created;
  std::optional<std::string> failed_reason;
  std::optional<std::string> failed_message;
  std::optional<std::string> failed_at;
  std::int32_t failed_pods = 0;
  bool failed = false;
  bool complete = false;

  friend bool operator==(const JobFacts&, const JobFacts&) = default;
};

struct ReplicaSetRevision {
  std::string name;
  std::vector<std::string> images;  // container=image
  std::optional<std::string> created;
  std::uint64_t revision = 0;
  std::map<std::string, std::string> template_labels;  // without pod-template-hash
  std::int32_t replicas = 0;
  std::int32_t ready_replicas = 0;

  friend bool operator==(const ReplicaSetRevision&, const ReplicaSetRevision&) = default;
};

PodFacts problem_pod_rows(std::string_view context, const nlohmann::json& pod);

// `statuses` may be null (no status, or no container statuses).
std::vector<ContainerFacts> container_facts(const nlohmann::json& containers,
                                            const nlohmann::json* statuses);

JobFacts job_facts(std::string_view context, const nlohmann::json& job);
ReplicaSetRevision replica_set_revision(const nlohmann::json& replica_set);

// Null in, nothing out.
std::optional<ProbeSummary> probe_summary(const nlohmann::json* probe);
std::optional<TerminationFacts> termination_facts(const nlohmann::json* terminated);

}  // namespace tarvelin::core

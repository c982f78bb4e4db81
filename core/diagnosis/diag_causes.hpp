#pragma once

// Cause facts: the Deployments, Jobs, selector Services, claims and changed
// ConfigMaps and Secrets of one context, reduced to plain records from which
// the findings explain an unhealthy workload. The checks record facts only;
// they decide nothing and write no sentences. Also the last log lines of a
// container for the diagnosis panel.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnosis/diagnostics_facts.hpp"
#include "platform/async/clock.hpp"
#include "platform/kube/client.hpp"

namespace tarvelin::core {

struct RolloutFact {
  std::string context;
  std::string namespace_name;  // "namespace"
  std::string name;
  std::vector<ReplicaSetRevision> replica_sets;  // highest revision first
  std::int32_t desired_replicas = 1;
  bool paused = false;
  bool deadline_exceeded = false;

  friend bool operator==(const RolloutFact&, const RolloutFact&) = default;
};

struct IngressRef {
  std::string ingress;
  std::string host;  // empty for a default backend or a rule without host

  friend bool operator==(const IngressRef&, const IngressRef&) = default;
};

struct ServiceFact {
  std::string context;
  std::string namespace_name;
  std::string name;
  std::vector<IngressRef> ingress_refs;
  std::map<std::string, std::string> selector;
  std::uint32_t ready_endpoints = 0;

  friend bool operator==(const ServiceFact&, const ServiceFact&) = default;
};

// An Ingress path (or default backend) whose Service is not in the Ingress's
// namespace.
struct MissingBackendFact {
  std::string context;
  std::string namespace_name;
  std::string ingress;
  std::string route;  // host and path as written; empty for the default backend
  std::string service;

  friend bool operator==(const MissingBackendFact&, const MissingBackendFact&) = default;
};

struct ClaimFact {
  std::string context;
  std::string namespace_name;
  std::string name;
  std::string phase;
  std::optional<std::string> created;
  std::optional<std::string> storage_class;  // as the claim holds it, "" included
  std::optional<std::string> provisioner;
  bool wait_for_first_consumer = false;
  std::optional<bool> class_found;            // a class was named and the classes were read
  std::optional<bool> default_class_missing;  // no class named and the classes were read

  friend bool operator==(const ClaimFact&, const ClaimFact&) = default;
};

struct ConfigChangeFact {
  std::string context;
  std::string namespace_name;
  std::string kind;  // "ConfigMap" or "Secret"
  std::string name;
  std::string changed_at;

  friend bool operator==(const ConfigChangeFact&, const ConfigChangeFact&) = default;
};

struct CauseFacts {
  std::vector<PodFacts> pods;  // filled by the diagnosis run, not by gather_causes
  std::vector<RolloutFact> rollouts;
  std::vector<JobFacts> jobs;
  std::vector<ServiceFact> services;
  std::vector<MissingBackendFact> missing_backends;
  std::vector<ClaimFact> claims;
  std::vector<ConfigChangeFact> config_changes;  // ConfigMaps, then Secrets

  friend bool operator==(const CauseFacts&, const CauseFacts&) = default;
};

// The ten reads of the cause inputs, all at once. Never fails: a read that
// failed leaves its lists empty, and a note "<context>: <Kind> unavailable
// (<error>)" is appended to `unread` so that missing data does not pass for
// a healthy cluster.
boost::asio::awaitable<CauseFacts> gather_causes(platform::kube::Client client, std::string context,
                                                 std::vector<std::string> namespaces,
                                                 std::vector<std::string>& unread);

enum class MetadataKind { ConfigMap, Secret };

// Metadata-only lists, trimmed to namespace, name, creationTimestamp and the
// managedFields times: annotations (a Secret's last-applied copy holds its
// values) and labels are dropped as each item is read. Never fails; a failed
// namespace contributes nothing. `all_failed` is set when no list answered,
// or when the lists together hold more than one list may (nothing is kept).
boost::asio::awaitable<std::vector<nlohmann::json>> list_object_metadata(
    MetadataKind kind, platform::kube::Client client, std::vector<std::string> namespaces,
    std::optional<std::string>* all_failed = nullptr);

std::vector<RolloutFact> check_rollouts(std::string_view context,
                                        const std::vector<nlohmann::json>& deployments,
                                        const std::vector<nlohmann::json>& replica_sets);

std::vector<ServiceFact> check_service_endpoints(std::string_view context,
                                                 const std::vector<nlohmann::json>& services,
                                                 const std::vector<nlohmann::json>& endpoint_slices,
                                                 const std::vector<nlohmann::json>& ingresses);

// Every Service an Ingress names, of every kind, counts as present.
std::vector<MissingBackendFact> check_ingress_backends(
    std::string_view context, const std::vector<nlohmann::json>& services,
    const std::vector<nlohmann::json>& ingresses);

// `storage_classes` is null when the StorageClass list could not be read.
std::vector<ClaimFact> check_claims(std::string_view context,
                                    const std::vector<nlohmann::json>& claims,
                                    const std::vector<nlohmann::json>* storage_classes);

// `metadata` holds ObjectMeta records (the metadata member of each object).
std::vector<ConfigChangeFact> collect_config_changes(std::string_view context,
                                                     std::string_view kind,
                                                     const std::vector<nlohmann::json>& metadata);

bool owned_by_deployment(std::string_view namespace_name, std::string_view name,
                         const nlohmann::json& replica_set);

// [SECTION] Last log lines

struct LogTailRequest {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::string container;
  bool previous = false;  // the previous, terminated instance
};

struct LogTailAnswer {
  std::string context;
  std::string namespace_name;
  std::string pod;
  // The lines, oldest first, at most three; or an error text.
  std::variant<std::vector<std::string>, std::string> outcome;
};

inline constexpr std::string_view log_tail_timeout_text = "timeout";

// The last three non-blank lines of one container. The read (not the client
// lookup) has a deadline of 3 s on `clock`. Never fails as a whole.
boost::asio::awaitable<LogTailAnswer> fetch_last_log_lines(
    LogTailRequest request, const platform::async::Clock& clock = platform::async::real_clock());

// The last `n` lines that are not blank, each trimmed at its end, oldest first.
std::vector<std::string> last_text_lines(std::string_view text, std::size_t n);

}  // namespace tarvelin::core

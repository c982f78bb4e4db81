#pragma once

// The in-cluster history collector: its manifests (held in assets/collector),
// the image they run, and its install, state, removal review and removal in
// one context. Every object lives in the namespace "tarvelin" (or is
// cluster-scoped) and carries app.kubernetes.io/part-of=tarvelin.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {
class Client;
}  // namespace tarvelin::platform::kube

namespace tarvelin::core {

inline constexpr std::string_view collector_log_target = "tarvelin_core::collector";
inline constexpr std::string_view collector_field_manager = "tarvelin";
inline constexpr std::string_view collector_workload = "tarvelin-collector";
inline constexpr std::string_view scanner_logs_workload = "tarvelin-scanner-logs";
inline constexpr std::string_view history_volume_claim = "data-tarvelin-postgres-0";
inline constexpr std::string_view generated_placeholder = "<generated at install>";
// On the bridge's pod template: the SHA-256 of its token, in hex.
inline constexpr std::string_view bridge_token_annotation = "tarvelin/bridge-token-sha256";

// [SECTION] Image and manifests

// The built-in repository, trimmed, ":" and the application's version.
std::string collector_image();
// 1 to 512 characters of ASCII letters, digits and - . / : @ _.
bool valid_image_reference(std::string_view image);
// A reference that names no version, or the tag "latest", moves under the
// cluster's feet: an install refuses it.
bool floating_image_tag(std::string_view image);
// 1 to 253 characters, dot-separated parts of a-z, 0-9 and - that neither
// begin nor end with -.
bool valid_dns_subdomain(std::string_view name);

struct CollectorSecrets {
  std::string postgres_password;
  std::string bridge_token;
};

// The objects an install applies, in apply order: the image (a valid one, else
// the default), the pull secret (a valid one, else none) and the secrets filled in.
std::vector<nlohmann::json> collector_manifest_objects(const std::optional<std::string>& image,
                                                       const CollectorInstallOptions& options,
                                                       const CollectorSecrets& secrets);
// The objects of every collector part, the log stream included.
std::vector<nlohmann::json> collector_all_objects();

// The multi-document YAML an install would apply, with the placeholder in
// place of the generated password and token.
std::string collector_manifest_for_review(const std::optional<std::string>& image,
                                          const CollectorInstallOptions& options);

// [SECTION] Cluster operations

// Applies every object with server-side apply (field manager "tarvelin",
// conflicts forced) and, with keep-logs off, stops the log stream. The text
// lists what was applied as "Kind name", joined by ", ".
boost::asio::awaitable<Result<std::string>> install_collector(std::string context,
                                                              std::optional<std::string> image,
                                                              CollectorInstallOptions options);

// Nothing when the Deployment "tarvelin-collector" is absent; else the ready
// pods and the expected pods of the workloads ("2/3"), or the first
// container that waits for a reason other than a start-up step.
boost::asio::awaitable<Result<std::optional<std::string>>> read_collector_state(
    std::string context);

inline constexpr std::string_view collector_state_error_prefix =
    "Could not read the collector's state: ";

// The same read on a client; every failure starts with
// collector_state_error_prefix.
boost::asio::awaitable<Result<std::optional<std::string>>> read_collector_state_of(
    platform::kube::Client client);

struct RemovalItem {
  std::string kind;
  std::string name;
  std::string detail;       // subjects of a reader binding, size of the volume, or empty
  std::string api_version;  // where the object is deleted ("v1", "apps/v1")
  // The object the review saw: one replaced since then is not deleted.
  std::string uid;
  friend bool operator==(const RemovalItem&, const RemovalItem&) = default;
};

struct RemovalReview {
  std::vector<RemovalItem> items;
  bool namespace_kept = false;  // pods that are not the collector's remain in it
  friend bool operator==(const RemovalReview&, const RemovalReview&) = default;
};

// Reads only. The namespace is listed only while nothing in it was made by
// someone else (the user's pull Secret, a pod of theirs).
boost::asio::awaitable<Result<RemovalReview>> collector_removal_review(std::string context);

// Deletes exactly the confirmed items, each under its uid, and the
// namespace only when it was confirmed and still holds nothing foreign. The
// text lists what was deleted, then what was kept and why; empty when
// nothing was there to delete.
boost::asio::awaitable<Result<std::string>> remove_collector(std::string context,
                                                             RemovalReview confirmed);

// "2/3": the ready and expected pods, as read_collector_state gives them for
// a collector that waits for nothing.
bool collector_ready_count(std::string_view state);

}  // namespace tarvelin::core

#pragma once

// Who may read a cluster's in-cluster history: the check of the user's own
// rights (four SelfSubjectAccessReviews and a look for the collector), and
// the RoleBindings that give teammates the reader Role.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view history_namespace = "tarvelin";
inline constexpr std::string_view history_reader_role = "tarvelin-history-reader";
inline constexpr std::string_view rbac_api_group = "rbac.authorization.k8s.io";
inline constexpr std::string_view bridge_secret_name = "tarvelin-bridge";
inline constexpr std::string_view history_access_log_target = "tarvelin_core::history_access";

inline constexpr std::chrono::seconds access_check_deadline{8};
inline constexpr std::int64_t access_answer_fresh_seconds = 180;

// The API server's message when it sent one, else the client's own text.
std::string kube_error_text(const platform::kube::KubeError& error);

// [SECTION] Access check

enum class HistoryPermission : std::uint8_t { Token, Pods, Forward };

struct ReviewAttributes {
  std::string verb;
  std::string resource;
  std::optional<std::string> subresource;
  std::optional<std::string> name;
  friend bool operator==(const ReviewAttributes&, const ReviewAttributes&) = default;
};

// One set for Token and Pods; Forward needs both "get" (older servers
// authorise the WebSocket upgrade so) and "create".
std::vector<ReviewAttributes> access_review_requests(HistoryPermission permission);

struct ReviewAnswer {
  HistoryPermission permission = HistoryPermission::Token;
  Result<bool> allowed;  // or the error text
};

enum class CollectorPresence : std::uint8_t { Present, Absent, Unknown };

struct HistoryAccess {
  struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
  };
  struct Allowed {
    friend bool operator==(const Allowed&, const Allowed&) = default;
  };
  struct Denied {
    std::vector<HistoryPermission> missing;  // permission order, never empty
    friend bool operator==(const Denied&, const Denied&) = default;
  };
  struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Absent, Allowed, Denied, Unknown> value;
  friend bool operator==(const HistoryAccess&, const HistoryAccess&) = default;
};

boost::asio::awaitable<ReviewAnswer> ask_access_review(platform::kube::Client client,
                                                       HistoryPermission permission,
                                                       ReviewAttributes attributes);
boost::asio::awaitable<CollectorPresence> collector_presence(platform::kube::Client client);
HistoryAccess access_verdict(CollectorPresence presence, std::span<const ReviewAnswer> answers);

// The whole check for one context, without deadline or cache.
boost::asio::awaitable<HistoryAccess> check_history_access(std::string context);

// The check as the settings window runs it: a fresh stored answer (stored
// under the same kubeconfig) is reused; otherwise the check runs under the
// 8 s deadline and any verdict but Unknown is stored.
boost::asio::awaitable<HistoryAccess> cached_history_access(std::string context);
void forget_access_answer(const std::string& context);

// Counts the ends of collector installs and removals in a context, wherever
// they were started: a view that read the access under an older count reads
// it again. An end also forgets the stored answer.
std::uint64_t collector_changes(const std::string& context);
void note_collector_change(const std::string& context);

// [SECTION] Reader bindings

enum class SubjectKind : std::uint8_t { User, Group, ServiceAccount };

std::string_view subject_kind_name(SubjectKind kind);
// Exact names only.
std::optional<SubjectKind> parse_subject_kind(std::string_view text);

struct TeamSubject {
  SubjectKind kind = SubjectKind::User;
  std::string name;
  std::string namespace_name;  // a ServiceAccount's; empty otherwise
  friend bool operator==(const TeamSubject&, const TeamSubject&) = default;
};

struct ReaderBinding {
  std::string name;
  std::vector<TeamSubject> subjects;  // of the three kinds only
  friend bool operator==(const ReaderBinding&, const ReaderBinding&) = default;
};

std::string hex_string(std::span<const unsigned char> bytes);

// The reader Role's name, "-", a slug of the subject cut to 30 and 8 hex
// digits of a SHA-256 of kind and subject, so no two subjects share a name.
std::string history_reader_binding_name(const TeamSubject& subject);
// The name earlier versions gave without the digits, when they did.
std::optional<std::string> legacy_reader_binding_name(const TeamSubject& subject);

// The RoleBinding that binds the subject to the reader Role.
nlohmann::json history_reader_binding(const TeamSubject& subject);
// Two comment lines and the binding's YAML, for the review before a grant.
std::string history_reader_binding_yaml(const TeamSubject& subject);

std::optional<ReaderBinding> reader_binding_entry(const nlohmann::json& binding);
std::vector<ReaderBinding> collect_reader_bindings(const std::vector<nlohmann::json>& items);
bool is_reader_role_ref(const nlohmann::json& binding);

boost::asio::awaitable<Result<std::vector<ReaderBinding>>> list_history_readers(
    platform::kube::Client client);
// Deletes only a binding of the reader Role, with the uid and resourceVersion
// that were read: a binding changed in between is left alone.
boost::asio::awaitable<Result<void>> remove_history_reader(platform::kube::Client client,
                                                           std::string name);
// The same two through the context's client; its failure is the answer.
boost::asio::awaitable<Result<std::vector<ReaderBinding>>> list_history_readers(
    std::string context);
boost::asio::awaitable<Result<void>> remove_history_reader(std::string context, std::string name);

struct ReaderGrant {
  enum class Outcome : std::uint8_t { Created, Exists, NameTaken, Failed };
  Outcome outcome = Outcome::Failed;
  std::string text;  // the binding name, or why it failed
};
// Creates the binding; a name already taken counts as this grant only when
// that binding gives the reader Role to this very subject.
boost::asio::awaitable<ReaderGrant> give_history_access(platform::kube::Client client,
                                                        TeamSubject subject);

// A reader binding under a name the caller chose, sent once under the
// cluster deadline; a name already taken is not looked into.
struct BindingCreation {
  enum class Outcome : std::uint8_t { Created, Exists, Failed };
  Outcome outcome = Outcome::Failed;
  std::string text;  // Failed: why
};
boost::asio::awaitable<BindingCreation> create_reader_binding(std::string context,
                                                              TeamSubject subject,
                                                              std::string name);

// A reader binding as read back: its role reference and the subjects of
// the three kinds.
struct ReaderBindingBody {
  std::string role_kind;
  std::string role_name;
  std::string role_api_group;
  std::vector<TeamSubject> subjects;
};
boost::asio::awaitable<Result<ReaderBindingBody>> read_reader_binding(std::string context,
                                                                      std::string name);

}  // namespace tarvelin::core

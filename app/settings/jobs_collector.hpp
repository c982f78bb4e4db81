#pragma once

// The collector and team-access jobs of the settings window: read, install,
// review and remove the in-cluster collector context by context, list the
// history readers, give and take read access. Each owns its inputs, yields
// one value and is started with spawn_job. The cluster operations come in
// through a table, so the jobs' order and outcome rules stand on their own.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::app {

// [SECTION] Values

struct CollectorJobLine {
  struct Ready {
    std::string context;
    std::string state;  // "{ready pods}/{expected}"
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // A collector pod waits: the pod, container, reason and message.
  struct Waiting {
    std::string context;
    std::string state;
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };
  struct Absent {
    std::string context;
    friend bool operator==(const Absent&, const Absent&) = default;
  };
  struct Installed {
    std::string context;
    std::string applied;
    friend bool operator==(const Installed&, const Installed&) = default;
  };
  struct Removed {
    std::string context;
    std::string removed;
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  // Belongs to the line before it.
  struct Detail {
    std::string text;
    friend bool operator==(const Detail&, const Detail&) = default;
  };
  // The operation's own text; the context is the line's position.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };

  std::variant<Ready, Waiting, Absent, Installed, Removed, Detail, Error> value;
  friend bool operator==(const CollectorJobLine&, const CollectorJobLine&) = default;
};

using CollectorJobReport = std::vector<CollectorJobLine>;

// One object a removal would delete.
struct RemovalReviewEntry {
  std::string kind;
  std::string name;
  std::string detail;  // empty when there is none
  std::string api_version;
  std::string uid;  // the removal deletes this object only, not a newer one
  friend bool operator==(const RemovalReviewEntry&, const RemovalReviewEntry&) = default;
};

struct CollectorRemovalReview {
  std::vector<RemovalReviewEntry> entries;
  bool namespace_kept = false;  // pods that are not the collector's remain in it
  friend bool operator==(const CollectorRemovalReview&, const CollectorRemovalReview&) = default;
};

struct ContextRemovalReview {
  std::string context;
  Result<CollectorRemovalReview> review;
  friend bool operator==(const ContextRemovalReview&, const ContextRemovalReview&) = default;
};

using RemovalReviewReport = std::vector<ContextRemovalReview>;

struct HistorySubject {
  enum class Kind : std::uint8_t { User, Group, ServiceAccount };
  Kind kind = Kind::User;
  std::string name;
  std::string namespace_name;  // a ServiceAccount's; may be empty for the others
  friend bool operator==(const HistorySubject&, const HistorySubject&) = default;
};

std::string_view subject_kind_name(HistorySubject::Kind kind);  // "User", "Group", "ServiceAccount"

// One RoleBinding that grants the reader Role.
struct ReaderEntry {
  std::string binding;
  std::vector<HistorySubject> subjects;
  friend bool operator==(const ReaderEntry&, const ReaderEntry&) = default;
};

struct TeamAccessChange {
  struct Granted {
    std::string binding;
    friend bool operator==(const Granted&, const Granted&) = default;
  };
  struct AlreadyGranted {
    std::string binding;
    friend bool operator==(const AlreadyGranted&, const AlreadyGranted&) = default;
  };
  struct NameTaken {
    std::string binding;
    friend bool operator==(const NameTaken&, const NameTaken&) = default;
  };
  struct Removed {
    std::string binding;
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Granted, AlreadyGranted, NameTaken, Removed, Failed> value;
  friend bool operator==(const TeamAccessChange&, const TeamAccessChange&) = default;
};

// [SECTION] Operations

struct CollectorInstallOptions {
  std::optional<std::string> image;        // none: the default image
  std::optional<std::string> pull_secret;  // none: no pull secret
  bool keep_logs = false;
};

template <class T>
using ContextOperation = std::function<boost::asio::awaitable<Result<T>>(std::string context)>;

// What the jobs ask of the cluster, per context.
struct CollectorOperations {
  // none: the collector is absent
  ContextOperation<std::optional<std::string>> read_state;
  std::function<boost::asio::awaitable<Result<std::string>>(std::string context,
                                                            CollectorInstallOptions options)>
      install;
  // Deletes the confirmed entries only; empty text: nothing was found.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string context,
                                                            CollectorRemovalReview confirmed)>
      remove;
  ContextOperation<CollectorRemovalReview> review;
};

// The outcome of a create of the reader RoleBinding.
struct BindingCreate {
  enum class Outcome : std::uint8_t { Created, Exists, Failed };
  Outcome outcome = Outcome::Failed;
  std::string text;  // Failed: why
};

// The reader RoleBinding as read back: its role reference and subjects.
struct ReaderBinding {
  std::string role_kind;
  std::string role_name;
  std::string role_api_group;
  std::vector<HistorySubject> subjects;  // those of a known kind only
};

struct TeamAccessOperations {
  ContextOperation<std::vector<ReaderEntry>> list_readers;
  // The binding name for a subject.
  std::function<Result<std::string>(const HistorySubject& subject)> binding_name;
  // The name an earlier version gave the subject's binding, when it differs;
  // may be empty (no such names).
  std::function<std::optional<std::string>(const HistorySubject& subject)> legacy_binding_name;
  std::function<boost::asio::awaitable<BindingCreate>(std::string context, HistorySubject subject,
                                                      std::string binding)>
      create_binding;
  std::function<boost::asio::awaitable<Result<ReaderBinding>>(std::string context,
                                                              std::string binding)>
      read_binding;
  std::function<boost::asio::awaitable<Result<void>>(std::string context, std::string binding)>
      remove_reader;
};

// The cluster operations of core/history, each getting its context's client
// from the shared cache.
CollectorOperations collector_operations();
TeamAccessOperations team_access_operations();

// [SECTION] Jobs

boost::asio::awaitable<CollectorJobReport> collector_state_job(CollectorOperations ops,
                                                               std::vector<std::string> contexts);
boost::asio::awaitable<CollectorJobReport> collector_install_job(CollectorOperations ops,
                                                                 std::vector<std::string> contexts,
                                                                 CollectorInstallOptions options);
// The contexts of the confirmed reviews, each removing what its review listed.
struct ConfirmedRemoval {
  std::string context;
  CollectorRemovalReview review;
  friend bool operator==(const ConfirmedRemoval&, const ConfirmedRemoval&) = default;
};
boost::asio::awaitable<CollectorJobReport> collector_remove_job(
    CollectorOperations ops, std::vector<ConfirmedRemoval> confirmed);
boost::asio::awaitable<RemovalReviewReport> collector_review_job(CollectorOperations ops,
                                                                 std::vector<std::string> contexts);

boost::asio::awaitable<Result<std::vector<ReaderEntry>>> team_readers_job(TeamAccessOperations ops,
                                                                          std::string context);
boost::asio::awaitable<TeamAccessChange> team_grant_job(TeamAccessOperations ops,
                                                        std::string context,
                                                        HistorySubject subject);
boost::asio::awaitable<TeamAccessChange> team_revoke_job(TeamAccessOperations ops,
                                                         std::string context, std::string binding);

// The reader RoleBinding of the subject as YAML, for the review before a grant.
std::string reader_binding_yaml(const HistorySubject& subject);

// The existing binding gives this subject the reader Role.
bool binding_grants(const ReaderBinding& binding, const HistorySubject& subject);

}  // namespace tarvelin::app

/*
 * Runs the settings window's collector and team-access work against a cluster and turns the
 * outcomes into values to show. The helpers at the top call the core operations and convert
 * between core types and the app's own. Two factory functions put those helpers into operation
 * tables, and the jobs reach the cluster through the table they are given, apart from the client
 * lookup that opens the team-access jobs. Collector jobs walk their contexts in order and carry on
 * after a failure, while team-access jobs handle one context and stop at the first result that
 * settles the answer.
 */
#include "app/settings/jobs_collector.hpp"

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/history/collector.hpp"
#include "core/history/history_access.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace {

constexpr std::string_view access_log_target = core::history_access_log_target;
constexpr std::string_view reader_role = core::history_reader_role;
constexpr std::string_view rbac_group = core::rbac_api_group;

using Line = CollectorJobLine;

// Has no default label, so a compiler that warns about unhandled enumerators can point here when a
// kind is added. A value outside the enumeration falls through to User.
core::SubjectKind core_kind(HistorySubject::Kind kind) {
  switch (kind) {
    case HistorySubject::Kind::User:
      return core::SubjectKind::User;
    case HistorySubject::Kind::Group:
      return core::SubjectKind::Group;
    case HistorySubject::Kind::ServiceAccount:
      return core::SubjectKind::ServiceAccount;
  }
  return core::SubjectKind::User;
}

// Copies the subject, because the callers walk their lists by const reference. An unmatched kind
// leaves the default, User, in place.
HistorySubject app_subject(const core::TeamSubject& subject) {
  HistorySubject out;
  switch (subject.kind) {
    case core::SubjectKind::User:
      out.kind = HistorySubject::Kind::User;
      break;
    case core::SubjectKind::Group:
      out.kind = HistorySubject::Kind::Group;
      break;
    case core::SubjectKind::ServiceAccount:
      out.kind = HistorySubject::Kind::ServiceAccount;
      break;
  }
  out.name = subject.name;
  out.namespace_name = subject.namespace_name;
  return out;
}

// Fills the core struct by position, so the order kind, name, namespace has to follow its
// declaration.
core::TeamSubject core_subject(const HistorySubject& subject) {
  return {core_kind(subject.kind), subject.name, subject.namespace_name};
}

// Turns the core review into the app's type. The uid travels along because the confirmed entries
// go back through remove(), which needs it to hit the reviewed object and not a newer one of the
// same name.
boost::asio::awaitable<Result<CollectorRemovalReview>> review_collector(std::string context) {
  auto review = core::collector_removal_review(std::move(context));
  auto answer = co_await std::move(review);
  if (!answer) co_return fail(std::move(answer.error()));
  CollectorRemovalReview out;
  out.namespace_kept = answer->namespace_kept;
  for (auto& item : answer->items) {
    // The five values are matched by position and the receiving fields are all strings, so
    // swapping two of them would still compile.
    out.entries.push_back({std::move(item.kind), std::move(item.name), std::move(item.detail),
                           std::move(item.api_version), std::move(item.uid)});
  }
  co_return out;
}

// Has three outcomes: an error, a success holding no text when the collector is absent, and a
// success holding its state text.
boost::asio::awaitable<Result<std::optional<std::string>>> collector_state(std::string context) {
  auto read = core::read_collector_state(std::move(context));
  auto state = co_await std::move(read);
  co_return state;
}

// The image goes to core as an argument of its own, while the pull secret and the log choice
// travel in the options struct. An unset image is passed on unset, which stands for the default
// image.
boost::asio::awaitable<Result<std::string>> install(std::string context,
                                                    CollectorInstallOptions options) {
  core::CollectorInstallOptions core_options;
  core_options.pull_secret = std::move(options.pull_secret);
  core_options.keep_logs = options.keep_logs;
  auto run = core::install_collector(std::move(context), std::move(options.image),
                                     std::move(core_options));
  auto installed = co_await std::move(run);
  co_return installed;
}

// The reverse of review_collector: rebuilds the core review from the entries the user confirmed.
// Nothing is looked up again here, so what was confirmed is what core receives, including whether
// the namespace is kept.
boost::asio::awaitable<Result<std::string>> remove(std::string context,
                                                   CollectorRemovalReview confirmed) {
  core::RemovalReview review;
  review.namespace_kept = confirmed.namespace_kept;
  for (auto& entry : confirmed.entries) {
    review.items.push_back({std::move(entry.kind), std::move(entry.name), std::move(entry.detail),
                            std::move(entry.api_version), std::move(entry.uid)});
  }
  auto run = core::remove_collector(std::move(context), std::move(review));
  auto removed = co_await std::move(run);
  co_return removed;
}

// Yields one entry per binding, not per subject: a binding with three subjects gives one
// ReaderEntry holding three. A binding without subjects is still listed.
boost::asio::awaitable<Result<std::vector<ReaderEntry>>> list_readers(std::string context) {
  auto list = core::list_history_readers(std::move(context));
  auto readers = co_await std::move(list);
  if (!readers) co_return fail(std::move(readers.error()));
  std::vector<ReaderEntry> out;
  for (const auto& binding : *readers) {
    ReaderEntry entry{binding.name, {}};
    for (const auto& subject : binding.subjects) entry.subjects.push_back(app_subject(subject));
    out.push_back(std::move(entry));
  }
  co_return out;
}

// Keeps Exists apart from Failed, since team_grant_job goes on to inspect an existing binding but
// gives up on a failure. Text is carried for Failed alone.
boost::asio::awaitable<BindingCreate> create_binding(std::string context, HistorySubject subject,
                                                     std::string binding) {
  auto run =
      core::create_reader_binding(std::move(context), core_subject(subject), std::move(binding));
  auto created = co_await std::move(run);
  switch (created.outcome) {
    case core::BindingCreation::Outcome::Created:
      co_return BindingCreate{BindingCreate::Outcome::Created, {}};
    case core::BindingCreation::Outcome::Exists:
      co_return BindingCreate{BindingCreate::Outcome::Exists, {}};
    case core::BindingCreation::Outcome::Failed:
      break;
  }
  co_return BindingCreate{BindingCreate::Outcome::Failed, std::move(created.text)};
}

// Returns the role reference as well as the subjects, because binding_grants needs both to tell a
// real grant from a binding that merely has the same name.
boost::asio::awaitable<Result<ReaderBinding>> read_binding(std::string context,
                                                           std::string binding) {
  auto run = core::read_reader_binding(std::move(context), std::move(binding));
  auto read = co_await std::move(run);
  if (!read) co_return fail(std::move(read.error()));
  ReaderBinding out;
  out.role_kind = std::move(read->role_kind);
  out.role_name = std::move(read->role_name);
  out.role_api_group = std::move(read->role_api_group);
  for (const auto& subject : read->subjects) out.subjects.push_back(app_subject(subject));
  co_return out;
}

boost::asio::awaitable<Result<void>> remove_reader(std::string context, std::string binding) {
  auto run = core::remove_history_reader(std::move(context), std::move(binding));
  auto removed = co_await std::move(run);
  co_return removed;
}

// Gets the context's client only to report its failure as the job's answer;
// the operations get the client from the same cache.
boost::asio::awaitable<std::optional<std::string>> client_error(std::string context) {
  auto get = core::client_for_context(std::move(context));
  auto client = co_await std::move(get);
  // The sense is inverted compared with a Result: a value means failure, and nullopt means the
  // client is available.
  if (!client) co_return std::move(client.error());
  co_return std::nullopt;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view subject_kind_name(HistorySubject::Kind kind) {
  switch (kind) {
    case HistorySubject::Kind::User:
      return "User";
    case HistorySubject::Kind::Group:
      return "Group";
    case HistorySubject::Kind::ServiceAccount:
      return "ServiceAccount";
  }
  return "User";
}

CollectorOperations collector_operations() {
  CollectorOperations ops;
  ops.read_state = collector_state;
  ops.install = install;
  ops.remove = remove;
  ops.review = review_collector;
  return ops;
}

TeamAccessOperations team_access_operations() {
  TeamAccessOperations ops;
  ops.list_readers = list_readers;
  // Wrapped in a lambda because core takes its own subject type. Naming can fail, hence the
  // Result, and team_grant_job stops there before it touches a binding.
  ops.binding_name = [](const HistorySubject& subject) -> Result<std::string> {
    return core::history_reader_binding_name(core_subject(subject));
  };
  ops.legacy_binding_name = [](const HistorySubject& subject) {
    return core::legacy_reader_binding_name(core_subject(subject));
  };
  ops.create_binding = create_binding;
  ops.read_binding = read_binding;
  ops.remove_reader = remove_reader;
  return ops;
}

// [SECTION] Collector jobs: contexts one after another, one line each.

boost::asio::awaitable<CollectorJobReport> collector_state_job(CollectorOperations ops,
                                                               std::vector<std::string> contexts) {
  CollectorJobReport report;
  for (const auto& context : contexts) {
    auto read = ops.read_state(context);
    auto state = co_await std::move(read);
    // The order of the tests matters: the error is ruled out before the optional is looked into,
    // and the optional before its text is read.
    if (!state) {
      report.push_back(Line{Line::Error{std::move(state.error())}});
    } else if (*state && core::collector_ready_count(**state)) {
      // Ready and Waiting arrive as the same kind of text. The text is Ready when
      // collector_ready_count finds a count in it, and otherwise it is shown as what a pod waits
      // for.
      report.push_back(Line{Line::Ready{context, std::move(**state)}});
    } else if (*state) {
      report.push_back(Line{Line::Waiting{context, std::move(**state)}});
    } else {
      report.push_back(Line{Line::Absent{context}});
    }
  }
  co_return report;
}

// May write more lines than there are contexts. If the first of two contexts installs and its
// state can be read while the second fails, the report is Installed, Detail, Error: three lines
// for two contexts. Anyone matching an Error to its context by position has to skip the Detail
// lines.
boost::asio::awaitable<CollectorJobReport> collector_install_job(CollectorOperations ops,
                                                                 std::vector<std::string> contexts,
                                                                 CollectorInstallOptions options) {
  CollectorJobReport report;
  for (const auto& context : contexts) {
    // The options are copied, not moved, because the next context needs them too.
    auto install = ops.install(context, options);
    auto applied = co_await std::move(install);
    if (!applied) {
      report.push_back(Line{Line::Error{std::move(applied.error())}});
      continue;
    }
    report.push_back(Line{Line::Installed{context, std::move(*applied)}});
    // Best effort: a failed or empty read leaves the Installed line alone.
    auto read = ops.read_state(context);
    auto state = co_await std::move(read);
    if (state && *state) report.push_back(Line{Line::Detail{std::move(**state)}});
  }
  co_return report;
}

boost::asio::awaitable<CollectorJobReport> collector_remove_job(
    CollectorOperations ops, std::vector<ConfirmedRemoval> confirmed) {
  CollectorJobReport report;
  // The loop binds by mutable reference so that the review can be moved out. The context is copied
  // into the call, since the report line still needs it afterwards.
  for (auto& [context, review] : confirmed) {
    auto remove = ops.remove(context, std::move(review));
    auto removed = co_await std::move(remove);
    if (!removed) {
      report.push_back(Line{Line::Error{std::move(removed.error())}});
    } else if (removed->empty()) {
      // Empty text is a success that found nothing to delete, so it is reported as Absent and not
      // as Removed.
      report.push_back(Line{Line::Absent{context}});
    } else {
      report.push_back(Line{Line::Removed{context, std::move(*removed)}});
    }
  }
  co_return report;
}

boost::asio::awaitable<RemovalReviewReport> collector_review_job(
    CollectorOperations ops, std::vector<std::string> contexts) {
  RemovalReviewReport report;
  for (const auto& context : contexts) {
    auto review = ops.review(context);
    auto answer = co_await std::move(review);
    // Stores the whole Result, so a failed review stays next to its context and the others can
    // still be confirmed.
    report.push_back(ContextRemovalReview{context, std::move(answer)});
  }
  co_return report;
}

// [SECTION] Team access jobs

bool binding_grants(const ReaderBinding& binding, const HistorySubject& subject) {
  // All three parts of the role reference must match. A ClusterRole that has the reader Role's
  // name does not count.
  if (binding.role_kind != "Role" || binding.role_name != reader_role ||
      binding.role_api_group != rbac_group) {
    return false;
  }
  for (const auto& held : binding.subjects) {
    // Compares kind, name and namespace together, so ServiceAccount "ci" in namespace "a" does not
    // match "ci" in namespace "b".
    if (held == subject) return true;
  }
  return false;
}

boost::asio::awaitable<Result<std::vector<ReaderEntry>>> team_readers_job(TeamAccessOperations ops,
                                                                          std::string context) {
  // Passes a copy, because the context is used again once the client is known to work.
  auto check = client_error(context);
  auto error = co_await std::move(check);
  if (error) co_return fail(std::move(*error));
  auto list = ops.list_readers(std::move(context));
  auto readers = co_await std::move(list);
  co_return readers;
}

// Checks the client, derives the name, looks for an older grant, then creates. Creating comes
// before reading the current name, so the cluster decides whether that name is free and no
// separate check can go stale in between.
boost::asio::awaitable<TeamAccessChange> team_grant_job(TeamAccessOperations ops,
                                                        std::string context,
                                                        HistorySubject subject) {
  using Change = TeamAccessChange;
  auto check = client_error(context);
  auto error = co_await std::move(check);
  if (error) co_return Change{Change::Failed{std::move(*error)}};
  auto name = ops.binding_name(subject);
  if (!name) co_return Change{Change::Failed{std::move(name.error())}};
  const std::string binding = std::move(*name);
  platform::log::log_info(access_log_target, "Giving {} {} access to the history in '{}'",
                          subject_kind_name(subject.kind), subject.name, context);
  // A grant made under the older name still counts as given.
  if (auto legacy = ops.legacy_binding_name ? ops.legacy_binding_name(subject) : std::nullopt) {
    auto read_legacy = ops.read_binding(context, *legacy);
    auto old = co_await std::move(read_legacy);
    // An older binding that can't be read, or that doesn't grant this subject, doesn't end the
    // job; the grant goes on under the current name.
    if (old && binding_grants(*old, subject)) co_return Change{Change::AlreadyGranted{*legacy}};
  }

  auto create = ops.create_binding(context, subject, binding);
  const BindingCreate created = co_await std::move(create);
  switch (created.outcome) {
    case BindingCreate::Outcome::Created:
      co_return Change{Change::Granted{binding}};
    case BindingCreate::Outcome::Failed:
      co_return Change{
          Change::Failed{"Could not create the RoleBinding " + binding + ": " + created.text}};
    case BindingCreate::Outcome::Exists:
      break;
  }
  // The name is taken: it counts as this grant only when it really is one.
  auto read = ops.read_binding(context, binding);
  auto existing = co_await std::move(read);
  if (!existing) {
    co_return Change{
        Change::Failed{"Could not read the RoleBinding " + binding + ": " + existing.error()}};
  }
  if (binding_grants(*existing, subject)) co_return Change{Change::AlreadyGranted{binding}};
  // The binding exists but has another role or lacks this subject. It is left unchanged and its
  // name is reported.
  co_return Change{Change::NameTaken{binding}};
}

boost::asio::awaitable<TeamAccessChange> team_revoke_job(TeamAccessOperations ops,
                                                         std::string context, std::string binding) {
  using Change = TeamAccessChange;
  auto check = client_error(context);
  auto error = co_await std::move(check);
  if (error) co_return Change{Change::Failed{std::move(*error)}};
  platform::log::log_info(access_log_target, "Removing history access {} in '{}'", binding,
                          context);
  // The binding name is copied here because the Removed answer still needs it.
  auto remove = ops.remove_reader(std::move(context), binding);
  auto removed = co_await std::move(remove);
  if (!removed) co_return Change{Change::Failed{std::move(removed.error())}};
  co_return Change{Change::Removed{std::move(binding)}};
}

// Builds the text without awaiting anything, from the same subject conversion that create_binding
// uses.
std::string reader_binding_yaml(const HistorySubject& subject) {
  return core::history_reader_binding_yaml(core_subject(subject));
}

}  // namespace tarvelin::app

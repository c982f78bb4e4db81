/*
 * Runs the collector and team access jobs as coroutines over a set of replaceable operations, and
 * turns what each operation answers into report lines or a single change result. The collector
 * jobs go through their contexts in order, and a failed context adds its error without stopping
 * the ones after it. The team access jobs act on one context, check first that its client can be
 * had, and end at the first failure. The operation sets built here answer with a translated
 * sentence instead of touching a cluster.
 */
#include "app/shell/jobs_collector.hpp"

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace {

constexpr std::string_view access_log_target = "tarvelin_core::history_access";
constexpr std::string_view reader_role = "tarvelin-history-reader";
constexpr std::string_view rbac_group = "rbac.authorization.k8s.io";

using Line = CollectorJobLine;

// Stand-ins for the operations this build does not hold yet: each answers
// with the same translated sentence.
template <class T>
boost::asio::awaitable<Result<T>> unavailable(std::string text) {
  // The text is taken by value so that the coroutine's frame owns it; a reference could dangle by
  // the time the awaitable is run.
  co_return fail(std::move(text));
}

// BindingCreate carries its own outcome instead of being a Result, so the failure has to be put in
// as Outcome::Failed with the text beside it.
boost::asio::awaitable<BindingCreate> create_unavailable(std::string text) {
  co_return BindingCreate{BindingCreate::Outcome::Failed, std::move(text)};
}

// Gets the context's client only to report its failure as the job's answer;
// the operations get the client from the same cache.
boost::asio::awaitable<std::optional<std::string>> client_error(std::string context) {
  auto get = core::client_for_context(std::move(context));
  auto client = co_await std::move(get);
  if (!client) co_return std::move(client.error());
  // Empty means the client was obtained; callers treat any value as the reason to stop.
  co_return std::nullopt;
}

}  // namespace

std::string_view subject_kind_name(HistorySubject::Kind kind) {
  switch (kind) {
    case HistorySubject::Kind::User:
      return "User";
    case HistorySubject::Kind::Group:
      return "Group";
    case HistorySubject::Kind::ServiceAccount:
      return "ServiceAccount";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "User";
}

CollectorOperations collector_operations(Language language) {
  // Translated once, here, and copied into every lambda, since the operations outlive this call. A
  // later change of language does not reach operations already made.
  const std::string text = tr_owned(language, "shellOperationUnavailable");
  CollectorOperations ops;
  ops.read_state = [text](std::string) { return unavailable<std::optional<std::string>>(text); };
  ops.install = [text](std::string, CollectorInstallOptions) {
    return unavailable<std::string>(text);
  };
  ops.remove = [text](std::string) { return unavailable<std::string>(text); };
  ops.review = [text](std::string) { return unavailable<CollectorRemovalReview>(text); };
  return ops;
}

TeamAccessOperations team_access_operations(Language language) {
  const std::string text = tr_owned(language, "shellOperationUnavailable");
  TeamAccessOperations ops;
  ops.list_readers = [text](std::string) { return unavailable<std::vector<ReaderEntry>>(text); };
  // The one operation that answers directly instead of through an awaitable. With this set,
  // team_grant_job gets past the client check, fails here and reports the text without trying to
  // create anything.
  ops.binding_name = [text](const HistorySubject&) -> Result<std::string> { return fail(text); };
  ops.create_binding = [text](std::string, HistorySubject, std::string) {
    return create_unavailable(text);
  };
  ops.read_binding = [text](std::string, std::string) { return unavailable<ReaderBinding>(text); };
  ops.remove_reader = [text](std::string, std::string) { return unavailable<void>(text); };
  return ops;
}

// [SECTION] Collector jobs: contexts one after another, one line each.

boost::asio::awaitable<CollectorJobReport> collector_state_job(CollectorOperations ops,
                                                               std::vector<std::string> contexts) {
  // One line per context, in the order given. If a's read fails, b has a state and c has none, the
  // report is Error, Ready for b, Absent for c. The Error line holds only the text, not the
  // context's name.
  CollectorJobReport report;
  for (const auto& context : contexts) {
    auto read = ops.read_state(context);
    auto state = co_await std::move(read);
    if (!state) {
      report.push_back(Line{Line::Error{std::move(state.error())}});
    } else if (*state) {
      // The first star unwraps the Result, the second the optional inside it; both were checked by
      // the branches above.
      report.push_back(Line{Line::Ready{context, std::move(**state)}});
    } else {
      report.push_back(Line{Line::Absent{context}});
    }
  }
  co_return report;
}

boost::asio::awaitable<CollectorJobReport> collector_install_job(CollectorOperations ops,
                                                                 std::vector<std::string> contexts,
                                                                 CollectorInstallOptions options) {
  // A context adds one or two lines, so a line's position does not tell its context. With a
  // failing to install and b installed and read back, the report is Error, Installed, Detail.
  CollectorJobReport report;
  for (const auto& context : contexts) {
    // The options are copied for each context because the next one needs them again.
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

boost::asio::awaitable<CollectorJobReport> collector_remove_job(CollectorOperations ops,
                                                                std::vector<std::string> contexts) {
  CollectorJobReport report;
  for (const auto& context : contexts) {
    auto remove = ops.remove(context);
    auto removed = co_await std::move(remove);
    if (!removed) {
      report.push_back(Line{Line::Error{std::move(removed.error())}});
    } else if (removed->empty()) {
      // A removal that succeeds with an empty text is reported as nothing having been installed
      // there; any other text goes into the Removed line.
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
    // The whole Result is stored, error included, so a failed review stays tied to its context and
    // the report has exactly one entry per context.
    report.push_back(ContextRemovalReview{context, std::move(answer)});
  }
  co_return report;
}

// [SECTION] Team access jobs

bool binding_grants(const ReaderBinding& binding, const HistorySubject& subject) {
  // All three parts of the role reference must match exactly: a ClusterRole with the same name
  // does not count as the reader role.
  if (binding.role_kind != "Role" || binding.role_name != reader_role ||
      binding.role_api_group != rbac_group) {
    return false;
  }
  // One equal subject is enough; others held by the same binding make no difference.
  for (const auto& held : binding.subjects) {
    if (held == subject) return true;
  }
  return false;
}

boost::asio::awaitable<Result<std::vector<ReaderEntry>>> team_readers_job(TeamAccessOperations ops,
                                                                          std::string context) {
  auto check = client_error(context);
  auto error = co_await std::move(check);
  if (error) co_return fail(std::move(*error));
  auto list = ops.list_readers(std::move(context));
  auto readers = co_await std::move(list);
  // Passed on as it came, whether it holds the list or the operation's error.
  co_return readers;
}

boost::asio::awaitable<TeamAccessChange> team_grant_job(TeamAccessOperations ops,
                                                        std::string context,
                                                        HistorySubject subject) {
  using Change = TeamAccessChange;
  // The context is copied here because the log line and the later operations still need it.
  auto check = client_error(context);
  auto error = co_await std::move(check);
  if (error) co_return Change{Change::Failed{std::move(*error)}};
  auto name = ops.binding_name(subject);
  if (!name) co_return Change{Change::Failed{std::move(name.error())}};
  const std::string binding = std::move(*name);
  platform::log::log_info(access_log_target, "Giving {} {} access to the history in '{}'",
                          subject_kind_name(subject.kind), subject.name, context);

  // Creating comes first and the existing binding is read only when the name turns out to be
  // taken. Looking first would leave a gap in which someone else could create it.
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
  // If the existing binding refers to the reader role and lists this subject, the grant is already
  // there. If it lists only another subject or refers to another role, the answer is NameTaken and
  // the binding is left as it is.
  if (binding_grants(*existing, subject)) co_return Change{Change::AlreadyGranted{binding}};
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
  // This is the last use of the context, so it is moved; the log line above has to come before it.
  // The binding name is copied, since the Removed answer still carries it.
  auto remove = ops.remove_reader(std::move(context), binding);
  auto removed = co_await std::move(remove);
  if (!removed) co_return Change{Change::Failed{std::move(removed.error())}};
  co_return Change{Change::Removed{std::move(binding)}};
}

}  // namespace tarvelin::app

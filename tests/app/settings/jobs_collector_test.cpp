// The collector and team-access jobs over operation tables that answer per
// context, with the real client cache reading a kubeconfig for the team jobs.
#include "app/settings/jobs_collector.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::app {
namespace {

using Line = CollectorJobLine;
using Change = TeamAccessChange;
using Contexts = std::vector<std::string>;

// Wraps a ready value in a coroutine. The value is taken by copy because the coroutine runs when
// it is awaited, after the caller's argument may be gone.
template <class T>
boost::asio::awaitable<Result<T>> answer(Result<T> value) {
  co_return value;
}

// Answers by context from fixed tables; counts the calls.
struct ScriptedCluster {
  // Three answers are possible: an error when the state cannot be read, an empty optional when
  // there is no collector, and a text describing its state.
  std::map<std::string, Result<std::optional<std::string>>> states;
  std::map<std::string, Result<std::string>> installs;
  std::map<std::string, Result<std::string>> removals;
  std::map<std::string, Result<CollectorRemovalReview>> reviews;
  std::vector<std::string> calls;

  // The functions refer back to this object, so it must outlive the jobs that use them. A context
  // without an entry makes at() throw, so an unexpected call does not pass unnoticed.
  CollectorOperations operations() {
    CollectorOperations ops;
    ops.read_state = [this](std::string c) {
      calls.push_back("state " + c);
      return answer(states.at(c));
    };
    ops.install = [this](std::string c, CollectorInstallOptions o) {
      calls.push_back("install " + c + (o.keep_logs ? " keep-logs" : "") +
                      (o.image ? " " + *o.image : ""));
      return answer(installs.at(c));
    };
    ops.remove = [this](std::string c, CollectorRemovalReview confirmed) {
      // The number of entries is recorded to show that the confirmed review reached the removal.
      calls.push_back("remove " + c + " " + std::to_string(confirmed.entries.size()));
      return answer(removals.at(c));
    };
    ops.review = [this](std::string c) {
      calls.push_back("review " + c);
      return answer(reviews.at(c));
    };
    return ops;
  }
};

class CollectorJobs : public test::AccessTest {
 protected:
  ScriptedCluster cluster_;
};

// The text decides between two of the lines: "3/4" gives Ready, while a sentence about a waiting
// container gives Waiting. An error in "b" does not stop "c" and "d".
TEST_F(CollectorJobs, StateJobGivesOneLinePerContextInOrder) {
  cluster_.states = {{"a", std::optional<std::string>("3/4")},
                     {"b", fail("Could not read the collector's state: timeout")},
                     {"c", std::optional<std::string>()},
                     {"d", std::optional<std::string>("p/scanner is waiting: ImagePullBackOff")}};
  auto report = run(collector_state_job(cluster_.operations(), {"a", "b", "c", "d"}));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (CollectorJobReport{
                         Line{Line::Ready{"a", "3/4"}},
                         Line{Line::Error{"Could not read the collector's state: timeout"}},
                         Line{Line::Absent{"c"}},
                         Line{Line::Waiting{"d", "p/scanner is waiting: ImagePullBackOff"}}}));
  auto empty = run(collector_state_job(cluster_.operations(), {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// For "a" the state follows as a Detail line. For "b" the install failed, so no state is asked
// for. For "c" the install worked but the state read failed, and that failure adds no line of its
// own.
TEST_F(CollectorJobs, InstallReadsTheStateOnlyAfterASuccess) {
  cluster_.installs = {{"a", std::string("Deployment tarvelin-collector")},
                       {"b", fail("This cluster does not know about apps/v1.")},
                       {"c", std::string("Service tarvelin-bridge")}};
  cluster_.states = {{"a", std::optional<std::string>("1/4")}, {"c", fail("state read failed")}};
  CollectorInstallOptions options;
  options.image = "registry.example/collector:1";
  options.keep_logs = true;
  auto report = run(collector_install_job(cluster_.operations(), {"a", "b", "c"}, options));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report,
            (CollectorJobReport{Line{Line::Installed{"a", "Deployment tarvelin-collector"}},
                                Line{Line::Detail{"1/4"}},
                                Line{Line::Error{"This cluster does not know about apps/v1."}},
                                Line{Line::Installed{"c", "Service tarvelin-bridge"}}}));
  // The order of calls also shows that one context is finished, state included, before the next
  // begins.
  EXPECT_EQ(cluster_.calls,
            (Contexts{"install a keep-logs registry.example/collector:1", "state a",
                      "install b keep-logs registry.example/collector:1",
                      "install c keep-logs registry.example/collector:1", "state c"}));
}

TEST_F(CollectorJobs, RemovalAndReview) {
  // An empty text from a successful removal means there was nothing to delete, and the job reports
  // it as Absent.
  cluster_.removals = {{"a", std::string("Namespace tarvelin, RoleBinding r")},
                       {"b", std::string()},
                       {"c", fail("Could not delete the namespace: forbidden")}};
  CollectorRemovalReview two;
  two.entries = {{"Namespace", "tarvelin", "", "v1", "u1"}, {"RoleBinding", "r", "", "", "u2"}};
  auto removed =
      run(collector_remove_job(cluster_.operations(), {{"a", two}, {"b", {}}, {"c", {}}}));
  ASSERT_TRUE(removed);
  // The review for "a" has two entries and the others have none, so each context was given its own
  // review.
  EXPECT_EQ(cluster_.calls, (Contexts{"remove a 2", "remove b 0", "remove c 0"}));
  EXPECT_EQ(*removed,
            (CollectorJobReport{Line{Line::Removed{"a", "Namespace tarvelin, RoleBinding r"}},
                                Line{Line::Absent{"b"}},
                                Line{Line::Error{"Could not delete the namespace: forbidden"}}}));

  CollectorRemovalReview review;
  review.entries = {{"PersistentVolumeClaim", "data-tarvelin-postgres-0", "10Gi", "v1", "u3"}};
  cluster_.reviews = {{"a", review}, {"b", fail("Could not read the history volume: x")}};
  auto reviewed = run(collector_review_job(cluster_.operations(), {"a", "b"}));
  ASSERT_TRUE(reviewed);
  // A failed review is kept beside the name of its context instead of ending the job for the
  // others.
  EXPECT_EQ(*reviewed, (RemovalReviewReport{{"a", review},
                                            {"b", fail("Could not read the history volume: x")}}));
}

// The operations of this build, against the fake cluster.
class CollectorJobsOnCluster : public test::AccessTest {
 protected:
  void SetUp() override { write_kubeconfig({test::context_on("c", fake)}, "c"); }
  test::FakeKube fake;
};

// Walks one cluster through the whole life of the collector: absent, installed, reviewed, removed,
// and absent again. Each step relies on what the one before left in the fake cluster.
TEST_F(CollectorJobsOnCluster, StateInstallReviewAndRemoval) {
  const CollectorOperations ops = collector_operations();
  auto before = run(collector_state_job(ops, {"c"}));
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (CollectorJobReport{Line{Line::Absent{"c"}}}));

  CollectorInstallOptions options;
  options.keep_logs = true;
  auto installed = run(collector_install_job(ops, {"c"}, options));
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->size(), 2u);
  const auto* line = std::get_if<Line::Installed>(&(*installed)[0].value);
  ASSERT_NE(line, nullptr);
  EXPECT_NE(line->applied.find("Deployment tarvelin-scanner-logs"), std::string::npos);
  // In the install job the count comes back as a Detail line, where the state job would turn such
  // a text into Ready.
  EXPECT_EQ((*installed)[1], (Line{Line::Detail{"0/4"}}));

  auto reviewed = run(collector_review_job(ops, {"c"}));
  ASSERT_TRUE(reviewed);
  ASSERT_EQ(reviewed->size(), 1u);
  ASSERT_TRUE((*reviewed)[0].review);
  EXPECT_FALSE((*reviewed)[0].review->namespace_kept);
  // The namespace is the last entry of the review, and the removal further down reports it last as
  // well.
  const RemovalReviewEntry& last = (*reviewed)[0].review->entries.back();
  EXPECT_EQ(last.kind + " " + last.name, "Namespace tarvelin");
  EXPECT_FALSE(last.uid.empty());

  // The removal is given the review just read, including the uid of each entry, and not merely the
  // context name.
  auto removed = run(collector_remove_job(ops, {{"c", *(*reviewed)[0].review}}));
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->size(), 1u);
  const auto* gone = std::get_if<Line::Removed>(&(*removed)[0].value);
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->removed.ends_with("Namespace tarvelin")) << gone->removed;
  // Repeating the removal with the same, now outdated, review is no error: it finds nothing and
  // reports Absent.
  auto after = run(collector_remove_job(ops, {{"c", *(*reviewed)[0].review}}));
  EXPECT_EQ(*after, (CollectorJobReport{Line{Line::Absent{"c"}}}));
}

// [SECTION] Team access

const HistorySubject alice{HistorySubject::Kind::User, "alice", ""};

// Builds a binding to the reader role, so that the cases below differ in their subjects alone.
ReaderBinding reader_binding(std::vector<HistorySubject> subjects) {
  return ReaderBinding{"Role", "tarvelin-history-reader", "rbac.authorization.k8s.io",
                       std::move(subjects)};
}

// A binding counts when it points at the Role with the reader's name and one of its subjects
// matches in kind, name and namespace. Further subjects do no harm. A ClusterRole of the same name
// does not count.
TEST(TeamAccessRules, ABindingGrantsOnlyTheReaderRoleToTheSameSubject) {
  const struct {
    const char* name;
    ReaderBinding binding;
    HistorySubject subject;
    bool grants;
  } cases[] = {
      {"same subject", reader_binding({alice}), alice, true},
      {"among others", reader_binding({{HistorySubject::Kind::Group, "ops", ""}, alice}), alice,
       true},
      {"other name", reader_binding({{HistorySubject::Kind::User, "bob", ""}}), alice, false},
      {"same name, other kind", reader_binding({{HistorySubject::Kind::Group, "alice", ""}}), alice,
       false},
      {"service account namespace differs",
       reader_binding({{HistorySubject::Kind::ServiceAccount, "ci", "build"}}),
       {HistorySubject::Kind::ServiceAccount, "ci", "deploy"},
       false},
      {"other role", ReaderBinding{"Role", "admin", "rbac.authorization.k8s.io", {alice}}, alice,
       false},
      {"cluster role",
       ReaderBinding{
           "ClusterRole", "tarvelin-history-reader", "rbac.authorization.k8s.io", {alice}},
       alice, false},
      {"no subjects", reader_binding({}), alice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binding_grants(c.binding, c.subject), c.grants);
  }
}

class TeamJobs : public test::AccessTest {
 protected:
  // The jobs need a context from which a client can be made, but the scripted operations never use
  // it, so the cluster may be unreachable.
  void SetUp() override { write_kubeconfig({test::unreachable_context("dev")}, "dev"); }

  // The functions read the fixture's members when they are called, so a test can change an answer
  // and run the next job against it.
  TeamAccessOperations operations() {
    TeamAccessOperations ops;
    ops.list_readers = [](std::string) {
      return answer(Result<std::vector<ReaderEntry>>(std::vector<ReaderEntry>{{"b1", {alice}}}));
    };
    ops.binding_name = [](const HistorySubject& s) -> Result<std::string> {
      return "tarvelin-history-reader-" + s.name;
    };
    ops.create_binding = [this](std::string, HistorySubject, std::string) {
      return created(create_);
    };
    ops.read_binding = [this](std::string, std::string) { return answer(existing_); };
    ops.remove_reader = [this](std::string, std::string) { return answer(removal_); };
    return ops;
  }

  // The outcome of a create is not a Result, so answer() does not fit and this wrapper takes its
  // place.
  static boost::asio::awaitable<BindingCreate> created(BindingCreate value) { co_return value; }

  BindingCreate create_{BindingCreate::Outcome::Created, ""};
  Result<ReaderBinding> existing_ = reader_binding({alice});
  // Success by default; a test assigns an error to make the removal fail.
  Result<void> removal_;
};

// The job first tries to create the binding. If the name exists, it reads the binding and compares
// subjects: alice gives AlreadyGranted, bob gives NameTaken, and a failed read gives Failed. Both
// failure texts name the binding before the cause.
TEST_F(TeamJobs, GrantOutcomes) {
  const std::string name = "tarvelin-history-reader-alice";
  const struct {
    const char* name;
    BindingCreate create;
    Result<ReaderBinding> existing;
    Change expected;
  } cases[] = {
      {"created",
       {BindingCreate::Outcome::Created, ""},
       reader_binding({}),
       Change{Change::Granted{name}}},
      {"exists for the same subject",
       {BindingCreate::Outcome::Exists, ""},
       reader_binding({alice}),
       Change{Change::AlreadyGranted{name}}},
      {"exists for someone else",
       {BindingCreate::Outcome::Exists, ""},
       reader_binding({{HistorySubject::Kind::User, "bob", ""}}),
       Change{Change::NameTaken{name}}},
      {"exists, unreadable",
       {BindingCreate::Outcome::Exists, ""},
       fail("forbidden (HTTP 403)"),
       Change{Change::Failed{"Could not read the RoleBinding " + name + ": forbidden (HTTP 403)"}}},
      {"create refused",
       {BindingCreate::Outcome::Failed, "namespaces \"tarvelin\" not found (HTTP 404)"},
       reader_binding({}),
       Change{Change::Failed{"Could not create the RoleBinding " + name +
                             ": namespaces \"tarvelin\" not found (HTTP 404)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_ = c.create;
    existing_ = c.existing;
    auto change = run(team_grant_job(operations(), "dev", alice));
    // The job itself succeeds even when the grant does not; a refusal is carried inside the
    // change.
    ASSERT_TRUE(change);
    EXPECT_EQ(*change, c.expected);
  }
}

TEST_F(TeamJobs, RevokeAndReaders) {
  auto revoked = run(team_revoke_job(operations(), "dev", "b1"));
  ASSERT_TRUE(revoked);
  EXPECT_EQ(*revoked, (Change{Change::Removed{"b1"}}));
  removal_ =
      fail("The RoleBinding b1 does not point at the Role tarvelin-history-reader: left alone");
  revoked = run(team_revoke_job(operations(), "dev", "b1"));
  ASSERT_TRUE(revoked);
  // The removal's text is passed on as it is, without the prefix that a failed grant puts in
  // front.
  EXPECT_EQ(*revoked, (Change{Change::Failed{removal_.error()}}));

  // block_on hands the job's own Result back as its answer.
  auto readers = run(team_readers_job(operations(), "dev"));
  ASSERT_TRUE(readers);
  EXPECT_EQ(*readers, (std::vector<ReaderEntry>{{"b1", {alice}}}));
}

// The jobs report a missing client in two ways. The readers job fails as a whole, while grant and
// revoke succeed as jobs and carry the same text in a Failed change.
TEST_F(TeamJobs, AContextWithoutAClientEndsEveryTeamJobWithTheClientsText) {
  auto readers = run(team_readers_job(operations(), "missing"));
  ASSERT_FALSE(readers);
  EXPECT_TRUE(readers.error().starts_with("Failed to load config for context 'missing': "))
      << readers.error();
  auto grant = run(team_grant_job(operations(), "missing", alice));
  ASSERT_TRUE(grant);
  EXPECT_EQ(*grant, (Change{Change::Failed{readers.error()}}));
  auto revoke = run(team_revoke_job(operations(), "missing", "b1"));
  ASSERT_TRUE(revoke);
  EXPECT_EQ(*revoke, (Change{Change::Failed{readers.error()}}));
}

class TeamJobsOnCluster : public test::AccessTest {
 protected:
  void SetUp() override { write_kubeconfig({test::context_on("c", fake)}, "c"); }
  test::FakeKube fake;
};

// Runs the real operations against one fake cluster, so the later counts depend on the earlier
// grants and revokes.
TEST_F(TeamJobsOnCluster, GrantListAndRevokeRoundTrip) {
  const TeamAccessOperations ops = team_access_operations();
  const HistorySubject sa{HistorySubject::Kind::ServiceAccount, "grafana", "monitoring"};
  auto empty = run(team_readers_job(ops, "c"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string alice_binding = ops.binding_name(alice).value();
  const std::string sa_binding = ops.binding_name(sa).value();
  EXPECT_EQ(run(team_grant_job(ops, "c", alice)).value(), (Change{Change::Granted{alice_binding}}));
  // The same grant again finds its own binding under that name and changes nothing, so the count
  // of three below still holds.
  EXPECT_EQ(run(team_grant_job(ops, "c", alice)).value(),
            (Change{Change::AlreadyGranted{alice_binding}}));
  EXPECT_EQ(run(team_grant_job(ops, "c", sa)).value(), (Change{Change::Granted{sa_binding}}));
  // A user whose name reads like the service account's slug gets its own binding.
  const HistorySubject lookalike{HistorySubject::Kind::User, "sa-monitoring-grafana", ""};
  EXPECT_EQ(run(team_grant_job(ops, "c", lookalike)).value(),
            (Change{Change::Granted{ops.binding_name(lookalike).value()}}));

  auto readers = run(team_readers_job(ops, "c"));
  ASSERT_TRUE(readers);
  // Three bindings: alice, the service account and the lookalike. The repeated grant added none.
  EXPECT_EQ(readers->size(), 3u);

  EXPECT_EQ(run(team_revoke_job(ops, "c", alice_binding)).value(),
            (Change{Change::Removed{alice_binding}}));
  readers = run(team_readers_job(ops, "c"));
  ASSERT_TRUE(readers);
  // Revoking by binding name removed alice's entry and left the other two.
  EXPECT_EQ(readers->size(), 2u);

  // From here the fake refuses to create role bindings. The message given here is what must appear
  // after the job's own prefix.
  fake.fail("POST", "rolebindings", 403, "Forbidden", "rolebindings is forbidden");
  const HistorySubject devs{HistorySubject::Kind::Group, "devs", ""};
  EXPECT_EQ(
      run(team_grant_job(ops, "c", devs)).value(),
      (Change{Change::Failed{"Could not create the RoleBinding " + ops.binding_name(devs).value() +
                             ": rolebindings is forbidden"}}));
}

}  // namespace
}  // namespace tarvelin::app

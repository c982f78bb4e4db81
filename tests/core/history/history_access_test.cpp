// g++ 12 reads the inactive members of the verdict variants in the case
// table below as maybe uninitialised once their copies are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/history/history_access.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cluster/k8s_client.hpp"
#include "platform/kube/requests.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using P = HistoryPermission;

// [SECTION] Binding names

TEST(ReaderBindingNames, FollowTheSubjectAndHashWhatTheSlugCannotKeep) {
  // The prefix is 24 characters long. With at most 30 characters of slug, one dash and 8 hex
  // digits, a name tops out at 24 + 30 + 1 + 8 = 63, the limit checked in the loop below.
  const std::string prefix = "tarvelin-history-reader-";
  struct Case {
    TeamSubject subject;
    std::string name;  // "#" stands for the 8 hex digits
  };
  // The longest slug that is kept whole, so one more letter shows where the cut falls.
  const std::string thirty(30, 'a');
  const Case cases[] = {
      {{SubjectKind::User, "alice", ""}, prefix + "alice-#"},
      {{SubjectKind::User, "Alice", ""}, prefix + "alice-#"},
      {{SubjectKind::Group, "devs", ""}, prefix + "group-devs-#"},
      {{SubjectKind::ServiceAccount, "grafana", "monitoring"}, prefix + "sa-monitoring-grafana-#"},
      {{SubjectKind::User, "jane.doe", ""}, prefix + "jane-doe-#"},
      {{SubjectKind::User, "ops-", ""}, prefix + "ops-#"},
      {{SubjectKind::User, thirty, ""}, prefix + thirty + "-#"},
      {{SubjectKind::User, thirty + "b", ""}, prefix + thirty + "-#"},
      {{SubjectKind::User, std::string(29, 'a') + ".b", ""}, prefix + std::string(29, 'a') + "-#"},
      {{SubjectKind::User, "???", ""}, prefix + "#"},
      {{SubjectKind::User, "a--b", ""}, prefix + "a-b-#"},
      {{SubjectKind::User, "a-b", ""}, prefix + "a-b-#"},
      {{SubjectKind::User, "group-devs", ""}, prefix + "group-devs-#"},
      {{SubjectKind::User, "jürgen", ""}, prefix + "j-rgen-#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject.name);
    const std::string name = history_reader_binding_name(c.subject);
    // 63 is the length of a DNS label, tighter than what Kubernetes allows for most object names.
    EXPECT_LE(name.size(), 63u);
    const auto hash = c.name.find('#');
    if (hash == std::string::npos) {
      EXPECT_EQ(name, c.name);
      continue;
    }
    // One "#" gives way to 8 digits, hence 7 more characters. This stops the test on a mismatch,
    // because the two checks after it cut the name at the position of the "#".
    ASSERT_EQ(name.size(), c.name.size() + 7);
    EXPECT_EQ(name.substr(0, hash), c.name.substr(0, hash));
    // The "#" ends its pattern, so the rest of the name is the suffix. Together with the length
    // check this means exactly 8 lowercase hex digits.
    EXPECT_EQ(name.substr(hash).find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // 31 letters: cut to 30, then the dash and the suffix.
  EXPECT_EQ(history_reader_binding_name({SubjectKind::User, thirty + "b", ""}).size(), 63u);
  // User alice keeps a name of its own beside User Alice, and User
  // group-admins beside Group admins.
  EXPECT_NE(history_reader_binding_name({SubjectKind::User, "Alice", ""}),
            history_reader_binding_name({SubjectKind::User, "alice", ""}));
  // Both subjects slug to "group-admins", so the digits must depend on the kind as well as on the
  // name.
  EXPECT_NE(history_reader_binding_name({SubjectKind::User, "group-admins", ""}),
            history_reader_binding_name({SubjectKind::Group, "admins", ""}));
  // The names of earlier versions, where they had no digits.
  EXPECT_EQ(legacy_reader_binding_name({SubjectKind::Group, "devs", ""}), prefix + "group-devs");
  // Lowered, this name would be the hashless name of user alice, a different subject. No legacy
  // name is returned, so a lookup by it cannot take one user's grant for the other's.
  EXPECT_EQ(legacy_reader_binding_name({SubjectKind::User, "Alice", ""}), std::nullopt);
}

TEST(ReaderBindingNames, HexString) {
  // 0x00 and 0x0f show that a leading zero is kept, 0xa0 and 0xff that bytes with the high bit set
  // still give two digits.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_string(bytes), "000fa0ff");
  EXPECT_EQ(hex_string({}), "");
}

TEST(ReaderBindings, TheBindingAndItsReviewText) {
  const TeamSubject sa{SubjectKind::ServiceAccount, "grafana", "monitoring"};
  const json binding = history_reader_binding(sa);
  EXPECT_EQ(binding["metadata"]["namespace"], "tarvelin");
  EXPECT_EQ(binding["metadata"]["labels"]["app.kubernetes.io/part-of"], "tarvelin");
  EXPECT_EQ(binding["metadata"]["labels"]["app.kubernetes.io/managed-by"], "tarvelin");
  // The whole object is compared, so an extra or missing field fails too, while the order of the
  // keys does not matter.
  EXPECT_EQ(binding["roleRef"], json::parse(R"({"apiGroup":"rbac.authorization.k8s.io",
      "kind":"Role","name":"tarvelin-history-reader"})"));
  // A ServiceAccount subject carries its namespace and no apiGroup. The exact comparison would
  // catch either slip.
  EXPECT_EQ(binding["subjects"], json::parse(R"([{"kind":"ServiceAccount","name":"grafana",
      "namespace":"monitoring"}])"));
  const std::string yaml = history_reader_binding_yaml(sa);
  // Only the start is pinned: the two comment lines that tell a reviewer what is granted, followed
  // directly by the manifest's first key.
  EXPECT_TRUE(yaml.starts_with(
      "# Gives ServiceAccount grafana read access to this cluster's history:\n"
      "# every namespace, and the stored logs if log capture is on.\napiVersion: "))
      << yaml;
}

TEST(ReaderBindings, OnlyBindingsOfTheReaderRoleAreListedInNameOrder) {
  // The role name is the same in each binding built here, so the rows below differ in name, role
  // kind and subjects only.
  auto binding = [](const std::string& name, const std::string& role_kind, const json& subjects) {
    return json{{"metadata", {{"name", name}}},
                {"roleRef",
                 {{"apiGroup", "rbac.authorization.k8s.io"},
                  {"kind", role_kind},
                  {"name", "tarvelin-history-reader"}}},
                {"subjects", subjects}};
  };
  const json user = json::array({{{"kind", "User"}, {"name", "u"}}});
  // Given out of order on purpose. The ClusterRole row and the row without a name drop out, which
  // leaves a, a1 and b.
  const std::vector<json> items = {
      binding("tarvelin-history-reader-b", "Role", user),
      binding("tarvelin-history-reader-a1", "Role",
              json::array({{{"kind", "Robot"}, {"name", "r"}}})),
      binding("tarvelin-history-reader-a", "Role", user),
      binding("cluster-wide", "ClusterRole", user),
      binding("", "Role", user),
  };
  const auto readers = collect_reader_bindings(items);
  ASSERT_EQ(readers.size(), 3u);
  EXPECT_EQ(readers[0].name, "tarvelin-history-reader-a");
  EXPECT_EQ(readers[1].name, "tarvelin-history-reader-a1");
  // A subject of an unknown kind is dropped, but its binding stays listed. Otherwise a grant that
  // exists in the cluster would not show up at all.
  EXPECT_TRUE(readers[1].subjects.empty());
  EXPECT_EQ(readers[2].subjects, (std::vector<TeamSubject>{{SubjectKind::User, "u", ""}}));
}

// [SECTION] Verdict

ReviewAnswer yes(P p) { return {p, true}; }
ReviewAnswer no(P p) { return {p, false}; }
// An answer that could not be had: it carries the error text in place of yes or no.
ReviewAnswer broken(P p, std::string text) { return {p, fail(std::move(text))}; }

TEST(AccessVerdict, FoldsPresenceAndAnswers) {
  using A = HistoryAccess;
  struct Case {
    const char* name;
    CollectorPresence presence;
    std::vector<ReviewAnswer> answers;
    HistoryAccess verdict;
  };
  std::vector<Case> cases;
  // Presence is looked at first. With no collector, neither the failed nor the denied answer
  // matters.
  cases.push_back({"absent beats failures",
                   CollectorPresence::Absent,
                   {broken(P::Token, "x"), no(P::Pods)},
                   {A::Absent{}}});
  // Unknown presence does not block access: the answers alone decide.
  cases.push_back({"unknown presence, all allowed",
                   CollectorPresence::Unknown,
                   {yes(P::Token), yes(P::Pods), yes(P::Forward), yes(P::Forward)},
                   {A::Allowed{}}});
  // Forward takes two answers, one for get and one for create, and a single no among them denies
  // it.
  cases.push_back({"create denied",
                   CollectorPresence::Present,
                   {yes(P::Token), yes(P::Pods), yes(P::Forward), no(P::Forward)},
                   {A::Denied{{P::Forward}}}});
  // Forward is refused twice but named once in the verdict.
  cases.push_back({"nothing allowed",
                   CollectorPresence::Present,
                   {no(P::Token), no(P::Pods), no(P::Forward), no(P::Forward)},
                   {A::Denied{{P::Token, P::Pods, P::Forward}}}});
  // With a failure among the answers the list of denials would be incomplete, so the verdict is
  // Unknown. Of two failures, the text of the earlier one is kept.
  cases.push_back({"a failure beats a denial",
                   CollectorPresence::Present,
                   {no(P::Token), broken(P::Pods, "first"), broken(P::Forward, "second")},
                   {A::Unknown{"first"}}});
  // Pods was never answered, and silence must not pass for a yes.
  cases.push_back({"no answer at all counts as missing",
                   CollectorPresence::Present,
                   {yes(P::Token), yes(P::Forward)},
                   {A::Denied{{P::Pods}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(access_verdict(c.presence, c.answers), c.verdict);
  }
}

TEST(AccessVerdict, ReviewRequestsMirrorTheReaderRole) {
  // The question names the one Secret. A Role limited to that name would be answered no if the
  // question were about secrets in general.
  EXPECT_EQ(access_review_requests(P::Token),
            (std::vector<ReviewAttributes>{{"get", "secrets", std::nullopt, "tarvelin-bridge"}}));
  // The order matters here: create is the second of the two questions.
  EXPECT_EQ(access_review_requests(P::Forward).size(), 2u);
  EXPECT_EQ(access_review_requests(P::Forward)[1].verb, "create");
}

// [SECTION] Against the fake cluster

class AccessOnCluster : public test::AccessTest {
 protected:
  // The fake is a member, so it is already constructed when this body puts it into the kubeconfig.
  AccessOnCluster() { write_kubeconfig({test::context_on("c", fake)}, "c"); }

  // The Secret is what makes the collector count as present. Tests that skip this call start from
  // a cluster without one.
  void install_secret() {
    fake.add_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "tarvelin"}}}});
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "Secret"},
                     {"metadata", {{"name", "tarvelin-bridge"}, {"namespace", "tarvelin"}}},
                     {"data", {{"token", "dA=="}}}});
  }

  // kubectl's own answer for the same question and the same user.
  bool kubectl_can(const std::vector<std::string>& question, const std::string& as = "") {
    std::vector<std::string> argv{test::find_on_path("kubectl"), "--context=c", "auth", "can-i"};
    argv.insert(argv.end(), question.begin(), question.end());
    argv.push_back("--namespace=tarvelin");
    // Makes kubectl impersonate the user, so the rules are matched against that name and not the
    // one in the kubeconfig.
    if (!as.empty()) argv.push_back("--as=" + as);
    // Both variables point into the test's own directory, so neither the kubeconfig nor kubectl's
    // cache comes from the machine's user.
    const auto answer = test::run_program(
        argv, {"KUBECONFIG=" + kubeconfig_path().string(), "HOME=" + root().string()});
    // Judged by the output, since kubectl exits non-zero for a plain "no" as well as for an error.
    // Any other output fails here instead of passing as a no.
    EXPECT_TRUE(answer.out == "yes\n" || answer.out == "no\n") << answer.out << answer.err;
    return answer.out == "yes\n";
  }

  test::FakeKube fake;
};

TEST_F(AccessOnCluster, AbsentCollectorPresentCollectorAndTheReviews) {
  // With every review answered no, a verdict of Absent can only come from the presence check.
  fake.set_access_review("*", "*", "*", false);
  EXPECT_EQ(run(check_history_access("c")).value(), HistoryAccess{HistoryAccess::Absent{}});

  install_secret();
  // These two rules for one user win over the blanket no set above, which still covers listing
  // pods and creating a port-forward. Forward therefore has one yes and one no, and ends up
  // denied.
  fake.set_access_review_for("fake-user", "get", "secrets", "tarvelin", true);
  fake.set_access_review_for("fake-user", "get", "pods/portforward", "tarvelin", true);
  const auto verdict = run(check_history_access("c"));
  ASSERT_TRUE(verdict);
  EXPECT_EQ(*verdict, (HistoryAccess{HistoryAccess::Denied{{P::Pods, P::Forward}}}));
  // kubectl asks the same server the same four questions and hears the same.
  EXPECT_TRUE(kubectl_can({"get", "secrets/tarvelin-bridge"}));
  EXPECT_FALSE(kubectl_can({"list", "pods"}));
  EXPECT_TRUE(kubectl_can({"get", "pods", "--subresource=portforward"}));
  EXPECT_FALSE(kubectl_can({"create", "pods", "--subresource=portforward"}));

  // Another user, as kubectl impersonates them, has rights of their own.
  fake.set_access_review_for("alice", "*", "*", "tarvelin", true);
  for (const auto& question :
       std::vector<std::vector<std::string>>{{"get", "secrets/tarvelin-bridge"},
                                             {"list", "pods"},
                                             {"create", "pods", "--subresource=portforward"}}) {
    EXPECT_TRUE(kubectl_can(question, "alice"));
  }
  // No rule names bob, so the blanket no applies to him.
  EXPECT_FALSE(kubectl_can({"list", "pods"}, "bob"));
}

TEST_F(AccessOnCluster, TheSecretRefusedFallsBackToTheServiceAndFailuresAreUnknown) {
  install_secret();
  // A 403 says nothing about whether the Secret exists, so the check has to look for another sign
  // of the collector.
  fake.fail("GET", "^/api/v1/namespaces/tarvelin/secrets/tarvelin-bridge$", 403);
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Service"},
                   {"metadata", {{"name", "tarvelin-collector"}, {"namespace", "tarvelin"}}}});
  // No review rule is set in this test, and the fake then answers yes.
  EXPECT_EQ(run(check_history_access("c")).value(), HistoryAccess{HistoryAccess::Allowed{}});

  // Refused on the Secret and no Service: present or unknown, never absent.
  ASSERT_TRUE(fake.remove_object("v1", "Service", "tarvelin", "tarvelin-collector"));
  EXPECT_EQ(run(collector_presence(run(client_for_context("c")).value())),
            CollectorPresence::Unknown);
  EXPECT_EQ(run(check_history_access("c")).value(), HistoryAccess{HistoryAccess::Allowed{}});

  // The presence is still unknown at this point, so the verdict rests on the reviews, and they now
  // fail. The server's own message ends up behind the fixed text.
  fake.fail("POST", "selfsubjectaccessreviews", 500, "InternalError", "etcd is gone");
  const auto verdict = run(check_history_access("c")).value();
  EXPECT_EQ(verdict, (HistoryAccess{HistoryAccess::Unknown{
                         "Could not ask the cluster for your permissions: etcd is gone"}}));
}

TEST_F(AccessOnCluster, StoredAnswersAreReusedUntilForgottenOrTheKubeconfigChanges) {
  install_secret();
  // Counts over all requests recorded so far. The log is not cleared in this test, so the totals
  // run 4, 4, 8, 12.
  const auto reviews = [&] {
    int n = 0;
    for (const auto& r : fake.requests()) n += r.path.ends_with("selfsubjectaccessreviews");
    return n;
  };
  EXPECT_EQ(run(cached_history_access("c")).value(), HistoryAccess{HistoryAccess::Allowed{}});
  // One review each for Token and Pods, two for Forward.
  EXPECT_EQ(reviews(), 4);
  EXPECT_EQ(run(cached_history_access("c")).value(), HistoryAccess{HistoryAccess::Allowed{}});
  EXPECT_EQ(reviews(), 4);
  // Without this the stored Allowed would be returned again and the new rule would go unseen.
  forget_access_answer("c");
  fake.set_access_review("list", "pods", "*", false);
  EXPECT_EQ(run(cached_history_access("c")).value(),
            (HistoryAccess{HistoryAccess::Denied{{P::Pods}}}));
  EXPECT_EQ(reviews(), 8);
  // A new kubeconfig may be another user: the stored answer is not theirs.
  write_kubeconfig({test::context_on("c", fake)}, "c");
  // Flipped back so that a leftover Denied would show in the verdict, not just in the count.
  fake.set_access_review("list", "pods", "*", true);
  EXPECT_EQ(run(cached_history_access("c")).value(), HistoryAccess{HistoryAccess::Allowed{}});
  EXPECT_EQ(reviews(), 12);
}

TEST_F(AccessOnCluster, GrantListAndRemoveRoundTrip) {
  install_secret();
  auto client = run(client_for_context("c")).value();
  const TeamSubject alice{SubjectKind::User, "alice", ""};
  const TeamSubject sa{SubjectKind::ServiceAccount, "grafana", "monitoring"};

  EXPECT_EQ(run(give_history_access(client, alice)).value().outcome, ReaderGrant::Outcome::Created);
  EXPECT_EQ(run(give_history_access(client, alice)).value().outcome, ReaderGrant::Outcome::Exists);
  EXPECT_EQ(run(give_history_access(client, sa)).value().outcome, ReaderGrant::Outcome::Created);
  // The user "group-devs" and the group devs each get a binding of their own.
  const TeamSubject devs{SubjectKind::Group, "devs", ""};
  const TeamSubject user_devs{SubjectKind::User, "group-devs", ""};
  EXPECT_EQ(run(give_history_access(client, devs)).value().outcome, ReaderGrant::Outcome::Created);
  EXPECT_EQ(run(give_history_access(client, user_devs)).value().outcome,
            ReaderGrant::Outcome::Created);
  // A grant of an earlier version, under its hashless name, still counts.
  const TeamSubject bob{SubjectKind::User, "bob", ""};
  // Built from today's binding with only the name replaced, so the role and the subject still
  // match.
  json legacy = history_reader_binding(bob);
  legacy["metadata"]["name"] = "tarvelin-history-reader-bob";
  fake.add_object(legacy);
  const ReaderGrant again = run(give_history_access(client, bob)).value();
  EXPECT_EQ(again.outcome, ReaderGrant::Outcome::Exists);
  // The text names the binding that was found. No second one is made for bob, as the list below
  // confirms.
  EXPECT_EQ(again.text, "tarvelin-history-reader-bob");

  const std::string alice_name = history_reader_binding_name(alice);
  auto listed = run(list_history_readers(client));
  ASSERT_TRUE(listed);
  std::vector<ReaderBinding> expected = {{alice_name, {alice}},
                                         {"tarvelin-history-reader-bob", {bob}},
                                         {history_reader_binding_name(devs), {devs}},
                                         {history_reader_binding_name(user_devs), {user_devs}},
                                         {history_reader_binding_name(sa), {sa}}};
  // The two group-devs names differ only in their digits, so their order cannot be written down by
  // hand.
  std::ranges::sort(expected, {}, &ReaderBinding::name);
  EXPECT_EQ(*listed, expected);

  // The removal deletes exactly the object it read.
  const json stored =
      fake.get_object("rbac.authorization.k8s.io/v1", "RoleBinding", "tarvelin", alice_name);
  // Leaves only the requests of the removal in the log.
  fake.clear_requests();
  ASSERT_TRUE(run(remove_history_reader(client, alice_name)));
  bool deleted = false;
  for (const auto& r : fake.requests()) {
    // The removal also reads the binding first, and those requests are of no interest here.
    if (r.method != "DELETE") continue;
    deleted = true;
    const json options = json::parse(r.body);
    EXPECT_EQ(options["preconditions"]["uid"], stored["metadata"]["uid"]);
    EXPECT_EQ(options["preconditions"]["resourceVersion"], stored["metadata"]["resourceVersion"]);
  }
  // Without this the loop would pass even if no delete had been sent.
  EXPECT_TRUE(deleted);
  // Gone already: success without a delete.
  fake.clear_requests();
  EXPECT_TRUE(run(remove_history_reader(client, alice_name)));
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "DELETE");

  // A binding of something else under a reader name is left alone.
  fake.add_object(
      {{"apiVersion", "rbac.authorization.k8s.io/v1"},
       {"kind", "RoleBinding"},
       {"metadata", {{"name", "tarvelin-history-reader-admin"}, {"namespace", "tarvelin"}}},
       {"roleRef",
        {{"apiGroup", "rbac.authorization.k8s.io"},
         {"kind", "ClusterRole"},
         {"name", "tarvelin-history-reader"}}},
       {"subjects", json::array({{{"kind", "User"}, {"name", "root"}}})}});
  // The role name matches and only its kind differs, so a check of the name alone would delete
  // this binding.
  const auto refused = run(remove_history_reader(client, "tarvelin-history-reader-admin"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The RoleBinding tarvelin-history-reader-admin does not point at the Role "
            "tarvelin-history-reader: left alone");
  // Five readers less alice. The ClusterRole binding is in the cluster but is not counted.
  EXPECT_EQ(run(list_history_readers(client))->size(), 4u);

  // The pattern ends at the collection, so it hits the list request and not a read of a single
  // binding.
  fake.fail("GET", "rolebindings$", 403, "Forbidden", "rolebindings is forbidden");
  EXPECT_EQ(run(list_history_readers(client)).error(),
            "Could not list the RoleBindings in tarvelin: rolebindings is forbidden");
}

TEST_F(AccessOnCluster, TheServerRefusesADeleteOfAChangedBinding) {
  // The fake answers stale preconditions with 409, as the API server does.
  install_secret();
  auto client = run(client_for_context("c")).value();
  const TeamSubject alice{SubjectKind::User, "alice", ""};
  ASSERT_EQ(run(give_history_access(client, alice)).value().outcome, ReaderGrant::Outcome::Created);
  platform::kube::DeleteOptions stale;
  // Only the uid is given, which is enough on its own to make the delete conditional.
  stale.precondition_uid = "not-the-uid";
  auto answer = run(platform::kube::delete_object(
      client, {"rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", true},
      std::string("tarvelin"), history_reader_binding_name(alice), stale));
  // There are two layers: the outer result says that the request got an answer, the inner one
  // holds the server's refusal with its HTTP status.
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().http_status, 409);
}

}  // namespace
}  // namespace tarvelin::core

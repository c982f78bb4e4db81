// The fake cluster's authorization as the real kubectl meets it: access
// reviews answered from stored Roles, ClusterRoles and their bindings, and
// impersonation (`--as`, `--as-group`) checked and applied as the API
// server does.

#include "tests/platform/kube/kubectl_fixture.hpp"
#include "tests/support/fake_kube.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvelin::test {
namespace {

using json = nlohmann::json;

json rule(std::vector<std::string> groups, std::vector<std::string> resources,
          std::vector<std::string> verbs, std::vector<std::string> names = {}) {
  // An RBAC rule without resourceNames covers objects of any name, so the key is left out when no
  // names are given rather than written as an empty list.
  json r = {{"apiGroups", groups}, {"resources", resources}, {"verbs", verbs}};
  if (!names.empty()) r["resourceNames"] = names;
  return r;
}

// Non-resource rules match on URL path and verb and carry no API groups or resources, which is why
// they have a builder of their own.
json url_rule(std::vector<std::string> urls, std::vector<std::string> verbs) {
  return {{"nonResourceURLs", urls}, {"verbs", verbs}};
}

json cluster_role(const std::string& name, json rules) {
  return {{"apiVersion", "rbac.authorization.k8s.io/v1"},
          {"kind", "ClusterRole"},
          {"metadata", {{"name", name}}},
          {"rules", std::move(rules)}};
}

json role(const std::string& ns, const std::string& name, json rules) {
  return {{"apiVersion", "rbac.authorization.k8s.io/v1"},
          {"kind", "Role"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"rules", std::move(rules)}};
}

// Builds one entry of a binding's subjects. `ns` matters for service accounts; left empty, the key
// is omitted and the binding's own namespace has to supply it.
json subject(const std::string& kind, const std::string& name, const std::string& ns = "") {
  json s = {{"kind", kind}, {"name", name}};
  // Service accounts belong to the core API group, so they carry no apiGroup, while User and Group
  // subjects name the RBAC group.
  if (kind != "ServiceAccount") s["apiGroup"] = "rbac.authorization.k8s.io";
  if (!ns.empty()) s["namespace"] = ns;
  return s;
}

// A ClusterRoleBinding when `ns` is empty, else a RoleBinding there.
json binding(const std::string& ns, const std::string& name, const std::string& role_kind,
             const std::string& role_name, json subjects) {
  json b = {{"apiVersion", "rbac.authorization.k8s.io/v1"},
            {"kind", ns.empty() ? "ClusterRoleBinding" : "RoleBinding"},
            {"metadata", {{"name", name}}},
            {"roleRef",
             {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", role_kind}, {"name", role_name}}},
            {"subjects", std::move(subjects)}};
  // The roleRef holds no namespace: a Role is looked up in the binding's own namespace, so only
  // the metadata needs it.
  if (!ns.empty()) b["metadata"]["namespace"] = ns;
  return b;
}

// Puts a small RBAC policy on top of the demo fixture. The expected answers in the tests below
// follow from add_policy, so a change to a rule or subject there has to be traced through each of
// them.
class KubectlRbac : public KubectlFake {
 protected:
  void SetUp() override {
    KubectlFake::SetUp();
    // GTEST_SKIP returns from the base SetUp alone, before start has built fake_. Without this
    // return, add_policy would dereference a null pointer on a machine without kubectl.
    if (IsSkipped()) return;
    add_policy();
  }

  // Writes to whatever fake_ currently points to. A test that calls start again gets a new fake
  // without these objects and must call this again.
  void add_policy() {
    // Access reviews are decided from the rules, but the impersonation test also fetches this
    // Secret by name.
    fake_->add_object({{"apiVersion", "v1"},
                       {"kind", "Secret"},
                       {"metadata", {{"name", "web-tls"}, {"namespace", "shop"}}},
                       {"data", {{"tls.crt", "eA=="}}}});
    for (const json& object : {
             cluster_role("pod-reader",
                          {rule({""}, {"pods", "pods/log"}, {"get", "list", "watch"})}),
             binding("", "devs-read-pods", "ClusterRole", "pod-reader", {subject("Group", "devs")}),
             role("shop", "one-secret", {rule({""}, {"secrets"}, {"get"}, {"web-tls"})}),
             binding("shop", "alice-secret", "Role", "one-secret", {subject("User", "alice")}),
             // A RoleBinding may grant a ClusterRole's rules in its namespace only.
             cluster_role("deployer", {rule({"apps"}, {"deployments", "*/scale"}, {"*"})}),
             binding("shop", "ci-deployer", "ClusterRole", "deployer",
                     {subject("ServiceAccount", "deployer", "ci")}),
             // A service account without a namespace is the binding's own.
             binding("shop", "builder-pods", "ClusterRole", "pod-reader",
                     {subject("ServiceAccount", "builder")}),
             cluster_role("node-reader", {rule({""}, {"nodes"}, {"get", "list"})}),
             binding("", "accounts-read-nodes", "ClusterRole", "node-reader",
                     {subject("Group", "system:serviceaccounts")}),
             cluster_role("metrics-urls", {url_rule({"/metrics", "/logs/*"}, {"get"})}),
             binding("", "everyone-metrics", "ClusterRole", "metrics-urls",
                     {subject("Group", "system:authenticated")}),
             binding("", "carol-ghost", "ClusterRole", "missing", {subject("User", "carol")}),
             cluster_role("monitoring-all", {rule({"*"}, {"*"}, {"*"})}),
             binding("monitoring", "carol-monitoring", "ClusterRole", "monitoring-all",
                     {subject("User", "carol")}),
         })
      fake_->add_object(object);
  }
};

// Runs `kubectl auth can-i` once per case, with impersonation flags choosing the user. kubectl
// sends a SelfSubjectAccessReview, so the review itself is also made as the impersonated user.
TEST_F(KubectlRbac, AuthCanIAnswersAsKubernetesWouldForUsersGroupsAndServiceAccounts) {
  struct Case {
    std::vector<std::string> question;
    std::vector<std::string> as;  // --as and --as-group flags
    const char* answer;           // how kubectl's answer line begins
    const char* error = "";       // in its standard error
  };
  // The user name form of a service account is system:serviceaccount:namespace:name, so this is
  // the subject \"deployer\" in \"ci\" that the ci-deployer binding in \"shop\" names.
  const std::string deployer = "--as=system:serviceaccount:ci:deployer";
  const Case cases[] = {
      // The fake's own credentials are an administrator's.
      {{"delete", "nodes"}, {}, "yes"},
      // resourceNames: that one Secret, and neither another nor a list.
      {{"get", "secrets/web-tls", "-n", "shop"}, {"--as=alice"}, "yes"},
      {{"get", "secrets/other", "-n", "shop"}, {"--as=alice"}, "no"},
      {{"list", "secrets", "-n", "shop"}, {"--as=alice"}, "no"},
      {{"get", "secrets/web-tls", "-n", "monitoring"}, {"--as=alice"}, "no"},
      {{"get", "pods", "-n", "shop"}, {"--as=alice"}, "no"},
      // Group subjects, subresources named in the rule, verbs not granted.
      {{"list", "pods", "-n", "monitoring"}, {"--as=bob", "--as-group=devs"}, "yes"},
      {{"get", "pods", "--subresource=log", "-n", "shop"}, {"--as=bob", "--as-group=devs"}, "yes"},
      {{"get", "pods", "--subresource=exec", "-n", "shop"}, {"--as=bob", "--as-group=devs"}, "no"},
      {{"delete", "pods", "-n", "shop"}, {"--as=bob", "--as-group=devs"}, "no"},
      {{"list", "pods", "-n", "shop"}, {"--as=bob"}, "no"},
      // A service account's user name; "*" verbs, "*/scale"; only where bound.
      {{"patch", "deployments.apps", "-n", "shop"}, {deployer}, "yes"},
      {{"update", "statefulsets.apps", "--subresource=scale", "-n", "shop"}, {deployer}, "yes"},
      {{"update", "statefulsets.apps", "-n", "shop"}, {deployer}, "no"},
      {{"create", "deployments.apps", "-n", "monitoring"}, {deployer}, "no"},
      {{"list", "pods", "-n", "shop"}, {"--as=system:serviceaccount:shop:builder"}, "yes"},
      {{"list", "pods", "-n", "shop"}, {"--as=system:serviceaccount:ci:builder"}, "no"},
      // Service accounts are in system:serviceaccounts unless groups are named.
      {{"list", "nodes"}, {deployer}, "yes"},
      {{"list", "nodes"}, {deployer, "--as-group=devs"}, "no"},
      // Non-resource URLs, with a trailing "*"; the bootstrap discovery role.
      {{"get", "/metrics"}, {"--as=bob"}, "yes"},
      {{"get", "/logs/kubelet.log"}, {"--as=bob"}, "yes"},
      {{"get", "/healthz"}, {"--as=bob"}, "yes"},
      {{"get", "/debug/pprof"}, {"--as=bob"}, "no"},
      // Only system:unauthenticated: not even the review may be created.
      {{"get", "/metrics"},
       {"--as=bob", "--as-group=system:unauthenticated"},
       "",
       "User \"bob\" cannot create resource \"selfsubjectaccessreviews\""},
      // A binding to a missing role grants nothing and is named in the reason.
      {{"delete", "jobs.batch", "-n", "monitoring"}, {"--as=carol"}, "yes"},
      {{"get", "pods", "-n", "shop"},
       {"--as=carol"},
       "no - RBAC: clusterrole.rbac.authorization.k8s.io \"missing\" not found"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"auth", "can-i"};
    args.insert(args.end(), c.question.begin(), c.question.end());
    args.insert(args.end(), c.as.begin(), c.as.end());
    std::string trace;
    // The joined command line labels a failure, since the cases share the same assertions.
    for (const auto& a : args) trace += a + " ";
    SCOPED_TRACE(trace);
    const auto r = kubectl(args);
    // A prefix is compared because kubectl may append the server's reason to the answer, as in the
    // \"no - RBAC: ...\" case.
    EXPECT_TRUE(r.out.starts_with(c.answer)) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // can-i exits with 0 for yes and 1 for no. The refused review also ends in 1, so each answer
    // that does not begin with yes expects 1.
    EXPECT_EQ(r.exit_code, std::string_view(c.answer).starts_with("yes") ? 0 : 1) << r.err;
  }
}

// First checks that an impersonated request has the user's rights and not the administrator's,
// then switches to a certificate user and grants the right to impersonate one step at a time.
TEST_F(KubectlRbac, ImpersonatedRequestsActAsTheUserAndNeedTheRightToImpersonate) {
  // alice may get a single Secret and nothing else, so listing pods is refused even though the
  // kubeconfig's own credentials could do it.
  auto listed = kubectl({"get", "pods", "-n", "shop", "--as=alice"});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_NE(listed.err.find("pods is forbidden: User \"alice\" cannot list resource \"pods\" in "
                            "API group \"\" in the namespace \"shop\""),
            std::string::npos)
      << listed.err;
  auto secret = kubectl({"get", "secret", "web-tls", "-n", "shop", "--as=alice", "-o", "name"});
  EXPECT_EQ(secret.exit_code, 0) << secret.err;
  EXPECT_EQ(secret.out, "secret/web-tls\n");

  // No groups are named, so the server derives them from the account's name: the group of all
  // service accounts, the one for namespace \"ci\", and system:authenticated. The array comparison
  // fixes their order too.
  auto whoami =
      kubectl_json({"auth", "whoami", "-o", "json", "--as=system:serviceaccount:ci:deployer"});
  EXPECT_EQ(whoami["status"]["userInfo"]["username"], "system:serviceaccount:ci:deployer");
  EXPECT_EQ(
      whoami["status"]["userInfo"]["groups"],
      json::array({"system:serviceaccounts", "system:serviceaccounts:ci", "system:authenticated"}));

  // A certificate's user holds no rights of its own, to impersonate neither.
  FakeKubeOptions options;
  options.client_cert_cn = "mallory";
  // This replaces the fake set up earlier, so the policy and the former kubeconfig no longer
  // apply.
  start(options);
  // The certificate comes from the running fake, so it can't be handed to start, which creates
  // that fake. The kubeconfig start wrote without it is therefore overwritten on the next line.
  const ClientCert cert = fake_->issue_client_cert("mallory");
  fake_->write_kubeconfig(kubeconfig(), "demo", cert);
  add_policy();
  // alice could answer yes, but the right to impersonate is examined before her rights are, so
  // mallory's request fails at that step.
  auto refused = kubectl({"auth", "can-i", "get", "secrets/web-tls", "-n", "shop", "--as=alice"});
  EXPECT_NE(refused.err.find("users \"alice\" is forbidden: User \"mallory\" cannot impersonate "
                             "resource \"users\" in API group \"\" at the cluster scope"),
            std::string::npos)
      << refused.out << refused.err;
  // The rule is limited by resourceNames to the user alice, so it opens no other user and no
  // group.
  fake_->add_object(
      cluster_role("impersonate-alice", {rule({""}, {"users"}, {"impersonate"}, {"alice"})}));
  fake_->add_object(binding("", "mallory-as-alice", "ClusterRole", "impersonate-alice",
                            {subject("User", "mallory")}));
  // Two decisions now succeed in turn: mallory may impersonate alice, and alice may get this
  // Secret.
  auto as_alice = kubectl({"auth", "can-i", "get", "secrets/web-tls", "-n", "shop", "--as=alice"});
  EXPECT_EQ(as_alice.out, "yes\n") << as_alice.err;
  // Each impersonated group needs a grant of its own on the \"groups\" resource. The rule above
  // names \"users\", so adding devs makes the whole request fail.
  auto with_group =
      kubectl({"auth", "can-i", "list", "pods", "-n", "shop", "--as=alice", "--as-group=devs"});
  EXPECT_NE(with_group.err.find("groups \"devs\" is forbidden: User \"mallory\" cannot "
                                "impersonate resource \"groups\""),
            std::string::npos)
      << with_group.out << with_group.err;
  // Without --as the question is about mallory, who gained the right to impersonate alice but none
  // of alice's rights.
  EXPECT_EQ(kubectl({"auth", "can-i", "get", "pods", "-n", "shop"}).out, "no\n");
}

// A SubjectAccessReview names the user and groups outright: nothing is
// added to them, not even system:authenticated.
TEST_F(KubectlRbac, SubjectAccessReviewsAnswerForTheNamedSubject) {
  struct Case {
    json spec;
    bool allowed;
    // Compared in full, so it pins which binding, role and subject the fake reports for a grant.
    const char* reason;
  };
  const json list_pods = {{"verb", "list"}, {"resource", "pods"}, {"namespace", "shop"}};
  // A namespaced binding is reported as name/namespace, so ci-deployer in \"shop\" reads
  // \"ci-deployer/shop\", and a service account likewise as \"deployer/ci\". The two /healthz
  // cases differ only in the named group: the discovery role is bound to system:authenticated, so
  // bob is allowed once that group is listed in the spec.
  const Case cases[] = {
      {{{"user", "bob"}, {"groups", {"devs"}}, {"resourceAttributes", list_pods}},
       true,
       "RBAC: allowed by ClusterRoleBinding \"devs-read-pods\" of ClusterRole \"pod-reader\" to "
       "Group \"devs\""},
      {{{"user", "system:serviceaccount:ci:deployer"},
        {"resourceAttributes",
         {{"verb", "get"}, {"group", "apps"}, {"resource", "deployments"}, {"namespace", "shop"}}}},
       true,
       "RBAC: allowed by RoleBinding \"ci-deployer/shop\" of ClusterRole \"deployer\" to "
       "ServiceAccount \"deployer/ci\""},
      {{{"user", "bob"}, {"resourceAttributes", list_pods}}, false, ""},
      {{{"user", "bob"}, {"nonResourceAttributes", {{"verb", "get"}, {"path", "/healthz"}}}},
       false,
       ""},
      {{{"user", "bob"},
        {"groups", {"system:authenticated"}},
        {"nonResourceAttributes", {{"verb", "get"}, {"path", "/healthz"}}}},
       true,
       "RBAC: allowed by ClusterRoleBinding \"system:discovery\" of ClusterRole "
       "\"system:discovery\" to Group \"system:authenticated\""},
  };
  const std::string file = dir_.path() + "/review.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.dump());
    // The same file serves each case; opening it for writing truncates the previous review.
    write_text(file, json{{"apiVersion", "authorization.k8s.io/v1"},
                          {"kind", "SubjectAccessReview"},
                          {"spec", c.spec}}
                         .dump());
    // can-i asks about the caller, so a review of another subject is posted as raw JSON. With
    // --raw, kubectl sends the file as it is and prints the server's response body.
    const json review = kubectl_json(
        {"create", "--raw", "/apis/authorization.k8s.io/v1/subjectaccessreviews", "-f", file});
    EXPECT_EQ(review["kind"], "SubjectAccessReview");
    EXPECT_EQ(review["status"]["allowed"], c.allowed);
    // review is const, and indexing a const object with a missing key is not allowed; value()
    // copes with a status that has no reason.
    EXPECT_EQ(review["status"].value("reason", ""), c.reason);
  }
}

}  // namespace
}  // namespace tarvelin::test

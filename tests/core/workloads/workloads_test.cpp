// The write actions against the fake API server (request bodies as it
// recorded them), their failure kinds, and the name, version and restart
// patch rules they share with the MCP tools.

#include "core/workloads/workloads.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The log target by which the tests pick the messages of the write actions out of a capture.
constexpr std::string_view target = "tarvelin_core::workloads";

TEST(ObjectNames, Validation) {
  struct Case {
    const char* name;
    std::string what;
    std::string object;
    std::string error;  // empty: valid
  };
  // 253 is the longest length allowed, so one case sits on the limit and the next one adds a
  // single letter.
  const std::string long_name(253, 'a');
  std::string two_byte_name;
  // Each round adds one character of two bytes, so the name has 200 characters but 400 bytes. That
  // it is refused for its length shows that bytes are counted, and that the length is checked
  // before the characters.
  for (int i = 0; i < 200; ++i) two_byte_name += "\xC3\xA9";
  // The word for what is named, a kind or "namespace", goes into the message unchanged. "." and
  // ".." consist of allowed characters but are refused as whole names: in a URL path they stand
  // for the current and the parent level. "..." has no such meaning and passes.
  const Case cases[] = {
      {"empty namespace", "namespace", "",
       "Invalid namespace name '': must be between 1 and 253 characters"},
      {"253 letters", "namespace", long_name, ""},
      {"254 letters", "namespace", long_name + "a",
       "Invalid namespace name '" + long_name + "a': must be between 1 and 253 characters"},
      {"an upper-case letter names the kind", "Deployment", "Web",
       "Invalid Deployment name 'Web': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"an underscore", "Deployment", "a_b",
       "Invalid Deployment name 'a_b': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"a blank", "Deployment", "a b",
       "Invalid Deployment name 'a b': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"a slash", "Deployment", "a/b",
       "Invalid Deployment name 'a/b': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"200 two-byte characters are too long", "namespace", two_byte_name,
       "Invalid namespace name '" + two_byte_name + "': must be between 1 and 253 characters"},
      {"dashes and dots", "Deployment", "-.-.", ""},
      {"a single digit", "Deployment", "7", ""},
      {"a dot", "Deployment", ".",
       "Invalid Deployment name '.': '.' and '..' are not object names"},
      {"two dots", "namespace", "..",
       "Invalid namespace name '..': '.' and '..' are not object names"},
      {"three dots are a name", "namespace", "...", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = validate_object_name(c.what, c.object);
    // A valid name is turned into the empty string, so one comparison covers both the verdict and
    // the message.
    EXPECT_EQ(valid ? std::string() : valid.error(), c.error);
  }
}

TEST(ApiVersions, FullVersionText) {
  // The core group is empty and adds no slash. A version that already carries its group stays as
  // it is, so "apps/v1" does not become "apps/apps/v1".
  EXPECT_EQ(full_api_version("", "v1"), "v1");
  EXPECT_EQ(full_api_version("apps", "v1"), "apps/v1");
  EXPECT_EQ(full_api_version("apps", "apps/v1"), "apps/v1");
  EXPECT_EQ(full_api_version("metrics.k8s.io", "v1beta1"), "metrics.k8s.io/v1beta1");
}

TEST(RestartPatch, TheAnnotationAndItsTimeText) {
  struct Case {
    // Seconds since the Unix epoch, then the nanoseconds within that second.
    platform::text::Instant now;
    const char* time;
  };
  // source: python3 datetime isoformat (the nanosecond case by hand: python has none)
  const Case cases[] = {
      {{1714558830, 0}, "2024-05-01T10:20:30+00:00"},
      {{1714558830, 500'000'000}, "2024-05-01T10:20:30.500+00:00"},
      {{1714558830, 123'456'000}, "2024-05-01T10:20:30.123456+00:00"},
      {{1714558830, 1}, "2024-05-01T10:20:30.000000001+00:00"},
  };
  // The fraction is written with no digits, or with three, six or nine, whichever is the shortest
  // that loses nothing: 500000000 ns gives ".500" and 1 ns gives ".000000001". UTC is written as
  // "+00:00", not "Z".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const json patch = restart_patch(c.now);
    // The whole patch is compared as parsed JSON: an extra key would fail the test, while the
    // order of keys and the spacing do not count.
    EXPECT_EQ(patch, json::parse(std::string(R"({"spec":{"template":{"metadata":{"annotations":)") +
                                 R"({"kubectl.kubernetes.io/restartedAt":")" + c.time + "\"}}}}}"));
  }
}

// The name also serves as the "app" label in both the selector and the template, because a
// Deployment's selector has to match the labels of its own pod template.
json deployment(const std::string& ns, const std::string& name, int replicas) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"replicas", replicas},
            {"selector", {{"matchLabels", {{"app", name}}}}},
            {"template",
             {{"metadata", {{"labels", {{"app", name}}}}},
              {"spec", {{"containers", {{{"name", "app"}, {"image", "nginx"}}}}}}}}}}};
}

// Starts each test with a Deployment, a ConfigMap and a Node in the fake cluster, which cover the
// apps group, the core group and an object without a namespace. Tests act through run_action or
// request_rollout_restart and then look at the requests the fake recorded.
class Workloads : public test::AccessTest {
 protected:
  Workloads() {
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
    fake.add_object(deployment("shop", "web", 3));
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "ConfigMap"},
                     {"metadata", {{"name", "settings"}, {"namespace", "shop"}}}});
    fake.add_object({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "n1"}}}});
    // Empties the record at the end of the setup, so that the counts in the tests cover their own
    // requests.
    fake.clear_requests();
  }

  // Returns the recorded requests other than GET, in their order. Lookups that an action makes
  // before it writes therefore do not disturb the counts.
  std::vector<test::RecordedRequest> writes() const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method != "GET") out.push_back(r);
    }
    return out;
  }

  // The version is fixed to "v1", which fits both the core and the apps objects used here. An
  // empty group means the core group, and an absent namespace a cluster-scoped object.
  ObjectRef ref(std::string kind, std::string name, std::optional<std::string> ns,
                std::string group, std::string plural, std::string context = "prod") {
    // This follows the member order of ObjectRef, which is not the order of the parameters. Most
    // of the values are strings, so two swapped ones would still compile.
    return {std::move(context), std::move(kind), std::move(name), std::move(group), "v1",
            std::move(plural),  std::move(ns)};
  }

  test::FakeKube fake;
};

TEST_F(Workloads, ScaleSendsAMergePatchOfTheReplicaCount) {
  platform::log::LogCapture capture;
  const auto web = ref("Deployment", "web", "shop", "apps", "deployments");
  const auto done = run(run_action(ScaleAction{web, 0}));
  // The outer layer says whether the task ran, the inner one whether the action succeeded; the
  // message is taken from the layer that failed.
  ASSERT_TRUE(done && *done) << (done ? done->error().text : done.error());
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].path, "/apis/apps/v1/namespaces/shop/deployments/web");
  // A merge patch changes the fields it names and leaves the others alone, so the selector and the
  // template are not touched by scaling.
  EXPECT_EQ(sent[0].header("content-type"), "application/merge-patch+json");
  // Zero is a valid count and has to be sent as such, not be dropped as if no count were given.
  EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"spec":{"replicas":0}})"));
  // Reads the stored object back, to show that the patch took effect and was not merely received.
  EXPECT_EQ(fake.get_object("apps/v1", "Deployment", "shop", "web")["spec"]["replicas"], 0);
  EXPECT_EQ(test::logged(capture, target, "INFO"),
            (std::vector<std::string>{
                "Scaling deployment 'web' in namespace 'shop' to 0 replicas on context 'prod'",
                "Successfully scaled deployment 'web' to 0 replicas"}));
}

TEST_F(Workloads, ScaleRefusesAnyKindButDeployment) {
  const auto sts = ref("StatefulSet", "web", "shop", "apps", "statefulsets");
  const auto refused = run(run_action(ScaleAction{sts, 5}));
  // A refusal is a regular answer of the action: the task itself ran, so the error sits in the
  // inner layer.
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().text, "Scale is only supported for Deployment, not 'StatefulSet'");
  EXPECT_TRUE(writes().empty());
  // The Deployment has the same name as the refused StatefulSet and must keep its three replicas.
  EXPECT_EQ(fake.get_object("apps/v1", "Deployment", "shop", "web")["spec"]["replicas"], 3);
}

TEST_F(Workloads, RestartPatchesThePodTemplate) {
  // Kubernetes starts a rollout when the pod template changes. Two restarts made right after each
  // other therefore need different time texts, or the second patch would change nothing.
  const auto first = run(request_rollout_restart("prod", "Deployment", "shop", "web"));
  ASSERT_TRUE(first && *first);
  const auto second = run(request_rollout_restart("prod", "Deployment", "shop", "web"));
  ASSERT_TRUE(second && *second);
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 2u);
  const auto stamp = [&](std::size_t i) {
    const json body = json::parse(sent[i].body);
    return body["spec"]["template"]["metadata"]["annotations"]["kubectl.kubernetes.io/restartedAt"]
        .get<std::string>();
  };
  EXPECT_EQ(sent[0].path, "/apis/apps/v1/namespaces/shop/deployments/web");
  // The actual time is not known to the test, so just the UTC ending is checked.
  EXPECT_TRUE(stamp(0).ends_with("+00:00"));
  EXPECT_EQ(sent[0].header("content-type"), "application/merge-patch+json");
  EXPECT_NE(stamp(0), stamp(1));  // each restart is a new rollout
}

TEST_F(Workloads, RestartRefusalsInTheirOrder) {
  platform::log::LogCapture capture;
  struct Case {
    const char* name;
    std::string context, kind, ns, object;
    std::string error;
  };
  // Kinds are matched by exact letter case, so "deployment" is refused like an unknown kind. The
  // name messages carry the kind as the caller gave it.
  const Case cases[] = {
      {"no namespace", "prod", "Deployment", "", "web",
       "Invalid namespace name '': must be between 1 and 253 characters"},
      {"upper-case name", "prod", "StatefulSet", "shop", "Web",
       "Invalid StatefulSet name 'Web': only lowercase alphanumerics, '-' and '.' are allowed"},
      {"lower-case kind", "prod", "deployment", "shop", "web",
       "Restart is only supported for Deployment, StatefulSet and DaemonSet, not 'deployment'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(request_rollout_restart(c.context, c.kind, c.ns, c.object));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text, c.error);
    // Refusals before the request count as Failed; NotFound is kept for an answer of the server.
    EXPECT_EQ(outcome->error().kind, ActionFailure::Failed);
  }
  EXPECT_TRUE(writes().empty());
  // Of the three refusals, the one for the kind leaves an error line in the log; the two name
  // refusals leave none under this target.
  EXPECT_EQ(test::logged(capture, target, "ERROR"),
            std::vector<std::string>{"Cannot restart unsupported kind 'deployment'"});
  // An unreachable context is found out before the kind.
  const auto unreachable = run(request_rollout_restart("missing", "Job", "shop", "web"));
  ASSERT_TRUE(unreachable && !*unreachable);
  EXPECT_FALSE(unreachable->error().text.starts_with("Restart is only supported"));
}

// Every kind the table calls restartable is patched at its own collection
// (paths as kubectl rollout restart sends them); any other kind of it is
// refused before a write.
TEST_F(Workloads, RestartAddressesEachRestartableKind) {
  // The paths are written out here and not built from the table, so a wrong plural or group in the
  // request cannot confirm itself.
  const std::map<std::string, std::string> paths = {
      {"Deployment", "/apis/apps/v1/namespaces/shop/deployments/web"},
      {"StatefulSet", "/apis/apps/v1/namespaces/shop/statefulsets/web"},
      {"DaemonSet", "/apis/apps/v1/namespaces/shop/daemonsets/web"},
  };
  for (const auto& entry : kind_capability_table()) {
    const std::string kind(entry.kind);
    SCOPED_TRACE(kind);
    // The restartable kinds need an object that the patch can reach. The Deployment body serves
    // for all three, with just the kind replaced.
    if (entry.allows.restartable) {
      json object = deployment("shop", "web", 1);
      object["kind"] = kind;
      fake.add_object(object);
    }
    // Cleared for each kind, since the count below expects the one patch of this round.
    fake.clear_requests();
    const auto outcome = run(request_rollout_restart("prod", kind, "shop", "web"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->has_value(), entry.allows.restartable);
    const auto sent = writes();
    if (!entry.allows.restartable) {
      EXPECT_TRUE(sent.empty());
      // The path map has no entry for kinds that are refused, so the checks below do not apply to
      // them.
      continue;
    }
    // A kind newly marked as restartable in the table stops here with a clear message until its
    // path is added; paths.at would throw instead.
    ASSERT_TRUE(paths.contains(kind)) << "no known path";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, paths.at(kind));
  }
}

TEST_F(Workloads, DeleteAddressesTheObjectAndReportsNotFoundAsAKind) {
  struct Case {
    const char* name;
    ObjectRef target;
    std::string path;
    std::optional<ActionFailure> failure;
  };
  // The order matters: the last case repeats the first, whose deletion has removed the object by
  // then, and so gets the 404.
  const Case cases[] = {
      {"core group", ref("ConfigMap", "settings", "shop", "", "configmaps"),
       "/api/v1/namespaces/shop/configmaps/settings", std::nullopt},
      {"apps group", ref("Deployment", "web", "shop", "apps", "deployments"),
       "/apis/apps/v1/namespaces/shop/deployments/web", std::nullopt},
      {"cluster-scoped", ref("Node", "n1", std::nullopt, "", "nodes"), "/api/v1/nodes/n1",
       std::nullopt},
      {"already gone", ref("ConfigMap", "settings", "shop", "", "configmaps"),
       "/api/v1/namespaces/shop/configmaps/settings", ActionFailure::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests but not the objects, so the effect of one deletion lasts into the later
    // cases.
    fake.clear_requests();
    const auto outcome = run(run_action(DeleteAction{c.target}));
    ASSERT_TRUE(outcome);
    const auto sent = writes();
    // One DELETE is sent even for the object that is already gone, so NotFound rests on the
    // server's answer and not on a check made beforehand.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, c.path);
    if (!c.failure) {
      EXPECT_TRUE(*outcome) << outcome->error().text;
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().kind, *c.failure);
      EXPECT_NE(outcome->error().text.find("404"), std::string::npos);
    }
  }
}

TEST_F(Workloads, AMissingContextIsAFailureNotADeletion) {
  // The kubeconfig has no context "nope", so no API server can have said anything about the pod.
  // NotFound would tell the caller that the object is gone, hence Failed.
  const auto missing = run(run_action(DeleteAction{ref("Pod", "p", "shop", "", "pods", "nope")}));
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error().kind, ActionFailure::Failed);
  EXPECT_NE(missing->error().text.find("nope"), std::string::npos);

  // The fault answers for a ConfigMap that does exist. A refused deletion must count as Failed,
  // since the object is still there.
  fake.fail("DELETE", "/configmaps/settings$", 403, "Forbidden",
            "configmaps \"settings\" is forbidden");
  const auto forbidden =
      run(run_action(DeleteAction{ref("ConfigMap", "settings", "shop", "", "configmaps")}));
  ASSERT_TRUE(forbidden && !*forbidden);
  EXPECT_EQ(forbidden->error().kind, ActionFailure::Failed);

  // A 404 whose Status says something else (a proxy's page, say) is still
  // the API server's answer to this DELETE.
  fake.clear_faults();
  // The reason is empty this time, so the status code alone has to be enough for NotFound.
  fake.fail("DELETE", "/configmaps/settings$", 404, "", "gone elsewhere");
  const auto plain_404 =
      run(run_action(DeleteAction{ref("ConfigMap", "settings", "shop", "", "configmaps")}));
  ASSERT_TRUE(plain_404 && !*plain_404);
  EXPECT_EQ(plain_404->error().kind, ActionFailure::NotFound);
}

TEST_F(Workloads, AnUnansweredRequestEndsAtTheDeadline) {
  // The deadline is shared by the whole process. It is saved here and put back before the first
  // assertion, because a failed ASSERT would leave the test early and let the short value leak
  // into later tests.
  const auto saved = kube_request_deadline();
  set_kube_request_deadline(1s);
  // Requests whose path ends this way get no answer until the hangs are released, so the deadline
  // is what ends the action.
  fake.hang("/deployments/web$");
  const auto outcome =
      run(run_action(ScaleAction{ref("Deployment", "web", "shop", "apps", "deployments"), 2}));
  set_kube_request_deadline(saved);
  // Also done before the assertions, so that no request is left hanging in the fake when the test
  // ends.
  fake.release_hangs();
  ASSERT_TRUE(outcome && !*outcome);
  // A missed deadline is an error of the action in the inner layer, and its text names the
  // deadline that was set.
  EXPECT_EQ(outcome->error().text, "the API server did not answer within 1 s");
}

}  // namespace
}  // namespace tarvelin::core

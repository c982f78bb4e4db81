/*
 * Checks how the history collector is described, installed, updated, reviewed and removed. The
 * manifest tests work on generated JSON in memory and need no cluster. The cluster tests each get
 * their own fake API server under the context "c", run an operation to its end and then read the
 * stored objects back; some also run the real kubectl against the same server. Within a test the
 * steps build on each other: an update needs the install before it, and a removal acts on the
 * review it is given, so moving a step changes what the later ones prove.
 */
#include "core/history/collector.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include <set>
#include <string>
#include <vector>

#include "core/cluster/k8s_client.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/history_access.hpp"
#include "platform/json/lenient.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_bridge.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_streams.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
namespace pj = platform::json;

// Ends in a slash because the file names are appended to it directly.
const std::string assets = std::string(TARVELIN_SOURCE_DIR) + "/assets/collector/";

// Sets the two choices the tests vary and leaves the other fields at their defaults.
CollectorInstallOptions options(bool keep_logs, std::optional<std::string> pull = std::nullopt) {
  CollectorInstallOptions o;
  o.keep_logs = keep_logs;
  o.pull_secret = std::move(pull);
  return o;
}

// Computes the digest apart from the product code, so the annotation on the pod template is
// checked against an independent result. The text is lower-case hexadecimal, two digits for each
// byte.
std::string sha256_of(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // The size 3 covers two digits and the terminator. Each write puts its digits over the
  // terminator of the one before, and the last terminator ends the string. The zero in the format
  // keeps small bytes two digits wide: 10 becomes 0a.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The two separators are always written, so an item without a detail ends in a space. The
// comparison with "Namespace tarvelin " below counts on that.
std::string shown(const RemovalItem& item) {
  return item.kind + " " + item.name + " " + item.detail;
}

// Gives the container images of an object with a pod template and an empty list for the others,
// such as a Secret. The keys are tested first because reading a missing key of a const json value
// with [] is not allowed.
std::vector<std::string> images_of(const json& object) {
  std::vector<std::string> out;
  const json* spec = object.contains("spec") && object["spec"].contains("template")
                         ? &object["spec"]["template"]["spec"]
                         : nullptr;
  if (spec == nullptr) return out;
  for (const json& c : (*spec)["containers"]) out.push_back(c["image"]);
  return out;
}

// [SECTION] Manifests

TEST(CollectorManifests, EveryObjectIsLabelledAndPublicImagesArePinned) {
  // Built with the log stream, so that the Deployment belonging to it is checked as well.
  const auto objects = collector_manifest_objects(std::nullopt, options(true), {"pw", "tok"});
  std::set<std::string> names;
  for (const json& object : objects) {
    SCOPED_TRACE(object["kind"].get<std::string>() + " " +
                 object["metadata"]["name"].get<std::string>());
    names.insert(object["kind"].get<std::string>() + " " +
                 object["metadata"]["name"].get<std::string>());
    EXPECT_EQ(object["metadata"]["labels"]["app.kubernetes.io/part-of"], "tarvelin");
    const std::string kind = object["kind"];
    // These three kinds are cluster-scoped and have no namespace; everything else must say where
    // it belongs.
    if (kind != "Namespace" && kind != "ClusterRole" && kind != "ClusterRoleBinding") {
      EXPECT_EQ(object["metadata"]["namespace"], "tarvelin");
    }
    for (const std::string& image : images_of(object)) {
      // Tarvelin's own image is named by the application's version instead of a digest, so it
      // alone is let through.
      if (image == collector_image()) continue;
      EXPECT_NE(image.find("@sha256:"), std::string::npos) << image;
    }
  }
  // A list of what must be there and not of all that may be: a further object does not break the
  // test, as long as it passes the checks above.
  for (const char* expected :
       {"Namespace tarvelin", "Secret tarvelin-bridge", "Role tarvelin-history-reader",
        "StatefulSet tarvelin-postgres", "Deployment tarvelin-collector",
        "Deployment tarvelin-scanner", "Deployment tarvelin-scanner-logs"}) {
    EXPECT_TRUE(names.contains(expected)) << expected;
  }
  EXPECT_EQ(collector_image(),
            "registry.tarvelin.dev/tarvelin-collector:" + std::string(application_version));
}

// The client port-forwards to bridge_port; the installed bridge must listen there.
TEST(CollectorManifests, TheBridgeListensOnThePortTheClientForwardsTo) {
  // Gathers the port from its three places: the Service, the bridge's --listen argument and the
  // container's port. The comparison is on the whole list, so it also fails for a second port or
  // for a Service that comes after the Deployment.
  std::vector<std::string> seen;
  for (const json& object :
       collector_manifest_objects(std::nullopt, options(true), {"pw", "tok"})) {
    if (object["metadata"]["name"] != "tarvelin-collector") continue;
    if (object["kind"] == "Service") {
      // dump writes a number as bare digits but a string with its quotes, so a port given as text
      // would not match.
      for (const json& port : object["spec"]["ports"])
        seen.push_back("service " + port["port"].dump());
    }
    if (object["kind"] != "Deployment") continue;
    for (const json& container : object["spec"]["template"]["spec"]["containers"]) {
      if (container["name"] != "bridge") continue;
      for (const json& arg : container["args"]) {
        if (arg.get<std::string>().starts_with("--listen")) seen.push_back(arg.get<std::string>());
      }
      for (const json& port : container["ports"])
        seen.push_back("container " + port["containerPort"].dump());
    }
  }
  const std::string port = std::to_string(bridge_port);
  EXPECT_EQ(seen, (std::vector<std::string>{"service " + port, "--listen=:" + port,
                                            "container " + port}));
}

// The Checks view says the scanner checks every minute, and calls its last
// cycle stale after five minutes: five missed cycles, not one.
TEST(CollectorManifests, TheScannerRunsACycleAMinute) {
  std::vector<std::string> intervals;
  for (const json& object : collector_all_objects()) {
    // The name is compared in full, which keeps tarvelin-scanner-logs out.
    if (object["kind"] != "Deployment" || object["metadata"]["name"] != "tarvelin-scanner")
      continue;
    for (const json& container : object["spec"]["template"]["spec"]["containers"])
      for (const json& arg : container["args"])
        if (arg.get<std::string>().starts_with("--interval")) intervals.push_back(arg);
  }
  // Comparing the list, and not a single value, also catches an argument that is missing or given
  // twice.
  EXPECT_EQ(intervals, std::vector<std::string>{"--interval=1m"});
}

TEST(CollectorManifests, TheReaderRoleGrantsExactlyWhatTheAccessCheckAsks) {
  for (const json& object : collector_all_objects()) {
    if (object["kind"] != "Role") continue;
    // The order of keys inside a rule does not matter to this comparison, but the order of the
    // rules and of the verbs does. A right added to the role fails here just as a missing one
    // does.
    EXPECT_EQ(object["rules"], json::parse(R"([
      {"apiGroups":[""],"resources":["secrets"],"resourceNames":["tarvelin-bridge"],"verbs":["get"]},
      {"apiGroups":[""],"resources":["pods"],"verbs":["get","list"]},
      {"apiGroups":[""],"resources":["pods/portforward"],"verbs":["get","create"]}])"));
  }
}

TEST(CollectorManifests, ReviewTextImageAndPullSecretRules) {
  // The review text is for reading before an install, so where the install writes generated values
  // it shows a placeholder.
  const std::string review = collector_manifest_for_review(
      std::string("reg.example/c:1.2@sha256:ab"), options(false, "my-pull"));
  EXPECT_NE(review.find("image: reg.example/c:1.2@sha256:ab"), std::string::npos);
  EXPECT_NE(review.find("- name: my-pull"), std::string::npos);
  EXPECT_NE(review.find("<generated at install>"), std::string::npos);
  // With keep_logs off the log stream's Deployment is left out of the text altogether, and not
  // listed as disabled.
  EXPECT_EQ(review.find("tarvelin-scanner-logs"), std::string::npos);
  // An invalid image falls back to the default; an invalid pull secret is left out.
  const std::string fallback =
      collector_manifest_for_review(std::string("bad image!"), options(true, "Not_DNS"));
  EXPECT_NE(fallback.find("image: " + collector_image()), std::string::npos);
  EXPECT_EQ(fallback.find("imagePullSecrets"), std::string::npos);
  EXPECT_NE(fallback.find("tarvelin-scanner-logs"), std::string::npos);

  // An image floats when its name can mean different contents later. In reg:5000/c the colon
  // belongs to the registry's port, as a slash follows it, so there is no tag and the image
  // floats. A digest settles the contents, even next to the tag latest.
  struct Case {
    const char* image;
    bool floating;
  };
  for (const Case c : {Case{"reg/c:latest", true}, Case{"reg/c", true}, Case{"reg:5000/c", true},
                       Case{"reg:5000/c:1.0", false}, Case{"reg/c@sha256:ab", false},
                       Case{"reg/c:latest@sha256:ab", false}}) {
    EXPECT_EQ(floating_image_tag(c.image), c.floating) << c.image;
  }
  for (const char* name : {"a", "a.b-c", "x1.y2"}) EXPECT_TRUE(valid_dns_subdomain(name)) << name;
  // Each name breaks a rule of its own: no characters, a hyphen at the start or the end, an empty
  // part between two dots, an upper-case letter, an underscore.
  for (const char* name : {"", "-a", "a-", "a..b", "A", "a_b"})
    EXPECT_FALSE(valid_dns_subdomain(name)) << name;
}

// [SECTION] Against the fake cluster

class CollectorOnCluster : public test::AccessTest {
 protected:
  // The member fake is declared further down but is constructed before this body runs, so its
  // address can go into the kubeconfig.
  CollectorOnCluster() { write_kubeconfig({test::context_on("c", fake)}, "c"); }

  // Runs the real kubectl with the fixture's kubeconfig and with the test's root as its home, so
  // that it talks to the fake server and not to a cluster of whoever runs the tests.
  test::ProgramResult kubectl(std::vector<std::string> args) {
    args.insert(args.begin(), {test::find_on_path("kubectl"), "--context=c"});
    return test::run_program(
        args, {"KUBECONFIG=" + kubeconfig_path().string(), "HOME=" + root().string()});
  }

  // Reads an object of the collector's namespace; one that does not exist comes back as a JSON
  // null. Cluster-scoped objects need fake.get_object with no namespace instead.
  json stored(const std::string& api_version, const std::string& kind, const std::string& name) {
    return fake.get_object(api_version, kind, "tarvelin", name);
  }

  // Writes the ready count that a controller would report in a real cluster, by storing the object
  // again under its own name.
  void mark_ready(const std::string& kind, const std::string& name, int ready) {
    json object = stored("apps/v1", kind, name);
    object["status"]["readyReplicas"] = ready;
    fake.add_object(object);
  }

  test::FakeKube fake;
};

// Parsing by kubectl itself shows that the assets are valid manifests and not just valid JSON. The
// client dry run stores nothing; the server-side apply after it does, and one object from each
// file is then looked up.
TEST_F(CollectorOnCluster, TheAssetsPassKubectlClientAndServerSideApply) {
  for (const char* file : {"collector.json", "scanner-logs.json"}) {
    const auto dry = kubectl({"apply", "--dry-run=client", "-f", assets + file});
    EXPECT_EQ(dry.exit_code, 0) << file << ": " << dry.err;
  }
  const auto applied = kubectl({"apply", "--server-side", "--field-manager=tarvelin", "-f",
                                assets + "collector.json", "-f", assets + "scanner-logs.json"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_FALSE(stored("apps/v1", "StatefulSet", "tarvelin-postgres").is_null());
  EXPECT_FALSE(stored("apps/v1", "Deployment", "tarvelin-scanner-logs").is_null());
}

TEST_F(CollectorOnCluster, InstallStateReviewAndRemoval) {
  // With nothing installed, both reads succeed with an empty result. Absence is a normal state
  // here and not an error.
  EXPECT_EQ(run(read_collector_state("c")).value(), std::nullopt);
  EXPECT_EQ(run(collector_removal_review("c")).value(), RemovalReview{});

  // First install, with the log stream.
  auto installed = run(install_collector("c", std::nullopt, options(true)));
  ASSERT_TRUE(installed) << installed.error();
  // The summary follows the order of applying. The namespace comes first because the namespaced
  // objects cannot be created without it.
  EXPECT_TRUE(installed->starts_with("Namespace tarvelin, ServiceAccount tarvelin-collector, "))
      << *installed;
  EXPECT_NE(installed->find("Deployment tarvelin-scanner-logs"), std::string::npos);
  // Every write of the install is a server-side apply under one field manager. The force parameter
  // takes over fields that another manager owns, where the server would otherwise answer with a
  // conflict.
  for (const auto& r : fake.requests()) {
    if (r.method != "PATCH") continue;
    EXPECT_EQ(r.header("content-type"), "application/apply-patch+yaml");
    EXPECT_EQ(r.query_value("fieldManager"), "tarvelin");
    EXPECT_EQ(r.query_value("force"), "true");
  }
  // Kept for its resourceVersion, which the server changes at every write and which shows later
  // whether the update touched the Secret.
  const json secret = stored("v1", "Secret", "tarvelin-bridge");
  ASSERT_FALSE(secret.is_null());
  const json deployment = stored("apps/v1", "Deployment", "tarvelin-collector");
  EXPECT_EQ(images_of(deployment),
            (std::vector<std::string>{collector_image(), collector_image()}));

  // The update keeps the generated secrets and stops the log stream.
  fake.clear_requests();
  auto updated = run(install_collector("c", std::string("reg.example/tc:9.9"), options(false)));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(updated->ends_with("Deployment tarvelin-scanner-logs removed")) << *updated;
  // The summary lists what was applied, so no mention of a Secret means that none was written. The
  // resourceVersion below confirms it from the cluster's side.
  EXPECT_EQ(updated->find("Secret "), std::string::npos);
  EXPECT_EQ(stored("v1", "Secret", "tarvelin-bridge")["metadata"]["resourceVersion"],
            secret["metadata"]["resourceVersion"]);
  EXPECT_TRUE(stored("apps/v1", "Deployment", "tarvelin-scanner-logs").is_null());
  EXPECT_EQ(images_of(stored("apps/v1", "Deployment", "tarvelin-scanner"))[0],
            "reg.example/tc:9.9");

  // State: ready pods of expected pods, then a waiting container.
  EXPECT_EQ(run(read_collector_state("c")).value(), std::optional<std::string>("0/3"));
  mark_ready("Deployment", "tarvelin-collector", 1);
  mark_ready("StatefulSet", "tarvelin-postgres", 1);
  // Two workloads report one ready pod each, and the scanner none yet: 1 + 1 of 3.
  EXPECT_EQ(run(read_collector_state("c")).value(), std::optional<std::string>("2/3"));
  // A container that waits for a reason tells more than a count, so from here on its pod, name,
  // reason and message take the place of 2/3.
  fake.add_object(
      json::parse(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"tarvelin-scanner-1",
      "namespace":"tarvelin","labels":{"app.kubernetes.io/part-of":"tarvelin","app":"tarvelin-scanner"}},
      "status":{"phase":"Pending","containerStatuses":[{"name":"scanner","state":{"waiting":
      {"reason":"ImagePullBackOff","message":"pull access denied"}}}]}})"));
  EXPECT_EQ(run(read_collector_state("c")).value(),
            std::optional<std::string>(
                "tarvelin-scanner-1/scanner is waiting: ImagePullBackOff (pull access denied)"));

  // A reader, the database volume and a foreign pod.
  auto client = run(client_for_context("c")).value();
  ASSERT_EQ(run(give_history_access(client, {SubjectKind::User, "alice", ""})).value().outcome,
            ReaderGrant::Outcome::Created);
  // Stored by hand under the name that a StatefulSet gives to the claim of its first pod. The
  // capacity in its status is what the review shows as the detail.
  fake.add_object(json::parse(R"({"apiVersion":"v1","kind":"PersistentVolumeClaim","metadata":
      {"name":"data-tarvelin-postgres-0","namespace":"tarvelin"},"status":{"capacity":{"storage":"10Gi"}}})"));
  // It carries no part-of label, which makes it a stranger to the collector and a reason to keep
  // the namespace.
  fake.add_object(json::parse(
      R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"debug","namespace":"tarvelin"}})"));

  const auto review = run(collector_removal_review("c"));
  ASSERT_TRUE(review) << review.error();
  EXPECT_TRUE(review->namespace_kept);
  // The two lines below index into the items, so the size is asserted first.
  ASSERT_GE(review->items.size(), 3u);
  const std::string alice_binding = history_reader_binding_name({SubjectKind::User, "alice", ""});
  EXPECT_EQ(shown(review->items[0]), "RoleBinding " + alice_binding + " User alice");
  EXPECT_EQ(shown(review->items[1]), "PersistentVolumeClaim data-tarvelin-postgres-0 10Gi");
  // The uid says which object was confirmed, beyond its name, and the removal deletes under it.
  for (const auto& item : review->items) EXPECT_FALSE(item.uid.empty()) << shown(item);
  for (const auto& item : review->items) EXPECT_NE(item.kind, "Namespace");
  EXPECT_EQ(stored("apps/v1", "Deployment", "tarvelin-collector").is_null(), false);  // read only

  auto removed = run(remove_collector("c", *review));
  ASSERT_TRUE(removed) << removed.error();
  // Access goes first and then the workloads, while the volume comes last, after the database that
  // uses it.
  EXPECT_TRUE(removed->starts_with("RoleBinding " + alice_binding +
                                   ", Deployment tarvelin-scanner, Deployment tarvelin-collector"))
      << *removed;
  EXPECT_TRUE(removed->ends_with("PersistentVolumeClaim data-tarvelin-postgres-0")) << *removed;
  EXPECT_TRUE(stored("apps/v1", "Deployment", "tarvelin-collector").is_null());
  EXPECT_TRUE(stored("v1", "Secret", "tarvelin-bridge").is_null());
  EXPECT_TRUE(
      fake.get_object("rbac.authorization.k8s.io/v1", "ClusterRole", "", "tarvelin-collector")
          .is_null());
  // Every part of the collector is gone, yet the namespace stays, as deleting it would take the
  // debug pod along.
  EXPECT_FALSE(
      fake.get_object("v1", "Namespace", "", "tarvelin").is_null());  // the debug pod stays

  // Only the foreign pod's namespace is left; without it the namespace goes too.
  fake.remove_object("v1", "Pod", "tarvelin", "debug");
  fake.remove_object("v1", "Pod", "tarvelin", "tarvelin-scanner-1");
  const auto last = run(collector_removal_review("c")).value();
  // This review is made anew: the earlier one did not list the namespace, and a removal deletes
  // only what its review lists.
  EXPECT_EQ(run(remove_collector("c", last)).value(), "Namespace tarvelin");
  // Repeating a removal with the same review finds nothing left and succeeds with an empty
  // summary, so it can be tried again after an interruption.
  EXPECT_EQ(run(remove_collector("c", last)).value(), "");
}

// What the user confirmed is what goes: nothing found afresh, nothing
// replaced since, and never a namespace that holds something of theirs.
TEST_F(CollectorOnCluster, RemovalDeletesExactlyTheConfirmedObjects) {
  ASSERT_TRUE(run(install_collector("c", std::nullopt, options(false))));
  // The user's pull Secret keeps the namespace.
  fake.add_object(
      json::parse(R"({"apiVersion":"v1","kind":"Secret","type":"kubernetes.io/dockerconfigjson",
      "metadata":{"name":"regcred","namespace":"tarvelin"}})"));
  // First the case where the review itself sees a foreign object: the namespace is marked as kept
  // and is not among the items.
  const auto kept = run(collector_removal_review("c")).value();
  EXPECT_TRUE(kept.namespace_kept);
  for (const auto& item : kept.items) EXPECT_NE(item.kind, "Namespace");
  fake.remove_object("v1", "Secret", "tarvelin", "regcred");

  const auto review = run(collector_removal_review("c")).value();
  ASSERT_FALSE(review.namespace_kept);
  // The namespace is the last item, because its deletion takes everything inside along.
  ASSERT_EQ(shown(review.items.back()), "Namespace tarvelin ");
  // After the review: the scanner is replaced by a newer object of its name,
  // a reader is added, and a ConfigMap of the user's moves in.
  json scanner = stored("apps/v1", "Deployment", "tarvelin-scanner");
  fake.remove_object("apps/v1", "Deployment", "tarvelin", "tarvelin-scanner");
  // Without its old uid the object gets a new one when it is added, as a replacement in a real
  // cluster would. It then shares only the name with what was confirmed.
  scanner["metadata"].erase("uid");
  fake.add_object(scanner);
  auto client = run(client_for_context("c")).value();
  ASSERT_TRUE(run(give_history_access(client, {SubjectKind::User, "bob", ""})));
  fake.add_object(json::parse(
      R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"notes","namespace":"tarvelin"}})"));

  // Leaves just the requests of the removal for the loop over the DELETE calls below.
  fake.clear_requests();
  auto removed = run(remove_collector("c", review));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_NE(removed->find("Deployment tarvelin-collector"), std::string::npos) << *removed;
  // What was confirmed but not deleted is named with its reason, and the removal still counts as a
  // success.
  EXPECT_NE(removed->find("kept: Deployment tarvelin-scanner (replaced since the review), "
                          "Namespace tarvelin (it now holds objects that are not Tarvelin's)"),
            std::string::npos)
      << *removed;
  EXPECT_TRUE(stored("apps/v1", "Deployment", "tarvelin-collector").is_null());
  EXPECT_FALSE(stored("apps/v1", "Deployment", "tarvelin-scanner").is_null());
  // The binding for bob was made after the review, so it is no part of what was confirmed and
  // stays.
  EXPECT_FALSE(stored("rbac.authorization.k8s.io/v1", "RoleBinding",
                      history_reader_binding_name({SubjectKind::User, "bob", ""}))
                   .is_null());
  EXPECT_FALSE(stored("v1", "ConfigMap", "notes").is_null());
  EXPECT_FALSE(fake.get_object("v1", "Namespace", "", "tarvelin").is_null());
  for (const auto& r : fake.requests()) {
    if (r.method != "DELETE") continue;
    // The uid is a precondition: the server refuses the deletion if the name now belongs to
    // another object, even one that was replaced just before the request.
    EXPECT_NE(r.body.find("\"uid\""), std::string::npos) << r.path;  // each under its uid
  }
  // kubectl sees the same cluster: the user's objects are still there.
  const auto listed = kubectl({"get", "configmap,deployment", "-n", "tarvelin", "-o", "name"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("configmap/notes"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("deployment.apps/tarvelin-scanner"), std::string::npos) << listed.out;
}

// What the installed objects say, read back from the cluster: the port the
// bridge container opens and the token its Secret holds.
TEST_F(CollectorOnCluster, TheInstalledBridgeAnswersAndInstallAgainRepairsALostToken) {
  auto installed = run(install_collector("c", std::nullopt, options(false)));
  ASSERT_TRUE(installed) << installed.error();
  // Reads the Secret anew at each call, so the same lambda gives the token before and after the
  // repair. A missing token comes back as an empty string, which fails the check of the prefix.
  const auto token_in_cluster = [&] {
    return bridge_token_of(stored("v1", "Secret", "tarvelin-bridge")).value_or("");
  };
  const std::string token = token_in_cluster();
  ASSERT_TRUE(token.starts_with("tarvelin_bridge_")) << token;
  // Taken from the installed Deployment and not from bridge_port, so that the client is tested
  // against what the cluster would really run.
  std::optional<std::uint16_t> opened;
  const json deployment = stored("apps/v1", "Deployment", "tarvelin-collector");
  for (const json& container : deployment["spec"]["template"]["spec"]["containers"]) {
    if (container["name"] == "bridge")
      opened = container["ports"][0]["containerPort"].get<std::uint16_t>();
  }
  ASSERT_TRUE(opened);
  // The pods carry a digest of the token they started with, never the token.
  const auto template_digest = [&] {
    // The object is local to the lambda, so the annotation is returned as a string of its own.
    const json current = stored("apps/v1", "Deployment", "tarvelin-collector");
    return std::string(pj::str_at(current, "spec", "template", "metadata", "annotations",
                                  std::string(bridge_token_annotation)));
  };
  // The server raises this number when the spec changes and not for a change of status, so it
  // shows whether the pods would be replaced.
  const auto generation = [&] {
    return stored("apps/v1", "Deployment", "tarvelin-collector")["metadata"]["generation"];
  };
  EXPECT_EQ(template_digest(), sha256_of(token));
  // Searched over the whole object, so the token may not appear in an argument or an environment
  // value either.
  EXPECT_EQ(stored("apps/v1", "Deployment", "tarvelin-collector").dump().find(token),
            std::string::npos);

  // An install that keeps the token leaves the template, so no pod restarts.
  const json first_generation = generation();
  ASSERT_TRUE(run(install_collector("c", std::nullopt, options(false))));
  EXPECT_EQ(template_digest(), sha256_of(token));
  EXPECT_EQ(generation(), first_generation);

  // A collector pod whose bridge listens where the manifest says.
  test::FakeBridge bridge(token);
  const std::string pod = "tarvelin-collector-7d9f8-abcde";
  fake.add_object(test::collector_pod(pod, true));
  // Joins the port from the manifest to the one where the fake bridge really listens. If the
  // client asked for any other port of the pod, the read below would not reach the bridge.
  test::forward_pod_port(fake, "tarvelin", pod, *opened, bridge.port());
  const auto read_metrics = [&] {
    // Forgets the endpoint first, so each read goes through the Secret and the pod list again and
    // cannot pass on a token from the cache.
    forget_bridge_endpoint("c");
    return run(query_metrics("c", metrics_query(HistoryKind::Node, "", "n1", 3600)))
        .value()
        .outcome;
  };
  const auto answered = read_metrics();
  const auto* failed = std::get_if<BridgeFailed>(&answered);
  EXPECT_TRUE(std::holds_alternative<MetricHistory>(answered)) << (failed ? failed->message : "");
  ASSERT_EQ(bridge.requests().size(), 1u);
  // The bridge itself confirms that the token read from the cluster is the one it was started
  // with.
  EXPECT_TRUE(bridge.requests()[0].authorized);

  // The token is lost; the lookup says to install again, and that draws a new one.
  json broken = stored("v1", "Secret", "tarvelin-bridge");
  // The Secret still exists but holds no data. That is a different case from an absent Secret,
  // which would mean no bridge.
  broken.erase("data");
  fake.add_object(broken);
  const auto lost = read_metrics();
  ASSERT_TRUE(std::holds_alternative<BridgeFailed>(lost));
  EXPECT_NE(std::get<BridgeFailed>(lost).message.find("no usable 'token'. Install again"),
            std::string::npos);
  auto again = run(install_collector("c", std::nullopt, options(false)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->find("Secret tarvelin-bridge"), std::string::npos) << *again;
  // Only the damaged Secret is written again. The database's Secret is whole and keeps its value.
  EXPECT_EQ(again->find("Secret tarvelin-postgres"), std::string::npos) << *again;  // kept
  const std::string drawn = token_in_cluster();
  EXPECT_TRUE(drawn.starts_with("tarvelin_bridge_")) << drawn;
  EXPECT_NE(drawn, token);
  forget_bridge_endpoint("c");
  const EndpointLookup found = run(bridge_endpoint("c")).value();
  ASSERT_TRUE(std::holds_alternative<BridgeEndpoint>(found));
  // The pod is still the old one while the token is already the new one, so a read at this point
  // would be refused by the running bridge.
  EXPECT_EQ(std::get<BridgeEndpoint>(found), (BridgeEndpoint{pod, drawn}));

  // The running bridge still holds the old token: the new digest changes the
  // pod template, so the Deployment replaces its pod with one that read the
  // new token at its start, and reads pass again.
  EXPECT_EQ(template_digest(), sha256_of(drawn));
  EXPECT_GT(generation().get<int>(), first_generation.get<int>());
  // The test does the Deployment's work by hand: the old pod goes, and a new one comes whose
  // bridge starts with the token now in the Secret.
  fake.remove_object("v1", "Pod", "tarvelin", pod);
  test::FakeBridge restarted(drawn);
  const std::string rolled = "tarvelin-collector-5c6b4-fghjk";
  fake.add_object(test::collector_pod(rolled, true));
  test::forward_pod_port(fake, "tarvelin", rolled, *opened, restarted.port());
  const auto repaired = read_metrics();
  const auto* still = std::get_if<BridgeFailed>(&repaired);
  EXPECT_TRUE(std::holds_alternative<MetricHistory>(repaired)) << (still ? still->message : "");
  // The new bridge has seen exactly one request, so the read went to the replacement pod.
  ASSERT_EQ(restarted.requests().size(), 1u);
  EXPECT_TRUE(restarted.requests()[0].authorized);
}

TEST_F(CollectorOnCluster, InstallFailuresInTheirOwnWords) {
  // A tag that can move is refused before anything is applied, with a text that says why.
  auto floating = run(install_collector("c", std::string("reg.example/tc:latest"), options(false)));
  ASSERT_FALSE(floating);
  EXPECT_NE(floating.error().find("names no fixed version"), std::string::npos);

  // The pattern is anchored at both ends and hits only the list of API groups. No count is given,
  // so the fault lasts until it is cleared, and each step below clears its own before the next.
  fake.fail("GET", "^/apis$", 503, "ServiceUnavailable", "the server is shutting down");
  auto no_list = run(install_collector("c", std::nullopt, options(false)));
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error(), "Could not read the cluster's API list: the server is shutting down");
  fake.clear_faults();

  fake.fail("PATCH", "statefulsets", 403, "Forbidden", "statefulsets.apps is forbidden");
  auto refused = run(install_collector("c", std::nullopt, options(false)));
  ASSERT_FALSE(refused);
  // The message joins the object being applied with the server's own words, so the reader learns
  // both what failed and why.
  EXPECT_EQ(refused.error(),
            "Could not apply StatefulSet tarvelin-postgres: statefulsets.apps is forbidden");
  fake.clear_faults();

  // The fault is set for DELETE only, so the review, which just reads, still succeeds and lists
  // the volume for the removal to fail on.
  fake.fail("DELETE", "persistentvolumeclaims", 500, "InternalError", "volume busy");
  fake.add_object(json::parse(R"({"apiVersion":"v1","kind":"PersistentVolumeClaim","metadata":
      {"name":"data-tarvelin-postgres-0","namespace":"tarvelin"}})"));
  auto stuck = run(remove_collector("c", run(collector_removal_review("c")).value()));
  ASSERT_FALSE(stuck);
  // The volume is called by what it holds and not by its kind and name, since this is the object
  // whose loss costs the user the stored history.
  EXPECT_EQ(stuck.error(), "Could not delete the history volume: volume busy");
}

}  // namespace
}  // namespace tarvelin::core

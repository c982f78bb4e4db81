// The real kubectl against the fake API server: if kubectl reads the fake's
// answers the way it reads a real cluster's, the fake speaks the real API.
// Expected values come from the demo fixture files (hand-checked) and from
// kubectl's own output forms.

#include "tests/platform/kube/kubectl_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/hard_objects.hpp"
#include "tests/support/run_program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace tarvelin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Demo pods as namespace/name, in etcd's order: by namespace, then name.
const std::vector<std::string> k_demo_pods = {"kube-system/coredns-6f6b679f8f-qrstu",
                                              "kube-system/metrics-server-5f9f776df5-vwxyz",
                                              "monitoring/prometheus-0",
                                              "shop/api-7c6d5b4a3-klmno",
                                              "shop/migrate-db-x7k2p",
                                              "shop/web-5d8f7c9b6-abcde",
                                              "shop/web-5d8f7c9b6-fghij",
                                              "shop/worker-0"};

// Builds "namespace/name" strings in the order of the list, so comparing the result with
// k_demo_pods checks order as well as content. A missing field becomes an empty string: an item
// without a namespace gives "/name" instead of an exception. The list must have an "items" key,
// because operator[] on a const json cannot add a missing one.
std::vector<std::string> pod_names(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list["items"])
    out.push_back(item["metadata"].value("namespace", "") + "/" +
                  item["metadata"].value("name", ""));
  return out;
}

TEST_F(KubectlFake, GetPodsAllNamespacesAsJson) {
  json list = kubectl_json({"get", "pods", "-A", "-o", "json"});
  EXPECT_EQ(pod_names(list), k_demo_pods);
  for (const auto& item : list["items"]) {
    // value() with an empty default turns an absent field into a failed expectation naming this
    // line, where a plain lookup and conversion would throw and end the test.
    EXPECT_FALSE(item["metadata"].value("uid", "").empty());
    EXPECT_FALSE(item["metadata"].value("resourceVersion", "").empty());
  }
  // With -A kubectl asks for the cluster-wide path, not one path per namespace. The count of one
  // also shows that eight pods come back in a single answer when no chunk size asks for less.
  EXPECT_EQ(requests_to("GET", "/api/v1/pods").size(), 1u);
}

TEST_F(KubectlFake, HardObjectsAreShownWithTheirSiblings) {
  // What Tarvelin must read too: kubectl shows a custom object nested 600
  // deep beside its siblings, and a lone surrogate as U+FFFD.
  fake_->add_object(nested_widget("shop", "deep", 600));
  // The pod is read through kubectl, given one more label and added again under the same namespace
  // and name. That takes the place of the first copy, which is why the last check of this test
  // still counts five pods in shop and not six.
  json pod = kubectl_json({"get", "pod", "worker-0", "-n", "shop", "-o", "json"});
  // The json library's parser refuses a lone surrogate and its dump() throws on invalid UTF-8, so
  // the object cannot carry the real thing. The label holds an agreed marker, and
  // send_lone_surrogates below is what ties it to answers on the "/pods" paths.
  pod["metadata"]["labels"]["odd"] = lone_surrogate_stand_in;
  fake_->add_object(pod);
  send_lone_surrogates(*fake_, "/pods");

  json widgets = kubectl_json({"get", "widgets", "-n", "shop", "-o", "json"});
  // Must stop the test on failure, since items[0] and items[1] are used below. The list comes
  // sorted by name, so the fixture's "blue" stands before the added "deep".
  ASSERT_EQ(widgets["items"].size(), 2u);
  EXPECT_EQ(widgets["items"][0]["metadata"]["name"], "blue");
  // Counts nesting by stepping into the first element for as long as the value is an array:
  // [["x"]] is an array (1), ["x"] is an array (2), "x" is not, so the depth is 2. The pointer is
  // to const, so indexing cannot add elements, and the innermost level has to hold something that
  // is not an array.
  int depth = 0;
  for (const json* at = &widgets["items"][1]["spec"]["layers"]; at->is_array(); at = &(*at)[0])
    ++depth;
  EXPECT_EQ(depth, 600);
  // Without -o kubectl asks the server for a table, so the deep object takes a second road through
  // the fake here: it has to be turned into a row, not only written out as JSON.
  auto table = kubectl({"get", "widgets", "-n", "shop", "--no-headers"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("deep"), std::string::npos) << table.out;

  auto label =
      kubectl({"get", "pods", "-n", "shop", "-o", "jsonpath={.items[*].metadata.labels.odd}"});
  EXPECT_EQ(label.exit_code, 0) << label.err;
  EXPECT_EQ(label.out, replacement_character);
  // Reading the whole list once more shows that one odd label does not cost the reader its sibling
  // pods.
  json pods = kubectl_json({"get", "pods", "-n", "shop", "-o", "json"});
  EXPECT_EQ(pods["items"].size(), 5u);
}

TEST_F(KubectlFake, GetPodsPrintsTheServerTable) {
  auto r = kubectl({"get", "pods", "-n", "shop"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // NAME READY STATUS RESTARTS, as kubectl prints them for these pod states.
  const std::vector<std::vector<std::string>> expected = {
      {"api-7c6d5b4a3-klmno", "0/1", "CrashLoopBackOff", "14"},
      {"migrate-db-x7k2p", "0/1", "Completed", "0"},
      {"web-5d8f7c9b6-abcde", "1/1", "Running", "0"},
      {"web-5d8f7c9b6-fghij", "1/1", "Running", "1"},
      {"worker-0", "0/1", "Pending", "0"}};
  // Lines are compared in order, so rows must come sorted by name. Only the start of the header is
  // checked, because the column widths follow the longest cell.
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("NAME")) << line;
  for (const auto& row : expected) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream cells(line);
    // Takes just the first four words of each row. Whatever follows, such as the age or the time
    // since the last restart, moves with the clock and would make the test flaky. If a row is too
    // short, the failed reads leave empty strings, and the comparison shows which cells are
    // missing.
    std::vector<std::string> got(4);
    for (auto& c : got) cells >> c;
    EXPECT_EQ(got, row) << line;
  }
}

TEST_F(KubectlFake, RawGetsReadDiscoveryAndStatus) {
  json apis = kubectl_json({"get", "--raw", "/apis"});
  // A set makes the order of the groups irrelevant, but the comparison is still exact: a group
  // added to or dropped from the fake must be added to or dropped from the expected names too. The
  // core API is absent because it is served under /api, not /apis.
  std::set<std::string> groups;
  for (const auto& g : apis["groups"]) groups.insert(g["name"].get<std::string>());
  const std::set<std::string> expected = {"admissionregistration.k8s.io",
                                          "apiextensions.k8s.io",
                                          "apiregistration.k8s.io",
                                          "apps",
                                          "authentication.k8s.io",
                                          "authorization.k8s.io",
                                          "autoscaling",
                                          "batch",
                                          "certificates.k8s.io",
                                          "coordination.k8s.io",
                                          "discovery.k8s.io",
                                          "events.k8s.io",
                                          "example.com",
                                          "flowcontrol.apiserver.k8s.io",
                                          "metrics.k8s.io",
                                          "networking.k8s.io",
                                          "node.k8s.io",
                                          "policy",
                                          "rbac.authorization.k8s.io",
                                          "scheduling.k8s.io",
                                          "storage.k8s.io"};
  EXPECT_EQ(groups, expected);

  // Even with --raw, kubectl reads the Status object of a failed request. The word in brackets is
  // its reason and the rest is its message, so this one string checks both fields.
  auto missing = kubectl({"get", "--raw", "/api/v1/namespaces/shop/pods/nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Error from server (NotFound): pods \"nope\" not found"),
            std::string::npos)
      << missing.err;
}

TEST_F(KubectlFake, ApiResourcesNamesEveryServedKind) {
  auto r = kubectl({"api-resources", "--no-headers"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // name, API version, namespaced, kind: read from the right, SHORTNAMES may be blank.
  std::set<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::vector<std::string> words;
    for (std::string w; cells >> w;) words.push_back(w);
    // Counting from the right skips the optional column. "pods po v1 true Pod" has five words, so
    // the version is word 5 - 3 = 2, counted from zero. "widgets example.com/v1 true Widget" has
    // four and the same sum gives word 1. The size check keeps the subtraction from wrapping below
    // zero on a short line.
    if (words.size() >= 4)
      rows.insert({words.front(), words[words.size() - 3], words[words.size() - 2], words.back()});
  }
  // These rows are a sample: the loop below asks that each is present and lets others exist.
  // "pods" stands here twice, once from the core API and once from metrics.k8s.io, so the version
  // has to be part of the row to tell them apart.
  const std::vector<std::vector<std::string>> expected = {
      {"pods", "v1", "true", "Pod"},
      {"nodes", "v1", "false", "Node"},
      {"events", "v1", "true", "Event"},
      {"deployments", "apps/v1", "true", "Deployment"},
      {"cronjobs", "batch/v1", "true", "CronJob"},
      {"endpointslices", "discovery.k8s.io/v1", "true", "EndpointSlice"},
      {"storageclasses", "storage.k8s.io/v1", "false", "StorageClass"},
      {"selfsubjectaccessreviews", "authorization.k8s.io/v1", "false", "SelfSubjectAccessReview"},
      {"customresourcedefinitions", "apiextensions.k8s.io/v1", "false", "CustomResourceDefinition"},
      {"pods", "metrics.k8s.io/v1beta1", "true", "PodMetrics"},
      {"widgets", "example.com/v1", "true", "Widget"},
  };
  for (const auto& row : expected) EXPECT_TRUE(rows.count(row)) << row[0] << " " << row[1];
}

TEST_F(KubectlFake, ApiResourcesReportsAnUnavailableGroup) {
  // The anchored pattern fails only the resource list of this one group version. /apis still names
  // the group, so kubectl learns that it exists and then cannot read what it serves, as happens
  // when an aggregated API is down.
  fake_->fail("GET", R"(^/apis/metrics\.k8s\.io/v1beta1$)", 503);
  auto r = kubectl({"api-resources", "--no-headers"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(
      r.err.find("metrics.k8s.io/v1beta1: the server is currently unable to handle the request"),
      std::string::npos)
      << r.err;
  // kubectl prints the kinds it could read before it exits with 1, so the other groups must still
  // be in the output while the failed group's kind is not.
  EXPECT_NE(r.out.find("Deployment"), std::string::npos);
  EXPECT_EQ(r.out.find("PodMetrics"), std::string::npos);
}

TEST_F(KubectlFake, SelectorsPickTheMatchingObjects) {
  struct Case {
    const char* name;
    const char* resource;
    const char* flag;
    const char* selector;
    const char* expected;  // names in list order, as jsonpath prints them
  };
  // In Kubernetes, != and notin also match objects that lack the label key, and "!tier" matches
  // only those, so the expected names include pods with no such label. Terms joined by a comma
  // must all hold. The expected names follow the list order, by namespace and then by name.
  const Case cases[] = {
      {"label equals", "pods", "-l", "app=web", "web-5d8f7c9b6-abcde web-5d8f7c9b6-fghij"},
      {"label not equal includes unlabelled", "pods", "-l", "app!=web",
       "coredns-6f6b679f8f-qrstu metrics-server-5f9f776df5-vwxyz prometheus-0 "
       "api-7c6d5b4a3-klmno migrate-db-x7k2p worker-0"},
      {"label in", "pods", "-l", "app in (web,api)",
       "api-7c6d5b4a3-klmno web-5d8f7c9b6-abcde web-5d8f7c9b6-fghij"},
      {"label notin", "pods", "-l", "app notin (web,prometheus)",
       "coredns-6f6b679f8f-qrstu metrics-server-5f9f776df5-vwxyz api-7c6d5b4a3-klmno "
       "migrate-db-x7k2p worker-0"},
      {"label exists", "pods", "-l", "job-name", "migrate-db-x7k2p"},
      {"label absent", "pods", "-l", "!tier",
       "coredns-6f6b679f8f-qrstu metrics-server-5f9f776df5-vwxyz prometheus-0 "
       "migrate-db-x7k2p worker-0"},
      {"labels and-ed", "pods", "-l", "tier=frontend,app==web",
       "web-5d8f7c9b6-abcde web-5d8f7c9b6-fghij"},
      {"pod phase", "pods", "--field-selector", "status.phase=Pending", "worker-0"},
      {"pod node", "pods", "--field-selector", "spec.nodeName=node-b",
       "api-7c6d5b4a3-klmno web-5d8f7c9b6-fghij"},
      {"pod name and namespace", "pods", "--field-selector",
       "metadata.namespace=monitoring,metadata.name!=x", "prometheus-0"},
      {"event object name", "events", "--field-selector", "involvedObject.name=worker-0",
       "worker-0.17f0b2"},
      {"event object kind", "events", "--field-selector", "involvedObject.kind=Deployment",
       "web.17f0c3"},
      {"event type", "events", "--field-selector", "type=Warning",
       "api-7c6d5b4a3-klmno.17f0a1 worker-0.17f0b2"},
      {"event reason negated", "events", "--field-selector",
       "reason!=BackOff,involvedObject.kind=Pod", "worker-0.17f0b2"},
      {"event object namespace and kind", "events", "--field-selector",
       "involvedObject.namespace=shop,involvedObject.kind=ReplicaSet", "web-5d8f7c9b6.17f0c4"},
      {"event object uid", "events", "--field-selector", "involvedObject.uid=node-b",
       "node-b.17f0d5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case lists the same few paths, so the record is emptied first. Otherwise the check for
    // exactly one request would also count those of earlier cases.
    fake_->clear_requests();
    auto r = kubectl(
        {"get", c.resource, "-A", c.flag, c.selector, "-o", "jsonpath={.items[*].metadata.name}"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
    auto sent = requests_to("GET", std::string("/api/v1/") + c.resource);
    ASSERT_EQ(sent.size(), 1u);
    // The selector must arrive at the server as it was typed. This shows that the fake did the
    // filtering: had kubectl sent no selector, the names alone would not tell who picked them.
    EXPECT_EQ(sent[0].query_value(std::string(c.flag) == "-l" ? "labelSelector" : "fieldSelector"),
              c.selector);
  }
}

TEST_F(KubectlFake, UnindexedFieldSelectorIsRefused) {
  // A server that ignored a selector it does not know would return every pod with exit code 0, and
  // a caller would take the unfiltered list for a match. The refusal has to name the field.
  auto r = kubectl({"get", "pods", "-A", "--field-selector", "spec.priority=1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("field label not supported: spec.priority"), std::string::npos) << r.err;
}

TEST_F(KubectlFake, ChunkedListsPageThroughEveryPod) {
  auto r =
      kubectl({"get", "pods", "-A", "--chunk-size=3", "-o", "jsonpath={.items[*].metadata.name}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  // Builds what jsonpath prints: bare names with one space between them. For "shop/worker-0" the
  // slash is at 4, so substr(5) gives "worker-0". The separator is left out while the string is
  // still empty.
  for (const auto& p : k_demo_pods)
    expected += (expected.empty() ? "" : " ") + p.substr(p.find('/') + 1);
  EXPECT_EQ(r.out, expected);
  auto pages = requests_to("GET", "/api/v1/pods");
  // Eight pods in chunks of three make pages of 3, 3 and 2, so exactly three requests. A fourth
  // would mean the last full or short page still carried a continue token.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FALSE(pages[0].has_query("continue"));
  for (const auto& page : pages) EXPECT_EQ(page.query_value("limit"), "3");
  // Equal tokens would send the client back to the same page, so each page has to hand out its own
  // position in the list.
  EXPECT_NE(pages[1].query_value("continue"), pages[2].query_value("continue"));

  // What remains is counted on every page, cluster-wide and in a namespace.
  json first = kubectl_json({"get", "--raw", "/api/v1/pods?limit=3"});
  EXPECT_EQ(first["items"].size(), 3u);
  // Eight pods less the three on this page leave five. The default of -1 keeps an absent count
  // apart from a real zero.
  EXPECT_EQ(first["metadata"].value("remainingItemCount", -1), 5);
  const std::string token = first["metadata"].value("continue", "");
  ASSERT_FALSE(token.empty());
  // The token goes into a raw URL, so the characters that have a meaning in a query are
  // percent-encoded; a bare '+', for one, is commonly decoded as a space and would damage the
  // token. The last branch is a std::string, which makes the whole chain of conditionals one type
  // that can be appended.
  std::string escaped;
  for (char c : token)
    escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  json second = kubectl_json({"get", "--raw", "/api/v1/pods?limit=3&continue=" + escaped});
  EXPECT_EQ(second["items"].size(), 3u);
  // Two pages of three have been handed out by now, so 8 - 6 = 2 remain. The count is taken from
  // the position in the token, not from the size of the first page alone.
  EXPECT_EQ(second["metadata"].value("remainingItemCount", -1), 2);
  json in_shop = kubectl_json({"get", "--raw", "/api/v1/namespaces/shop/pods?limit=1"});
  std::size_t shop_pods = 0;
  // starts_with gives a bool that adds as 0 or 1. Five of the demo pods are in shop, so with
  // limit=1 four must remain; counting the whole cluster by mistake would give seven.
  for (const auto& p : k_demo_pods) shop_pods += p.starts_with("shop/");
  ASSERT_GT(shop_pods, 1u);
  EXPECT_EQ(in_shop["metadata"].value("remainingItemCount", -1), static_cast<int>(shop_pods) - 1);
}

TEST_F(KubectlFake, PatchesChangeTheStoredObject) {
  struct Case {
    const char* name;
    const char* type;
    const char* patch;
    const char* content_type;
    const char* pointer;  // JSON pointer into the stored Deployment
    json expected;
    int generation_step;  // spec changes move metadata.generation on
    // An empty string stands for the object itself. The loop tests the first character, so this
    // must not be null.
    const char* subresource = "";
  };
  const std::string web = "/apis/apps/v1/namespaces/shop/deployments/web";
  // The cases run in order on one stored Deployment and lean on each other. The sidecar lands at
  // index 1 because nginx is already at index 0, and deleting nginx leaves the sidecar alone in
  // the list. The ignored status write must find readyReplicas still at 2, before the last case
  // sets it to 0 through the subresource. Moving a case means working out the later ones again.
  const Case cases[] = {
      {"merge", "merge", R"({"spec":{"replicas":5}})", "application/merge-patch+json",
       "/spec/replicas", 5, 1},
      {"merge null removes a key",
       "merge",
       R"({"metadata":{"labels":{"tier":null}}})",
       "application/merge-patch+json",
       "/metadata/labels",
       {{"app", "web"}},
       0},
      {"strategic keeps the other container fields", "strategic",
       R"({"spec":{"template":{"spec":{"containers":[{"name":"nginx","args":["--kubelet-insecure-tls"]}]}}}})",
       "application/strategic-merge-patch+json", "/spec/template/spec/containers",
       json::parse(R"([{"name":"nginx","image":"nginx:1.27","ports":[{"containerPort":80}],
         "args":["--kubelet-insecure-tls"],
         "resources":{"requests":{"cpu":"100m","memory":"128Mi"},"limits":{"memory":"256Mi"}}}])"),
       1},
      {"strategic adds a container by name",
       "strategic",
       R"({"spec":{"template":{"spec":{"containers":[{"name":"sidecar","image":"busybox"}]}}}})",
       "application/strategic-merge-patch+json",
       "/spec/template/spec/containers/1",
       {{"name", "sidecar"}, {"image", "busybox"}},
       1},
      {"strategic deletes a container by name", "strategic",
       R"({"spec":{"template":{"spec":{"containers":[{"name":"nginx","$patch":"delete"}]}}}})",
       "application/strategic-merge-patch+json", "/spec/template/spec/containers",
       json::parse(R"([{"name":"sidecar","image":"busybox"}])"), 1},
      {"json patch", "json", R"([{"op":"replace","path":"/spec/replicas","value":1}])",
       "application/json-patch+json", "/spec/replicas", 1, 1},
      {"status is ignored on the object", "merge", R"({"status":{"readyReplicas":0}})",
       "application/merge-patch+json", "/status/readyReplicas", 2, 0},
      {"status through its subresource", "merge", R"({"status":{"readyReplicas":0}})",
       "application/merge-patch+json", "/status/readyReplicas", 0, 0, "status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->clear_requests();
    // The object is read straight from the fake before and after, without kubectl. The generation
    // is compared as a step from its earlier value, so the cases need not know how many spec
    // changes came before them.
    json before = fake_->get_object("apps/v1", "Deployment", "shop", "web");
    std::vector<std::string> args = {"patch",  "deployment", "web", "-n",   "shop",
                                     "--type", c.type,       "-p",  c.patch};
    if (*c.subresource) args.push_back(std::string("--subresource=") + c.subresource);
    auto r = kubectl(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("deployment.apps/web patched")) << r.out;
    json after = fake_->get_object("apps/v1", "Deployment", "shop", "web");
    EXPECT_EQ(after[json::json_pointer(c.pointer)], c.expected);
    EXPECT_EQ(after["metadata"]["generation"],
              before["metadata"]["generation"].get<int>() + c.generation_step);
    // An unchanged uid shows that the patch altered the object in place; deleting and creating it
    // again would hand out a new one.
    EXPECT_EQ(after["metadata"]["uid"], before["metadata"]["uid"]);
    // A status patch goes to the path with "/status" added, so the path is chosen per case. The
    // content type is then what tells the server how to read the body: the same JSON means
    // different things as a merge, strategic or JSON patch.
    auto sent = requests_to("PATCH", *c.subresource ? web + "/" + c.subresource : web);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), c.content_type);
  }
  // An empty patch would change nothing, so the failure can only come from the absent Deployment.
  // The message names the resource with its group, "deployments.apps".
  auto missing =
      kubectl({"patch", "deployment", "nope", "-n", "shop", "--type", "merge", "-p", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("deployments.apps \"nope\" not found"), std::string::npos)
      << missing.err;
}

TEST_F(KubectlFake, CreateNamesDryRunsAndRefusesDuplicates) {
  const std::string generated = dir_.path() + "/generated.yaml";
  write_text(generated,
             "apiVersion: v1\nkind: ConfigMap\nmetadata: {generateName: job-, namespace: shop}\n");
  auto made = kubectl({"create", "-f", generated, "-o", "jsonpath={.metadata.name}"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The prefix "job-" has four characters and the server adds five, as a real API server does for
  // generateName, so the full name has nine. The suffix is random, hence the check on form and
  // length, not on the value.
  EXPECT_TRUE(made.out.starts_with("job-") && made.out.size() == 9) << made.out;
  EXPECT_FALSE(fake_->get_object("v1", "ConfigMap", "shop", made.out).is_null());

  const std::string named = dir_.path() + "/named.yaml";
  write_text(named, "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: dry, namespace: shop}\n");
  // A server-side dry run sends a real request that is checked and answered like a create, but
  // nothing may be stored. So the test looks at three things: the printed line, the absent object
  // and the dryRun parameter.
  auto dry = kubectl({"create", "-f", named, "--dry-run=server"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "configmap/dry created (server dry run)\n");
  EXPECT_TRUE(fake_->get_object("v1", "ConfigMap", "shop", "dry").is_null());
  auto sent = requests_to("POST", "/api/v1/namespaces/shop/configmaps");
  ASSERT_FALSE(sent.empty());
  // The generated ConfigMap was posted to this same path earlier, so only the latest request
  // belongs to the dry run.
  EXPECT_EQ(sent.back().query_value("dryRun"), "All");

  // The file is written again under the same path with a name that the demo fixture already uses.
  // kubectl quotes the path in its error, which is why the expected text is built from it.
  write_text(named,
             "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: web-config, namespace: shop}\n");
  auto duplicate = kubectl({"create", "-f", named});
  EXPECT_EQ(duplicate.exit_code, 1);
  EXPECT_NE(duplicate.err.find("Error from server (AlreadyExists): error when creating \"" + named +
                               "\": configmaps \"web-config\" already exists"),
            std::string::npos)
      << duplicate.err;
}

TEST_F(KubectlFake, CreateGeneratorsSendProtobufBodies) {
  struct Case {
    std::vector<std::string> args;
    const char* api_version;
    const char* kind;
    const char* ns;
    const char* name;
    const char* pointer;
    json expected;  // base64 from python3's base64 module
  };
  // kubectl's create generators send built-in kinds as protobuf, so these cases check that the
  // fake decodes the body into the same JSON a manifest would give. In the annotation's pointer
  // "~1" is the JSON Pointer escape for '/', without which the key would be split into two steps.
  // The expected annotation ends in a newline, and that newline is part of the value.
  const Case cases[] = {
      {{"namespace", "newns"}, "v1", "Namespace", "", "newns", "/metadata/name", "newns"},
      {{"configmap", "made", "-n", "shop", "--from-literal=k=v"},
       "v1",
       "ConfigMap",
       "shop",
       "made",
       "/data",
       {{"k", "v"}}},
      {{"secret", "generic", "s1", "-n", "shop", "--from-literal=password=hunter2"},
       "v1",
       "Secret",
       "shop",
       "s1",
       "/data/password",
       "aHVudGVyMg=="},
      {{"serviceaccount", "sa1", "-n", "shop", "--save-config"},
       "v1",
       "ServiceAccount",
       "shop",
       "sa1",
       "/metadata/annotations/kubectl.kubernetes.io~1last-applied-configuration",
       R"({"kind":"ServiceAccount","apiVersion":"v1","metadata":{"name":"sa1","namespace":"shop","creationTimestamp":null}}
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = kubectl(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json stored = fake_->get_object(c.api_version, c.kind, c.ns, c.name);
    // Stops here when nothing was stored, so that the pointer below is not looked up in a null
    // value.
    ASSERT_FALSE(stored.is_null());
    EXPECT_EQ(stored[json::json_pointer(c.pointer)], c.expected);
  }
  // Uses the same route as the cases above with a kind the fake does not decode. It has to say so
  // with an error; storing a half-read object would mislead the tests that rely on it.
  auto deployment = kubectl({"create", "deployment", "d1", "--image=nginx", "-n", "shop"});
  EXPECT_EQ(deployment.exit_code, 1) << "protobuf bodies of other kinds are refused";
  EXPECT_NE(deployment.err.find("unknown format"), std::string::npos) << deployment.err;
}

TEST_F(KubectlFake, ReplaceRefusesAStaleResourceVersion) {
  const std::string file = dir_.path() + "/cm.json";
  auto got = kubectl({"get", "configmap", "web-config", "-n", "shop", "-o", "json"});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  // The object from the server carries its resourceVersion, and that is kept in the file. It makes
  // the replace conditional: it holds only while the stored object is still at that version.
  json cm = json::parse(got.out);
  cm["data"]["extra"] = "1";
  write_text(file, cm.dump());
  auto first = kubectl({"replace", "-f", file});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(fake_->get_object("v1", "ConfigMap", "shop", "web-config")["data"]["extra"], "1");
  // The file has not changed, but the first replace moved the stored object to a new
  // resourceVersion. Sending the same bytes again is therefore out of date and must be refused as
  // a conflict.
  auto stale = kubectl({"replace", "-f", file});
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_NE(stale.err.find("Operation cannot be fulfilled on configmaps \"web-config\": the object "
                           "has been modified"),
            std::string::npos)
      << stale.err;
}

TEST_F(KubectlFake, ServerSideApplyCreatesThenMerges) {
  const std::string file = dir_.path() + "/cm.yaml";
  write_text(file,
             "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: applied\n  namespace: "
             "shop\ndata:\n  a: \"1\"\n");
  auto created = kubectl({"apply", "--server-side", "-f", file});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "configmap/applied serverside-applied\n");
  json first = fake_->get_object("v1", "ConfigMap", "shop", "applied");
  EXPECT_EQ(first["data"], json({{"a", "1"}}));

  write_text(file,
             "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: applied\n  namespace: "
             "shop\ndata:\n  b: \"2\"\n");
  auto merged = kubectl({"apply", "--server-side", "-f", file});
  EXPECT_EQ(merged.exit_code, 0) << merged.err;
  json second = fake_->get_object("v1", "ConfigMap", "shop", "applied");
  // The second file leaves "a" out, yet both keys are expected: the fake merges the applied fields
  // into the stored object and keeps those it does not find in the body. The unchanged uid below
  // shows that the object was updated and not made anew.
  EXPECT_EQ(second["data"], json({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(second["metadata"]["uid"], first["metadata"]["uid"]);

  auto sent = requests_to("PATCH", "/api/v1/namespaces/shop/configmaps/applied");
  // Both the create and the update are a PATCH on the object's own path, so two are expected and
  // no POST is needed. It is the content type that marks them as server-side apply.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("content-type"), "application/apply-patch+yaml");
  EXPECT_EQ(sent[0].query_value("fieldManager"), "kubectl");
}

TEST_F(KubectlFake, AppliedCustomResourceDefinitionServesItsKind) {
  const std::string crd = dir_.path() + "/crd.yaml";
  write_text(crd, R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: gizmos.example.org}
spec:
  group: example.org
  scope: Namespaced
  names: {plural: gizmos, singular: gizmo, kind: Gizmo}
  versions: [{name: v1alpha1, served: true, storage: true}]
)");
  // The definition has to be in place before the object below: kubectl looks up Gizmo through
  // discovery to find its path, so the fake must list the new group as soon as the definition is
  // stored.
  ASSERT_EQ(kubectl({"apply", "--server-side", "-f", crd}).exit_code, 0);
  const std::string gizmo = dir_.path() + "/gizmo.yaml";
  write_text(gizmo,
             "apiVersion: example.org/v1alpha1\nkind: Gizmo\nmetadata: {name: g1, namespace: "
             "shop}\nspec: {size: 1}\n");
  auto applied = kubectl({"apply", "--server-side", "-f", gizmo});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  json list = kubectl_json({"get", "gizmos", "-n", "shop", "-o", "json"});
  ASSERT_EQ(list["items"].size(), 1u);
  // The number must come back as a number. A YAML reader that kept 1 as the string "1" would fail
  // this comparison.
  EXPECT_EQ(list["items"][0]["spec"], json({{"size", 1}}));
  EXPECT_EQ(list["items"][0]["kind"], "Gizmo");
}

TEST_F(KubectlFake, DeleteRemovesAndHonoursPreconditions) {
  auto deleted = kubectl({"delete", "pod", "worker-0", "-n", "shop"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "pod \"worker-0\" deleted\n");
  EXPECT_TRUE(fake_->get_object("v1", "Pod", "shop", "worker-0").is_null());

  auto missing = kubectl({"delete", "pod", "worker-0", "-n", "shop"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Error from server (NotFound): pods \"worker-0\" not found"),
            std::string::npos)
      << missing.err;

  // Read before any delete, because the conflict message quotes the stored uid and the accepted
  // request further down has to send it.
  const std::string uid =
      fake_->get_object("v1", "ConfigMap", "shop", "web-config")["metadata"]["uid"];
  const std::string raw = "/api/v1/namespaces/shop/configmaps/web-config";
  const std::string options = dir_.path() + "/options.json";
  write_text(options,
             R"({"kind":"DeleteOptions","apiVersion":"v1","preconditions":{"uid":"wrong"}})");
  // With --raw the file becomes the body of the DELETE request as it stands, which lets the test
  // choose the precondition.
  auto conflict = kubectl({"delete", "--raw", raw, "-f", options});
  EXPECT_EQ(conflict.exit_code, 1);
  EXPECT_NE(conflict.err.find(
                "Precondition failed: UID in precondition: wrong, UID in object meta: " + uid),
            std::string::npos)
      << conflict.err;
  // A refused delete must leave the object alone. The next request needs it too, since it deletes
  // the same ConfigMap with the right uid.
  EXPECT_FALSE(fake_->get_object("v1", "ConfigMap", "shop", "web-config").is_null());

  write_text(options, R"({"kind":"DeleteOptions","apiVersion":"v1","preconditions":{"uid":")" +
                          uid + R"("}})");
  auto ok = kubectl({"delete", "--raw", raw, "-f", options});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(json::parse(ok.out, nullptr, false).value("status", ""), "Success") << ok.out;
  EXPECT_TRUE(fake_->get_object("v1", "ConfigMap", "shop", "web-config").is_null());
}

TEST_F(KubectlFake, AuthCanIAnswersFromTheRules) {
  // What no rule mentions is allowed, as "list pods" shows below. The kube-system rule has to win
  // over the wildcard rule before it; it is both later and more exact, so these cases do not tell
  // which of the two decides. A subresource is named as "pods/log" and leaves plain "pods"
  // untouched.
  fake_->set_access_review("delete", "pods", "shop", false);
  fake_->set_access_review("*", "secrets", "*", false);
  fake_->set_access_review("get", "secrets", "kube-system", true);
  fake_->set_access_review("create", "deployments.apps", "shop", false);
  fake_->set_access_review("get", "pods/log", "*", false);
  struct Case {
    std::vector<std::string> args;
    const char* answer;
    int exit_code;
  };
  const Case cases[] = {
      {{"list", "pods", "-n", "shop"}, "yes", 0},
      {{"delete", "pods", "-n", "shop"}, "no", 1},
      {{"delete", "pods", "-n", "default"}, "yes", 0},
      {{"get", "secrets", "-n", "shop"}, "no", 1},
      {{"get", "secrets", "-n", "kube-system"}, "yes", 0},
      {{"create", "deployments.apps", "-n", "shop"}, "no", 1},
      {{"create", "deployments.apps", "-n", "monitoring"}, "yes", 0},
      {{"get", "pods", "--subresource=log", "-n", "shop"}, "no", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"auth", "can-i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    auto r = kubectl(args);
    EXPECT_EQ(r.out, std::string(c.answer) + "\n") << r.err;
    // can-i answers through its exit code as well as its output: "no" ends with 1, though the
    // request itself went through.
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST_F(KubectlFake, ScriptedFailuresReachKubectlAsStatus) {
  struct Case {
    const char* name;
    int status;
    const char* reason;
    const char* message;
    const char* expected;  // in kubectl's standard error
  };
  const Case cases[] = {
      {"forbidden with the server's text", 403, "", "",
       "Error from server (Forbidden): pods is forbidden: User \"fake-user\" cannot list resource "
       "\"pods\" in API "
       "group \"\" in the namespace \"shop\""},
      {"internal error", 500, "", "",
       "Error from server (InternalError): Internal error occurred: injected failure"},
      {"custom reason and message", 409, "Conflict", "someone else got there first",
       "Error from server (Conflict): someone else got there first"},
      {"unauthorized", 401, "", "", "You must be logged in to the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay in place until they are cleared. Without this a fault from an earlier case could
    // answer in place of the one under test.
    fake_->clear_faults();
    // An empty reason and message leave the text to the fake, which is how the first, second and
    // last cases check its default answers for a status code. The pattern is anchored to the pod
    // list, so kubectl's other requests still succeed.
    fake_->fail("GET", "^/api/v1/namespaces/shop/pods$", c.status, c.reason, c.message);
    auto r = kubectl({"get", "pods", "-n", "shop"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  fake_->clear_faults();
  // The last argument limits the fault to one answer. The first call uses it up and fails, and the
  // second reaches the real list.
  fake_->fail("GET", "^/api/v1/namespaces/shop/pods$", 500, "", "", 1);
  EXPECT_EQ(kubectl({"get", "pods", "-n", "shop"}).exit_code, 1);
  EXPECT_EQ(kubectl({"get", "pods", "-n", "shop"}).exit_code, 0)
      << "a failure scripted once answers once";
}

TEST_F(KubectlFake, HungRequestStaysInFlightUntilReleased) {
  fake_->hang("^/api/v1/namespaces/shop/pods$");
  // --raw skips discovery, so only the hung request can run out of time.
  auto r = kubectl({"--request-timeout=300ms", "get", "--raw", "/api/v1/namespaces/shop/pods"});
  EXPECT_EQ(r.exit_code, 1);
  // kubectl has given up and exited, yet the request still counts: in_flight follows what the
  // server holds, not whether a client is still waiting.
  EXPECT_EQ(fake_->in_flight(), 1);
  fake_->release_hangs();
  // The released answer goes to a closed connection; wait for its bookkeeping.
  for (int i = 0; i < 200 && fake_->in_flight() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows up to 200 × 10 ms = 2 s for the count to fall. The plain get after it
  // shows that the server still answers on this path once the hang has been released.
  EXPECT_EQ(fake_->in_flight(), 0);
  EXPECT_EQ(kubectl({"get", "pods", "-n", "shop"}).exit_code, 0);
}

TEST_F(KubectlFake, TokenAndClientCertificateAuthentication) {
  // A second authority that the fake does not know. It issues a certificate with the accepted
  // name, so the last case shows that a matching CN is not enough without the right issuer.
  TestCa other_ca = make_test_ca("someone-else");
  struct Case {
    const char* name;
    std::string token;      // the fake's accepted token
    std::string cert_cn;    // the CN the fake accepts, empty for none
    const char* client_cn;  // the client's certificate CN, null for the token
    bool from_other_ca;
    std::vector<std::string> extra;  // extra kubectl flags
    const char* user;                // null when refused
  };
  const Case cases[] = {
      {"bearer token", "fake-token", "", nullptr, false, {}, "fake-user"},
      {"wrong bearer token", "fake-token", "", nullptr, false, {"--token=wrong"}, nullptr},
      {"certificate with the expected CN", "", "alice", "alice", false, {}, "alice"},
      {"certificate with another CN", "", "alice", "mallory", false, {}, nullptr},
      {"certificate from another CA", "", "alice", "alice", true, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKubeOptions options;
    options.token = c.token;
    options.client_cert_cn = c.cert_cn;
    // The old server is gone before the next one starts. Each case has its own options, so the
    // kubeconfig must be written again after this: the file from the case before describes a
    // server that no longer exists.
    fake_.reset();
    fake_ = std::make_unique<FakeKube>(options);
    if (c.client_cn != nullptr) {
      ClientCert cert = c.from_other_ca ? issue_client_cert(other_ca, c.client_cn)
                                        : fake_->issue_client_cert(c.client_cn);
      fake_->write_kubeconfig(kubeconfig(), "demo", cert);
    } else {
      fake_->write_kubeconfig(kubeconfig(), "demo");
    }
    // The extra flags go ahead of the command. In the second case --token overrides the token in
    // the kubeconfig, so the file stays valid and only the credential sent is wrong.
    std::vector<std::string> args = c.extra;
    for (const char* a : {"get", "--raw", "/api/v1/namespaces"}) args.push_back(a);
    auto r = kubectl(args);
    auto sent = requests_to("GET", "/api/v1/namespaces");
    // Refused requests are recorded too, with an empty user. That lets the test tell "reached the
    // server and was turned away" from "failed before it got there".
    ASSERT_FALSE(sent.empty());
    if (c.user != nullptr) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(sent.back().user, c.user);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("Unauthorized"), std::string::npos) << r.err;
      EXPECT_EQ(sent.back().user, "");
    }
    // Holds for every case, token or certificate: the record of a request leaves out the
    // authorization header, so tokens do not end up in what tests print.
    EXPECT_FALSE(sent.back().headers.count("authorization"));
  }
}

// The parameter is true for HTTPS and false for plain HTTP. The same test body runs on both, and
// only the --plain-http flag differs.
class FakeKubeExecutable : public ::testing::TestWithParam<bool> {};

TEST_P(FakeKubeExecutable, ServesTheDemoFixtureToKubectl) {
  const std::string kubectl_path = find_on_path("kubectl");
  if (kubectl_path.empty()) GTEST_SKIP() << "kubectl is not installed";
  const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/tests/fake-kube";
  ASSERT_TRUE(fs::exists(binary)) << "build the fake-kube target first: " << binary;
  TempDir dir;
  const std::string config = dir.path() + "/kubeconfig";
  std::vector<std::string> argv = {binary, "--fixture", k_demo + "/", "--kubeconfig", config};
  if (!GetParam()) argv.push_back("--plain-http");
  RunningProgram server(argv, {}, dir.path() + "/fake-kube.log");
  ASSERT_TRUE(server.started());
  // The kubeconfig is renamed into place whole once the server listens.
  for (int i = 0; i < 1000 && !fs::exists(config); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(config));
  // Masking with perms::all leaves the permission bits alone, and the comparison is exact: read
  // and write for the owner, nothing for group or others. The file holds what is needed to log in
  // to the server.
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::vector<std::string> env = {"KUBECONFIG=" + config, "HOME=" + dir.path()};
  auto context = run_program({kubectl_path, "config", "current-context"}, env);
  EXPECT_EQ(context.out, "demo\n");
  auto pods =
      run_program({kubectl_path, "--request-timeout=20s", "get", "pods", "-A", "-o", "json"}, env);
  ASSERT_EQ(pods.exit_code, 0) << pods.err;
  EXPECT_EQ(pod_names(json::parse(pods.out)), k_demo_pods);
  // A stop by SIGTERM must end with exit code 0, so the program has to handle the signal and
  // return normally; dying from it would not count as an orderly end.
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, FakeKubeExecutable, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Https" : "PlainHttp"; });

TEST(FakeKubeExecutableArguments, RefusesBadArgumentsAndFixtures) {
  const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/tests/fake-kube";
  ASSERT_TRUE(fs::exists(binary)) << "build the fake-kube target first: " << binary;
  TempDir dir;
  const std::string bad = dir.path() + "/bad";
  fs::create_directory(bad);
  write_text(bad + "/x.yaml", "apiVersion: nowhere/v9\nkind: Thing\nmetadata: {name: x}\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  // Exit code 2 means the command line was wrong and comes with the usage text; 1 means the
  // arguments were fine but the fixture could not be loaded. Port 70000 is above 65535, the
  // highest there is.
  const Case cases[] = {
      {"no arguments", {}, 2, "usage: fake-kube"},
      {"port out of range",
       {"--fixture", k_demo, "--kubeconfig", dir.path() + "/c", "--port", "70000"},
       2,
       "usage"},
      {"fixture of an unknown kind",
       {"--fixture", bad, "--kubeconfig", dir.path() + "/c"},
       1,
       "/x.yaml: Thing x: no matches for kind \"Thing\" in version \"nowhere/v9\""},
      {"missing fixture directory",
       {"--fixture", dir.path() + "/none", "--kubeconfig", dir.path() + "/c"},
       1,
       "Cannot read fixture directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_program(argv, {});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The kubeconfig is the sign that the server is listening, and the test above waits for it. A
    // refused start must not leave one behind. All cases share this path, so a file written by one
    // would also fail those after it.
    EXPECT_FALSE(fs::exists(dir.path() + "/c"));
  }
}

// curl reaches what kubectl never asks for: metadata-only answers, the
// connection faults and the counters tests assert on.
class CurlFake : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running. The CA file must be
  // written before the first curl call, because the common arguments point --cacert at it.
  void SetUp() override {
    curl_path_ = find_on_path("curl");
    if (curl_path_.empty()) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(fake_.load_fixture(k_demo));
    write_text(ca_file(), fake_.ca_pem());
  }

  std::string ca_file() const { return dir_.path() + "/ca.pem"; }

  // Holds what every call needs: errors but no progress output, a limit of 20 s so that a stuck
  // server cannot hang the test, the fake's CA and its token. Tests that keep a client running in
  // the background pass the result to RunningProgram; curl() runs it to its end.
  std::vector<std::string> curl_argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {
        curl_path_, "-sS",     "--max-time", "20",
        "--cacert", ca_file(), "-H",         "Authorization: Bearer " + fake_.token()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  ProgramResult curl(std::vector<std::string> args) const {
    return run_program(curl_argv(std::move(args)), {});
  }
  std::string url(const std::string& path) const { return fake_.server() + path; }

  TempDir dir_;
  std::string curl_path_;
  // googletest builds a new fixture object for each test, so faults, hangs and counters do not
  // carry over from one test to the next.
  FakeKube fake_;
};

TEST_F(CurlFake, AcceptChoosesTheAnswerShape) {
  struct Case {
    const char* name;
    const char* accept;
    const char* path;
    int code;
    const char* kind;
  };
  const Case cases[] = {
      {"metadata list", "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1",
       "/api/v1/namespaces/shop/pods", 200, "PartialObjectMetadataList"},
      {"metadata object", "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1",
       "/api/v1/namespaces/shop/pods/worker-0", 200, "PartialObjectMetadata"},
      {"table", "application/json;as=Table;v=v1;g=meta.k8s.io,application/json",
       "/api/v1/namespaces/shop/pods", 200, "Table"},
      {"aggregated discovery falls back to the group list",
       "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,application/json",
       "/apis", 200, "APIGroupList"},
      {"protobuf only", "application/vnd.kubernetes.protobuf", "/api/v1/namespaces/shop/pods", 406,
       "Status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // curl exits with 0 on an HTTP error such as 406 unless told otherwise, so the status has to
    // be read separately. -w prints it after the body on a line of its own. The last newline in
    // the output is therefore the cut, even if the body contains newlines itself.
    auto r = curl({"-H", std::string("Accept: ") + c.accept, "-w", "\n%{http_code}", url(c.path)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto cut = r.out.rfind('\n');
    EXPECT_EQ(r.out.substr(cut + 1), std::to_string(c.code));
    json body = json::parse(r.out.substr(0, cut));
    EXPECT_EQ(body["kind"], c.kind);
    // The items need a look of their own: a list could carry the right kind while its items were
    // still whole pods. Three keys per item leave no room for spec or status.
    if (std::string(c.kind) == "PartialObjectMetadataList") {
      ASSERT_EQ(body["items"].size(), 5u);
      for (const auto& item : body["items"]) {
        EXPECT_EQ(item["kind"], "PartialObjectMetadata");
        EXPECT_EQ(item["apiVersion"], "meta.k8s.io/v1");
        EXPECT_EQ(item.size(), 3u) << "only kind, apiVersion and metadata";
      }
    }
    if (std::string(c.kind) == "Table") {
      EXPECT_EQ(body["rows"].size(), 5u);
    }
  }
}

TEST_F(CurlFake, ConnectionFaults) {
  fake_.close_mid_body("^/api/v1/namespaces$");
  auto cut = curl({url("/api/v1/namespaces")});
  EXPECT_EQ(cut.exit_code, 18) << "partial file: " << cut.err;

  fake_.delay("^/version$", std::chrono::milliseconds(200));
  auto slow = curl({"-o", "/dev/null", "-w", "%{time_total}", url("/version")});
  ASSERT_EQ(slow.exit_code, 0) << slow.err;
  EXPECT_GE(std::stod(slow.out), 0.2);

  auto refused = curl(
      {fake_.server().substr(0, fake_.server().rfind(':') + 1) + std::to_string(refused_port())});
  EXPECT_EQ(refused.exit_code, 7) << "could not connect: " << refused.err;

  // -i puts the response headers into the output, so the header and the Status body can be
  // searched in one string.
  fake_.fail("GET", "^/api/v1/nodes$", 429);
  auto throttled = curl({"-i", url("/api/v1/nodes")});
  EXPECT_NE(throttled.out.find("Retry-After: 1"), std::string::npos) << throttled.out;
  EXPECT_NE(throttled.out.find(R"("reason":"TooManyRequests")"), std::string::npos)
      << throttled.out;
}

TEST_F(CurlFake, CountersSeeKeepAliveAndConcurrency) {
  // One curl process with two URLs fetches them in turn over one connection. Each URL needs its
  // own -o, or the second body would go to the output.
  auto two = curl({"-o", "/dev/null", "-o", "/dev/null", url("/version"), url("/api")});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(fake_.connections(), 1) << "the second request reuses the connection";
  EXPECT_EQ(fake_.tls_connections(), 1);

  fake_.clear_requests();
  fake_.hang("^/api/v1/pods$");
  std::vector<std::unique_ptr<RunningProgram>> clients;
  // Separate processes cannot share a connection or wait for each other, so the three requests are
  // truly side by side. They have to be seen in flight together before the release; released too
  // early, they could pass one by one.
  for (int i = 0; i < 3; ++i)
    clients.push_back(std::make_unique<RunningProgram>(
        curl_argv({"-o", "/dev/null", url("/api/v1/pods")}), std::vector<std::string>{},
        dir_.path() + "/curl" + std::to_string(i)));
  for (int i = 0; i < 1000 && fake_.in_flight() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.in_flight(), 3);
  fake_.release_hangs();
  for (auto& c : clients) EXPECT_EQ(c->wait(), 0);
  // The peak outlasts the requests, so it can be read after all clients have finished. The two
  // requests at the start ran one after the other and cannot have raised it.
  EXPECT_EQ(fake_.max_in_flight(), 3);
}

TEST_F(CurlFake, ReleaseDuringADelayStillAnswers) {
  fake_.delay("^/version$", std::chrono::milliseconds(300));
  fake_.hang("^/version$");
  RunningProgram client(curl_argv({"-o", "/dev/null", url("/version")}), {}, dir_.path() + "/curl");
  for (int i = 0; i < 1000 && fake_.in_flight() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The request counts as in flight during its 300 ms delay, so this release can arrive before the
  // request gets to the hang. It must take effect all the same; a request that then waited for
  // another release would end in curl's time-out and a non-zero exit code.
  fake_.release_hangs();
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(CurlFake, HungRequestEndsWithTheServer) {
  // A server of its own, because the test has to destroy it while the fixture's stays up. The CA
  // file belongs to the fixture's server, hence -k here.
  auto fake = std::make_unique<FakeKube>();
  fake->hang("^/version$");
  RunningProgram client({curl_path_, "-sS", "--max-time", "20", "-k", "-H",
                         "Authorization: Bearer " + fake->token(), fake->server() + "/version"},
                        {}, dir_.path() + "/curl");
  for (int i = 0; i < 1000 && fake->in_flight() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fake->in_flight(), 1);
  // Destroying the server must not wait for the held request to be answered. The client sees its
  // connection close and ends with an error.
  fake.reset();
  EXPECT_NE(client.wait(), 0) << "the connection closes unanswered";
}

// A real API server answers requests side by side. One held on its serving
// thread, inside the cluster's read lock, leaves other connections' reads
// answered; with one thread nothing else would be (curl gives up after 20 s).
TEST_F(CurlFake, ARequestHeldOnItsThreadLeavesOtherReadsAnswered) {
  fake_.gate("^/api/v1/namespaces/shop/pods$");
  const std::string held_body = dir_.path() + "/held.json";
  RunningProgram held(curl_argv({"-o", held_body, url("/api/v1/namespaces/shop/pods")}), {},
                      dir_.path() + "/held.log");
  // Blocks until the request has really arrived at the gate. Without it the reads below could
  // finish first and would show nothing about running beside a held one.
  fake_.wait_at_gate(1);
  auto version = curl({url("/version")});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(json::parse(version.out)["gitVersion"], "v1.32.0-fake");
  // The gate's pattern ends with "pods$", so the path of a single pod is not held, though it reads
  // from the same namespace and needs the same lock.
  auto pod = curl({url("/api/v1/namespaces/shop/pods/worker-0")});
  ASSERT_EQ(pod.exit_code, 0) << pod.err;
  EXPECT_EQ(json::parse(pod.out)["metadata"]["name"], "worker-0");
  // The server counts a request out after its last byte is written, which
  // may be after curl has read it.
  for (int i = 0; i < 500 && fake_.in_flight() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.in_flight(), 1) << "only the held request is still in the server";
  fake_.open_gates();
  ASSERT_EQ(held.wait(), 0);
  std::ifstream in(held_body);
  EXPECT_EQ(json::parse(in)["items"].size(), 5u);
}

// Many clients reading big lists at once get exactly the bytes one client
// reading them in turn gets, in every answer shape and page, on one thread
// or on the pool; kubectl pages through the same list beside them.
TEST(FakeKubeThreads, BigListsReadAtOnceAreAnsweredWhole) {
  const std::string curl_path = find_on_path("curl");
  const std::string kubectl_path = find_on_path("kubectl");
  if (curl_path.empty() || kubectl_path.empty()) GTEST_SKIP() << "curl or kubectl is missing";
  for (unsigned threads : {1u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir dir;
    FakeKubeOptions options;
    options.threads = threads;
    FakeKube fake(options);
    // Enough pods that answers are large and overlap while they are sent. The remainders of 3 and
    // 7 spread them over namespaces and labels: the read of ns-1 with app-3 below matches i = 10,
    // 31, 52 and so on up to 2992, which is 143 pods.
    constexpr int k_pods = 3000;
    for (int i = 0; i < k_pods; ++i) {
      fake.add_object(
          {{"apiVersion", "v1"},
           {"kind", "Pod"},
           {"metadata",
            {{"name", "pod-" + std::to_string(i)},
             {"namespace", "ns-" + std::to_string(i % 3)},
             {"labels", {{"app", "app-" + std::to_string(i % 7)}}},
             // Old enough that the Table's ages cannot change while the test runs.
             {"creationTimestamp", "2020-01-01T00:00:00Z"}}},
           {"spec",
            {{"nodeName", "node-a"}, {"containers", {{{"name", "main"}, {"image", "x:1"}}}}}},
           {"status", {{"phase", "Running"}}}});
    }
    write_text(dir.path() + "/ca.pem", fake.ca_pem());
    auto curl = [&](const std::string& accept, const std::string& path) {
      return run_program({curl_path, "-sS", "--max-time", "60", "--cacert", dir.path() + "/ca.pem",
                          "-H", "Authorization: Bearer " + fake.token(), "-H", "Accept: " + accept,
                          fake.server() + path},
                         {});
    };
    const std::string table = "application/json;as=Table;v=v1;g=meta.k8s.io,application/json";
    const std::string metadata = "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
    const std::string first_page = "/api/v1/pods?limit=500";
    auto page = curl("application/json", first_page);
    ASSERT_EQ(page.exit_code, 0) << page.err;
    // One token is taken here and used for both the single and the parallel reads, so that both
    // ask for exactly the same page.
    const std::string token = json::parse(page.out)["metadata"].value("continue", "");
    ASSERT_FALSE(token.empty());
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"application/json", "/api/v1/pods"},
        {table, "/api/v1/pods"},
        {metadata, "/api/v1/pods"},
        {"application/json", first_page},
        {table, "/api/v1/pods?limit=500&continue=" + token},
        {"application/json", "/api/v1/namespaces/ns-1/pods?labelSelector=app%3Dapp-3"},
    };
    // The answers given to a single client are the measure for the parallel run. They line up with
    // reads by index.
    std::vector<std::string> alone;
    for (const auto& [accept, path] : reads) {
      auto r = curl(accept, path);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      alone.push_back(r.out);
    }
    // Checks the measure itself. If the answers were cut short in the same way each time,
    // comparing them with each other would find nothing.
    EXPECT_EQ(json::parse(alone[0])["items"].size(), static_cast<size_t>(k_pods));
    EXPECT_EQ(json::parse(alone[1])["rows"].size(), static_cast<size_t>(k_pods));

    fake.write_kubeconfig(dir.path() + "/config", "big");
    ProgramResult listed;
    // Sized in advance, with two slots for each of the six reads. Each thread writes its own slot
    // and the vector does not grow, so no lock is needed.
    std::vector<ProgramResult> together(reads.size() * 2);
    {
      // A jthread joins when it is destroyed, so the end of this block is where all clients are
      // waited for. The results are declared outside it and may be read only after that.
      std::vector<std::jthread> clients;
      clients.emplace_back([&] {
        listed = run_program({kubectl_path, "--request-timeout=60s", "get", "pods", "-A",
                              "--chunk-size=500", "--no-headers", "-o", "name"},
                             {"KUBECONFIG=" + dir.path() + "/config", "HOME=" + dir.path()});
      });
      // The index is captured by value, since the loop goes on while the threads run. The
      // remainder maps it back to a read: with six reads, slots 1 and 7 both ask for the full
      // table.
      for (size_t i = 0; i < together.size(); ++i)
        clients.emplace_back([&, i] {
          together[i] = curl(reads[i % reads.size()].first, reads[i % reads.size()].second);
        });
    }
    for (size_t i = 0; i < together.size(); ++i) {
      SCOPED_TRACE(reads[i % reads.size()].second);
      ASSERT_EQ(together[i].exit_code, 0) << together[i].err;
      // Compares with == inside EXPECT_TRUE because EXPECT_EQ would print both bodies on failure,
      // each of them thousands of pods long.
      EXPECT_TRUE(together[i].out == alone[i % reads.size()]) << "the bytes differ";
    }
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // "-o name" prints one line per pod, so the newlines count the pods. At 500 per page kubectl
    // needs six pages, and a pod lost or repeated between pages changes the sum.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), k_pods);
  }
}

TEST_F(KubectlFake, NodeProxyAnswersFromTheTable) {
  const std::string summary =
      R"({"node":{"nodeName":"node-a","cpu":{"usageNanoCores":812000000}}})";
  // The key is the node and the path behind "/proxy/", without a leading slash. The answer is
  // compared as parsed JSON, so spacing and key order do not matter.
  fake_->set_node_proxy("node-a", "stats/summary", summary);
  json got = kubectl_json({"get", "--raw", "/api/v1/nodes/node-a/proxy/stats/summary"});
  EXPECT_EQ(got, json::parse(summary));
  auto unknown_node = kubectl({"get", "--raw", "/api/v1/nodes/nope/proxy/stats/summary"});
  EXPECT_EQ(unknown_node.exit_code, 1);
  EXPECT_NE(unknown_node.err.find("nodes \"nope\" not found"), std::string::npos)
      << unknown_node.err;
  // The node exists but this path was not set, so the fake has to fail here too and not fall back
  // to an empty answer.
  auto unknown_path = kubectl({"get", "--raw", "/api/v1/nodes/node-a/proxy/metrics"});
  EXPECT_EQ(unknown_path.exit_code, 1);
}

}  // namespace
}  // namespace tarvelin::test

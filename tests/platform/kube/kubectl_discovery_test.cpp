// What kubectl learns from the fake's discovery, and how the fake loads and
// lists a fixture. The expected table is what a Kubernetes 1.32 API server
// with metrics-server serves (its API reference and `kubectl api-resources`
// of such a cluster), not anything read from the fake.

#include "tests/platform/kube/kubectl_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarvelin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// kubectl prints aligned columns whose cells may be blank: cut every line at
// the header's column starts.
std::vector<std::map<std::string, std::string>> columns(const std::string& out) {
  // With the header "NAME   KIND" the columns start at 0 and 7, so the line "pods   Pod" is cut
  // into "pods   " and "Pod", and the padding is trimmed afterwards. Splitting at blanks would
  // instead shift the cells after a blank one to the left.
  std::istringstream lines(out);
  std::string header;
  std::getline(lines, header);
  std::vector<std::pair<std::string, size_t>> starts;
  // A column starts at a character that follows a blank or opens the line, so a header name
  // containing a space would count as two columns. For the last name find returns npos, and substr
  // then stops at the end of the header.
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] != ' ' && (i == 0 || header[i - 1] == ' '))
      starts.emplace_back(header.substr(i, header.find(' ', i) - i), i);
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> row;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t from = starts[k].second;
      // The last column has no right neighbour and takes the rest of the line.
      size_t to = k + 1 < starts.size() ? starts[k + 1].second : std::string::npos;
      // A line may end before a column starts when its last cells are blank. substr throws for a
      // start beyond the end, so such a cell becomes an empty string.
      std::string cell = from < line.size() ? line.substr(from, to - from) : "";
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      row[starts[k].first] = cell;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A fixture of its own: the CRD comes after its custom resource in file
// order, and objects are written out of order.
class KubectlDiscovery : public KubectlFake {
 protected:
  void SetUp() override {
    const std::string dir = dir_.path() + "/fixture";
    fs::create_directory(dir);
    // The order here differs from the order that lists must return: web comes before api, shop
    // before shop-b, and system-node-critical before high. The name api is used in two namespaces,
    // so a listing has to tell them apart by namespace. There is no Namespace object for
    // kube-system, which is why the namespace listing expects just two names.
    write_text(dir + "/10-objects.yaml", R"(apiVersion: v1
kind: Namespace
metadata: {name: shop}
---
apiVersion: v1
kind: Namespace
metadata: {name: shop-b}
---
apiVersion: v1
kind: Pod
metadata: {name: web, namespace: shop}
spec: {containers: [{name: c, image: nginx}]}
---
apiVersion: v1
kind: Pod
metadata: {name: api, namespace: shop-b}
spec: {containers: [{name: c, image: nginx}]}
---
apiVersion: v1
kind: Pod
metadata: {name: api, namespace: shop}
spec: {containers: [{name: c, image: nginx}]}
---
apiVersion: v1
kind: Pod
metadata: {name: coredns, namespace: kube-system}
spec: {containers: [{name: c, image: coredns}]}
---
apiVersion: scheduling.k8s.io/v1
kind: PriorityClass
metadata: {name: system-node-critical}
value: 2000001000
description: Used for system critical pods that must not be moved from their current node.
---
apiVersion: scheduling.k8s.io/v1
kind: PriorityClass
metadata: {name: high}
value: 1000
globalDefault: false
---
apiVersion: example.com/v1
kind: Widget
metadata: {name: blue, namespace: shop}
spec: {color: blue}
)");
    // The prefix 20 puts the definition after the Widget in 10-objects.yaml. The short name wd and
    // the category all come back in the api-resources table and in the lookup by short name.
    write_text(dir + "/20-crd.yaml", R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: widgets.example.com}
spec:
  group: example.com
  scope: Namespaced
  names: {plural: widgets, singular: widget, kind: Widget, shortNames: [wd], categories: [all]}
  versions: [{name: v1, served: true, storage: true}]
)");
    // The directory is filled and fixture_ points at it before the base SetUp runs, so that setup
    // sees this fixture and not its default.
    fixture_ = dir;
    KubectlFake::SetUp();
  }
};

TEST_F(KubectlDiscovery, ApiResourcesListEveryBuiltInResource) {
  // The fields follow the columns of the wide api-resources output. Short names, verbs and
  // categories are comma-separated there, so they are compared as whole strings, order included.
  struct Row {
    const char* name;
    const char* short_names;
    const char* api_version;
    const char* namespaced;
    const char* kind;
    const char* verbs;  // "" for all eight
    const char* categories;
  };
  const char* all8 = "create,delete,deletecollection,get,list,patch,update,watch";
  // A name alone does not identify a row: events is served by v1 and events.k8s.io/v1, and nodes
  // and pods by v1 and metrics.k8s.io/v1beta1. Those metrics rows have no short names and allow
  // only get and list.
  const Row expected[] = {
      {"bindings", "", "v1", "true", "Binding", "create", ""},
      {"componentstatuses", "cs", "v1", "false", "ComponentStatus", "get,list", ""},
      {"configmaps", "cm", "v1", "true", "ConfigMap", "", ""},
      {"endpoints", "ep", "v1", "true", "Endpoints", "", ""},
      {"events", "ev", "v1", "true", "Event", "", ""},
      {"limitranges", "limits", "v1", "true", "LimitRange", "", ""},
      {"namespaces", "ns", "v1", "false", "Namespace", "create,delete,get,list,patch,update,watch",
       ""},
      {"nodes", "no", "v1", "false", "Node", "", ""},
      {"persistentvolumeclaims", "pvc", "v1", "true", "PersistentVolumeClaim", "", ""},
      {"persistentvolumes", "pv", "v1", "false", "PersistentVolume", "", ""},
      {"pods", "po", "v1", "true", "Pod", "", "all"},
      {"podtemplates", "", "v1", "true", "PodTemplate", "", ""},
      {"replicationcontrollers", "rc", "v1", "true", "ReplicationController", "", "all"},
      {"resourcequotas", "quota", "v1", "true", "ResourceQuota", "", ""},
      {"secrets", "", "v1", "true", "Secret", "", ""},
      {"serviceaccounts", "sa", "v1", "true", "ServiceAccount", "", ""},
      {"services", "svc", "v1", "true", "Service", "", "all"},
      {"mutatingwebhookconfigurations", "", "admissionregistration.k8s.io/v1", "false",
       "MutatingWebhookConfiguration", "", "api-extensions"},
      {"validatingadmissionpolicies", "", "admissionregistration.k8s.io/v1", "false",
       "ValidatingAdmissionPolicy", "", "api-extensions"},
      {"validatingadmissionpolicybindings", "", "admissionregistration.k8s.io/v1", "false",
       "ValidatingAdmissionPolicyBinding", "", "api-extensions"},
      {"validatingwebhookconfigurations", "", "admissionregistration.k8s.io/v1", "false",
       "ValidatingWebhookConfiguration", "", "api-extensions"},
      {"customresourcedefinitions", "crd,crds", "apiextensions.k8s.io/v1", "false",
       "CustomResourceDefinition", "", "api-extensions"},
      {"apiservices", "", "apiregistration.k8s.io/v1", "false", "APIService", "", "api-extensions"},
      {"controllerrevisions", "", "apps/v1", "true", "ControllerRevision", "", ""},
      {"daemonsets", "ds", "apps/v1", "true", "DaemonSet", "", "all"},
      {"deployments", "deploy", "apps/v1", "true", "Deployment", "", "all"},
      {"replicasets", "rs", "apps/v1", "true", "ReplicaSet", "", "all"},
      {"statefulsets", "sts", "apps/v1", "true", "StatefulSet", "", "all"},
      {"selfsubjectreviews", "", "authentication.k8s.io/v1", "false", "SelfSubjectReview", "create",
       ""},
      {"tokenreviews", "", "authentication.k8s.io/v1", "false", "TokenReview", "create", ""},
      {"localsubjectaccessreviews", "", "authorization.k8s.io/v1", "true",
       "LocalSubjectAccessReview", "create", ""},
      {"selfsubjectaccessreviews", "", "authorization.k8s.io/v1", "false",
       "SelfSubjectAccessReview", "create", ""},
      {"selfsubjectrulesreviews", "", "authorization.k8s.io/v1", "false", "SelfSubjectRulesReview",
       "create", ""},
      {"subjectaccessreviews", "", "authorization.k8s.io/v1", "false", "SubjectAccessReview",
       "create", ""},
      {"horizontalpodautoscalers", "hpa", "autoscaling/v2", "true", "HorizontalPodAutoscaler", "",
       "all"},
      {"cronjobs", "cj", "batch/v1", "true", "CronJob", "", "all"},
      {"jobs", "", "batch/v1", "true", "Job", "", "all"},
      {"certificatesigningrequests", "csr", "certificates.k8s.io/v1", "false",
       "CertificateSigningRequest", "", ""},
      {"leases", "", "coordination.k8s.io/v1", "true", "Lease", "", ""},
      {"endpointslices", "", "discovery.k8s.io/v1", "true", "EndpointSlice", "", ""},
      {"events", "ev", "events.k8s.io/v1", "true", "Event", "", ""},
      {"flowschemas", "", "flowcontrol.apiserver.k8s.io/v1", "false", "FlowSchema", "", ""},
      {"prioritylevelconfigurations", "", "flowcontrol.apiserver.k8s.io/v1", "false",
       "PriorityLevelConfiguration", "", ""},
      {"nodes", "", "metrics.k8s.io/v1beta1", "false", "NodeMetrics", "get,list", ""},
      {"pods", "", "metrics.k8s.io/v1beta1", "true", "PodMetrics", "get,list", ""},
      {"ingressclasses", "", "networking.k8s.io/v1", "false", "IngressClass", "", ""},
      {"ingresses", "ing", "networking.k8s.io/v1", "true", "Ingress", "", ""},
      {"networkpolicies", "netpol", "networking.k8s.io/v1", "true", "NetworkPolicy", "", ""},
      {"runtimeclasses", "", "node.k8s.io/v1", "false", "RuntimeClass", "", ""},
      {"poddisruptionbudgets", "pdb", "policy/v1", "true", "PodDisruptionBudget", "", ""},
      {"clusterrolebindings", "", "rbac.authorization.k8s.io/v1", "false", "ClusterRoleBinding", "",
       ""},
      {"clusterroles", "", "rbac.authorization.k8s.io/v1", "false", "ClusterRole", "", ""},
      {"rolebindings", "", "rbac.authorization.k8s.io/v1", "true", "RoleBinding", "", ""},
      {"roles", "", "rbac.authorization.k8s.io/v1", "true", "Role", "", ""},
      {"priorityclasses", "pc", "scheduling.k8s.io/v1", "false", "PriorityClass", "", ""},
      {"csidrivers", "", "storage.k8s.io/v1", "false", "CSIDriver", "", ""},
      {"csinodes", "", "storage.k8s.io/v1", "false", "CSINode", "", ""},
      {"csistoragecapacities", "", "storage.k8s.io/v1", "true", "CSIStorageCapacity", "", ""},
      {"storageclasses", "sc", "storage.k8s.io/v1", "false", "StorageClass", "", ""},
      {"volumeattachments", "", "storage.k8s.io/v1", "false", "VolumeAttachment", "", ""},
      // From the fixture's CustomResourceDefinition.
      {"widgets", "wd", "example.com/v1", "true", "Widget", "", "all"},
  };
  // The wide format adds the VERBS and CATEGORIES columns to the default ones.
  auto r = kubectl({"api-resources", "-o", "wide"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::map<std::string, std::string>> got;  // by name and API version
  // Name and version together form the key, as in "events v1" and "events events.k8s.io/v1". With
  // the name alone the later row would replace the earlier one.
  for (auto& row : columns(r.out)) got[row["NAME"] + " " + row["APIVERSION"]] = row;
  // The size check notices a resource that the table does not expect, and the loop below notices
  // one that is absent from the output.
  EXPECT_EQ(got.size(), std::size(expected)) << r.out;
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name) + " " + e.api_version);
    auto it = got.find(std::string(e.name) + " " + e.api_version);
    // The iterator is dereferenced next, so the test has to stop here when the row was not found.
    ASSERT_NE(it, got.end());
    auto& row = it->second;
    EXPECT_EQ(row["SHORTNAMES"], e.short_names);
    EXPECT_EQ(row["NAMESPACED"], e.namespaced);
    EXPECT_EQ(row["KIND"], e.kind);
    // An empty verbs string in the table stands for the full list. Namespaces spell theirs out
    // because they lack deletecollection.
    EXPECT_EQ(row["VERBS"], *e.verbs ? e.verbs : all8);
    EXPECT_EQ(row["CATEGORIES"], e.categories);
  }
}

// api-resources shows the preferred version of a group, so its table holds autoscaling/v2 only.
// The older v1 is therefore asked for through raw discovery paths.
TEST_F(KubectlDiscovery, OlderVersionsAndGroupsAreDiscoverable) {
  json autoscaling = kubectl_json({"get", "--raw", "/apis/autoscaling"});
  EXPECT_EQ(autoscaling["preferredVersion"]["version"], "v2");
  EXPECT_EQ(autoscaling["versions"].size(), 2u);
  json v1 = kubectl_json({"get", "--raw", "/apis/autoscaling/v1"});
  ASSERT_FALSE(v1["resources"].empty());
  EXPECT_EQ(v1["resources"][0]["name"], "horizontalpodautoscalers");
  json groups = kubectl_json({"get", "--raw", "/apis"});
  std::vector<std::string> names;
  // The names are collected in the order served, because the position of the last two groups is
  // what the checks below are about.
  for (const auto& g : groups["groups"]) names.push_back(g["name"]);
  // The aggregated metrics group ranks below the CRD groups.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "example.com");
  EXPECT_EQ(names.back(), "metrics.k8s.io");
}

TEST_F(KubectlDiscovery, FixtureKindsAreServed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  };
  // The first case also shows sorting, since high was written after system-node-critical and must
  // come first. The Widget cases need the definition to be known although it is stored in the
  // later file.
  const Case cases[] = {
      {"priority classes by name",
       {"get", "priorityclasses", "-o", "name"},
       "priorityclass.scheduling.k8s.io/high\npriorityclass.scheduling.k8s.io/system-node-"
       "critical\n"},
      {"priority classes by short name", {"get", "pc", "high", "-o", "jsonpath={.value}"}, "1000"},
      {"a custom resource whose CRD comes later",
       {"get", "widgets", "-A", "-o", "name"},
       "widget.example.com/blue\n"},
      {"a custom resource by short name",
       {"get", "wd", "blue", "-n", "shop", "-o", "jsonpath={.spec.color}"},
       "blue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = kubectl(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

// Deleting the definition has to show in three places: the resource list, the path of the objects
// and the group list. The Widget blue from the fixture exists beforehand, so its path answered
// before the deletion.
TEST_F(KubectlDiscovery, ADeletedDefinitionTakesItsKindAlong) {
  auto deleted = kubectl({"delete", "crd", "widgets.example.com"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  auto listed = kubectl({"api-resources", "--api-group=example.com", "--no-headers"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // An API group without resources is not an error for this command, so exit code 0 with empty
  // output is the expected result.
  EXPECT_EQ(listed.out, "");
  auto raw = kubectl({"get", "--raw", "/apis/example.com/v1/namespaces/shop/widgets"});
  // The path itself must be unknown. An empty list would make kubectl exit with 0.
  EXPECT_EQ(raw.exit_code, 1);
  EXPECT_NE(raw.err.find("NotFound"), std::string::npos) << raw.err;
  json groups = kubectl_json({"get", "--raw", "/apis"});
  for (const auto& g : groups["groups"]) EXPECT_NE(g["name"], "example.com");
}

TEST_F(KubectlDiscovery, ListsComeInEtcdKeyOrder) {
  // etcd keeps /registry/pods/<namespace>/<name> in byte order, so "shop-b/"
  // sorts before "shop/" ('-' < '/').
  auto named = kubectl({"get", "pods", "-A", "-o", "name"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // The name format omits the namespace, so the two api pods look alike here. The cases below
  // print the namespace too and show which comes first.
  EXPECT_EQ(named.out, "pod/coredns\npod/api\npod/api\npod/web\n");
  const std::string both = "jsonpath={range .items[*]}{.metadata.namespace}/{.metadata.name} {end}";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  };
  // A page size of 1 makes kubectl fetch the four pods in several requests, and the joined result
  // must keep the order of a single list. Namespaces have no namespace part in their key, so
  // nothing follows "shop" and it sorts before "shop-b", the reverse of the pods in them.
  const Case cases[] = {
      {"every namespace",
       {"get", "pods", "-A", "-o", both},
       "kube-system/coredns shop-b/api shop/api shop/web "},
      {"one namespace", {"get", "pods", "-n", "shop", "-o", both}, "shop/api shop/web "},
      {"pages of one",
       {"get", "pods", "-A", "--chunk-size=1", "-o", both},
       "kube-system/coredns shop-b/api shop/api shop/web "},
      {"cluster scope by name",
       {"get", "namespaces", "-o", "name"},
       "namespace/shop\nnamespace/shop-b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = kubectl(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(FakeKubeFixtures, AnUnknownKindRefusesTheFixtureNamingFileAndObject) {
  TempDir dir;
  // The valid ConfigMap stands first, so it would be served if objects were stored while the file
  // was still being checked. Gadget has a namespace and Dial has none, which covers both forms of
  // the object name in the error.
  write_text(dir.path() + "/a.yaml", R"(apiVersion: v1
kind: ConfigMap
metadata: {name: fine, namespace: shop}
---
apiVersion: example.org/v1
kind: Gadget
metadata: {name: g1, namespace: shop}
---
apiVersion: example.org/v1
kind: Dial
metadata: {name: d1}
)");
  FakeKube fake;
  auto loaded = fake.load_fixture(dir.path());
  ASSERT_FALSE(loaded);
  const std::string file = dir.path() + "/a.yaml";
  // Both unknown kinds are reported in one error, one per line with no newline at the end. The
  // file is repeated on each line, followed by "shop/g1" with a namespace or "d1" without.
  EXPECT_EQ(loaded.error(),
            file +
                ": Gadget shop/g1: no matches for kind \"Gadget\" in version \"example.org/v1\" "
                "(neither built in nor defined by a CustomResourceDefinition of the fixture)\n" +
                file +
                ": Dial d1: no matches for kind \"Dial\" in version \"example.org/v1\" "
                "(neither built in nor defined by a CustomResourceDefinition of the "
                "fixture)");
  // Loading is all or nothing: one unknown kind also keeps the valid ConfigMap out. get_object
  // gives a null value for an object that is not there.
  EXPECT_TRUE(fake.get_object("v1", "ConfigMap", "shop", "fine").is_null())
      << "nothing of a refused fixture is served";
}

TEST_F(KubectlFake, MetricsCarryNoIdentityOrVersion) {
  // metrics-server makes these on every read: name, namespace, labels and a
  // creation time, never a uid or resourceVersion.
  const std::string group = "/apis/metrics.k8s.io/v1beta1";
  const json lists[] = {kubectl_json({"get", "--raw", group + "/namespaces/shop/pods"}),
                        kubectl_json({"get", "--raw", group + "/nodes"})};
  for (const json& list : lists) {
    EXPECT_FALSE(list["metadata"].contains("resourceVersion"));
    // With no items the loop below would check nothing and the test would pass.
    ASSERT_FALSE(list["items"].empty());
    for (const json& m : list["items"]) {
      SCOPED_TRACE(m["metadata"].value("name", ""));
      EXPECT_FALSE(m["metadata"].contains("uid"));
      EXPECT_FALSE(m["metadata"].contains("resourceVersion"));
      EXPECT_TRUE(m["metadata"].contains("creationTimestamp"));
      EXPECT_TRUE(m.contains("timestamp") && m.contains("window"));
    }
  }
  // A single object is requested by its own path, so the list checks above do not cover it. A cpu
  // usage of 812m is 0.812 of a core.
  json one = kubectl_json({"get", "--raw", group + "/nodes/node-a"});
  EXPECT_FALSE(one["metadata"].contains("uid"));
  EXPECT_EQ(one["usage"]["cpu"], "812m");
}

TEST_F(KubectlFake, VerbsOutsideDiscoveryAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // --raw sends the request straight to the path, so the refusal has to come from the server. A
  // DELETE on a collection such as /api/v1/namespaces counts as deletecollection, not as delete.
  const Case cases[] = {
      {"namespaces have no deletecollection", {"delete", "--raw", "/api/v1/namespaces"}},
      {"bindings are create only", {"get", "--raw", "/api/v1/namespaces/shop/bindings"}},
      {"reviews are create only", {"get", "--raw", "/apis/authentication.k8s.io/v1/tokenreviews"}},
      {"metrics are read only", {"delete", "--raw", "/apis/metrics.k8s.io/v1beta1/nodes/node-a"}},
      {"component statuses are read only", {"delete", "--raw", "/api/v1/componentstatuses/etcd-0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = kubectl(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // The exit code is 1 for other errors too, such as an unknown path, so the message is what
    // shows that the method was refused.
    EXPECT_NE(r.err.find("the server does not allow this method on the requested resource"),
              std::string::npos)
        << r.err;
  }
  // The counterpart to the refused reads: whoami creates a SelfSubjectReview, and a review must
  // answer when it is created.
  auto whoami = kubectl({"auth", "whoami", "-o", "json"});
  ASSERT_EQ(whoami.exit_code, 0) << whoami.err;
  json review = json::parse(whoami.out, nullptr, false);
  EXPECT_EQ(review["kind"], "SelfSubjectReview");
  EXPECT_EQ(review["status"]["userInfo"]["username"], "fake-user");
}

TEST_F(KubectlFake, ScaleReachesEveryScalableKind) {
  struct Case {
    const char* resource;
    const char* ns;
    const char* name;
    const char* api_version;
    const char* kind;
  };
  // The cases cover the three scalable kinds of apps/v1, in two namespaces.
  const Case cases[] = {
      {"deployment", "shop", "web", "apps/v1", "Deployment"},
      {"statefulset", "monitoring", "prometheus", "apps/v1", "StatefulSet"},
      {"replicaset", "shop", "web-5d8f7c9b6", "apps/v1", "ReplicaSet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto r = kubectl({"scale", c.resource, c.name, "-n", c.ns, "--replicas=4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The replica count is read from the fake directly, because kubectl's exit code alone would
    // not prove that the stored object changed.
    EXPECT_EQ(fake_->get_object(c.api_version, c.kind, c.ns, c.name)["spec"]["replicas"], 4);
  }
}

TEST_F(KubectlFake, EventsApiServesTheCoreEventsUnderItsNames) {
  // The form resource.group picks the events API, since plain "events" would resolve to the core
  // group.
  json list = kubectl_json({"get", "events.events.k8s.io", "-n", "shop", "-o", "json"});
  ASSERT_FALSE(list["items"].empty());
  const json& backoff = list["items"][0];
  EXPECT_EQ(backoff["apiVersion"], "events.k8s.io/v1");
  EXPECT_EQ(backoff["metadata"]["name"], "api-7c6d5b4a3-klmno.17f0a1");
  // This API says regarding where the core event says involvedObject, and note where the core says
  // message. Count, last timestamp and source carry the prefix deprecated.
  EXPECT_EQ(backoff["regarding"]["name"], "api-7c6d5b4a3-klmno");
  EXPECT_EQ(backoff["deprecatedCount"], 57);
  EXPECT_EQ(backoff["deprecatedLastTimestamp"], "2025-02-02T12:10:05Z");
  EXPECT_EQ(backoff["deprecatedSource"]["component"], "kubelet");
  // A field must be renamed, not copied, so the core name may not remain beside the new one.
  EXPECT_TRUE(backoff.contains("note") && !backoff.contains("message"));

  // Written through the events API, read through the core one.
  const std::string file = dir_.path() + "/event.yaml";
  // The event uses the field names of events.k8s.io throughout. The checks below expect note as
  // message, regarding as involvedObject and reportingController as reportingComponent, while
  // series.count keeps its name.
  write_text(file, R"(apiVersion: events.k8s.io/v1
kind: Event
metadata: {name: worker-0.18a, namespace: shop}
regarding: {kind: Pod, name: worker-0, namespace: shop}
reason: FailedScheduling
note: still no room
type: Warning
eventTime: "2025-02-03T09:00:00.000001Z"
reportingController: default-scheduler
reportingInstance: default-scheduler-node-a
action: Scheduling
series: {count: 11, lastObservedTime: "2025-02-03T09:40:00.000002Z"}
)");
  auto created = kubectl({"create", "-f", file});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  json core = fake_->get_object("v1", "Event", "shop", "worker-0.18a");
  // An object that was not stored comes back as null, and the lookups below would then only report
  // confusing differences.
  ASSERT_TRUE(core.is_object());
  EXPECT_EQ(core["message"], "still no room");
  EXPECT_EQ(core["involvedObject"]["name"], "worker-0");
  EXPECT_EQ(core["reportingComponent"], "default-scheduler");
  EXPECT_EQ(core["series"]["count"], 11);
  // The patch path /note exists only in the events.k8s.io form, so the patch has to be applied to
  // that form and the result translated back.
  auto patched = kubectl({"patch", "events.events.k8s.io", "worker-0.18a", "-n", "shop", "--type",
                          "json", "-p", R"([{"op":"replace","path":"/note","value":"room"}])"});
  EXPECT_EQ(patched.exit_code, 0) << patched.err;
  // The core form is read again, which shows that both APIs work on one stored event and not on
  // two copies.
  EXPECT_EQ(fake_->get_object("v1", "Event", "shop", "worker-0.18a")["message"], "room");
}

}  // namespace
}  // namespace tarvelin::test

// Ownership through uids, pod references, selectors, Ingress backends, and
// the builder's refusal of duplicate ids and links. Expected values are
// hand-checked against the rules.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_builder.hpp"
#include "core/graph/graph_links.hpp"
#include "core/graph/graph_records.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// An object with a uid and owner references given as (uid, controller).
json owned(const std::string& uid, std::vector<std::pair<std::string, bool>> owners = {}) {
  json refs = json::array();
  for (const auto& [owner, controller] : owners)
    refs.push_back({{"uid", owner}, {"controller", controller}});
  // The doubled braces matter: {{"uid", uid}} is an object with one key, while {"uid", uid} alone
  // would become an array of two strings.
  json object = {{"metadata", {{"uid", uid}}}};
  // Without owners the key is left out altogether, not set to an empty array, so owned("x") has a
  // uid and nothing else in its metadata.
  if (!owners.empty()) object["metadata"]["ownerReferences"] = refs;
  return object;
}

// An id is cluster, kind, namespace and name joined by slashes. A missing namespace keeps its
// empty segment, hence the double slash in prod/Node//worker-1. Since nothing is escaped, cluster
// "a/b" yields five segments, so an id cannot be split back into its parts by counting slashes.
TEST(GraphLinks, NodeIds) {
  struct Case {
    const char* name;
    // Filled by calls inside the table's initializer, so the function under test has already run
    // for every row before the loop starts.
    std::string got;
    const char* expected;
  };
  const Case cases[] = {
      {"namespaced", topology_node_id("prod", "Deployment", "shop", "web"),
       "prod/Deployment/shop/web"},
      {"cluster node", topology_node_id("prod", "Node", std::nullopt, "worker-1"),
       "prod/Node//worker-1"},
      {"namespace node", topology_node_id("prod", "Namespace", std::nullopt, "default"),
       "prod/Namespace//default"},
      {"no name", topology_node_id("prod", "Pod", "shop", ""), "prod/Pod/shop/"},
      {"nothing escaped", topology_node_id("a/b", "Pod", "s", "x"), "a/b/Pod/s/x"},
  };
  for (const auto& c : cases) {
    // All rows share the assertion below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

// The controller flag outranks position: with a=false and b=true the answer is b, though a comes
// first. Order decides only when no reference is a controller. A reference that carries no uid
// yields no owner, not an empty string.
TEST(GraphLinks, ControllingOwner) {
  struct Case {
    const char* name;
    json object;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no references", owned("x"), std::nullopt},
      {"controller wins over order", owned("x", {{"a", false}, {"b", true}}), "b"},
      {"first when none controls", owned("x", {{"a", false}, {"b", false}}), "a"},
      {"reference without uid",
       json::parse(R"({"metadata":{"ownerReferences":[{"kind":"Node"}]}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controlling_owner_uid(c.object), c.expected);
  }
}

TEST(GraphLinks, OwnerResolution) {
  // Deployment d <- ReplicaSet r1; a chain of ReplicaSets c1 <- c2 <- ... <- c8
  // whose top c1 is owned by Deployment d2; a cycle y1 <-> y2; an orphan
  // ReplicaSet o whose owner is not registered.
  OwnerRegistry registry;
  // Entries are keyed by uid, while the id passed beside the object is what resolution hands back:
  // uid "d" resolves to "id-d".
  register_owner(registry, owned("d"), "id-d", "Deployment");
  register_owner(registry, owned("r1", {{"d", true}}), "id-r1", "ReplicaSet");
  register_owner(registry, owned("d2"), "id-d2", "Deployment");
  register_owner(registry, owned("c1", {{"d2", true}}), "id-c1", "ReplicaSet");
  // Each round hangs one ReplicaSet under the previous one: i=2 registers c2 owned by c1, and i=8
  // registers c8 owned by c7.
  for (int i = 2; i <= 8; ++i) {
    register_owner(registry, owned("c" + std::to_string(i), {{"c" + std::to_string(i - 1), true}}),
                   "id-c" + std::to_string(i), "ReplicaSet");
  }
  // y1 names y2 before y2 is registered. Registration must accept an owner uid it has not seen
  // yet, as objects can arrive in any order.
  register_owner(registry, owned("y1", {{"y2", true}}), "id-y1", "ReplicaSet");
  register_owner(registry, owned("y2", {{"y1", true}}), "id-y2", "ReplicaSet");
  register_owner(registry, owned("o", {{"gone", true}}), "id-o", "ReplicaSet");
  register_owner(registry, json::parse(R"({"metadata":{"name":"no-uid"}})"), "id-none",
                 "Deployment");

  struct Case {
    const char* name;
    const char* uid;
    // When true, a ReplicaSet is passed through to its own owner; when false, the entry found for
    // the uid is the answer at once, which is why the cycle still gives id-y1.
    bool collapse;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"collapse folds into the deployment", "r1", true, "id-d"},
      {"no collapse keeps the replicaset", "r1", false, "id-r1"},
      {"unregistered uid", "gone", true, std::nullopt},
      {"orphan replicaset is its own owner", "o", true, "id-o"},
      {"seven hops reach the top", "c7", true, "id-d2"},
      {"the eighth hop gives up", "c8", true, std::nullopt},
      {"cycle gives up", "y1", true, std::nullopt},
      {"cycle without collapse", "y1", false, "id-y1"},
      {"non-replicaset owner is never followed", "d", true, "id-d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hop limit is what ends a cycle. From c7 the walk goes c6, c5, c4, c3, c2, c1, d2, which
    // is seven hops and allowed; c8 needs one more and gets no owner at all, not the ReplicaSet
    // where the walk stopped.
    EXPECT_EQ(resolve_owner_id(c.uid, registry, c.collapse), c.expected);
  }

  EXPECT_TRUE(replica_set_fold_set(registry, false).empty());
  const FoldSet folded = replica_set_fold_set(registry, true);
  // A ReplicaSet is in the set when its direct owner is registered, even if resolution gives up on
  // it: c8, y1 and y2 are listed. The orphan o is missing because "gone" was never registered,
  // which agrees with it resolving to itself.
  EXPECT_EQ(folded, (FoldSet{"r1", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "y1", "y2"}));
  // An object without a uid must not be filed under its name instead.
  EXPECT_FALSE(registry.contains("no-uid"));
}

// The second registration of a uid replaces the whole entry: both the id and the owner come from
// the later call, with nothing merged from the first.
TEST(GraphLinks, RegistryLaterInsertReplaces) {
  OwnerRegistry registry;
  register_owner(registry, owned("u"), "first", "Deployment");
  register_owner(registry, owned("u", {{"p", true}}), "second", "ReplicaSet");
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.at("u").id, "second");
  EXPECT_EQ(registry.at("u").owner_uid, "p");
}

TEST(GraphLinks, PodReferences) {
  const json pod = json::parse(R"({"spec":{
    "volumes":[
      {"name":"data","persistentVolumeClaim":{"claimName":"data-0"}},
      {"name":"conf","configMap":{"name":"web-conf"}},
      {"name":"tls","secret":{"secretName":"web-tls"}},
      {"name":"bundle","projected":{"sources":[{"configMap":{"name":"bundle-cm"}},{"secret":{"name":"bundle-s"}}]}},
      {"name":"kube-api-access-x7k2p","projected":{"sources":[{"configMap":{"name":"kube-root-ca.crt"}},
                                                             {"serviceAccountToken":{"path":"token"}}]}},
      {"name":"data2","persistentVolumeClaim":{"claimName":"data-0"}}
    ],
    "containers":[{"name":"a",
      "envFrom":[{"configMapRef":{"name":"env-cm"}},{"secretRef":{"name":"env-s"}}],
      "env":[{"name":"X","valueFrom":{"configMapKeyRef":{"name":"web-conf","key":"x"}}},
             {"name":"Y","valueFrom":{"secretKeyRef":{"name":"api-key","key":"y"}}},
             {"name":"Z","value":"plain"}]}],
    "initContainers":[{"name":"init","envFrom":[{"secretRef":{"name":"init-s"}}]}]
  }})");
  // The lists hold claims, config maps and secrets, each sorted and without repeats: data-0 is
  // mounted by two volumes and web-conf is used by a volume and an env key, yet each appears once.
  // Init containers contribute too (init-s). The kube-root-ca.crt of the kube-api-access volume is
  // left out, as Kubernetes adds that volume to pods by itself.
  const PodReferences expected{{"data-0"},
                               {"bundle-cm", "env-cm", "web-conf"},
                               {"api-key", "bundle-s", "env-s", "init-s", "web-tls"}};
  EXPECT_EQ(pod_references(pod), expected);
  EXPECT_EQ(pod_references(json::parse(R"({"metadata":{"name":"p"}})")), PodReferences{});
}

// Extra labels do no harm, but every selector entry must be present with an equal value. An empty
// selector would pass such a check trivially, so it needs a rule of its own to match nothing.
TEST(GraphLinks, SelectorMatches) {
  struct Case {
    const char* name;
    LabelMap selector;
    LabelMap labels;
    bool expected;
  };
  const Case cases[] = {
      {"subset matches", {{"app", "web"}}, {{"app", "web"}, {"tier", "front"}}, true},
      {"other value", {{"app", "web"}}, {{"app", "api"}}, false},
      {"empty selector matches nothing", {}, {{"app", "web"}}, false},
      {"pod without labels", {{"app", "web"}}, {}, false},
      {"every entry needed",
       {{"app", "web"}, {"tier", "back"}},
       {{"app", "web"}, {"tier", "front"}},
       false},
      {"case-sensitive", {{"app", "Web"}}, {{"app", "web"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selector_matches(c.selector, c.labels), c.expected);
  }
}

// In the first row web is named three times, by the default backend and by two rules, and comes
// out once. The rule for host b has no http part and must be skipped without an error.
TEST(GraphLinks, IngressBackends) {
  struct Case {
    const char* name;
    const char* ingress;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"default and paths, sorted and distinct",
       R"({"spec":{"defaultBackend":{"service":{"name":"web"}},"rules":[
           {"host":"a","http":{"paths":[{"backend":{"service":{"name":"web"}}},{"backend":{"service":{"name":"api"}}}]}},
           {"host":"b"},
           {"http":{"paths":[{"backend":{"service":{"name":"web"}}}]}}]}})",
       {"api", "web"}},
      {"resource backends ignored",
       R"({"spec":{"rules":[{"http":{"paths":[{"backend":{"resource":{"kind":"Bucket","name":"b"}}}]}}]}})",
       {}},
      {"no spec", R"({"metadata":{"name":"i"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ingress_backend_services(json::parse(c.ingress)), c.expected);
  }
}

TEST(GraphLinks, BuilderRefusesDuplicates) {
  TopologyBuilder builder = new_topology_builder();
  // Cluster, kind and namespace are fixed, so two calls with name "a" build the same id,
  // c/Pod/ns/a, whatever their status.
  auto node = [](const char* name, const char* status) {
    return make_topology_node("c", "Pod", "ns", name, status, std::nullopt, std::nullopt, {}, 24);
  };
  EXPECT_TRUE(push_topology_node(builder, node("a", "Ready")));
  EXPECT_FALSE(push_topology_node(builder, node("a", "Failed")));  // the first node of an id wins
  EXPECT_TRUE(push_topology_node(builder, make_topology_node("c", "Service", "ns", "a", "Ready",
                                                             std::nullopt, std::nullopt, {}, 30)));
  // An assertion that stops the test, since nodes[0] below would be out of bounds on an empty
  // list.
  ASSERT_EQ(builder.nodes.size(), 2u);
  EXPECT_EQ(builder.nodes[0].status, "Ready");

  // A link is identified by source, target and relation together. Of the next four calls only the
  // exact repeat is refused; another relation or the reverse direction makes a new link, which
  // gives the three counted below.
  EXPECT_TRUE(add_topology_link(builder, "c/Service/ns/a", "c/Pod/ns/a", Relation::Routes));
  EXPECT_FALSE(add_topology_link(builder, "c/Service/ns/a", "c/Pod/ns/a", Relation::Routes));
  EXPECT_TRUE(add_topology_link(builder, "c/Service/ns/a", "c/Pod/ns/a", Relation::Contains));
  EXPECT_TRUE(add_topology_link(builder, "c/Pod/ns/a", "c/Service/ns/a", Relation::Routes));
  EXPECT_FALSE(
      add_topology_link(builder, "c/Pod/ns/a", "c/Pod/ns/gone", Relation::Mounts));  // would dangle
  // A missing source is refused just like a missing target, so both nodes have to be pushed before
  // a link between them.
  EXPECT_FALSE(add_topology_link(builder, "c/Pod/ns/gone", "c/Pod/ns/a", Relation::Owns));
  ASSERT_EQ(builder.links.size(), 3u);
  EXPECT_EQ(builder.links[0], (TopologyLink{"c/Service/ns/a", "c/Pod/ns/a", "routes", "routes"}));
}

TEST(GraphLinks, WarningsCappedAtThree) {
  std::vector<WarningNote> notes(5, WarningNote{"BackOff", "again", "Warning"});
  // Marking the first note shows which end the cap keeps: the front of the list survives. The two
  // equal BackOff reasons that follow show that repeats are not merged.
  notes[0].reason = "First";
  const TopologyNode node =
      make_topology_node("c", "Pod", "ns", "p", "Failed", "x", std::nullopt, notes, 24);
  ASSERT_TRUE(node.warnings);
  EXPECT_EQ(node.warnings->size(), 3u);
  EXPECT_EQ(node.warning_reasons, (std::vector<std::string>{"First", "BackOff", "BackOff"}));
  // Without notes the field stays unset rather than holding an empty list.
  EXPECT_FALSE(
      make_topology_node("c", "Pod", "ns", "p", "Ready", std::nullopt, std::nullopt, {}, 24)
          .warnings);
}

TEST(GraphLinks, RelationWords) {
  // The cast relies on the enumerators running from 0 to relation_count - 1 without gaps.
  for (std::size_t i = 0; i < relation_count; ++i) {
    const auto relation = static_cast<Relation>(i);
    EXPECT_EQ(relation_from_word(relation_word(relation)), relation);
  }
  EXPECT_EQ(relation_word(Relation::Schedules), "schedules");
  // Lookup of words is case-sensitive.
  EXPECT_FALSE(relation_from_word("Contains"));
  EXPECT_EQ(topology_kinds().size(), 14u);
  EXPECT_EQ(topology_kinds().front(), "Namespace");
  EXPECT_EQ(topology_kinds().back(), "Node");
}

}  // namespace
}  // namespace tarvelin::core

/*
 * Tests how Kubernetes objects become the facts that explain a failure, first with direct calls on
 * JSON fixtures and then through a client against a fake API server. The direct tests settle the
 * rules for rollouts, Services, claims, configuration changes and log text. CauseReads loads
 * largely the same objects into the fake, so that gather_causes has to reach matching facts from
 * lists it reads itself. Faults, delays and hangs are set on the fake before a read, and its
 * recorded requests are examined afterwards. Faults and requests last until they are cleared,
 * which is why the table tests reset them for each case.
 */
#include "core/diagnosis/diag_causes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/namespace_reads.hpp"
#include "platform/async/clock.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"
#include "tests/support/fake_kube_logs.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Expected values are hand-checked against the rules of each check; the
// objects are kubectl's (tests/support/fixtures/objects) and the hand-written
// kinds of tests/support/fixtures/diagnostics/causes.json.

std::vector<json> of_kind(const json& list, std::string_view kind) {
  // The order of the fixture is kept, and tests that pick an object by index depend on it. An item
  // without a kind reads as "" and is left out.
  std::vector<json> out;
  for (const auto& item : list.at("items"))
    if (item.value("kind", "") == kind) out.push_back(item);
  return out;
}

// Works on its own copy, so a fixture can be reused. The namespace matters because the checks pair
// objects within a namespace, not by name alone.
json in_shop(json object) {
  object["metadata"]["namespace"] = "shop";
  return object;
}

// Keeps the order of the fact, so comparing the names also checks the sorting.
std::vector<std::string> rs_names(const RolloutFact& fact) {
  std::vector<std::string> out;
  for (const auto& rs : fact.replica_sets) out.push_back(rs.name);
  return out;
}

TEST(CauseChecks, RolloutsTakeTheirOwnReplicaSetsHighestRevisionFirst) {
  const json causes = test::load_diagnostics_fixture("causes");
  const json deployment = in_shop(test::load_object_fixture("deployment"));
  const std::vector<json> deployments = {
      test::with(deployment, R"({"status": {"conditions": [
        {"type": "Available", "status": "False"},
        {"type": "Progressing", "status": "True", "reason": "NewReplicaSetAvailable"},
        {"type": "Progressing", "status": "False", "reason": "ProgressDeadlineExceeded"}]}})"),
      test::with(deployment,
                 R"({"metadata": {"name": "api"}, "spec": {"replicas": null, "paused": true},
        "status": {"conditions": [{"type": "Progressing", "status": "False",
                                   "reason": "ProgressDeadlineExceeded"}]}})"),
      test::with(deployment, R"({"metadata": {"name": "stuck"}, "status": {"conditions": [
        {"type": "Progressing", "status": "False", "reason": "ReplicaSetUpdated"}]}})"),
  };
  // There is one fact per Deployment, in the order given, even for "stuck", which owns no
  // ReplicaSet.
  const auto facts = check_rollouts("prod", deployments, of_kind(causes, "ReplicaSet"));
  ASSERT_EQ(facts.size(), 3u);
  // tools/web-ddd has another namespace, web-fff none at all.
  EXPECT_EQ(rs_names(facts[0]), (std::vector<std::string>{"web-bbb", "web-aaa", "web-ccc"}));
  // The revision is held as a number, so 10 ranks above 9; sorted as text it would come after it.
  EXPECT_EQ(facts[0].replica_sets[0].revision, 10u);
  EXPECT_EQ(facts[0].replica_sets[0].ready_replicas, 1);
  EXPECT_EQ(facts[0].desired_replicas, 3);
  EXPECT_FALSE(facts[0].deadline_exceeded);  // the first Progressing condition decides
  EXPECT_EQ(rs_names(facts[1]), (std::vector<std::string>{"api-eee"}));
  // A Deployment with null replicas counts as wanting one, which is the Kubernetes default.
  EXPECT_EQ(facts[1].desired_replicas, 1);
  EXPECT_TRUE(facts[1].paused);
  EXPECT_TRUE(facts[1].deadline_exceeded);
  EXPECT_TRUE(facts[2].replica_sets.empty());
  // A Progressing condition that is False is not enough: its reason has to be
  // ProgressDeadlineExceeded, and here it is ReplicaSetUpdated.
  EXPECT_FALSE(facts[2].deadline_exceeded);

  // The single-object test has to agree with the list above for every ReplicaSet in the fixture.
  // One without a namespace reads as "" and therefore belongs to nobody in shop.
  for (const auto& rs : of_kind(causes, "ReplicaSet")) {
    SCOPED_TRACE(rs["metadata"]["name"].get<std::string>());
    const bool listed = rs["metadata"].value("namespace", "") == "shop" &&
                        rs["metadata"]["ownerReferences"][0]["name"] == "web";
    EXPECT_EQ(owned_by_deployment("shop", "web", rs), listed);
  }
}

TEST(CauseChecks, ServicesCountReadyEndpointsAndIngressUses) {
  const json causes = test::load_diagnostics_fixture("causes");
  const json web =
      test::with(in_shop(test::load_object_fixture("service_clusterip")),
                 R"({"metadata": {"name": "web"}, "spec": {"selector": {"app": "web"}}})");
  // Six Services go in and two facts come out. Those with an external name, a null selector, an
  // empty selector or no spec select no pods, so a count of ready endpoints would say nothing
  // about them.
  const std::vector<json> services = {
      web,
      in_shop(test::load_object_fixture("service_externalname")),
      test::with(web, R"({"metadata": {"name": "no-selector"}, "spec": {"selector": null}})"),
      [&] {
        // The empty object is assigned directly because a patch keeps what it does not mention:
        // merging {} into the selector would leave app=web in place.
        json empty = test::with(web, R"({"metadata": {"name": "empty-selector"}})");
        empty["spec"]["selector"] = json::object();
        return empty;
      }(),
      test::with(
          web,
          R"({"metadata": {"name": "api"}, "spec": {"selector": {"app": "api", "tier": "be"}}})"),
      json{{"metadata", {{"name", "no-spec"}, {"namespace", "shop"}}}},
  };
  // The fixture's ingress goes first, and the references below are expected in the order of this
  // list.
  std::vector<json> ingresses = {in_shop(test::load_object_fixture("ingress"))};
  for (const auto& ingress : of_kind(causes, "Ingress")) ingresses.push_back(ingress);

  const auto facts =
      check_service_endpoints("prod", services, of_kind(causes, "EndpointSlice"), ingresses);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].name, "web");
  // 2 + 3 endpoints in shop, one of them not ready; the tools slice is
  // another Service of the same name.
  EXPECT_EQ(facts[0].ready_endpoints, 4u);
  EXPECT_EQ(facts[0].selector, (std::map<std::string, std::string>{{"app", "web"}}));
  // The shop ingress is listed under both Services, each time with the host that routes to that
  // Service.
  EXPECT_EQ(facts[0].ingress_refs,
            (std::vector<IngressRef>{
                {"shop", "shop.example.com"}, {"edge", ""}, {"twice", "a.example.com"}}));
  EXPECT_EQ(facts[1].name, "api");
  // A Service whose slices were read but hold nothing for it still gets a fact with 0. When the
  // slices cannot be read there is no fact at all, as the gather test shows, because 0 would then
  // be a false alarm.
  EXPECT_EQ(facts[1].ready_endpoints, 0u);
  EXPECT_EQ(facts[1].ingress_refs, (std::vector<IngressRef>{{"shop", "api.example.com"}}));

  // The default backend is appended without looking for an equal entry.
  const json twice_default = test::with(in_shop(test::load_object_fixture("ingress")), R"({
    "metadata": {"name": "dflt"}, "spec": {"rules": null,
      "defaultBackend": {"service": {"name": "web", "port": {"number": 80}}}}})");
  const auto again = check_service_endpoints("prod", {web}, {}, {twice_default, twice_default});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ingress_refs, (std::vector<IngressRef>{{"dflt", ""}, {"dflt", ""}}));
}

TEST(CauseChecks, ClaimsFindTheirClassOrTheFirstDefault) {
  const json causes = test::load_diagnostics_fixture("causes");
  const std::vector<json> claims = of_kind(causes, "PersistentVolumeClaim");
  const std::vector<json> classes = of_kind(causes, "StorageClass");
  // Picked by position, so reordering the StorageClass items in the fixture changes what this case
  // tests.
  const std::vector<json> capital_only = {classes[1], classes[3]};
  struct Case {
    const char* name;
    // Null stands for a list that could not be read, which differs from a list that was read and
    // has no match.
    const std::vector<json>* classes;
    const char* claim;
    std::optional<std::string> storage_class;
    std::optional<std::string> provisioner;
    bool wait_for_first_consumer;
    // Set only when the claim names a class and the classes were read; otherwise the question has
    // no answer and stays empty.
    std::optional<bool> class_found;
    // The counterpart for a claim that names no class: false when a default exists, true when none
    // does, and empty when the classes are unread or the claim does name one.
    std::optional<bool> default_class_missing;
  };
  // An empty class name is not the same as none. In Kubernetes it opts the claim out of dynamic
  // provisioning, so neither a lookup nor the default applies and both optionals stay empty. With
  // the classes unread, the claim's own class name is still reported, but nothing is concluded
  // from it.
  const Case cases[] = {
      {"named class exists", &classes, "data-fast", "fast", "ebs.csi.aws.com", false, true, {}},
      {"named class missing", &classes, "data-missing", "missing", {}, false, false, {}},
      {"no class: first default",
       &classes,
       "data-default",
       {},
       "rancher.io/local-path",
       true,
       {},
       false},
      {"empty class text", &classes, "data-empty", "", {}, false, {}, {}},
      {"True is not a default", &capital_only, "data-default", {}, {}, false, {}, true},
      {"classes unread, named", nullptr, "data-fast", "fast", {}, false, {}, {}},
      {"classes unread, unnamed", nullptr, "data-default", {}, {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name that is not in the fixture yields a null object, which the check of the creation time
    // below would expose.
    const json claim = [&] {
      for (const auto& item : claims)
        if (item["metadata"]["name"] == c.claim) return item;
      return json();
    }();
    const auto facts = check_claims("prod", {claim}, c.classes);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].storage_class, c.storage_class);
    EXPECT_EQ(facts[0].provisioner, c.provisioner);
    EXPECT_EQ(facts[0].wait_for_first_consumer, c.wait_for_first_consumer);
    EXPECT_EQ(facts[0].class_found, c.class_found);
    EXPECT_EQ(facts[0].default_class_missing, c.default_class_missing);
    EXPECT_EQ(facts[0].created, "2024-05-01T08:00:00Z");
  }
  // An object without any fields still gives a fact, with an empty phase, instead of throwing.
  EXPECT_EQ(check_claims("prod", {json::object()}, &classes)[0].phase, "");
}

TEST(CauseChecks, ConfigChangesNeedTwoWholeSecondsAfterCreation) {
  const json causes = test::load_diagnostics_fixture("causes");
  std::vector<json> metadata;
  // Bare metadata is all this check gets, the same shape that list_object_metadata returns.
  for (const auto& cm : of_kind(causes, "ConfigMap")) metadata.push_back(cm["metadata"]);
  const auto facts = collect_config_changes("prod", "ConfigMap", metadata);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0],
            (ConfigChangeFact{"prod", "shop", "ConfigMap", "changed", "2024-05-01T10:00:02Z"}));
  EXPECT_EQ(facts[1].name, "fractions");
  // The time is passed on as it was written: the half second is neither rounded nor cut off.
  EXPECT_EQ(facts[1].changed_at, "2024-05-01T10:00:05.5Z");
}

TEST(LastTextLines, KeepsTheLastNonBlankLinesTrimmedAtTheEnd) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t n;
    std::vector<std::string> expected;
  };
  // Blank lines are dropped before counting, so "a, b, blank, c" with n = 3 gives a, b and c
  // instead of b and c. Trimming touches the end of a line only, which is why "  two" keeps its
  // indent, and a blank outside ASCII counts as blank too.
  const Case cases[] = {
      {"blank line skipped", "a\nb\n\nc\nd\n", 3, {"b", "c", "d"}},
      {"blank among the last three", "a\nb\n\nc", 3, {"a", "b", "c"}},
      {"carriage returns and trailing blanks go", "one\r\n  two  \r\n", 3, {"one", "  two"}},
      {"only blank lines", "\n \n\t\r\n\xe2\x80\x83\n", 3, {}},
      {"no final line feed", "x\ny", 2, {"x", "y"}},
      {"empty", "", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_text_lines(c.text, c.n), c.expected);
  }
}

// [SECTION] Against the fake API server

class CauseReads : public test::AccessTest {
 protected:
  // The prod context leads to the fake, while "gone" cannot be reached. The objects are those of
  // the direct tests plus a job and a Secret, so the counts expected below can be checked against
  // the tests above.
  CauseReads() {
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
    const json causes = test::load_diagnostics_fixture("causes");
    for (const auto& item : causes.at("items")) fake.add_object(item);
    fake.add_object(in_shop(test::load_object_fixture("deployment")));
    fake.add_object(
        test::with(in_shop(test::load_object_fixture("service_clusterip")),
                   R"({"metadata": {"name": "web"}, "spec": {"selector": {"app": "web"}}})"));
    fake.add_object(in_shop(test::load_object_fixture("ingress")));
    fake.add_object(in_shop(test::load_object_fixture("job")));
    // What `kubectl apply` leaves on a Secret: its values in an annotation.
    fake.add_object(test::with(in_shop(test::load_object_fixture("secret")), R"({"metadata": {
      "annotations": {"kubectl.kubernetes.io/last-applied-configuration": "{\"data\":{\"password\":\"hunter2\"}}"},
      "creationTimestamp": "2024-05-01T10:00:00Z",
      "managedFields": [{"manager": "kubectl", "operation": "Update", "time": "2024-05-01T12:00:00Z"}]}})"));
  }
  ~CauseReads() override { set_kube_request_deadline(30s); }

  // Runs the operation to its end and returns its value. A failure is recorded without stopping
  // the test, which goes on with a default T, so T needs a default constructor. The error text is
  // read only when the expectation fails.
  template <class T>
  T value(boost::asio::awaitable<T> op) {
    auto result = run(std::move(op));
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? std::move(*result) : T{};
  }

  platform::kube::Client client() {
    auto made = run(client_for_context("prod"));
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  test::FakeKube fake;
};

TEST_F(CauseReads, GatherReadsEverythingAndNotesTheListsThatFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> namespaces;
    std::string forbidden;  // path refused with 403
    // The rows below fill these five by position, so a change of order here has to be made in each
    // row as well.
    std::size_t rollouts, jobs, services, claims, changes;
    std::vector<std::string> unread;  // what the notes name
  };
  // One refused list costs no more than what depends on it. Without slices the Service facts go,
  // without classes the four claims stay, and without Secrets the changes drop from 3 to 2,
  // leaving the two ConfigMaps. The namespace tools holds a ReplicaSet and a slice, but these only
  // support other facts and yield none themselves.
  const Case cases[] = {
      {"everything, cluster-wide", {}, "", 1, 1, 1, 4, 3, {}},
      {"everything in shop", {"shop"}, "", 1, 1, 1, 4, 3, {}},
      {"slices refused: no Service facts",
       {"shop"},
       "/endpointslices$",
       1,
       1,
       0,
       4,
       3,
       {"EndpointSlices"}},
      {"classes refused: claims stay", {}, "/storageclasses$", 1, 1, 1, 4, 3, {"StorageClasses"}},
      {"secrets refused", {"shop"}, "/secrets$", 1, 1, 1, 4, 2, {"Secrets"}},
      {"namespace without objects", {"tools"}, "", 0, 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay in force until they are cleared, so the previous case's refusal would otherwise
    // carry over.
    fake.clear_faults();
    if (!c.forbidden.empty()) fake.fail("GET", c.forbidden, 403);
    std::vector<std::string> unread;
    // A refused list does not fail the whole read: value would report that, whereas here the
    // refusal ends up in unread.
    const CauseFacts facts = value(gather_causes(client(), "prod", c.namespaces, unread));
    // Pods are not part of this read; the field stays empty for every case.
    EXPECT_TRUE(facts.pods.empty());
    EXPECT_EQ(facts.rollouts.size(), c.rollouts);
    EXPECT_EQ(facts.jobs.size(), c.jobs);
    EXPECT_EQ(facts.services.size(), c.services);
    EXPECT_EQ(facts.claims.size(), c.claims);
    EXPECT_EQ(facts.config_changes.size(), c.changes);
    // Has to stop the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(unread.size(), c.unread.size());
    for (std::size_t i = 0; i < unread.size(); ++i) {
      EXPECT_TRUE(unread[i].starts_with("prod: " + c.unread[i] + " unavailable (ApiError: "))
          << unread[i];
    }
  }
  fake.clear_faults();
  std::vector<std::string> unread;
  const CauseFacts facts = value(gather_causes(client(), "prod", {"shop"}, unread));
  ASSERT_EQ(facts.rollouts.size(), 1u);
  EXPECT_EQ(rs_names(facts.rollouts[0]),
            (std::vector<std::string>{"web-bbb", "web-aaa", "web-ccc"}));
  ASSERT_EQ(facts.config_changes.size(), 3u);
  // Secrets follow the ConfigMaps. The change time is the one in managedFields, two hours after
  // the creation at 10:00.
  EXPECT_EQ(facts.config_changes[2],
            (ConfigChangeFact{"prod", "shop", "Secret", "creds", "2024-05-01T12:00:00Z"}));
  // Sorted by name these are data-default, data-empty, data-fast and data-missing, so index 0 is
  // the claim without a class, and its provisioner comes from the default class.
  ASSERT_EQ(facts.claims.size(), 4u);
  EXPECT_EQ(facts.claims[0].name, "data-default");  // the list's name order
  EXPECT_EQ(facts.claims[0].provisioner, "rancher.io/local-path");
}

TEST_F(CauseReads, MetadataListsAreMetadataOnlyAndKeepNoAnnotations) {
  auto metadata = value(list_object_metadata(MetadataKind::Secret, client(), {"shop", "tools"}));
  ASSERT_EQ(metadata.size(), 1u);
  const std::string text = metadata[0].dump();
  // Asking for metadata alone would not keep the password out, because annotations are metadata
  // and kubectl copies the values into one. The annotations must be dropped as well.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(metadata[0].value("name", ""), "creds");
  // The managed fields have to survive the trimming: the time of the last change is taken from
  // them.
  EXPECT_EQ(metadata[0]["managedFields"][0].value("time", ""), "2024-05-01T12:00:00Z");
  std::size_t secret_reads = 0;
  for (const auto& request : fake.requests()) {
    if (!request.path.ends_with("/secrets")) continue;
    ++secret_reads;
    // This header makes the server send metadata without the objects' data, so the values of a
    // Secret are never transferred. It has to be on the request for each of the two namespaces.
    EXPECT_NE(request.header("accept").find("as=PartialObjectMetadataList"), std::string::npos);
  }
  EXPECT_EQ(secret_reads, 2u);

  fake.fail("GET", "/namespaces/tools/configmaps$", 403);
  std::optional<std::string> all_failed;
  auto partly = value(
      list_object_metadata(MetadataKind::ConfigMap, client(), {"shop", "tools"}, &all_failed));
  // The refusal in tools costs nothing from shop, and all_failed stays empty as long as one
  // namespace could be read.
  EXPECT_EQ(partly.size(), 5u);
  EXPECT_FALSE(all_failed.has_value());
  // An empty namespace list means one read across the cluster. Refusing it leaves nothing that
  // succeeded, so the list is empty and all_failed tells that apart from a cluster without
  // ConfigMaps.
  fake.fail("GET", "/configmaps$", 403);
  auto none = value(list_object_metadata(MetadataKind::ConfigMap, client(), {}, &all_failed));
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(all_failed.has_value());
  EXPECT_TRUE(all_failed->starts_with("ApiError: ")) << *all_failed;
}

TEST_F(CauseReads, MetadataListsOfManyNamespacesAreReadAFewAtATime) {
  std::vector<std::string> namespaces;
  for (int i = 0; i < 40; ++i) namespaces.push_back("ns-" + std::to_string(i));
  namespaces.push_back("shop");
  // The delay makes requests overlap. With instant answers few would be in flight at once, and the
  // limit checked below could hold by chance.
  fake.delay("/namespaces/[^/]+/secrets$", 10ms);
  fake.clear_requests();
  auto metadata = value(list_object_metadata(MetadataKind::Secret, client(), namespaces));
  ASSERT_EQ(metadata.size(), 1u);
  // One request for each of the 41 namespaces: the limit spreads the reads out but skips none.
  EXPECT_EQ(fake.requests().size(), namespaces.size());
  EXPECT_LE(fake.max_in_flight(), static_cast<int>(namespace_reads_at_once));
}

TEST_F(CauseReads, LastLogLinesFromThePodLogEndpoint) {
  fake.add_object(
      test::with(test::template_pod("shop", "web-1"), R"({"status": {"phase": "Running"}})"));
  // The server's last three lines are a blank, "GET /" and "GET /health". The blank is dropped
  // after the tail was cut, so two lines remain and "ready" is not fetched to fill up.
  test::set_pod_log(fake, "shop", "web-1", "nginx", false,
                    "start\nready\n\nGET /\r\nGET /health\n");
  test::set_pod_log(fake, "shop", "web-1", "nginx", true, "boom\npanic: nil map\n");
  struct Case {
    const char* name;
    LogTailRequest request;
    // Holds either the exact lines or the start of an error text, and the loop picks its checks by
    // which of the two is present.
    std::variant<std::vector<std::string>, std::string> expected;
  };
  const Case cases[] = {
      {"current instance: the server's three lines, one blank",
       {"prod", "shop", "web-1", "nginx", false},
       std::vector<std::string>{"GET /", "GET /health"}},
      {"previous instance",
       {"prod", "shop", "web-1", "nginx", true},
       std::vector<std::string>{"boom", "panic: nil map"}},
      {"unknown context: the client's text",
       {"nowhere", "shop", "web-1", "nginx", false},
       std::string("Failed to load config for context 'nowhere': ")},
      {"no such container",
       {"prod", "shop", "web-1", "sidecar", false},
       std::string("ApiError: container sidecar is not valid for pod web-1: BadRequest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    // A failed read is still a successful answer: the error text is in outcome, next to the
    // context, namespace and pod it belongs to.
    const LogTailAnswer answer = value(fetch_last_log_lines(c.request));
    EXPECT_EQ(answer.context, c.request.context);
    EXPECT_EQ(answer.namespace_name, "shop");
    EXPECT_EQ(answer.pod, "web-1");
    if (const auto* lines = std::get_if<std::vector<std::string>>(&c.expected)) {
      EXPECT_EQ(answer.outcome, c.expected);
      const auto requests = fake.requests();
      ASSERT_EQ(requests.size(), 1u);
      const auto& sent = requests[0];
      EXPECT_EQ(sent.path, "/api/v1/namespaces/shop/pods/web-1/log");
      EXPECT_EQ(sent.query_value("tailLines"), "3");
      // Three lines can be of any length, so the size of the answer is capped as well.
      EXPECT_EQ(sent.query_value("limitBytes"), "4096");
      EXPECT_EQ(sent.query_value("container"), "nginx");
      EXPECT_EQ(sent.query_value("previous"), c.request.previous ? "true" : "false");
      // A read that follows the log would not end by itself and would run into the deadline.
      EXPECT_FALSE(sent.has_query("follow") && sent.query_value("follow") == "true");
      (void)lines;
    } else {
      const auto* error = std::get_if<std::string>(&answer.outcome);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(error->starts_with(std::get<std::string>(c.expected))) << *error;
      if (c.request.context == "nowhere") {
        // An unknown context fails while the client is being made, before anything is sent.
        EXPECT_TRUE(fake.requests().empty());
      }
    }
  }
}

TEST_F(CauseReads, LastLogLinesGiveUpAfterThreeSecondsOfTheReadOnly) {
  fake.add_object(test::template_pod("shop", "slow"));
  fake.hang("/pods/slow/log$");
  // Time moves only when the test advances it, so the three seconds pass without real waiting and
  // the limit can be checked to the millisecond.
  platform::async::ManualClock clock;
  auto pending = platform::async::spawn(
      runtime(), fetch_last_log_lines({"prod", "shop", "slow", "nginx", false}, clock));
  // The deadline sleeps only once the read has started.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5000ms));
  // At 2999 ms the read must still be pending; the one millisecond after that reaches 3000 and
  // ends it.
  clock.advance(2999ms);
  EXPECT_FALSE(pending.finished());
  clock.advance(1ms);
  auto answer = run(pending.join());
  ASSERT_TRUE(answer.has_value());
  // The deadline gives the plain text "timeout" as the outcome, without the "ApiError: " that a
  // refusal by the server carries.
  EXPECT_EQ(answer->outcome,
            (std::variant<std::vector<std::string>, std::string>(std::string("timeout"))));
  // The fake still holds the request that was given up, so it is let go before the fixture is torn
  // down.
  fake.release_hangs();
}

}  // namespace
}  // namespace tarvelin::core

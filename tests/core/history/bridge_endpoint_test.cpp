// Finding a context's bridge: the Secret, the collector's pods, the cache
// and the 403 marks, against the fake API server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cluster/k8s_client.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/history_query.hpp"
#include "tests/core/history/bridge_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Folds the variant into one line, so a test can check a whole lookup with one comparison and a
// mismatch prints readable text. The quotes keep the token's edges visible. BridgeError is taken
// last with std::get, which throws if the lookup holds some other alternative.
std::string describe(const EndpointLookup& lookup) {
  if (auto* endpoint = std::get_if<BridgeEndpoint>(&lookup)) {
    return "endpoint " + endpoint->pod + " token '" + endpoint->token + "'";
  }
  if (std::holds_alternative<NoBridge>(lookup)) return "no bridge";
  const auto& error = std::get<BridgeError>(lookup);
  return std::string(error.forbidden ? "forbidden: " : "error: ") + error.message;
}

class BridgeEndpointTest : public test::BridgeTest {
 protected:
  // Runs the lookup coroutine to its end and returns the text of describe. A run that fails is
  // reported here and its error text is returned too, so the caller's comparison also fails with
  // the cause in view.
  std::string lookup(const std::string& context = "ctx") {
    auto got = run(bridge_endpoint(context));
    EXPECT_TRUE(got) << got.error();
    return got ? describe(*got) : got.error();
  }
  // Counts the Secret requests that reached fake_. A lookup answered from the cache leaves the
  // number as it was, which is how the tests below tell a cached answer from a fresh one. It sees
  // nothing of a second FakeKube that a test sets up for itself.
  int secret_reads() const { return api_calls("/secrets/tarvelin-bridge"); }
};

TEST_F(BridgeEndpointTest, AbsentSecretIsNoBridgeCachedForAMinute) {
  EXPECT_EQ(lookup(), "no bridge");
  // At 59 s the cached answer still serves. One more second makes exactly 60 s, and there the
  // entry is already stale, so the limit itself is outside the fresh period.
  advance(seconds(59));
  EXPECT_EQ(lookup(), "no bridge");
  EXPECT_EQ(secret_reads(), 1);
  advance(seconds(1));
  EXPECT_EQ(lookup(), "no bridge");
  EXPECT_EQ(secret_reads(), 2);
}

TEST_F(BridgeEndpointTest, AnEndpointIsFreshForFiveMinutesFromItsLookup) {
  test::install_fake_collector(fake_, bridge_, "tarvelin-collector-7d9f8-abcde");
  const std::string found = "endpoint tarvelin-collector-7d9f8-abcde token 's3cret-token'";
  EXPECT_EQ(lookup(), found);
  // The hit at 299.9 s must not extend the entry's life. The next 100 ms bring the age to exactly
  // 300 s counted from the first lookup, and the Secret is read a second time; with a life that
  // restarted at each hit, the count would stay at 1.
  advance(milliseconds(299'900));
  EXPECT_EQ(lookup(), found);
  EXPECT_EQ(secret_reads(), 1);
  advance(milliseconds(100));
  EXPECT_EQ(lookup(), found);
  EXPECT_EQ(secret_reads(), 2);
  // Forgetting makes the next lookup ask; forgetting nothing does nothing.
  forget_bridge_endpoint("ctx");
  forget_bridge_endpoint("no-such-context");
  EXPECT_EQ(lookup(), found);
  EXPECT_EQ(secret_reads(), 3);
  // Names are exact keys.
  EXPECT_FALSE(cached_bridge_endpoint("Ctx").has_value());
}

// Each case starts from a pod that qualifies and spoils one property, so a wrong result points at
// the one check that let it through. The label, the controlling owner and the Ready condition must
// all hold before a pod is given the token.
TEST_F(BridgeEndpointTest, WhichPodReceivesTheToken) {
  const std::string not_ready = "error: The history bridge is installed but not ready yet";
  // Takes the pod by value, so the shared good pod stays as it is. The whole condition list is
  // replaced by an array with a single object, leaving no other condition to decide the case.
  auto ready_as = [](json pod, const char* type, const char* status) {
    pod["status"]["conditions"] = json::array({{{"type", type}, {"status", status}}});
    return pod;
  };
  // Removes one key by its JSON pointer, where ~1 stands for a slash inside a key:
  // app.kubernetes.io~1part-of is one label, not two levels. at throws when the parent is missing,
  // so a wrong path cannot pass as a removal.
  auto without = [](json pod, const json::json_pointer& where) {
    pod.at(where.parent_pointer()).erase(where.back());
    return pod;
  };
  const json good = test::collector_pod("tarvelin-collector-7d9f8-aaaaa", true);
  json other_owner = good;
  other_owner["metadata"]["ownerReferences"][0]["name"] = "impostor-5f6d7";
  json not_controller = good;
  not_controller["metadata"]["ownerReferences"][0]["controller"] = false;
  // Kind and name change together: a StatefulSet owner is accepted under the plain workload name,
  // with no hash after it.
  json stateful = good;
  stateful["metadata"]["ownerReferences"][0]["kind"] = "StatefulSet";
  stateful["metadata"]["ownerReferences"][0]["name"] = "tarvelin-collector";
  json no_status = good;
  no_status.erase("status");

  // The text in expected is what describe returns. In the last case the pod ending in zzzzz is
  // added before the one ending in bbbbb, yet bbbbb is expected, so the order of adding does not
  // decide; aaaaa is passed over because it is not ready.
  struct Case {
    const char* name;
    std::vector<json> pods;
    std::string expected;
  } cases[] = {
      {"no pod", {}, not_ready},
      {"not ready", {ready_as(good, "Ready", "False")}, not_ready},
      {"unknown readiness", {ready_as(good, "Ready", "Unknown")}, not_ready},
      {"lower-case condition type", {ready_as(good, "ready", "True")}, not_ready},
      {"no status", {no_status}, not_ready},
      {"labelled but without the part-of label",
       {without(good, "/metadata/labels/app.kubernetes.io~1part-of"_json_pointer)},
       not_ready},
      {"labelled but owned by another workload", {other_owner}, not_ready},
      {"owner that is not the controller", {not_controller}, not_ready},
      {"labelled but with no owner",
       {without(good, "/metadata/ownerReferences"_json_pointer)},
       not_ready},
      {"the collector's StatefulSet",
       {stateful},
       "endpoint tarvelin-collector-7d9f8-aaaaa token 'tok'"},
      {"first ready pod wins, whatever the names",
       {ready_as(test::collector_pod("tarvelin-collector-7d9f8-aaaaa", true), "Ready", "False"),
        test::collector_pod("tarvelin-collector-7d9f8-zzzzz", true),
        test::collector_pod("tarvelin-collector-7d9f8-bbbbb", true)},
       "endpoint tarvelin-collector-7d9f8-bbbbb token 'tok'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own API server, and the kubeconfig is rewritten to point "ctx" at it. That
    // change also empties the endpoint cache; otherwise a case after a successful one would be
    // answered with the earlier endpoint.
    test::FakeKube fake;
    write_kubeconfig({test::context_on("ctx", fake)}, "ctx");
    fake.add_object(test::bridge_secret("tok"));
    for (const json& pod : c.pods) fake.add_object(pod);
    EXPECT_EQ(lookup(), c.expected);
    // Nothing but an endpoint is cached from a Secret that exists.
    EXPECT_EQ(cached_bridge_endpoint("ctx").has_value(), c.expected.starts_with("endpoint"));
  }
}

// The steps share one fake cluster and build on each other. Only the first ends with an endpoint,
// so only after it must the cache be emptied by hand; the errors that follow are not cached, and
// each next lookup asks the server again.
TEST_F(BridgeEndpointTest, SecretContentsAndFailures) {
  fake_.add_object(test::collector_pod("tarvelin-collector-7d9f8-abcde", true));
  json secret = test::bridge_secret("");
  fake_.add_object(secret);
  EXPECT_EQ(lookup(), "endpoint tarvelin-collector-7d9f8-abcde token ''");

  forget_bridge_endpoint("ctx");
  secret["data"] = {{"other", "eA=="}};
  fake_.add_object(secret);
  EXPECT_EQ(
      lookup(),
      "error: The Secret tarvelin/tarvelin-bridge exists but has no usable 'token'. Install again "
      "to draw a new one.");

  // The trailing 1 has to limit the fault to one request, because the steps below need the Secret
  // to be readable again.
  fake_.fail("GET", "/secrets/tarvelin-bridge$", 403, "Forbidden", "secrets is forbidden", 1);
  EXPECT_EQ(lookup(), "forbidden: Could not read the Secret tarvelin-bridge: secrets is forbidden");
  fake_.fail("GET", "/secrets/tarvelin-bridge$", 500, "InternalError", "etcd is down", 1);
  EXPECT_EQ(lookup(), "error: Could not read the Secret tarvelin-bridge: etcd is down");
  fake_.add_object(test::bridge_secret("tok"));
  // The Secret now reads well and the second request fails. A 403 from either request sets the
  // forbidden flag, and the message names the request that was refused.
  fake_.fail("GET", "/namespaces/tarvelin/pods$", 403, "Forbidden", "pods is forbidden", 1);
  EXPECT_EQ(lookup(), "forbidden: Could not list the bridge's pods: pods is forbidden");
  EXPECT_FALSE(cached_bridge_endpoint("ctx").has_value());

  // The token goes out only as the pod list was asked: by the label.
  bool listed_by_label = false;
  // The flag is overwritten at each pod list found, so the last one decides, and it stays false if
  // no list was asked for at all.
  for (const auto& r : fake_.requests()) {
    if (r.path.ends_with("/namespaces/tarvelin/pods")) {
      listed_by_label = r.query_value("labelSelector") == "app=tarvelin-collector";
    }
  }
  EXPECT_TRUE(listed_by_label);
}

TEST_F(BridgeEndpointTest, ForbiddenMarksLastFiveMinutes) {
  note_bridge_forbidden("prod", true);
  EXPECT_TRUE(bridge_forbidden_recently("prod"));
  EXPECT_FALSE(bridge_forbidden_recently("Prod"));
  // The mark holds at 299,999 ms and is gone at 300,000 ms, the same exclusive limit as for a
  // cached endpoint.
  advance(milliseconds(299'999));
  EXPECT_TRUE(bridge_forbidden_recently("prod"));
  advance(milliseconds(1));
  EXPECT_FALSE(bridge_forbidden_recently("prod"));
  note_bridge_forbidden("prod", true);
  // Noting false drops the mark at once, without waiting for its five minutes.
  note_bridge_forbidden("prod", false);
  EXPECT_FALSE(bridge_forbidden_recently("prod"));
}

TEST_F(BridgeEndpointTest, AKubeconfigChangeEmptiesTheCacheAndTheMarks) {
  test::install_fake_collector(fake_, bridge_, "tarvelin-collector-7d9f8-abcde");
  EXPECT_TRUE(lookup().starts_with("endpoint"));
  note_bridge_forbidden("ctx", true);
  // The same name now means another cluster, which has no collector.
  test::FakeKube other;
  write_kubeconfig({test::context_on("ctx", other)}, "ctx");
  // A cache that survived the change would return the endpoint found on the first server, and with
  // it that cluster's token.
  EXPECT_EQ(lookup(), "no bridge");
  EXPECT_FALSE(bridge_forbidden_recently("ctx"));
}

TEST_F(BridgeEndpointTest, ProbeAsksOnlyForTheEndpoint) {
  write_kubeconfig({test::context_on("ctx", fake_), test::context_on("bare", fake_),
                    test::unreachable_context("gone")},
                   "ctx");
  // The new kubeconfig must be taken in before the cache is filled by hand: a change noticed later
  // would empty the cache and lose the entry for "bare".
  drop_clients_if_kubeconfig_changed();
  test::install_fake_collector(fake_, bridge_, "tarvelin-collector-7d9f8-abcde");
  // "bare" points at the same server as "ctx", where a collector is installed. Only the cached
  // entry can make it answer with no bridge, so the result shows that the probe uses the cache.
  cache_bridge_endpoint("bare", NoBridge{});
  auto got = run(probe_all_bridges({"ctx", "bare", "gone"}));
  ASSERT_TRUE(got);
  // The results come in the order of the names asked for, one each, and the unreachable context
  // fails alone without spoiling the other two.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].context, "ctx");
  EXPECT_EQ(std::get<bool>((*got)[0].outcome), true);
  EXPECT_TRUE(std::holds_alternative<NoBridge>((*got)[1].outcome));
  EXPECT_TRUE(test::failure_of((*got)[2].outcome)
                  .starts_with("Could not read the Secret tarvelin-bridge: "))
      << test::failure_of((*got)[2].outcome);
  // The API server's answers are enough for the probe: no forward is opened and the bridge itself
  // sees no request.
  EXPECT_TRUE(bridge_.requests().empty());
  EXPECT_EQ(api_calls("/portforward"), 0);
}

}  // namespace
}  // namespace tarvelin::core

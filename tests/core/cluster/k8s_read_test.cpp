/*
 * Checks the ways of listing one kind of object over several namespaces: held whole, visited as
 * answers arrive, or turned into the caller's own trees. A fixture owns a fake API server, a
 * runtime and a client, and its helpers block until a read is done. Tests arm faults on the fake
 * by path pattern, run a read, then compare the items, the error text and the requests seen. The
 * shared rules are that results follow the namespaces given, that failed namespaces vanish while
 * another answers, and that pages, time and item totals are bounded. The deadline and the read
 * bound outlast a single client, so tests that change them must put them back.
 */
#include "core/cluster/k8s_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/namespace_reads.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "platform/log/log.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/hard_objects.hpp"
#include "tests/support/peak_memory.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using nlohmann::json;
using namespace std::chrono_literals;

json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}}};
}

class TypedReads : public ::testing::Test {
 protected:
  TypedReads() {
    fake.add_object(pod("a", "a-1"));
    fake.add_object(pod("b", "b-1"));
    fake.add_object(pod("b", "b-2"));
    kube::ConnectionConfig config;
    config.server = fake.server();
    config.ca_pem = fake.ca_pem();
    config.token = fake.token();
    client = *kube::make_client(config);
    EXPECT_TRUE(client.has_value());
  }
  // The deadline is set through a free function and not on this fixture's client, so it would
  // carry over into the next test. It is restored here whether or not the test changed it, even
  // after a failed assertion.
  ~TypedReads() override { set_kube_request_deadline(30s); }

  // An empty list of namespaces asks for the whole cluster in one read. Blocks the test's thread
  // until the read has finished on the runtime.
  Result<std::vector<json>> list(TypedKind kind, std::vector<std::string> namespaces) {
    return platform::async::block_on(runtime,
                                     list_in_namespaces(kind, *client, std::move(namespaces)));
  }
  // (namespace index, name) of each item, in the order visited, less those
  // of a namespace that failed; `visited` is told each index as it comes,
  // `dropped` each index that failed.
  using Visits = std::vector<std::pair<std::size_t, std::string>>;
  Result<Visits> answered(std::vector<std::string> namespaces,
                          std::function<void(std::size_t)> visited = {},
                          std::vector<std::size_t>* dropped = nullptr) {
    Visits visits;
    // Three callbacks keep the visits honest: one adds an item, one reports a namespace that
    // failed, one a namespace whose list starts over. Items are handed out before their list is
    // known to be complete, so the last two must take back what the first added.
    auto read = visit_as_answered(
        TypedKind::Pod, *client, std::move(namespaces),
        [&](std::size_t index, std::string_view item) {
          if (visited) visited(index);
          // A hostile server's empty items have no name.
          const json object = kube::parse_item(item);
          visits.emplace_back(index, object.contains("metadata")
                                         ? object["metadata"]["name"].get<std::string>()
                                         : std::string());
        },
        [&](std::size_t index, const std::string&) {
          if (dropped != nullptr) dropped->push_back(index);
          std::erase_if(visits, [&](const auto& visit) { return visit.first == index; });
        },
        [&](std::size_t index) {
          ++restarts;
          // After a restart the same items come again from the first page; left in place, the
          // earlier ones would be counted twice. The namespace is not noted as dropped, because it
          // may still succeed.
          std::erase_if(visits, [&](const auto& visit) { return visit.first == index; });
        });
    Result<std::size_t> count = platform::async::block_on(runtime, std::move(read));
    if (!count) return fail(std::move(count.error()));
    // The count the read returns must cover only what survived, so items of failed or restarted
    // namespaces may not be in it.
    EXPECT_EQ(*count, visits.size());
    return visits;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.path);
    return out;
  }

  int restarts = 0;  // namespaces answered() was told to start again
  // Members are destroyed in reverse order: first the client, then the runtime, and the server
  // last.
  test::FakeKube fake;
  // Outlives the client: a request still on the wire when a read returns
  // early is answered into this runtime.
  platform::async::Runtime runtime{"read-test", 2};
  std::optional<kube::Client> client;
};

std::vector<std::string> names(const std::vector<json>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item["metadata"]["name"].get<std::string>());
  return out;
}

// Failures are tolerated as long as one namespace answers, and an answer with no items is enough:
// with a failing and "empty" answering nothing, the result is an empty list and not an error.
TEST_F(TypedReads, MergesNamespacesInTheGivenOrderAndDropsFailuresWhileOneAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> namespaces;
    std::vector<std::pair<std::string, int>> failures;  // path, status
    std::string slow;                                   // path answered last
    std::vector<std::string> expected;
    std::vector<std::string> requested;
  };
  const Case cases[] = {
      {"cluster-wide when none named", {}, {}, "", {"a-1", "b-1", "b-2"}, {"/api/v1/pods"}},
      {"input order, not arrival order",
       {"b", "a"},
       {},
       "/api/v1/namespaces/b/pods",
       {"b-1", "b-2", "a-1"},
       {"/api/v1/namespaces/b/pods", "/api/v1/namespaces/a/pods"}},
      {"a forbidden namespace vanishes",
       {"a", "b"},
       {{"/api/v1/namespaces/a/pods", 403}},
       "",
       {"b-1", "b-2"},
       {"/api/v1/namespaces/a/pods", "/api/v1/namespaces/b/pods"}},
      {"an empty namespace is a success",
       {"a", "empty"},
       {{"/api/v1/namespaces/a/pods", 500}},
       "",
       {},
       {"/api/v1/namespaces/a/pods", "/api/v1/namespaces/empty/pods"}},
      {"a name given twice is read twice",
       {"a", "a"},
       {},
       "",
       {"a-1", "a-1"},
       {"/api/v1/namespaces/a/pods", "/api/v1/namespaces/a/pods"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    fake.clear_requests();
    // The anchors confine the fault to this one path, so the other namespace keeps answering.
    for (const auto& [path, status] : c.failures) fake.fail("GET", "^" + path + "$", status);
    if (!c.slow.empty()) fake.delay("^" + c.slow + "$", 100ms);
    auto items = list(TypedKind::Pod, c.namespaces);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(names(*items), c.expected);
    auto requested = paths();
    // Both sides are sorted because requests that are out together may reach the server in either
    // order.
    std::sort(requested.begin(), requested.end());
    auto expected = c.requested;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requested, expected);
  }
}

TEST_F(TypedReads, AHardItemIsLeftOutWithAWarningOrReadAsTheServerDecodesIt) {
  json deep = pod("a", "a-deep");
  // Grafts 600 nested layers into an otherwise ordinary pod, which takes it past the 512 levels
  // named in the warning below. Only this item may be lost, not the list around it.
  deep["status"]["trail"] = test::nested_widget("a", "unused", 600)["spec"]["layers"];
  json odd = pod("b", "b-odd");
  odd["metadata"]["labels"] = {{"app", test::lone_surrogate_stand_in}};
  fake.add_object(deep);
  fake.add_object(odd);
  test::send_lone_surrogates(fake, "/pods");
  for (const std::vector<std::string>& namespaces :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    SCOPED_TRACE(namespaces.size());
    // Made anew for each route, so the cluster-wide read and the read by namespace must each give
    // exactly one warning.
    platform::log::LogCapture capture;
    auto items = list(TypedKind::Pod, namespaces);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(names(*items), (std::vector<std::string>{"a-1", "b-1", "b-2", "b-odd"}));
    // b-odd is the last item in both routes. Its label reads back with the replacement character,
    // so text that is not valid Unicode does not cost the item.
    EXPECT_EQ(items->back()["metadata"]["labels"]["app"], test::replacement_character);
    EXPECT_EQ(
        test::logged(capture, "tarvelin_core::k8s_client", "WARN"),
        std::vector<std::string>{"Pod 'a/a-deep' is left out: it nests more than 512 levels deep"});
  }
}

TEST_F(TypedReads, FailsWithTheLastNamespacesTextWhenEveryOneFails) {
  fake.fail("GET", "^/api/v1/namespaces/a/pods$", 403, "Forbidden", "a is closed");
  fake.fail("GET", "^/api/v1/namespaces/b/pods$", 500, "InternalError", "b broke");
  fake.delay("^/api/v1/namespaces/a/pods$", 100ms);  // a answers last, b still counts
  // "Last" means last in the list given. The delay makes a the last to answer, and b's text is
  // still the one returned.
  auto items = list(TypedKind::Pod, {"a", "b"});
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().starts_with("ApiError: b broke: InternalError (")) << items.error();

  fake.clear_faults();
  fake.fail("GET", "^/api/v1/pods$", 403, "Forbidden", "no pods for you");
  auto cluster_wide = list(TypedKind::Pod, {});
  ASSERT_FALSE(cluster_wide);
  EXPECT_TRUE(cluster_wide.error().starts_with("ApiError: no pods for you: Forbidden ("))
      << cluster_wide.error();
}

TEST_F(TypedReads, AsAnsweredVisitsEachNamespaceAsItsAnswerComesWithItsIndex) {
  // a answers only once b's items were visited.
  fake.hang("^/api/v1/namespaces/a/pods$");
  // Index 1 is b, and visiting it is what lets a answer. A read that waited for all answers before
  // visiting would never get to this release, and a would end at the deadline.
  auto visits = answered({"a", "b"}, [this](std::size_t index) {
    if (index == 1) fake.release_hangs();
  });
  ASSERT_TRUE(visits) << visits.error();
  EXPECT_EQ(*visits, (Visits{{1, "b-1"}, {1, "b-2"}, {0, "a-1"}}));
  fake.clear_faults();

  struct Case {
    const char* name;
    std::vector<std::string> namespaces;
    std::vector<std::string> forbidden;
    Visits expected;  // in index order
  };
  const Case cases[] = {
      {"cluster-wide when none named", {}, {}, {{0, "a-1"}, {0, "b-1"}, {0, "b-2"}}},
      {"a forbidden namespace vanishes", {"a", "b"}, {"a"}, {{1, "b-1"}, {1, "b-2"}}},
      {"an empty namespace is a success", {"a", "empty"}, {"a"}, {}},
      {"a name given twice is read twice", {"a", "a"}, {}, {{0, "a-1"}, {1, "a-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    for (const auto& ns : c.forbidden)
      fake.fail("GET", "^/api/v1/namespaces/" + ns + "/pods$", 403);
    auto got = answered(c.namespaces);
    ASSERT_TRUE(got) << got.error();
    // Namespaces may come in any order here, so they are sorted by index before comparing. The
    // sort is stable, which leaves the items of each namespace in the order visited; a fault in
    // that order still shows.
    std::stable_sort(got->begin(), got->end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(TypedReads, AsAnsweredFailsWithTheLastNamespacesTextWhicheverFailedFirst) {
  // Short enough to wait for, and long enough for b's immediate error to come first.
  set_kube_request_deadline(2s);
  fake.hang("^/api/v1/namespaces/a/pods$");  // fails at the deadline, after b
  fake.fail("GET", "^/api/v1/namespaces/b/pods$", 500, "InternalError", "b broke");
  auto last_first = answered({"a", "b"});
  ASSERT_FALSE(last_first);
  EXPECT_TRUE(last_first.error().starts_with("ApiError: b broke: InternalError ("))
      << last_first.error();
  // The same two failures in the other order: a is now last in the list, so the deadline's text
  // wins over b's. Together the two reads show that position decides, not the time of failure.
  auto last_last = answered({"b", "a"});
  ASSERT_FALSE(last_last);
  EXPECT_EQ(last_last.error(), "the API server did not answer within 2 s");
  fake.release_hangs();

  fake.clear_faults();
  fake.fail("GET", "^/api/v1/pods$", 403, "Forbidden", "no pods for you");
  auto cluster_wide = answered({});
  ASSERT_FALSE(cluster_wide);
  EXPECT_TRUE(cluster_wide.error().starts_with("ApiError: no pods for you: Forbidden ("))
      << cluster_wide.error();
}

// A namespace whose answer breaks off after some of its items were visited
// is reported, so that the caller drops them, and the read goes on as if it
// had never answered.
TEST_F(TypedReads, AsAnsweredReportsANamespaceCutOffAfterSomeOfItsItems) {
  // Makes the answer long enough for some items to be complete before the connection closes
  // halfway through.
  for (int i = 0; i < 40; ++i) fake.add_object(pod("c", "c-" + std::to_string(i)));
  fake.close_mid_body("^/api/v1/namespaces/c/pods$");
  std::vector<std::size_t> dropped;
  bool visited_cut = false;
  auto visits = answered(
      {"c", "b"}, [&](std::size_t index) { visited_cut = visited_cut || index == 0; }, &dropped);
  ASSERT_TRUE(visits) << visits.error();
  EXPECT_TRUE(visited_cut) << "the items before the cut come as they arrive";
  EXPECT_EQ(dropped, std::vector<std::size_t>{0});
  // The helper erased c's visits when it was reported, so only b's are left, still under their
  // original index 1.
  EXPECT_EQ(*visits, (Visits{{1, "b-1"}, {1, "b-2"}}));

  fake.clear_faults();
  fake.close_mid_body("^/api/v1/pods$");
  dropped.clear();
  // A cluster-wide read counts as index 0. With no other list to fall back on, the cut is reported
  // to the callback and also fails the read.
  auto cluster_wide = answered({}, {}, &dropped);
  ASSERT_FALSE(cluster_wide);
  EXPECT_TRUE(cluster_wide.error().starts_with("The connection to the API server at "))
      << cluster_wide.error();
  EXPECT_EQ(dropped, std::vector<std::size_t>{0});
}

// Read as the answers stream in, with list_in_namespaces's order and
// failure rules; each item is kept as the caller's tree of it.
TEST_F(TypedReads, TreesAsAnsweredKeepTheNamespacesOrderAndDropFailedOrCutOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> namespaces;
    std::vector<std::string> forbidden;
    std::string slow;  // answered last
    std::string cut;   // breaks off mid-answer
    // Holds either the expected names or, as an error, the beginning of the expected text.
    Result<std::vector<std::string>> expected;
  };
  using Names = std::vector<std::string>;
  const Case cases[] = {
      {"cluster-wide when none named", {}, {}, "", "", Names{"a-1", "b-1", "b-2"}},
      {"input order, not arrival order", {"b", "a"}, {}, "b", "", Names{"b-1", "b-2", "a-1"}},
      {"a forbidden namespace vanishes", {"a", "b"}, {"a"}, "", "", Names{"b-1", "b-2"}},
      {"a namespace cut off vanishes", {"c", "b"}, {}, "", "c", Names{"b-1", "b-2"}},
      {"a name given twice is read twice", {"a", "a"}, {}, "", "", Names{"a-1", "a-1"}},
      {"all failing: the last namespace's text",
       {"b", "a"},
       {"a", "b"},
       "a",
       "",
       fail("ApiError: a is closed: Forbidden (")},
  };
  bool c_filled = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    // Enough in c for its answer to break off after some of its items.
    if (c.cut == "c" && !std::exchange(c_filled, true)) {
      for (int i = 0; i < 40; ++i) fake.add_object(pod("c", "c-" + std::to_string(i)));
    }
    for (const auto& ns : c.forbidden) {
      fake.fail("GET", "^/api/v1/namespaces/" + ns + "/pods$", 403, "Forbidden", ns + " is closed");
    }
    if (!c.slow.empty()) fake.delay("^/api/v1/namespaces/" + c.slow + "/pods$", 100ms);
    if (!c.cut.empty()) fake.close_mid_body("^/api/v1/namespaces/" + c.cut + "/pods$");
    // The function given decides what is kept of each item; here that is just the name, so the
    // result is a list of JSON strings. The item text is a view, and the value returned owns its
    // copy.
    auto read = list_trees_in_namespaces(
        TypedKind::Pod, *client, c.namespaces,
        [](std::string_view item) { return kube::parse_item(item)["metadata"]["name"]; });
    auto items = platform::async::block_on(runtime, std::move(read));
    if (!c.expected) {
      ASSERT_FALSE(items);
      EXPECT_TRUE(items.error().starts_with(c.expected.error())) << items.error();
      continue;
    }
    ASSERT_TRUE(items) << items.error();
    Names got;
    for (const json& name : *items) got.push_back(name.get<std::string>());
    EXPECT_EQ(got, *c.expected);
  }
}

// Every read over namespaces has a few of them out at once, however many
// it is given; answers slowed a little so that they overlap.
TEST_F(TypedReads, ManyNamespacesAreReadAFewAtATime) {
  // Each namespace holds one pod with the same number, so the merged names show directly whether
  // the given order was kept.
  std::vector<std::string> namespaces;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    namespaces.push_back("ns-" + std::to_string(i));
    fake.add_object(pod(namespaces.back(), "pod-" + std::to_string(i)));
    expected.push_back("pod-" + std::to_string(i));
  }
  fake.delay("^/api/v1/namespaces/ns-[0-9]+/pods$", 10ms);
  const auto trees = [&] {
    // Keeps the full item, unlike the test above, because names() looks for metadata.name in what
    // comes back.
    return platform::async::block_on(
        runtime, list_trees_in_namespaces(TypedKind::Pod, *client, namespaces,
                                          [](std::string_view item) { return json::parse(item); }));
  };
  const auto visited = [&]() -> Result<std::vector<json>> {
    auto visits = answered(namespaces);
    if (!visits) return fail(visits.error());
    std::stable_sort(visits->begin(), visits->end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<json> out;
    // Wraps each visited name in the shape of an object, so that one check with names() fits all
    // three readers.
    for (const auto& [index, name] : *visits) out.push_back({{"metadata", {{"name", name}}}});
    return out;
  };
  struct Case {
    const char* name;
    std::function<Result<std::vector<json>>()> read;
  };
  const Case cases[] = {
      {"list_in_namespaces", [&] { return list(TypedKind::Pod, namespaces); }},
      {"visit_as_answered", visited},
      {"list_trees_in_namespaces", trees},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    auto got = c.read();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(names(*got), expected);
    // One pod fits on one page, so each namespace costs exactly one request. The limit on reads at
    // once must not skip or repeat any of them.
    EXPECT_EQ(fake.requests().size(), namespaces.size());
    EXPECT_LE(fake.max_in_flight(), static_cast<int>(namespace_reads_at_once));
    EXPECT_GT(fake.max_in_flight(), 1) << "the reads still overlap";
  }
}

TEST_F(TypedReads, AnEmptyNamespaceNameIsRefusedBeforeAnyRequest) {
  // A list holding an empty name is not the same as an empty list: the latter reads the whole
  // cluster, the former is an error, caught before anything is sent.
  auto items = list(TypedKind::Pod, {""});
  ASSERT_FALSE(items);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TypedReads, EachKindListsAtItsCollectionPath) {
  // source: the collection paths of the Kubernetes API reference
  struct Case {
    TypedKind kind;
    const char* path;
  };
  const Case cases[] = {
      {TypedKind::Ingress, "/apis/networking.k8s.io/v1/namespaces/shop/ingresses"},
      {TypedKind::DaemonSet, "/apis/apps/v1/namespaces/shop/daemonsets"},
      {TypedKind::Deployment, "/apis/apps/v1/namespaces/shop/deployments"},
      {TypedKind::ReplicaSet, "/apis/apps/v1/namespaces/shop/replicasets"},
      {TypedKind::StatefulSet, "/apis/apps/v1/namespaces/shop/statefulsets"},
      {TypedKind::ControllerRevision, "/apis/apps/v1/namespaces/shop/controllerrevisions"},
      {TypedKind::PersistentVolumeClaim, "/api/v1/namespaces/shop/persistentvolumeclaims"},
      {TypedKind::Pod, "/api/v1/namespaces/shop/pods"},
      {TypedKind::Event, "/api/v1/namespaces/shop/events"},
      {TypedKind::Service, "/api/v1/namespaces/shop/services"},
      {TypedKind::Job, "/apis/batch/v1/namespaces/shop/jobs"},
      {TypedKind::EndpointSlice, "/apis/discovery.k8s.io/v1/namespaces/shop/endpointslices"},
  };
  // Ties the table to the number of kinds: a kind added without a row here stops the build instead
  // of going untested.
  static_assert(std::size(cases) == typed_kind_count);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fake.clear_requests();
    auto items = list(c.kind, {"shop"});
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(paths(), std::vector<std::string>{c.path});
    // A whole read asks for its first page and nothing else.
    const auto query = fake.requests()[0].query;
    // With nothing stored in "shop" the first page is also the last, so no continue token may
    // appear, nor any other parameter.
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].first, "limit");
    EXPECT_EQ(query[0].second, std::to_string(whole_list_page_size));
  }
}

TEST_F(TypedReads, AHangingNamespaceEndsAtTheDeadline) {
  set_kube_request_deadline(2s);
  fake.hang("^/api/v1/namespaces/a/pods$");
  // The namespace that runs into the deadline is treated like any other failure and vanishes
  // because b answered. Asked for alone, as below, its text becomes the error of the read.
  auto partial = list(TypedKind::Pod, {"a", "b"});
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(names(*partial), (std::vector<std::string>{"b-1", "b-2"}));

  auto none = list(TypedKind::Pod, {"a"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the API server did not answer within 2 s");
  fake.release_hangs();
}

// The deadline bounds the wait for an answer, not its length: a list whose
// answer keeps arriving past it is read whole, held whole or streamed.
TEST_F(TypedReads, AnAnswerStillArrivingOutlivesTheDeadline) {
  set_kube_request_deadline(1s);
  for (int i = 0; i < 6; ++i) fake.add_object(pod("c", "c-" + std::to_string(i)));
  fake.drip("^/api/v1/namespaces/c/pods$", 1ms);  // about two seconds for the list
  kube::ConnectionConfig config;
  config.server = fake.server();
  config.ca_pem = fake.ca_pem();
  config.token = fake.token();
  kube::ClientOptions options;
  // Lowers the rate below which the client gives up on a transfer, so that the slow answer does
  // not trip that limit and the deadline is what gets tested.
  options.min_bytes_per_second = 100;
  client = *kube::make_client(config, options);
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "as answered" : "held whole");
    const auto started = std::chrono::steady_clock::now();
    if (streamed) {
      auto visits = answered({"c"});
      ASSERT_TRUE(visits) << visits.error();
      EXPECT_EQ(visits->size(), 6u);
    } else {
      auto items = list(TypedKind::Pod, {"c"});
      ASSERT_TRUE(items) << items.error();
      EXPECT_EQ(names(*items),
                (std::vector<std::string>{"c-0", "c-1", "c-2", "c-3", "c-4", "c-5"}));
    }
    // Guards the test itself: if the answer came in under a second, the reads would succeed
    // without ever having passed the deadline.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 1s)
        << "the answer must outlast the deadline";
  }
}

// A server that drips just fast enough for the low-speed limit still ends
// the read at its bound, held whole or streamed.
TEST_F(TypedReads, ADrippingAnswerEndsAtTheReadBound) {
  // Puts the bound back when the test's scope ends, including when an assertion returns early. The
  // fixture restores only the deadline, so without this the 1 s bound would stay for later tests.
  struct Bound {
    ~Bound() { set_kube_read_bound(60s); }
  } restore;
  set_kube_read_bound(1s);
  for (int i = 0; i < 6; ++i) fake.add_object(pod("c", "c-" + std::to_string(i)));
  fake.drip("^/api/v1/namespaces/c/pods$", 1ms);  // about two seconds for the list
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "as answered" : "held whole");
    std::string error;
    if (streamed) {
      auto visits = answered({"c"});
      ASSERT_FALSE(visits) << visits->size() << " items";
      error = visits.error();
    } else {
      auto items = list(TypedKind::Pod, {"c"});
      ASSERT_FALSE(items) << items->size() << " items";
      error = items.error();
    }
    // Distinct from the deadline's text, "did not answer": here the answer had begun and was not
    // finished. The deadline keeps its ordinary value, so it cannot be what ends the read.
    EXPECT_EQ(error, "the API server did not send its whole answer within 1 s");
  }
}

// The pages of a whole read, as the fake's list of one namespace pages them
// at the limit asked.
std::vector<std::string> limits_asked(const test::FakeKube& fake, const std::string& path) {
  // One entry for each request to exactly this path. The query is held apart from the path, so
  // follow-up pages count too, and the size of the result is the number of pages asked for.
  std::vector<std::string> out;
  for (const auto& r : fake.requests())
    if (r.path == path) out.push_back(r.query_value("limit"));
  return out;
}

// Every whole read asks in pages and joins them; a continue token expired
// between pages starts the list again once, and the pages given before are
// dropped.
TEST_F(TypedReads, WholeReadsComeInPagesJoinedAsOneList) {
  // Two full pages and a third with 500 items, so the joining is tested both between full pages
  // and at a short last one.
  const int pods = 2 * static_cast<int>(whole_list_page_size) + 500;
  std::vector<std::string> expected;
  for (int i = 0; i < pods; ++i) {
    // Starting at 100000 gives the numbers equal width, so sorting by name agrees with counting
    // up; p-10 would otherwise sort before p-9.
    fake.add_object(pod("big", "p-" + std::to_string(100000 + i)));
    expected.push_back("p-" + std::to_string(100000 + i));
  }
  const std::string path = "/api/v1/namespaces/big/pods";
  const std::string page = std::to_string(whole_list_page_size);
  for (const bool expire : {false, true}) {
    SCOPED_TRACE(expire ? "a token expires" : "honest pages");
    fake.clear_requests();
    restarts = 0;
    if (expire) fake.expire_continue_tokens("^" + path + "$", 1);
    auto visits = answered({"big"});
    ASSERT_TRUE(visits) << visits.error();
    std::vector<std::string> visited;
    for (const auto& [index, name] : *visits) visited.push_back(name);
    // With an expired token the first page is read twice. Equality with the plain list shows that
    // its items were taken back at the restart and not kept double. The requests then add up as
    // one page, one refused page and three pages again, which makes 5.
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(restarts, expire ? 1 : 0);
    // Three pages; an expired token costs the page it was asked for and a new start.
    EXPECT_EQ(limits_asked(fake, path).size(), expire ? 5u : 3u);
    for (const auto& limit : limits_asked(fake, path)) EXPECT_EQ(limit, page);
  }
  fake.clear_requests();
  auto items = list(TypedKind::Pod, {"big"});
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(names(*items), expected);
  EXPECT_EQ(limits_asked(fake, path), std::vector<std::string>(3, page));
}

// A page far past its limit ends every whole read with the paged reads'
// error as soon as the items past it came, without reading the rest or
// handing more over; so does a page that repeats its continue token.
TEST_F(TypedReads, HostilePagesEndEveryWholeReadWithAClearError) {
  fake.pad_items("^/api/v1/namespaces/huge/pods$", 1'000'000);
  // Runs one past the page size, so the list needs a second page. That second answer gives the
  // token of the first again, which is the earliest point at which the repetition can be seen.
  for (int i = 0; i <= whole_list_page_size; ++i)
    fake.add_object(pod("loop", "p-" + std::to_string(i)));
  fake.repeat_continue_tokens("^/api/v1/namespaces/loop/pods$");
  // A page may overshoot its limit up to twice the limit plus 16 items. The next item, number 17
  // past the double, is the one that ends the read and is named in the error.
  const std::string cap = std::to_string(2 * whole_list_page_size + 17);
  const struct {
    const char* ns;
    std::string error;
    std::size_t pages;
  } servers[] = {
      {"huge",
       "its page holds " + cap + " items, far more than the " +
           std::to_string(whole_list_page_size) + " asked for",
       1},
      {"loop", "the server repeated its continue token, so its pages would never end", 2},
  };
  std::size_t handed = 0;
  const auto held = [&](std::string_view) { ++handed; };
  using Read = std::function<std::optional<std::string>(const std::string& ns)>;
  // The readers differ in their error type: some carry a struct with a text member, others a plain
  // string. The choice is made at compile time, since the branch that does not fit would not
  // compile.
  const auto error_of = [](const auto& outcome) -> std::optional<std::string> {
    if (outcome) return std::nullopt;
    if constexpr (requires { outcome.error().text; }) {
      return outcome.error().text;
    } else {
      return outcome.error();
    }
  };
  // block_on's own failure, or the read's.
  const auto kube_error_of = [&](auto run) -> std::optional<std::string> {
    if (!run) return run.error();
    return error_of(*run);
  };
  const std::pair<const char*, Read> readers[] = {
      {"held whole", [&](const std::string& ns) { return error_of(list(TypedKind::Pod, {ns})); }},
      {"visited",
       [&](const std::string& ns) {
         return error_of(platform::async::block_on(
             runtime, visit_in_namespaces(TypedKind::Pod, *client, {ns}, held)));
       }},
      {"as answered", [&](const std::string& ns) { return error_of(answered({ns})); }},
      {"trees",
       [&](const std::string& ns) {
         return error_of(platform::async::block_on(
             runtime, list_trees_in_namespaces(TypedKind::Pod, *client, {ns}, [&](auto item) {
               ++handed;
               // Stores the item's text as a JSON string without parsing it, as only the number of
               // items matters here.
               return json(item);
             })));
       }},
      {"streamed",
       [&](const std::string& ns) {
         return kube_error_of(platform::async::block_on(
             runtime, stream_list(*client, kube::kinds::pod(), ns, held, {}, {})));
       }},
      {"metadata",
       [&](const std::string& ns) {
         return kube_error_of(platform::async::block_on(
             runtime, list_whole(*client, kube::kinds::pod(), ns, kube::ListParams{},
                                 kube::ListItems::Metadata)));
       }},
  };
  for (const auto& server : servers) {
    for (const auto& [name, read] : readers) {
      // The fake repeats a token only where the list's metadata leads its items.
      if (std::string_view(server.ns) == "loop" && std::string_view(name) == "metadata") continue;
      SCOPED_TRACE(std::string(server.ns) + ", " + name);
      fake.clear_requests();
      handed = 0;
      const std::optional<std::string> error = read(server.ns);
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(server.error), std::string::npos) << *error;
      EXPECT_EQ(limits_asked(fake, "/api/v1/namespaces/" + std::string(server.ns) + "/pods").size(),
                server.pages);
      if (std::string_view(server.ns) == "huge") {
        // The item that breaks the limit must not be handed over, so the most a callback may see
        // is one less than the number in the error. Only the readers whose callbacks raise the
        // counter are measured by this.
        EXPECT_LE(handed, 2 * static_cast<std::size_t>(whole_list_page_size) + 16);
      }
    }
  }
}

// A server that pages on honestly, each page full under a fresh continue
// token, ends a whole read at the items one list may hold, with the list's
// error, before the read holds more than a few hundred MiB.
TEST_F(TypedReads, AnEndlessPagerEndsAtWhatOneListMayHold) {
  // One stored pod is enough, as the fake makes up full pages from here on.
  fake.add_object(pod("endless", "p"));
  fake.endless_pages("^/api/v1/namespaces/endless/pods$");
  ASSERT_TRUE(test::reset_peak_resident());
  const auto read = list(TypedKind::Pod, {"endless"});
  // Taken right after the read, before the checks below can allocate memory of their own and raise
  // the peak.
  const std::size_t peak = test::peak_resident_bytes();
  ASSERT_FALSE(read) << read->size() << " items";
  EXPECT_NE(read.error().find("/api/v1/namespaces/endless/pods"), std::string::npos)
      << read.error();
  EXPECT_NE(read.error().find("holds more than 250,000 items over its pages, more than Tarvelin "
                              "reads"),
            std::string::npos)
      << read.error();
  const std::size_t pages = limits_asked(fake, "/api/v1/namespaces/endless/pods").size();
  // Exactly 250,000 items are still allowed, so the pages that fill the bound all pass and one
  // more is needed to exceed it. A higher count would mean the read went on after that.
  EXPECT_EQ(pages, platform::kube::max_list_items / whole_list_page_size + 1);
  EXPECT_GT(peak, 0u);
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
  // The peak is recorded either way but judged only where the helper says that the figure counts.
  if (test::peak_resident_counts) {
    EXPECT_LT(peak, std::size_t{300} << 20) << "peak resident " << (peak >> 20) << " MiB";
  }
}

// The namespaces of one read together hold no more than one list may: four
// endless pagers side by side end at that bound, not at four lists' worth.
TEST_F(TypedReads, EndlessPagersInSeveralNamespacesEndAtWhatOneListMayHold) {
  const std::vector<std::string> namespaces = {"e0", "e1", "e2", "e3"};
  for (const auto& ns : namespaces) fake.add_object(pod(ns, "p"));
  fake.endless_pages("^/api/v1/namespaces/e[0-9]/pods$");
  const std::size_t bound_pages = platform::kube::max_list_items / whole_list_page_size + 1;
  const std::vector<std::pair<const char*, std::function<std::string()>>> reads = {
      {"whole lists",
       [&] {
         auto read = list(TypedKind::Pod, namespaces);
         // Success becomes an empty text, so the single check for a non-empty error also catches a
         // read that wrongly went through.
         return read ? std::string() : read.error();
       }},
      {"as answered",
       [&] {
         auto read = answered(namespaces);
         return read ? std::string() : read.error();
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    fake.clear_requests();
    ASSERT_TRUE(test::reset_peak_resident());
    const std::string error = read();
    const std::size_t peak = test::peak_resident_bytes();
    ASSERT_FALSE(error.empty());
    EXPECT_NE(error.find("hold more than 250,000 items together over their pages, more than "
                         "Tarvelin reads"),
              std::string::npos)
        << error;
    std::size_t pages = 0;
    for (const auto& ns : namespaces)
      pages += limits_asked(fake, "/api/v1/namespaces/" + ns + "/pods").size();
    // Each of the others may have had one page more on its way.
    EXPECT_GE(pages, bound_pages);
    // When one namespace passes the shared bound, the others that are being read at the time may
    // each have a page out already. That allows at most the number of reads at once, less the one
    // that hit the bound.
    EXPECT_LE(pages, bound_pages + namespace_reads_at_once - 1);
    // The key becomes an attribute name in the XML report, where the spaces of the case names are
    // not allowed. It also has to differ between the two runs, or the second value would replace
    // the first.
    RecordProperty(std::string("peak_resident_mib_") + (name[0] == 'w' ? "whole" : "answered"),
                   static_cast<int>(peak >> 20));
    if (test::peak_resident_counts) {
      EXPECT_LT(peak, std::size_t{300} << 20) << "peak resident " << (peak >> 20) << " MiB";
    }
  }
}

// A namespace whose list starts again gives back what it had counted: its
// first pages are dropped, and the other namespaces may hold that much more.
TEST_F(TypedReads, AListThatStartsAgainCountsOnceTowardsTheRead) {
  const int pods = 2 * static_cast<int>(whole_list_page_size) + 500;
  for (int i = 0; i < pods; ++i) fake.add_object(pod("big", "p-" + std::to_string(100000 + i)));
  fake.add_object(pod("endless", "p"));
  fake.expire_continue_tokens("^/api/v1/namespaces/big/pods$", 1);
  fake.endless_pages("^/api/v1/namespaces/endless/pods$");
  // The two lists share one allowance. The endless one makes sure the read ends at the bound, and
  // how many pages it got shows how much the big list was charged.
  auto read = answered({"big", "endless"});
  ASSERT_FALSE(read);
  EXPECT_EQ(restarts, 1);
  // One page, one refused for its expired token, then three from the new start. All five were
  // requested, but only the last three may count towards the bound.
  EXPECT_EQ(limits_asked(fake, "/api/v1/namespaces/big/pods").size(), 5u);
  // The endless pages fill what the big list's whole pages leave, once.
  const std::size_t room = platform::kube::max_list_items - static_cast<std::size_t>(pods);
  const std::size_t endless = limits_asked(fake, "/api/v1/namespaces/endless/pods").size();
  // If the page read before the restart were still counted, the room left would shrink by one page
  // and the endless list would stop a page too early, below this number.
  EXPECT_GE(endless, room / whole_list_page_size + 1);
}

}  // namespace
}  // namespace tarvelin::core

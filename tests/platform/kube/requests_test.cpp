/*
 * Drives the Kubernetes request functions through a real client against an in-process fake API
 * server, then checks both the results and the requests that the fake logged. Each test gets its
 * own fake, filled with a few pods, and adds the objects, failures or delays that it needs before
 * it sends anything to them. Calls are coroutines that run_await runs to their end, one after
 * another, so the index of a logged request follows the order of the calls. Streamed reads are
 * mostly judged against the same answer read whole, which must agree in items, notices and errors.
 */
#include "platform/kube/requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/stream.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/hard_objects.hpp"

namespace tarvelin::platform::kube {
namespace {

using nlohmann::json;
using testing::run_await;

// GoogleTest builds a new fixture for each test, so objects, failure rules and the request log
// never carry over from one test to another.
class Requests : public ::testing::Test {
 protected:
  // The pods are deliberately few and known: three in shop and one in ops. Tests count on these
  // numbers, so a pod added here changes their expected lists.
  Requests() {
    for (const char* ns : {"shop", "ops"}) fake.add_object(testing::namespace_object(ns));
    fake.add_object(testing::pod("shop", "web-1", {{"app", "web"}}));
    fake.add_object(testing::pod("shop", "web-2", {{"app", "web"}}));
    fake.add_object(testing::pod("shop", "db-1", {{"app", "db"}}));
    fake.add_object(testing::pod("ops", "agent", {{"app", "agent"}}));
  }
  // The fake must be declared before the client: members are built in this order and destroyed in
  // reverse, so the client is made from a live server and goes away first.
  test::FakeKube fake;
  Client client = testing::fake_client(fake);
};

// Keeps the order of the list, so comparing the result with a vector also checks the order of the
// items.
std::vector<std::string> names(const ObjectList& list) {
  std::vector<std::string> out;
  for (const auto& item : parse_items(list))
    out.push_back(item["metadata"]["name"].get<std::string>());
  return out;
}

TEST_F(Requests, GetsAndListsObjects) {
  auto one = run_await(get_object(client, kinds::pod(), "shop", "web-1"));
  ASSERT_TRUE(one) << one.error().text;
  EXPECT_EQ((*one)["spec"]["containers"][0]["name"], "main");

  auto in_shop = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_TRUE(in_shop) << in_shop.error().text;
  // db-1 was added last yet comes first, since the fake lists by name and not by time of adding.
  EXPECT_EQ(names(*in_shop), (std::vector<std::string>{"db-1", "web-1", "web-2"}));
  EXPECT_EQ(in_shop->kind, "PodList");
  EXPECT_FALSE(in_shop->resource_version.empty());

  auto everywhere = run_await(list_objects(client, kinds::pod(), std::nullopt));
  ASSERT_TRUE(everywhere) << everywhere.error().text;
  EXPECT_EQ(everywhere->items.size(), 4u);

  ListParams web;
  // Both terms must hold for a pod to be selected. The comma and the brackets also have to survive
  // encoding, which the logged labelSelector confirms below.
  web.label_selector = "app in (web),app!=db";
  auto selected = run_await(list_objects(client, kinds::pod(), "shop", web));
  ASSERT_TRUE(selected) << selected.error().text;
  EXPECT_EQ(names(*selected), (std::vector<std::string>{"web-1", "web-2"}));

  auto requests = fake.requests();
  // One logged request for each call above: 0 is the get, 1 the list of shop, 2 the list of the
  // whole cluster, whose path has no namespace part, and 3 the selected list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/api/v1/namespaces/shop/pods/web-1");
  EXPECT_EQ(requests[2].path, "/api/v1/pods");
  EXPECT_EQ(requests[3].query_value("labelSelector"), web.label_selector);
  EXPECT_EQ(requests[3].header("accept"), "application/json");
}

TEST_F(Requests, HardObjectsLeaveTheRestOfTheirListReadable) {
  fake.add_object(test::widget_definition());
  // The three depths sit around the limit of 512 levels: 3 and 500 are readable, 600 is not. The
  // deep widget sorts between the other two, so c-shallow is proof that reading goes on after an
  // item is dropped.
  fake.add_object(test::nested_widget("shop", "a-shallow", 3));
  fake.add_object(test::nested_widget("shop", "b-deep", 600));
  fake.add_object(test::nested_widget("shop", "c-shallow", 500));
  fake.add_object(testing::pod("shop", "odd", {{"app", test::lone_surrogate_stand_in}}));
  test::send_lone_surrogates(fake, "/pods");
  const ResourceType widgets{"example.com", "v1", "widgets", "Widget", true};

  auto listed = run_await(list_objects(client, widgets, "shop"));
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"a-shallow", "c-shallow"}));
  // A dropped item is no error for the list: the call succeeds and the loss is told by a notice
  // that names kind, namespace and object.
  EXPECT_EQ(listed->left_out,
            std::vector<std::string>{
                "Widget 'shop/b-deep' is left out: it nests more than 512 levels deep"});

  auto pods = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_TRUE(pods) << pods.error().text;
  EXPECT_EQ(names(*pods), (std::vector<std::string>{"db-1", "odd", "web-1", "web-2"}));
  // Item 1 is odd, by name order. Bad text is repaired rather than dropped, so the pod stays in
  // the list and left_out stays empty.
  EXPECT_EQ(parse_item(pods->items[1])["metadata"]["labels"]["app"], test::replacement_character);
  EXPECT_TRUE(pods->left_out.empty());

  auto odd = run_await(get_object(client, kinds::pod(), "shop", "odd"));
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ((*odd)["metadata"]["labels"]["app"], test::replacement_character);

  // A single get has no other items to save, so the same depth that costs a list one item is here
  // a Decode error for the whole call.
  auto deep = run_await(get_object(client, widgets, "shop", "b-deep"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, KubeErrorKind::Decode);
  EXPECT_EQ(deep.error().text, "The answer of the API server at " + fake.server() +
                                   " to GET /apis/example.com/v1/namespaces/shop/widgets/b-deep "
                                   "cannot be read: it nests more than 512 levels deep");
}

// What a streamed read handed over: each item's text (repaired) and the
// notices, or the error.
struct Streamed {
  std::vector<std::string> items;
  std::vector<std::string> left_out;
};

// The parameters are taken by value because an awaitable starts only when it is awaited: the
// coroutine frame then owns the client, type and namespace, whatever happens to the caller's own
// copies.
boost::asio::awaitable<KubeResult<Streamed>> read_streamed(Client client, ResourceType type,
                                                           Namespace ns) {
  auto open = open_list_stream(std::move(client), std::move(type), std::move(ns));
  auto opened = co_await std::move(open);
  if (!opened) co_return kube_fail(std::move(opened.error()));
  Streamed out;
  // The callback writes into `out` by reference, which holds because `out` lives in this
  // coroutine's frame until the read has ended. Each item arrives as a view, so its text is copied
  // into a string of its own.
  auto read = read_list_stream(std::move(*opened),
                               [&](std::string_view item) { out.items.emplace_back(item); });
  auto read_all = co_await std::move(read);
  if (!read_all) co_return kube_fail(std::move(read_all.error()));
  // The reader's own count must agree with the number of callbacks, so an item that is counted but
  // not handed over, or the reverse, shows up here.
  EXPECT_EQ(read_all->items, out.items.size());
  out.left_out = std::move(read_all->left_out);
  co_return out;
}

TEST_F(Requests, AStreamedListGivesWhatTheWholeReadGives) {
  fake.add_object(test::widget_definition());
  fake.add_object(test::nested_widget("shop", "a-shallow", 3));
  fake.add_object(test::nested_widget("shop", "b-deep", 600));
  fake.add_object(test::nested_widget("shop", "c-shallow", 500));
  fake.add_object(testing::pod("shop", "odd", {{"app", test::lone_surrogate_stand_in}}));
  // A few megabytes, so that the transfer pauses for its reader.
  for (int i = 0; i < 3000; ++i) {
    // 3000 labels of 400 characters make 1.2 million bytes before the rest of each pod is counted.
    fake.add_object(
        testing::pod("big", "p-" + std::to_string(i), {{"app", std::string(400, 'x')}}));
  }
  for (int i = 0; i < 50; ++i) fake.add_object(testing::pod("cut", "c-" + std::to_string(i)));
  test::send_lone_surrogates(fake, "/pods");
  // Both patterns are anchored to the list path of one namespace, so the list over the whole
  // cluster still succeeds although it includes the pods of cut.
  fake.fail("GET", "^/api/v1/namespaces/closed/pods$", 403, "Forbidden", "closed");
  fake.close_mid_body("^/api/v1/namespaces/cut/pods$");
  const ResourceType widgets{"example.com", "v1", "widgets", "Widget", true};
  // The cases cover a list with a notice, one with a repaired item, a long one, one across
  // namespaces, one refused with 403 and one whose connection breaks midway. The cluster case
  // holds 3055 pods: 4 in shop, 1 in ops, 3000 in big and 50 in cut.
  const struct {
    ResourceType type;
    Namespace ns;
  } cases[] = {{widgets, "shop"},        {kinds::pod(), "shop"},
               {kinds::pod(), "big"},    {kinds::pod(), std::nullopt},
               {kinds::pod(), "closed"}, {kinds::pod(), "cut"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.plural + " in " + c.ns.value_or("the cluster"));
    auto whole = run_await(list_objects(client, c.type, c.ns));
    auto streamed = run_await(read_streamed(client, c.type, c.ns));
    // This must come first: once both sides are known to agree, checking `whole` alone decides
    // whether to compare errors or values.
    ASSERT_EQ(whole.has_value(), streamed.has_value());
    if (!whole) {
      EXPECT_EQ(streamed.error().kind, whole.error().kind);
      EXPECT_EQ(streamed.error().text, whole.error().text);
      continue;
    }
    // Compares the raw text of every item, in order, not just the names.
    EXPECT_EQ(streamed->items, std::vector<std::string>(whole->items.begin(), whole->items.end()));
    EXPECT_EQ(streamed->left_out, whole->left_out);
  }
}

// A request's reader wants the whole answer: it is handed the bytes in
// batches of at least 128 KiB (the last one excepted), and they are the
// answer's bytes, in order.
TEST_F(Requests, ARequestStreamHandsItsReaderTheAnswerInBatches) {
  // The labels alone come to 800,000 bytes, over six times the batch size of 131,072, so this
  // answer needs several batches. The ops list has a single pod and covers the answer that fits
  // into one.
  for (int i = 0; i < 2000; ++i) {
    fake.add_object(
        testing::pod("big", "p-" + std::to_string(i), {{"app", std::string(400, 'x')}}));
  }
  for (const char* path : {"/api/v1/namespaces/big/pods", "/api/v1/namespaces/ops/pods"}) {
    SCOPED_TRACE(path);
    const auto whole = run_await(get_text(client, path));
    ASSERT_TRUE(whole) << whole.error().text;
    // The lambda captures nothing and takes the client and path as parameters, which are stored in
    // the coroutine frame. Captures would belong to the lambda object and not to the frame.
    auto pieces = run_await(
        [](Client c,
           std::string at) -> boost::asio::awaitable<KubeResult<std::vector<std::string>>> {
          auto open = open_request_stream(c, std::move(at), "application/json");
          auto stream = co_await std::move(open);
          if (!stream) co_return kube_fail(std::move(stream.error()));
          std::vector<std::string> out;
          for (;;) {
            auto read = stream->read_some();
            auto bytes = co_await std::move(read);
            if (!bytes) co_return kube_fail(std::move(bytes.error()));
            // An empty batch marks the end of the answer and is not stored, so the number of
            // pieces counts only batches with data.
            if (bytes->empty()) co_return out;
            out.push_back(std::move(*bytes));
          }
        }(client, path));
    ASSERT_TRUE(pieces) << pieces.error().text;
    std::string joined;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
      // The last batch holds whatever is left and may be smaller, so it is exempt from the
      // minimum.
      if (i + 1 < pieces->size()) {
        EXPECT_GE((*pieces)[i].size(), std::size_t{128} << 10) << i;
      }
      joined += (*pieces)[i];
    }
    EXPECT_EQ(joined, *whole);
    // An answer below the batch size must not be split at all: its only batch is also its last.
    if (whole->size() < (std::size_t{128} << 10)) {
      EXPECT_EQ(pieces->size(), 1u);
    }
  }
}

// The room of batches their reader gave back serves the next answers'
// batches, and those still hold their own answer's bytes, in order.
TEST_F(Requests, BatchesGivenBackServeLaterAnswers) {
  for (int i = 0; i < 2000; ++i) {
    fake.add_object(
        testing::pod("big", "p-" + std::to_string(i), {{"app", std::string(400, 'x')}}));
  }
  const std::string path = "/api/v1/namespaces/big/pods";
  const auto whole = run_await(get_text(client, path));
  ASSERT_TRUE(whole) << whole.error().text;
  struct Read {
    std::string text;
    // These addresses are only compared, never read through, since the memory behind them has been
    // given back by then.
    std::vector<const char*> rooms;  // where each batch's bytes stood
  };
  const auto read = [&] {
    return run_await([](Client c, std::string at) -> boost::asio::awaitable<KubeResult<Read>> {
      auto open = open_request_stream(c, std::move(at), "application/json");
      auto stream = co_await std::move(open);
      if (!stream) co_return kube_fail(std::move(stream.error()));
      Read out;
      for (;;) {
        auto next = stream->read_some();
        auto bytes = co_await std::move(next);
        if (!bytes) co_return kube_fail(std::move(bytes.error()));
        if (bytes->empty()) co_return out;
        // Text and address must be taken before give_back, which is handed the string by move and
        // leaves nothing here to rely on.
        out.text += *bytes;
        out.rooms.push_back(bytes->data());
        ByteStream::give_back(std::move(*bytes));
      }
    }(client, path));
  };
  const auto first = read();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->text, *whole);
  // Makes sure that the first read gave back several rooms, so the second has something to draw
  // from.
  ASSERT_GE(first->rooms.size(), 3u);
  const auto second = read();
  ASSERT_TRUE(second) << second.error().text;
  // Reused room still holds bytes of the earlier answer until it is overwritten, so a wrong length
  // or a missed write could show up as a difference here.
  EXPECT_EQ(second->text, *whole);
  // The first batch of the second answer had spare room to take.
  EXPECT_NE(std::find(first->rooms.begin(), first->rooms.end(), second->rooms.front()),
            first->rooms.end());
}

// A stalled server and a body past the limit end a streamed list as they
// end a list read whole, with the same texts.
TEST_F(Requests, AStreamedListKeepsTheLimitsOfARequest) {
  // To fit into the 8192 bytes allowed below, these 100 pods would have to average under 82 bytes
  // each, so the big list breaks the size limit. The slow one has only eight pods and is there for
  // the rate limit.
  for (int i = 0; i < 100; ++i) fake.add_object(testing::pod("big", "p-" + std::to_string(i)));
  for (int i = 0; i < 8; ++i) fake.add_object(testing::pod("slow", "s-" + std::to_string(i)));
  fake.drip("^/api/v1/namespaces/slow/pods$", std::chrono::milliseconds(1));
  ClientOptions options;
  options.max_body_bytes = 8192;
  options.stall_timeout = std::chrono::seconds(1);
  options.min_bytes_per_second = 100000;
  // A separate client carries the tight limits; the fixture's client keeps its defaults.
  const Client limited = testing::fake_client(fake, options);
  for (const char* ns : {"big", "slow"}) {
    SCOPED_TRACE(ns);
    auto whole = run_await(list_objects(limited, kinds::pod(), ns));
    auto streamed = run_await(read_streamed(limited, kinds::pod(), ns));
    // Both must fail before their errors are compared; two successes would say nothing about the
    // limits.
    ASSERT_FALSE(whole);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, whole.error().kind);
    EXPECT_EQ(streamed.error().text, whole.error().text);
  }
}

TEST_F(Requests, ReadsMetadataOnly) {
  auto list = run_await(list_object_metadata(client, kinds::pod(), "shop"));
  ASSERT_TRUE(list) << list.error().text;
  // The kind proves that the server honoured the metadata form. The Accept header checked below
  // also names plain application/json, which lets a server without that form send full objects
  // instead.
  EXPECT_EQ(list->kind, "PartialObjectMetadataList");
  ASSERT_EQ(list->items.size(), 3u);
  json first = parse_item(list->items[0]);
  EXPECT_EQ(first["metadata"]["name"], "db-1");
  EXPECT_FALSE(first.contains("spec"));

  auto one = run_await(get_object_metadata(client, kinds::pod(), "shop", "db-1"));
  ASSERT_TRUE(one) << one.error().text;
  EXPECT_EQ((*one)["kind"], "PartialObjectMetadata");
  EXPECT_FALSE(one->contains("spec"));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("accept"),
            "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1,application/json");
  EXPECT_EQ(requests[1].header("accept"),
            "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1,application/json");
}

TEST_F(Requests, PagesWithContinueTokens) {
  for (int i = 0; i < 5; ++i) fake.add_object(testing::pod("paged", "p" + std::to_string(i)));
  ListParams params;
  // Five pods at two a page give pages of 2, 2 and 1, so the loop must end after three requests.
  params.limit = 2;
  std::vector<std::string> all;
  int pages = 0;
  do {
    auto page = run_await(list_objects(client, kinds::pod(), "paged", params));
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_LE(page->items.size(), 2u);
    for (auto& name : names(*page)) all.push_back(name);
    // The token of one page asks for the next. It is empty before the first request, which must
    // then send no continue parameter at all, and empty again after the last page, which ends the
    // loop.
    params.continue_token = page->continue_token;
    // Stops a server or client that keeps returning a token from looping forever.
    ASSERT_LT(++pages, 10);
  } while (!params.continue_token.empty());
  EXPECT_EQ(all, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4"}));
  EXPECT_EQ(pages, 3);
  auto requests = fake.requests();
  EXPECT_EQ(requests[0].query_value("limit"), "2");
  EXPECT_FALSE(requests[0].has_query("continue"));
  EXPECT_FALSE(requests[2].query_value("continue").empty());
}

TEST_F(Requests, EncodesOddNamesIntoOneSegment) {
  // The fake logs the decoded path: a name that stays one segment shows up
  // whole, with nothing spilled into the query.
  const std::string odd = "we b?x=1#frag&k\xC3\xA4se";
  auto answer = run_await(get_object(client, kinds::pod(), "shop", odd));
  ASSERT_FALSE(answer);
  // A 404 shows that the request reached the server and was looked up under the odd name, rather
  // than being refused by the client.
  EXPECT_EQ(answer.error().http_status, 404);
  ListParams params;
  params.field_selector = "metadata.name=" + odd;
  // Only the logged request matters for this call, so its result is not checked.
  auto list = run_await(list_objects(client, kinds::pod(), "sh op", params));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/namespaces/shop/pods/" + odd);
  EXPECT_TRUE(requests[0].query.empty());
  EXPECT_EQ(requests[1].path, "/api/v1/namespaces/sh op/pods");
  EXPECT_EQ(requests[1].query_value("fieldSelector"), params.field_selector);
}

TEST_F(Requests, RefusesDotAndEmptyNamesBeforeSending) {
  struct Case {
    const char* name;
    std::string object;
    std::string ns;
  };
  // In a URL, dot segments climb to a parent path, and an empty name leaves the path of the
  // collection, where a DELETE would mean all its objects. Each case therefore runs a delete as
  // well as a get.
  const Case cases[] = {{"empty name", "", "shop"},
                        {"dot", ".", "shop"},
                        {"dot dot", "..", "shop"},
                        {"slash", "../ops", "shop"},
                        {"dot dot namespace", "web-1", ".."},
                        {"empty namespace", "web-1", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto deleted = run_await(delete_object(client, kinds::pod(), c.ns, c.object));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, KubeErrorKind::Invalid);
    auto got = run_await(get_object(client, kinds::pod(), c.ns, c.object));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, KubeErrorKind::Invalid);
  }
  // A path given as raw text goes through the same refusal, even when its dot segments stand in
  // the middle.
  auto raw = run_await(get_text(client, "/api/v1/namespaces/shop/pods/../../../ops"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, KubeErrorKind::Invalid);
  // Must stay ahead of any call that would be logged. The lookup after it asks the fake directly
  // and not through the client.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(fake.get_object("v1", "Pod", "shop", "web-1")["metadata"]["name"], "web-1");
}

TEST_F(Requests, WritesCreatePatchApplyAndDelete) {
  const ResourceType configmaps{"", "v1", "configmaps", "ConfigMap", true};
  json cm = {{"apiVersion", "v1"},
             {"kind", "ConfigMap"},
             {"metadata", {{"name", "settings"}}},
             {"data", {{"a", "1"}}}};
  auto created =
      run_await(create_object(client, configmaps, "shop", cm, {.field_manager = "tarvelin"}));
  ASSERT_TRUE(created) << created.error().text;
  // The object sent has no namespace of its own; it takes the one from the request path.
  EXPECT_EQ((*created)["metadata"]["namespace"], "shop");

  auto merged = run_await(patch_object(client, configmaps, "shop", "settings", PatchKind::Merge,
                                       {{"data", {{"b", "2"}}}}));
  ASSERT_TRUE(merged) << merged.error().text;
  // A merge patch leaves alone the keys that it does not mention, so a survives while b is added.
  EXPECT_EQ((*merged)["data"], (json{{"a", "1"}, {"b", "2"}}));

  const ResourceType deployments{"apps", "v1", "deployments", "Deployment", true};
  json deploy = {{"apiVersion", "apps/v1"},
                 {"kind", "Deployment"},
                 {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                 {"spec", {{"replicas", 1}}}};
  // No deployment exists yet, so this apply creates it, and the strategic merge after it relies on
  // that.
  auto applied = run_await(patch_object(client, deployments, "shop", "web", PatchKind::Apply,
                                        deploy, {.field_manager = "tarvelin", .force = true}));
  ASSERT_TRUE(applied) << applied.error().text;
  auto scaled = run_await(patch_object(client, deployments, "shop", "web",
                                       PatchKind::StrategicMerge, {{"spec", {{"replicas", 3}}}}));
  ASSERT_TRUE(scaled) << scaled.error().text;
  EXPECT_EQ((*scaled)["spec"]["replicas"], 3);
  auto no_manager =
      run_await(patch_object(client, deployments, "shop", "web", PatchKind::Apply, deploy));
  // Server-side apply needs a field manager, and the client refuses without one: the kind is
  // Invalid and no request is logged.
  ASSERT_FALSE(no_manager);
  EXPECT_EQ(no_manager.error().kind, KubeErrorKind::Invalid);

  std::string uid = fake.get_object("v1", "ConfigMap", "shop", "settings")["metadata"]["uid"];
  DeleteOptions other;
  // A uid that does not match turns the delete into a 409 and leaves the object in place, which
  // the delete with the right uid below depends on.
  other.precondition_uid = "other-uid";
  auto wrong = run_await(delete_object(client, configmaps, "shop", "settings", other));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().http_status, 409);
  DeleteOptions same;
  same.precondition_uid = uid;
  auto deleted = run_await(delete_object(client, configmaps, "shop", "settings", same));
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_EQ(deleted->http_status, 200);
  auto again = run_await(delete_object(client, configmaps, "shop", "settings"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().reason, "NotFound");

  auto requests = fake.requests();
  // The seven are the create, the merge, the apply, the scaling and three deletes. Index 5 is the
  // delete with the matching uid, whose body is checked last.
  ASSERT_EQ(requests.size(), 7u);  // the apply without a field manager never left
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query_value("fieldManager"), "tarvelin");
  EXPECT_EQ(requests[1].header("content-type"), "application/merge-patch+json");
  EXPECT_EQ(requests[2].header("content-type"), "application/apply-patch+yaml");
  EXPECT_EQ(requests[2].query_value("force"), "true");
  EXPECT_EQ(requests[3].header("content-type"), "application/strategic-merge-patch+json");
  EXPECT_EQ(json::parse(requests[5].body)["preconditions"]["uid"], uid);
}

// The server's own answers give the kinds callers branch on: a create of a
// taken name and a failed uid precondition are conflicts, an expired
// continue token is expired, and neither is the other or not-found.
TEST_F(Requests, ConflictAndExpiredComeFromTheServersAnswers) {
  const ResourceType configmaps{"", "v1", "configmaps", "ConfigMap", true};
  const json cm = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "taken"}}}};
  // The first create must succeed, or the second would not meet a taken name.
  ASSERT_TRUE(run_await(create_object(client, configmaps, "shop", cm)));
  auto taken = run_await(create_object(client, configmaps, "shop", cm));
  DeleteOptions other_uid;
  other_uid.precondition_uid = "not-the-uid";
  auto replaced = run_await(delete_object(client, configmaps, "shop", "taken", other_uid));
  auto missing = run_await(get_object(client, configmaps, "shop", "absent"));

  for (int i = 0; i < 3; ++i) fake.add_object(testing::pod("paged", "p" + std::to_string(i)));
  ListParams params;
  params.limit = 1;
  auto first = run_await(list_objects(client, kinds::pod(), "paged", params));
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_FALSE(first->continue_token.empty());
  // Comes after the first page has been read, so that page still succeeds and supplies the token
  // that is then refused.
  fake.expire_continue_tokens("/pods$", 1);
  params.continue_token = first->continue_token;
  auto expired = run_await(list_objects(client, kinds::pod(), "paged", params));

  struct Case {
    const char* name;
    const KubeError* error;
    bool conflict;
    bool expired;
  };
  // These checks must stand before the table, which takes the address of each error: a result that
  // succeeded has no error to point to. The results stay in scope for as long as the pointers are
  // used.
  ASSERT_FALSE(taken);
  ASSERT_FALSE(replaced);
  ASSERT_FALSE(missing);
  ASSERT_FALSE(expired);
  const Case cases[] = {
      {"create of a taken name (AlreadyExists)", &taken.error(), true, false},
      {"delete whose uid no longer matches", &replaced.error(), true, false},
      {"page of an expired continue token", &expired.error(), false, true},
      {"get of a missing object", &missing.error(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_conflict(*c.error), c.conflict) << c.error->text;
    EXPECT_EQ(is_expired(*c.error), c.expired) << c.error->text;
    // Bites only in the conflict rows, where not-found must be false as well; in the other rows it
    // holds by itself.
    EXPECT_FALSE(c.conflict && is_not_found(*c.error));
  }
  EXPECT_EQ(taken.error().reason, "AlreadyExists");
  // A client-side failure worded like one is neither.
  const KubeError worded = make_error(KubeErrorKind::Auth, "conflict (409): expired token (410)");
  EXPECT_FALSE(is_conflict(worded));
  EXPECT_FALSE(is_expired(worded));
}

TEST_F(Requests, AsksAccessReviewsDiscoveryAndRawPaths) {
  fake.set_access_review("get", "secrets", "tarvelin", false);
  json review = {{"apiVersion", "authorization.k8s.io/v1"},
                 {"kind", "SelfSubjectAccessReview"},
                 {"spec",
                  {{"resourceAttributes",
                    {{"verb", "get"}, {"resource", "secrets"}, {"namespace", "tarvelin"}}}}}};
  // The review belongs to no namespace, hence nullopt; the namespace asked about stands inside the
  // spec. A denial is still a successful create, with its verdict in status.allowed.
  auto answer =
      run_await(create_object(client, kinds::self_subject_access_review(), std::nullopt, review));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ((*answer)["status"]["allowed"], false);

  auto core = run_await(get_core_api_versions(client));
  ASSERT_TRUE(core) << core.error().text;
  EXPECT_EQ((*core)["versions"], json::array({"v1"}));
  auto groups = run_await(get_api_group_list(client));
  ASSERT_TRUE(groups) << groups.error().text;
  EXPECT_EQ((*groups)["kind"], "APIGroupList");
  auto apps = run_await(get_api_resource_list(client, "apps/v1"));
  ASSERT_TRUE(apps) << apps.error().text;
  EXPECT_EQ((*apps)["groupVersion"], "apps/v1");
  // The core group has no group name and is served under /api instead of /apis, so "v1" takes
  // another path than "apps/v1" through the same function.
  auto v1 = run_await(get_api_resource_list(client, "v1"));
  ASSERT_TRUE(v1) << v1.error().text;
  EXPECT_EQ((*v1)["groupVersion"], "v1");

  fake.add_object({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "node-a"}}}});
  fake.set_node_proxy("node-a", "stats/summary", R"({"node":{"nodeName":"node-a"}})");
  // get_text returns the body as it came, so the test parses it itself.
  auto summary = run_await(get_text(client, "/api/v1/nodes/node-a/proxy/stats/summary"));
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(json::parse(*summary)["node"]["nodeName"], "node-a");
}

TEST_F(Requests, ErrorAnswersCarryStatusAndNeverTheToken) {
  fake.fail("GET", "^/api/v1/namespaces/shop/pods/forbidden$", 403, "Forbidden",
            "pods \"forbidden\" is forbidden");
  fake.fail("GET", "^/api/v1/namespaces/shop/pods/broken$", 500, "InternalError", "etcd is gone");
  fake.throttle("^/api/v1/namespaces/shop/pods/busy$", 429, "", 0);  // no Retry-After: not retried
  fake.close_mid_body("^/api/v1/namespaces/shop/pods/cut$");
  struct Case {
    const char* name;
    std::string object;
    KubeErrorKind kind;
    // A status of 0 stands for a call that got no complete HTTP answer. Such a row skips the
    // checks on the code, while those on kind, reason and text still apply.
    int status;
    std::string reason;
    std::string text_start;
  };
  const Case cases[] = {
      {"missing", "nope", KubeErrorKind::Api, 404, "NotFound",
       "ApiError: pods \"nope\" not found: NotFound ("},
      {"forbidden", "forbidden", KubeErrorKind::Api, 403, "Forbidden",
       "ApiError: pods \"forbidden\" is forbidden: Forbidden ("},
      {"server error", "broken", KubeErrorKind::Api, 500, "InternalError",
       "ApiError: etcd is gone: InternalError ("},
      {"throttled", "busy", KubeErrorKind::Api, 429, "TooManyRequests",
       "ApiError: Too many requests, please try again later.: TooManyRequests ("},
      {"connection closed mid-body", "cut", KubeErrorKind::Connect, 0, "",
       "The connection to the API server at " + fake.server() + " broke: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run_await(get_object(client, kinds::pod(), "shop", c.object));
    ASSERT_FALSE(answer);
    const KubeError& error = answer.error();
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.http_status, c.status);
    EXPECT_EQ(error.reason, c.reason);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. What
    // follows the opening bracket is left unchecked here apart from the code.
    EXPECT_EQ(error.text.rfind(c.text_start, 0), 0u) << error.text;
    if (c.status != 0) {
      EXPECT_NE(error.text.find("code: " + std::to_string(c.status)), std::string::npos)
          << error.text;
      EXPECT_EQ(kube_error_message(error),
                error.message + " (HTTP " + std::to_string(c.status) + ")");
    }
    // Runs for every row, the broken connection included, since error texts may end up in logs or
    // on screen.
    EXPECT_EQ(error.text.find(fake.token()), std::string::npos);
  }
  // A wrong static token is a plain 401: nothing to refresh, no retry.
  ConnectionConfig wrong = testing::fake_config(fake);
  wrong.token = "not-the-token";
  // Empties the log so that the count at the end covers this one call: exactly one request means
  // that the 401 was not tried again.
  fake.clear_requests();
  auto refused = run_await(list_objects(testing::client_for(wrong), kinds::pod(), "shop"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().http_status, 401);
  EXPECT_EQ(refused.error().text.find("not-the-token"), std::string::npos);
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace tarvelin::platform::kube

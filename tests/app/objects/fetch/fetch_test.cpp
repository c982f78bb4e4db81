// The object fetch worker driven through its channels against the fake API
// server: contexts, namespaces, types, object reads with paging, refresh
// cycles on a manual clock, usage messages, actions, events and stored pod
// moments.

#include "app/objects/fetch/fetch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/objects/fetch/fetch_reads.hpp"
#include "app/objects/fetch/fetch_requests.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "core/store/store.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/text/siphash.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/support/hard_objects.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace async = platform::async;

// With no phase the status is left out altogether, not sent as null. The namespaces test uses that
// to check that such a namespace is listed as "Active".
json namespace_object(const std::string& name, std::optional<std::string> phase = "Active") {
  json object = {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
  if (phase) object["status"] = {{"phase", *phase}};
  return object;
}

// Passing std::nullopt for the node leaves spec.nodeName out, the form of a pod that has not been
// placed. It matters beyond the row itself: a pod with a node makes the worker follow its rows
// with a Usage message, which a later quiet() would see.
json pod(const std::string& ns, const std::string& name, std::optional<std::string> node = "n1") {
  json object = {{"apiVersion", "v1"},
                 {"kind", "Pod"},
                 {"metadata", {{"name", name}, {"namespace", ns}}},
                 {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}},
                 {"status", {{"phase", "Running"}}}};
  if (node) object["spec"]["nodeName"] = *node;
  return object;
}

json config_map(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", name}, {"namespace", ns}}}};
}

// The job is filled by position, so the values must follow the field order of KindReadJob. Note
// that `known` goes in before `chosen`, although the parameters come the other way round.
KindReadJob pod_job(std::string context,
                    std::optional<std::vector<std::string>> chosen = std::nullopt,
                    std::vector<std::string> known = {}) {
  return {std::move(context), "", "v1", "Pod", "pods", {}, true, std::move(known),
          std::move(chosen)};
}

// Sorting lets a test compare the set of rows without depending on the order of the answer.
// Duplicates are kept, so a row delivered twice still fails the comparison.
std::vector<std::string> names(const core::SharedRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->name);
  std::sort(out.begin(), out.end());
  return out;
}

// The worker with a manual clock, and the list's side of its channels.
class FetchWorker : public test::AccessTest {
 protected:
  // "prod" and "dev" lead to the same fake server, so an object added once is found through both
  // contexts, while "gone" has no server behind it. The file is written here because the worker
  // starts later, at the first send or an explicit start().
  FetchWorker() {
    write_kubeconfig({test::context_on("prod", fake), test::context_on("dev", fake),
                      test::unreachable_context("gone")},
                     "prod");
  }
  // This body runs before any member is destroyed, so replies that a test left held are let go
  // first. The members then go in reverse order of declaration: `link` and its worker before the
  // token, the clock, the waker and the server.
  ~FetchWorker() override { fake.release_hangs(); }

  // The worker gets the address of the fixture's clock and the bare store pointer, so both must
  // live as long as it uses them. A test that needs a store has to call this before its first
  // send, since send() starts a worker without one.
  void start(core::Store* store = nullptr) {
    link.emplace(spawn_object_fetch({waker, &clock, store}));
  }

  void send(FetchRequest::Objects request) { send(FetchRequest{std::move(request)}); }
  void send(FetchRequest request) {
    // Starting on demand also serves tests that reset `link` halfway: the next send then brings up
    // a fresh worker with new channels.
    if (!link) start();
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on and
    // fails again at its next wait for an answer.
    ASSERT_TRUE(link->requests.send(std::move(request)));
  }

  // The next answer, waiting at most `limit` of real time.
  std::optional<FetchResult> next(std::chrono::milliseconds limit = 10s) {
    // The deadline is on the real steady clock on purpose. The worker's own timers follow the
    // manual clock, which stands still until a test advances it and so could not end this wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = link->results.try_recv();
      if (got) return std::move(*got);
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // Takes the next message whatever its kind, so a test has to ask for answers in the order the
  // worker sends them. A missing or different answer is recorded as a failure and an empty T is
  // returned, which is why T must be default-constructible and why tests check results before they
  // dereference them.
  template <class T>
  T next_as(std::chrono::milliseconds limit = 10s) {
    auto result = next(limit);
    EXPECT_TRUE(result) << "no answer";
    if (!result) return T{};
    EXPECT_TRUE(std::holds_alternative<T>(result->value)) << "answer " << result->value.index();
    return std::holds_alternative<T>(result->value) ? std::get<T>(std::move(result->value)) : T{};
  }

  // Nothing more arrives within a short real wait.
  bool quiet() { return !next(150ms); }

  FetchRequest::Objects objects(std::vector<KindReadJob> jobs, std::uint64_t id = 1,
                                std::optional<std::chrono::nanoseconds> interval = std::nullopt) {
    // The request is tied to the token the fixture holds at this moment. Replacing or resetting
    // `token` afterwards is how a test calls the read off, so a new token must be in place before
    // the request is built.
    return {id, token, last_read, interval, std::move(jobs), std::nullopt, nullptr, nullptr};
  }

  // Matches on the end of the path without the query, so each continued page counts as a list of
  // its own. The suffix sets the scope: "/api/v1/pods" counts cluster-wide lists alone, because
  // "/api/v1/namespaces/a/pods" does not end with it, while "/pods" would count both.
  std::vector<test::RecordedRequest> lists_of(std::string_view suffix) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method == "GET" && r.path.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }

  // Request 2 for `jobs` under a new token, the first one dropped; returns
  // once the worker has dealt with it (it takes requests in order).
  void supersede(std::vector<KindReadJob> jobs) {
    auto second_token = std::make_shared<ReadToken>();
    // Assigning before the send drops the first token, so by the time the worker sees request 2
    // the first read is already unwanted.
    token = second_token;
    send(FetchRequest::Objects{2, second_token, last_read, std::nullopt, std::move(jobs),
                               std::nullopt, nullptr, nullptr});
    // The Contexts answer serves as a barrier. It works as long as no row answer can come before
    // it, because next_as takes the next message of any kind; callers therefore keep the running
    // read's reply held or stalled while they call this.
    send(FetchRequest{FetchRequest::Contexts{}});
    (void)next_as<FetchResult::Contexts>();
  }

  test::FakeKube fake;
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
  // Time moves only when a test advances it, so refresh cycles and token checks happen on demand.
  // The start of 1'700'000'000 s shows up in `last_read` as 1'700'000'000'000 ms.
  async::ManualClock clock{std::chrono::system_clock::time_point(1'700'000'000s)};
  std::shared_ptr<const ReadToken> token = std::make_shared<ReadToken>();
  // Zero means that no read has succeeded yet. It is atomic because the worker writes it while the
  // test thread reads it.
  ReadClock last_read = std::make_shared<std::atomic<std::int64_t>>(0);
  // Declared last so that it is destroyed first: the worker must have ended before the clock it
  // points to goes away. Keep new members that the worker uses above this one.
  std::optional<FetchLink> link;
};

TEST_F(FetchWorker, ContextsSortedByName) {
  send(FetchRequest{FetchRequest::Contexts{}});
  const auto answer = next_as<FetchResult::Contexts>();
  ASSERT_TRUE(answer.contexts);
  std::vector<std::string> got;
  for (const auto& c : *answer.contexts) got.push_back(c.name);
  // The kubeconfig lists prod, dev, gone, so this order comes from sorting. "gone" is named as
  // well, since its server plays no part in listing the contexts.
  EXPECT_EQ(got, (std::vector<std::string>{"dev", "gone", "prod"}));
  // The repaint follows the send; it may land a moment after the answer.
  EXPECT_TRUE(waker->wait_for(1, std::chrono::seconds(10)));
}

TEST_F(FetchWorker, NamespacesPerContextSortedWithTheirErrors) {
  // The names go in unsorted, and "Default" and "default" differ only in case. The expected order
  // is by character code, which puts the capital first: Default, default, fresh, kube-system, old.
  fake.add_object(namespace_object("kube-system"));
  fake.add_object(namespace_object("default"));
  fake.add_object(namespace_object("Default"));
  fake.add_object(namespace_object("fresh", std::nullopt));
  fake.add_object(namespace_object("old", "Terminating"));
  send(FetchRequest{FetchRequest::Namespaces{1, 7, {"prod", "gone", "dev"}}});
  const auto answer = next_as<FetchResult::Namespaces>();
  EXPECT_EQ(answer.request_id, 7u);
  EXPECT_EQ(answer.picker, 1);
  ASSERT_EQ(answer.contexts.size(), 3u);
  EXPECT_EQ(answer.contexts[0].context, "dev");
  EXPECT_EQ(answer.contexts[1].context, "gone");
  EXPECT_EQ(answer.contexts[2].context, "prod");
  // The unreachable context keeps its place in the sorted answer and carries an error instead of a
  // list, so its failure does not take the other two down.
  EXPECT_FALSE(answer.contexts[1].namespaces);
  ASSERT_TRUE(answer.contexts[2].namespaces);
  EXPECT_EQ(*answer.contexts[2].namespaces, (std::vector<NamespaceEntry>{{"Default", "Active"},
                                                                         {"default", "Active"},
                                                                         {"fresh", "Active"},
                                                                         {"kube-system", "Active"},
                                                                         {"old", "Terminating"}}));

  // Asking for no contexts at all still brings an answer with its request id, so whoever waits for
  // id 8 is not left waiting.
  send(FetchRequest{FetchRequest::Namespaces{0, 8, {}}});
  const auto empty = next_as<FetchResult::Namespaces>();
  EXPECT_EQ(empty.request_id, 8u);
  EXPECT_TRUE(empty.contexts.empty());
}

TEST_F(FetchWorker, TypesOncePerContextAndUnreadableContextsNamed) {
  // The capture has to exist before the request is sent, or the error logged for "gone" could be
  // written before anyone listens.
  platform::log::LogCapture capture;
  send(FetchRequest{FetchRequest::ApiResources{3, {"prod", "gone", "dev"}}});
  const auto answer = next_as<FetchResult::ApiResources>();
  EXPECT_EQ(answer.request_id, 3u);
  EXPECT_EQ(answer.failed_contexts, std::vector<std::string>{"gone"});
  std::vector<std::string> deployment_contexts;
  // Contexts are gathered across all matching entries, so the check holds whether the answer has
  // one Deployment entry naming both contexts or one entry for each. A context reported twice
  // would still show up as a duplicate.
  for (const auto& t : answer.types) {
    if (t.group == "apps" && t.kind == "Deployment") {
      deployment_contexts.insert(deployment_contexts.end(), t.contexts.begin(), t.contexts.end());
    }
  }
  std::sort(deployment_contexts.begin(), deployment_contexts.end());
  EXPECT_EQ(deployment_contexts, (std::vector<std::string>{"dev", "prod"}));
  // The catalogue then offers Deployment once, read in both contexts.
  const auto catalogue = kind_catalogue(answer.types);
  const auto it = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& t) {
    return t.kind == "Deployment" && t.group == "apps";
  });
  ASSERT_NE(it, catalogue.end());
  EXPECT_EQ(it->contexts.size(), 2u);
  // One unreachable context makes exactly one error line, however many types the other contexts
  // report.
  EXPECT_EQ(test::logged(capture, "tarvelin_core::resources", "ERROR").size(), 1u);
}

TEST_F(FetchWorker, ObjectReadPagesThroughLargeLists) {
  // 1234 objects at 500 a page make three pages: 500, 500 and 234. Counting from 10000 gives every
  // name five digits, so text order equals number order and the last name is cm-11233 (10000 +
  // 1233).
  for (int i = 0; i < 1234; ++i)
    fake.add_object(config_map("shop", "cm-" + std::to_string(10000 + i)));
  fake.clear_requests();
  KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
  send(objects({job}));
  const auto answer = next_as<FetchResult::Objects>();
  ASSERT_EQ(answer.rows.size(), 1234u);
  EXPECT_EQ(answer.rows.front()->name, "cm-10000");
  EXPECT_EQ(answer.rows.back()->name, "cm-11233");
  EXPECT_TRUE(std::is_sorted(answer.rows.begin(), answer.rows.end(),
                             [](const auto& a, const auto& b) { return a->name < b->name; }));
  const auto pages = lists_of("/configmaps");
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& page : pages) EXPECT_EQ(page.query_value("limit"), "500");
  // The first page must go without a token, and the following ones have to carry the token of the
  // page before. Otherwise the server would hand out the first 500 objects again.
  EXPECT_FALSE(pages[0].has_query("continue"));
  EXPECT_TRUE(pages[1].has_query("continue"));
  EXPECT_TRUE(answer.errors.empty());
  // The read time is taken from the worker's clock and kept in milliseconds: 1'700'000'000 s ×
  // 1000.
  EXPECT_EQ(last_read->load(), 1'700'000'000'000);
}

// The next page is asked for from a page's start, before the page is read:
// a page that then does not read fails the read, and one whose end names no
// next page (a second, later metadata) ends the list, as reading it says.
TEST_F(FetchWorker, APageAskedForEarlyGivesWayToWhatThePageReads) {
  for (int i = 0; i < 1234; ++i)
    fake.add_object(config_map("shop", "cm-" + std::to_string(10000 + i)));
  struct Case {
    const char* name;
    std::string from, to;
    std::size_t rows;
  };
  // In the first case the quotes around one name are removed, which breaks the JSON of page 1 and
  // costs the whole read, including the good rows beside it. In the second, a repeated metadata
  // key without a continue token overrides the earlier one, so the list ends after the first 500
  // rows.
  const Case cases[] = {
      {"an item that does not read", R"("name":"cm-10001")", R"("name":cm-10001")", 0},
      {"a later metadata without a token", R"(,"items":[)",
       R"(,"metadata":{"resourceVersion":"1"},"items":[)", 500},
  };
  KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    fake.rewrite_body("/configmaps$", c.from, c.to);
    send(objects({job}, ++id));
    const auto answer = next_as<FetchResult::Objects>();
    EXPECT_EQ(answer.rows.size(), c.rows);
    // Errors and rows exclude each other here: the broken page gives an error and no rows, the
    // shortened list gives 500 rows and no error.
    EXPECT_EQ(answer.errors.empty(), c.rows > 0);
    if (c.rows == 0 && !answer.errors.empty()) {
      EXPECT_NE(answer.errors.front().find("not valid JSON"), std::string::npos)
          << answer.errors.front();
    }
  }
  fake.clear_faults();
  // With the rewriting gone the same job brings all 1234 rows, so nothing of the early request for
  // page 2 in the earlier cases lingers in the worker.
  send(objects({job}, ++id));
  EXPECT_EQ(next_as<FetchResult::Objects>().rows.size(), 1234u);
}

// An expired continue token (410) restarts the list from the start once;
// a second expiry is the read's error.
TEST_F(FetchWorker, AnExpiredContinueTokenRestartsTheListOnce) {
  for (int i = 0; i < 1234; ++i)
    fake.add_object(config_map("shop", "cm-" + std::to_string(10000 + i)));
  struct Case {
    const char* name;
    int expiries;  // 0: every continued page expires
    std::size_t rows;
    std::size_t lists;
  };
  // The second case makes four lists: page 1, expired page 2, page 1 again, expired page 2 again.
  // The 500 rows already read are dropped with the error, so a partial list is not shown as if it
  // were whole.
  const Case cases[] = {
      {"expired once", 1, 1234, 5},  // page 1, expired page 2, then pages 1 to 3
      {"expired again after the restart", 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    fake.expire_continue_tokens("/configmaps$", c.expiries);
    fake.clear_requests();
    KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
    send(objects({job}));
    const auto answer = next_as<FetchResult::Objects>();
    EXPECT_EQ(answer.rows.size(), c.rows);
    EXPECT_EQ(answer.errors.empty(), c.rows > 0);
    EXPECT_EQ(lists_of("/configmaps").size(), c.lists);
  }
}

TEST_F(FetchWorker, OneUnreachableContextDoesNotHideTheOthers) {
  fake.add_object(pod("shop", "web"));
  // The failing job comes first, so the pod of "prod" shows that the read goes on past a failure.
  send(objects({pod_job("gone"), pod_job("prod")}));
  const auto answer = next_as<FetchResult::Objects>();
  EXPECT_EQ(names(answer.rows), std::vector<std::string>{"web"});
  ASSERT_EQ(answer.errors.size(), 1u);
  EXPECT_TRUE(answer.errors[0].starts_with("gone Pod: ")) << answer.errors[0];
  // One context that answered is enough to move the read time on. When every context fails it
  // stays at 0, as ATotalFailureIsSentButDoesNotAdvanceTheReadTime checks.
  EXPECT_NE(last_read->load(), 0);
}

TEST_F(FetchWorker, HardObjectsLeaveTheRestOfTheReadOnScreen) {
  // Nine pods, one with a label sent as a lone surrogate; widgets, one
  // nested 600 deep. Every pod shows; the deep widget is named as left out.
  std::vector<std::string> expected;
  for (int i = 1; i <= 9; ++i) {
    json object = pod("shop", "p" + std::to_string(i));
    if (i == 5) object["metadata"]["labels"] = {{"app", test::lone_surrogate_stand_in}};
    fake.add_object(object);
    expected.push_back("p" + std::to_string(i));
  }
  test::send_lone_surrogates(fake, "/pods");
  fake.add_object(test::widget_definition());
  // The limit is 512 levels: 600 goes over it, while "flat" with 1 stays under and must show. The
  // two share one list, so the deep object must be skipped without losing its neighbour.
  fake.add_object(test::nested_widget("shop", "deep", 600));
  fake.add_object(test::nested_widget("shop", "flat", 1));
  expected.push_back("flat");
  const KindReadJob widgets{"prod", "example.com", "v1", "Widget",    "widgets",
                            {},     true,          {},   std::nullopt};
  send(objects({pod_job("prod"), widgets}));
  const auto answer = next_as<FetchResult::Objects>();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(answer.rows), expected);
  EXPECT_TRUE(answer.errors.empty());
  // Left-out objects are reported apart from errors: the read itself succeeded, so `errors` stays
  // empty and the message names the context, the kind and the object.
  EXPECT_EQ(answer.left_out,
            std::vector<std::string>{
                "prod: Widget 'shop/deep' is left out: it nests more than 512 levels deep"});
  // Pod p5 has to keep its row, with the character that cannot be represented replaced in the
  // label value, rather than being dropped or failing the list.
  for (const auto& row : answer.rows) {
    if (row->name == "p5") {
      EXPECT_EQ(row->labels.at("app"), test::replacement_character);
    }
  }
}

TEST_F(FetchWorker, ADisplayLanguageBringsDisplayRowsWithTheirIndex) {
  fake.add_object(pod("shop", "web"));
  fake.add_object(pod("shop", "api"));
  auto request = objects({pod_job("prod")});
  // Setting a language is what makes the worker prepare display rows and their index; requests
  // built by objects() leave it unset and get plain rows. The sort choice travels as a shared
  // atomic holding column and direction in one encoded number.
  request.display_language = Language::de;
  request.sort_choice =
      std::make_shared<std::atomic<std::int32_t>>(encode_sort_choice(ObjectColumn::Name, true));
  send(std::move(request));
  const auto answer = next_as<FetchResult::Objects>();
  EXPECT_TRUE(answer.rows.empty());  // moved into the display rows
  ASSERT_TRUE(answer.prepared);
  EXPECT_EQ(answer.prepared->language, Language::de);
  ASSERT_EQ(answer.prepared->rows.size(), 2u);
  EXPECT_EQ(answer.prepared->index.size(), 2u);
  const auto& rows = answer.prepared->rows;
  ObjectFilters filters;
  // The search is anchored at the start, so it finds "api" and not "web". The result holds
  // positions in `rows`, not rows, hence the lookup through shown[0].
  filters.search = "^ap";
  const auto shown = answer.prepared->index.visible_rows(rows, filters, std::nullopt, false);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(rows[shown[0]].summary->name, "api");
  // The order the table draws came made with the answer.
  EXPECT_EQ(answer.prepared->index.visible_rows(rows, {}, ObjectColumn::Name, true),
            visible_rows(rows, {}, ObjectColumn::Name, true));
}

TEST_F(FetchWorker, ATotalFailureIsSentButDoesNotAdvanceTheReadTime) {
  send(objects({pod_job("gone")}));
  const auto answer = next_as<FetchResult::Objects>();
  EXPECT_TRUE(answer.rows.empty());
  EXPECT_EQ(answer.errors.size(), 1u);
  EXPECT_EQ(last_read->load(), 0);
}

TEST_F(FetchWorker, RefreshSendsOnlyChangesAndStopsWithItsToken) {
  fake.add_object(config_map("shop", "a"));
  KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
  send(objects({job}, 5, 2000ms));
  const auto first = next_as<FetchResult::Objects>();
  EXPECT_EQ(first.request_id, 5u);
  EXPECT_FALSE(first.unchanged);
  EXPECT_EQ(names(first.rows), std::vector<std::string>{"a"});

  // The same rows again: nothing is sent and no repaint asked for.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  const std::size_t repaints = waker->count();
  clock.advance(2000ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  EXPECT_TRUE(quiet());
  EXPECT_EQ(waker->count(), repaints);
  // Two lists prove that the second cycle did ask the server. The silence therefore comes from
  // comparing the rows, not from a cycle that did not run.
  EXPECT_EQ(lists_of("/configmaps").size(), 2u);

  fake.add_object(config_map("shop", "b"));
  clock.advance(2000ms);
  const auto changed = next_as<FetchResult::Objects>();
  EXPECT_EQ(names(changed.rows), (std::vector<std::string>{"a", "b"}));

  // A new version of one object, the count and order the same, is a change.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  json relabelled = config_map("shop", "a");
  relabelled["metadata"]["labels"] = {{"tier", "web"}};
  // Adding an object under a name the server already has replaces it, so there are still two rows.
  // A comparison by count or by names alone would miss this change.
  fake.add_object(relabelled);
  clock.advance(2000ms);
  const auto relabelled_answer = next_as<FetchResult::Objects>();
  ASSERT_EQ(relabelled_answer.rows.size(), 2u);
  EXPECT_EQ(relabelled_answer.rows[0]->labels, (core::TextMap{{"tier", "web"}}));

  // A dropped token stops the task at its next check: no further reads.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  token.reset();
  // The record is cleared after the token is dropped, so any list found at the end must come from
  // a cycle that ran without a token.
  fake.clear_requests();
  clock.advance(2000ms);
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(lists_of("/configmaps").empty());
}

TEST_F(FetchWorker, ASupersededReadNeverDeliversItsPendingCycle) {
  fake.add_object(config_map("shop", "a"));
  // The delay keeps the first reply on its way well past the 50 ms pause below, so the first token
  // is dropped while its read is still running.
  fake.delay("/configmaps$", 300ms);
  KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
  send(objects({job}, 1));
  std::this_thread::sleep_for(50ms);  // the first read is in flight
  auto second_token = std::make_shared<ReadToken>();
  token = second_token;  // drops the first token
  send(FetchRequest::Objects{
      2, second_token, last_read, std::nullopt, {job}, std::nullopt, nullptr, nullptr});
  const auto answer = next_as<FetchResult::Objects>();
  // next_as takes whatever comes first, so a stale answer to request 1 would show up here with the
  // wrong id.
  EXPECT_EQ(answer.request_id, 2u);
  EXPECT_FALSE(answer.unchanged);  // a read's first answer always replaces the rows
  EXPECT_TRUE(quiet());
}

// A read superseded between its pages asks for no further page: only the
// read that replaced it goes on to the end of the list.
TEST_F(FetchWorker, ASupersededReadStopsAskingForPages) {
  for (int i = 0; i < 1234; ++i)
    fake.add_object(config_map("shop", "cm-" + std::to_string(10000 + i)));
  // The first page stays on its way until the read that replaced it has asked
  // for its own.
  fake.hang("/configmaps$");
  fake.clear_requests();
  KindReadJob job{"prod", "", "v1", "ConfigMap", "configmaps", {}, true, {}, std::nullopt};
  send(objects({job}, 1));
  // The 30 s are a cap for both waiting loops together. They keep a lost request from hanging the
  // test; the checks afterwards tell whether the request came.
  const auto asked = std::chrono::steady_clock::now() + 30s;
  while (lists_of("/configmaps").empty() && std::chrono::steady_clock::now() < asked)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(lists_of("/configmaps").size(), 1u);
  auto second_token = std::make_shared<ReadToken>();
  token = second_token;
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));  // the token watcher's nap
  clock.advance(200ms);                         // the first read looks at its token
  // The clock was moved before this send, so the first read has had its cue to look at its dropped
  // token. The takeover tests leave the clock alone at this point, and there the running cycle is
  // still on hand when request 2 comes.
  send(FetchRequest::Objects{
      2, second_token, last_read, std::nullopt, {job}, std::nullopt, nullptr, nullptr});
  while (lists_of("/configmaps").size() < 2 && std::chrono::steady_clock::now() < asked)
    std::this_thread::sleep_for(1ms);
  fake.release_hangs();
  const auto answer = next_as<FetchResult::Objects>();
  EXPECT_EQ(answer.request_id, 2u);
  EXPECT_EQ(answer.rows.size(), 1234u);
  // One page was asked for by the read that was called off and three by its successor. A first
  // read that went on paging would push the count above four.
  EXPECT_EQ(lists_of("/configmaps").size(), 1u + 3u);
  EXPECT_TRUE(quiet());
}

// A read sent again only because the namespaces became known takes over the
// cycle on its way instead of asking for every page again, unless the running
// read knew other namespaces, which its forbidden fallback may have read.
TEST_F(FetchWorker, ARequestThatOnlyLearnedTheNamespacesTakesOverTheRunningCycle) {
  for (int i = 0; i < 1234; ++i)
    fake.add_object(config_map("shop", "cm-" + std::to_string(10000 + i)));
  struct Case {
    std::vector<std::string> running_known, wanted_known;
    std::size_t pages;  // asked for in all
  };
  // With no namespaces known, the running cycle cannot have read by namespace, so its result fits
  // the new request: three pages in all. When it knew "shop" and the new request knows "shop" and
  // "web", the result might differ, so three more pages are read.
  for (const auto& c : {Case{{}, {"shop", "web"}, 3}, Case{{"shop"}, {"shop", "web"}, 3 + 3}}) {
    SCOPED_TRACE(c.running_known.size());
    // Ends the worker of the case before, so the send below starts a fresh one. The new token
    // replaces that case's second token, which would otherwise still be alive.
    link.reset();
    token = std::make_shared<ReadToken>();
    fake.clear_requests();
    // The first page waits until the second request has reached the worker,
    // however long the test thread is held: the running read is then surely
    // still on its way.
    fake.hang("/configmaps$");
    KindReadJob job{"prod",          "",          "v1", "ConfigMap", "configmaps", {}, true,
                    c.running_known, std::nullopt};
    send(objects({job}, 1));
    const auto asked = std::chrono::steady_clock::now() + 30s;
    while (lists_of("/configmaps").empty() && std::chrono::steady_clock::now() < asked)
      std::this_thread::sleep_for(1ms);
    // The token watcher has looked at the first token and naps: the running
    // read was still wanted when the second request came.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    KindReadJob discovered = job;
    // Filling in the contexts as well does not make this a different read: the first case still
    // takes over the running cycle.
    discovered.contexts = {"prod"};
    discovered.known_namespaces = c.wanted_known;
    auto second_token = std::make_shared<ReadToken>();
    token = second_token;
    send(FetchRequest::Objects{
        2, second_token, last_read, std::nullopt, {discovered}, std::nullopt, nullptr, nullptr});
    // The worker takes requests in order: the answer to a later one means it
    // has dealt with the second.
    send(FetchRequest{FetchRequest::Contexts{}});
    (void)next_as<FetchResult::Contexts>();
    fake.release_hangs();
    const auto answer = next_as<FetchResult::Objects>();
    // The cycle was started for request 1, yet its rows must go out under id 2, because the
    // receiver waits for that id now. They also count as a first answer, so they are not marked
    // unchanged.
    EXPECT_EQ(answer.request_id, 2u);
    EXPECT_FALSE(answer.unchanged);
    EXPECT_EQ(answer.rows.size(), 1234u);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(lists_of("/configmaps").size(), c.pages);
  }
}

// The running read could not fall back without namespaces: the request that
// knows them reads again, and its fallback brings the rows.
TEST_F(FetchWorker, ARefusedCycleIsReadAgainByTheRequestThatKnowsTheNamespaces) {
  // The pods have no node, so their rows bring no Usage message, which the final quiet() would
  // otherwise catch.
  for (const auto& ns : {"a", "b"}) fake.add_object(pod(ns, std::string("p-") + ns, std::nullopt));
  // The anchored pattern refuses the cluster-wide list alone. Lists within namespace "a" or "b"
  // have other paths and are answered, which is what the fallback relies on.
  fake.fail("GET", "^/api/v1/pods$", 403, "Forbidden", "pods is forbidden");
  fake.hang("^/api/v1/pods$");  // until the second request has reached the worker
  send(objects({pod_job("prod")}, 1));
  const auto asked = std::chrono::steady_clock::now() + 30s;
  while (lists_of("/api/v1/pods").empty() && std::chrono::steady_clock::now() < asked)
    std::this_thread::sleep_for(1ms);
  supersede({pod_job("prod", std::nullopt, {"a", "b"})});
  fake.release_hangs();
  const auto answer = next_as<FetchResult::Objects>();
  EXPECT_EQ(answer.request_id, 2u);
  // A refusal that the fallback made up for is not reported: the rows come from the two namespace
  // lists and the 403 leaves no error behind.
  EXPECT_TRUE(answer.errors.empty());
  EXPECT_EQ(names(answer.rows), (std::vector<std::string>{"p-a", "p-b"}));
  // One cluster-wide list for each request: the refused cycle was not simply handed over, and the
  // second request tried the wide list before it fell back. The namespace lists do not match this
  // suffix.
  EXPECT_EQ(lists_of("/api/v1/pods").size(), 2u);
  EXPECT_TRUE(quiet());
}

// A cycle taken over by a request that only learned the namespaces and then
// failed for a stalled server is sent as it failed: the same wide read would
// only stall again.
TEST_F(FetchWorker, AStalledCycleTakenOverIsSentWithItsErrorNotReadAgain) {
  // These limits apply to the whole process, so they are put back in a destructor, which also runs
  // when an ASSERT leaves the test early. Otherwise later tests would run with the 2 s limits.
  struct Limits {
    ~Limits() {
      core::set_kube_request_deadline(30s);
      core::set_kube_read_bound(60s);
    }
  } restore;
  fake.add_object(pod("a", "p-a", std::nullopt));
  const struct {
    const char* name;
    bool head_sent;  // the head, then nothing; else nothing at all
    std::string error;
  } cases[] = {
      {"no head", false, "prod Pod: the API server did not answer within 2 s"},
      {"head then nothing", true,
       "prod Pod: the API server did not send its whole answer within 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link.reset();
    token = std::make_shared<ReadToken>();
    fake.clear_faults();
    fake.clear_requests();
    // One limit is short in each case and the other is left long, so the error text shows which of
    // them ended the read: the deadline when no head came, the read bound when the body stalled.
    core::set_kube_request_deadline(c.head_sent ? 30s : 2s);
    core::set_kube_read_bound(c.head_sent ? 2s : 60s);
    if (c.head_sent) {
      fake.drip("^/api/v1/pods$", 1h);
    } else {
      fake.hang("^/api/v1/pods$");
    }
    send(objects({pod_job("prod")}, 1));
    const auto asked = std::chrono::steady_clock::now() + 30s;
    while (lists_of("/api/v1/pods").empty() && std::chrono::steady_clock::now() < asked)
      std::this_thread::sleep_for(1ms);
    supersede({pod_job("prod", std::nullopt, {"a"})});
    // The limits run in real time, as the manual clock is not advanced here. The error comes after
    // about 2 s, well within the 10 s that next_as waits.
    const auto answer = next_as<FetchResult::Objects>();
    EXPECT_EQ(answer.request_id, 2u);
    // Pod "p-a" exists and request 2 knows namespace "a", so a fallback to namespace lists would
    // have found it. Empty rows show that a stall, unlike a refusal, does not lead to that
    // fallback.
    EXPECT_TRUE(answer.rows.empty());
    EXPECT_EQ(answer.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(lists_of("/api/v1/pods").size(), 1u);  // the error came from the one read
    EXPECT_TRUE(quiet());
  }
}

TEST_F(FetchWorker, UsageIsSentOncePerChange) {
  fake.add_object(pod("shop", "web", "n1"));
  fake.add_object(pod("shop", "unplaced", std::nullopt));
  send(objects({pod_job("prod")}, 9));
  // The rows come first and the usage after them as a message of its own, so they have to be taken
  // in this order. Both carry request id 9.
  const auto rows = next_as<FetchResult::Objects>();
  EXPECT_EQ(rows.rows.size(), 2u);
  const auto usage = next_as<FetchResult::Usage>();
  EXPECT_EQ(usage.context, "prod");
  EXPECT_EQ(usage.request_id, 9u);
  EXPECT_TRUE(quiet());  // one read without an interval: one cycle
}

TEST(UsageTargets, NodesOfPodsAndNodeRows) {
  const auto row = [](std::string kind, std::string name, std::string context,
                      std::optional<std::string> node) {
    core::ObjectSummary s;
    s.kind = std::move(kind);
    s.name = std::move(name);
    s.context = std::move(context);
    s.namespace_name = "ns";
    // Only Pod rows get pod details, each with the same limit of 500 millicores, so the test can
    // tell that the limit travels from the row into the usage target.
    if (s.kind == "Pod") {
      s.pod_details.emplace();
      s.pod_details->node_name = std::move(node);
      s.pod_details->bounds.cpu_limit_millicores = 500;
    }
    return s;
  };
  const std::vector<core::ObjectSummary> rows = {row("Pod", "a", "prod", "n2"),
                                                 row("Pod", "b", "prod", "n2"),
                                                 row("Pod", "c", "prod", std::nullopt),
                                                 row("Node", "n1", "prod", std::nullopt),
                                                 row("ConfigMap", "x", "prod", std::nullopt),
                                                 row("Node", "m", "dev", std::nullopt)};
  const auto targets = build_usage_targets(rows);
  ASSERT_EQ(targets.size(), 2u);
  const auto& prod = targets.at("prod");
  // Pods "a" and "b" both name n2, which is listed once; n1 comes from the Node row. The names are
  // sorted, although n2 was met first.
  EXPECT_EQ(prod.node_names, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_TRUE(prod.pods_listed && prod.network && prod.nodes_listed);
  // Three pods are in the rows but two are targets: "c" has no node, so there is nowhere to ask
  // for its usage. The ConfigMap adds nothing either.
  EXPECT_EQ(prod.pods.size(), 2u);
  EXPECT_EQ(prod.pods.at(core::PodKey{"ns", "a"}).cpu_limit_millicores, 500);
  const auto& dev = targets.at("dev");
  // "dev" has a Node row and no pod, so the flags are set by the kinds present in each context and
  // not by the rows as a whole.
  EXPECT_TRUE(dev.nodes_listed);
  EXPECT_FALSE(dev.pods_listed);
}

TEST(UsageTargets, UsageCadence) {
  struct Case {
    std::optional<std::chrono::nanoseconds> interval;
    std::vector<std::uint64_t> usage_cycles;  // among 0..11
  };
  // The 2 s and 3 s cases take the fewest cycles that span at least 10 s: 5 × 2 s = 10 s and 4 × 3
  // s = 12 s. At 20 s one cycle already spans that, so each cycle reads usage. So does a read
  // without an interval, and so does one of 500 µs.
  const Case cases[] = {
      {std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {2000ms, {0, 5, 10}},
      {3000ms, {0, 4, 8}},
      {20000ms, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {500us, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval ? c.interval->count() : -1);
    std::vector<std::uint64_t> got;
    for (std::uint64_t cycle = 0; cycle < 12; ++cycle) {
      if (is_usage_cycle(cycle, c.interval)) got.push_back(cycle);
    }
    EXPECT_EQ(got, c.usage_cycles);
  }
}

TEST(Fingerprints, HashOfTheRowsAndErrorsText) {
  // source: the hash of the JSON text built in one piece.
  core::ObjectSummary a;
  a.name = "a";
  a.kind = "Pod";
  core::ObjectSummary b = a;
  b.name = "b";
  // The hashed text is one outer array with the rows first and the errors second; the quotes
  // inside the error are escaped as in JSON. Changing the summary's JSON form or this framing
  // changes every fingerprint.
  std::string text = "[";
  core::object_summaries_to_json(std::vector{a, b}, text);
  text += ",[\"x \\\"y\\\"\"]]";
  EXPECT_EQ(rows_fingerprint(std::vector{a, b}, std::vector<std::string>{"x \"y\""}),
            text_hash(text));
  // Order counts: the same two rows swapped give another fingerprint, so a refresh that merely
  // reorders rows is still a change.
  EXPECT_NE(rows_fingerprint(std::vector{a, b}, {}), rows_fingerprint(std::vector{b, a}, {}));
  // text_hash runs SipHash-1-3 over the text followed by one byte 0xFF, so hashing the bare text
  // gives a different number.
  EXPECT_EQ(text_hash("ab"), platform::text::siphash13(std::string("ab\xFF")));
}

TEST_F(FetchWorker, ActionsAnswerWithTheirOutcome) {
  fake.add_object(pod("shop", "web"));
  // ObjectRef is filled by position: context, kind, name, group, version, plural, namespace. The
  // group is empty for core kinds such as Pod, and it comes after the name.
  const core::ObjectRef web{"prod", "Pod", "web", "", "v1", "pods", "shop"};
  send(FetchRequest{FetchRequest::Action{core::DeleteAction{web}}});
  const auto deleted = next_as<FetchResult::ActionDone>();
  EXPECT_FALSE(deleted.error);
  EXPECT_EQ(deleted.action, core::ObjectAction(core::DeleteAction{web}));
  // The same deletion again must fail as NotFound, which also proves that the first one really
  // removed the pod from the server.
  send(FetchRequest{FetchRequest::Action{core::DeleteAction{web}}});
  const auto gone = next_as<FetchResult::ActionDone>();
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->kind, core::ActionFailure::NotFound);
}

TEST_F(FetchWorker, AScaleReadAnswersWithTheDeploymentsReplicaCount) {
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                   {"spec", {{"replicas", 3}}}});
  // The spec has no replicas field. Kubernetes takes that as one replica, and the answer must say
  // 1 rather than fail or say 0.
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata", {{"name", "plain"}, {"namespace", "shop"}}},
                   {"spec", json::object()}});
  const core::ObjectRef web{"prod", "Deployment", "web", "apps", "v1", "deployments", "shop"};
  core::ObjectRef plain = web, gone = web;
  plain.name = "plain";
  gone.name = "gone";
  const struct {
    const char* name;
    core::ObjectRef target;
    std::optional<std::int32_t> replicas;  // none: the read fails
  } cases[] = {
      {"a Deployment of the cluster", web, 3},
      {"one without a count runs one replica", plain, 1},
      {"one that is not there", gone, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(FetchRequest{FetchRequest::ScaleRead{c.target}});
    const auto answer = next_as<FetchResult::ScaleRead>();
    EXPECT_EQ(answer.target, c.target);
    // A failed read is turned into an empty optional, so one comparison covers success and
    // failure. The error text is looked at separately, and only when there is one.
    EXPECT_EQ(answer.replicas ? std::optional(*answer.replicas) : std::nullopt, c.replicas);
    if (!c.replicas && !answer.replicas) {
      EXPECT_FALSE(answer.replicas.error().empty());
    }
  }
}

TEST(ObjectRequestFailure, AnEscapingExceptionAnswersInTheRequestsOwnForm) {
  async::Runtime runtime("failure-test", 1);
  const core::ObjectRef web{"prod", "Pod", "web", "", "v1", "pods", "shop"};
  // The co_return after the throw is not reached, but it makes the lambda a coroutine. Without it
  // the exception would leave the call itself, before answer_or_failure had anything to await.
  const auto broken = []() -> boost::asio::awaitable<FetchResult> {
    throw std::runtime_error("summary parser broke");
    co_return FetchResult{};
  };
  // The original request goes along with the broken work because the failure answer is shaped from
  // it: its kind picks the answer type, and its id, target or contexts are copied over.
  const auto answer = [&](FetchRequest request) {
    auto outcome = async::block_on(runtime, answer_or_failure(broken(), std::move(request)));
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? std::move(*outcome) : FetchResult{};
  };

  // The action's outcome is Failed, so its object's pending key is let go.
  const auto done = answer(FetchRequest{FetchRequest::Action{core::RestartAction{web}}});
  ASSERT_TRUE(std::holds_alternative<FetchResult::ActionDone>(done.value));
  const auto& action = std::get<FetchResult::ActionDone>(done.value);
  EXPECT_EQ(action.action, core::ObjectAction(core::RestartAction{web}));
  ASSERT_TRUE(action.error);
  EXPECT_EQ(action.error->kind, core::ActionFailure::Failed);
  EXPECT_EQ(action.error->text, "summary parser broke");

  const auto events = answer(FetchRequest{FetchRequest::Events{7, web}});
  ASSERT_TRUE(std::holds_alternative<FetchResult::Events>(events.value));
  const auto& read = std::get<FetchResult::Events>(events.value);
  EXPECT_EQ(read.request_id, 7u);
  EXPECT_EQ(read.target, web);
  ASSERT_FALSE(read.events);
  EXPECT_EQ(read.events.error(), "summary parser broke");

  const auto scale = answer(FetchRequest{FetchRequest::ScaleRead{web}});
  ASSERT_TRUE(std::holds_alternative<FetchResult::ScaleRead>(scale.value));
  EXPECT_EQ(std::get<FetchResult::ScaleRead>(scale.value).target, web);
  EXPECT_EQ(std::get<FetchResult::ScaleRead>(scale.value).replicas,
            Result<std::int32_t>(fail(std::string("summary parser broke"))));

  const auto types = answer(FetchRequest{FetchRequest::ApiResources{3, {"prod", "dev"}}});
  ASSERT_TRUE(std::holds_alternative<FetchResult::ApiResources>(types.value));
  // This answer has no field for an error text, so a failure is told by naming each context that
  // was asked for as failed.
  EXPECT_EQ(std::get<FetchResult::ApiResources>(types.value).failed_contexts,
            (std::vector<std::string>{"prod", "dev"}));

  // A closing worker's cancellation is not an answer.
  const auto cancelled = []() -> boost::asio::awaitable<FetchResult> {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return FetchResult{};
  };
  // A cancelled operation gives no answer at all, in contrast to the runtime_error above, which is
  // turned into one. The kind of request makes no difference here, so an empty one will do.
  EXPECT_FALSE(async::block_on(runtime, answer_or_failure(cancelled(), FetchRequest{})));

  // Without an exception the answer passes through.
  const auto fine = []() -> boost::asio::awaitable<FetchResult> {
    co_return FetchResult{FetchResult::PodMoments{{}, 9}};
  };
  auto passed = async::block_on(runtime, answer_or_failure(fine(), FetchRequest{}));
  ASSERT_TRUE(passed);
  EXPECT_EQ(std::get<FetchResult::PodMoments>(passed->value).request_id, 9u);
}

TEST_F(FetchWorker, EventsOfAnObjectAndOfANode) {
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Event"},
                   {"metadata", {{"name", "e1"}, {"namespace", "default"}}},
                   {"involvedObject", {{"kind", "Node"}, {"name", "n1"}}},
                   {"reason", "NodeReady"},
                   {"message", "ready"}});
  fake.clear_requests();
  // The reference carries a namespace although a Node has none. The worker must ignore it and list
  // events in all namespaces; the event itself lies in "default", so a list limited to "ignored"
  // would find nothing.
  const core::ObjectRef node{"prod", "Node", "n1", "", "v1", "nodes", "ignored"};
  send(FetchRequest{FetchRequest::Events{4, node}});
  const auto answer = next_as<FetchResult::Events>();
  EXPECT_EQ(answer.request_id, 4u);
  EXPECT_EQ(answer.target, node);
  ASSERT_TRUE(answer.events);
  ASSERT_EQ(answer.events->size(), 1u);
  EXPECT_EQ((*answer.events)[0].reason, "NodeReady");
  const auto lists = lists_of("/events");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].path, "/api/v1/events");  // every namespace
}

TEST_F(FetchWorker, PodMomentsFromTheStoreSkippingWhatIsNoMoment) {
  core::testing::TempDir dir;
  const auto db = dir / "history.sqlite";
  {
    // Running one task makes the store create the file and its tables. The inner scope closes this
    // store again before the command-line tool writes its rows.
    core::Store creator([db]() -> Result<std::filesystem::path> { return db; });
    ASSERT_TRUE(core::run_store_task(creator, core::PodMomentsTask{"prod", "shop", "web"}));
  }
  // The recorder keeps a pod's moments under the object "Pod/{name}".
  const std::string rows =
      "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title, "
      "detail, count) VALUES "
      "('k1','prod','shop',20,'pod','info','Pod/"
      "web','t','{\"kind\":\"Ready\",\"at\":\"2024-05-01T10:00:09Z\","
      "\"init\":false,\"previous\":false,\"severity\":\"x\"}',1),"
      "('k2','prod','shop',10,'pod','info','Pod/"
      "web','t','[\"2024-05-01T10:00:00Z\",\"Created\",null,false,"
      "false,null,null,null]',1),"
      "('k3','prod','shop',15,'pod','info','Pod/"
      "web','t','{\"at\":\"x\",\"kind\":\"Pending\",\"init\":false,"
      "\"previous\":false}',1),"
      "('k4','prod','shop',16,'pod','info','Pod/"
      "web','t','{\"at\":\"x\",\"kind\":\"Ready\",\"init\":false}',1),"
      "('k5','prod','shop',17,'log','info','Pod/web','t','{}',1);";
  const auto inserted = core::testing::sqlite3_cli(db, rows);
  ASSERT_EQ(inserted.status, 0);
  ASSERT_EQ(inserted.err, "");

  core::Store store([db]() -> Result<std::filesystem::path> { return db; });
  start(&store);
  send(FetchRequest{FetchRequest::PodMoments{6, {"prod", "Pod", "web", "", "v1", "pods", "shop"}}});
  const auto answer = next_as<FetchResult::PodMoments>();
  EXPECT_EQ(answer.request_id, 6u);
  // Two of the five rows are moments. In k3 the kind "Pending" is not one that is known, k4 lacks
  // "previous", and k5 lies in the log lane with an empty object. Each is skipped without spoiling
  // the rest.
  ASSERT_EQ(answer.moments.size(), 2u);
  // The order follows the row's `at` column, not the order of insertion: k2 with 10 comes before
  // k1 with 20. The two also cover both stored forms, the array and the object.
  EXPECT_EQ(answer.moments[0].kind, core::PodMomentKind::Created);
  EXPECT_EQ(answer.moments[1].kind, core::PodMomentKind::Ready);
  EXPECT_EQ(answer.moments[1].at, "2024-05-01T10:00:09Z");

  // A store whose path cannot be found gives an empty list under the right request id, so the
  // receiver gets its answer rather than silence.
  core::Store broken([]() -> Result<std::filesystem::path> { return fail("no directory"); });
  link.reset();
  start(&broken);
  send(FetchRequest{FetchRequest::PodMoments{7, {"prod", "Pod", "web", "", "v1", "pods", "shop"}}});
  const auto empty = next_as<FetchResult::PodMoments>();
  EXPECT_EQ(empty.request_id, 7u);
  EXPECT_TRUE(empty.moments.empty());
}

TEST(PodMomentText, ReadForms) {
  struct Case {
    const char* name;
    const char* text;
    bool moment;
  };
  // An object may leave out container, exit_code, reason and message, as the one-key case does,
  // but not "previous". The array form has no names to go by, so it needs all eight values, nulls
  // included. Repeated keys, trailing text and a fraction where a whole number belongs make the
  // text no moment.
  const Case cases[] = {
      {"all keys",
       R"({"at":"t","kind":"ContainerExited","container":"app","init":false,"previous":true,"exit_code":-1,"reason":"Error","message":null})",
       true},
      {"the array form", R"(["t","Scheduled",null,false,false,null,null,null])", true},
      {"the kind as a one-key object",
       R"({"at":"t","kind":{"Deleting":null},"init":false,"previous":false})", true},
      {"previous missing", R"({"at":"t","kind":"Ready","init":false})", false},
      {"a kind in the wrong case", R"({"at":"t","kind":"created","init":false,"previous":false})",
       false},
      {"a key twice", R"({"at":"t","at":"u","kind":"Ready","init":false,"previous":false})", false},
      {"a fractional exit code",
       R"({"at":"t","kind":"Ready","init":false,"previous":false,"exit_code":1.5})", false},
      {"a second value", R"({"at":"t","kind":"Ready","init":false,"previous":false} {})", false},
      {"seven values", R"(["t","Scheduled",null,false,false,null,null])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pod_moment(c.text).has_value(), c.moment);
  }
}

TEST_F(FetchWorker, EndingWithRequestsOnTheWireStopsThemPromptly) {
  fake.add_object(pod("shop", "web"));
  fake.hang("/pods$");
  // Two contexts on the one hanging server give two requests on the wire at once. With the
  // interval set, the task would also go on to further cycles if it were not stopped.
  send(objects({pod_job("prod"), pod_job("dev")}, 1, 2000ms));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (fake.in_flight() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(fake.in_flight(), 2);
  // The replies are held without end, so a worker that waited for them would not return. Coming
  // back within 5 s shows that it cancels its reads.
  const auto started = std::chrono::steady_clock::now();
  link.reset();  // the worker cancels its reads, waits for them, then ends
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Answers arriving now must find nothing of the worker left to resume.
  fake.release_hangs();
  // Gives the released replies time to go out while the fixture still exists, so that anything
  // still tied to the ended worker would be touched within this test.
  std::this_thread::sleep_for(100ms);
}

TEST_F(FetchWorker, DroppingTheSenderEndsTheWorker) {
  send(FetchRequest{FetchRequest::Contexts{}});
  // Taking one answer first shows that the worker is up and serving, so the end observed below is
  // caused by the closed channel and not by a worker that did not start.
  ASSERT_TRUE(next());
  // Assigning an empty sender drops the last one on this side and closes the request channel,
  // which is the worker's signal to leave its loop. It must come before the join, which would
  // otherwise wait for ever.
  link->requests = {};
  link->thread.reset();  // joins: returns only because the worker loop ended
  SUCCEED();
}

}  // namespace
}  // namespace tarvelin::app

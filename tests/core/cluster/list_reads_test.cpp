// One object type read in one context against the fake API server: the
// namespaces a read is narrowed to, the forbidden fallback, failures per
// namespace, and the join that waits for a stopped task.

#include "core/cluster/list_reads.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/requests.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/peak_memory.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
namespace async = platform::async;
using namespace std::chrono_literals;

// A minimal running Pod. The extra brace level around the container makes containers an array of
// one object; with one level less the JSON library would build a plain object there.
json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}, {"nodeName", "n1"}}},
          {"status", {{"phase", "Running"}}}};
}

// The parameters take chosen before known, but the aggregate takes known first, so the two are
// swapped on the way in. For chosen, nullopt means no narrowing, while an empty list means that
// nothing is to be read.
KindRead pod_job(std::string context, std::optional<std::vector<std::string>> chosen = std::nullopt,
                 std::vector<std::string> known = {}) {
  return {std::move(context), "", "v1", "Pod", "pods", true, std::move(known), std::move(chosen)};
}

// Sorted, so that a test compares which rows came back and not the order in which the namespaces
// answered.
std::vector<std::string> names(const SharedRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->name);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own fake API server and a kubeconfig whose contexts prod and dev both lead
// to it.
class ListReads : public test::AccessTest {
 protected:
  // The fake is a member, so it is already constructed when this body asks for contexts that point
  // at it.
  ListReads() {
    write_kubeconfig({test::context_on("prod", fake), test::context_on("dev", fake),
                      test::unreachable_context("gone")},
                     "prod");
  }
  // The body of a destructor runs before members are destroyed, so the fake still exists for this
  // call.
  ~ListReads() override { fake.release_hangs(); }

  test::FakeKube fake;
};

TEST_F(ListReads, NamespaceScopesOfOneJob) {
  // Listed in descending order, so that ascending results can't simply be the input order carried
  // through.
  const std::vector<std::string> seven = {"g", "f", "e", "d", "c", "b", "a"};
  for (const auto& ns : seven) fake.add_object(pod(ns, "p-" + ns));
  // In none of the chosen sets. The wide read covers this namespace too, so its absence from the
  // rows shows that they are filtered after they arrive.
  fake.add_object(pod("other", "p-other"));
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> chosen;
    std::vector<std::string> rows;
    std::vector<std::string> paths;  // sorted
  };
  const Case cases[] = {
      {"nothing chosen: no request", std::vector<std::string>{}, {}, {}},
      {"three namespaces: three reads",
       std::vector<std::string>{"a", "c", "b"},
       {"p-a", "p-b", "p-c"},
       {"/api/v1/namespaces/a/pods", "/api/v1/namespaces/b/pods", "/api/v1/namespaces/c/pods"}},
      {"seven: one wide read filtered here",
       seven,
       {"p-a", "p-b", "p-c", "p-d", "p-e", "p-f", "p-g"},
       {"/api/v1/pods"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the case before, so the paths compared below belong to this read
    // alone.
    fake.clear_requests();
    auto rows = run(fetch_kind_task(pod_job("prod", c.chosen)));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(names(rows->rows), c.rows);
    // Reads of several namespaces may reach the server in any order, hence the sort. Duplicates
    // are kept, so a namespace read twice fails the comparison.
    std::vector<std::string> paths;
    for (const auto& r : fake.requests()) paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths);
  }
}

TEST_F(ListReads, ForbiddenWideReadsFallBackToNamespaces) {
  for (const auto& ns : {"a", "b", "c", "d", "e", "f", "g"})
    fake.add_object(pod(ns, std::string("p-") + ns));
  // The pattern is anchored at both ends, so it refuses only the cluster-wide list and leaves the
  // paths under a namespace answering.
  fake.fail("GET", "^/api/v1/pods$", 403, "Forbidden",
            "pods is forbidden: User \"dev\" cannot list resource \"pods\" at the cluster scope");
  const std::vector<std::string> seven = {"g", "f", "e", "d", "c", "b", "a"};

  fake.clear_requests();
  auto set_read = run(fetch_kind_task(pod_job("prod", seven)));
  ASSERT_TRUE(set_read) << set_read.error();
  EXPECT_EQ(set_read->rows.size(), 7u);
  // The wide read, then four namespaces and three, in ascending order per chunk.
  const auto requests = fake.requests();
  // One refused wide read plus seven namespace reads make eight. The size is asserted first
  // because the loops below index up to 7.
  ASSERT_EQ(requests.size(), 8u);
  std::vector<std::string> first_chunk, second_chunk;
  // Request 0 is the wide read, 1 to 4 are the first chunk and 5 to 7 the second. Sorting within
  // each chunk allows any order inside it, while a read from e, f or g that arrived before the
  // first four were in would still fail.
  for (std::size_t i = 1; i < 5; ++i) first_chunk.push_back(requests[i].path);
  for (std::size_t i = 5; i < 8; ++i) second_chunk.push_back(requests[i].path);
  std::sort(first_chunk.begin(), first_chunk.end());
  std::sort(second_chunk.begin(), second_chunk.end());
  EXPECT_EQ(first_chunk,
            (std::vector<std::string>{"/api/v1/namespaces/a/pods", "/api/v1/namespaces/b/pods",
                                      "/api/v1/namespaces/c/pods", "/api/v1/namespaces/d/pods"}));
  EXPECT_EQ(second_chunk,
            (std::vector<std::string>{"/api/v1/namespaces/e/pods", "/api/v1/namespaces/f/pods",
                                      "/api/v1/namespaces/g/pods"}));

  // Nothing is chosen here, so the fallback takes the known namespaces. Only a and b are read,
  // though the server has pods in seven.
  auto known = run(fetch_kind_task(pod_job("prod", std::nullopt, {"a", "b"})));
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(names(known->rows), (std::vector<std::string>{"p-a", "p-b"}));

  // With neither chosen nor known namespaces there is nothing to fall back to, and the refusal
  // becomes the error of the read.
  auto unknown = run(fetch_kind_task(pod_job("prod")));
  ASSERT_FALSE(unknown);
  // The text after the first parenthesis is taken from the error itself, so only the part up to it
  // is really compared. Without a parenthesis, find gives npos, npos + 1 wraps to 0, the whole
  // error is appended and the comparison fails.
  EXPECT_EQ(
      unknown.error(),
      "prod Pod: ApiError: pods is forbidden: User \"dev\" cannot list resource \"pods\" at the "
      "cluster scope: Forbidden (" +
          unknown.error().substr(unknown.error().find('(') + 1));

  fake.fail("GET", "^/api/v1/nodes$", 403, "Forbidden", "nodes is forbidden");
  // The false marks a kind without namespaces. The known namespace a must not lead to a fallback,
  // so the refusal stands as the error.
  KindRead nodes{"prod", "", "v1", "Node", "nodes", false, {"a"}, std::nullopt};
  auto cluster_scoped = run(fetch_kind_task(nodes));
  ASSERT_FALSE(cluster_scoped);
  EXPECT_TRUE(cluster_scoped.error().starts_with("prod Node: ApiError: nodes is forbidden"));

  // One namespace refused: named beside the rows however the namespaces came
  // to be read, once each and not as an error of its own.
  fake.fail("GET", "^/api/v1/namespaces/b/pods$", 403, "Forbidden", "pods is forbidden in b");
  // A 500 is a failure and not a refusal, so c must appear under errors while b, with its 403,
  // appears under refused_namespaces.
  fake.fail("GET", "^/api/v1/namespaces/c/pods$", 500, "InternalError", "E3");
  struct Case {
    const char* name;
    KindRead job;
    std::size_t rows;
    std::vector<std::string> refused;
    std::vector<std::string> errors;  // their starts
  };
  const std::string c_error = "prod Pod: c: ApiError: E3: InternalError";
  // Of seven pods, b is refused and c fails, which leaves 5 rows. In the last case the namespace
  // called empty has no pods but answers, and one answer is enough for the read to succeed with 0
  // rows.
  const Case cases[] = {
      {"two chosen", pod_job("prod", std::vector<std::string>{"a", "b"}), 1, {"b"}, {}},
      {"seven chosen, the wide read refused", pod_job("prod", seven), 5, {"b"}, {c_error}},
      {"the known ones, the wide read refused",
       pod_job("prod", std::nullopt, {"a", "b", "c"}),
       1,
       {"b"},
       {c_error}},
      {"only refusals beside an empty namespace",
       pod_job("prod", std::nullopt, {"b", "empty"}),
       0,
       {"b"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = run(fetch_kind_task(c.job));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->rows.size(), c.rows);
    EXPECT_EQ(read->refused_namespaces, c.refused);
    // Asserted and not just expected, because the loop indexes both lists by the expected size.
    ASSERT_EQ(read->errors.size(), c.errors.size());
    for (std::size_t i = 0; i < c.errors.size(); ++i)
      EXPECT_TRUE(read->errors[i].starts_with(c.errors[i])) << read->errors[i];
  }
  // Refused everywhere: no rows to be partial, the read fails with each cause.
  auto none = run(fetch_kind_task(pod_job("prod", std::vector<std::string>{"b"})));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("prod Pod: b: ApiError: pods is forbidden in b"))
      << none.error();
}

TEST_F(ListReads, NamespaceFailuresRideWithTheRowsOrJoinInOrder) {
  fake.add_object(pod("a", "p-a"));
  fake.fail("GET", "^/api/v1/namespaces/b/pods$", 500, "InternalError", "E2");
  // One namespace answers and one fails, so the read succeeds and carries the failure of b beside
  // the row of a.
  auto partly = run(fetch_kind_task(pod_job("prod", std::vector<std::string>{"b", "a"})));
  ASSERT_TRUE(partly) << partly.error();
  EXPECT_EQ(names(partly->rows), std::vector<std::string>{"p-a"});
  ASSERT_EQ(partly->errors.size(), 1u);
  EXPECT_TRUE(partly->errors[0].starts_with("prod Pod: b: ApiError: E2: InternalError"))
      << partly->errors[0];

  fake.fail("GET", "^/api/v1/namespaces/a/pods$", 500, "InternalError", "E1");
  // This context is not in the kubeconfig. Both namespaces fail, and their causes are joined with
  // "; " behind a single prefix of context and kind.
  auto failed = run(fetch_kind_task(pod_job("c-missing", std::vector<std::string>{"a", "b"})));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("c-missing Pod: a: ")) << failed.error();
  EXPECT_NE(failed.error().find("; b: "), std::string::npos);
  // Both namespaces now answer 500, and the causes follow the order a, b in which they were
  // chosen.
  auto both = run(fetch_kind_task(pod_job("prod", std::vector<std::string>{"a", "b"})));
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().starts_with("prod Pod: a: ApiError: E1: InternalError")) << both.error();
  EXPECT_NE(both.error().find("; b: ApiError: E2: InternalError"), std::string::npos);

  // A type the context does not serve is no error.
  KindRead widgets{"prod", "example.com", "v1", "Widget", "widgets", true, {}, std::nullopt};
  auto missing = run(fetch_kind_task(widgets));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->rows.empty());
}

// Each ends the read with its own error instead of holding it or paging on.
TEST_F(ListReads, HostileServersEndTheReadWithAClearError) {
  // The read bound outlives a test, so the destructor puts back 60 s on every way out, including
  // the early return of a failed ASSERT.
  struct Bound {
    ~Bound() { set_kube_read_bound(60s); }
  } restore;
  set_kube_read_bound(1s);
  // With limits ignored, all 1100 pods come in a single page, more than twice the 500 asked for.
  for (int i = 0; i < 1100; ++i) fake.add_object(pod("wide", "p-" + std::to_string(i)));
  // One more than a page of 500, so the list has to continue and the repeated token comes into
  // play.
  for (int i = 0; i < 501; ++i) fake.add_object(pod("loop", "p-" + std::to_string(i)));
  for (int i = 0; i < 4; ++i) fake.add_object(pod("slow", "p-" + std::to_string(i)));
  fake.ignore_limits("^/api/v1/namespaces/wide/pods$");
  fake.repeat_continue_tokens("^/api/v1/namespaces/loop/pods$");
  fake.drip("^/api/v1/namespaces/slow/pods$", 1ms);  // about two seconds for the page
  const struct {
    const char* ns;
    const char* error;
  } cases[] = {
      {"wide", "its page holds 1100 items, far more than the 500 asked for"},
      {"loop", "the server repeated its continue token"},
      {"slow", "the API server did not send its whole answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    auto read = run(fetch_kind_task(pod_job("prod", std::vector<std::string>{c.ns})));
    ASSERT_FALSE(read) << read->rows.size() << " rows";
    EXPECT_TRUE(read.error().starts_with("prod Pod: " + std::string(c.ns) + ": ")) << read.error();
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  auto loop_pages = std::ranges::count_if(
      fake.requests(), [](const auto& r) { return r.path == "/api/v1/namespaces/loop/pods"; });
  // The first page hands out the token and the second returns the same one. The read must stop
  // there, so a third request would mean it went on paging.
  EXPECT_EQ(loop_pages, 2);
}

// A server that pages on honestly, each page full under a fresh continue
// token: the read ends at the read bound for its pages together, or at the
// items one list may hold, and holds no more than a few hundred MiB.
TEST_F(ListReads, AnEndlessPagerEndsAtTheBoundOrAtWhatOneListMayHold) {
  struct Bound {
    ~Bound() { set_kube_read_bound(60s); }
  } restore;
  fake.add_object(pod("endless", "p"));
  fake.endless_pages("^/api/v1/namespaces/endless/pods$");
  // The same endless list meets a different limit each time: 1 s runs out before the item limit is
  // reached, while 60 s is meant to leave time to reach it.
  const struct {
    const char* name;
    std::chrono::seconds bound;
    const char* error;
    bool all_pages;
  } cases[] = {
      {"the pages together end at the bound", 1s,
       "the API server did not send its whole answer within 1 s", false},
      {"the list ends at the items it may hold", 60s,
       "holds more than 250,000 items over its pages, more than Tarvelin reads", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_kube_read_bound(c.bound);
    fake.clear_requests();
    // Starts the peak afresh, so memory used by an earlier case or test does not count against
    // this read.
    ASSERT_TRUE(test::reset_peak_resident());
    auto read = run(fetch_kind_task(pod_job("prod", std::vector<std::string>{"endless"})));
    // Taken right after the read, before the checks below allocate anything of their own.
    const std::size_t peak = test::peak_resident_bytes();
    ASSERT_FALSE(read) << read->rows.size() << " rows";
    EXPECT_TRUE(read.error().starts_with("prod Pod: endless: ")) << read.error();
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    RecordProperty(std::string("peak_resident_mib_") + (c.all_pages ? "items" : "bound"),
                   static_cast<int>(peak >> 20));
    // The peak is recorded either way, but held to the limit only where this flag says the
    // measurement counts. Shifting by 20 turns MiB into bytes, so the limit is 400 MiB.
    if (test::peak_resident_counts) {
      EXPECT_LT(peak, std::size_t{400} << 20) << "peak resident " << (peak >> 20) << " MiB";
    }
    const auto pages = std::ranges::count_if(
        fake.requests(), [](const auto& r) { return r.path == "/api/v1/namespaces/endless/pods"; });
    if (c.all_pages) {
      // With 250,000 items allowed and 500 to a page, 500 pages fill the list exactly, which is
      // still allowed. Page 501 goes over, so the read ends after 501 requests.
      EXPECT_EQ(static_cast<std::size_t>(pages),
                platform::kube::max_list_items / list_page_size + 1);
    }
  }
}

// A short choice stays a List in the order given. The longer one holds eight names with a twice
// and becomes a sorted Set of seven. A kind without namespaces, or no choice at all, gives the
// default scope.
TEST(NamespaceScopes, AChosenListOrSetOrNone) {
  EXPECT_EQ(namespace_scope(true, std::vector<std::string>{"b", "a"}),
            (NamespaceScope{NamespaceScope::Kind::List, {"b", "a"}}));
  EXPECT_EQ(namespace_scope(false, std::vector<std::string>{"a"}), NamespaceScope{});
  EXPECT_EQ(namespace_scope(true, std::nullopt), NamespaceScope{});
  EXPECT_EQ(namespace_scope(true, std::vector<std::string>{"g", "f", "e", "d", "c", "b", "a", "a"}),
            (NamespaceScope{NamespaceScope::Kind::Set, {"a", "b", "c", "d", "e", "f", "g"}}));
}

// A task that goes on for a few steps after it is told to stop, and tells
// its joiner to stop once more meanwhile.
struct TwiceStopped {
  boost::asio::io_context io;
  boost::asio::strand<boost::asio::io_context::executor_type> strand = boost::asio::make_strand(io);
  boost::asio::cancellation_signal stop;
  // Nothing is ever sent on it, so a receive ends only when it is cancelled.
  async::Channel<int> never = async::make_channel<int>();
  // Stays empty until the joiner gets past its join, which tells a joiner that never resumed from
  // one that resumed too early.
  std::optional<bool> finished_when_joined;
};

boost::asio::awaitable<Result<int>> winding_down(TwiceStopped& s) {
  bool stopped = false;
  try {
    auto wait = s.never.receiver.recv();
    (void)co_await std::move(wait);
  } catch (const boost::system::system_error&) {
    // Only noted here, because co_await is not allowed inside a catch handler. The winding down
    // follows after the block.
    stopped = true;
  }
  if (stopped) {
    // The second stop, sent while the joiner is already waiting for this task to end.
    s.stop.emit(boost::asio::cancellation_type::terminal);
    // The coroutine is still marked as cancelled, and the next awaited operation would throw at
    // once. Clearing that state lets the posts below run.
    co_await boost::asio::this_coro::reset_cancellation_state();
    auto executor = co_await boost::asio::this_coro::executor;
    // Each post goes once through the queue of the io_context, giving a joiner that had let go
    // early the chance to resume and record an unfinished task.
    for (int i = 0; i < 3; ++i) co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
  co_return 1;
}

// Records whether the task had finished at the moment the join let go, whether it returned or
// threw.
boost::asio::awaitable<void> stopped_joiner(TwiceStopped& s, async::Task<int>& task) {
  try {
    auto joined = join_owned(task);
    (void)co_await std::move(joined);
  } catch (const boost::system::system_error&) {
    // The joiner's own stop.
  }
  s.finished_when_joined = task.finished();
}

TEST(JoinOwned, AWaiterStoppedTwiceStillWaitsForTheTask) {
  TwiceStopped s;
  auto task = async::spawn(s.io.get_executor(), winding_down(s));
  // Binding the slot makes s.stop cancel this joiner. Terminal is the type emitted because a
  // coroutine started by co_spawn reacts only to that one by default.
  boost::asio::co_spawn(s.strand, stopped_joiner(s, task),
                        boost::asio::bind_cancellation_slot(s.stop.slot(), boost::asio::detached));
  // Posted to the same strand after the joiner, so the joiner is already waiting when the first
  // stop arrives, and the signal is emitted where the joiner runs.
  boost::asio::post(s.strand, [&s] { s.stop.emit(boost::asio::cancellation_type::terminal); });
  // Returns once no work is left, on this one thread, so the result can be read below without
  // locking.
  s.io.run();
  ASSERT_TRUE(s.finished_when_joined.has_value());
  EXPECT_TRUE(*s.finished_when_joined);
}

}  // namespace
}  // namespace tarvelin::core

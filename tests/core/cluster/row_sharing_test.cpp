// The object list's read of the pods across all namespaces and the data
// worker's read of them namespace by namespace, against the fake API server:
// whichever comes first, the two hold the very same rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "core/cluster/list_reads.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "platform/async/join.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", name}}}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}, {"nodeName", "n1"}}},
          {"status", {{"phase", "Running"}}}};
}

class RowSharing : public test::AccessTest {
 protected:
  RowSharing() {
    write_kubeconfig({test::context_on("list-first", fake), test::context_on("worker-first", fake)},
                     "list-first");
    // More pods than one share of a page, so the wide read builds its rows
    // side by side.
    for (const char* ns : {"a", "b", "c"}) {
      fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      for (int i = 0; i < 4; ++i)
        fake.add_object(pod(ns, std::string(ns) + "-" + std::to_string(i)));
    }
  }

  test::FakeKube fake;
};

std::map<std::string, const ObjectSummary*> by_name(const SharedRows& rows) {
  std::map<std::string, const ObjectSummary*> out;
  for (const auto& row : rows) out[row->name] = row.get();
  return out;
}

TEST_F(RowSharing, TheObjectListAndTheDataWorkerHoldOneRowAnObject) {
  for (const bool list_first : {true, false}) {
    const std::string context = list_first ? "list-first" : "worker-first";
    SCOPED_TRACE(context);
    auto list = [&] {
      return run(fetch_kind_task({context, "", "v1", "Pod", "pods", true, {}, std::nullopt}));
    };
    auto worker = [&] {
      return run(fetch_all_shared_objects(context, "pods", "", "v1", "Pod", std::nullopt));
    };
    std::optional<RowsResult> listed;
    if (list_first) listed.emplace(list());
    auto snapshot = worker();
    if (!list_first) listed.emplace(list());
    ASSERT_TRUE(*listed) << (*listed).error().text;
    ASSERT_TRUE(snapshot) << snapshot.error();

    const auto wide = by_name((*listed)->rows);
    ASSERT_EQ(wide.size(), 12u);
    EXPECT_EQ(by_name(snapshot->rows), wide);
    for (const auto& row : snapshot->rows) EXPECT_EQ(row->context, context);
  }
}

// The two reads side by side, as the window starts them; each scope's rows.
struct BothReads {
  SharedRows wide;
  SharedRows by_namespace;
};

boost::asio::awaitable<Result<SharedRows>> wide_read(std::string context) {
  auto read = list_kind_in_context(context, std::nullopt, "pods", "", "v1", "Pod", true);
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(rows.error().text);
  co_return std::move(rows->rows);
}

boost::asio::awaitable<Result<SharedRows>> namespace_reads(std::string context) {
  auto read = fetch_all_shared_objects(context, "pods", "", "v1", "Pod", std::nullopt);
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(rows.error());
  co_return std::move(rows->rows);
}

boost::asio::awaitable<BothReads> read_both_at_once(std::string context) {
  std::vector<boost::asio::awaitable<Result<SharedRows>>> reads;
  reads.push_back(wide_read(context));
  reads.push_back(namespace_reads(context));
  auto joined = platform::async::join_all(std::move(reads));
  auto outcomes = co_await std::move(joined);
  auto rows_of = [](auto& outcome) { return outcome ? *outcome : SharedRows{}; };
  co_return BothReads{rows_of(outcomes[0]), rows_of(outcomes[1])};
}

// Whatever each scope built at the first read, one more read of each leaves
// both holding the one row of every object, and a new version of an object
// gets one new row, the same in both.
TEST_F(RowSharing, ScopesThatReadAtOnceEndWithOneRowAnObject) {
  const std::string context = "list-first";
  ASSERT_TRUE(run(read_both_at_once(context)));
  const auto second = run(read_both_at_once(context));
  ASSERT_TRUE(second);
  const BothReads& again = *second;
  const auto wide = by_name(again.wide);
  ASSERT_EQ(wide.size(), 12u);
  EXPECT_EQ(by_name(again.by_namespace), wide);

  json changed = fake.get_object("v1", "Pod", "b", "b-2");
  changed["metadata"]["labels"]["app"] = "moved";
  changed["metadata"].erase("resourceVersion");
  fake.add_object(changed);
  const auto third = run(read_both_at_once(context));
  ASSERT_TRUE(third);
  const BothReads& after = *third;
  auto expected = wide;
  const auto moved = by_name(after.wide);
  ASSERT_EQ(moved.size(), 12u);
  EXPECT_NE(moved.at("b-2"), wide.at("b-2"));
  EXPECT_EQ(moved.at("b-2")->labels.at("app"), "moved");
  expected["b-2"] = moved.at("b-2");
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(by_name(after.by_namespace), expected);
}

}  // namespace
}  // namespace tarvelin::core

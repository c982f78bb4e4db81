// The object list's read of the pods across all namespaces and the data
// worker's read of them namespace by namespace, against the fake API server:
// whichever comes first, the two hold the very same rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/cluster/list_reads.hpp"
#include "core/cluster/resources_namespaces.hpp"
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

}  // namespace
}  // namespace tarvelin::core

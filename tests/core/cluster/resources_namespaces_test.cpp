/*
 * Reads objects and namespaces from a fake Kubernetes API server and checks the rows, the paths
 * requested, the log lines and the errors. A read first lists the context's namespaces, then asks
 * for the kind in each namespace wanted, and joins the answers in the order of that list. The
 * fixture fills two namespaces with three pods and empties the request record, so a test counts
 * its own reads. Faults set on the fake stay until cleared, so tests that go on after one clear it
 * first. The shared reads also return a generation per namespace, which later reads are compared
 * with.
 */
#include "core/cluster/resources_namespaces.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/kube/requests.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/peak_memory.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::AccessTest;
using test::context_on;
using test::logged;

// Handed to logged() with each capture, so that the line counts below concern the messages of one
// log target.
constexpr std::string_view target = "tarvelin_core::resources";

// The double braces matter: {{"name", name}} makes an object, while {"name", name} would make an
// array of two strings.
json namespace_object(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

// The extra brace around the container makes it the single element of an array. The phase comes
// back in the row's pod_details.
json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}},
          {"status", {{"phase", "Running"}}}};
}

class NamespaceReads : public AccessTest {
 protected:
  // The fake is a member, so it is already built when the body writes the kubeconfig that points
  // "dev" at it.
  NamespaceReads() {
    write_kubeconfig({context_on("dev", fake)}, "dev");
    // The cluster lists b before a.
    fake.add_object(namespace_object("b"));
    // The order of adding does not carry through: the tests below expect a's rows before b's.
    fake.add_object(namespace_object("a"));
    fake.add_object(pod("b", "b-1"));
    fake.add_object(pod("a", "a-1"));
    fake.add_object(pod("a", "a-2"));
    // NoContextsMeansNoRequest relies on this, as it expects an empty record without clearing it
    // itself.
    fake.clear_requests();
  }

  // No value means every namespace, a list means those of its names that the cluster has. The
  // empty group is the core API, whose paths start with /api/v1.
  Result<std::vector<ObjectSummary>> pods(std::optional<std::vector<std::string>> namespaces) {
    return run(fetch_all_objects("dev", "pods", "", "v1", "Pod", std::move(namespaces)));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.path);
    // The first request keeps its place, which shows that the namespace list came before the rest;
    // the others may arrive in either order and are sorted. With no requests the offset must be 0,
    // as begin() + 1 would pass the end.
    std::sort(out.begin() + (out.empty() ? 0 : 1), out.end());  // the steps run at once
    return out;
  }

  test::FakeKube fake;
};

std::vector<std::string> names(const std::vector<ObjectSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// The names given are a filter on the cluster's list, not a list of things to fetch. With {"a",
// "zzz"} the list returns a and b, only a is in both, and one pod request follows. With {"zzz"}
// nothing is left, so the read ends after the list with no rows and no error.
TEST_F(NamespaceReads, ReadsOneKindNamespaceByNamespaceInTheClustersOrder) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> namespaces;
    std::vector<std::string> rows;
    std::vector<std::string> requested;
    std::string first_log;
  };
  const Case cases[] = {
      {"every namespace",
       std::nullopt,
       {"a-1", "a-2", "b-1"},
       {"/api/v1/namespaces", "/api/v1/namespaces/a/pods", "/api/v1/namespaces/b/pods"},
       "Fetching all pods in context dev for namespaces None"},
      {"a named namespace the cluster lacks is ignored",
       std::vector<std::string>{"a", "zzz"},
       {"a-1", "a-2"},
       {"/api/v1/namespaces", "/api/v1/namespaces/a/pods"},
       "Fetching all pods in context dev for namespaces Some([\"a\", \"zzz\"])"},
      {"the cluster's order, not the caller's",
       std::vector<std::string>{"b", "a"},
       {"a-1", "a-2", "b-1"},
       {"/api/v1/namespaces", "/api/v1/namespaces/a/pods", "/api/v1/namespaces/b/pods"},
       "Fetching all pods in context dev for namespaces Some([\"b\", \"a\"])"},
      {"none of the named ones listed",
       std::vector<std::string>{"zzz"},
       {},
       {"/api/v1/namespaces"},
       "Fetching all pods in context dev for namespaces Some([\"zzz\"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is built once for the whole table, so each case must drop the requests of the
    // one before.
    fake.clear_requests();
    // Made anew for each case, so that exactly two lines are expected: one before the read and one
    // with the total.
    platform::log::LogCapture capture;
    auto rows = pods(c.namespaces);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(names(*rows), c.rows);
    EXPECT_EQ(paths(), c.requested);
    auto lines = logged(capture, target);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first_log);
    EXPECT_EQ(lines[1], "Total objects found in context dev: " + std::to_string(c.rows.size()));
  }
}

TEST_F(NamespaceReads, RowsCarryWhereTheyCameFrom) {
  auto rows = pods(std::vector<std::string>{"b"});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const ObjectSummary& row = rows->front();
  EXPECT_EQ(row.context, "dev");
  EXPECT_EQ(row.kind, "Pod");
  EXPECT_EQ(row.namespace_name, "b");
  EXPECT_EQ(row.api_group, "");
  EXPECT_EQ(row.api_version, "v1");
  EXPECT_EQ(row.resource_plural, "pods");
  // Must hold before the phase is read through it.
  ASSERT_TRUE(row.pod_details);
  EXPECT_EQ(row.pod_details->phase, "Running");

  // Placed in a alone, yet b is asked as well, since what a namespace holds is known only from its
  // answer.
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata", {{"name", "web"}, {"namespace", "a"}}},
                   {"spec", {{"replicas", 2}}}});
  // Drops the pod requests above, which paths() would otherwise return too.
  fake.clear_requests();
  auto deployments =
      run(fetch_all_objects("dev", "deployments", "apps", "v1", "Deployment", std::nullopt));
  ASSERT_TRUE(deployments) << deployments.error();
  ASSERT_EQ(deployments->size(), 1u);
  EXPECT_EQ(deployments->front().api_group, "apps");
  EXPECT_EQ(deployments->front().api_version, "v1") << "the version, not apps/v1";
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/v1/namespaces",
                                               "/apis/apps/v1/namespaces/a/deployments",
                                               "/apis/apps/v1/namespaces/b/deployments"}));
}

// One generation per namespace read, in the cluster's order: an unchanged
// namespace keeps its number, a changed one gets a new one, a failed one 0.
TEST_F(NamespaceReads, SharedReadsTellWhichNamespaceChanged) {
  auto read = [&] {
    return run(fetch_all_shared_objects("dev", "pods", "", "v1", "Pod", std::nullopt));
  };
  auto first = read();
  ASSERT_TRUE(first) << first.error();
  // Guards the indexing below.
  ASSERT_EQ(first->generations.size(), 2u);  // a, then b
  EXPECT_NE(first->generations[0], 0u);
  auto same = read();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->generations, first->generations);
  ASSERT_EQ(same->rows.size(), 3u);
  // Compares addresses. first still holds its rows, so the memory cannot have been reused, and an
  // equal address means the very same row.
  EXPECT_EQ(same->rows[0].get(), first->rows[0].get()) << "shared, not rebuilt";

  // Changes b alone: a's number must stay while b's moves.
  fake.add_object(pod("b", "b-2"));
  auto changed = read();
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_EQ(changed->generations.size(), 2u);
  EXPECT_EQ(changed->generations[0], first->generations[0]);
  EXPECT_NE(changed->generations[1], first->generations[1]);
  EXPECT_EQ(changed->rows.size(), 4u);

  // Failing one namespace does not fail the read. It gives a the number 0, which no successful
  // read of a gave above, and leaves b's number as it was.
  fake.fail("GET", "/namespaces/a/pods$", 500);
  auto failed = read();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->generations, (std::vector<std::uint64_t>{0, changed->generations[1]}));
}

// The rows of an answer that breaks off after some of its items came are
// not kept, and the namespace is read whole the next time.
TEST_F(NamespaceReads, AnAnswerCutOffMidBodyLeavesNoneOfItsRows) {
  auto read = [&] {
    return run(fetch_all_shared_objects("dev", "pods", "", "v1", "Pod", std::nullopt));
  };
  fake.add_object(pod("b", "b-2"));
  fake.add_object(pod("b", "b-3"));
  auto first = read();
  ASSERT_TRUE(first) << first.error();

  // Makes b differ from the first read, so the whole read at the end must bring a fourth b row and
  // a new generation.
  fake.add_object(pod("b", "b-4"));
  fake.close_mid_body("^/api/v1/namespaces/b/pods$");
  platform::log::LogCapture capture;
  auto cut = read();
  ASSERT_TRUE(cut) << cut.error();
  // The break shows as 0 for b, while a keeps the number it had.
  EXPECT_EQ(cut->generations, (std::vector<std::uint64_t>{first->generations[0], 0}));
  std::vector<std::string> cut_names;
  for (const auto& row : cut->rows) cut_names.push_back(row->name);
  // The rows of b known from the first read do not stand in for the failed one: b is left out
  // altogether.
  EXPECT_EQ(cut_names, (std::vector<std::string>{"a-1", "a-2"}));
  auto errors = logged(capture, target, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error fetching pods in ns b: ")) << errors[0];

  // Without this the next read would be cut off as well.
  fake.clear_faults();
  auto whole = read();
  ASSERT_TRUE(whole) << whole.error();
  std::vector<std::string> whole_names;
  for (const auto& row : whole->rows) whole_names.push_back(row->name);
  EXPECT_EQ(whole_names, (std::vector<std::string>{"a-1", "a-2", "b-1", "b-2", "b-3", "b-4"}));
  EXPECT_NE(whole->generations[1], 0u);
  EXPECT_NE(whole->generations[1], first->generations[1]);
  // Index 2 is b-1, after a-1 and a-2. The failed read in between did not cost the unchanged row
  // its sharing.
  EXPECT_EQ(whole->rows[2].get(), first->rows[2].get()) << "b-1's row is still shared";
}

// Three grades of failure. Without the namespace list nothing can be read, even when the caller
// names a namespace. One failed namespace of two leaves the other's rows and a success. When all
// of them fail, the read fails.
TEST_F(NamespaceReads, FailuresOfTheNamespaceListAndOfEveryNamespace) {
  {
    fake.fail("GET", "^/api/v1/namespaces$", 403, "Forbidden", "cannot list namespaces");
    auto rows = pods(std::vector<std::string>{"a"});
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().starts_with("ApiError: cannot list namespaces: Forbidden"))
        << rows.error();
    // The failed list is the sole request; the name given is not tried directly.
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/v1/namespaces"});
  }
  {
    // Lifts the fault on the namespace list, which would otherwise stop this read too.
    fake.clear_faults();
    fake.fail("GET", "^/api/v1/namespaces/a/pods$", 403, "Forbidden", "a is closed");
    auto rows = pods(std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(names(*rows), std::vector<std::string>{"b-1"});
  }
  {
    fake.clear_faults();
    // Set for b before a, so the error expected below follows the order of the namespaces, not the
    // order in which the faults were set.
    fake.fail("GET", "^/api/v1/namespaces/b/pods$", 403, "Forbidden", "b is closed");
    fake.fail("GET", "^/api/v1/namespaces/a/pods$", 403, "Forbidden", "a is closed");
    platform::log::LogCapture capture;
    auto rows = pods(std::nullopt);
    ASSERT_FALSE(rows) << "every namespace failing is not an empty cluster";
    // The last namespace's failure, in the cluster's order.
    EXPECT_TRUE(rows.error().starts_with("ApiError: b is closed: Forbidden")) << rows.error();
    auto errors = logged(capture, target, "ERROR");
    ASSERT_EQ(errors.size(), 2u);
    // The two reads run at once and either may log first, so the namespace is left out of the
    // check.
    EXPECT_TRUE(errors[0].starts_with("Error fetching pods in ns ")) << errors[0];
  }
}

// The kubeconfig knows dev but not prod. Dev is named twice and read twice, its entries not
// merged, so the total is 2 + 2 = 4, and prod costs one log line instead of failing the call.
TEST_F(NamespaceReads, NamespacesOfSeveralContextsKeepTheirOrderAndSkipFailures) {
  platform::log::LogCapture capture;
  auto entries = run(fetch_namespaces_for_contexts({"dev", "prod", "dev"}));
  ASSERT_TRUE(entries);
  std::vector<std::string> seen;
  for (const auto& e : *entries)
    seen.push_back(e.context + "/" + e.object["metadata"]["name"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"dev/a", "dev/b", "dev/a", "dev/b"}));
  EXPECT_EQ((*entries)[0].object["kind"], "Namespace");
  // namespace_object() sets no uid, so this one was added on the server's side and came through
  // the read.
  EXPECT_TRUE((*entries)[0].object["metadata"].contains("uid")) << "the object is kept whole";

  auto lines = logged(capture, target);
  // One opening line, one for each of the two dev reads, one error for prod and one total.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "Fetching namespaces for 3 contexts");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Found 2 namespaces for context dev: [Some(\"a\"), Some(\"b\")]"),
            2);
  // Looks anywhere in the log, since the place of the error among the contexts' lines is not
  // fixed.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Error fetching namespaces: Failed to load config for context 'prod': ");
  }));
  EXPECT_EQ(lines.back(), "Total namespaces found: 4");
}

// An empty list is a success with no entries, and both the opening and the closing line are still
// logged.
TEST_F(NamespaceReads, NoContextsMeansNoRequest) {
  platform::log::LogCapture capture;
  auto entries = run(fetch_namespaces_for_contexts({}));
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(logged(capture, target), (std::vector<std::string>{"Fetching namespaces for 0 contexts",
                                                               "Total namespaces found: 0"}));
}

// The pod snapshot's read of a namespace whose server pads the page with a
// million empty items: the namespace fails with the page's refusal, the
// others' rows stay.
TEST_F(NamespaceReads, ANamespacePageFarPastItsLimitFailsAlone) {
  // Each page asks for 2000 items, so this answer holds 500 times as many.
  fake.pad_items("^/api/v1/namespaces/b/pods$", 1'000'000);
  platform::log::LogCapture capture;
  auto read = run(fetch_all_shared_objects("dev", "pods", "", "v1", "Pod", std::nullopt));
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> read_names;
  for (const auto& row : read->rows) read_names.push_back(row->name);
  EXPECT_EQ(read_names, (std::vector<std::string>{"a-1", "a-2"}));
  auto errors = logged(capture, target, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error fetching pods in ns b: ")) << errors[0];
  EXPECT_NE(errors[0].find("far more than the 2000 asked for"), std::string::npos) << errors[0];
}

// The pod snapshot's namespaces together hold what one list may: endless
// pagers in every namespace end the read at that bound, with its error, not
// at a list's worth of rows for each namespace read at once.
TEST_F(NamespaceReads, EndlessPagersInEveryNamespaceEndAtWhatOneListMayHold) {
  // Makes four namespaces, which tells a bound on the whole read from one on each namespace.
  for (const auto& ns : {"c", "d"}) {
    fake.add_object(namespace_object(ns));
    fake.add_object(pod(ns, std::string(ns) + "-1"));
  }
  fake.endless_pages("^/api/v1/namespaces/[a-d]/pods$");
  // The peak is kept for the whole process, so without a reset it could come from an earlier test.
  ASSERT_TRUE(test::reset_peak_resident());
  auto read = run(fetch_all_shared_objects("dev", "pods", "", "v1", "Pod", std::nullopt));
  // Taken right after the read, before the checks below use memory of their own.
  const std::size_t peak = test::peak_resident_bytes();
  ASSERT_FALSE(read) << read->rows.size() << " rows";
  EXPECT_NE(read.error().find("hold more than 250,000 items together over their pages"),
            std::string::npos)
      << read.error();
  std::size_t pages = 0;
  for (const auto& r : fake.requests())
    if (r.path.ends_with("/pods")) ++pages;
  // With the 250,000 items named in the error this is 250,000 / 2000 = 125 pages, plus one for
  // each of the four namespaces, so 129. A bound held by each namespace alone would let through
  // about 500.
  EXPECT_LE(pages, platform::kube::max_list_items / 2000 + 4);
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
  // The figure is recorded in either case, but the limit of 600 MiB is checked only where this
  // flag says that the measurement counts.
  if (test::peak_resident_counts) {
    EXPECT_LT(peak, std::size_t{600} << 20) << "peak resident " << (peak >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace tarvelin::core

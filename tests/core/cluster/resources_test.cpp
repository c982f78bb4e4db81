/*
 * Tests two reads: the contexts listed in kubeconfig files, and the API resources a cluster's
 * server offers. Each test first writes a kubeconfig below the fixture's root, then runs the fetch
 * to its end and checks the value or the error text. The context tests work on files alone, while
 * the discovery tests point a context at a fake server whose answers can be extended or made to
 * fail. Several tests also capture the log, since the messages of a fetch are part of what is
 * checked.
 */
#include "core/cluster/resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/kube/process.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

using test::AccessTest;
using test::context_on;
using test::logged;

constexpr std::string_view target = "tarvelin_core::resources";

// GoogleTest builds a new fixture for each test, so resource types and faults added to the fake
// server in one test don't reach the next.
class ResourcesTest : public AccessTest {
 protected:
  test::FakeKube fake;
};

// [SECTION] Contexts

TEST_F(ResourcesTest, ContextsCarryTheirClusterUserNamespaceServerAndCurrentFlag) {
  // Each context covers one gap. `lonely` has no body, `lost` names a cluster that isn't defined,
  // `bare` is a cluster without a server, and `twice` is defined two times.
  test::write_file(kubeconfig_path(), R"(apiVersion: v1
kind: Config
clusters:
- name: east
  cluster: {server: "https://east.example:6443"}
- name: bare
- name: twice
  cluster: {server: "https://first.example"}
- name: twice
  cluster: {server: "https://second.example"}
users:
- name: alice
  user: {token: t}
contexts:
- name: dev
  context: {cluster: east, user: alice, namespace: shop}
- name: lonely
- name: lost
  context: {cluster: nowhere, user: alice}
- name: no-server
  context: {cluster: bare}
- name: repeated
  context: {cluster: twice}
current-context: lost
)");
  test::set_unique_mtime(kubeconfig_path());
  platform::log::LogCapture capture;
  auto contexts = run(fetch_contexts());
  ASSERT_TRUE(contexts) << contexts.error();
  // Rows come in file order. What can't be resolved is nullopt and not an error, and the later
  // definition of `twice` wins. `lost` is still the current context although its cluster doesn't
  // exist.
  const std::vector<ContextInfo> expected = {
      {"dev", "east", "alice", "shop", "https://east.example:6443", false},
      {"lonely", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"lost", "nowhere", "alice", std::nullopt, std::nullopt, true},
      {"no-server", "bare", std::nullopt, std::nullopt, std::nullopt, false},
      {"repeated", "twice", std::nullopt, std::nullopt, "https://second.example", false},
  };
  EXPECT_EQ(*contexts, expected);
  EXPECT_EQ(logged(capture, target),
            (std::vector<std::string>{"Fetching Kubernetes contexts", "Found 5 contexts"}));
}

// A kubeconfig without contexts is a success with zero entries, whereas a missing one is an error,
// and then the closing "Found" message isn't logged.
TEST_F(ResourcesTest, ContextsOfAnEmptyOrMissingKubeconfig) {
  test::write_file(kubeconfig_path(), "apiVersion: v1\nkind: Config\n");
  test::set_unique_mtime(kubeconfig_path());
  {
    // The inner block ends this capture before the next begins, so the exact comparison at the end
    // sees the second fetch only.
    platform::log::LogCapture capture;
    auto none = run(fetch_contexts());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(logged(capture, target).back(), "Found 0 contexts");
  }
  set_kubeconfig_variable((root() / "missing").string());
  platform::log::LogCapture capture;
  auto missing = run(fetch_contexts());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read kubeconfig: ")) << missing.error();
  EXPECT_EQ(logged(capture, target), std::vector<std::string>{"Fetching Kubernetes contexts"});
}

// Contexts are read again whenever a file of the kubeconfig changed, also
// one that keeps its size, and also the second file of a KUBECONFIG list.
TEST_F(ResourcesTest, ContextsFollowEveryChangeOfTheKubeconfigFiles) {
  auto names = [&] {
    auto contexts = run(fetch_contexts());
    EXPECT_TRUE(contexts) << contexts.error();
    std::vector<std::string> out;
    // EXPECT_TRUE doesn't stop the lambda, so a failed fetch goes on here as an empty list instead
    // of reading a value that isn't there.
    for (const auto& c : contexts.value_or(std::vector<ContextInfo>{})) out.push_back(c.name);
    return out;
  };
  const auto second = root() / "second";
  // The second path doesn't exist yet. The reads below must still succeed with the first file
  // alone.
  set_kubeconfig_variable(kubeconfig_path().string() + ":" + second.string());
  auto config = [](const std::string& name) {
    return "apiVersion: v1\nkind: Config\ncontexts:\n- name: " + name + "\n";
  };
  test::write_file(kubeconfig_path(), config("aa"));
  test::set_mtime(kubeconfig_path(), 1000, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"aa"});
  // Read twice with nothing changed in between: the repeated answer must be the same.
  EXPECT_EQ(names(), std::vector<std::string>{"aa"});
  // "bb" is as long as "aa", so the file's size can't give the change away.
  test::write_file(kubeconfig_path(), config("bb"));
  EXPECT_EQ(names(), std::vector<std::string>{"bb"});
  test::write_file(kubeconfig_path(), config("cc"));
  test::set_mtime(kubeconfig_path(), 2000, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"cc"});
  test::write_file(second, config("dd"));
  test::set_mtime(second, 1000, 0);
  // Names follow the order of the path list: "cc" from the first file, then "dd" from the second.
  EXPECT_EQ(names(), (std::vector<std::string>{"cc", "dd"}));
  std::filesystem::remove(second);
  EXPECT_EQ(names(), std::vector<std::string>{"cc"});
}

TEST_F(ResourcesTest, NoCurrentContextMarksNoneCurrent) {
  // No current context is passed here, unlike in the discovery tests, which name "dev".
  write_kubeconfig({context_on("a", fake), context_on("b", fake)});
  auto contexts = run(fetch_contexts());
  ASSERT_TRUE(contexts) << contexts.error();
  ASSERT_EQ(contexts->size(), 2u);
  for (const auto& c : *contexts) EXPECT_FALSE(c.is_current) << c.name;
}

// [SECTION] Discovery

const ApiResourceInfoWithContexts* find_key(const std::vector<ApiResourceInfoWithContexts>& all,
                                            const std::string& key) {
  // The result points into the caller's vector, so it's valid only while that vector lives
  // unchanged. It's null when no record has the key.
  for (const auto& r : all) {
    if (resource_key(r) == key) return &r;
  }
  return nullptr;
}

TEST_F(ResourcesTest, DiscoveryMatchesWhatKubectlSeesOfTheSameServer) {
  write_kubeconfig({context_on("dev", fake)}, "dev");
  auto found = run(fetch_api_resources("dev"));
  ASSERT_TRUE(found) << found.error();

  std::set<std::string> keys;
  std::set<std::string> ours;  // kubectl's "plural.group" names of the top-level resources
  for (const auto& r : *found) {
    EXPECT_TRUE(keys.insert(resource_key(r)).second) << "duplicate " << resource_key(r);
    EXPECT_EQ(r.contexts, std::vector<std::string>{"dev"});
    // Only top-level resources are compared with kubectl. The core group's name is empty, so pods
    // stay "pods", while deployments of the group apps become "deployments.apps".
    if (r.plural.find('/') == std::string::npos) {
      ours.insert(r.group.empty() ? r.plural : r.plural + "." + r.group);
    }
  }
  // A status subresource carries its parent's kind and adds nothing; one
  // with a kind of its own is a record whose plural holds a slash.
  const auto* pod = find_key(*found, "/v1/Pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->plural, "pods");
  EXPECT_TRUE(pod->namespaced);
  // Keys read group/version/kind, so those of the core group, with its empty name, start with a
  // slash.
  const auto* eviction = find_key(*found, "/v1/Eviction");
  ASSERT_NE(eviction, nullptr);
  EXPECT_EQ(eviction->plural, "pods/eviction");
  const auto* deployment = find_key(*found, "apps/v1/Deployment");
  ASSERT_NE(deployment, nullptr);
  EXPECT_EQ(deployment->plural, "deployments");

  // source: kubectl api-resources against the same fake server
  auto kubectl = platform::kube::run_process(
      {.argv = {"kubectl", "api-resources", "-o", "name"},
       .env = platform::kube::environment_with(
           {{"KUBECONFIG", kubeconfig_path().string()}, {"HOME", root().string()}}),
       .capture_stderr = true});
  // This needs a kubectl on the machine. With HOME set to the test's root, its discovery cache
  // lands there and not in the user's home.
  ASSERT_TRUE(kubectl);
  ASSERT_EQ(kubectl->exit_code, 0) << kubectl->stderr_text;
  std::set<std::string> theirs;
  std::istringstream lines(kubectl->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) theirs.insert(line);
  }
  // Comparing sets ignores the order but finds a difference on either side: a name we miss as well
  // as one kubectl doesn't print.
  EXPECT_EQ(ours, theirs);
}

TEST_F(ResourcesTest, DiscoveryReadsEveryVersionOfAGroupAndSkipsOneThatFails) {
  write_kubeconfig({context_on("dev", fake)}, "dev");
  fake.add_resource_type({"apps", "v1beta1", "Deployment", "deployments", true});
  // The anchored pattern breaks the resource list of batch/v1 alone. Discovery must still succeed,
  // leave out that group's Job and log a single warning.
  fake.fail("GET", "^/apis/batch/v1$", 503, "ServiceUnavailable", "batch is down");
  platform::log::LogCapture capture;
  auto found = run(fetch_api_resources("dev"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(find_key(*found, "apps/v1/Deployment"), nullptr);
  EXPECT_NE(find_key(*found, "apps/v1beta1/Deployment"), nullptr);
  EXPECT_EQ(find_key(*found, "batch/v1/Job"), nullptr);
  auto warnings = logged(capture, target, "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "Skipping API group batch/v1 in context dev: ApiError: batch is down"))
      << warnings[0];
}

TEST_F(ResourcesTest, DiscoveryFailsWhenACoreListOrTheGroupListFails) {
  write_kubeconfig({context_on("dev", fake)}, "dev");
  for (const char* path : {"^/api$", "^/api/v1$", "^/apis$"}) {
    SCOPED_TRACE(path);
    // Without this, the fault of the previous round would stay active and could cause the failure
    // in place of the path under test.
    fake.clear_faults();
    fake.fail("GET", path, 500, "InternalError", "discovery broke");
    auto found = run(fetch_api_resources("dev"));
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("ApiError: discovery broke: InternalError"))
        << found.error();
  }
  // The fault on /apis is still set, yet the error is about loading the config: an unknown context
  // fails before the server's answer matters.
  auto unknown = run(fetch_api_resources("nope"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Failed to load config for context 'nope': "));
}

TEST_F(ResourcesTest, DiscoveryRecordsTheContextNameAsPassed) {
  write_kubeconfig({context_on("dev", fake)}, "dev");
  // An empty name reaches the current context, dev, but the records keep the empty string and not
  // the name it resolved to.
  auto found = run(fetch_api_resources(""));
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->empty());
  EXPECT_EQ(found->front().contexts, std::vector<std::string>{""});
}

}  // namespace
}  // namespace tarvelin::core

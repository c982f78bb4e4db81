#include "core/cluster/k8s_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using test::AccessTest;
using test::context_on;
using test::logged;

constexpr std::string_view target = "tarvelin_core::k8s_client";
constexpr std::string_view changed =
    "kubeconfig changed on disk, dropping cached Kubernetes clients";
constexpr std::string_view no_stat = "Could not stat kubeconfig, bypassing client cache";

class ClientCacheTest : public AccessTest {
 protected:
  Result<kube::Client> client(const std::string& context) {
    return run(client_for_context(context));
  }

  test::FakeKube fake;
};

TEST_F(ClientCacheTest, CachesNamedClientsUntilTheFileTimeChanges) {
  write_kubeconfig({context_on("dev", fake), context_on("prod", fake)}, "dev");
  platform::log::LogCapture capture;

  auto first = client("dev");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->server(), fake.server());
  auto again = client("dev");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->core(), first->core()) << "a hit hands out a copy of the cached client";
  auto prod = client("prod");
  ASSERT_TRUE(prod);
  EXPECT_EQ(client_cache().size(), 2u);
  EXPECT_TRUE(logged(capture, target).empty()) << "the first stamp of an empty cache is silent";

  // The cached client really talks to the cluster.
  auto answer = run(kube::list_objects(*again, kube::kinds::namespace_type(), std::nullopt));
  ASSERT_TRUE(answer && *answer);

  test::set_mtime(kubeconfig_path(), 2'000'000'000, 5);
  auto rebuilt = client("dev");
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt->core(), first->core());
  EXPECT_EQ(client_cache().size(), 1u) << "other contexts are rebuilt on their next call";
  EXPECT_EQ(logged(capture, target), std::vector<std::string>{std::string(changed)});

  // Back to an earlier time is a change as well; only equality counts.
  test::set_mtime(kubeconfig_path(), 1'500'000'000, 0);
  auto earlier = client("dev");
  ASSERT_TRUE(earlier);
  EXPECT_NE(earlier->core(), rebuilt->core());
  EXPECT_EQ(logged(capture, target).size(), 2u);
}

TEST_F(ClientCacheTest, WatchesOnlyTheFirstKubeconfigFile) {
  const auto first_file = root() / "first";
  const auto second_file = root() / "second";
  write_kubeconfig({context_on("other", fake)}, "", first_file);
  write_kubeconfig({context_on("dev", fake)}, "", second_file);
  set_kubeconfig_variable(first_file.string() + ":" + second_file.string());

  auto cached = client("dev");
  ASSERT_TRUE(cached) << cached.error();
  test::set_unique_mtime(second_file);
  auto after_second = client("dev");
  ASSERT_TRUE(after_second);
  EXPECT_EQ(after_second->core(), cached->core());

  test::set_unique_mtime(first_file);
  auto after_first = client("dev");
  ASSERT_TRUE(after_first);
  EXPECT_NE(after_first->core(), cached->core());
}

TEST_F(ClientCacheTest, AMissingFileBypassesTheCacheAndKeepsItsClients) {
  write_kubeconfig({context_on("dev", fake)});
  auto cached = client("dev");
  ASSERT_TRUE(cached);

  const auto away = root() / "away";
  std::filesystem::rename(kubeconfig_path(), away);  // a rename keeps the time
  platform::log::LogCapture capture;
  for (int i = 0; i < 2; ++i) {
    auto missing = client("dev");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to read kubeconfig: ")) << missing.error();
  }
  EXPECT_EQ(logged(capture, target, "WARN"), std::vector<std::string>(2, std::string(no_stat)));

  std::filesystem::rename(away, kubeconfig_path());
  auto back = client("dev");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->core(), cached->core()) << "same time again: the idle client is used";
}

TEST_F(ClientCacheTest, KubeconfigVariableStartingWithAColonCachesNothing) {
  write_kubeconfig({context_on("dev", fake)});
  set_kubeconfig_variable(":" + kubeconfig_path().string());
  platform::log::LogCapture capture;
  auto a = client("dev");
  auto b = client("dev");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b);
  EXPECT_NE(a->core(), b->core());
  EXPECT_EQ(logged(capture, target, "WARN").size(), 2u);
}

// Paths that are not regular files fail at once with the reader's text:
// nothing blocks on a FIFO, reads an endless device or throws.
TEST_F(ClientCacheTest, HostileKubeconfigPathsFailAtOnce) {
  const auto fifo = root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a FIFO", fifo.string(),
       "Failed to read kubeconfig: Cannot read the kubeconfig file " + fifo.string() +
           ": it is a named pipe, not a regular file"},
      {"an endless device", "/dev/zero",
       "Failed to read kubeconfig: Cannot read the kubeconfig file /dev/zero: it is a device, not "
       "a regular file"},
      {"process memory", "/proc/self/mem",
       "Failed to read kubeconfig: Cannot read the kubeconfig file /proc/self/mem: Input/output "
       "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_kubeconfig_variable(c.path);
    for (int call = 0; call < 2; ++call) {
      auto refused = client("dev");
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.expected);
    }
  }
}

TEST_F(ClientCacheTest, FailuresCarryTheContextAndAreNotCached) {
  write_kubeconfig({context_on("dev", fake)}, "dev");
  auto unknown = client("nope");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Failed to load config for context 'nope': "))
      << unknown.error();
  EXPECT_EQ(client_cache().size(), 0u);

  // Only the exact ten bytes are the environment's name.
  auto upper = client("In-Cluster");
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().starts_with("Failed to load config for context 'In-Cluster': "))
      << upper.error();
}

TEST_F(ClientCacheTest, EnvironmentNamesBuildAFreshClientEveryTime) {
  write_kubeconfig({context_on("dev", fake), context_on("in-cluster", fake)}, "dev");
  const std::size_t cached_before = client_cache().size();
  for (const char* name : {"", "in-cluster"}) {
    SCOPED_TRACE(name);
    auto a = client(name);
    auto b = client(name);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b);
    EXPECT_EQ(a->context_name(), "dev") << "the kubeconfig's current context";
    EXPECT_NE(a->core(), b->core());
  }
  EXPECT_EQ(client_cache().size(), cached_before);

  set_kubeconfig_variable((root() / "missing").string());
  auto none = client("");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Failed to create a client from the environment: "))
      << none.error();
}

TEST_F(ClientCacheTest, SimultaneousMissesLeaveOneClient) {
  write_kubeconfig({context_on("dev", fake)});
  std::vector<boost::asio::awaitable<Result<kube::Client>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(client_for_context("dev"));
  auto clients = run(platform::async::join_all(std::move(calls)));
  ASSERT_TRUE(clients);
  for (const auto& c : *clients) ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(client_cache().size(), 1u);

  auto later = client("dev");
  ASSERT_TRUE(later);
  bool one_of_them = false;
  for (const auto& c : *clients) one_of_them = one_of_them || c->core() == later->core();
  EXPECT_TRUE(one_of_them);
}

TEST(ClientCacheRules, ClientBuiltFromAnOlderKubeconfigIsNotKept) {
  test::FakeKube fake;
  kube::ConnectionConfig config;
  config.server = fake.server();
  auto client = kube::make_client(config);
  ASSERT_TRUE(client);
  ClientCache cache;
  const ModifiedTime old_time{100, 1};
  const ModifiedTime new_time{100, 2};
  EXPECT_FALSE(cache.lookup("dev", old_time));
  EXPECT_FALSE(cache.lookup("prod", new_time));  // another call saw a newer file
  cache.insert("dev", old_time, *client);
  EXPECT_EQ(cache.size(), 0u);
  cache.insert("dev", new_time, *client);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.lookup("dev", new_time));
}

TEST(WatchedKubeconfig, PathFollowsTheVariableThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> kubeconfig;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"first of two files", "/a/one:/b/two", "/h", "/a/one"},
      {"empty first piece", ":/b/two", "/h", ""},
      {"empty variable", "", "/h", "/h/.kube/config"},
      {"unset variable", std::nullopt, "/h", "/h/.kube/config"},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kube::KubeEnvironment env;
    env.kubeconfig = c.kubeconfig;
    env.home = c.home;
    env.use_user_database = false;
    EXPECT_EQ(watched_kubeconfig_path(env), c.expected);
  }
}

}  // namespace
}  // namespace tarvelin::core

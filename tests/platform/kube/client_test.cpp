/*
 * Runs the Kubernetes client against a fake API server and checks where its credentials come from:
 * an exec plugin, a token file, a kubeconfig or a service account directory. Most tests look at
 * both ends, at the result the caller gets and at the requests the fake recorded with their user.
 * For plugins, a shell script counts its own runs, which shows when the client reused a credential
 * and when it asked again. The last tests check that a token with control characters is refused
 * when the client is made.
 */
#include "platform/kube/client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/kube/answer_deadline.hpp"
#include "platform/kube/requests.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using testing::run_await;
using testing::TempDir;

// A kubeconfig in its own directory whose user is an exec plugin script.
// The script prints the ExecCredential in `credential.json` (or, on its
// first run, `first.json` when that exists), counts its runs in `runs`, and
// exits with the status in `status` when that file exists. With a file
// `hang` it never answers: it writes its pid to `pid`, starts a helper that
// writes its own to `helper`, and waits for it.
struct PluginSetup {
  TempDir dir;
  std::string kubeconfig;

  // Writes the script and the kubeconfig but no credential, so a test calls credential() before
  // its first request. The relative paths of the CA file and the plugin are resolved from the
  // directory of the kubeconfig.
  PluginSetup(const test::FakeKube& fake,
              const std::string& api_version = "client.authentication.k8s.io/v1") {
    dir.write("ca.pem", fake.ca_pem());
    // The run is counted before anything can fail or hang, so runs() includes failed runs. Each
    // pid file is written under another name and then moved, so a reader sees no file or a whole
    // one. The helper replaces its shell by exec, so the pid it wrote is that of the sleeping
    // process.
    dir.write("bin/plugin", R"(#!/bin/sh
here=$(dirname "$0")/..
n=$(cat "$here/runs" 2>/dev/null || echo 0)
n=$((n+1))
echo $n > "$here/runs"
if [ -f "$here/status" ]; then echo "plugin secret on stderr" >&2; exit $(cat "$here/status"); fi
if [ -f "$here/hang" ]; then
  echo $$ > "$here/pid.part" && mv "$here/pid.part" "$here/pid"
  sh -c 'echo $$ > "$1/helper.part" && mv "$1/helper.part" "$1/helper"; exec sleep 1000' helper "$here" &
  wait
fi
if [ $n -eq 1 ] && [ -f "$here/first.json" ]; then cat "$here/first.json"; else cat "$here/credential.json"; fi
)",
              true);
    kubeconfig = dir.write("config", R"(apiVersion: v1
kind: Config
clusters:
- name: fake
  cluster:
    server: )" + fake.server() + R"(
    certificate-authority: ca.pem
contexts:
- name: fake
  context: {cluster: fake, user: plugin}
current-context: fake
users:
- name: plugin
  user:
    exec:
      apiVersion: )" + api_version + R"(
      command: ./bin/plugin
      interactiveMode: Never
)");
  }

  // The version must be the one given to the constructor, as a plugin has to answer in the version
  // its kubeconfig entry names.
  void credential(const json& status, const std::string& file = "credential.json",
                  const std::string& api_version = "client.authentication.k8s.io/v1") const {
    dir.write(
        file,
        json{{"apiVersion", api_version}, {"kind", "ExecCredential"}, {"status", status}}.dump());
  }
  // Before the first run there is no count to read, and empty text stands for 0.
  int runs() const {
    std::string text = testing::read_file(dir.path("runs"));
    return text.empty() ? 0 : std::stoi(text);
  }
  Client client(ClientOptions options = {}) const {
    KubeEnvironment env;
    env.kubeconfig = kubeconfig;
    auto config = load_kubeconfig(env);
    EXPECT_TRUE(config) << config.error();
    auto connection = connection_config_for_context(*config, "fake");
    EXPECT_TRUE(connection) << connection.error();
    // Overrides the caller's options, so the result does not depend on whether the tests were
    // started from a terminal.
    options.stdin_is_terminal = false;
    return testing::client_for(*connection, options);
  }
};

// A refused request is recorded with an empty user. Comparing the set with a single name therefore
// also shows that no request was turned away.
std::set<std::string> users_seen(const test::FakeKube& fake) {
  std::set<std::string> users;
  for (const auto& request : fake.requests()) users.insert(request.user);
  return users;
}

TEST(ClientCredentials, ExecPluginGivesTheSameCredentialsAsKubectl) {
  struct Case {
    const char* name;
    bool certificate;
    std::string user;
  };
  const Case cases[] = {{"token", false, "fake-user"}, {"client certificate", true, "exec-user"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeKubeOptions options;
    options.client_cert_cn = "exec-user";
    test::FakeKube fake(options);
    fake.add_object(testing::namespace_object("shop"));
    PluginSetup setup(fake);
    if (c.certificate) {
      auto pair = fake.issue_client_cert("exec-user");
      setup.credential({{"clientCertificateData", pair.cert_pem}, {"clientKeyData", pair.key_pem}});
    } else {
      setup.credential({{"token", fake.token()}});
    }
    // kubectl goes first, through the same kubeconfig and plugin, to establish which user the fake
    // sees; the client must then arrive as the same one.
    auto kubectl = testing::run_kubectl({"get", "namespaces", "-o", "name"}, setup.kubeconfig,
                                        setup.dir.path());
    ASSERT_EQ(kubectl.exit_code, 0) << kubectl.stderr_text;
    EXPECT_EQ(kubectl.stdout_text, "namespace/shop\n");
    EXPECT_EQ(users_seen(fake), std::set<std::string>{c.user});

    // Drops what kubectl sent, so that the next look at the users covers only our client. The
    // plugin's count is not reset, hence 2 runs at the end.
    fake.clear_requests();
    auto list = run_await(list_objects(setup.client(), kinds::namespace_type(), std::nullopt));
    ASSERT_TRUE(list) << list.error().text;
    EXPECT_EQ(list->items.size(), 1u);
    EXPECT_EQ(users_seen(fake), std::set<std::string>{c.user});
    EXPECT_EQ(setup.runs(), 2);  // once for kubectl, once for us
  }
}

TEST(ClientCredentials, ExecCredentialIsCachedUntilItExpires) {
  struct Case {
    const char* name;
    std::string expiry;
    int runs_for_three_requests;
  };
  // A credential that is already expired when it arrives is still used for the request at hand but
  // not kept, so three requests take three runs.
  const Case cases[] = {{"long past", "2000-01-01T00:00:00Z", 3},
                        {"far ahead", "2200-01-01T00:00:00Z", 1},
                        {"no expiry", "", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeKube fake;
    PluginSetup setup(fake);
    json status = {{"token", fake.token()}};
    if (!c.expiry.empty()) status["expirationTimestamp"] = c.expiry;
    setup.credential(status);
    // One client serves all three requests, so that a credential kept from the first can be
    // reused.
    Client client = setup.client();
    for (int i = 0; i < 3; ++i) {
      auto list = run_await(list_objects(client, kinds::pod(), "shop"));
      ASSERT_TRUE(list) << list.error().text;
    }
    EXPECT_EQ(setup.runs(), c.runs_for_three_requests);
    // Exactly one request per list: the runs counted above come from the expiry, not from retries
    // after a 401.
    EXPECT_EQ(fake.requests().size(), 3u);
  }
}

// The first run yields a token that the fake does not accept, the second a good one. The client
// sends, gets 401, runs the plugin again and repeats the request, so the caller sees only the
// success. Neither credential has an expiry, so the 401 alone causes the second run.
TEST(ClientCredentials, UnauthorizedRunsThePluginOnceMore) {
  test::FakeKube fake;
  PluginSetup setup(fake, "client.authentication.k8s.io/v1beta1");
  setup.credential({{"token", "revoked-token"}}, "first.json",
                   "client.authentication.k8s.io/v1beta1");
  setup.credential({{"token", fake.token()}}, "credential.json",
                   "client.authentication.k8s.io/v1beta1");
  auto list = run_await(list_objects(setup.client(), kinds::pod(), "shop"));
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(setup.runs(), 2);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].user, "");  // refused with 401
  EXPECT_EQ(requests[1].user, "fake-user");
}

TEST(ClientCredentials, PluginFailureFailsTheRequestAndIsNotCached) {
  test::FakeKube fake;
  PluginSetup setup(fake);
  setup.credential({{"token", fake.token()}});
  setup.dir.write("status", "1");
  Client client = setup.client();
  auto first = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, KubeErrorKind::Auth);
  // The comparison is exact, so it also shows that the plugin's stderr output is not copied into
  // the error.
  EXPECT_EQ(first.error().text,
            "The exec plugin " + setup.dir.path("bin/plugin") + " exited with status 1");
  EXPECT_TRUE(fake.requests().empty());
  // The same client must recover once the plugin works: the failure is not remembered, and the
  // second request runs the plugin again.
  std::filesystem::remove(setup.dir.path("status"));
  auto second = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(setup.runs(), 2);
}

// Nothing runs until io.run(), so all 20 requests are waiting before the first one needs a
// credential. Those that find a plugin run under way must wait for its answer instead of starting
// another.
TEST(ClientCredentials, ConcurrentFirstRequestsShareOnePluginRun) {
  test::FakeKube fake;
  PluginSetup setup(fake);
  setup.credential({{"token", fake.token()}});
  Client client = setup.client();
  asio::io_context io;
  std::vector<std::future<KubeResult<ObjectList>>> answers;
  for (int i = 0; i < 20; ++i) {
    answers.push_back(asio::co_spawn(
        io, list_objects(client, kinds::pod(), "ns-" + std::to_string(i)), asio::use_future));
  }
  // Returns when all the coroutines have finished, so the get() calls below do not block.
  io.run();
  for (auto& answer : answers) {
    auto list = answer.get();
    EXPECT_TRUE(list) << list.error().text;
  }
  EXPECT_EQ(setup.runs(), 1);
}

// The pid a hanging plugin wrote to `name`, once it is there (0 after 20 s).
int written_pid(const PluginSetup& setup, const std::string& name) {
  for (int i = 0; i < 2000; ++i) {
    const std::string text = testing::read_file(setup.dir.path(name));
    // The script moves the finished file into place, so text that is not empty is a complete
    // number.
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(ClientCredentials, AHungPluginIsNamedAndItsGroupEnded) {
  enum class End { AnswerDeadline, PluginTimeout, ExitPath };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {{"the request's deadline passes first", End::AnswerDeadline},
                        {"the plugin's own time-out", End::PluginTimeout},
                        {"the process exits", End::ExitPath}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeKube fake;
    PluginSetup setup(fake);
    setup.credential({{"token", fake.token()}});
    setup.dir.write("hang", "");
    const std::string plugin = setup.dir.path("bin/plugin");
    ClientOptions options;
    // Ten minutes keeps the plugin's own time-out out of the other two cases, so that each one
    // ends only in the way it names.
    options.exec_timeout = c.end == End::PluginTimeout ? std::chrono::milliseconds(1500)
                                                       : std::chrono::milliseconds(600000);
    Client client = setup.client(options);
    // Declared after the client because the tasks hold it by reference: the future goes first, and
    // the destructor of a future from std::async waits for its task.
    std::future<KubeResult<ObjectList>> answer;
    if (c.end == End::AnswerDeadline) {
      answer = std::async(std::launch::async, [&] {
        return run_await(with_answer_deadline<ObjectList>(
            std::chrono::seconds(1), list_objects(client, kinds::pod(), "shop"),
            "the API server did not answer within 1 s"));
      });
    } else {
      answer = std::async(std::launch::async,
                          [&] { return run_await(list_objects(client, kinds::pod(), "shop")); });
    }
    // The request runs on another thread, so this one can wait for both pids. Having them first
    // makes sure that the helper exists before anything is ended.
    const int pid = written_pid(setup, "pid");
    const int helper = written_pid(setup, "helper");
    ASSERT_GT(pid, 0);
    ASSERT_GT(helper, 0);
    if (c.end == End::ExitPath) end_running_processes();
    if (c.end == End::AnswerDeadline) {
      auto late = answer.get();
      ASSERT_FALSE(late);
      EXPECT_EQ(late.error().kind, KubeErrorKind::Timeout);
      // The error names the plugin instead of the text passed to with_answer_deadline, since the
      // API server was never asked. The number after this head is how long the plugin has been
      // running, and stoi stops at the space behind it.
      const std::string head = "The exec plugin " + plugin + " has not finished after ";
      ASSERT_EQ(late.error().text.rfind(head, 0), 0u) << late.error().text;
      const std::string rest = late.error().text.substr(head.size());
      // The plugin may start late on a loaded machine: its own time so far.
      EXPECT_GE(std::stoi(rest), 0) << rest;
      EXPECT_LE(std::stoi(rest), 1) << rest;
      EXPECT_NE(rest.find(" s, so nothing was sent to the API server at "), std::string::npos)
          << rest;
      // The plugin runs on for the next request; the exit path ends it.
      EXPECT_FALSE(test::process_gone(pid));
      end_running_processes();
    } else {
      auto ended = answer.get();
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().kind, KubeErrorKind::Auth);
      EXPECT_EQ(ended.error().text,
                c.end == End::PluginTimeout
                    ? "The exec plugin " + plugin + " did not finish within 1.5 s"
                    : "The exec plugin " + plugin + " was ended by signal 9");
    }
    // Both processes must go, which needs the whole process group to be ended: killing only the
    // script would leave the sleeping helper behind.
    EXPECT_TRUE(test::wait_until_gone(pid));
    EXPECT_TRUE(test::wait_until_gone(helper)) << "the helper it started ends with it";
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST(ClientCredentials, TokenFileIsReadAgain) {
  test::FakeKube fake;
  TempDir dir;
  // The line end must be trimmed by the client, because control characters are not accepted in a
  // token.
  std::string token_file = dir.write("token", fake.token() + "\n");
  ConnectionConfig config = testing::fake_config(fake);
  // Leaves the file as the only source of the token.
  config.token.clear();
  config.token_file = token_file;
  ClientOptions options;
  options.token_file_refresh = std::chrono::seconds(0);  // read before every request
  Client client = testing::client_for(config, options);
  ASSERT_TRUE(run_await(list_objects(client, kinds::pod(), "shop")));
  dir.write("token", "rotated-elsewhere\n");
  // The 401 shows that the new content was read and sent; the error must not repeat the token.
  auto refused = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().http_status, 401);
  EXPECT_EQ(refused.error().text.find("rotated-elsewhere"), std::string::npos);
  std::filesystem::remove(token_file);
  auto missing = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, KubeErrorKind::Auth);
  EXPECT_EQ(missing.error().text.rfind("Cannot read the token file " + token_file, 0), 0u)
      << missing.error().text;
  // A FIFO in its place fails at once instead of holding up the client.
  ASSERT_EQ(::mkfifo(token_file.c_str(), 0600), 0);
  auto fifo = run_await(list_objects(client, kinds::pod(), "shop"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, "Cannot read the token file " + token_file +
                                   ": it is a named pipe, not a regular file");
  // The pipe has to go before the write, which would otherwise open it and wait for a reader. The
  // same client then works again, so the earlier failures left nothing behind.
  std::filesystem::remove(token_file);
  dir.write("token", fake.token() + "\n");
  EXPECT_TRUE(run_await(list_objects(client, kinds::pod(), "shop")));
}

TEST(ClientFromEnvironment, KubeconfigThenServiceAccount) {
  test::FakeKube fake;
  fake.add_object(testing::namespace_object("shop"));
  TempDir dir;
  fake.write_kubeconfig(dir.path("config"), "demo");
  dir.write("sa/token", fake.token() + "\n");
  dir.write("sa/ca.crt", fake.ca_pem());
  dir.write("sa/namespace", "shop");

  KubeEnvironment from_kubeconfig;
  from_kubeconfig.kubeconfig = dir.path("config");
  KubeEnvironment in_cluster;
  // The path leads to no file, which makes the client fall back to the service account. That
  // source has no context name and takes its namespace from the file beside the token.
  in_cluster.kubeconfig = dir.path("missing");
  in_cluster.service_host = "127.0.0.1";
  in_cluster.service_port = std::to_string(fake.port());
  in_cluster.service_account_dir = dir.path("sa");
  for (const auto& [name, env, context, ns] :
       {std::tuple{"kubeconfig", from_kubeconfig, "demo", "default"},
        std::tuple{"in-cluster", in_cluster, "", "shop"}}) {
    SCOPED_TRACE(name);
    auto client = client_from_environment(env);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->context_name(), context);
    EXPECT_EQ(client->default_namespace(), ns);
    auto got = run_await(get_object(*client, kinds::namespace_type(), std::nullopt, "shop"));
    EXPECT_TRUE(got) << got.error().text;
  }
  EXPECT_EQ(users_seen(fake), std::set<std::string>{"fake-user"});
}

// CR LF in the token would end its header line and start a new one, so make_client refuses it
// before there is a connection. The error says what is wrong without quoting the token.
TEST(MakeClient, RefusesHeaderInjection) {
  ConnectionConfig config;
  config.server = "https://k.example";
  config.token = "abc\r\nX-Injected: 1";
  auto client = make_client(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "The token contains control characters");
  EXPECT_EQ(client.error().find("abc"), std::string::npos);
}

// Stricter than a header value needs: a tab or DEL in a token is refused too.
TEST(MakeClient, RefusesEveryControlByteInTheToken) {
  // One byte from inside the range below 0x20, the tab as its most harmless member, and 0x7F,
  // which lies outside that range and needs its own check.
  for (const char* token : {"a\tb", "a\x01", "a\x7F"}) {
    SCOPED_TRACE(token);
    ConnectionConfig config;
    config.server = "https://k.example";
    config.token = token;
    auto client = make_client(config);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "The token contains control characters");
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube

// `tarvelin mcp` as real MCP clients see it: the MCP SDK's stdio client
// (from npm, installed by scripts/setup.sh into tests/peers/mcp) against the
// binary on the fake cluster, answers compared with kubectl's view of it;
// and the raw stdio protocol for what the SDK never sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/config/settings.hpp"
#include "core/mcp/token.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/hard_objects.hpp"
#include "tests/support/mcp_peers.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built binary as a child process against a fake cluster and checks what it answers, over
// stdio in most tests and over HTTP from the open window in the last. McpBinary gives each test a
// temporary home, a kubeconfig and a small cluster in which reading the pod "slow" hangs until
// release_hangs. Some tests hand the binary to a Node script that prints one JSON report; others
// hold its pipes through Served and compare single lines. env() points HOME and KUBECONFIG at the
// temporary home, so settings and cluster have to be in place before the child needs them.
const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";
const fs::path peers = test::mcp_peers_dir();

json object(std::string api_version, std::string kind, std::string name,
            json rest = json::object()) {
  json o = {{"apiVersion", api_version},
            {"kind", kind},
            {"metadata", {{"name", name}, {"namespace", "shop"}}}};
  // The true merges nested objects instead of replacing them: web's rest brings metadata.uid, and
  // the name and namespace set above stay beside it. A plain update would leave metadata with the
  // uid alone.
  o.update(rest, true);
  return o;
}

class McpBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the X's in place, so the pattern has to be a string
    // that can be changed.
    std::string pattern = (fs::temp_directory_path() / "tarvelin-mcp-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    fake_.write_kubeconfig((home_ / "kubeconfig").string(), "e2e");
    fake_.add_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}});
    fake_.add_object(
        object("apps/v1", "Deployment", "web",
               {{"metadata", {{"uid", "uid-web"}}},
                {"spec",
                 {{"replicas", 1},
                  {"selector", {{"matchLabels", {{"app", "web"}}}}},
                  {"template",
                   {{"metadata", {{"labels", {{"app", "web"}}}}},
                    {"spec",
                     {{"containers", json::array({{{"name", "app"}, {"image", "nginx"}}})}}}}}}}}));
    // All three pods carry app=web, which is what the label selector in the left-out test counts
    // on. A pod added here changes the name sets and counts expected further down.
    for (const char* name : {"web-1", "web-2", "slow"}) {
      fake_.add_object(object(
          "v1", "Pod", name,
          {{"metadata", {{"labels", {{"app", "web"}}}}},
           {"spec",
            {{"containers", json::array({{{"name", "app"},
                                          {"image", "nginx"},
                                          {"resources", {{"limits", {{"cpu", "500m"}}}}}}})}}},
           {"status", {{"phase", "Running"}}}}));
    }
    test::set_pod_log(fake_, "shop", "web-1", "app", false, "started\nserving\n");
    // The pattern ends right after the name, so only reading this one pod hangs. Listing the pods
    // of shop still answers and still includes slow.
    fake_.hang("^/api/v1/namespaces/shop/pods/slow$");
    fs::create_directories(app_dir());
  }
  void TearDown() override {
    // The members are destroyed only after TearDown, so a request still held, for example after a
    // failed assertion, is let go while the fake cluster is alive.
    fake_.release_hangs();
    fs::remove_all(home_);
  }

  fs::path app_dir() const { return home_ / ".config" / "com.tarvelin.tarvelin-app"; }

  // Only "settings.json" goes to the directory the binary reads; another name lands in the home as
  // a second version that a test can pass on by its path. Returns that path.
  std::string write_settings(const std::string& file, bool allow_actions) {
    core::AppSettings s = core::default_settings();
    s.mcp.allow_actions = allow_actions;
    const fs::path path = file == "settings.json" ? app_dir() / file : home_ / file;
    test::write_file(path, core::settings_to_json_text(s));
    return path.string();
  }

  std::vector<std::string> env() const {
    std::vector<std::string> out = {"HOME=" + home_.string(),
                                    "KUBECONFIG=" + (home_ / "kubeconfig").string()};
    // The sanitizer build's suppressions of system libraries' leaks.
    for (const char* name : {"PATH", "LSAN_OPTIONS", "ASAN_OPTIONS"}) {
      // A variable that is not set here is left out rather than passed on as empty.
      if (const char* value = ::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    return out;
  }

  fs::path home_;
  test::FakeKube fake_;
};

TEST_F(McpBinary, SdkClientListsAndCallsEveryTool) {
  const std::string missing = test::missing_mcp_peers({"@modelcontextprotocol/sdk"}, true);
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string node = test::find_on_path("node");
  // Two versions of the settings: the first is in force when the server starts, the second allows
  // actions. The script gets both paths, and the tool list must grow from 12 to 15 within one run.
  const std::string settings = write_settings("settings.json", false);
  const std::string with_actions = write_settings("with-actions.json", true);
  auto run = test::run_program(
      {node, (peers / "stdio_client.mjs").string(), binary, settings, with_actions}, env());
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  json report = json::parse(run.out);
  EXPECT_EQ(report["server"]["name"], "tarvelin");
  EXPECT_EQ(report["server"]["version"], "0.5.1");
  EXPECT_EQ(report["negotiated"], "2025-11-25");  // the SDK's newest
  // Each key is the version a client asks for, each value the one it gets. The three older
  // versions come back unchanged; 2026-07-28 and the unknown 1999-01-01 both get 2025-11-25.
  EXPECT_EQ(report["initialize"],
            json::parse(R"({"2025-06-18":"2025-06-18","2025-03-26":"2025-03-26",
      "2024-11-05":"2024-11-05","2026-07-28":"2025-11-25","1999-01-01":"2025-11-25"})"));
  EXPECT_EQ(report["tools_before"].size(), 12u);
  ASSERT_EQ(report["tools_after"].size(), 15u);  // the settings file is read for each list
  EXPECT_EQ(report["tools_after"].back(), "restart_workload");
  // The whole of stderr is compared, so one extra warning from the server fails the test.
  EXPECT_EQ(report["stderr"],
            "tarvelin mcp 0.5.1: serving MCP on stdio (protocol 2026-07-28 and 2025-11-25, "
            "2025-06-18, 2025-03-26, 2024-11-05)\n");

  const json& calls = report["calls"];
  for (const char* tool :
       {"list_contexts", "list_namespaces", "list_api_resources", "list_objects", "get_object",
        "get_events", "get_pod_logs", "get_pod_metrics", "get_cluster_diagnostics", "get_timeline",
        "get_topology", "get_history", "scale_deployment", "restart_workload", "delete_object"}) {
    EXPECT_FALSE(calls[tool]["isError"].get<bool>()) << tool << ": " << calls[tool]["text"];
  }
  // Refused arguments come back as a tool result with isError set, while an unknown tool and a
  // cancelled call are reported outside `calls`. The ping after the cancellation shows that the
  // session is still usable.
  EXPECT_TRUE(calls["refused_limit"]["isError"].get<bool>());
  EXPECT_EQ(calls["refused_limit"]["text"], "`limit` must be between 1 and 500, got 0.");
  EXPECT_TRUE(calls["refused_name"]["isError"].get<bool>());
  EXPECT_NE(report["unknown_tool"].get<std::string>().find("Unknown tool: no_such_tool"),
            std::string::npos);
  EXPECT_NE(report["cancelled"].get<std::string>().find("AbortError"), std::string::npos)
      << report["cancelled"];
  EXPECT_EQ(report["ping_after_cancel"], "{}");

  EXPECT_EQ(calls["get_pod_logs"]["text"],
            "Pod shop/web-1, container app, last 200 lines:\nstarted\nserving\n");
  EXPECT_EQ(calls["scale_deployment"]["text"],
            "Deployment shop/web scaled to 3 replicas in context e2e.");
  // The answers' text alone would not prove a change, so the cluster itself is asked: replicas
  // went from 1 to 3, and web-1 is gone after delete_object.
  EXPECT_EQ(fake_.get_object("apps/v1", "Deployment", "shop", "web")["spec"]["replicas"], 3);
  EXPECT_TRUE(fake_.get_object("v1", "Pod", "shop", "web-1").is_null());

  // The rows are the pods kubectl sees (before the deletion at the end).
  json listed = json::parse(calls["list_objects"]["text"].get<std::string>());
  std::set<std::string> names;
  for (const auto& item : listed["items"]) names.insert(item["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"slow", "web-1", "web-2"}));
  const std::string kubectl = test::find_on_path("kubectl");
  // This comparison runs only where kubectl is installed. It reads the cluster after the script
  // has finished, hence two pods here against three in the tool's earlier answer.
  if (!kubectl.empty()) {
    auto got = test::run_program({kubectl, "get", "pods", "-n", "shop", "-o", "json"}, env());
    ASSERT_EQ(got.exit_code, 0) << got.err;
    std::set<std::string> now;
    const json pods = json::parse(got.out);
    for (const auto& item : pods["items"]) now.insert(item["metadata"]["name"]);
    EXPECT_EQ(now, (std::set<std::string>{"slow", "web-2"}));
    json deployment = json::parse(calls["get_object"]["text"].get<std::string>())["object"];
    auto kube_deployment =
        test::run_program({kubectl, "get", "deploy", "web", "-n", "shop", "-o", "json"}, env());
    EXPECT_EQ(json::parse(kube_deployment.out)["metadata"]["uid"], deployment["metadata"]["uid"]);
  }
}

TEST_F(McpBinary, SdkClientGetsTheSlowAnswerAfterEndOfInput) {
  const std::string missing = test::missing_mcp_peers({"@modelcontextprotocol/sdk"}, true);
  ASSERT_TRUE(missing.empty()) << missing;
  test::ProgramResult run;
  // run_program returns only when the client has ended, and the client ends only after the held
  // call is answered. It needs its own thread so that this one can release the call.
  std::thread client([&] {
    run = test::run_program(
        {test::find_on_path("node"), (peers / "stdio_end_of_input.mjs").string(), binary}, env());
  });
  // The call reaches the cluster, which answers only after the client has
  // ended the server's input.
  for (int i = 0; i < 20000000 && fake_.in_flight() == 0; ++i) std::this_thread::yield();
  // This must stay an EXPECT: an ASSERT would return with the thread still joinable, and
  // destroying such a thread ends the whole test program.
  EXPECT_GT(fake_.in_flight(), 0);
  fake_.release_hangs();
  // The thread writes `run`, so it may be read only after the join.
  client.join();
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["answer"]["isError"], false) << report["answer"];
  EXPECT_EQ(json::parse(report["answer"]["text"].get<std::string>())["object"]["metadata"]["name"],
            "slow");
  // Code 0 with no signal means that the server left by itself after its last answer and was not
  // killed by the client.
  EXPECT_EQ(report["exit"], json::parse(R"({"code":0,"signal":null})"));
}

TEST_F(McpBinary, ConformanceSuiteOverStdioFailsOnlyWhereExpected) {
  // The bundled Node is checked as well, because the script runs on mcp_peers_node() and not on
  // the node found on PATH.
  const std::string missing = test::missing_mcp_peers(
      {".bin/node", "@modelcontextprotocol/conformance", ".bin/supergateway"});
  ASSERT_TRUE(missing.empty()) << missing;
  auto run = test::run_program(
      {test::mcp_peers_node().string(), (peers / "conformance.mjs").string(), "stdio", binary,
       (peers / "conformance" / "stdio.yaml").string(), (home_ / "results").string()},
      env());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  test::expect_conformance_passes(
      report,
      {
          {"active", {"server-initialize", "server-session-lifecycle", "ping", "tools-list"}},
          {"requirements_2026_07_28", {"tools-list", "input-required-result-validate-input"}},
      });
}

TEST_F(McpBinary, InspectorCliListsAndCallsOverStdio) {
  const std::string missing =
      test::missing_mcp_peers({".bin/node", "@modelcontextprotocol/inspector-cli"});
  ASSERT_TRUE(missing.empty()) << missing;
  write_settings("settings.json", true);
  auto run = test::run_program(
      {test::mcp_peers_node().string(), (peers / "inspector.mjs").string(), "stdio", binary},
      env());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  ASSERT_EQ(report["tools"].size(), 15u);  // the write tools too: the settings allow them
  // 12 of the 15 tools are marked read-only; the other three are the ones that need allow_actions.
  EXPECT_EQ(report["read_only"], 12);
  EXPECT_EQ(report["list_namespaces"]["isError"], false) << report["list_namespaces"];
  const json listed = json::parse(report["list_namespaces"]["text"].get<std::string>());
  EXPECT_EQ(listed["context"], "e2e");
  // The quotes are part of the search, so a longer name such as "shop-2" would not pass for
  // "shop".
  EXPECT_NE(listed.dump().find("\"shop\""), std::string::npos) << listed;
  EXPECT_EQ(report["refused"]["isError"], true);
  EXPECT_EQ(report["refused"]["text"], "Invalid Pod name '..': '.' and '..' are not object names");
}

// The binary with both pipes in the test's hands.
class Served {
 public:
  explicit Served(const std::vector<std::string>& env) {
    // `in` becomes the child's stdin and `out` its stdout; index 0 is the end that reads, index 1
    // the end that writes.
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The line the server writes to stderr at its start is dropped, which keeps it out of the
      // test's own output.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("mcp"),
                                 nullptr};
      // execve takes pointers to writable characters, so the strings are copied first. envp points
      // into env_copy, which must not change after this.
      std::vector<std::string> env_copy = env;
      std::vector<char*> envp;
      for (auto& e : env_copy) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Each side has closed the ends it does not use. Without that the server would hold its own
    // input open and never see close_input(), and line() would not see the end of the output when
    // the server exits.
    to_ = in[1];
    from_ = out[0];
  }
  ~Served() {
    close_input();
    // After wait() pid_ is -1, and kill(-1) would signal every process this user may signal. The
    // check also avoids waiting twice for the same child.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  // The pipe blocks, so a text larger than its buffer, such as the 4 MiB lines, keeps this call
  // waiting until the server has read enough. The odd "(void)!" silences the warning about the
  // unused result.
  void send(std::string_view text) { (void)!::write(to_, text.data(), text.size()); }
  void close_output() { ::close(std::exchange(from_, -1)); }
  void close_input() {
    // Tests close the input themselves and the destructor does it again; the -1 makes the second
    // call do nothing, so a descriptor number that is in use again by then is not closed.
    if (to_ >= 0) ::close(std::exchange(to_, -1));
  }
  // The next line, or "" after `timeout_ms` without one (or at the end).
  std::string line(int timeout_ms = 20000) {
    for (;;) {
      // One read can bring several lines. The rest stays in buffer_ and is served by later calls
      // without touching the pipe.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{from_, POLLIN, 0};
      // The timeout starts anew for each poll, so a line that arrives in pieces can take longer in
      // total. Text without a final newline is not returned: it stays in buffer_ and the caller
      // gets "".
      if (::poll(&p, 1, timeout_ms) <= 0) return "";
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Gives the exit code, or -1 when a signal ended the process. It forgets the pid, so call it
  // once and send no signal() after it.
  int wait() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int pid_ = -1, to_ = -1, from_ = -1;
  std::string buffer_;
};

TEST_F(McpBinary, RawStdioFramingCancellationAndEndOfInput) {
  Served served(env());
  // Limits: a line of exactly 4 MiB is parsed (and is no JSON), one byte more is too large.
  served.send(std::string(4194304, 'x') + "\n");
  EXPECT_EQ(json::parse(served.line())["error"]["code"], -32700);
  served.send(std::string(4194305, 'x') + "\r\n");
  EXPECT_EQ(served.line(),
            R"({"error":{"code":-32600,"message":"Message too large"},"id":null,"jsonrpc":"2.0"})");
  // A blank line is skipped at any length, before its length counts: spaces
  // one byte past the limit, with and without "\r", and millions of U+3000
  // (three bytes each, so the reads cut some of them).
  served.send(std::string(4194305, ' ') + "\n");
  served.send(std::string(4194305, ' ') + "\r\n");
  std::string wide;
  for (int i = 0; i < 2000000; ++i) wide += "\xE3\x80\x80";
  // That is 1 + 6000000 + 2 = 6000003 bytes, well over the limit of 4194304, yet still blank: a
  // tab, the wide spaces and one no-break space.
  served.send("\t" + wide + "\xC2\xA0\n");
  served.send("      \r\n\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n");
  // The ping's answer is the very next line, which proves that none of the blank lines before it
  // got an answer or an error.
  EXPECT_EQ(served.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // A call the cluster does not answer, cancelled by id: no answer ever comes;
  // the same id as a string is another request.
  const std::string slow = R"({"kind":"Pod","name":"slow","namespace":"shop"})";
  served.send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_object","arguments":)" +
      slow + "}}\n");
  served.send(
      R"({"jsonrpc":"2.0","id":"2","method":"tools/call","params":{"name":"get_object","arguments":)" +
      slow + "}}\n");
  // The cancellation names the number 2, so the string "2" must go on waiting. It carries an id of
  // its own, yet the next line read is the ping's answer and not a reply to 9.
  served.send(
      R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled","params":{"requestId":2}})"
      "\n");
  served.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
              "\n");
  EXPECT_EQ(served.line(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  // End of input while "2" still waits: its answer is written before the exit.
  served.close_input();
  std::this_thread::yield();
  fake_.release_hangs();
  const std::string last = served.line();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(json::parse(last)["id"], "2");
  // release_hangs let go of the cancelled call too, so a late answer to the number 2 would show up
  // here.
  EXPECT_EQ(served.line(1000), "");
  EXPECT_EQ(served.wait(), 0);
}

TEST_F(McpBinary, AHungCredentialPluginEndsWithTheServer) {
  // The plugin never answers; it writes its pid and that of a helper it
  // started in its own process group.
  const fs::path plugin = home_ / "bin" / "plugin";
  fs::create_directories(plugin.parent_path());
  // Each pid is written to a .part file and then renamed, so a reader finds either no file or a
  // complete number. The helper's exec keeps its pid for the sleep, and the final wait keeps the
  // plugin itself from ending.
  test::write_file(plugin, R"(#!/bin/sh
echo $$ > "$HOME/plugin.part" && mv "$HOME/plugin.part" "$HOME/plugin.pid"
sh -c 'echo $$ > "$HOME/helper.part" && mv "$HOME/helper.part" "$HOME/helper.pid"; exec sleep 1000' &
wait
)");
  fs::permissions(plugin, fs::perms::owner_all);
  test::write_file(home_ / "ca.pem", fake_.ca_pem());
  // Replaces the kubeconfig from SetUp. The user now has nothing but the plugin to get a
  // credential from, so a call cannot get past it. ca.pem is a relative path, resolved from the
  // kubeconfig's own directory.
  test::write_file(home_ / "kubeconfig", R"(apiVersion: v1
kind: Config
clusters:
- name: fake
  cluster: {server: ")" + fake_.server() + R"(", certificate-authority: ca.pem}
contexts:
- name: e2e
  context: {cluster: fake, user: plugin}
current-context: e2e
users:
- name: plugin
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ")" +
                                             plugin.string() + R"(", interactiveMode: Never}
)");
  // Waits up to 2000 * 10 ms = 20 s for the file and gives 0 if it does not come, which the
  // ASSERT_GT checks below turn into a failure.
  const auto pid_in = [&](const char* name) {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = test::read_file(home_ / name);
      if (!text.empty()) return std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  };
  struct Case {
    const char* name;
    bool terminated;  // SIGTERM, as a client ends a server that does not leave
  };
  const Case cases[] = {{"end of input after the call is cancelled", false},
                        {"SIGTERM while the call waits", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files of the case before would otherwise be read at once and give the pids of processes
    // that are already gone.
    fs::remove(home_ / "plugin.pid");
    fs::remove(home_ / "helper.pid");
    Served served(env());
    served.send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_namespaces","arguments":{}}})"
        "\n");
    // Both pids are awaited before the server is ended, so that the plugin and its helper are
    // surely running at that moment.
    const int pid = pid_in("plugin.pid");
    const int helper = pid_in("helper.pid");
    ASSERT_GT(pid, 0);
    ASSERT_GT(helper, 0);
    if (c.terminated) {
      served.signal(SIGTERM);
      // -1 means that the signal itself ended the server, not a normal exit.
      EXPECT_EQ(served.wait(), -1);
    } else {
      served.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
                  "\n");
      served.close_input();
      EXPECT_EQ(served.wait(), 0);
    }
    EXPECT_TRUE(test::wait_until_gone(pid)) << "the plugin outlived the server";
    EXPECT_TRUE(test::wait_until_gone(helper)) << "the plugin's helper outlived the server";
  }
  // The plugin gave no credential in either case, so nothing may have reached the cluster.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(McpBinary, ListObjectsNamesTheObjectsItLeavesOut) {
  json deep = object("v1", "Pod", "deep", {{"status", {{"phase", "Running"}}}});
  // 600 levels are past the limit of 512 named in the message below. The pod has no labels, which
  // keeps it out of the second listing.
  deep["status"]["trail"] = test::nested_widget("shop", "unused", 600)["spec"]["layers"];
  fake_.add_object(deep);
  Served served(env());
  // Sends one call and takes the next line as its answer, so calls must not overlap. The listing
  // is JSON inside a text field, hence the second parse.
  const auto list = [&](int id, const std::string& arguments) {
    served.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/call","params":{"name":"list_objects","arguments":)" +
                arguments + "}}\n");
    const json answer = json::parse(served.line());
    EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
    return json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  };
  const json all = list(1, R"({"kind":"Pod","namespace":"shop"})");
  // The cluster holds four pods, but the count covers only those returned; the fourth appears in
  // left_out with its reason.
  EXPECT_EQ(all["count"], 3);
  EXPECT_EQ(all["left_out"],
            json::array({"Pod 'shop/deep' is left out: it nests more than 512 levels deep"}));
  const json readable = list(2, R"({"kind":"Pod","namespace":"shop","label_selector":"app=web"})");
  EXPECT_EQ(readable["count"], 3);
  // The key is absent when nothing was left out, not present with an empty list.
  EXPECT_FALSE(readable.contains("left_out")) << readable.dump();
  served.close_input();
  EXPECT_EQ(served.wait(), 0);
}

TEST_F(McpBinary, AClosedOutputStopsTheWriterNotTheProcess) {
  Served served(env());
  served.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  // Reading one answer first shows that the server is up and writing before its output goes away.
  EXPECT_EQ(served.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  served.close_output();
  // With no reader left, writing an answer raises SIGPIPE, which by default kills the process;
  // wait() would then give -1. The second ping comes after the output is already broken.
  served.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  served.send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
  served.close_input();
  EXPECT_EQ(served.wait(), 0);  // not killed by SIGPIPE
}

TEST_F(McpBinary, HostileLinesAreAnsweredAndTheSessionGoesOn) {
  Served served(env());
  const std::string deep_open(90000, '['), deep_close(90000, ']');
  const std::string too_deep =
      R"({"error":{"code":-32700,"message":"Parse error: the message nests arrays and objects deeper than 128 levels"},"id":null,"jsonrpc":"2.0"})";
  // About 180000 bytes, far below the 4 MiB limit, so it is the depth that is refused and not the
  // size. The answer's id is null, also in the next case, where the message has a plain id of 1.
  served.send(R"({"jsonrpc":"2.0","method":"ping","id":)" + deep_open + "1" + deep_close + "}\n");
  EXPECT_EQ(served.line(), too_deep);
  served.send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + deep_open + deep_close +
              "}}\n");
  EXPECT_EQ(served.line(), too_deep);
  served.send("\xff\xfe\n");
  EXPECT_EQ(json::parse(served.line())["error"]["code"], -32700);
  // This line is valid JSON with a usable id, so unlike the parse errors above its error carries
  // that id.
  served.send(R"({"jsonrpc":"2.0","id":3,"method":7})"
              "\n");
  EXPECT_EQ(
      served.line(),
      R"({"error":{"code":-32600,"message":"method must be a string"},"id":3,"jsonrpc":"2.0"})");
  // This id is 2^64, one more than an unsigned 64-bit integer holds. It must come back digit for
  // digit; passed through a double it would be printed in another form.
  served.send(R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})"
              "\n");
  EXPECT_EQ(served.line(), R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})");
  served.close_input();
  EXPECT_EQ(served.line(1000), "");
  EXPECT_EQ(served.wait(), 0);
}

TEST_F(McpBinary, OnlyTheExactWordStartsTheServer) {
  // "MCP" and "--mcp" are not the command: the window would start, which
  // without a display fails; "mcp" with later arguments serves.
  auto served = test::run_program({binary, "mcp", "--verbose"}, env());
  EXPECT_EQ(served.exit_code, 0);
  // No request was sent, so stdout stays empty: it carries protocol messages only, and the start
  // line goes to stderr.
  EXPECT_EQ(served.out, "");
  EXPECT_NE(served.err.find("serving MCP on stdio"), std::string::npos);
  for (const char* other : {"MCP", "--mcp"}) {
    auto window = test::run_program({binary, other}, env());
    // env() passes no DISPLAY on, so these runs find no screen even when the tests themselves have
    // one.
    EXPECT_EQ(window.err.find("serving MCP on stdio"), std::string::npos) << other;
  }
}

TEST_F(McpBinary, TheOpenWindowServesMcpOverHttp) {
  const std::string curl = test::find_on_path("curl");
  ASSERT_FALSE(curl.empty()) << "curl is missing (run scripts/setup.sh)";
  platform::ui::testing::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  core::AppSettings s = core::default_settings();
  s.mcp.http_enabled = true;
  // A port that nothing listens on at the moment, so that the window can take it.
  s.mcp.http_port = test::refused_port();
  test::write_file(app_dir() / "settings.json", core::settings_to_json_text(s));
  std::vector<std::string> window_env = env();
  window_env.push_back("DISPLAY=" + x.display());
  window_env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  test::RunningProgram window({binary}, window_env, (home_ / "window.out").string());
  ASSERT_TRUE(window.started());

  // The window writes the token file as it starts the server; this process
  // opens it with the same key, as a user copying it from the page would.
  test::ScopedEnv home("HOME", home_.string());
  // load_mcp_token runs in this process, so its own HOME has to lead to the window's files.
  // XDG_CONFIG_HOME is cleared because a value set by the user could lead elsewhere.
  test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::string url = "http://127.0.0.1:" + std::to_string(s.mcp.http_port) + "/mcp";
  std::string answer;
  // Up to 200 tries, 100 ms apart, cover both waits: for the token file to appear and for the port
  // to accept. curl without -f also exits with 0 on an HTTP error, so such an answer ends the loop
  // and fails in the checks below.
  for (int attempt = 0; attempt < 200 && answer.empty(); ++attempt) {
    if (auto token = core::mcp::load_mcp_token()) {
      auto got = test::run_program({curl, "-s", "-H", "Authorization: Bearer " + *token, "-d",
                                    R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})", url},
                                   {});
      if (got.exit_code == 0) answer = got.out;
    }
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(json::parse(answer)["result"]["tools"].size(), 12u);
  struct stat st {};
  ASSERT_EQ(::stat((app_dir() / "mcp-token.enc").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must let the owner alone read and write the
  // token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Unlike the stdio server, which SIGTERM kills, the window must take the signal and exit with 0.
  EXPECT_EQ(window.stop(SIGTERM), 0) << test::read_file(home_ / "window.out.err");
}

}  // namespace
}  // namespace tarvelin::app

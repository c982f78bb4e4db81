/*
 * Checks credentials obtained from an exec plugin: parsing what it prints, running it, limiting
 * its failures and describing the cluster to it. The first test hands text straight to
 * parse_exec_credential, while the next two write shell scripts into a TempDir and start them
 * through run_exec_plugin. The last compares exec_info_json with what a real kubectl passes to
 * such a script. The token s3cr3t acts as a marker: failure texts are searched for it, because
 * plugin output must not leak into them.
 */
#include "platform/kube/exec_credential.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/kube/connection.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/test_certs.hpp"

namespace tarvelin::platform::kube {
namespace {

using nlohmann::json;
using testing::TempDir;

// Base settings that the tests adjust. The mode is Never, so whether a terminal is present plays
// no part unless a test changes it.
ExecConfig plugin(const std::string& command,
                  const std::string& api_version = "client.authentication.k8s.io/v1") {
  ExecConfig exec;
  exec.api_version = api_version;
  exec.command = command;
  exec.interactive_mode = ExecInteractiveMode::Never;
  return exec;
}

TEST(ExecCredential, ReadsThePluginOutput) {
  auto ca = test::make_test_ca();
  auto pair = test::issue_client_cert(ca, "exec-user");
  const std::string v1 = "client.authentication.k8s.io/v1";
  const std::string beta = "client.authentication.k8s.io/v1beta1";
  // Wraps a status in the envelope a plugin prints. The version is a parameter so that a row can
  // print one version while the config expects another. nlohmann::json turns a braced list of
  // pairs with string keys into an object, which is why the rows can write the status as nested
  // braces.
  auto credential = [](const std::string& api_version, const json& status) {
    return json{{"apiVersion", api_version}, {"kind", "ExecCredential"}, {"status", status}}.dump();
  };
  struct Case {
    const char* name;
    std::string api_version;  // what the kubeconfig expects
    std::string output;
    std::string error;  // part of the error, empty for success
  };
  // The empty status is written as json::object() because plain braces would give null. In the
  // nesting rows the outer object counts as a level: 127 arrays plus 1 make 128, which is still
  // accepted, and 99,999 plus 1 make 100,000, which must end in an error and not in an exhausted
  // stack. The arrays sit under the extra key "x", so the limit covers parts of the output that
  // the credential does not use.
  const Case cases[] = {
      {"token", v1, credential(v1, {{"token", "s3cr3t"}}), ""},
      {"client certificate, v1beta1", beta,
       credential(beta,
                  {{"clientCertificateData", pair.cert_pem}, {"clientKeyData", pair.key_pem}}),
       ""},
      {"not JSON", v1, "token=s3cr3t", "did not print an ExecCredential JSON object"},
      {"another kind", v1,
       json{{"apiVersion", v1}, {"kind", "Secret"}, {"status", {{"token", "s3cr3t"}}}}.dump(),
       "not an ExecCredential"},
      {"another API version", beta, credential(v1, {{"token", "s3cr3t"}}),
       "another apiVersion than " + beta},
      {"no status", v1, json{{"apiVersion", v1}, {"kind", "ExecCredential"}}.dump(),
       "printed no status"},
      {"empty status", v1, credential(v1, json::object()),
       "neither a token nor a client certificate"},
      {"certificate without key", v1, credential(v1, {{"clientCertificateData", pair.cert_pem}}),
       "a client certificate without its key"},
      {"bad expiry", v1, credential(v1, {{"token", "s3cr3t"}, {"expirationTimestamp", "tomorrow"}}),
       "expirationTimestamp that is not RFC 3339"},
      {"nested to the limit", v1,
       R"({"apiVersion":")" + v1 + R"(","kind":"ExecCredential","status":{"token":"s3cr3t"},"x":)" +
           std::string(127, '[') + std::string(127, ']') + "}",
       ""},
      {"nested 100,000 deep", v1,
       R"({"apiVersion":")" + v1 + R"(","kind":"ExecCredential","status":{"token":"s3cr3t"},"x":)" +
           std::string(99999, '[') + std::string(99999, ']') + "}",
       "printed JSON that nests arrays and objects deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_exec_credential(c.output, plugin("/bin/plugin", c.api_version));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    // Checked for each failing row, including those where the token itself was well formed and
    // something else was wrong.
    EXPECT_EQ(read.error().find("s3cr3t"), std::string::npos)
        << "plugin output leaked into " << read.error();
  }
  // source: python3 datetime(2030, 1, 2, 3, 4, 5, tzinfo=utc).timestamp()
  auto dated = parse_exec_credential(
      credential(v1, {{"token", "t"}, {"expirationTimestamp", "2030-01-02T03:04:05Z"}}),
      plugin("/bin/plugin"));
  // The expiry is optional, so it is tested along with the result before being dereferenced.
  ASSERT_TRUE(dated && dated->expiry);
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::seconds>(dated->expiry->time_since_epoch()).count(),
      1893553445);
}

TEST(ExecCredential, RunsThePluginByArgv) {
  TempDir dir;
  // The script writes one argument per line, and the quoted "$@" keeps an argument with spaces
  // whole. OUT_DIR comes from the exec env set below and tells the script where to leave its
  // records.
  std::string script = dir.write("bin/plug", R"(#!/bin/sh
printf '%s\n' "$@" > "$OUT_DIR/args"
printf '%s' "$REGION" > "$OUT_DIR/region"
echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"tok-1"}}'
)",
                                 true);
  ExecConfig exec = plugin(script);
  // Arguments reach the plugin as they are: no shell ever sees them.
  exec.args = {"get token", "$(touch " + dir.path("pwned") + ")", "a;b"};
  exec.env = {{"REGION", "north"}, {"OUT_DIR", dir.path()}};
  auto credential = run_exec_plugin(exec, {}, {});
  ASSERT_TRUE(credential) << credential.error();
  EXPECT_EQ(credential->token, "tok-1");
  // Three arguments must give three lines. Had "get token" been split at its space, there would be
  // four.
  EXPECT_EQ(testing::read_file(dir.path("args")),
            "get token\n$(touch " + dir.path("pwned") + ")\na;b\n");
  EXPECT_EQ(testing::read_file(dir.path("region")), "north");
  // A shell would have run the touch command while expanding the second argument, so the missing
  // file confirms that none did.
  EXPECT_FALSE(std::filesystem::exists(dir.path("pwned")));
}

TEST(ExecCredential, FailuresAreClearAndBounded) {
  TempDir dir;
  // Prints the marker on both stdout and stderr before exiting with 3, so a leak from either
  // stream into the error would be caught.
  std::string failing =
      dir.write("fail", "#!/bin/sh\necho 'token s3cr3t' >&2\necho s3cr3t\nexit 3\n", true);
  // Sleeps far beyond both the 400 ms timeout and the 5 s bound checked in the loop.
  std::string hanging = dir.write("hang", "#!/bin/sh\nsleep 30\n", true);
  struct Case {
    const char* name;
    ExecConfig exec;
    bool terminal;
    std::string error;
  };
  ExecConfig missing = plugin(dir.path("no-such-plugin"));
  missing.install_hint = "Install it with: apt install the-plugin";
  // Points at a script that does run. If it were started, the error would speak of status 3, so
  // the expected text shows that the terminal check comes first.
  ExecConfig always = plugin(failing);
  always.interactive_mode = ExecInteractiveMode::Always;
  const Case cases[] = {
      {"missing command", missing, false,
       "The exec plugin command " + dir.path("no-such-plugin") +
           " was not found or is not executable. Install it with: apt install the-plugin"},
      {"missing command in PATH", plugin("tarvelin-no-such-plugin"), false, "was not found"},
      {"non-zero exit", plugin(failing), false,
       "The exec plugin " + failing + " exited with status 3"},
      {"hanging plugin", plugin(hanging), false,
       "The exec plugin " + hanging + " did not finish within 0.4 s"},
      {"interactive plugin without a terminal", always, false, "needs an interactive terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecRunOptions options;
    options.timeout = std::chrono::milliseconds(400);
    options.stdin_is_terminal = c.terminal;
    auto started = std::chrono::steady_clock::now();
    auto credential = run_exec_plugin(c.exec, {}, options);
    ASSERT_FALSE(credential);
    EXPECT_NE(credential.error().find(c.error), std::string::npos) << credential.error();
    EXPECT_EQ(credential.error().find("s3cr3t"), std::string::npos) << credential.error();
    // Catches a runner that reports the timeout but still waits for the plugin to end, which would
    // take about 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(ExecCredential, ExecInfoMatchesKubectl) {
  // The plugin records what it is given; kubectl runs it before it fails to
  // connect, so a refused port is enough.
  TempDir dir;
  auto ca = test::make_test_ca();
  // $0 is the path the script was started by, so the record lands beside it as plug.info, the file
  // read back after kubectl ends.
  std::string script = dir.write("plug", R"(#!/bin/sh
printf '%s' "$KUBERNETES_EXEC_INFO" > "$0.info"
echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t"}}'
)",
                                 true);
  std::string server = "https://127.0.0.1:" + std::to_string(test::refused_port());
  std::string config = dir.write("config", R"(clusters:
- name: c
  cluster:
    server: )" + server + R"(
    certificate-authority-data: )" + encode_base64(ca.cert_pem) +
                                               R"(
    tls-server-name: api.internal
contexts:
- name: x
  context: {cluster: c, user: u}
current-context: x
users:
- name: u
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./plug
      interactiveMode: IfAvailable
      provideClusterInfo: true
)");
  auto kubectl =
      testing::run_kubectl({"get", "namespaces", "--request-timeout=5s"}, config, dir.path());
  // Nothing listens on the port, so kubectl has to fail. By then the plugin has already run and
  // left its record.
  ASSERT_NE(kubectl.exit_code, 0);
  json theirs = json::parse(testing::read_file(script + ".info"));

  // Repeats by hand what the kubeconfig above says: server, CA and TLS server name must stay in
  // step with the YAML, or the comparison fails for reasons unrelated to exec_info_json.
  ExecConfig exec = plugin(script);
  exec.interactive_mode = ExecInteractiveMode::IfAvailable;
  exec.provide_cluster_info = true;
  ExecClusterInfo cluster;
  cluster.server = server;
  cluster.ca_pem = ca.cert_pem;
  cluster.tls_server_name = "api.internal";
  json ours = json::parse(exec_info_json(exec, cluster, false));
  // Parsed values are compared, not text, so key order and spacing may differ while a missing or
  // extra field still fails.
  EXPECT_EQ(ours, theirs) << "ours: " << ours.dump() << "\nkubectl: " << theirs.dump();
}

}  // namespace
}  // namespace tarvelin::platform::kube

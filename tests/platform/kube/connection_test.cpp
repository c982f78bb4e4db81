/*
 * Checks how connection settings are resolved from a kubeconfig context, from a service account
 * directory, and from an environment that offers both. The kubeconfig tests write certificates,
 * keys and tokens into a TempDir, parse YAML under a path inside that directory, then resolve a
 * context by name, so relative file names land beside the config. A refusal comes back as error
 * text, which is mostly searched for a telling part, while a success is compared field by field.
 * Two short tests at the end cover the base64 pair and the display form of a server URL.
 */
#include "platform/kube/connection.hpp"

#include <gtest/gtest.h>

#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/test_certs.hpp"

namespace tarvelin::platform::kube {
namespace {

using testing::TempDir;

// A parse error is recorded as a test failure but does not stop the caller, which goes on with an
// empty Kubeconfig. ASSERT_TRUE cannot be used here, because it returns without a value and this
// function has one to return. The path matters as much as the text: relative file names in the
// YAML are resolved against its directory.
Kubeconfig parse(const std::string& yaml, const std::string& path) {
  auto config = parse_kubeconfig(yaml, path);
  EXPECT_TRUE(config) << config.error();
  return config ? *config : Kubeconfig{};
}

// The YAML of each row is expected to parse, so the refusal has to come from resolving the context
// and not from the parser.
TEST(ConnectionConfig, RefusesUnusableContexts) {
  TempDir dir;
  auto ca = test::make_test_ca();
  auto client = test::issue_client_cert(ca, "alice");
  // Signed by the same CA but with its own key. Pairing bob.crt with alice.key therefore gives two
  // readable PEM files, and the mismatch shows up only when the key is compared with the
  // certificate.
  auto other = test::issue_client_cert(ca, "bob");
  dir.write("ca.pem", ca.cert_pem);
  dir.write("alice.key", client.key_pem);
  dir.write("bob.crt", other.cert_pem);
  // Opening a FIFO for reading normally blocks until a writer appears, and nothing here writes to
  // it, so a loader that simply opened the path would hang the test. The assert stops early
  // because without the FIFO those rows would report a missing file instead.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const std::string ca_data = encode_base64(ca.cert_pem);
  struct Case {
    const char* name;
    std::string yaml;  // clusters/users for a context "x" naming cluster "c" and user "u"
    std::string expected;
  };
  // These fragments are whole top-level YAML sections ending in a newline, so rows can join them
  // with + in the order they need.
  const std::string context = "contexts:\n- name: x\n  context: {cluster: c, user: u}\n";
  // A cluster that resolves without trouble, which leaves the user entry as the part that gets
  // refused.
  const std::string plain_cluster =
      "clusters:\n- name: c\n  cluster: {server: https://k.example}\n";
  // File rows build the expected text with dir.path(): the YAML says nope.pem and the error must
  // show the full path, which proves the name was resolved against the config's directory. The two
  // bad CA data rows differ in stage, one failing to decode and the other decoding to something
  // that is not PEM. /dev/zero has no end, so reading it through would not finish. /proc/self/mem
  // passes as a regular file, so there the failure comes from the read itself.
  const Case cases[] = {
      {"cluster missing", context, "cluster \"c\" of context \"x\" not found"},
      {"context without a cluster", "contexts:\n- name: x\n  context: {user: u}\n",
       "context \"x\" names no cluster"},
      {"cluster without server", context + "clusters:\n- name: c\n  cluster: {}\n",
       "cluster \"c\" has no server"},
      {"server of another scheme", context + "clusters:\n- name: c\n  cluster: {server: ftp://k}\n",
       "must be an http or https URL"},
      {"CA file missing",
       context + "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority: "
                 "nope.pem}\n",
       "Cannot read the certificate authority file " + dir.path("nope.pem")},
      {"CA data not base64",
       context + "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority-data: "
                 "'@@@'}\n",
       "certificate-authority-data of cluster \"c\" is not valid base64"},
      {"CA data not PEM",
       context + "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority-data: "
                 "aGVsbG8=}\n",
       "holds no PEM certificate"},
      {"CA as file and data",
       context +
           "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority: ca.pem, "
           "certificate-authority-data: " +
           ca_data + "}\n",
       "sets both certificate-authority and certificate-authority-data"},
      {"insecure with a CA",
       context +
           "clusters:\n- name: c\n  cluster: {server: https://k, insecure-skip-tls-verify: true, "
           "certificate-authority: ca.pem}\n",
       "insecure-skip-tls-verify together with a certificate authority"},
      {"client certificate file missing",
       context + plain_cluster +
           "users:\n- name: u\n  user: {client-certificate: gone.crt, client-key: alice.key}\n",
       "Cannot read the client certificate file " + dir.path("gone.crt")},
      {"key without certificate",
       context + plain_cluster + "users:\n- name: u\n  user: {client-key: alice.key}\n",
       "has a client key without its certificate"},
      {"key of another certificate",
       context + plain_cluster +
           "users:\n- name: u\n  user: {client-certificate: bob.crt, client-key: alice.key}\n",
       "does not match its certificate"},
      {"token and password",
       context + plain_cluster +
           "users:\n- name: u\n  user: {token: t, username: a, password: b}\n",
       "only one is allowed"},
      {"token file missing",
       context + plain_cluster + "users:\n- name: u\n  user: {tokenFile: tok}\n",
       "Cannot read the token file " + dir.path("tok")},
      // Files that are not regular files fail at once, naming the file.
      {"CA file a FIFO",
       context +
           "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority: fifo}\n",
       "Cannot read the certificate authority file " + dir.path("fifo") + ": it is a named pipe"},
      {"client certificate an endless device",
       context + plain_cluster +
           "users:\n- name: u\n  user: {client-certificate: /dev/zero, client-key: alice.key}\n",
       "Cannot read the client certificate file /dev/zero: it is a device"},
      {"client key in process memory",
       context + plain_cluster +
           "users:\n- name: u\n  user: {client-certificate: bob.crt, client-key: /proc/self/mem}\n",
       "Cannot read the client key file /proc/self/mem: Input/output error"},
      {"token file a FIFO",
       context + plain_cluster + "users:\n- name: u\n  user: {tokenFile: fifo}\n",
       "Cannot read the token file " + dir.path("fifo") + ": it is a named pipe"},
      {"exec v1 without interactiveMode",
       context + plain_cluster +
           "users:\n- name: u\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v1, "
           "command: p}\n",
       "must set interactiveMode"},
      {"exec of an old API version",
       context + plain_cluster +
           "users:\n- name: u\n  user:\n    exec: {apiVersion: "
           "client.authentication.k8s.io/v1alpha1, command: p}\n",
       "uses apiVersion \"client.authentication.k8s.io/v1alpha1\""},
      {"auth provider",
       context + plain_cluster + "users:\n- name: u\n  user:\n    auth-provider: {name: oidc}\n",
       "auth-provider \"oidc\", which is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kubeconfig config = parse(c.yaml, dir.path("config"));
    auto loaded = connection_config_for_context(config, "x");
    // Leaves the test at the first context that is wrongly accepted, since there is no error text
    // to search in that case. Later rows then do not run.
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << loaded.error();
  }
  // Here the name asked for is the fault, and the whole message is compared instead of a part.
  auto missing =
      connection_config_for_context(parse(context + plain_cluster, dir.path("config")), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "context \"nope\" not found in the kubeconfig");
}

// One kubeconfig serves four contexts: files named by relative path, inline data, a user with no
// entry, and an exec plugin.
TEST(ConnectionConfig, LoadsFilesDataAndCredentials) {
  TempDir dir;
  auto ca = test::make_test_ca();
  auto rsa = testing::python_client_cert("rsa", "rsa-user");
  auto ec = testing::python_client_cert("ec", "ec-user");
  // Guards the test's own input. Both keys must come in the older per-algorithm PEM form and not
  // as a PKCS#8 "BEGIN PRIVATE KEY" block, or the test would stop covering that form without
  // anyone noticing.
  ASSERT_NE(rsa.key.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  ASSERT_NE(ec.key.find("BEGIN EC PRIVATE KEY"), std::string::npos);
  dir.write("certs/ca.pem", ca.cert_pem);
  dir.write("certs/rsa.crt", rsa.cert);
  dir.write("certs/rsa.key", rsa.key);
  dir.write("token", "file-token\n");
  // The raw literal is closed and reopened around the encoded values, as it cannot interpolate.
  // Its lines start at column 0 because leading spaces would become part of the YAML, where
  // indentation carries meaning.
  Kubeconfig config = parse(R"(clusters:
- name: files
  cluster: {server: "k.example:6443/", certificate-authority: certs/ca.pem, tls-server-name: api.internal}
- name: data
  cluster:
    server: https://data.example/base/
    certificate-authority-data: )" +
                                encode_base64(ca.cert_pem) + R"(
    proxy-url: http://proxy:3128
contexts:
- name: rsa
  context: {cluster: files, user: rsa, namespace: team}
- name: ec
  context: {cluster: data, user: ec}
- name: anonymous
  context: {cluster: data, user: nobody}
- name: exec
  context: {cluster: data, user: exec}
users:
- name: rsa
  user: {client-certificate: certs/rsa.crt, client-key: certs/rsa.key, tokenFile: token}
- name: ec
  user:
    client-certificate-data: )" +
                                encode_base64(ec.cert) + R"(
    client-key-data: )" + encode_base64(ec.key) +
                                R"(
    username: admin
    password: secret
- name: exec
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: ./bin/plugin
      args: [get-token]
      env: [{name: REGION, value: north}]
)",
                            dir.path("config"));

  auto files = connection_config_for_context(config, "rsa");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->server, "https://k.example:6443");
  EXPECT_EQ(files->ca_pem, ca.cert_pem);
  EXPECT_EQ(files->client_cert_pem, rsa.cert);
  EXPECT_EQ(files->client_key_pem, rsa.key);
  EXPECT_EQ(files->tls_server_name, "api.internal");
  // The config carries the resolved path of the token file, not the token read from it.
  EXPECT_EQ(files->token_file, dir.path("token"));
  EXPECT_EQ(files->default_namespace, "team");

  auto data = connection_config_for_context(config, "ec");
  ASSERT_TRUE(data) << data.error();
  // Only the trailing slash goes; the path prefix stays, so /base/ becomes /base.
  EXPECT_EQ(data->server, "https://data.example/base");
  EXPECT_EQ(data->ca_pem, ca.cert_pem);
  EXPECT_EQ(data->client_key_pem, ec.key);
  EXPECT_EQ(data->username, "admin");
  EXPECT_EQ(data->password, "secret");
  EXPECT_EQ(data->proxy_url, "http://proxy:3128");
  // This context sets no namespace, unlike "rsa" above, so the fallback applies.
  EXPECT_EQ(data->default_namespace, "default");

  // The context names user "nobody", who has no entry under users. That yields a connection
  // without credentials, whereas a missing cluster entry is an error.
  auto anonymous = connection_config_for_context(config, "anonymous");
  ASSERT_TRUE(anonymous) << anonymous.error();
  EXPECT_TRUE(anonymous->token.empty() && anonymous->client_cert_pem.empty() && !anonymous->exec);

  auto exec = connection_config_for_context(config, "exec");
  ASSERT_TRUE(exec) << exec.error();
  // The exec settings are optional, so their presence is asserted before they are dereferenced
  // below.
  ASSERT_TRUE(exec->exec);
  // A command with a slash in it is resolved against the config's directory and loses its "./".
  // The plugin file is not created in this test, so resolving the context does not require it to
  // exist.
  EXPECT_EQ(exec->exec->command, dir.path("bin/plugin"));
  EXPECT_EQ(exec->exec->args, std::vector<std::string>{"get-token"});
  // With v1beta1 a missing interactiveMode falls back to IfAvailable; the same omission under v1
  // is refused in the test above.
  EXPECT_EQ(exec->exec->interactive_mode, ExecInteractiveMode::IfAvailable);
}

TEST(ConnectionConfig, InClusterServiceAccount) {
  TempDir dir;
  auto ca = test::make_test_ca();
  dir.write("sa/token", "sa-token\n");
  dir.write("sa/ca.crt", ca.cert_pem);
  dir.write("sa/namespace", "apps\n");
  // A directory with a token alone. The CA and namespace files may be absent, the token may not:
  // "none" in the last row is a directory that was never created.
  dir.write("bare/token", "t");
  struct Case {
    const char* name;
    std::optional<std::string> host, port;
    std::string dir;
    // Also selects the branch in the loop: an empty server means the row must fail, and expected
    // is then read as part of the error.
    std::string server;    // expected, empty when an error is expected
    std::string expected;  // error part or default namespace
  };
  const Case cases[] = {
      {"service account", "10.0.0.1", "443", dir.path("sa"), "https://10.0.0.1:443", "apps"},
      {"IPv6 service host", "fd00::1", "6443", dir.path("sa"), "https://[fd00::1]:6443", "apps"},
      {"no CA or namespace file", "10.0.0.1", "443", dir.path("bare"), "https://10.0.0.1:443",
       "default"},
      {"not in a cluster", std::nullopt, "443", dir.path("sa"), "", "KUBERNETES_SERVICE_HOST"},
      {"no token", "10.0.0.1", "443", dir.path("none"), "",
       "Cannot read the service account token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KubeEnvironment env;
    env.service_host = c.host;
    env.service_port = c.port;
    env.service_account_dir = c.dir;
    auto config = in_cluster_config(env);
    if (c.server.empty()) {
      ASSERT_FALSE(config);
      EXPECT_NE(config.error().find(c.expected), std::string::npos) << config.error();
      continue;
    }
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->server, c.server);
    // The namespace file holds "apps" and a line break, so this also checks that the break is
    // trimmed.
    EXPECT_EQ(config->default_namespace, c.expected);
    EXPECT_EQ(config->token_file, c.dir + "/token");
  }
}

// One env is changed step by step, so the order of the three parts matters. Both sources are
// usable at first, and the kubeconfig must win.
TEST(ConnectionConfig, EnvironmentPrefersKubeconfigThenServiceAccount) {
  TempDir dir;
  dir.write("sa/token", "sa-token");
  std::string kubeconfig = dir.write("config", R"(clusters:
- name: c
  cluster: {server: https://from-kubeconfig}
contexts:
- name: x
  context: {cluster: c}
current-context: x
)");
  // Parses as a kubeconfig but selects no context, which makes the lookup move on to the service
  // account instead of failing.
  std::string no_current = dir.write("no-current", "clusters: []\n");
  KubeEnvironment env;
  env.service_host = "10.0.0.1";
  env.service_port = "443";
  env.service_account_dir = dir.path("sa");

  env.kubeconfig = kubeconfig;
  auto first = config_from_environment(env);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->server, "https://from-kubeconfig");

  env.kubeconfig = no_current;
  auto second = config_from_environment(env);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->server, "https://10.0.0.1:443");

  // Takes away the second source as well. The error must then name both reasons, so that a user
  // can repair whichever source was intended.
  env.service_host.reset();
  auto neither = config_from_environment(env);
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().find("the kubeconfig sets no current-context"), std::string::npos)
      << neither.error();
  EXPECT_NE(neither.error().find("KUBERNETES_SERVICE_HOST"), std::string::npos) << neither.error();
}

TEST(Base64, PublishedVectorsAndBadInput) {
  // source: RFC 4648, section 10
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(encode_base64(plain), encoded);
    EXPECT_EQ(decode_base64(encoded), plain);
  }
  EXPECT_EQ(decode_base64("Zm9v\nYmE"), "fooba");  // line breaks and missing padding
  // The three refused inputs break different rules: a character outside the alphabet, data after
  // the padding, and a lone character, whose 6 bits cannot fill a byte.
  EXPECT_FALSE(decode_base64("Zm9v!"));
  EXPECT_FALSE(decode_base64("Zg==Zg"));
  EXPECT_FALSE(decode_base64("Z"));
}

// The user:pw@ part is cut out while scheme, host, port and path stay. A URL without user info
// comes back unchanged.
TEST(ServerForDisplay, LeavesUserInfoOut) {
  EXPECT_EQ(server_for_display("https://user:pw@k.example:6443/base"),
            "https://k.example:6443/base");
  EXPECT_EQ(server_for_display("https://k.example"), "https://k.example");
}

}  // namespace
}  // namespace tarvelin::platform::kube
